/*
 * Holds a platform timer only while the component is enabled, the interval is not zero and a
 * handler is bound. The setters end in UpdateTimer, which replaces the timer instead of adjusting
 * it, so properties may be read in any order.
 */
#include "TTimer.h"

#include "TApplication.h"

void TTimer::SetInterval(unsigned interval) {
  if (interval == interval_) return;
  interval_ = interval;
  UpdateTimer();
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
  onTimer_ = std::move(handler);
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  timer_.reset();
  if (enabled_ && interval_ != 0 && onTimer_)
    timer_ = backend::Current().CreateTimer(interval_, [this] { Tick(); });
}

void TTimer::Tick() {
  // A failing handler is reported; the timer keeps running.
  Application->Guarded(this, [this] {
    if (onTimer_) onTimer_(this);
  });
}

bool TTimer::ReadProperty(std::string_view name, const StreamValue& value,
                          const ReadContext& context) {
  if (name == "Interval") {
    const std::int64_t interval = ReadInteger(name, value);
    // Checked while still 64 bits wide: -1 cast to unsigned would become a huge interval. Zero
    // passes and means no timer runs.
    if (interval < 0 || interval > 0x7FFFFFFF) ThrowBadValue(name, value);
    SetInterval(static_cast<unsigned>(interval));
  } else if (name == "Enabled") {
    SetEnabled(ReadBoolean(name, value));
  } else if (name == "OnTimer") {
    // Read into a local so that binding goes through SetOnTimer, which starts the timer.
    TNotifyEvent handler;
    ReadEvent(handler, name, value, context);
    SetOnTimer(std::move(handler));
  } else if (name == "Left" || name == "Top") {
    ReadInt(name, value);  // where the designer drew the timer; nothing at run time
  } else {
    return TComponent::ReadProperty(name, value, context);
  }
  return true;
}
