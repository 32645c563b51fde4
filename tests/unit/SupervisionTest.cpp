// What brings the window back after a crash, and what the new window does not follow again.
#include <csignal>

#include <gtest/gtest.h>

#include "CodePage.h"
#include "CrashWitness.h"
#include "Fixture.h"
#include "RestartRule.h"

namespace {

using supervise::Ending;
using supervise::RestartRule;
using supervise::Verdict;
using namespace std::chrono_literals;

// Covers recovery from a crash in three steps. RestartRule judges how a window ended and, from the
// times of recent crashes, whether the next one starts normally, held or not at all. CrashWitness
// carries the last followed text and the closing and held marks from one window to the next. The
// last tests start a window that was told to skip the crashed text and check when that text may be
// followed again.
struct EndingCase {
  const char* name;
  Ending ending;
  Verdict verdict;
};

class RestartRuleTest : public ::testing::TestWithParam<EndingCase> {};

TEST_P(RestartRuleTest, OnlyACrashOfAWindowStillInUseBringsItBack) {
  RestartRule rule;
  // Each case gets a new rule, so no earlier crash counts towards the bound.
  EXPECT_EQ(rule.Judge(GetParam().ending, RestartRule::Clock::now()), GetParam().verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, RestartRuleTest,
    ::testing::Values(EndingCase{"Closed", {false, 0, true, false}, Verdict::kEnd},
                      EndingCase{"ExitedWithAFailure", {false, 1, false, false}, Verdict::kEnd},
                      EndingCase{"Terminated", {true, SIGTERM, false, false}, Verdict::kEnd},
                      EndingCase{"Interrupted", {true, SIGINT, false, false}, Verdict::kEnd},
                      EndingCase{"Killed", {true, SIGKILL, false, false}, Verdict::kEnd},
                      EndingCase{"HungUp", {true, SIGHUP, false, false}, Verdict::kEnd},
                      EndingCase{"Segfault", {true, SIGSEGV, false, false}, Verdict::kRestart},
                      EndingCase{"Abort", {true, SIGABRT, false, false}, Verdict::kRestart},
                      EndingCase{"GLibError", {true, SIGTRAP, false, false}, Verdict::kRestart},
                      EndingCase{"BusError", {true, SIGBUS, false, false}, Verdict::kRestart},
                      EndingCase{"CrashWhileClosing", {true, SIGSEGV, true, false}, Verdict::kEnd},
                      EndingCase{"CrashWhileHeld", {true, SIGSEGV, false, true}, Verdict::kEnd}),
    [](const auto& c) { return c.param.name; });

TEST(RestartRuleBoundTest, CrashesPastTheBoundWithinAMinuteComeBackHeld) {
  RestartRule rule;
  const Ending crash{true, SIGSEGV, false, false};
  // Time is passed in, so the test moves it without waiting. The crashes come 10 s apart, which
  // keeps them inside the minute only while kCrashesBeforeHold is small: at six, the crash
  // expected to be held would come 60 s after the first.
  auto now = RestartRule::Clock::now();
  for (int i = 0; i < RestartRule::kCrashesBeforeHold; ++i) {
    EXPECT_EQ(rule.Judge(crash, now), Verdict::kRestart) << i;
    now += 10s;
  }
  EXPECT_EQ(rule.Judge(crash, now), Verdict::kRestartHeld);
  // The crash judged last is counted too, hence one more than the bound.
  EXPECT_EQ(rule.RecentCrashes(), RestartRule::kCrashesBeforeHold + 1);
  // The held window followed a copy and crashed on it: still within the minute, held again.
  EXPECT_EQ(rule.Judge(crash, now + 1s), Verdict::kRestartHeld);
}

TEST(RestartRuleBoundTest, CrashesSpreadOverMoreThanAMinuteAreEachFollowedByAWindow) {
  RestartRule rule;
  const Ending crash{true, SIGSEGV, false, false};
  auto now = RestartRule::Clock::now();
  for (int i = 0; i < 3 * RestartRule::kCrashesBeforeHold; ++i) {
    EXPECT_EQ(rule.Judge(crash, now), Verdict::kRestart) << i;
    // The extra second makes kCrashesBeforeHold steps longer than kSpan, so older crashes drop out
    // before the bound is passed. Running three times the bound shows that the count slides and
    // does not add up for good.
    now += RestartRule::kSpan / RestartRule::kCrashesBeforeHold + 1s;
  }
}

TEST(CrashWitnessTest, KeepsTheTextFollowedLastAndWhatTheWindowSaidOfItself) {
  supervise::CrashWitness witness;
  ASSERT_TRUE(witness.Usable());
  EXPECT_EQ(witness.Read().text, "");
  witness.Follow("http://first.test/");
  witness.Follow("http://second.test/ is longer than the first");
  // Shorter than the text before it, so an exact match also proves that no tail of the longer one
  // is left behind.
  witness.Follow("http://third.test/");
  EXPECT_EQ(witness.Read().text, "http://third.test/");
  EXPECT_FALSE(witness.Read().closing);

  // The next window starts held with the text still there; following lifts the hold.
  witness.Restart(true);
  EXPECT_TRUE(witness.Read().held);
  EXPECT_EQ(witness.Read().text, "http://third.test/");
  witness.Follow("http://fourth.test/");
  EXPECT_FALSE(witness.Read().held);
  witness.SetClosing();
  EXPECT_TRUE(witness.Read().closing);
}

// A window started after a crash, on the scripted platform.
class CrashedTextTest : public ProgramTest {
 protected:
  static constexpr std::u16string_view kCrashed = u"http://crashed.test/";
  void SetUp() override {
    SetACP(CP_UTF8);
    // The text to skip and the clipboard are set before the base SetUp(), so that both are in
    // place before the fixture's own start.
    platform_->SkipText(std::u16string(kCrashed));
    Clip().SetText(std::u16string(kCrashed));
    ProgramTest::SetUp();
  }
};

TEST_F(CrashedTextTest, IsNotFollowedWhileItStaysOnTheClipboardEvenFromANewOwner) {
  for (int i = 0; i < 5; ++i) Tick();
  // A clipboard manager taking the text over when its owner leaves.
  Clip().SetText(std::u16string(kCrashed));
  for (int i = 0; i < 5; ++i) Tick();
  EXPECT_EQ(Navigations(), std::vector<std::u16string>{});
  EXPECT_EQ(Caption(), kPromptCaption);

  // Once another text was there, every text is followed again, that one too.
  Clip().SetText(u"http://other.test/");
  Tick();
  Clip().SetText(std::u16string(kCrashed));
  Tick();
  EXPECT_EQ(Navigations(),
            (std::vector<std::u16string>{u"http://other.test/", std::u16string(kCrashed)}));
}

TEST_F(CrashedTextTest, AClipboardThatEmptiesKeepsSkippingIt) {
  Tick();
  // Content without text does not count as another text, so the skip must outlast it.
  Clip().SetNonText();
  Tick();
  Clip().SetText(std::u16string(kCrashed));
  Tick();
  EXPECT_EQ(Navigations(), std::vector<std::u16string>{});
}

}  // namespace
