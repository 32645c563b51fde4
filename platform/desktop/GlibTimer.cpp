#include "GlibTimer.h"

#include "Exception.h"

namespace desktop {

GlibTimer::GlibTimer(backend::Platform& platform, unsigned intervalMs, std::function<void()> tick)
    : platform_(platform), tick_(std::move(tick)) {
  GSource* source = g_timeout_source_new(intervalMs);
  // A tick may open a modal report, whose nested loop runs inside this callback; GLib would
  // hold the timer back until the report closes, and ticks are to go on meanwhile.
  g_source_set_can_recurse(source, TRUE);
  g_source_set_callback(source, &GlibTimer::OnTick, this, nullptr);
  source_ = g_source_attach(source, nullptr);
  g_source_unref(source);
  if (source_ == 0) throw EOutOfResources(u"Not enough timers available");
}

GlibTimer::~GlibTimer() {
  g_source_remove(source_);
}

gboolean GlibTimer::OnTick(gpointer self) {
  auto* timer = static_cast<GlibTimer*>(self);
  // A tick may open a modal report whose nested loop destroys this timer; nothing of it is
  // touched after the call.
  timer->platform_.Guarded([timer] { timer->tick_(); });
  return G_SOURCE_CONTINUE;
}

}  // namespace desktop
