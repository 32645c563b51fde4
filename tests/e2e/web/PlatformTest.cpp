// The desktop platform's parts that need no page: start-up without a display, screen and font
// measures.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Exception.h"
#include "Support.h"

namespace e2e {
namespace {

// The exit code carries the outcome out of the child process: 3 when the constructor threw, 0 when
// it went through. DISPLAY changes only in that child, so other tests keep the real one.
TEST(DesktopPlatformDeathTest, WithoutDisplayConstructionThrows) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        g_setenv("DISPLAY", ":65000", TRUE);
        try {
          desktop::DesktopPlatform platform;
        } catch (const Exception& e) {
          std::fprintf(stderr, "%s\n", e.Message().ToUtf8().c_str());
          std::exit(3);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "Cannot open the display :65000");
}

TEST(DesktopPlatformTest, MeasuresAtTheDisplaysDensity) {
  EXPECT_EQ(Desktop().ScreenPixelsPerInch(), 96) << "Xvfb has no Xft.dpi: the default applies";
  const int small = Desktop().TextHeight(u"ＭＳ Ｐゴシック", -12);
  const int large = Desktop().TextHeight(u"ＭＳ Ｐゴシック", -24);
  EXPECT_GE(small, 12);
  EXPECT_GT(large, small);
  // The sign of the size matters: -12 gives a height of at least 12, while a positive 15 comes
  // back as exactly 15.
  EXPECT_EQ(Desktop().TextHeight(u"ＭＳ Ｐゴシック", 15), 15);
}

TEST(DesktopPlatformTest, SleepDispatchesNothing) {
  int ticks = 0;
  auto timer = Desktop().CreateTimer(1, [&] { ++ticks; });
  Desktop().Sleep(30);
  // The 1 ms timer fell due during the 30 ms sleep, yet its callback runs only once IterateUntil
  // turns the loop.
  EXPECT_EQ(ticks, 0);
  IterateUntil([&] { return ticks > 0; });
  EXPECT_GT(ticks, 0);
}

TEST(DesktopPlatformTest, RunLoopRunsTimersUntilQuit) {
  int ticks = 0;
  auto timer = Desktop().CreateTimer(5, [&] {
    if (++ticks == 3) Desktop().QuitLoop();
  });
  Desktop().RunLoop();
  EXPECT_EQ(ticks, 3);
  timer.reset();
  // A destroyed timer stops: a later loop sees no tick of it.
  auto other = Desktop().CreateTimer(40, [&] { Desktop().QuitLoop(); });
  // This loop lasts about 40 ms, eight periods of the old 5 ms timer, so a timer that survived its
  // reset would push ticks past 3.
  Desktop().RunLoop();
  EXPECT_EQ(ticks, 3);
}

}  // namespace
}  // namespace e2e
