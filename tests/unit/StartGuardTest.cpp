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

// The starting process's CPU clock as the guard reads it, in nanoseconds; counts the reads.
struct Cpu {
  long long ns = 0;
  int reads = 0;
  long long operator()() {
    ++reads;
    return ns;
  }
};

constexpr long long kMs = 1'000'000;

// Runs one deadline through, the probe included: the CPU grows by `used` during the probe.
Verdict RunOut(StartGuard& guard, Cpu& cpu, long long used) {
  const std::function<long long()> read = [&cpu] { return cpu(); };
  const Verdict first = guard.AtDeadline(read);
  if (first != Verdict::kProbe) return first;
  cpu.ns += used;
  return guard.AtDeadline(read);
}

TEST(StartGuardTest, AFreshProcessGetsASecondDoubledAfterEachFailedStartUntilTheViewIsHeld) {
  StartGuard guard;
  Cpu cpu;
  std::vector<unsigned> bounds;
  Verdict verdict = Verdict::kRestart;
  while (verdict == Verdict::kRestart) {
    bounds.push_back(guard.DeadlineMs());
    verdict = RunOut(guard, cpu, 0);
    guard.ProcessEnded();
    ASSERT_LT(bounds.size(), 10u);
  }
  EXPECT_EQ(verdict, Verdict::kHold);
  EXPECT_EQ(bounds, (std::vector<unsigned>{1000, 2000, 4000, 8000}));
  // A new address starts the count over.
  guard.Lift();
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
  EXPECT_TRUE(guard.ShowedPage());
  guard.ProcessEnded();
  EXPECT_EQ(guard.FailedStarts(), 0);
  EXPECT_EQ(guard.DeadlineMs(), 1000u);
}

TEST(StartGuardTest, ABusyStartWaitsThirtySecondsInAllAndAStalledOneIsEnded) {
  for (const int failedBefore : {0, 1, 2}) {
    SCOPED_TRACE(failedBefore);
    StartGuard guard;
    Cpu cpu;
    for (int i = 0; i < failedBefore; ++i) guard.CountFailedStart();
    // From the first deadline on: each probe, and each wait it gives.
    unsigned busy = 0;
    int waits = 0;
    for (;;) {
      const Verdict verdict = RunOut(guard, cpu, 5 * kMs);
      busy += StartGuard::kBusyProbeMs;
      if (verdict != Verdict::kWait) {
        EXPECT_EQ(verdict, Verdict::kRestart);
        break;
      }
      busy += guard.DeadlineMs();
      ASSERT_LT(++waits, 100);
    }
    // The probe at the end of the allowance is not taken: the allowance is used up.
    EXPECT_EQ(busy - StartGuard::kBusyProbeMs, StartGuard::kBusyStartMs);
    EXPECT_EQ(guard.FailedStarts(), failedBefore + 1);
    // The allowance belongs to the process: the next one, stalled, is ended at its deadline,
    // and counts as a failed start too.
    guard.ProcessEnded();
    EXPECT_EQ(RunOut(guard, cpu, 0),
              failedBefore + 2 < StartGuard::kFailedStarts ? Verdict::kRestart : Verdict::kHold);
  }
}

TEST(StartGuardTest, BusyIsAFifthOfAMillisecondInAProbeSoALoadedMachineStaysBusy) {
  const struct {
    long long used;
    Verdict verdict;
  } cases[] = {
      {0, Verdict::kRestart},       // stopped
      {60'000, Verdict::kRestart},  // timers of a process waiting for what never comes
      {StartGuard::kBusyProbeNs, Verdict::kWait},
      {800'000, Verdict::kWait},  // at nice 19 beside three busy loops on two cores
  };
  for (const auto& c : cases) {
    StartGuard guard;
    Cpu cpu{123 * kMs};
    EXPECT_EQ(RunOut(guard, cpu, c.used), c.verdict) << c.used;
  }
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
      } else {
        guard.CountFailedStart();
        held = guard.StartsExhausted();
      }
      guard.ProcessEnded();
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
