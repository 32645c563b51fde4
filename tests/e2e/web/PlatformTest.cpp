// The desktop platform's parts that need no page: start-up without a display, screen and font
// measures.
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "DesktopStyle.h"
#include "Exception.h"
#include "GlibTimer.h"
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

// Where no session bus runs, none is launched to ask for the desktop's style: GLib would start
// one for the display through dbus-launch, here one of the test's own that counts its runs.
TEST(DesktopStyleDeathTest, LaunchesNoSessionBus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        char* dir = g_dir_make_tmp("kumoyari-no-bus-XXXXXX", nullptr);
        const std::string runs = std::string(dir) + "/runs";
        const std::string launcher = std::string(dir) + "/dbus-launch";
        const std::string script = "#!/bin/sh\necho >> '" + runs + "'\nexit 1\n";
        if (!g_file_set_contents(launcher.c_str(), script.c_str(), -1, nullptr) ||
            g_chmod(launcher.c_str(), 0755) != 0) {
          std::exit(4);
        }
        g_setenv("PATH", (std::string(dir) + ":" + g_getenv("PATH")).c_str(), TRUE);
        g_setenv("XDG_RUNTIME_DIR", dir, TRUE);
        g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (!gtk_init_check()) std::exit(4);
        const auto count = [&] {
          char* text = nullptr;
          gsize length = 0;
          g_file_get_contents(runs.c_str(), &text, &length, nullptr);
          g_free(text);
          return length;
        };
        const gsize before = count();  // GTK's own, as its display opened
        std::optional<desktop::DesktopStyle> style;
        style.emplace();
        style.reset();
        const gsize after = count();
        g_remove(runs.c_str());
        g_remove(launcher.c_str());
        g_rmdir(dir);
        std::fprintf(stderr, "dbus-launch ran %zu times for the style\n", after - before);
        std::exit(after == before ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "ran 0 times");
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

// A timer made before the loop turns, as the window's is: its first tick comes once the
// clipboard's first read is in, at most a period on, and each next one a period after the last.
TEST(GlibTimerTest, TheFirstTickWaitsForTheClipboardsFirstReadAndNoLonger) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kPeriod = std::chrono::milliseconds(1000);
  struct Case {
    const char* name;
    std::chrono::milliseconds reading;  // how long the first read takes
  };
  for (const Case c : {Case{"no read", std::chrono::milliseconds(0)},
                       Case{"a read of 300 ms", std::chrono::milliseconds(300)},
                       Case{"a read that never ends", std::chrono::milliseconds(100'000)}}) {
    SCOPED_TRACE(c.name);
    const Clock::time_point made = Clock::now();
    std::vector<Clock::time_point> ticks;
    desktop::GlibTimer timer(
        Desktop(), kPeriod.count(), [&] { ticks.push_back(Clock::now()); },
        [&] { return Clock::now() - made < c.reading; });
    ASSERT_TRUE(IterateUntil([&] { return ticks.size() >= 2; }, std::chrono::seconds(10)));
    EXPECT_GE(ticks[0] - made, std::min<Clock::duration>(c.reading, kPeriod));
    if (c.reading < kPeriod) {
      EXPECT_LT(ticks[0] - made, kPeriod) << "a whole period first";
    }
    EXPECT_GE(ticks[1] - ticks[0], kPeriod * 9 / 10) << "two ticks within a period";
  }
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
