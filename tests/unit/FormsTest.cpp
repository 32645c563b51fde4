// The framework pieces the tick stands on: the clipboard object and the timer.
#include <gtest/gtest.h>

#include "ScriptedPlatform.h"
#include "TApplication.h"
#include "TClipboard.h"
#include "TTimer.h"

namespace {

// Drives the clipboard object and the timer against a scripted platform: a test sets the device's
// text or moves the platform's time forward, then reads the outcome through the framework. The
// fixture gives each test a new platform and application. platform_ is declared first, so it is
// built before application_ and destroyed after it.
class FormsTest : public ::testing::Test {
 protected:
  scripted::ScopedPlatform platform_;
  TApplication application_;
};

TEST_F(FormsTest, ClipboardOpensNestAndTheOutermostHoldsOneSnapshot) {
  auto& device = platform_->TestClipboard();
  device.SetText(u"x");
  Clipboard()->Open();
  Clipboard()->Open();
  // The device changes while two opens are pending, so getting x back shows that AsText() answers
  // from the text taken at the first Open().
  device.SetText(u"y");
  EXPECT_EQ(Clipboard()->AsText().View(), u"x");  // nested again inside: still what was opened
  Clipboard()->Close();
  EXPECT_EQ(Clipboard()->AsText().View(), u"x");
  Clipboard()->Close();
  Clipboard()->Close();  // one too many does no harm
  EXPECT_EQ(Clipboard()->AsText().View(), u"y");
}

TEST_F(FormsTest, OnlyTextFormatsAreOnOffer) {
  platform_->TestClipboard().SetText(u"x");
  EXPECT_TRUE(Clipboard()->HasFormat(CF_TEXT));
  EXPECT_TRUE(Clipboard()->HasFormat(CF_UNICODETEXT));
  EXPECT_FALSE(Clipboard()->HasFormat(2));  // a bitmap
  platform_->TestClipboard().SetNonText();
  EXPECT_FALSE(Clipboard()->HasFormat(CF_TEXT));
}

TEST_F(FormsTest, HeldClipboardRaisesOnceAndReadsAgainWhenReleased) {
  platform_->TestClipboard().SetText(u"x");
  platform_->TestClipboard().HoldOpen(u"busy");
  EXPECT_TRUE(Clipboard()->HasFormat(CF_TEXT));
  EXPECT_THROW(Clipboard()->AsText(), EClipboardException);
  EXPECT_FALSE(Clipboard()->HasFormat(CF_TEXT)) << "told once";
  // The second read gives an empty text instead of raising again, until the release.
  EXPECT_EQ(Clipboard()->AsText().View(), u"");
  platform_->TestClipboard().Release();
  EXPECT_EQ(Clipboard()->AsText().View(), u"x");
}

TEST(ClipboardMessageTest, ReasonLosesTrailingBlanksControlsAndFullStops) {
  // Only the end is trimmed: v1.2 keeps its inner dot, and an empty reason leaves both blanks
  // around it.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"Access is denied.\r\n", u"クリップボード Access is denied を開けません"},
      {u"busy...  \t", u"クリップボード busy を開けません"},
      {u"no display", u"クリップボード no display を開けません"},
      {u"", u"クリップボード  を開けません"},
      {u"v1.2 failed", u"クリップボード v1.2 failed を開けません"},
  };
  for (const auto& [reason, message] : cases)
    EXPECT_EQ(ClipboardOpenMessage(reason).View(), message) << UnicodeString(reason).ToUtf8();
}

TEST_F(FormsTest, TimerReportsAFailingHandlerAndKeepsRunning) {
  TTimer timer(nullptr);
  timer.SetInterval(100);
  int ticks = 0;
  timer.SetOnTimer([&](TObject* sender) {
    EXPECT_EQ(sender, &timer);
    if (++ticks == 2) throw Exception(u"tick failed");
  });
  // Ticks fall at 100, 200, 300 and 400 ms, so 450 ms gives four; the throw in the second must not
  // stop the two after it.
  platform_->Advance(450);
  EXPECT_EQ(ticks, 4);
  ASSERT_EQ(platform_->Reports().size(), 1u);
  EXPECT_EQ(platform_->Reports()[0].text, u"tick failed.");

  timer.SetEnabled(false);
  platform_->Advance(500);
  EXPECT_EQ(ticks, 4);
  EXPECT_EQ(platform_->TimerCount(), 0u);
}

}  // namespace
