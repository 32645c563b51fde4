#include "StartGuard.h"

#include <algorithm>

namespace desktop {

unsigned StartGuard::DeadlineMs() const {
  if (shownPage_) return kStartDeadlineMs;
  if (busyWaitMs_ > 0) return busyWaitMs_;
  return kFreshStartDeadlineMs << failedStarts_;
}

StartGuard::Verdict StartGuard::AtDeadline(const std::function<long long()>& cpuNs) {
  // A fresh process that uses the CPU is starting slowly; a stalled one uses none. What it used
  // before the deadline says nothing: that may have been its launch, before it stalled; so it
  // is watched a while more.
  if (!shownPage_ && busyMs_ < kBusyStartMs) {
    const long long cpu = cpuNs();
    if (!probing_) {
      probing_ = true;
      cpuAtProbe_ = cpu;
      return Verdict::kProbe;
    }
    probing_ = false;
    probedNs_ = cpu - cpuAtProbe_;
    busyMs_ = std::min(kBusyStartMs, busyMs_ + kBusyProbeMs);
    if (probedNs_ >= kBusyProbeNs && busyMs_ < kBusyStartMs) {
      // Never past the allowance.
      busyWaitMs_ = std::min(kFreshStartDeadlineMs << failedStarts_, kBusyStartMs - busyMs_);
      busyMs_ += busyWaitMs_;
      return Verdict::kWait;
    }
  }
  probing_ = false;
  busyMs_ = 0;
  busyWaitMs_ = 0;
  if (!shownPage_) {
    CountFailedStart();
    if (StartsExhausted()) return Verdict::kHold;
  }
  return Verdict::kRestart;
}

void StartGuard::LoadTaken() {
  busyMs_ = 0;
  busyWaitMs_ = 0;
  probing_ = false;
}

void StartGuard::PageShown() {
  shownPage_ = true;
  failedStarts_ = 0;
}

void StartGuard::ProcessEnded() {
  busyMs_ = 0;
  busyWaitMs_ = 0;
  probing_ = false;
  shownPage_ = false;
}

}  // namespace desktop
