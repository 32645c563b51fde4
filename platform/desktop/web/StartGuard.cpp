#include "StartGuard.h"

#include <algorithm>
#include <utility>

namespace desktop {

unsigned StartGuard::DeadlineMs() const {
  return shownPage_ ? kStartDeadlineMs
                    : kFreshStartDeadlineMs << std::min(restarts_, kMaxDoublings);
}

StartGuard::Verdict StartGuard::AtDeadline(const std::function<long()>& cpuTicks) {
  // A fresh process that uses the CPU is starting slowly; a stalled one (stopped, or waiting on
  // something that does not come) uses none. What it used before the deadline says nothing:
  // that may have been its launch, before it stalled; so it is watched a while more.
  if (!shownPage_ && busyMs_ < kBusyStartMs) {
    const long cpu = cpuTicks();
    if (!probing_) {
      probing_ = true;
      cpuAtProbe_ = cpu;
      return Verdict::kProbe;
    }
    probing_ = false;
    probedTicks_ = cpu - cpuAtProbe_;
    if (probedTicks_ > 0) {
      busyMs_ += DeadlineMs();
      return Verdict::kWait;
    }
  }
  probing_ = false;
  busyMs_ = 0;
  if (!shownPage_ && StartFailed()) return Verdict::kHold;
  ++restarts_;
  return Verdict::kRestart;
}

void StartGuard::LoadTaken(bool restarting) {
  if (!restarting) restarts_ = 0;
  busyMs_ = 0;
  probing_ = false;
}

void StartGuard::PageShown() {
  shownPage_ = true;
  failedStarts_ = 0;
}

bool StartGuard::ProcessEnded() {
  busyMs_ = 0;
  probing_ = false;
  return std::exchange(shownPage_, false);
}

void StartGuard::Lift() {
  failedStarts_ = 0;
  restarts_ = 0;
}

}  // namespace desktop
