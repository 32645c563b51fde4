#include "GlibTimer.h"

#include "Exception.h"

namespace desktop {

GlibTimer::GlibTimer(backend::Platform& platform, unsigned intervalMs, std::function<void()> tick)
    : platform_(platform), tick_(std::move(tick)) {
  source_ = g_timeout_add(intervalMs, &GlibTimer::OnTick, this);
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
