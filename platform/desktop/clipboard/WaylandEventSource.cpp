/*
 * Ties a Wayland connection to the GLib main loop through a custom GSource. Prepare announces a
 * read and flushes requests, Check performs or cancels that read once the poll returns, and
 * Dispatch runs the listeners. A failure on the way sets broken_, which leads to Dispatch, where
 * lost is called and the source removed. The display must outlive this object.
 */
#include "WaylandEventSource.h"

#include <cerrno>
#include <utility>

namespace desktop {

// GLib allocates this and hands back a GSource pointer, so base must stay first for the casts to
// hold.
struct WaylandEventSource::Source {
  GSource base;
  WaylandEventSource* self;
};

GSourceFuncs WaylandEventSource::funcs_ = {Prepare, Check, Dispatch, nullptr, nullptr, nullptr};

WaylandEventSource::WaylandEventSource(wl_display* display, std::function<void()> lost)
    : display_(display), lost_(std::move(lost)) {
  source_ = g_source_new(&funcs_, sizeof(Source));
  reinterpret_cast<Source*>(source_)->self = this;
  g_source_set_name(source_, "kumoyari wayland clipboard");
  fdTag_ = g_source_add_unix_fd(source_, wl_display_get_fd(display_),
                                static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_attach(source_, nullptr);
}

WaylandEventSource::~WaylandEventSource() {
  // A read left prepared would keep other threads reading this display waiting.
  if (reading_) wl_display_cancel_read(display_);
  g_source_destroy(source_);
  // Drops the constructor's own reference; the destroy above has only detached the source from its
  // context.
  g_source_unref(source_);
}

gboolean WaylandEventSource::Prepare(GSource* source, gint* timeout) {
  WaylandEventSource* self = reinterpret_cast<Source*>(source)->self;
  *timeout = -1;
  // Reporting ready sends a broken connection to Dispatch, which tells the owner.
  if (self->broken_) return TRUE;
  if (self->reading_) return FALSE;
  // Events already read but not dispatched: dispatch them before waiting for more.
  if (wl_display_prepare_read(self->display_) != 0) return TRUE;
  self->reading_ = true;
  // A full socket buffer is no error: the rest goes out with the next flush.
  if (wl_display_flush(self->display_) < 0 && errno != EAGAIN) self->broken_ = true;
  return self->broken_;
}

gboolean WaylandEventSource::Check(GSource* source) {
  WaylandEventSource* self = reinterpret_cast<Source*>(source)->self;
  const GIOCondition revents = g_source_query_unix_fd(source, self->fdTag_);
  if (self->reading_) {
    self->reading_ = false;
    if ((revents & G_IO_IN) != 0) {
      if (wl_display_read_events(self->display_) < 0) self->broken_ = true;
    } else {
      wl_display_cancel_read(self->display_);
    }
  }
  if ((revents & (G_IO_HUP | G_IO_ERR)) != 0) self->broken_ = true;
  return self->broken_ || (revents & G_IO_IN) != 0;
}

gboolean WaylandEventSource::Dispatch(GSource* source, GSourceFunc, gpointer) {
  WaylandEventSource* self = reinterpret_cast<Source*>(source)->self;
  if (!self->broken_ && wl_display_dispatch_pending(self->display_) < 0) self->broken_ = true;
  if (self->broken_ || wl_display_get_error(self->display_) != 0) {
    // Still set when the flush in Prepare failed: GLib skips Check for a source that Prepare
    // called ready.
    if (self->reading_) {
      wl_display_cancel_read(self->display_);
      self->reading_ = false;
    }
    // May destroy this source's owner: nothing of self is touched after it.
    std::function<void()> lost = std::move(self->lost_);
    if (lost) lost();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace desktop
