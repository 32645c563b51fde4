// The clipboard contract on the scripted device, and the policy built on it: when a failure is
// told, and that nothing the user copies is lost meanwhile.
#include <gtest/gtest.h>

#include "ClipboardContract.h"
#include "Fixture.h"
#include "ScriptedPlatform.h"
#include "TApplication.h"
#include "TClipboard.h"

namespace {

// Checks the clipboard at two levels. ScriptedDriver lets the shared contract cases run on the
// scripted device: Start stages an owner, Finish makes the later change if the case has one, and
// Await tests a snapshot. The policy tests then run the whole program instead: they change the
// clipboard, call Tick, and compare the addresses navigated to and the reports shown. Since the
// program is driven by explicit ticks, the number of ticks between two changes is part of what is
// tested.
class ScriptedDriver final : public contract::Driver {
 public:
  // Keeps a reference, so the clipboard must outlive the driver.
  explicit ScriptedDriver(scripted::ScriptedClipboard& clipboard) : clipboard_(clipboard) {}

  backend::ClipboardDevice& Device() override { return clipboard_; }
  // Several owners share one staging because they look the same on this device; those that differ
  // later are told apart in Finish.
  void Start(contract::Owner owner) override {
    using contract::Owner;
    switch (owner) {
      case Owner::Text:
      case Owner::SameTextAgain:
        clipboard_.SetText(std::u16string(contract::kText));
        break;
      case Owner::NonText:
        clipboard_.SetNonText();
        break;
      case Owner::Hung:
        clipboard_.Hang(u"the owner did not answer");
        break;
      case Owner::Refuses:
      case Owner::HintRefused:
        clipboard_.Hang(u"the owner refused to hand over its text");
        break;
      case Owner::Vanishes:
        clipboard_.Vanish();
        break;
      case Owner::Oversize:
        // The limit is set before the text arrives; the 28 characters below are well over 8.
        clipboard_.textLimit = 8;
        clipboard_.SetText(u"http://example.test/too-long");
        break;
      case Owner::Unusable:
        clipboard_.MakeUnusable(u"the connection was lost");
        break;
      case Owner::Secret:
      case Owner::SecretThenPlain:
        clipboard_.SetMarked(std::u16string(contract::kText), "secret");
        break;
      case Owner::OtherHint:
        clipboard_.SetMarked(std::u16string(contract::kText), "public");
        break;
      case Owner::SecretNonText:
        clipboard_.SetNonText();
        break;
      case Owner::HintHung:
        clipboard_.Hang(u"the owner did not answer");
        break;
      case Owner::HintEndless:
      case Owner::LongHint:
        clipboard_.SetMarked(std::u16string(contract::kText), contract::kLongHint);
        break;
      // Starts as plain text; Finish puts the mark on the same text afterwards.
      case Owner::SecretAppears:
        clipboard_.SetText(std::u16string(contract::kText));
        break;
    }
  }
  // Owners without a second step fall to the default and keep what Start staged.
  void Finish(contract::Owner owner) override {
    using contract::Owner;
    const std::u16string text(contract::kText);
    switch (owner) {
      case Owner::Hung:
        clipboard_.Answer(text);
        break;
      case Owner::HintHung:  // the mark comes at last, and says "secret"
        clipboard_.Release();
        break;
      // The same text again, this time without the mark.
      case Owner::SecretThenPlain:
        clipboard_.SetText(text);
        break;
      case Owner::SecretAppears:
        clipboard_.SetMarked(text, "secret");
        break;
      default:
        break;
    }
  }
  // Looks once and does not wait or retry, so the state asked for must already be in place after
  // Start or Finish. A false answer is final.
  bool Await(const std::function<bool(const backend::ClipboardSnapshot&)>& done) override {
    return done(clipboard_.Snapshot());
  }

 private:
  scripted::ScriptedClipboard& clipboard_;
};

class ScriptedContractTest : public ::testing::TestWithParam<contract::Case> {
 protected:
  // Built anew for each case, so no limit, mark or hang carries over into the next one.
  scripted::ScopedPlatform platform_;
};

TEST_P(ScriptedContractTest, ShowsWhatTheOwnerGives) {
  ScriptedDriver driver(platform_->TestClipboard());
  contract::Run(driver, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Owners, ScriptedContractTest, ::testing::ValuesIn(contract::kCases),
                         contract::CaseName);

// Generations must differ between devices as well as grow within one. If the second device simply
// started one above the first, a single SetText on the first could bring it to the same number,
// which the second comparison would catch.
TEST(ClipboardGenerationTest, NeverRepeatsAcrossDevices) {
  scripted::ScriptedClipboard first, second;
  const std::uint64_t a = first.Snapshot().generation;
  const std::uint64_t b = second.Snapshot().generation;
  first.SetText(u"x");
  EXPECT_NE(a, b);
  EXPECT_NE(first.Snapshot().generation, b);
  EXPECT_GT(first.Snapshot().generation, a);
}

// The running program on the scripted platform, for the policy as the user meets it.
class ClipboardPolicyTest : public ProgramTest {
 protected:
  std::vector<std::u16string> ReportTexts() {
    std::vector<std::u16string> texts;
    for (const scripted::Report& report : platform_->Reports()) texts.push_back(report.text);
    return texts;
  }
};

TEST_F(ClipboardPolicyTest, AHungOwnerIsToldOnceAndItsLateTextFollowed) {
  Tick();
  Clip().Hang(u"the owner did not answer");
  // Thirty ticks on the same hung owner must still give one report.
  for (int i = 0; i < 30; ++i) Tick();
  EXPECT_EQ(ReportTexts(),
            std::vector<std::u16string>{u"クリップボード the owner did not answer を開けません."});
  // The same owner answers late: its text is followed on the next tick, with no further report.
  Clip().Answer(u"http://a.test/late");
  Tick();
  EXPECT_EQ(Navigations(), std::vector<std::u16string>{u"http://a.test/late"});
  EXPECT_EQ(platform_->Reports().size(), 1u);
}

TEST_F(ClipboardPolicyTest, EachFailingOwnerIsToldOnceAndAnEmptyClipboardNever) {
  Tick();
  Clip().Hang(u"first");
  Tick();
  Tick();
  // Also separates the two hangs, so the second is a new failing owner and gets its own report.
  Clip().Vanish();  // an owner that quit: nothing to tell
  Tick();
  Clip().Hang(u"second");
  Tick();
  Tick();
  Clip().SetNonText();
  Tick();
  EXPECT_EQ(ReportTexts(), (std::vector<std::u16string>{u"クリップボード first を開けません.",
                                                        u"クリップボード second を開けません."}));
}

TEST_F(ClipboardPolicyTest, AnUnusableDeviceIsToldOnceForGood) {
  Tick();
  Clip().MakeUnusable(u"the connection was lost");
  for (int i = 0; i < 20; ++i) Tick();
  Clip().SetText(u"http://a.test/");  // a device that is lost sees no new owner
  for (int i = 0; i < 20; ++i) Tick();
  EXPECT_EQ(ReportTexts(),
            std::vector<std::u16string>{u"クリップボード the connection was lost を開けません."});
  EXPECT_TRUE(Navigations().empty());
}

// The callback runs inside the outer Tick below, so its own Tick calls are nested, as when a timer
// fires while a message box is open.
TEST_F(ClipboardPolicyTest, TicksDuringAnOpenReportFollowNewAddressesAndTellNothingMore) {
  Tick();
  Clip().Hang(u"the owner did not answer");
  int boxes = 0;
  platform_->whileMessageBoxOpen = [&](const scripted::Report&) {
    // A second box would enter this callback again and raise the count to 2.
    ++boxes;
    Tick();
    Clip().SetText(u"http://a.test/while-open");
    Tick();
    Clip().Hang(u"another owner did not answer");  // would be a second box on top
    Tick();
    // Shows that the untold failure did not stop the following: this address must still be
    // navigated to.
    Clip().SetText(u"http://b.test/still-open");
    Tick();
  };
  Tick();
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(Navigations(), (std::vector<std::u16string>{u"http://a.test/while-open",
                                                        u"http://b.test/still-open"}));
}

// What a password manager marks secret is neither followed nor told, and the page stays; the
// same text copied again unmarked is a new copy, and followed.
TEST_F(ClipboardPolicyTest, ASecretIsNeitherFollowedNorToldAndTheSameTextUnmarkedIs) {
  const std::u16string secret = u"http://a.test/secret?token=hunter2";
  Tick();
  Clip().SetText(u"http://a.test/before");
  Tick();
  Clip().SetMarked(secret, "secret");
  for (int i = 0; i < 5; ++i) Tick();
  EXPECT_EQ(Navigations(), std::vector<std::u16string>{u"http://a.test/before"});
  // Identical text, so comparing texts alone could mistake it for the copy already passed over; it
  // has to count as new.
  Clip().SetText(secret);
  Tick();
  // A hint other than "secret" does not hold the address back.
  Clip().SetMarked(u"http://a.test/public", "public");
  Tick();
  // This address was followed earlier without a mark; marked now, it must not be navigated to
  // again, so the list stays at three.
  Clip().SetMarked(u"http://a.test/before", "secret");
  Tick();
  EXPECT_EQ(Navigations(), (std::vector<std::u16string>{u"http://a.test/before", secret,
                                                        u"http://a.test/public"}));
  EXPECT_TRUE(platform_->Reports().empty());
}

TEST_F(ClipboardPolicyTest, AnOversizeTextIsToldOnceAndNotFollowed) {
  Tick();
  // The first address has 40 characters and is over the limit; the later one has 14 and fits, so
  // it is followed although the limit still stands.
  Clip().textLimit = 16;
  Clip().SetText(u"http://a.test/far-too-long-for-the-limit");
  for (int i = 0; i < 5; ++i) Tick();
  ASSERT_EQ(platform_->Reports().size(), 1u);
  EXPECT_TRUE(Navigations().empty());
  Clip().SetText(u"http://a.test/");
  Tick();
  EXPECT_EQ(Navigations(), std::vector<std::u16string>{u"http://a.test/"});
}

}  // namespace
