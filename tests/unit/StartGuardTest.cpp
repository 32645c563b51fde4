// The web view's start guard: how long a process may take to take its load, busy against
// stalled, and when the view stops starting new processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "StartGuard.h"

namespace {

using desktop::StartGuard;
using Verdict = StartGuard::Verdict;

// The web processes' CPU clock as the guard reads it; counts the reads.
struct Cpu {
  long ticks = 0;
  int reads = 0;
  long operator()() {
    ++reads;
    return ticks;
  }
};

// Runs one deadline through, the probe included: the CPU grows by `used` during the probe.
Verdict RunOut(StartGuard& guard, Cpu& cpu, long used) {
  const std::function<long()> read = [&cpu] { return cpu(); };
  const Verdict first = guard.AtDeadline(read);
  if (first != Verdict::kProbe) return first;
  cpu.ticks += used;
  return guard.AtDeadline(read);
}

TEST(StartGuardTest, AFreshProcessGetsASecondDoubledAfterEachRestartUpToTwelveDoublings) {
  StartGuard guard;
  Cpu cpu;
  std::vector<unsigned> bounds;
  for (int i = 0; i < 16; ++i) {
    bounds.push_back(guard.DeadlineMs());
    // Stalled at each deadline, and each failed start forgiven so the view is never held.
    ASSERT_EQ(RunOut(guard, cpu, 0), Verdict::kRestart) << i;
    guard.PageShown();
    guard.ProcessEnded();
  }
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(bounds[i], 1000u << std::min(i, 12)) << i;
  }
  // A load taken starts the count over.
  guard.LoadTaken(false);
  EXPECT_EQ(guard.DeadlineMs(), 1000u);
}

TEST(StartGuardTest, AProcessThatShowedAPageHasHalfASecondAndIsNotProbed) {
  StartGuard guard;
  Cpu cpu;
  guard.PageShown();
  EXPECT_EQ(guard.DeadlineMs(), 500u);
  EXPECT_EQ(guard.AtDeadline([&cpu] { return cpu(); }), Verdict::kRestart);
  EXPECT_EQ(cpu.reads, 0);
  // Its restart is no failed start, and its successor is fresh again.
  EXPECT_TRUE(guard.ProcessEnded());
  EXPECT_EQ(guard.FailedStarts(), 0);
  EXPECT_EQ(guard.DeadlineMs(), 2000u);
}

TEST(StartGuardTest, ABusyStartWaitsUpToThirtySecondsAndAStalledOneIsEnded) {
  StartGuard guard;
  Cpu cpu;
  unsigned waited = 0;
  int waits = 0;
  while (RunOut(guard, cpu, 1) == Verdict::kWait) {
    waited += guard.DeadlineMs();
    ++waits;
    ASSERT_LT(waits, 100);
  }
  EXPECT_EQ(waited, StartGuard::kBusyStartMs);
  EXPECT_EQ(guard.Restarts(), 1);
  // The busy allowance belongs to the process: the next one, stalled, is ended at its deadline.
  guard.ProcessEnded();
  EXPECT_EQ(RunOut(guard, cpu, 0), Verdict::kRestart);
  EXPECT_EQ(guard.Restarts(), 2);
}

TEST(StartGuardTest, TheFourthFailedStartInARowHoldsUntilANewAddress) {
  // Crashes and deadline ends count alike; a page shown in between starts the count over.
  const struct {
    const char* name;
    std::vector<char> ends;  // c: crashed before a page, d: stalled past the deadline, p: showed
    bool held;
  } cases[] = {
      {"four crashes", {'c', 'c', 'c', 'c'}, true},
      {"four stalls", {'d', 'd', 'd', 'd'}, true},
      {"mixed", {'d', 'c', 'd', 'c'}, true},
      {"three", {'c', 'd', 'c'}, false},
      {"a page between", {'c', 'c', 'c', 'p', 'c', 'c', 'c'}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartGuard guard;
    Cpu cpu;
    bool held = false;
    for (const char end : c.ends) {
      if (end == 'p') {
        guard.PageShown();
        continue;
      }
      if (end == 'd') {
        held = RunOut(guard, cpu, 0) == Verdict::kHold;
        if (!held) guard.ProcessEnded();
      } else {
        held = !guard.ProcessEnded() && guard.StartFailed();
      }
    }
    EXPECT_EQ(held, c.held);
    if (held) {
      guard.Lift();
      EXPECT_EQ(guard.FailedStarts(), 0);
      EXPECT_EQ(guard.DeadlineMs(), 1000u);
    }
  }
}

}  // namespace
