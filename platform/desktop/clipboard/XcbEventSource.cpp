/*
 * Wakes the default GLib main context when the X socket has input or libxcb already holds an
 * event, then runs the callback. Looking for a held event takes it off libxcb's queue, so it is
 * parked and the next read hands it out first, in order.
 */
#include "XcbEventSource.h"

#include <utility>

namespace desktop {

struct XcbEventSource::Source {
  // Must stay first: GLib hands out a GSource pointer, which is cast back to Source.
  GSource base;
  XcbEventSource* self;
};

GSourceFuncs XcbEventSource::funcs_ = {Prepare, Check, Dispatch, nullptr, nullptr, nullptr};

XcbEventSource::XcbEventSource(xcb_connection_t* connection, std::function<bool()> ready)
    : connection_(connection), ready_(std::move(ready)) {
  source_ = g_source_new(&funcs_, sizeof(Source));
  reinterpret_cast<Source*>(source_)->self = this;
  g_source_set_name(source_, "kumoyari clipboard");
  fdTag_ = g_source_add_unix_fd(source_, xcb_get_file_descriptor(connection_),
                                static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_attach(source_, nullptr);
}

XcbEventSource::~XcbEventSource() {
  g_source_destroy(source_);
  g_source_unref(source_);
}

XcbEvent XcbEventSource::Next() {
  if (peeked_) return std::move(peeked_);
  return XcbEvent(xcb_poll_for_event(connection_));
}

bool XcbEventSource::Queued() {
  if (!peeked_) peeked_.reset(xcb_poll_for_queued_event(connection_));
  return peeked_ != nullptr;
}

gboolean XcbEventSource::Prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  // An event libxcb read while waiting for a reply no longer makes the socket readable; without
  // this test the loop could sleep on it.
  return reinterpret_cast<Source*>(source)->self->Queued();
}

gboolean XcbEventSource::Check(GSource* source) {
  XcbEventSource* self = reinterpret_cast<Source*>(source)->self;
  return self->Queued() || g_source_query_unix_fd(source, self->fdTag_) != 0;
}

gboolean XcbEventSource::Dispatch(GSource* source, GSourceFunc, gpointer) {
  XcbEventSource* self = reinterpret_cast<Source*>(source)->self;
  // False detaches the source; our own reference keeps it valid until the destructor.
  return self->ready_() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace desktop
