// What the window does with the web view's events and with mouse presses on itself.
#include <gtest/gtest.h>

#include "Fixture.h"

namespace {

// Puts the window into each of its three stages, then raises web view events and mouse presses and
// checks the caption, the stage, the stored addresses and the recorded calls. Stages are reached
// as in normal use, by ticks and a clipboard text, so these tests also depend on the tick
// behaving. The window's state is read through Form1, while events enter through the scripted view
// and window.
class PolicyTest : public ProgramTest {
 protected:
  // Brings the window to a stage: 0 before the first tick, 1 after it, 2 after a follow.
  void ReachStage(std::int32_t stage) {
    // The steps build on each other: stage 2 needs the first tick, then an address on the
    // clipboard and a second tick.
    if (stage >= StageHome) Tick();
    if (stage >= StageFollowing) {
      Clip().SetText(u"http://a.test/");
      Tick();
    }
    // A fatal failure here leaves only this helper; the calling test still runs on.
    ASSERT_EQ(Form1->Stage, stage);
  }
  scripted::ScriptedWindow& Window() { return *platform_->Windows().at(0); }
};

class AtStage : public PolicyTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(AtStage, BeforeNavigate2MovesOnlyTheHomeStageAndNeverCancels) {
  ReachStage(GetParam());
  const std::u16string before = Caption();

  // False means the navigation was not cancelled.
  EXPECT_FALSE(View().RaiseBeforeNavigate(u"http://link.test/"));
  if (GetParam() == StageHome) {
    EXPECT_EQ(Caption(), kPhraseCaption);
    EXPECT_EQ(Form1->Stage, StageFollowing);
  } else {
    EXPECT_EQ(Caption(), before);
    EXPECT_EQ(Form1->Stage, GetParam());
  }
  // A second one changes nothing more.
  const std::u16string after = Caption();
  EXPECT_FALSE(View().RaiseBeforeNavigate(u"http://other.test/"));
  EXPECT_EQ(Caption(), after);
  // Start stays Start, and the other two stages both end at Following, since Home was moved on by
  // the first event.
  EXPECT_EQ(Form1->Stage, GetParam() == StageStart ? StageStart : StageFollowing);
}

TEST_P(AtStage, NewWindow2IsCancelledAndChangesNothing) {
  ReachStage(GetParam());
  const std::u16string caption = Caption();
  const WideString clipUrl = Form1->ClipUrl, lastUrl = Form1->LastUrl;
  // Copied before the event, so the later comparison shows that the view received no further call.
  const auto calls = View().Calls();

  EXPECT_TRUE(View().RaiseNewWindow());
  EXPECT_EQ(Caption(), caption);
  EXPECT_EQ(Form1->Stage, GetParam());
  EXPECT_EQ(Form1->ClipUrl, clipUrl);
  EXPECT_EQ(Form1->LastUrl, lastUrl);
  EXPECT_EQ(View().Calls(), calls);
}

INSTANTIATE_TEST_SUITE_P(Stages, AtStage, ::testing::Values(StageStart, StageHome, StageFollowing),
                         [](const auto& p) {
                           return p.param == StageStart  ? "Start"
                                  : p.param == StageHome ? "Home"
                                                         : "Following";
                         });

TEST_F(PolicyTest, LinkFollowedFromHomeMeansALaterFollowLeavesTheCaption) {
  ReachStage(StageHome);
  View().RaiseBeforeNavigate(u"http://link.test/");
  Form1->SetCaption(u"marker");  // a follow must not touch the caption any more
  Clip().SetText(u"http://a.test/");
  Tick();
  // The address is still followed although the stage had already moved on; only the caption change
  // is left out.
  EXPECT_EQ(Navigations(), std::vector<std::u16string>{u"http://a.test/"});
  EXPECT_EQ(Caption(), u"marker");
}

TEST_F(PolicyTest, RightPressOnTheWindowPausesOneSecond) {
  struct Press {
    backend::MouseButton button;
    unsigned shift;
    bool pauses;
  };
  const Press presses[] = {
      {backend::MouseButton::Left, backend::kLeftButton, false},
      {backend::MouseButton::Middle, backend::kMiddleButton, false},
      {backend::MouseButton::Right, backend::kRightButton, true},
      {backend::MouseButton::Right, backend::kRightButton | backend::kDouble, true},
      {backend::MouseButton::Right, backend::kRightButton | backend::kShift, true},
  };
  for (const Press& p : presses) {
    // The presses share one platform, so its list of pauses keeps growing. Each press is judged by
    // the growth: the right press with kDouble takes it from 1 to 2.
    const std::size_t before = platform_->Sleeps().size();
    Window().Events().MouseDown(p.button, p.shift, 10, 10);
    EXPECT_EQ(platform_->Sleeps().size(), before + (p.pauses ? 1 : 0));
    if (p.pauses) {
      EXPECT_EQ(platform_->Sleeps().back(), 1000u);
    }
  }
  // None of the presses counts as a tick, so the window is still at its first stage.
  EXPECT_EQ(Form1->Stage, StageStart);
}

}  // namespace
