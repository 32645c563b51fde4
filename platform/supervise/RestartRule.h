// When the window's process comes back after it died. Only a crash brings it back: a close, an
// exit and a signal someone sent end the program as they always did. A crash that repeats is
// bounded: past a few in a minute the window comes back held, showing why and loading nothing
// until the user copies another address; a held window that crashes all the same is not started
// again.
#pragma once

#include <chrono>
#include <deque>

namespace supervise {

// How the window's process ended, as wait(2) says, with what it said of itself.
struct Ending {
  bool signalled = false;
  int status = 0;  // the exit status, or the signal
  // It had left its main loop: the user closed it, whatever came after.
  bool closing = false;
  // It was started held and followed nothing since.
  bool held = false;
};

enum class Verdict {
  kEnd,          // the program ends as the window's process did
  kEndHeld,      // the same, though a crash: the window loaded nothing, and would crash again
  kRestart,      // a fresh window, which says what happened
  kRestartHeld,  // a fresh window that loads nothing until the next copy
};

class RestartRule {
 public:
  using Clock = std::chrono::steady_clock;
  // Crashes within kSpan after which the window comes back held.
  static constexpr int kCrashesBeforeHold = 3;
  static constexpr std::chrono::seconds kSpan{60};

  // Signals that mean the process's own code failed, never a request to end it.
  static bool IsCrash(int signal);

  Verdict Judge(const Ending& ending, Clock::time_point now);
  // Crashes counted within the span as last judged.
  int RecentCrashes() const { return static_cast<int>(crashes_.size()); }

 private:
  std::deque<Clock::time_point> crashes_;
};

}  // namespace supervise
