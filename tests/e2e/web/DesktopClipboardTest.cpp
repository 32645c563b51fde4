// The desktop platform around its clipboard: the poll timer under an open report, and GTK's own
// X11 clipboard, which must neither stall the window on a strange owner nor stop working.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Support.h"

namespace e2e {
namespace {

// A program the test started, ended by its id.
class Owner {
 public:
  explicit Owner(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(
            nullptr, argv.data(), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                     G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, &pid_, &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      pid_ = 0;
    }
  }
  ~Owner() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
  }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

 private:
  GPid pid_ = 0;
};

// The longest the loop went without dispatching a 5 ms timer.
class Heartbeat {
 public:
  Heartbeat() : last_(g_get_monotonic_time()) {
    source_ = g_timeout_add(5, &Heartbeat::Beat, this);
  }
  ~Heartbeat() { g_source_remove(source_); }
  std::chrono::milliseconds Longest() const { return std::chrono::milliseconds(longest_ / 1000); }

 private:
  static gboolean Beat(gpointer self) {
    auto* beat = static_cast<Heartbeat*>(self);
    const gint64 now = g_get_monotonic_time();
    beat->longest_ = std::max(beat->longest_, now - beat->last_);
    beat->last_ = now;
    return G_SOURCE_CONTINUE;
  }
  guint source_ = 0;
  gint64 last_;
  gint64 longest_ = 0;
};

bool ClipboardShows(const std::u16string& text) {
  const backend::ClipboardSnapshot snapshot = Desktop().Clipboard().Snapshot();
  return snapshot.text && snapshot.text->View() == text;
}

void IterateFor(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  IterateUntil([&] { return std::chrono::steady_clock::now() >= end; }, span * 2);
}

GdkClipboard* GtkClipboard() {
  return gdk_display_get_clipboard(gdk_display_get_default());
}

bool GtkOffers(const char* mimeType) {
  return gdk_content_formats_contain_mime_type(gdk_clipboard_get_formats(GtkClipboard()), mimeType);
}

TEST(DesktopClipboardTest, TheTimerThatOpensAReportKeepsTicking) {
  int ticks = 0;
  int ticksWhileOpen = 0;
  bool inside = false;
  std::unique_ptr<backend::Timer> timer = Desktop().CreateTimer(20, [&] {
    ++ticks;
    if (inside) {
      // Answer the box from inside, once it has seen a few ticks of its own timer.
      if (++ticksWhileOpen == 5) {
        GListModel* toplevels = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
          auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
          g_object_unref(window);
          if (GTK_IS_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)))
            gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_OK);
        }
      }
      return;
    }
    if (ticks == 1) {
      inside = true;
      Desktop().MessageBox(u"from a tick", u"kumoyari", backend::MessageBoxIcon::Error);
      inside = false;
    }
  });
  ASSERT_TRUE(IterateUntil([&] { return ticks > 1 && !inside; }, std::chrono::seconds(30)));
  EXPECT_GE(ticksWhileOpen, 5) << "the timer stood still while its own tick's report was open";
}

TEST(DesktopClipboardTest, GtkStillLearnsOfEachOrdinaryOwner) {
  Desktop();
  {
    Owner image(
        {"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", "/dev/null"});
    EXPECT_TRUE(IterateUntil([] { return GtkOffers("image/png"); }));
  }
  char path[] = "/tmp/kumoyari-paste-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  constexpr std::string_view kText = "http://example.test/paste";
  ASSERT_EQ(write(fd, kText.data(), kText.size()), static_cast<ssize_t>(kText.size()));
  close(fd);
  Owner text({"xclip", "-quiet", "-selection", "clipboard", "-i", path});
  EXPECT_TRUE(IterateUntil([] { return GtkOffers("text/plain;charset=utf-8"); }));

  // What a paste into a page does: GTK reads the text itself.
  struct Read {
    bool done = false;
    std::string text;
  } read;
  gdk_clipboard_read_text_async(
      GtkClipboard(), nullptr,
      [](GObject* clipboard, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Read*>(data);
        g_autofree char* got =
            gdk_clipboard_read_text_finish(GDK_CLIPBOARD(clipboard), result, nullptr);
        r->text = got != nullptr ? got : "";
        r->done = true;
      },
      &read);
  EXPECT_TRUE(IterateUntil([&] { return read.done; }));
  EXPECT_EQ(read.text, kText);
  std::remove(path);
}

TEST(DesktopClipboardTest, AnOwnerOfferingAHundredThousandTargetsDoesNotStallTheWindow) {
  Desktop();
  const char* count = std::getenv("KUMOYARI_STALL_TARGETS");  // for measuring other sizes
  const std::u16string text = u"http://example.test/many-targets";
  Owner owner({KUMOYARI_MISBEHAVING_OWNER, "targets", count != nullptr ? count : "100000",
               "http://example.test/many-targets"});
  // It names its targets before it takes the clipboard; only what follows is timed.
  std::unique_ptr<Heartbeat> beat;
  const std::uint64_t before = Desktop().Clipboard().Snapshot().generation;
  ASSERT_TRUE(IterateUntil(
      [&] {
        if (!beat && Desktop().Clipboard().Snapshot().generation != before)
          beat = std::make_unique<Heartbeat>();
        return ClipboardShows(text);
      },
      std::chrono::seconds(120)));
  // GTK would ask its own questions in the moments after the owner changed.
  IterateFor(std::chrono::seconds(2));
  const std::chrono::milliseconds longest = beat->Longest();
  std::printf("longest stall of the loop with %s targets: %lld ms\n",
              count != nullptr ? count : "100000", static_cast<long long>(longest.count()));
  // GTK naming each target on the loop took 8 s here; a loaded machine may add some.
  EXPECT_LT(longest, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace e2e
