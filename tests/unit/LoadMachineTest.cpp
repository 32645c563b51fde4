// The web view's load machine against an engine the test plays: every state it can reach, every
// signal the engine can send there, and a hostile engine whose processes all stall or die.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "LoadMachine.h"

namespace {

using desktop::HoldReason;
using desktop::Load;
using desktop::LoadFailure;
using desktop::LoadMachine;
using desktop::StopReason;

constexpr const char* kPage = "http://page.test/";

class Engine final : public desktop::LoadActions {
 public:
  std::string LoadQuietly(const std::string& uri) override {
    loads.push_back(uri);
    return uri;
  }
  std::string ShowStopped(StopReason, const std::string& uri) override {
    stopped.push_back(uri);
    return "kumoyari:stopped";
  }
  void ShowError(LoadFailure, const std::string& uri, std::string_view) override {
    errors.push_back(uri);
  }
  void EndProcess() override { endAsked = true; }
  void StartTimer(unsigned ms) override { timer = ms; }
  void StopTimer() override { timer.reset(); }
  void Hold(HoldReason reason) override { held = reason; }

  std::vector<std::string> loads, stopped, errors;
  bool endAsked = false;
  std::optional<unsigned> timer;
  std::optional<HoldReason> held;
};

struct Fixture {
  Engine engine;
  LoadMachine machine{engine};
  long long cpu = 0;

  void Deadline() {
    engine.timer.reset();
    machine.DeadlineRanOut([this] { return cpu; });
  }
  // The engine ends the process the view asked it to end.
  void EndAsked() {
    engine.endAsked = false;
    machine.ProcessEnded(StopReason::kCrashed, true, kPage);
  }
  void Crash(const char* shown = kPage) {
    machine.ProcessEnded(StopReason::kCrashed, false, shown);
  }
  // Shows the page as the engine does for a quiet load.
  void Show(const char* uri = kPage) {
    machine.Decided(uri);
    machine.Started(uri);
    machine.Committed(uri);
    machine.Finished();
  }
};

// How each state is reached.
const std::vector<std::pair<Load, std::function<void(Fixture&)>>>& Reach() {
  static const std::vector<std::pair<Load, std::function<void(Fixture&)>>> ways = {
      {Load::kIdle, [](Fixture&) {}},
      {Load::kEmpty, [](Fixture& f) { f.machine.ViewMade(true); }},
      {Load::kAsked, [](Fixture& f) { f.machine.Ask(kPage); }},
      {Load::kRestarting,
       [](Fixture& f) {
         f.machine.Ask(kPage);
         f.Deadline();
         f.Deadline();  // the probe: stalled
       }},
      {Load::kReloadAsked,
       [](Fixture& f) {
         f.machine.Ask(kPage);
         f.Show();
         f.Crash();
       }},
      {Load::kReloading,
       [](Fixture& f) {
         f.machine.Ask(kPage);
         f.Show();
         f.Crash();
         f.machine.Decided(kPage);
       }},
      {Load::kReloaded,
       [](Fixture& f) {
         f.machine.Ask(kPage);
         f.Show();
         f.Crash();
         f.Show();
       }},
      {Load::kStopped,
       [](Fixture& f) {
         f.machine.Ask(kPage);
         f.Show();
         f.Crash();
         f.Show();
         f.Crash();
       }},
      {Load::kErrorAsked,
       [](Fixture& f) {
         f.machine.Ask(kPage);
         f.machine.Failed(kPage, LoadFailure::kCannotConnect, "");
       }},
      {Load::kErrorShowing,
       [](Fixture& f) {
         f.machine.Ask(kPage);
         f.machine.Failed(kPage, LoadFailure::kCannotConnect, "");
         f.machine.Started(kPage);
       }},
  };
  return ways;
}

// What the engine can send, in any state.
const std::vector<std::pair<const char*, std::function<void(Fixture&)>>>& Signals() {
  static const std::vector<std::pair<const char*, std::function<void(Fixture&)>>> signals = {
      {"ask", [](Fixture& f) { f.machine.Ask("http://other.test/"); }},
      {"made", [](Fixture& f) { f.machine.ViewMade(true); }},
      {"own decision", [](Fixture& f) { f.machine.Decided(kPage); }},
      {"user leaves", [](Fixture& f) { f.machine.UserNavigated(); }},
      {"started", [](Fixture& f) { f.machine.Started(kPage); }},
      {"committed", [](Fixture& f) { f.machine.Committed(kPage); }},
      {"committed empty", [](Fixture& f) { f.machine.Committed("about:blank"); }},
      {"finished", [](Fixture& f) { f.machine.Finished(); }},
      {"failed", [](Fixture& f) { f.machine.Failed(kPage, LoadFailure::kTimedOut, ""); }},
      {"stalled",
       [](Fixture& f) {
         f.Deadline();
         f.Deadline();
       }},
      {"busy",
       [](Fixture& f) {
         f.Deadline();
         f.cpu += 5'000'000;
         f.Deadline();
       }},
      {"crashed", [](Fixture& f) { f.Crash(); }},
      {"crashed on the empty page", [](Fixture& f) { f.Crash("about:blank"); }},
      {"over its memory",
       [](Fixture& f) { f.machine.ProcessEnded(StopReason::kMemory, false, kPage); }},
  };
  return signals;
}

// Never stuck: a load that waits for a process has a deadline, a process being ended has been
// asked to end, and a view whose processes are gone shows something or says why it holds.
void ExpectNotStuck(const Fixture& f, const std::string& where) {
  const Load state = f.machine.State();
  if (f.machine.Held()) {
    EXPECT_FALSE(f.engine.timer) << where;
    return;
  }
  if (state == Load::kEmpty || state == Load::kAsked || state == Load::kReloadAsked) {
    EXPECT_TRUE(f.engine.timer) << where << ": " << desktop::LoadName(state)
                                << " without a deadline";
  }
  if (state == Load::kRestarting) {
    EXPECT_TRUE(f.engine.endAsked) << where;
  }
}

TEST(LoadMachineTest, EveryStateReachedAsIntended) {
  for (const auto& [state, reach] : Reach()) {
    Fixture f;
    reach(f);
    EXPECT_EQ(f.machine.State(), state) << desktop::LoadName(state);
    ExpectNotStuck(f, desktop::LoadName(state));
  }
}

TEST(LoadMachineTest, NoSignalInAnyStateLeavesALoadWithoutItsBound) {
  for (const auto& [state, reach] : Reach()) {
    for (const auto& [name, signal] : Signals()) {
      Fixture f;
      reach(f);
      signal(f);
      const std::string where = std::string(desktop::LoadName(state)) + ", " + name;
      ExpectNotStuck(f, where);
      // The process the view ended ends: the load goes on in a fresh one, bounded again.
      if (f.engine.endAsked) {
        f.EndAsked();
        ExpectNotStuck(f, where + ", then ended");
      }
    }
  }
}

// From every state, an engine whose every process stalls or crashes before it shows anything:
// the view ends up held, saying why, after a bounded number of processes.
TEST(LoadMachineTest, AnEngineThatNeverStartsEndsInAHoldFromEveryState) {
  for (const bool stalls : {true, false}) {
    for (const auto& [state, reach] : Reach()) {
      Fixture f;
      reach(f);
      const std::string where =
          std::string(desktop::LoadName(state)) + (stalls ? ", stalling" : ", crashing");
      int processes = 0;
      // Something under way is needed for the engine to fail: the next copy.
      if (!f.engine.timer && !f.engine.endAsked) f.machine.Ask("http://next.test/");
      while (!f.machine.Held() && processes < 50) {
        if (f.engine.endAsked) {
          f.EndAsked();
          ++processes;
        } else if (stalls && f.engine.timer) {
          f.Deadline();
        } else {
          f.Crash("");
          ++processes;
        }
      }
      EXPECT_TRUE(f.machine.Held()) << where;
      EXPECT_EQ(f.engine.held, HoldReason::kFailedStarts) << where;
      EXPECT_LE(processes, desktop::StartGuard::kFailedStarts + 1) << where;
    }
  }
}

TEST(LoadMachineTest, AReloadAfterACrashWhoseProcessStallsIsEndedAndTriedAgain) {
  Fixture f;
  f.machine.Ask(kPage);
  f.Show();
  f.Crash();
  ASSERT_EQ(f.machine.State(), Load::kReloadAsked);
  ASSERT_EQ(f.engine.timer, 1000u) << "the reload has no deadline";
  f.Deadline();
  f.Deadline();  // stalled
  ASSERT_TRUE(f.engine.endAsked);
  f.EndAsked();
  EXPECT_EQ(f.machine.State(), Load::kReloadAsked);
  EXPECT_EQ(f.engine.loads.back(), kPage);
  // A fresh process takes it: the page is back.
  f.Show();
  EXPECT_EQ(f.machine.State(), Load::kReloaded);
  EXPECT_FALSE(f.engine.timer);
}

TEST(LoadMachineTest, APageWhoseProcessEndsAgainIsStoppedAndTheStoppedPageNeverLeavesItBlank) {
  Fixture f;
  f.machine.Ask(kPage);
  f.Show();
  // A reload lost before the page came (its process ended with the first) is tried again.
  f.Crash();
  f.machine.Decided(kPage);
  f.Crash();
  ASSERT_EQ(f.machine.State(), Load::kReloadAsked);
  f.Show();
  ASSERT_EQ(f.machine.State(), Load::kReloaded);
  // The page, loaded again, ends its process again.
  f.Crash();
  EXPECT_EQ(f.machine.State(), Load::kStopped);
  EXPECT_EQ(f.engine.stopped, std::vector<std::string>{kPage});
  // The stopped page's own process ends: the view says so rather than stay blank.
  f.machine.Decided("kumoyari:stopped");
  f.machine.Committed("kumoyari:stopped");
  f.Crash("kumoyari:stopped");
  EXPECT_EQ(f.engine.held, HoldReason::kStoppedPage);
  // The next address lifts it.
  f.machine.Lift();
  f.machine.Ask("http://next.test/");
  EXPECT_EQ(f.machine.State(), Load::kAsked);
  EXPECT_TRUE(f.engine.timer);
}

TEST(LoadMachineTest, DecisionsOfQuietLoadsReplacedBeforeTheyAskedAreStillTheViewsOwn) {
  Fixture f;
  f.machine.ViewMade(true);
  f.machine.Ask("kumoyari:start");
  f.machine.Ask(kPage);
  // In the order of the loads, if at all.
  EXPECT_TRUE(f.machine.Decided("about:blank"));
  EXPECT_TRUE(f.machine.Decided(kPage));
  EXPECT_FALSE(f.machine.Decided("kumoyari:start")) << "asked again after its successor";
  EXPECT_FALSE(f.machine.Decided("http://elsewhere.test/"));
  EXPECT_EQ(f.machine.State(), Load::kIdle);
}

// The start page and the copied address asked in one tick, just after the process took the
// empty page: the empty page shows only then, and the view's address is already the copied one.
TEST(LoadMachineTest, TheEmptyPageShownAfterTheFirstTickAskedIsNoRefusedAddress) {
  Fixture f;
  f.machine.ViewMade(true);
  EXPECT_TRUE(f.machine.Decided("about:blank"));
  f.machine.Ask("kumoyari:start");
  f.machine.Ask(kPage);
  f.machine.Started(kPage);
  f.machine.Committed("about:blank");
  f.machine.Finished();
  EXPECT_EQ(f.engine.errors, std::vector<std::string>{});
  EXPECT_EQ(f.machine.State(), Load::kAsked);
  f.Show();
  EXPECT_EQ(f.machine.State(), Load::kIdle);
  EXPECT_EQ(f.engine.errors, std::vector<std::string>{});
}

// A copy followed while the address before it is still loading: that load's failure comes after
// the new one was asked for, under its own address. The new copy is what the user wants shown.
TEST(LoadMachineTest, AReplacedLoadsLateFailureShowsNoErrorInPlaceOfTheNextAddress) {
  constexpr const char* kNext = "http://next.test/";
  Fixture f;
  f.machine.Ask(kPage);
  f.machine.Decided(kPage);
  f.machine.Started(kPage);
  f.machine.Ask(kNext);
  EXPECT_TRUE(f.machine.Failed(kPage, LoadFailure::kOther, "Connection refused"))
      << "left to the engine, whose own error page would replace the next load";
  EXPECT_EQ(f.engine.errors, std::vector<std::string>{});
  EXPECT_EQ(f.machine.State(), Load::kAsked);
  f.Show(kNext);
  EXPECT_EQ(f.machine.State(), Load::kIdle);
  // The next address's own failure is shown.
  f.machine.Ask(kPage);
  f.machine.Failed(kPage, LoadFailure::kOther, "Connection refused");
  EXPECT_EQ(f.engine.errors, std::vector<std::string>{kPage});
}

TEST(LoadMachineTest, AnAddressTheEngineRefusesShowsTheErrorPage) {
  const struct {
    const char* asked;
    LoadFailure failure;
  } cases[] = {
      {"http://127.0.0.1:6000/", LoadFailure::kPortNotAllowed},
      {"http://user:pw@[::1]:25/x", LoadFailure::kPortNotAllowed},
      {"http://host.test/a:b", LoadFailure::kOther},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.machine.Ask(c.asked);
    f.machine.Decided(c.asked);
    f.machine.Started(c.asked);
    f.machine.Committed("about:blank");
    EXPECT_EQ(f.machine.State(), Load::kErrorAsked) << c.asked;
    EXPECT_EQ(f.engine.errors, std::vector<std::string>{c.asked});
  }
}

}  // namespace
