#include "GlibTimer.h"

#include <utility>

#include "Exception.h"

namespace desktop {

namespace {

constexpr guint kFirstTickCheckMs = 2;

}  // namespace

GlibTimer::GlibTimer(backend::Platform& platform, unsigned intervalMs, std::function<void()> tick,
                     std::function<bool()> reading)
    : platform_(platform), tick_(std::move(tick)) {
  GSource* source = g_timeout_source_new(intervalMs);
  // A tick may open a modal report, whose nested loop runs inside this callback; GLib would
  // hold the timer back until the report closes, and ticks are to go on meanwhile.
  g_source_set_can_recurse(source, TRUE);
  g_source_set_callback(source, &GlibTimer::OnTick, this, nullptr);
  if (g_source_attach(source, nullptr) == 0) {
    g_source_unref(source);
    throw EOutOfResources(u"Not enough timers available");
  }
  periodic_ = source;
  // The program's first tick shows its start page and follows what was copied before it
  // started: not a whole period after the window was made, which is most of the start.
  if (reading && g_main_depth() == 0) {
    reading_ = std::move(reading);
    intervalUs_ = gint64{intervalMs} * 1000;
    latestFirst_ = g_get_monotonic_time() + intervalUs_;
    first_ = g_timeout_add(kFirstTickCheckMs, &GlibTimer::OnFirstTick, this);
  }
}

GlibTimer::~GlibTimer() {
  if (first_ != 0) g_source_remove(first_);
  g_source_destroy(periodic_);
  g_source_unref(periodic_);
}

gboolean GlibTimer::OnFirstTick(gpointer self) {
  auto* timer = static_cast<GlibTimer*>(self);
  const gint64 now = g_get_monotonic_time();
  // Looked at again every few milliseconds: the read takes a few round trips to the owner.
  if (now < timer->latestFirst_ && timer->reading_()) return G_SOURCE_CONTINUE;
  timer->first_ = 0;
  g_source_set_ready_time(timer->periodic_, now + timer->intervalUs_);
  OnTick(self);
  return G_SOURCE_REMOVE;
}

gboolean GlibTimer::OnTick(gpointer self) {
  auto* timer = static_cast<GlibTimer*>(self);
  // A period has passed with the clipboard's first read still out: this tick is the first.
  if (timer->first_ != 0) g_source_remove(std::exchange(timer->first_, 0));
  // A tick may open a modal report whose nested loop destroys this timer; nothing of it is
  // touched after the call.
  timer->platform_.Guarded([timer] { timer->tick_(); });
  return G_SOURCE_CONTINUE;
}

}  // namespace desktop
