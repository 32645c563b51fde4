// The top-level window and the report's message box, driven through the X server as the window
// manager and the user would.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "GtkNativeWindow.h"
#include "Support.h"
#include "Utf8.h"
#include "WebKitWebViewHost.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>

namespace e2e {
namespace {

// Keeps what the window reports in order of arrival, so a test can wait for a count to be reached
// and then check the arguments. Nothing is cleared between steps: a later press in the same test
// is found at the next index.
class RecordingWindowEvents final : public backend::WindowEvents {
 public:
  struct Press {
    backend::MouseButton button;
    unsigned shift;
    int x, y;
  };
  void MouseDown(backend::MouseButton button, unsigned shift, int x, int y) override {
    presses.push_back({button, shift, x, y});
  }
  void CloseRequested() override { ++closeRequests; }
  void ClientResized(int width, int height) override { resizes.emplace_back(width, height); }

  std::vector<Press> presses;
  int closeRequests = 0;
  std::vector<std::pair<int, int>> resizes;
};

// A web view filling the window, a server of its pages and a count of its loads.
struct PageInWindow {
  // Members are initialised in declaration order: the view needs the sink, the host is a reference
  // into the view, and the load watch needs the host's view. Destruction runs backwards, so the
  // watch and the server go before the view. The cast throws std::bad_cast if the backend returns
  // another kind of web view.
  explicit PageInWindow(backend::NativeWindow& window)
      : view(Desktop().CreateWebView(sink, window, {})),
        host(dynamic_cast<desktop::WebKitWebViewHost&>(*view)),
        loads(host.View()) {}

  RecordingSink sink;
  std::unique_ptr<backend::WebView> view;
  desktop::WebKitWebViewHost& host;
  PageServer server;
  LoadWatch loads;
};

// Gives each test a captioned window of 400 by 300 that has not been shown yet. events_ is
// declared before window_, so it outlives the window that reports to it.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Desktop();
    window_ = Desktop().CreateWindow(events_);
    window_->SetCaption(u"おまえは漢（おとこ）か？そうなのか？");
    window_->SetClientSize(400, 300);
  }

  GtkWindow* Gtk() { return dynamic_cast<desktop::GtkNativeWindow&>(*window_).Window(); }

  // Mapping and activation are answered by the X server and window manager, so the main loop has
  // to run until both have happened. Input sent earlier could miss the window.
  void ShowAndWaitForActive() {
    window_->SetVisible(true);
    ASSERT_TRUE(IterateUntil(
        [&] { return gtk_widget_get_mapped(GTK_WIDGET(Gtk())) && gtk_window_is_active(Gtk()); }));
  }

  // The X window exists only once the GTK window is realized, so call this after
  // ShowAndWaitForActive.
  unsigned long Xid() { return gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(Gtk()))); }

  RecordingWindowEvents events_;
  std::unique_ptr<backend::NativeWindow> window_;
};

TEST_F(WindowTest, CaptionIsKeptAsGivenAndShownAsTitle) {
  EXPECT_EQ(window_->Caption(), u"おまえは漢（おとこ）か？そうなのか？");
  EXPECT_STREQ(gtk_window_get_title(Gtk()), "おまえは漢（おとこ）か？そうなのか？");
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(Gtk()))) << "shown before SetVisible";
  EXPECT_TRUE(gtk_window_get_resizable(Gtk()));
}

TEST_F(WindowTest, WindowManagerCloseRequestIsReportedAndLeavesTheWindowOpen) {
  ShowAndWaitForActive();
  // What a window manager sends when the user clicks the close button.
  Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = Xid();
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server delivers the event to the client that created the
  // window, which is this process, so GTK receives it like a real close request.
  XSendEvent(x, Xid(), False, NoEventMask, &event);
  // Xlib buffers requests; without the flush the message might not leave before the wait below.
  XFlush(x);

  ASSERT_TRUE(IterateUntil([&] { return events_.closeRequests == 1; }));
  // GTK destroys a window on a close request unless a handler stops it, so a window still visible
  // shows that the request was only reported.
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(Gtk())));
}

TEST_F(WindowTest, PressesOnTheBareWindowAreReportedWithButtonAndShiftState) {
  ShowAndWaitForActive();
  const std::string window = "--window " + std::to_string(Xid());
  if (!Xdotool("mousemove " + window + " 30 40 click 3")) GTEST_SKIP() << "xdotool is missing";
  ASSERT_TRUE(IterateUntil([&] { return events_.presses.size() == 1; }));
  EXPECT_EQ(events_.presses[0].button, backend::MouseButton::Right);
  // The shift state includes the pressed button itself, so a press without modifiers is not zero.
  EXPECT_EQ(events_.presses[0].shift, unsigned{backend::kRightButton});
  EXPECT_EQ(events_.presses[0].x, 30);
  EXPECT_EQ(events_.presses[0].y, 40);

  // The pointer still rests at 30, 40 from the step before, so no new move is needed.
  Xdotool("keydown ctrl click 1 keyup ctrl");
  ASSERT_TRUE(IterateUntil([&] { return events_.presses.size() == 2; }));
  EXPECT_EQ(events_.presses[1].button, backend::MouseButton::Left);
  EXPECT_EQ(events_.presses[1].shift, unsigned{backend::kLeftButton | backend::kCtrl});

  // Two clicks 50 ms apart add two presses, taking the count from 2 to 4. The second of them, at
  // index 3, carries the double flag.
  Xdotool("click --repeat 2 --delay 50 2");
  ASSERT_TRUE(IterateUntil([&] { return events_.presses.size() == 4; }));
  EXPECT_EQ(events_.presses[3].button, backend::MouseButton::Middle);
  EXPECT_EQ(events_.presses[3].shift, unsigned{backend::kMiddleButton | backend::kDouble});
}

TEST_F(WindowTest, PressesOnTheWebViewBelongToThePage) {
  PageInWindow page(*window_);
  page.view->Navigate(page.server.Url16("/click.html"));
  ShowAndWaitForActive();
  // The page must have loaded before the click, or nothing in it could react to the press.
  ASSERT_TRUE(IterateUntil([&] { return page.loads.finished == 1; }));

  if (!Xdotool("mousemove --window " + std::to_string(Xid()) + " 30 40 click 3")) {
    GTEST_SKIP() << "xdotool is missing";
  }
  // The page saw the press: the window had its chance to report it by then.
  ASSERT_TRUE(
      IterateUntil([&] { return Evaluate(page.host.View(), "document.title") == "pressed"; }));
  EXPECT_TRUE(events_.presses.empty());
}

TEST_F(WindowTest, UserResizeIsReported) {
  ShowAndWaitForActive();
  if (!Xdotool("windowsize " + std::to_string(Xid()) + " 500 350")) GTEST_SKIP();
  ASSERT_TRUE(IterateUntil([&] { return !events_.resizes.empty(); }));
  EXPECT_EQ(events_.resizes.back(), std::make_pair(500, 350));
}

// MessageBox returns only after the box is answered, so everything about the open box is observed
// and answered from a timer callback that runs meanwhile. The expectations come after it returns.
TEST_F(WindowTest, MessageBoxIsModalOverTheActiveWindowWhileTimersAndLoadsGoOn) {
  ShowAndWaitForActive();
  PageInWindow page(*window_);

  const std::u16string caption = u"kumoyari";
  const std::u16string text = u"クリップボードを開けません。";
  struct Seen {
    GtkWindow* dialog = nullptr;
    int ticks = 0;
    int ticksAtOpen = -1;
    bool ownerDisabled = false;
    bool modal = false;
    GtkWindow* owner = nullptr;
    std::string shownText;
    bool answered = false;
  } seen;
  // Bounds the wait: if the conditions are never met, the callback stops waiting for them after 20
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);

  std::unique_ptr<backend::Timer> timer = Desktop().CreateTimer(20, [&] {
    ++seen.ticks;
    if (seen.answered) return;
    if (seen.dialog == nullptr) {
      GListModel* toplevels = gtk_window_get_toplevels();
      for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
        // The list model hands out a new reference; it can be dropped at once because GTK keeps
        // its own on a toplevel.
        g_object_unref(window);
        if (window != Gtk() && gtk_widget_get_visible(GTK_WIDGET(window)) &&
            g_strcmp0(gtk_window_get_title(window), "kumoyari") == 0) {
          seen.dialog = window;
          seen.ticksAtOpen = seen.ticks;
          // Sampled while the box is open, since the owner is expected to be enabled again once it
          // closes.
          seen.ownerDisabled = !gtk_widget_get_sensitive(GTK_WIDGET(Gtk()));
          seen.modal = gtk_window_get_modal(window);
          seen.owner = gtk_window_get_transient_for(window);
          g_autofree char* shown = nullptr;
          g_object_get(window, "text", &shown, nullptr);
          seen.shownText = shown != nullptr ? shown : "";
        }
      }
    }
    // Five more ticks prove that timers run under the box: opened at tick 3, it is answered at
    // tick 8 at the earliest, and later if the page is still loading.
    const bool done = seen.dialog != nullptr && seen.ticks >= seen.ticksAtOpen + 5 &&
                      page.loads.FinishedSince(0, "/plain.html?during-report");
    if (done || std::chrono::steady_clock::now() > deadline) {
      GtkWindow* dialog = seen.dialog;
      if (dialog == nullptr)
        dialog = GTK_WINDOW(g_list_model_get_item(gtk_window_get_toplevels(), 0));
      // Set before responding, so that a further tick returns early and does not answer a second
      // time.
      seen.answered = true;
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    }
  });

  // Only started here; the load can finish only if the main loop keeps running inside MessageBox.
  page.view->Navigate(page.server.Url16("/plain.html?during-report"));
  Desktop().MessageBox(text, caption, backend::MessageBoxIcon::Error);

  ASSERT_NE(seen.dialog, nullptr) << "no box titled with the caption";
  EXPECT_TRUE(seen.modal);
  EXPECT_EQ(seen.owner, Gtk());
  EXPECT_EQ(seen.shownText, desktop::ToUtf8(text));
  EXPECT_TRUE(seen.ownerDisabled);
  EXPECT_TRUE(gtk_widget_get_sensitive(GTK_WIDGET(Gtk()))) << "not enabled again";
  EXPECT_GE(seen.ticks - seen.ticksAtOpen, 5);
  EXPECT_TRUE(page.loads.FinishedSince(0, "/plain.html?during-report"))
      << "the page did not load while the box was open:\n"
      << page.loads.History();
}

}  // namespace
}  // namespace e2e
