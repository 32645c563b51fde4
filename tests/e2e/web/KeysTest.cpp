// The browser's keys and mouse buttons on the real window, typed through the X server, and the
// find bar they open; the page's own view of what they did is read through scripts.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <string>

#include "Keys.h"
#include "Support.h"
#include "Utf8.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/XKBlib.h>
#include <gdk/x11/gdkx.h>

namespace e2e {
namespace {

using desktop::BrowserCommand;

// One row of the key table: a key with the modifiers held, and the command that must come of it.
struct KeyCase {
  const char* name;
  // The symbol after the modifiers have acted on it, which is why Ctrl+R is listed with GDK_KEY_r
  // and Ctrl+Shift+R with GDK_KEY_R.
  guint keyval;
  GdkModifierType state;
  BrowserCommand command;
};

constexpr auto kCtrl = GDK_CONTROL_MASK;
constexpr auto kShift = GDK_SHIFT_MASK;
constexpr auto kAlt = GDK_ALT_MASK;
constexpr auto kNoMods = GdkModifierType{};

// An extra modifier generally makes a key no command: F5 reloads, but Alt+F5 gives kNone, and so
// does Ctrl+Alt+Left although Alt+Left goes back. Shift is accepted with plus and underscore
// because it is needed to type them, yet Ctrl+Shift+0 is not a zoom.
TEST(BrowserKeyTable, KeysAndModifiersGiveTheirCommands) {
  const KeyCase cases[] = {
      {"F5", GDK_KEY_F5, kNoMods, BrowserCommand::kReload},
      {"Shift+F5", GDK_KEY_F5, kShift, BrowserCommand::kReloadFromServer},
      {"Ctrl+F5", GDK_KEY_F5, kCtrl, BrowserCommand::kReloadFromServer},
      {"Alt+F5", GDK_KEY_F5, kAlt, BrowserCommand::kNone},
      {"Ctrl+R", GDK_KEY_r, kCtrl, BrowserCommand::kReload},
      {"Ctrl+Shift+R", GDK_KEY_R, GdkModifierType(kCtrl | kShift),
       BrowserCommand::kReloadFromServer},
      {"R alone is the page's", GDK_KEY_r, kNoMods, BrowserCommand::kNone},
      {"Ctrl+Alt+R", GDK_KEY_r, GdkModifierType(kCtrl | kAlt), BrowserCommand::kNone},
      {"Escape", GDK_KEY_Escape, kNoMods, BrowserCommand::kStop},
      {"Shift+Escape", GDK_KEY_Escape, kShift, BrowserCommand::kNone},
      {"Alt+Left", GDK_KEY_Left, kAlt, BrowserCommand::kBack},
      {"Alt+Right", GDK_KEY_Right, kAlt, BrowserCommand::kForward},
      {"Alt+keypad Left", GDK_KEY_KP_Left, kAlt, BrowserCommand::kBack},
      {"Left alone moves in the page", GDK_KEY_Left, kNoMods, BrowserCommand::kNone},
      {"Ctrl+Alt+Left", GDK_KEY_Left, GdkModifierType(kCtrl | kAlt), BrowserCommand::kNone},
      {"the keyboard's Back", GDK_KEY_Back, kNoMods, BrowserCommand::kBack},
      {"the keyboard's Forward", GDK_KEY_Forward, kNoMods, BrowserCommand::kForward},
      {"Ctrl+plus, with the Shift that makes it", GDK_KEY_plus, GdkModifierType(kCtrl | kShift),
       BrowserCommand::kZoomIn},
      {"Ctrl+=", GDK_KEY_equal, kCtrl, BrowserCommand::kZoomIn},
      {"Ctrl+keypad plus", GDK_KEY_KP_Add, kCtrl, BrowserCommand::kZoomIn},
      {"Ctrl+minus", GDK_KEY_minus, kCtrl, BrowserCommand::kZoomOut},
      {"Ctrl+underscore, with its Shift", GDK_KEY_underscore, GdkModifierType(kCtrl | kShift),
       BrowserCommand::kZoomOut},
      {"Ctrl+Shift+F5", GDK_KEY_F5, GdkModifierType(kCtrl | kShift),
       BrowserCommand::kReloadFromServer},
      {"Alt+Shift+Left", GDK_KEY_Left, GdkModifierType(kAlt | kShift), BrowserCommand::kNone},
      {"Ctrl+keypad minus", GDK_KEY_KP_Subtract, kCtrl, BrowserCommand::kZoomOut},
      {"Ctrl+0", GDK_KEY_0, kCtrl, BrowserCommand::kZoomReset},
      {"Ctrl+keypad 0", GDK_KEY_KP_0, kCtrl, BrowserCommand::kZoomReset},
      {"Ctrl+Shift+0 is no zoom", GDK_KEY_0, GdkModifierType(kCtrl | kShift),
       BrowserCommand::kNone},
      {"plus alone is the page's", GDK_KEY_plus, kShift, BrowserCommand::kNone},
      {"Ctrl+F", GDK_KEY_f, kCtrl, BrowserCommand::kFind},
      {"Ctrl+W", GDK_KEY_w, kCtrl, BrowserCommand::kClose},
      {"Ctrl+Q", GDK_KEY_q, kCtrl, BrowserCommand::kClose},
      {"Ctrl+Shift+W", GDK_KEY_W, GdkModifierType(kCtrl | kShift), BrowserCommand::kNone},
      {"Ctrl+C is the page's", GDK_KEY_c, kCtrl, BrowserCommand::kNone},
      // Locks and the Super key change nothing.
      {"Ctrl+R with Caps Lock", GDK_KEY_R, GdkModifierType(kCtrl | GDK_LOCK_MASK),
       BrowserCommand::kReload},
      {"F5 with Super", GDK_KEY_F5, GDK_SUPER_MASK, BrowserCommand::kReload},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(desktop::CommandForKey(c.keyval, c.state), c.command) << c.name;
  }
}

// A factor between two steps goes to the next one in the direction asked: 1.05 becomes 1.1 going
// in and 1.0 going out. At the ends, 3.0 and 0.3, a further step changes nothing, and a factor
// beyond them comes back to the end: 5.0 out gives 3.0, 0.1 in gives 0.3.
TEST(BrowserKeyTable, ZoomGoesByStepsAndStopsAtTheEnds) {
  const struct {
    double from;
    int direction;
    double to;
  } cases[] = {
      {1.0, +1, 1.1},  {1.0, -1, 0.9},  {1.1, -1, 1.0}, {3.0, +1, 3.0}, {0.3, -1, 0.3},
      {1.05, +1, 1.1}, {1.05, -1, 1.0}, {5.0, -1, 3.0}, {0.1, +1, 0.3},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(desktop::ZoomStep(c.from, c.direction), c.to)
        << c.from << (c.direction > 0 ? " in" : " out");
  }
}

// Each test gets a window of its own, while the server lives for the whole suite and its request
// counts run on from test to test. That is why the tests add queries of their own to the paths
// they count.
class KeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Desktop();
    server_ = new PageServer();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // A failed ASSERT here returns from Load only; the calling test is marked as failed but goes on.
  void Load(const std::string& path) {
    ASSERT_TRUE(page_.NavigateAndWait(server_->Url16(path), path)) << path;
  }
  std::string Uri() {
    const char* uri = webkit_web_view_get_uri(page_.View());
    return uri != nullptr ? uri : "";
  }
  std::string Script(const std::string& script) { return Evaluate(page_.View(), script); }
  // The BeforeNavigate2 events for the page that the engine raised, not the program's calls.
  int Events(const std::string& path) {
    int count = 0;
    for (const RecordedEvent& event : page_.sink.events) {
      // The sink is never emptied here, so this counts from the start of the test. A load begun by
      // Load is the program's own call and adds nothing, so after Load and one step back to that
      // page the count is 1.
      count += event.url == server_->Url16(path) && !event.insideCall ? 1 : 0;
    }
    return count;
  }

  static PageServer* server_;
  ShownPage page_;
};

PageServer* KeysTest::server_ = nullptr;

// Binding to port 0 lets the system choose a port, which is then read back from the socket. The
// socket never listens and is closed before the return, so a connection to the port fails until a
// PageServer is started on it.
int FreePort() {
  GSocket* socket =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
  g_socket_bind(socket, any, FALSE, nullptr);
  GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
  const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(any);
  g_object_unref(loopback);
  g_object_unref(socket);
  return port;
}

// The address fails first, since nothing listens on its port, and a server is started there only
// afterwards. The key must then ask for the failed address again, not merely show the failure page
// anew, and must raise exactly one navigation event in doing so.
TEST_F(KeysTest, ReloadKeysTryAFailedAddressAgainThroughThePolicy) {
  for (const char* key : {"F5", "ctrl+r", "shift+F5", "ctrl+shift+r"}) {
    SCOPED_TRACE(key);
    const int port = FreePort();
    const std::string path = std::string("/plain.html?retry-") + key;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    page_.view->Navigate(desktop::FromUtf8(url.c_str()));
    // kumoyari's page for the failure is shown under the address that failed.
    ASSERT_TRUE(IterateUntil([&] {
      return !webkit_web_view_is_loading(page_.View()) &&
             Script("document.querySelector('h1.notice') !== null") == "true";
    })) << "nothing listens there yet, so its failure page should show";

    PageServer now(port);
    // Marks the present end of the load log, so that FinishedSince looks only at loads the key
    // brought about and not at the failed one before.
    const std::size_t since = page_.loads->uris.size();
    const std::size_t eventsBefore = page_.sink.events.size();
    ASSERT_TRUE(page_.Send(std::string("key ") + key));
    ASSERT_TRUE(IterateUntil([&] { return page_.loads->FinishedSince(since, path); }))
        << "events raised since the key: " << page_.sink.events.size() - eventsBefore
        << ", requests: " << now.RequestsOf(path) << "\n"
        << page_.loads->History();
    // This server started after the failure, so the single request it has seen can only come from
    // the key.
    EXPECT_EQ(now.RequestsOf(path), 1);
    // An ASSERT because the next line reads the last event, which has to be the one the key
    // raised.
    ASSERT_EQ(page_.sink.events.size(), eventsBefore + 1);
    EXPECT_EQ(page_.sink.events.back().url, desktop::FromUtf8(url.c_str()));
    EXPECT_EQ(Script("document.title"), "Plain");
  }
}

TEST_F(KeysTest, BackAndForwardByKeysAndMouseButtonsLoadThroughThePolicy) {
  const struct {
    const char* name;
    const char* back;
    const char* forward;
  } ways[] = {{"keys", "key alt+Left", "key alt+Right"},
              {"buttons", "mousemove 100 100 click 8", "mousemove 100 100 click 9"}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    // The name of the way is part of the address, so the second pass does not find the requests
    // and events of the first in its counts.
    const std::string first = std::string("/plain.html?first-") + way.name;
    const std::string second = std::string("/next.html?second-") + way.name;
    Load(first);
    Load(second);
    const int firstRequests = server_->RequestsOf(first);

    std::size_t since = page_.loads->uris.size();
    ASSERT_TRUE(page_.Send(way.back));
    ASSERT_TRUE(IterateUntil([&] { return page_.loads->FinishedSince(since, first); })) << Uri();
    // One more request means that the page was fetched from the server again and not brought back
    // from a cache.
    EXPECT_EQ(server_->RequestsOf(first), firstRequests + 1);
    EXPECT_EQ(Events(first), 1) << "going back raised no BeforeNavigate2";
    EXPECT_EQ(Script("document.title"), "Plain");

    // Taken afresh, so that the wait below is not met by the first load of the second page.
    since = page_.loads->uris.size();
    ASSERT_TRUE(page_.Send(way.forward));
    ASSERT_TRUE(IterateUntil([&] { return page_.loads->FinishedSince(since, second); })) << Uri();
    EXPECT_EQ(Events(second), 1) << "going forward raised no BeforeNavigate2";
    EXPECT_EQ(Script("document.title"), "Next");
  }
}

TEST_F(KeysTest, ACancelledMoveInHistoryStaysOnThePage) {
  Load("/plain.html?stay-first");
  Load("/next.html?stay-second");
  // Set only after both loads, which are navigations too and would be cancelled otherwise. From
  // here on the step back is refused, though its event is still raised and can be waited for.
  page_.sink.cancelNavigations = true;
  ASSERT_TRUE(page_.Send("key alt+Left"));
  ASSERT_TRUE(IterateUntil([&] { return Events("/plain.html?stay-first") == 1; }));
  // A later script runs after the engine would have started the load.
  EXPECT_EQ(Script("document.title"), "Next");
  // The one request is from the Load above; a step back that went through would have made it 2.
  EXPECT_EQ(server_->RequestsOf("/plain.html?stay-first"), 1);
}

TEST_F(KeysTest, ZoomKeysAndCtrlScrollChangeWhatThePageSeesOfItsWidth) {
  Load("/plain.html?zoom");
  // The width in CSS pixels shrinks as the zoom grows: a view 1100 pixels wide at zoom 1.1 tells
  // the page 1000. Zooming in therefore has to give a smaller number, and zooming out a larger
  // one.
  const int width = std::stoi(Script("window.innerWidth"));
  const auto widthAfter = [&](const std::string& command) {
    const std::string before = Script("window.innerWidth");
    EXPECT_TRUE(page_.Send(command));
    // The result is not checked, because a key that changed nothing leaves the old width, and the
    // caller's comparison then fails with both numbers shown.
    IterateUntil([&] { return Script("window.innerWidth") != before; });
    return std::stoi(Script("window.innerWidth"));
  };
  const int zoomedIn = widthAfter("key ctrl+plus");
  EXPECT_LT(zoomedIn, width);
  EXPECT_LT(widthAfter("key ctrl+plus"), zoomedIn);
  EXPECT_EQ(widthAfter("key ctrl+0"), width);
  EXPECT_GT(widthAfter("key ctrl+minus"), width);
  EXPECT_EQ(widthAfter("key ctrl+KP_0"), width);
  // Buttons 4 and 5 are the wheel turned up and down as X reports it. Ctrl is held down around the
  // click and let go again, so that it does not carry over into the next command.
  EXPECT_LT(widthAfter("mousemove 100 100 keydown ctrl click 4 keyup ctrl"), width);
  EXPECT_EQ(widthAfter("key ctrl+0"), width);
  EXPECT_GT(widthAfter("mousemove 100 100 keydown ctrl click 5 keyup ctrl"), width);
  // The zoom stays for the next page.
  const int zoomed = std::stoi(Script("window.innerWidth"));
  Load("/next.html?zoom");
  EXPECT_EQ(std::stoi(Script("window.innerWidth")), zoomed);
}

TEST_F(KeysTest, EscapeStopsALoadAndIsThePagesOtherwise) {
  Load("/plain.html?before-slow");
  // The page writes the key it receives into its title. That shows the first Escape reaching the
  // page, and the title later serves as the mark of this very document.
  Script("addEventListener('keydown', e => { document.title = e.key; })");
  ASSERT_TRUE(page_.Send("key Escape"));
  EXPECT_TRUE(IterateUntil([&] { return Script("document.title") == "Escape"; }))
      << "with nothing to stop, the page did not get Escape";

  GError* failure = nullptr;
  const gulong handler = g_signal_connect(page_.View(), "load-failed",
                                          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*,
                                                         GError* error, gpointer out) -> gboolean {
                                            *static_cast<GError**>(out) = g_error_copy(error);
                                            return FALSE;
                                          }),
                                          &failure);
  page_.view->Navigate(server_->Url16("/slow"));
  // Escape is pressed only once the request has reached the server, so that there is a load under
  // way for it to stop.
  ASSERT_TRUE(IterateUntil([&] { return server_->RequestsOf("/slow") == 1; }));
  ASSERT_TRUE(webkit_web_view_is_loading(page_.View()));
  ASSERT_TRUE(page_.Send("key Escape"));
  ASSERT_TRUE(IterateUntil([&] { return failure != nullptr; }, std::chrono::seconds(10)));
  g_signal_handler_disconnect(page_.View(), handler);
  EXPECT_TRUE(g_error_matches(failure, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
      << failure->message;
  g_error_free(failure);
  // The title was set by script in the old document, so finding it still there shows that the
  // stopped load neither replaced nor reloaded the page.
  EXPECT_EQ(Script("document.title"), "Escape") << "the page left was not kept";
}

TEST_F(KeysTest, CloseKeysCloseTheWindowAsItsCloseButtonDoes) {
  for (const char* key : {"ctrl+w", "ctrl+q"}) {
    const int before = page_.closeRequests;
    ASSERT_TRUE(page_.Send(std::string("key ") + key));
    // The request is only counted and the window stays, so the second key can be tried on the same
    // one.
    EXPECT_TRUE(IterateUntil([&] { return page_.closeRequests == before + 1; })) << key;
  }
}

// The X server's layout, set by the names of its parts as a desktop's keyboard settings set it;
// the server's own layout again at the end.
class ServerLayout {
 public:
  // Reads the names of the server's present layout, for Set to build on and the destructor to go
  // back to. If they cannot be read, all four stay empty, Set returns false and the destructor
  // does nothing.
  ServerLayout() : x_(gdk_x11_display_get_xdisplay(gdk_display_get_default())) {
    XkbDescPtr names = XkbAllocKeyboard();
    constexpr unsigned kParts =
        XkbKeycodesNameMask | XkbTypesNameMask | XkbCompatNameMask | XkbSymbolsNameMask;
    if (XkbGetNames(x_, kParts, names) == Success) {
      const auto name = [&](Atom atom) {
        // A part without a name has the atom None and becomes an empty string. The text
        // XGetAtomName returns is the caller's to free, so it is copied first.
        char* text = atom != None ? XGetAtomName(x_, atom) : nullptr;
        const std::string kept = text != nullptr ? text : "";
        if (text != nullptr) XFree(text);
        return kept;
      };
      keycodes_ = name(names->names->keycodes);
      types_ = name(names->names->types);
      compat_ = name(names->names->compat);
      symbols_ = name(names->names->symbols);
    }
    XkbFreeKeyboard(names, XkbAllComponentsMask, True);
  }
  ~ServerLayout() {
    if (!symbols_.empty()) Set(symbols_.c_str());
  }
  ServerLayout(const ServerLayout&) = delete;
  ServerLayout& operator=(const ServerLayout&) = delete;

  // Symbols as the rules make them: "pc+ru+us:2+inet(evdev)". The first group is active.
  bool Set(const char* symbols) {
    if (keycodes_.empty()) return false;
    // The fields not set below stay null. Keycodes, types and compat are the server's own, so one
    // layout differs from another only in its symbols.
    XkbComponentNamesRec parts{};
    parts.keycodes = keycodes_.data();
    parts.types = types_.data();
    parts.compat = compat_.data();
    parts.symbols = const_cast<char*>(symbols);
    // The last argument makes the server load the keyboard it has put together, not just describe
    // it. A null result means that it could not be built.
    XkbDescPtr made = XkbGetKeyboardByName(x_, XkbUseCoreKbd, &parts, XkbGBN_AllComponentsMask,
                                           XkbGBN_AllComponentsMask, True);
    if (made == nullptr) return false;
    XkbFreeKeyboard(made, XkbAllComponentsMask, True);
    // A group locked under the earlier layout could otherwise stay active; the tests count on
    // starting in the first one.
    XkbLockGroup(x_, XkbUseCoreKbd, 0);
    // Waits until the server has carried out the requests, so that keys sent afterwards over
    // another connection meet the new layout. GDK hears of it separately, which is why the tests
    // still wait on KeyvalIn.
    XSync(x_, False);
    return true;
  }

 private:
  Display* x_;
  std::string keycodes_, types_, compat_, symbols_;
};

// What GDK makes of a key in a group, once it has seen the server's new layout.
guint KeyvalIn(guint keycode, int group) {
  // Stays 0 when the key has no meaning in that group, which no waiting test takes for a letter.
  guint keyval = 0;
  gdk_display_translate_key(gdk_display_get_default(), keycode, GdkModifierType{}, group, &keyval,
                            nullptr, nullptr, nullptr);
  return keyval;
}

TEST_F(KeysTest, CtrlKeysAreTheLatinGroupsKeysOnALayoutWhoseActiveGroupIsNot) {
  Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  // Looked up while the server still has its own layout, and kept as text for xdotool. The names
  // below thus stand for physical keys and keep their keycodes whatever the layout later makes
  // them type.
  const auto keycode = [&](guint keyval) { return std::to_string(XKeysymToKeycode(x, keyval)); };
  const std::string r = keycode(GDK_KEY_r), f = keycode(GDK_KEY_f), w = keycode(GDK_KEY_w),
                    q = keycode(GDK_KEY_q), zero = keycode(GDK_KEY_0),
                    minus = keycode(GDK_KEY_minus), a = keycode(GDK_KEY_a);
  // XKeysymToKeycode gives 0 for a symbol that no key has.
  ASSERT_NE(r, "0");
  // xdotool presses a key in the group that holds the name it is given, and a keycode in the
  // first group: so keycodes where the first group is not Latin, and the second group's names
  // where it is.
  const struct {
    const char* name;
    const char* symbols;
    // Counted from 0, whereas the symbols count from 1: in "pc+us+ru:2" Russian is the second
    // group, so 1 here.
    int group;                   // the non-Latin one
    // A JavaScript escape, with the backslash doubled so that it reaches the page's script unread
    // by C++.
    const char* rLetter;         // what the R key types there
    const char* secondGroup[4];  // the keys R, F, W and Q by name there, or none
  } layouts[] = {
      {"Russian, then US", "pc+ru+us:2+inet(evdev)", 0, "\\u043a", {}},
      {"Greek, then US", "pc+gr+us:2+inet(evdev)", 0, "\\u03c1", {}},
      {"US, then Russian switched to",
       "pc+us+ru:2+inet(evdev)",
       1,
       "\\u043a",
       {"Cyrillic_ka", "Cyrillic_a", "Cyrillic_tse", "Cyrillic_shorti"}},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    // The index is the place in secondGroup: 0 for R, 1 for F, 2 for W, 3 for Q. A null name, as
    // in the rows whose first group is not Latin, falls back to the keycode.
    const auto key = [&](int index, const std::string& code) {
      return layout.secondGroup[index] != nullptr ? std::string(layout.secondGroup[index]) : code;
    };
    // Made anew for each row, so the server's own layout is set back at the end of a pass and is
    // what the next one reads and later returns to.
    ServerLayout server;
    ASSERT_TRUE(server.Set(layout.symbols));
    // No Latin letter lies above 0x7f, so such a character from the R key shows that GDK has taken
    // up the new layout. Keys sent earlier could still be read by the old one.
    ASSERT_TRUE(IterateUntil([&] {
      return gdk_keyval_to_unicode(KeyvalIn(std::stoi(r), layout.group)) > 0x7f;
    })) << "GDK did not see the layout";

    const std::string path = "/plain.html?layout-" + std::to_string(&layout - layouts);
    Load(path);
    // The page is told the letter of the group the keys are pressed in.
    Script("addEventListener('keydown', e => { document.title = e.key; })");
    ASSERT_TRUE(page_.Send("key " + key(0, r)));
    // The script turns the escape into the letter itself, to be compared with what the page put in
    // its title.
    const std::string letter = Script(std::string("'") + layout.rLetter + "'");
    ASSERT_TRUE(IterateUntil([&] { return Script("document.title") == letter; }))
        << "the R key typed " << Script("document.title");

    for (const char* mods : {"ctrl+", "ctrl+shift+"}) {
      const std::size_t since = page_.loads->uris.size();
      const int requests = server_->RequestsOf(path);
      ASSERT_TRUE(page_.Send("key " + (mods + key(0, r))));
      EXPECT_TRUE(IterateUntil([&] { return page_.loads->FinishedSince(since, path); }))
          << mods << "R did not reload";
      EXPECT_EQ(server_->RequestsOf(path), requests + 1) << mods << "R";
    }

    GtkWidget* window = GTK_WIDGET(page_.Window());
    ASSERT_TRUE(page_.Send("key ctrl+" + key(1, f)));
    EXPECT_TRUE(IterateUntil([&] { return FindWidget(window, "GtkSearchEntry") != nullptr; }))
        << "Ctrl+F opened no find bar";
    ASSERT_TRUE(page_.Send("key Escape"));
    ASSERT_TRUE(IterateUntil([&] { return FindWidget(window, "GtkSearchEntry") == nullptr; }));

    const int width = std::stoi(Script("window.innerWidth"));
    // Minus and 0 are pressed by keycode in every row, since secondGroup holds names for the four
    // letters only.
    ASSERT_TRUE(page_.Send("key ctrl+" + minus));
    EXPECT_TRUE(IterateUntil([&] { return std::stoi(Script("window.innerWidth")) > width; }))
        << "Ctrl+minus did not zoom out";
    // The zoom stays from page to page, so it is set back here for the next layout to start from
    // the same width.
    ASSERT_TRUE(page_.Send("key ctrl+" + zero));
    EXPECT_TRUE(IterateUntil([&] { return std::stoi(Script("window.innerWidth")) == width; }))
        << "Ctrl+0 did not zoom back";

    for (const std::string& close : {key(2, w), key(3, q)}) {
      const int before = page_.closeRequests;
      ASSERT_TRUE(page_.Send("key ctrl+" + close));
      EXPECT_TRUE(IterateUntil([&] { return page_.closeRequests == before + 1; }))
          << "Ctrl+" << close << " did not close";
    }
  }

  // A Latin layout goes by its own letters, as before: on AZERTY the key that is Q on US types
  // A, and Ctrl with it is the page's, though US, the second group, has Q there.
  {
    SCOPED_TRACE("French, then US");
    ServerLayout server;
    ASSERT_TRUE(server.Set("pc+fr+us:2+inet(evdev)"));
    ASSERT_TRUE(IterateUntil([&] { return KeyvalIn(std::stoi(q), 0) == GDK_KEY_a; }));
    const int before = page_.closeRequests;
    // The variables are named for the US letters: the key q types A on AZERTY, and the key a types
    // Q. Of the two presses only the second may ask to close, so the count must rise by exactly
    // one.
    ASSERT_TRUE(page_.Send("key ctrl+" + q));
    ASSERT_TRUE(page_.Send("key ctrl+" + a));  // Q on AZERTY
    ASSERT_TRUE(IterateUntil([&] { return page_.closeRequests > before; }));
    EXPECT_EQ(page_.closeRequests, before + 1) << "Ctrl with the key that types A closed";
  }
  // The block above has ended and its ServerLayout with it, so the R key should type r in the
  // first group again.
  EXPECT_TRUE(IterateUntil([&] { return KeyvalIn(std::stoi(r), 0) == GDK_KEY_r; }))
      << "the server's layout was not set back";
}

TEST_F(KeysTest, FindBarFindsMatchesSaysWhenNoneAndLeavesTheViewAsItWas) {
  Load("/find.html");
  GtkWidget* view = GTK_WIDGET(page_.View());
  GtkWidget* window = GTK_WIDGET(page_.Window());
  // Taken before the bar is ever opened, to be compared while it is open and after it has closed.
  const int width = gtk_widget_get_width(view);
  const int height = gtk_widget_get_height(view);
  const std::string pageSize = Script("innerWidth + 'x' + innerHeight");
  ASSERT_EQ(FindWidget(window, "GtkSearchEntry"), nullptr) << "a find bar before Ctrl+F";
  // Gives the selected text and the id of the element that holds it, as in "needle@a". The id
  // tells one match from another when the text is the same; with nothing selected it reads
  // "@undefined".
  const auto selected = [&] {
    return Script("getSelection().toString() + '@' + getSelection().anchorNode?.parentNode.id");
  };

  ASSERT_TRUE(page_.Send("key ctrl+f"));
  ASSERT_TRUE(IterateUntil([&] { return FindWidget(window, "GtkSearchEntry") != nullptr; }));
  GtkWidget* entry = FindWidget(window, "GtkSearchEntry");
  // The focus sits on the GtkText inside the search entry, not on the entry itself. Letters typed
  // before it arrives there would go to the page.
  ASSERT_TRUE(IterateUntil([&] { return gtk_widget_has_focus(FindWidget(entry, "GtkText")); }));

  ASSERT_TRUE(page_.Send("type needle"));
  EXPECT_TRUE(IterateUntil([&] { return selected() == "needle@a"; })) << selected();
  ASSERT_TRUE(page_.Send("key Return"));
  EXPECT_TRUE(IterateUntil([&] { return selected() == "needle@b"; })) << selected();
  ASSERT_TRUE(page_.Send("key shift+Return"));
  EXPECT_TRUE(IterateUntil([&] { return selected() == "needle@a"; })) << selected();

  GtkWidget* status = FindWidget(window, "GtkLabel");
  ASSERT_NE(status, nullptr);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(status)), "");
  // Typed after what is already in the entry, so the search is now for "needlexyzzy", which the
  // page must not contain.
  ASSERT_TRUE(page_.Send("type xyzzy"));
  EXPECT_TRUE(IterateUntil([&] {
    return g_strcmp0(gtk_label_get_text(GTK_LABEL(status)), "No matches") == 0;
  })) << gtk_label_get_text(GTK_LABEL(status));

  // While the bar is open the view keeps its size: it floats over the page.
  EXPECT_EQ(gtk_widget_get_width(view), width);
  ASSERT_TRUE(page_.Send("key Escape"));
  ASSERT_TRUE(IterateUntil([&] { return FindWidget(window, "GtkSearchEntry") == nullptr; }));
  // The focus has to return to the page, or the keys that follow would not reach it.
  EXPECT_TRUE(gtk_widget_has_focus(view));
  EXPECT_EQ(gtk_widget_get_width(view), width);
  EXPECT_EQ(gtk_widget_get_height(view), height);
  EXPECT_EQ(Script("innerWidth + 'x' + innerHeight"), pageSize);

  // Opened again, it starts empty and finds anew.
  ASSERT_TRUE(page_.Send("key ctrl+f"));
  ASSERT_TRUE(IterateUntil([&] { return FindWidget(window, "GtkSearchEntry") != nullptr; }));
  // Had the earlier text been kept, this would be added to it and "other" alone would not be
  // found.
  ASSERT_TRUE(page_.Send("type other"));
  EXPECT_TRUE(IterateUntil([&] { return selected() == "other@b"; })) << selected();
  ASSERT_TRUE(page_.Send("key Escape"));
  ASSERT_TRUE(IterateUntil([&] { return FindWidget(window, "GtkSearchEntry") == nullptr; }));
}

}  // namespace
}  // namespace e2e
