// The web view on WebKitGTK: which loads raise which events, from where, and what the program's
// answers in them do to the engine.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "GtkNativeWindow.h"
#include "Support.h"
#include "Utf8.h"
#include "WebKitWebViewHost.h"

namespace e2e {
namespace {

const std::string kEmptyPage = "about:blank";

class NoWindowEvents final : public backend::WindowEvents {
 public:
  void MouseDown(backend::MouseButton, unsigned, int, int) override {}
  void CloseRequested() override {}
  void ClientResized(int, int) override {}
};

class WebViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Desktop();
    server_ = new PageServer();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    window_ = Desktop().CreateWindow(windowEvents_);
    view_ = Desktop().CreateWebView(sink_, *window_, DefinitionControlData());
    host_ = dynamic_cast<desktop::WebKitWebViewHost*>(view_.get());
    ASSERT_NE(host_, nullptr);
    loads_.emplace(host_->View());
    window_->SetVisible(true);
    // The window opens with the empty page; most tests start once it is shown.
    if (WaitsForTheEmptyPage()) {
      ASSERT_TRUE(WaitForLoad(kEmptyPage, 0)) << loads_->History();
      loads_.emplace(host_->View());
    }
  }

  virtual bool WaitsForTheEmptyPage() const { return true; }

  void TearDown() override {
    loads_.reset();
    // The program's order: the window goes first, its web view after it.
    window_.reset();
    view_.reset();
  }

  PageServer& Server() { return *server_; }
  WebKitWebView* View() { return host_->View(); }

  // Navigates as the program does and waits until the page has loaded.
  void NavigateAndWait(const std::string& path) {
    const std::size_t since = loads_->uris.size();
    {
      InsideCall inside(sink_);
      view_->Navigate(Server().Url16(path));
    }
    ASSERT_TRUE(WaitForLoad(path, since)) << path << "\n" << loads_->History();
  }

  bool WaitForLoad(const std::string& suffix, std::size_t since) {
    return IterateUntil([&] { return loads_->FinishedSince(since, suffix); });
  }

  int Toplevels() { return static_cast<int>(g_list_model_get_n_items(gtk_window_get_toplevels())); }

  static PageServer* server_;
  NoWindowEvents windowEvents_;
  RecordingSink sink_;
  std::unique_ptr<backend::NativeWindow> window_;
  std::unique_ptr<backend::WebView> view_;
  desktop::WebKitWebViewHost* host_ = nullptr;
  std::optional<LoadWatch> loads_;
};

PageServer* WebViewTest::server_ = nullptr;

TEST_F(WebViewTest, GoHomeShowsTheBuiltInPageAndRaisesOneEventInsideTheCall) {
  const std::size_t requestsBefore = Server().Requests().size();
  {
    InsideCall inside(sink_);
    view_->GoHome();
  }
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_EQ(sink_.events[0].id, WebEvent::BeforeNavigate);
  EXPECT_TRUE(sink_.events[0].insideCall);
  EXPECT_EQ(sink_.events[0].url, u"kumoyari:start");

  ASSERT_TRUE(IterateUntil([&] { return loads_->finished == 1; }));
  EXPECT_EQ(sink_.events.size(), 1u) << "the home page's load raised a second event";
  EXPECT_EQ(Server().Requests().size(), requestsBefore);
  const std::string text = Evaluate(View(), "document.body.innerText");
  EXPECT_NE(text.find("kumoyari"), std::string::npos) << text;
  EXPECT_NE(text.find("http:"), std::string::npos) << text;
}

TEST_F(WebViewTest, GoHomeCancelledLoadsNothing) {
  sink_.cancelNavigations = true;
  {
    InsideCall inside(sink_);
    view_->GoHome();
  }
  EXPECT_EQ(sink_.Count(WebEvent::BeforeNavigate), 1);
  // The engine answers scripts in order with loads, so a started load would show here.
  EXPECT_EQ(Evaluate(View(), "location.href"), kEmptyPage);
  EXPECT_EQ(webkit_web_view_get_uri(View()), kEmptyPage);
}

struct FirstTickCase {
  friend void PrintTo(const FirstTickCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  bool emptyPageShown;  // whether the empty page has come before the first tick
  int kills;            // of the web process, each once the empty page has come again
};

// The program's first tick, GoHome and then Navigate, against the empty page the window opened
// with: whether that page is still on its way, shown, or lost with its process.
class FirstTickTest : public WebViewTest, public ::testing::WithParamInterface<FirstTickCase> {
 protected:
  bool WaitsForTheEmptyPage() const override { return false; }
};

TEST_P(FirstTickTest, TheEmptyPageRaisesNoEventAndTheFirstAddressLoads) {
  const FirstTickCase& c = GetParam();
  if (c.emptyPageShown) {
    ASSERT_TRUE(WaitForLoad(kEmptyPage, 0));
  } else {
    // Asked for, as the window mapped.
    ASSERT_TRUE(IterateUntil([&] { return webkit_web_view_get_uri(View()) != nullptr; }));
  }
  for (int i = 0; i < c.kills; ++i) {
    const std::size_t since = loads_->uris.size();
    // The empty page's process runs before the program has asked for any page.
    ASSERT_GE(KillWebProcesses(), 1);
    ASSERT_TRUE(WaitForLoad(kEmptyPage, since));
  }
  EXPECT_TRUE(sink_.events.empty()) << "the empty page raised an event";

  const std::string path = std::string("/plain.html?first-") + c.name;
  {
    InsideCall inside(sink_);
    view_->GoHome();
    view_->Navigate(Server().Url16(path));
  }
  ASSERT_TRUE(WaitForLoad(path, 0));
  std::string raised;
  for (const RecordedEvent& e : sink_.events)
    raised += desktop::ToUtf8(e.url) + (e.insideCall ? " (inside) " : " ");
  ASSERT_EQ(sink_.events.size(), 2u) << raised;
  EXPECT_EQ(sink_.events[0].url, u"kumoyari:start");
  EXPECT_EQ(sink_.events[1].url, Server().Url16(path));
  EXPECT_TRUE(sink_.events[0].insideCall && sink_.events[1].insideCall);
  EXPECT_EQ(Server().RequestsOf(path), 1);
}

INSTANTIATE_TEST_SUITE_P(EmptyPage, FirstTickTest,
                         ::testing::Values(FirstTickCase{"OnItsWay", false, 0},
                                           FirstTickCase{"Shown", true, 0},
                                           FirstTickCase{"ProcessKilled", true, 1},
                                           FirstTickCase{"ProcessKilledTwice", true, 2}),
                         [](const auto& p) { return std::string(p.param.name); });

struct NavigateCase {
  friend void PrintTo(const NavigateCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::string text;       // the address as the program hands it over; @HOST@ is the server
  std::string requested;  // what the server must see, once each
};

class NavigateTest : public WebViewTest, public ::testing::WithParamInterface<NavigateCase> {};

TEST_P(NavigateTest, OneRequestAndOneEventInsideTheCall) {
  const NavigateCase& c = GetParam();
  std::string address = c.text;
  address.replace(address.find("@HOST@"), 6, Server().Host());
  {
    InsideCall inside(sink_);
    view_->Navigate(desktop::FromUtf8(address.c_str()));
  }
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_TRUE(sink_.events[0].insideCall);
  EXPECT_EQ(sink_.events[0].url, desktop::FromUtf8(address.c_str()));

  ASSERT_TRUE(IterateUntil([&] { return loads_->finished == 1; }));
  EXPECT_EQ(sink_.events.size(), 1u) << "the program's own load raised a second event";
  EXPECT_EQ(Server().RequestsOf(c.requested), 1) << c.requested;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, NavigateTest,
    ::testing::Values(
        NavigateCase{"Plain", "http://@HOST@/plain.html?plain", "/plain.html?plain"},
        NavigateCase{"Blanks", "  http://@HOST@/plain.html?blanks \n", "/plain.html?blanks"},
        NavigateCase{"Capitals", "HTTP://@HOST@/plain.html?capitals", "/plain.html?capitals"},
        NavigateCase{"Redirect", "http://@HOST@/redirect", "/plain.html?redirected"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(WebViewTest, NavigateCancelledLoadsNothing) {
  sink_.cancelNavigations = true;
  {
    InsideCall inside(sink_);
    view_->Navigate(Server().Url16("/plain.html?cancelled"));
  }
  EXPECT_EQ(sink_.Count(WebEvent::BeforeNavigate), 1);
  sink_.cancelNavigations = false;
  NavigateAndWait("/plain.html?after-cancelled");
  EXPECT_EQ(Server().RequestsOf("/plain.html?cancelled"), 0);
}

TEST_F(WebViewTest, TextThatIsNoAddressGoesToTheEngineAndFailsThere) {
  const std::u16string text = u"see " + Server().Url16("/plain.html?in-text") + u" now";
  const std::size_t since = loads_->uris.size();
  {
    InsideCall inside(sink_);
    view_->Navigate(text);
  }
  // The page that says so stands at the text itself.
  ASSERT_TRUE(WaitForLoad(" now", since));
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_EQ(sink_.events[0].url, text);
  EXPECT_EQ(Server().RequestsOf("/plain.html?in-text"), 0);

  // Later navigations are announced as usual.
  NavigateAndWait("/links.html");
  const std::size_t beforeClick = loads_->uris.size();
  Evaluate(View(), "document.querySelector('a').click()");
  ASSERT_TRUE(WaitForLoad("/next.html", beforeClick));
  EXPECT_EQ(sink_.Count(WebEvent::BeforeNavigate), 3);
}

class LinkClickTest : public WebViewTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LinkClickTest, RaisesOneEventFromTheLoopAndHonoursCancel) {
  const bool cancel = GetParam();
  NavigateAndWait("/links.html");
  const int requestsBefore = Server().RequestsOf("/next.html");
  const std::size_t since = loads_->uris.size();
  sink_.events.clear();
  sink_.cancelNavigations = cancel;

  Evaluate(View(), "document.querySelector('a').click()");
  ASSERT_TRUE(IterateUntil([&] { return sink_.Count(WebEvent::BeforeNavigate) == 1; }));
  EXPECT_FALSE(sink_.events[0].insideCall);
  EXPECT_EQ(sink_.events[0].url, Server().Url16("/next.html"));

  if (cancel) {
    sink_.cancelNavigations = false;
    NavigateAndWait("/plain.html?after-click");
    EXPECT_EQ(Server().RequestsOf("/next.html"), requestsBefore);
    EXPECT_EQ(Evaluate(View(), "document.title"), "Plain");
  } else {
    ASSERT_TRUE(WaitForLoad("/next.html", since));
    EXPECT_EQ(Evaluate(View(), "document.title"), "Next");
    EXPECT_EQ(Server().RequestsOf("/next.html"), requestsBefore + 1);
  }
  EXPECT_EQ(sink_.Count(WebEvent::BeforeNavigate), cancel ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cancel, LinkClickTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Cancelled" : "Allowed"; });

struct PopupCase {
  friend void PrintTo(const PopupCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::string opener;  // the page that asks for a window
  std::string script;  // run in it to ask, if loading it does not
  std::string popup;   // the page the window would show
  bool cancel;
};

class PopupTest : public WebViewTest, public ::testing::WithParamInterface<PopupCase> {};

TEST_P(PopupTest, RaisesNewWindow2OnceAndMakesNoWindow) {
  const PopupCase& c = GetParam();
  sink_.cancelPopups = c.cancel;
  const int windowsBefore = Toplevels();
  const int requestsBefore = Server().RequestsOf(c.popup);
  const std::size_t since = loads_->uris.size();
  if (c.script.empty()) {
    // The page asks while it loads.
    InsideCall inside(sink_);
    view_->Navigate(Server().Url16(c.opener));
  } else {
    NavigateAndWait(c.opener);
    Evaluate(View(), c.script);
  }
  ASSERT_TRUE(IterateUntil([&] { return sink_.Count(WebEvent::NewWindow) >= 1; }));

  if (c.cancel) {
    NavigateAndWait("/plain.html?after-popup");
    EXPECT_EQ(Server().RequestsOf(c.popup), requestsBefore);
  } else {
    // The one window shows the popup's page itself.
    ASSERT_TRUE(WaitForLoad(c.popup, since));
    EXPECT_EQ(Server().RequestsOf(c.popup), requestsBefore + 1);
  }
  EXPECT_EQ(sink_.Count(WebEvent::NewWindow), 1);
  EXPECT_EQ(Toplevels(), windowsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, PopupTest,
    ::testing::Values(PopupCase{"BlankLinkCancelled", "/blank-link.html",
                                "document.querySelector('a').click()", "/popup.html", true},
                      PopupCase{"WindowOpenCancelled", "/open.html", "", "/opened.html", true},
                      PopupCase{"BlankLinkAllowed", "/blank-link.html",
                                "document.querySelector('a').click()", "/popup.html", false},
                      PopupCase{"WindowOpenAllowed", "/open.html", "", "/opened.html", false}),
    [](const auto& p) { return std::string(p.param.name); });

// Counts the page's script dialogs as their boxes appear, and finds the one on screen.
class DialogWatch {
 public:
  DialogWatch() {
    g_signal_connect(gtk_window_get_toplevels(), "items-changed",
                     G_CALLBACK(+[](GListModel* list, guint at, guint, guint added, gpointer self) {
                       for (guint i = at; i < at + added; ++i) {
                         GObject* window = G_OBJECT(g_list_model_get_item(list, i));
                         if (GTK_IS_MESSAGE_DIALOG(window))
                           ++static_cast<DialogWatch*>(self)->shown;
                         g_object_unref(window);
                       }
                     }),
                     this);
  }
  ~DialogWatch() { g_signal_handlers_disconnect_by_data(gtk_window_get_toplevels(), this); }
  DialogWatch(const DialogWatch&) = delete;
  DialogWatch& operator=(const DialogWatch&) = delete;

  // The box on screen, if any.
  GtkWindow* OnScreen() const {
    GListModel* toplevels = gtk_window_get_toplevels();
    GtkWindow* found = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(toplevels) && found == nullptr; ++i) {
      auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
      if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window))) {
        found = window;
      }
      g_object_unref(window);
    }
    return found;
  }

  int shown = 0;
};

struct HoldCase {
  friend void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::string page;
  bool dialogs;  // whether the page holds its process with dialogs
};

class HeldPageTest : public WebViewTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(HeldPageTest, TheNextAddressLoadsInAFreshProcess) {
  const HoldCase& c = GetParam();
  DialogWatch dialogs;
  NavigateAndWait(c.page);
  if (c.dialogs) {
    ASSERT_TRUE(IterateUntil([&] { return dialogs.shown >= 1 && dialogs.OnScreen() != nullptr; }));
  } else {
    // The loop starts 50 ms after the load; a script sent now is never answered.
    IterateUntil([] { return false; }, std::chrono::milliseconds(300));
  }
  const int shownBefore = dialogs.shown;
  const int eventsBefore = sink_.Count(WebEvent::BeforeNavigate);
  const std::string next = std::string("/plain.html?after-") + c.name;
  const std::size_t since = loads_->uris.size();
  const auto start = std::chrono::steady_clock::now();
  {
    InsideCall inside(sink_);
    view_->Navigate(Server().Url16(next));
  }
  ASSERT_TRUE(WaitForLoad(next, since));
  const auto took = std::chrono::steady_clock::now() - start;
  std::printf(
      "%s: the next page loaded after %lld ms\n", c.name,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

  EXPECT_EQ(Server().RequestsOf(next), 1);
  EXPECT_EQ(sink_.Count(WebEvent::BeforeNavigate), eventsBefore + 1)
      << "the fresh process's load raised an event of its own";
  EXPECT_EQ(Evaluate(View(), "document.title"), "Plain");
  EXPECT_EQ(dialogs.OnScreen(), nullptr);
  EXPECT_EQ(dialogs.shown, shownBefore) << "the page left showed more dialogs";
}

INSTANTIATE_TEST_SUITE_P(Pages, HeldPageTest,
                         ::testing::Values(HoldCase{"BusyLoop", "/busy-loop.html", false},
                                           HoldCase{"AlertLoop", "/alert-loop.html", true}),
                         [](const auto& p) { return std::string(p.param.name); });

enum class StallPoint { kAppears, kEmptyPageLoads, kStartPage, kFirstAddress };

struct StallCase {
  friend void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  StallPoint point;  // when the web process is stopped
  bool every;        // every web process after it too, as it appears
  int holdMs;        // then let go after this long; 0: never
};

// Stops the view's web processes with SIGSTOP, and lets them go again after a while.
class Staller {
 public:
  explicit Staller(const StallCase& c) : case_(c) {}
  ~Staller() {
    // Those still stopped go with the view; they must not wait for it stopped.
    for (const int pid : stopped_) kill(pid, SIGCONT);
    for (const auto& letGo : letGo_) {
      if (letGo->source != 0) g_source_remove(letGo->source);
    }
  }
  Staller(const Staller&) = delete;
  Staller& operator=(const Staller&) = delete;

  // Stops the processes running now; how many it stopped.
  int StopNow() {
    int count = 0;
    for (const int pid : WebProcesses()) {
      if (std::find(seen_.begin(), seen_.end(), pid) != seen_.end()) continue;
      seen_.push_back(pid);
      if (kill(pid, SIGSTOP) != 0) continue;
      ++count;
      stopped_.push_back(pid);
      if (case_.holdMs > 0) {
        auto& letGo = letGo_.emplace_back(std::make_unique<LetGo>(LetGo{pid, 0}));
        letGo->source = g_timeout_add(case_.holdMs, &Staller::OnLetGo, letGo.get());
      }
    }
    return count;
  }
  // Called as the loop turns: stops each new process when every one stalls.
  bool Poll() {
    if (case_.every && !stopped_.empty()) StopNow();
    return false;
  }
  int Seen() const { return static_cast<int>(seen_.size()); }

 private:
  struct LetGo {
    int pid;
    guint source;
  };
  static gboolean OnLetGo(gpointer data) {
    auto* letGo = static_cast<LetGo*>(data);
    letGo->source = 0;
    kill(letGo->pid, SIGCONT);
    return G_SOURCE_REMOVE;
  }
  const StallCase& case_;
  std::vector<int> seen_;
  std::vector<int> stopped_;
  std::vector<std::unique_ptr<LetGo>> letGo_;
};

// The program's first ticks against a web process that stalls at a point of its start: GoHome,
// then (for the first address) Navigate in the same call, then a copy's Navigate while the
// stall lasts. The copy is requested through a fresh process, and the events are exactly the
// program's three or two, each raised inside its call.
class StallTest : public WebViewTest, public ::testing::WithParamInterface<StallCase> {
 protected:
  void SetUp() override {
    // The engine keeps a spare web process ready once it has started one, and a new view
    // takes it: only the first view of a test process starts its own (each case runs alone).
    if (!WebProcesses().empty()) GTEST_SKIP() << "a web process runs already";
    WebViewTest::SetUp();
  }
  bool WaitsForTheEmptyPage() const override { return false; }

  bool Started(const std::string& suffix) const {
    return std::any_of(loads_->started.begin(), loads_->started.end(),
                       [&](const std::string& uri) { return uri.ends_with(suffix); });
  }
};

TEST_P(StallTest, TheCopyIsRequestedThroughAFreshProcess) {
  const StallCase& c = GetParam();
  Staller staller(c);
  const std::string first = std::string("/plain.html?first-") + c.name;
  const std::string copied = std::string("/plain.html?copied-") + c.name;
  if (c.point == StallPoint::kAppears) {
    ASSERT_TRUE(IterateUntil([&] { return staller.StopNow() > 0; }, std::chrono::seconds(20)))
        << loads_->History();
  } else if (c.point == StallPoint::kEmptyPageLoads) {
    ASSERT_TRUE(IterateUntil([&] { return Started(kEmptyPage); })) << loads_->History();
    ASSERT_GE(staller.StopNow(), 1);
  } else if (c.point == StallPoint::kStartPage) {
    // A load asked for while the empty page is still on its way starts under the empty page's
    // address: the start page is told by its own only once nothing else is pending.
    ASSERT_TRUE(IterateUntil([&] { return loads_->finished > 0; })) << loads_->History();
  }
  {
    InsideCall inside(sink_);
    view_->GoHome();
    if (c.point == StallPoint::kFirstAddress) view_->Navigate(Server().Url16(first));
  }
  if (c.point == StallPoint::kStartPage) {
    ASSERT_TRUE(IterateUntil([&] { return Started("kumoyari:start"); })) << loads_->History();
    ASSERT_GE(staller.StopNow(), 1);
  } else if (c.point == StallPoint::kFirstAddress) {
    ASSERT_TRUE(IterateUntil([&] { return Server().RequestsOf(first) == 1; })) << loads_->History();
    ASSERT_GE(staller.StopNow(), 1);
  }
  // A tick later, a copy.
  IterateUntil([&] { return staller.Poll(); }, std::chrono::milliseconds(100));
  const auto copiedAt = std::chrono::steady_clock::now();
  {
    InsideCall inside(sink_);
    view_->Navigate(Server().Url16(copied));
  }
  // Only a hang guard: a stall held the copy for as long as it lasted.
  ASSERT_TRUE(IterateUntil([&] { return staller.Poll() || Server().RequestsOf(copied) > 0; },
                           std::chrono::seconds(40)))
      << loads_->History();
  const auto took = std::chrono::steady_clock::now() - copiedAt;
  std::printf(
      "%s: copy to request %lld ms, %d web processes stopped\n", c.name,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
      staller.Seen());
  ASSERT_TRUE(IterateUntil([&] { return staller.Poll() || loads_->FinishedSince(0, copied); }))
      << loads_->History();
  EXPECT_EQ(Evaluate(View(), "document.title"), "Plain");
  EXPECT_EQ(Server().RequestsOf(copied), 1);

  std::vector<std::u16string> expected{u"kumoyari:start"};
  if (c.point == StallPoint::kFirstAddress) expected.push_back(Server().Url16(first));
  expected.push_back(Server().Url16(copied));
  std::vector<std::u16string> raised;
  for (const RecordedEvent& e : sink_.events) {
    EXPECT_EQ(e.id, WebEvent::BeforeNavigate);
    EXPECT_TRUE(e.insideCall) << desktop::ToUtf8(e.url);
    raised.push_back(e.url);
  }
  EXPECT_EQ(raised, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Stall, StallTest,
    ::testing::Values(StallCase{"AsItAppears", StallPoint::kAppears, false, 0},
                      StallCase{"WhileTheEmptyPageLoads", StallPoint::kEmptyPageLoads, false, 0},
                      StallCase{"WhileTheStartPageLoads", StallPoint::kStartPage, false, 0},
                      StallCase{"WhileTheFirstAddressLoads", StallPoint::kFirstAddress, false, 0},
                      // A start that is only slow: stopped for 3 s then let go.
                      StallCase{"SlowFor3s", StallPoint::kAppears, false, 3000},
                      // Every process so: each bound is longer, until one outlasts the stall.
                      StallCase{"EverySlowFor3s", StallPoint::kAppears, true, 3000}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(WebViewTest, OneAlertShowsOverTheWindowAndClosesWhenAnswered) {
  DialogWatch dialogs;
  NavigateAndWait("/alert.html");
  ASSERT_TRUE(IterateUntil([&] { return dialogs.OnScreen() != nullptr; }));
  GtkWindow* box = dialogs.OnScreen();
  EXPECT_EQ(dialogs.shown, 1);
  EXPECT_TRUE(gtk_window_get_modal(box));
  EXPECT_EQ(gtk_window_get_transient_for(box), GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(View()))));
  EXPECT_EQ(gtk_window_get_title(box), Server().Host().substr(0, Server().Host().find(':')));
  g_autofree char* text = nullptr;
  g_object_get(box, "text", &text, nullptr);
  EXPECT_STREQ(text, "hello");

  // The page waits for the answer, and goes on once it has it.
  IterateUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(Server().RequestsOf("/plain.html?answered"), 0);
  gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  EXPECT_TRUE(IterateUntil([&] { return Server().RequestsOf("/plain.html?answered") == 1; }));
  EXPECT_EQ(Evaluate(View(), "document.title"), "closed");
  EXPECT_EQ(dialogs.OnScreen(), nullptr);
}

struct AnswerCase {
  friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::string page;
  int response;       // the button the user presses
  std::string typed;  // into a prompt's entry first, if anything
  std::string title;  // what the page makes of the answer
};

class AnswerTest : public WebViewTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTest, ThePageGetsTheUsersAnswer) {
  const AnswerCase& c = GetParam();
  DialogWatch dialogs;
  NavigateAndWait(c.page);
  ASSERT_TRUE(IterateUntil([&] { return dialogs.OnScreen() != nullptr; }));
  GtkWindow* box = dialogs.OnScreen();
  if (!c.typed.empty()) {
    GtkWidget* entry = FindWidget(GTK_WIDGET(box), "GtkEntry");
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "kumo");
    gtk_editable_set_text(GTK_EDITABLE(entry), c.typed.c_str());
  }
  gtk_dialog_response(GTK_DIALOG(box), c.response);
  EXPECT_TRUE(IterateUntil([&] { return Evaluate(View(), "document.title") == c.title; }))
      << Evaluate(View(), "document.title");
  EXPECT_EQ(dialogs.OnScreen(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, AnswerTest,
    ::testing::Values(
        AnswerCase{"ConfirmOk", "/confirm.html", GTK_RESPONSE_OK, "", "true"},
        AnswerCase{"ConfirmCancel", "/confirm.html", GTK_RESPONSE_CANCEL, "", "false"},
        AnswerCase{"ConfirmClosed", "/confirm.html", GTK_RESPONSE_DELETE_EVENT, "", "false"},
        AnswerCase{"PromptOk", "/prompt.html", GTK_RESPONSE_OK, "yari", "yari"},
        AnswerCase{"PromptCancel", "/prompt.html", GTK_RESPONSE_CANCEL, "yari", "null"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(WebViewTest, AnOpenAlertIsClosedWhenTheProgramNavigates) {
  DialogWatch dialogs;
  NavigateAndWait("/alert.html");
  ASSERT_TRUE(IterateUntil([&] { return dialogs.OnScreen() != nullptr; }));
  NavigateAndWait("/plain.html?after-alert");
  EXPECT_EQ(dialogs.OnScreen(), nullptr);
  EXPECT_EQ(Evaluate(View(), "document.title"), "Plain");
  EXPECT_EQ(dialogs.shown, 1);
}

TEST_F(WebViewTest, ACrashedPageLoadsAgainOnceThenABuiltInPageSaysItStopped) {
  NavigateAndWait("/plain.html?crash");
  sink_.events.clear();

  std::size_t since = loads_->uris.size();
  ASSERT_GE(KillWebProcesses(), 1);
  ASSERT_TRUE(WaitForLoad("/plain.html?crash", since));
  // Every web process was ended, so a reload may have gone to one already dead and been tried
  // again.
  const int requests = Server().RequestsOf("/plain.html?crash");
  EXPECT_GE(requests, 2);
  EXPECT_EQ(Evaluate(View(), "document.title"), "Plain");

  since = loads_->uris.size();
  ASSERT_GE(KillWebProcesses(), 1);
  ASSERT_TRUE(WaitForLoad("kumoyari:stopped", since));
  const std::string text = Evaluate(View(), "document.body.innerText");
  EXPECT_NE(text.find("The page stopped"), std::string::npos) << text;
  EXPECT_NE(text.find(Server().Url("/plain.html?crash")), std::string::npos) << text;
  EXPECT_EQ(Server().RequestsOf("/plain.html?crash"), requests);
  EXPECT_TRUE(sink_.events.empty()) << "the view's own loads raised events";

  // The program's next address loads as usual, and may be loaded again once too.
  NavigateAndWait("/plain.html?after-crash");
  since = loads_->uris.size();
  ASSERT_GE(KillWebProcesses(), 1);
  ASSERT_TRUE(WaitForLoad("/plain.html?after-crash", since));
  EXPECT_GE(Server().RequestsOf("/plain.html?after-crash"), 2);
}

TEST_F(WebViewTest, PrintOpensNothingAndHoldsNothing) {
  const int windowsBefore = Toplevels();
  NavigateAndWait("/print.html");
  ASSERT_TRUE(IterateUntil([&] { return Evaluate(View(), "document.title") == "printed"; }));
  EXPECT_EQ(Toplevels(), windowsBefore);
}

TEST_F(WebViewTest, FillsTheWindowAndFollowsItsSize) {
  auto* window = dynamic_cast<desktop::GtkNativeWindow*>(window_.get());
  ASSERT_NE(window, nullptr);
  GtkWidget* view = GTK_WIDGET(View());
  // The window got no client size of its own: the saved state's extent gives it.
  ASSERT_TRUE(IterateUntil([&] {
    return gtk_widget_get_width(view) == 992 && gtk_widget_get_height(view) == 723;
  })) << gtk_widget_get_width(view)
      << "x" << gtk_widget_get_height(view);
  EXPECT_EQ(gtk_widget_get_width(GTK_WIDGET(window->Window())), 992);

  window_->SetClientSize(640, 480);
  EXPECT_TRUE(IterateUntil([&] {
    return gtk_widget_get_width(view) == 640 && gtk_widget_get_height(view) == 480;
  })) << gtk_widget_get_width(view)
      << "x" << gtk_widget_get_height(view);
}

// kumoyari's own page for a failed load: what was followed, what went wrong, and a way on; the
// program's load raises its one event and the page none.
class ErrorPageTest : public WebViewTest {
 protected:
  // Navigates as the program does and returns the text of the error page that comes.
  std::string NavigateToFailure(const std::u16string& text) {
    const std::size_t since = loads_->uris.size();
    {
      InsideCall inside(sink_);
      view_->Navigate(text);
    }
    const bool shown = IterateUntil([&] {
      return loads_->uris.size() > since &&
             Evaluate(View(), "document.querySelector('h1.notice') !== null") == "true";
    });
    EXPECT_TRUE(shown) << desktop::ToUtf8(text) << "\n" << loads_->History();
    EXPECT_EQ(sink_.Count(WebEvent::BeforeNavigate), 1) << "the error page raised events";
    return Evaluate(View(), "document.body.innerText");
  }
};

TEST_F(ErrorPageTest, SaysWhatWentWrongInPlainWords) {
  struct Case {
    std::string address;
    const char* says;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(FreePort()) + "/refused", "Could not connect"},
      {"http://nonexistent.invalid/", "No server by this name"},
      // The engine refuses the port without a failure, and used to leave a blank page.
      {"http://127.0.0.1:1/", "may not be loaded from this port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    sink_.events.clear();
    const std::string text = NavigateToFailure(desktop::FromUtf8(c.address.c_str()));
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_NE(text.find(c.address), std::string::npos) << text;
    EXPECT_NE(text.find("Try again"), std::string::npos) << text;
  }
}

TEST_F(ErrorPageTest, AnHttpsAddressReachesItsServerWhoseUntrustedCertificateIsNotPassed) {
  PageServer secure(0, true);
  std::string text = NavigateToFailure(secure.Url16("/plain.html?secure"));
  // Now and then, mostly under load, the engine ends the refused handshake as a cancelled
  // connection and says nothing of the certificate: the page then says it could not connect,
  // and trying again, as the user would, names the certificate.
  if (text.find("Could not connect") != std::string::npos) {
    sink_.events.clear();
    text = NavigateToFailure(secure.Url16("/plain.html?secure"));
  }
  EXPECT_GE(secure.RequestsOf("TLS connection"), 1);
  EXPECT_EQ(secure.RequestsOf("/plain.html?secure"), 0);
  EXPECT_NE(text.find("certificate is not trusted"), std::string::npos) << text;
}

TEST_F(ErrorPageTest, TryAgainLoadsTheAddressOnceAServerListensThere) {
  const int port = FreePort();
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/plain.html?again";
  NavigateToFailure(desktop::FromUtf8(address.c_str()));

  PageServer late(port);
  Evaluate(View(), "document.querySelector('a.again').click()");
  ASSERT_TRUE(IterateUntil([&] { return Evaluate(View(), "document.title") == "Plain"; }));
  EXPECT_EQ(late.RequestsOf("/plain.html?again"), 1);
  // A click on the page: announced as any navigation the page starts.
  ASSERT_EQ(sink_.events.size(), 2u);
  EXPECT_EQ(desktop::ToUtf8(sink_.events[1].url), address);
  EXPECT_FALSE(sink_.events[1].insideCall);
}

TEST_F(ErrorPageTest, ASentenceOffersEachAddressInItAsALink) {
  const std::u16string text = u"see " + Server().Url16("/plain.html?first") + u" or " +
                              Server().Url16("/next.html?second") + u", thanks";
  const std::string page = NavigateToFailure(text);
  EXPECT_NE(page.find("words around it"), std::string::npos) << page;
  EXPECT_EQ(page.find("Try again"), std::string::npos) << page;
  EXPECT_EQ(
      Evaluate(View(), "Array.from(document.querySelectorAll('li a'), a => a.href).join(' ')"),
      Server().Url("/plain.html?first") + " " + Server().Url("/next.html?second"));

  Evaluate(View(), "document.querySelectorAll('li a')[1].click()");
  ASSERT_TRUE(IterateUntil([&] { return Evaluate(View(), "document.title") == "Next"; }));
  EXPECT_EQ(Server().RequestsOf("/next.html?second"), 1);
  EXPECT_EQ(Server().RequestsOf("/plain.html?first"), 0);
  ASSERT_EQ(sink_.events.size(), 2u);
  EXPECT_EQ(sink_.events[1].url, Server().Url16("/next.html?second"));
}

// The words come from the catalogue of the user's language: a real Japanese locale, compiled for
// the test since a machine may have none.
TEST_F(ErrorPageTest, IsInJapaneseUnderAJapaneseLocale) {
  g_autofree char* dir = g_dir_make_tmp("kumoyari-locale-XXXXXX", nullptr);
  const std::string command =
      std::string("localedef -c -i ja_JP -f UTF-8 '") + dir + "/ja_JP.UTF-8'";
  g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, nullptr, nullptr);
  const std::string before = setlocale(LC_MESSAGES, nullptr);
  g_setenv("LOCPATH", dir, TRUE);
  const bool japanese = setlocale(LC_MESSAGES, "ja_JP.UTF-8") != nullptr;
  std::string text;
  if (japanese) {
    text = NavigateToFailure(
        desktop::FromUtf8(("http://127.0.0.1:" + std::to_string(FreePort()) + "/").c_str()));
    setlocale(LC_MESSAGES, before.c_str());
  }
  g_unsetenv("LOCPATH");
  std::filesystem::remove_all(dir);
  if (!japanese) GTEST_SKIP() << "localedef could not build ja_JP.UTF-8";
  EXPECT_NE(text.find("サーバーに接続できませんでした"), std::string::npos) << text;
  EXPECT_NE(text.find("もう一度試す"), std::string::npos) << text;
  EXPECT_EQ(Evaluate(View(), "document.documentElement.lang"), "ja");
}

}  // namespace
}  // namespace e2e
