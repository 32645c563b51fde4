// The rule for a web process that has not taken the load it was given: how long it may take,
// when it is ended, and when the view stops starting new ones. The web view keeps the timer and
// asks this at its deadline and at each process's end.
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
  // The doubling stops here, far past any start that shows a page.
  static constexpr int kMaxDoublings = 12;
  // Processes in a row that ended before they showed a page (crashed, or held past the
  // deadline) after which the view is held: nothing more is started until the next address.
  static constexpr int kFailedStarts = 4;
  // How long a fresh process that is using the CPU may go on starting past its deadline: on a
  // busy machine a start is slow, not stalled.
  static constexpr unsigned kBusyStartMs = 30'000;
  // How long a process is watched at its deadline to tell busy from stalled: a process that runs
  // at all uses a clock tick (10 ms) of it.
  static constexpr unsigned kBusyProbeMs = 200;

  enum class Verdict {
    kProbe,    // watch the CPU: ask again after kBusyProbeMs
    kWait,     // busy starting: a deadline of DeadlineMs() more
    kRestart,  // stalled: end the process, and the load goes to a fresh one
    kHold,     // the kFailedStarts-th failed start in a row: hold the view
  };

  // The deadline for a load given now.
  unsigned DeadlineMs() const;
  // The deadline ran out with the load not taken. cpuTicks gives the web processes' CPU time so
  // far, asked only while probing.
  Verdict AtDeadline(const std::function<long()>& cpuTicks);
  // The deadline was called off before it ran out.
  void Disarmed() { probing_ = false; }
  // The process took its load; restarting: it is being ended all the same.
  void LoadTaken(bool restarting);
  // The process showed a page of its own (not the empty one).
  void PageShown();
  // The process ended: the next is fresh. Whether it had shown a page.
  bool ProcessEnded();
  // A process ended before it showed a page: whether that was the kFailedStarts-th in a row.
  bool StartFailed() { return ++failedStarts_ >= kFailedStarts; }
  // A new address from the user tries again on a fresh count.
  void Lift();

  int FailedStarts() const { return failedStarts_; }
  int Restarts() const { return restarts_; }
  // The CPU ticks the last probe saw.
  long ProbedTicks() const { return probedTicks_; }

 private:
  bool shownPage_ = false;
  int failedStarts_ = 0;
  // Processes ended in a row for not taking their load.
  int restarts_ = 0;
  bool probing_ = false;
  long cpuAtProbe_ = 0;
  long probedTicks_ = 0;
  // How long a busy start has been given beyond its deadline.
  unsigned busyMs_ = 0;
};

}  // namespace desktop
