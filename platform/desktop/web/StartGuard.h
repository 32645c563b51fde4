// The rule for a web process that has not taken the load it was given: how long it may take,
// when it is ended, and when the view stops starting new ones. The load machine keeps the timer
// and asks this at its deadline and at each process's end.
#pragma once

#include <functional>

namespace desktop {

class StartGuard {
 public:
  // How long the process of the page shown may take to start a load: one that answers takes
  // milliseconds.
  static constexpr unsigned kStartDeadlineMs = 500;
  // The same for a process that has shown nothing yet, which is still starting: doubled after
  // each process ended so in a row, so that a start that is only slow ends up showing the page.
  static constexpr unsigned kFreshStartDeadlineMs = 1000;
  // Processes in a row that ended before they showed a page (crashed, or held past the
  // deadline) after which the view is held: nothing more is started until the next address.
  // So a fresh process gets at most 1, 2, 4 and 8 s.
  static constexpr int kFailedStarts = 4;
  // How long a fresh process that is using the CPU may go on starting past its deadline, its
  // probes included: on a busy machine a start is slow, not stalled.
  static constexpr unsigned kBusyStartMs = 30'000;
  // How long a process is watched at its deadline to tell busy from stalled.
  static constexpr unsigned kBusyProbeMs = 200;
  // The CPU time of a probe that tells a starting process runs: a stalled one (stopped, or
  // waiting on what does not come) uses none, or the tens of microseconds of its timers; one at
  // nice 19 beside three busy loops on two cores still gets some 800.
  static constexpr long long kBusyProbeNs = 200'000;

  enum class Verdict {
    kProbe,    // watch the CPU: ask again after kBusyProbeMs
    kWait,     // busy starting: a deadline of DeadlineMs() more
    kRestart,  // stalled: end the process, and the load goes to a fresh one
    kHold,     // the kFailedStarts-th failed start in a row: hold the view
  };

  // The deadline for a load given now: for a busy start, what is left of its allowance.
  unsigned DeadlineMs() const;
  // The deadline ran out with the load not taken. cpuNs gives the starting process's CPU time
  // so far in nanoseconds, asked only while probing.
  Verdict AtDeadline(const std::function<long long()>& cpuNs);
  // The deadline was called off before it ran out.
  void Disarmed() { probing_ = false; }
  // Whether the next AtDeadline ends a probe.
  bool Probing() const { return probing_; }
  // The process took its load.
  void LoadTaken();
  // The process showed a page of its own (not the empty one).
  void PageShown();
  bool ShowedPage() const { return shownPage_; }
  // The process ended: the next is fresh.
  void ProcessEnded();
  // A process ended before it showed a page.
  void CountFailedStart() { ++failedStarts_; }
  bool StartsExhausted() const { return failedStarts_ >= kFailedStarts; }
  // A new address from the user tries again on a fresh count.
  void Lift() { failedStarts_ = 0; }

  int FailedStarts() const { return failedStarts_; }
  // The CPU time the last probe saw, in nanoseconds.
  long long ProbedNs() const { return probedNs_; }

 private:
  bool shownPage_ = false;
  int failedStarts_ = 0;
  bool probing_ = false;
  long long cpuAtProbe_ = 0;
  long long probedNs_ = 0;
  // How much of the busy allowance this process has used, and its wait under way.
  unsigned busyMs_ = 0;
  unsigned busyWaitMs_ = 0;
};

}  // namespace desktop
