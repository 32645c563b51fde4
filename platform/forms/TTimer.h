// A repeating timer that calls OnTimer from the message loop while enabled.
#pragma once

#include <memory>

#include "Platform.h"
#include "TComponent.h"

class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner) : TComponent(AOwner) {}

  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned interval);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  // Binding a handler starts the timer when it is enabled.
  void SetOnTimer(TNotifyEvent handler);

  bool ReadProperty(std::string_view name, const StreamValue& value,
                    const ReadContext& context) override;

 private:
  void UpdateTimer();
  void Tick();

  unsigned interval_ = 1000;
  bool enabled_ = true;
  TNotifyEvent onTimer_;
  std::unique_ptr<backend::Timer> timer_;
};
