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

// One way for a window's process to end and the verdict expected of a rule that has seen no crash
// before. The name becomes the suffix of the generated test's name, so it must be unique and a
// valid identifier part.
struct EndingCase {
  const char* name;
  Ending ending;
  Verdict verdict;
};

class RestartRuleTest : public ::testing::TestWithParam<EndingCase> {};

// Each case gets a fresh rule, so the bound on repeated crashes can't influence the verdict; only
// the ending itself does.
TEST_P(RestartRuleTest, OnlyACrashOfAWindowStillInUseBringsItBack) {
  RestartRule rule;
  EXPECT_EQ(rule.Judge(GetParam().ending, RestartRule::Clock::now()), GetParam().verdict);
}

// An ending lists, in order, whether a signal ended the process, the signal or exit status,
// whether the user was closing the window, and whether it was held. A hold changes the verdict
// only for a crash: SIGSEGV while held gives kEndHeld, but SIGKILL while held is still a plain
// kEnd.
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
                      EndingCase{"CrashWhileHeld", {true, SIGSEGV, false, true}, Verdict::kEndHeld},
                      EndingCase{"KilledWhileHeld", {true, SIGKILL, false, true}, Verdict::kEnd}),
    [](const auto& c) { return c.param.name; });

// Time is passed in rather than slept through. With a bound of 3, crashes at 0, 10 and 20 seconds
// restart normally, and the one at 30 seconds comes back held.
TEST(RestartRuleBoundTest, CrashesPastTheBoundWithinAMinuteComeBackHeld) {
  RestartRule rule;
  const Ending crash{true, SIGSEGV, false, false};
  auto now = RestartRule::Clock::now();
  for (int i = 0; i < RestartRule::kCrashesBeforeHold; ++i) {
    EXPECT_EQ(rule.Judge(crash, now), Verdict::kRestart) << i;
    now += 10s;
  }
  EXPECT_EQ(rule.Judge(crash, now), Verdict::kRestartHeld);
  // The count includes the crash just judged, hence one more than the bound.
  EXPECT_EQ(rule.RecentCrashes(), RestartRule::kCrashesBeforeHold + 1);
  // The held window followed a copy and crashed on it: still within the minute, held again.
  EXPECT_EQ(rule.Judge(crash, now + 1s), Verdict::kRestartHeld);
}

// The step is just over the span divided by the bound. With a bound of 3 and a span of 60 seconds
// it is 21 seconds, so a crash and the third after it lie 63 seconds apart and the bound is never
// passed, however long the series.
TEST(RestartRuleBoundTest, CrashesSpreadOverMoreThanAMinuteAreEachFollowedByAWindow) {
  RestartRule rule;
  const Ending crash{true, SIGSEGV, false, false};
  auto now = RestartRule::Clock::now();
  for (int i = 0; i < 3 * RestartRule::kCrashesBeforeHold; ++i) {
    EXPECT_EQ(rule.Judge(crash, now), Verdict::kRestart) << i;
    now += RestartRule::kSpan / RestartRule::kCrashesBeforeHold + 1s;
  }
}

// The second text is longer than the third, so bytes left over from it would show up in the text
// read back if the length were not replaced too.
TEST(CrashWitnessTest, KeepsTheTextFollowedLastAndWhatTheWindowSaidOfItself) {
  supervise::CrashWitness witness;
  ASSERT_TRUE(witness.Usable());
  EXPECT_FALSE(witness.Read().followed);
  witness.Follow("http://first.test/", {1});
  witness.Follow("http://second.test/ is longer than the first", {2});
  witness.Follow("http://third.test/", {3});
  EXPECT_TRUE(witness.Read().followed);
  EXPECT_EQ(witness.Read().text.start, "http://third.test/");
  EXPECT_FALSE(witness.Read().text.cut);
  EXPECT_EQ(witness.Read().text.fingerprint, supervise::Fingerprint{3});
  EXPECT_FALSE(witness.Read().closing);

  // The next window starts held with the text still there; following lifts the hold.
  witness.Restart(true);
  EXPECT_TRUE(witness.Read().held);
  EXPECT_EQ(witness.Read().text.start, "http://third.test/");
  witness.Follow("http://fourth.test/", {4});
  EXPECT_FALSE(witness.Read().held);
  witness.SetClosing();
  EXPECT_TRUE(witness.Read().closing);
}

// With a bound of 4096 bytes, the 18-byte address plus 1360 characters makes 4098 bytes. The last
// character starts at byte 4095, so 4095 bytes are kept.
TEST(CrashWitnessTest, KeepsOnlyTheStartOfALongTextInWholeCharacters) {
  supervise::CrashWitness witness;
  // "あ" is three bytes: the bound falls inside the last one.
  std::string text = "http://long.test/?";
  while (text.size() < supervise::CrashWitness::kShownBytes) text += "\u3042";
  witness.Follow(text + "and more", {7});
  const supervise::FollowedText kept = witness.Read().text;
  EXPECT_TRUE(kept.cut);
  EXPECT_LE(kept.start.size(), supervise::CrashWitness::kShownBytes);
  // Backing off to the start of a three-byte character drops at most two bytes; a larger loss
  // would mean whole characters were thrown away.
  EXPECT_GT(kept.start.size(), supervise::CrashWitness::kShownBytes - 3);
  EXPECT_EQ(text.compare(0, kept.start.size(), kept.start), 0);
  EXPECT_TRUE(kept.start.ends_with("\u3042"));
}

// The byte count is an upper limit, and the kept text is the longest run of whole characters from
// the start that fits it, which may be empty.
struct CutCase {
  std::string_view text;
  std::size_t bytes;
  std::string_view kept;
};

TEST(CutOnCharacterTest, NeverSplitsACharacter) {
  const CutCase cases[] = {
      {"", 4, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"a\u00e9", 2, "a"},  // two bytes, cut after its first
      {"a\u00e9", 3, "a\u00e9"},
      {"\u3042\u3044", 4, "\u3042"},  // three bytes each
      {"\U0001f600x", 3, ""},         // four bytes
      {"\U0001f600x", 4, "\U0001f600"},
  };
  for (const CutCase& c : cases) {
    EXPECT_EQ(supervise::CutOnCharacter(c.text, c.bytes), c.kept) << c.text << " to " << c.bytes;
  }
}

// A window started after a crash, on the scripted platform.
class CrashedTextTest : public ProgramTest {
 protected:
  static constexpr std::u16string_view kCrashed = u"http://crashed.test/";
  // The text is marked as skipped and put on the clipboard before the base fixture's set-up runs,
  // so both are in place by then.
  void SetUp() override {
    SetACP(CP_UTF8);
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
  // This tick lets the program see the other text. Without it the next assignment would replace
  // that text unseen, and the skip would still hold.
  Tick();
  Clip().SetText(std::u16string(kCrashed));
  Tick();
  EXPECT_EQ(Navigations(),
            (std::vector<std::u16string>{u"http://other.test/", std::u16string(kCrashed)}));
}

// Content that isn't text doesn't count as another text, so unlike in the test above the skip
// survives it. The tick in between makes sure the change is noticed before the crashed text
// returns.
TEST_F(CrashedTextTest, AClipboardThatEmptiesKeepsSkippingIt) {
  Tick();
  Clip().SetNonText();
  Tick();
  Clip().SetText(std::u16string(kCrashed));
  Tick();
  EXPECT_EQ(Navigations(), std::vector<std::u16string>{});
}

}  // namespace
