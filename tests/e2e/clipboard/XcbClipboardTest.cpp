// The X11 clipboard device against real owners on a real X server: xclip, and a small owner of
// our own that misbehaves on purpose.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Child.h"
#include "ClipboardContract.h"
#include "RunUntil.h"
#include "TestLocale.h"
#include "XcbClipboard.h"

namespace {

using desktop::XcbClipboard;
using namespace std::string_view_literals;

// Runs the main loop for a while, for what may or may not come; gives how often it woke.
int RunFor(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  int wakes = 0;
  RunUntil([&] { return ++wakes, std::chrono::steady_clock::now() >= end; });
  return wakes;
}

std::u16string Utf16(std::string_view utf8) {
  glong length = 0;
  gunichar2* chars =
      g_utf8_to_utf16(utf8.data(), static_cast<glong>(utf8.size()), nullptr, &length, nullptr);
  std::u16string text(reinterpret_cast<const char16_t*>(chars), static_cast<std::size_t>(length));
  g_free(chars);
  return text;
}

bool Contains(const std::optional<std::u16string>& text, std::u16string_view part) {
  return text && text->find(part) != std::u16string::npos;
}

// The top-level windows, for finding the one a device makes.
std::vector<xcb_window_t> TopLevelWindows(xcb_connection_t* connection) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_query_tree_reply_t* tree =
      xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
  if (tree == nullptr) return {};
  const xcb_window_t* children = xcb_query_tree_children(tree);
  std::vector<xcb_window_t> windows(children, children + xcb_query_tree_children_length(tree));
  std::free(tree);
  std::sort(windows.begin(), windows.end());
  return windows;
}

// The device's window on the X server, found by what its making added to the top level.
xcb_window_t DeviceWindow(xcb_connection_t* connection, const std::vector<xcb_window_t>& before) {
  std::vector<xcb_window_t> made;
  const std::vector<xcb_window_t> after = TopLevelWindows(connection);
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(made));
  return made.size() == 1 ? made.front() : XCB_NONE;
}

class XcbClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run me through with-xvfb.sh";
    clipboard_ = std::make_unique<XcbClipboard>();
    ASSERT_TRUE(RunUntil([&] { return !clipboard_->Fetching(); }));
    ASSERT_EQ(clipboard_->Snapshot().failure, std::nullopt) << "the X display is unusable";
  }

  // xclip stays behind serving the clipboard, until another owner takes it.
  static void CopyWithXclip(std::string_view bytes, std::string_view target = "UTF8_STRING") {
    char path[] = "/tmp/kumoyari-clip-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::ssize(bytes));
    const std::string command = "xclip -selection clipboard -t '" + std::string(target) + "' -i " +
                                path + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    std::remove(path);
    ASSERT_EQ(status, 0) << command;
  }

  // Waits for the next owner to show, and for its text to be fetched or given up on.
  bool AwaitNewOwner(std::uint64_t before) {
    return RunUntil([&] { return clipboard_->Generation() > before && !clipboard_->Fetching(); });
  }

  // What a tick would read: nothing when no text is offered, else the text or the reason.
  struct Read {
    bool hasText = false;
    std::optional<std::u16string> reason;
    std::optional<std::u16string> text;
  };
  Read ReadClipboard() {
    Read read;
    const backend::ClipboardSnapshot snapshot = clipboard_->Snapshot();
    read.hasText = snapshot.text.has_value() || snapshot.failure.has_value();
    read.reason = snapshot.failure;
    if (snapshot.text) read.text = std::u16string(snapshot.text->View());
    return read;
  }

  void ExpectText(const std::u16string& expected) {
    const Read read = ReadClipboard();
    EXPECT_TRUE(read.hasText);
    EXPECT_EQ(read.reason, std::nullopt);
    ASSERT_TRUE(read.text.has_value());
    if (expected.size() < 1000) {
      EXPECT_EQ(*read.text, expected);
    } else {
      ASSERT_EQ(read.text->size(), expected.size());
      EXPECT_TRUE(*read.text == expected);
    }
  }

  void CopyAndExpect(std::string_view bytes, const std::u16string& expected) {
    const std::uint64_t before = clipboard_->Generation();
    CopyWithXclip(bytes);
    ASSERT_TRUE(AwaitNewOwner(before));
    ExpectText(expected);
  }

  // An owner of our own that is still the owner: let the device see it go, so that its going
  // does not reach the next test.
  void EndOwner(Child& owner) {
    const std::uint64_t before = clipboard_->Generation();
    owner.Kill();
    EXPECT_TRUE(AwaitNewOwner(before));
  }

  std::unique_ptr<XcbClipboard> clipboard_;
};

TEST_F(XcbClipboardTest, ReadsEachTextTargetAsUtf16UpToTheFirstNul) {
  struct Case {
    const char* name;
    std::string_view bytes;
    std::string_view target;
    std::u16string expected;
  };
  const std::string hundred(100, 'x');
  const Case cases[] = {
      {"100 bytes", hundred, "UTF8_STRING", std::u16string(100, u'x')},
      {"Japanese", "クリップボードの http://例え.jp/パス", "UTF8_STRING",
       u"クリップボードの http://例え.jp/パス"},
      {"NUL inside", "before\0after"sv, "UTF8_STRING", u"before"},
      {"NUL first", "\0after"sv, "UTF8_STRING", u""},
      {"invalid UTF-8", "a\xff\xfe b \xe3\x81", "UTF8_STRING", u"a\uFFFD\uFFFD b \uFFFD\uFFFD"},
      {"text/plain", "http://example.test/ü", "text/plain;charset=utf-8", u"http://example.test/ü"},
      {"STRING is Latin-1", "caf\xe9 \xa9", "STRING", u"café ©"},
      {"TEXT", "http://example.test/", "TEXT", u"http://example.test/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = clipboard_->Generation();
    CopyWithXclip(c.bytes, c.target);
    ASSERT_TRUE(AwaitNewOwner(before));
    ExpectText(c.expected);
  }
}

TEST_F(XcbClipboardTest, LargeTextsArriveWhole) {
  // Above about 1 MB xclip switches to an incremental transfer, whose parts split characters.
  for (const std::size_t size : {std::size_t{2} << 20, std::size_t{20} << 20}) {
    SCOPED_TRACE(size);
    std::string text;
    text.reserve(size + 64);
    for (int line = 0; text.size() < size; ++line) {
      text += "http://example.test/" + std::to_string(line) + " 長い行\n";
    }
    CopyAndExpect(text, Utf16(text));
  }
}

TEST_F(XcbClipboardTest, TextAlreadyThereAtStartIsRead) {
  CopyAndExpect("http://example.test/early", u"http://example.test/early");
  clipboard_.reset();
  clipboard_ = std::make_unique<XcbClipboard>();
  ASSERT_TRUE(RunUntil([&] { return !clipboard_->Fetching(); }));
  ExpectText(u"http://example.test/early");
}

// A program's first read starts while the rest of it starts: the owner there is asked for its
// targets as the device is made, before any loop runs, and its answer waits on our window.
TEST_F(XcbClipboardTest, AnOwnerThereAtStartIsAskedBeforeTheLoopRuns) {
  CopyAndExpect("http://example.test/asked-early", u"http://example.test/asked-early");
  clipboard_.reset();
  xcb_connection_t* observer = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(observer));
  const std::vector<xcb_window_t> before = TopLevelWindows(observer);
  clipboard_ = std::make_unique<XcbClipboard>();
  const xcb_window_t window = DeviceWindow(observer, before);
  ASSERT_NE(window, XCB_NONE);

  // The loop is not run: only what the making sent can reach the owner. As long as RunUntil
  // waits: a loaded machine may keep the owner from answering for seconds.
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    xcb_list_properties_reply_t* list =
        xcb_list_properties_reply(observer, xcb_list_properties(observer, window), nullptr);
    ASSERT_NE(list, nullptr);
    const xcb_atom_t* atoms = xcb_list_properties_atoms(list);
    for (int j = 0; j < xcb_list_properties_atoms_length(list); ++j) {
      xcb_get_property_reply_t* property = xcb_get_property_reply(
          observer, xcb_get_property(observer, 0, window, atoms[j], XCB_ATOM_ANY, 0, 64), nullptr);
      if (property != nullptr && property->type == XCB_ATOM_ATOM) answered = true;
      std::free(property);
    }
    std::free(list);
  }
  xcb_disconnect(observer);
  EXPECT_TRUE(answered) << "no owner's list of targets reached the device's window";

  ASSERT_TRUE(RunUntil([&] { return !clipboard_->Fetching(); }));
  ExpectText(u"http://example.test/asked-early");
}

TEST_F(XcbClipboardTest, ASlowPartOfAnIncrementalTransferIsWaitedFor) {
  const std::uint64_t before = clipboard_->Generation();
  Child owner({KUMOYARI_MISBEHAVING_OWNER, "incr-slow"});
  // Its second part comes 1.2 s late: the owner is overdue a while, then the text is whole.
  ASSERT_TRUE(RunUntil([&] {
    return clipboard_->Generation() > before && clipboard_->Snapshot().text.has_value();
  }));
  EXPECT_EQ(clipboard_->Snapshot().text->View(), u"a part of a long texta part of a long text");
  EXPECT_EQ(clipboard_->Snapshot().failure, std::nullopt);
  EndOwner(owner);
}

// The process's resident memory at its peak so far, in KiB.
long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

TEST_F(XcbClipboardTest, AnEndlessTransferStaysUnderTheLimitAndAGoodOwnerIsFollowedAfter) {
  const long peakBefore = PeakResidentKb();
  const std::uint64_t before = clipboard_->Generation();
  Child owner({KUMOYARI_MISBEHAVING_OWNER, "incr-endless"});
  ASSERT_TRUE(RunUntil([&] {
    return clipboard_->Generation() > before && Contains(clipboard_->Snapshot().failure, u"64 MiB");
  }));
  // It goes on sending; the parts are thrown away unread.
  RunFor(std::chrono::seconds(2));
  const long grownKb = PeakResidentKb() - peakBefore;
  std::printf("peak memory grew by %ld KiB under an endless transfer\n", grownKb);
  EXPECT_LT(grownKb, 100 * 1024) << "the limit is 64 MiB";

  CopyAndExpect("http://example.test/after", u"http://example.test/after");
}

TEST_F(XcbClipboardTest, LateAnswerToAnAbandonedRequestIsDropped) {
  std::uint64_t before = clipboard_->Generation();
  Child first({KUMOYARI_MISBEHAVING_OWNER, "late"});
  ASSERT_TRUE(AwaitNewOwner(before));
  EXPECT_TRUE(Contains(ReadClipboard().reason, u"did not answer"));

  // While the device waits for the second owner's text, the first owner's answer comes in: the
  // same target, but for an older request.
  before = clipboard_->Generation();
  Child second({KUMOYARI_MISBEHAVING_OWNER, "late"});
  ASSERT_TRUE(AwaitNewOwner(before));
  ASSERT_TRUE(RunUntil([&] { return first.Exited(); }));
  Read read = ReadClipboard();
  EXPECT_EQ(read.text, std::nullopt);
  EXPECT_TRUE(Contains(read.reason, u"did not answer"));

  // And the second one's answer, after its clipboard has gone to xclip.
  CopyAndExpect("http://example.test/fresh", u"http://example.test/fresh");
  const std::uint64_t fresh = clipboard_->Generation();
  ASSERT_TRUE(RunUntil([&] { return second.Exited(); }));
  RunFor(std::chrono::milliseconds(300));
  EXPECT_EQ(clipboard_->Generation(), fresh);
  ExpectText(u"http://example.test/fresh");
}

// Plays the contract's owners with xclip and the misbehaving owner, on a device of its own.
class XcbDriver final : public contract::Driver {
 public:
  XcbDriver() : killer_(xcb_connect(nullptr, nullptr)) {
    const std::vector<xcb_window_t> before = TopLevelWindows(killer_);
    clipboard_ = std::make_unique<XcbClipboard>();
    window_ = DeviceWindow(killer_, before);
  }
  ~XcbDriver() override {
    owners_.clear();
    clipboard_.reset();
    xcb_disconnect(killer_);
  }

  backend::ClipboardDevice& Device() override { return *clipboard_; }
  void Start(contract::Owner owner) override {
    using contract::Owner;
    const std::string text = UnicodeString(contract::kText).ToUtf8();
    switch (owner) {
      case Owner::Text:
      case Owner::SameTextAgain:
        Spawn({"xclip", "-quiet", "-selection", "clipboard", "-i", Write(text)});
        break;
      case Owner::NonText:
        Spawn({"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i",
               Write("\x89PNG\r\n\x1a\n")});
        break;
      case Owner::Hung:
        Spawn({KUMOYARI_MISBEHAVING_OWNER, "late", "2500", text});
        break;
      case Owner::Refuses:
        Spawn({KUMOYARI_MISBEHAVING_OWNER, "refuse"});
        break;
      case Owner::Vanishes:
        Spawn({KUMOYARI_MISBEHAVING_OWNER, "incr-die"});
        break;
      case Owner::Oversize:
        Spawn({KUMOYARI_MISBEHAVING_OWNER, "incr-endless"});
        break;
      case Owner::Unusable:
        // The server closes the device's connection, as when the display goes away.
        xcb_kill_client(killer_, window_);
        xcb_flush(killer_);
        break;
      case Owner::Secret:
      case Owner::SecretThenPlain:
        Spawn({KUMOYARI_MISBEHAVING_OWNER, "hint", "secret", text});
        break;
      case Owner::OtherHint:
        Spawn({KUMOYARI_MISBEHAVING_OWNER, "hint", "public", text});
        break;
      case Owner::SecretNonText:
        Spawn({KUMOYARI_MISBEHAVING_OWNER, "hint", "secret", "-"});
        break;
      case Owner::HintHung:
        Spawn({KUMOYARI_MISBEHAVING_OWNER, "hint-late", "2500", "secret", text});
        break;
      case Owner::HintEndless:
        Spawn({KUMOYARI_MISBEHAVING_OWNER, "hint-endless", text});
        break;
      case Owner::LongHint:
        Spawn({KUMOYARI_MISBEHAVING_OWNER, "hint", contract::kLongHint, text});
        break;
      case Owner::HintRefused:
        Spawn({KUMOYARI_MISBEHAVING_OWNER, "hint-refuse", text});
        break;
      case Owner::SecretAppears:
        Spawn({KUMOYARI_MISBEHAVING_OWNER, "hint-again", text});
        break;
    }
  }
  // The other owners do what they do by themselves.
  void Finish(contract::Owner owner) override {
    if (owner == contract::Owner::SecretThenPlain) {
      Spawn({"xclip", "-quiet", "-selection", "clipboard", "-i",
             Write(UnicodeString(contract::kText).ToUtf8())});
    } else if (owner == contract::Owner::SecretAppears) {
      owners_.back()->Signal(SIGUSR1);
    }
  }
  bool Await(const std::function<bool(const backend::ClipboardSnapshot&)>& done) override {
    return RunUntil([&] { return !clipboard_->Fetching() && done(clipboard_->Snapshot()); });
  }

  xcb_window_t Window() const { return window_; }

 private:
  void Spawn(std::vector<std::string> args) {
    owners_.push_back(std::make_unique<Child>(std::move(args)));
  }
  std::string Write(std::string_view bytes) {
    char path[] = "/tmp/kumoyari-clip-XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::ssize(bytes));
    files_.push_back(path);
    return path;
  }

  xcb_connection_t* killer_;
  std::unique_ptr<XcbClipboard> clipboard_;
  xcb_window_t window_ = XCB_NONE;
  std::vector<std::unique_ptr<Child>> owners_;
  struct Files {
    std::vector<std::string> paths;
    void push_back(std::string path) { paths.push_back(std::move(path)); }
    ~Files() {
      for (const std::string& path : paths) std::remove(path.c_str());
    }
  } files_;
};

class XcbContractTest : public ::testing::TestWithParam<contract::Case> {};

TEST_P(XcbContractTest, ShowsWhatTheOwnerGives) {
  XcbDriver driver;
  ASSERT_NE(driver.Window(), XCB_NONE);
  contract::Run(driver, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Owners, XcbContractTest, ::testing::ValuesIn(contract::kCases),
                         contract::CaseName);

TEST(XcbClipboardLost, ALostConnectionIsNotWatchedAgain) {
  XcbDriver driver;
  ASSERT_NE(driver.Window(), XCB_NONE);
  driver.Start(contract::Owner::Unusable);
  ASSERT_TRUE(driver.Await([](const backend::ClipboardSnapshot& s) {
    return Contains(s.failure, u"connection to the X display was lost");
  }));
  // Its socket stays closed: a device still watching it would wake the loop without pause.
  // Idle, the loop wakes every 20 ms here.
  EXPECT_LT(RunFor(std::chrono::milliseconds(200)), 100);
  EXPECT_TRUE(Contains(driver.Device().Snapshot().failure, u"lost"));
}

TEST(XcbClipboardWithoutDisplay, OffersNoTextAndGivesAReason) {
  const char* saved = std::getenv("DISPLAY");
  const std::string original = saved != nullptr ? saved : "";
  struct Case {
    const char* display;
    std::u16string_view reason;
  };
  for (const Case& c : {Case{nullptr, u"no X display"}, Case{"", u"no X display"},
                        Case{":4242", u"cannot connect to the X display :4242"}}) {
    SCOPED_TRACE(c.display != nullptr ? c.display : "(unset)");
    if (c.display != nullptr) {
      setenv("DISPLAY", c.display, 1);
    } else {
      unsetenv("DISPLAY");
    }
    XcbClipboard clipboard;
    RunFor(std::chrono::milliseconds(50));
    const backend::ClipboardSnapshot snapshot = clipboard.Snapshot();
    EXPECT_TRUE(Contains(snapshot.failure, c.reason));
    EXPECT_EQ(snapshot.text, std::nullopt);
  }
  if (saved != nullptr) setenv("DISPLAY", original.c_str(), 1);
}

}  // namespace

namespace {

TEST(XcbClipboardMessages, AreInTheUsersLanguage) {
  // As a Japanese user has it: the locale, not LANGUAGE, which glibc ignores under C.UTF-8.
  TestLocale japanese("ja_JP", "UTF-8", "ja_JP.UTF-8");
  ASSERT_TRUE(japanese.Compiled())
      << "localedef could not build ja_JP.UTF-8 (status " << japanese.Status() << ")";
  const auto saved = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto restore = [](const char* name, const std::optional<std::string>& value) {
    value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  };
  const auto display = saved("DISPLAY"), language = saved("LANGUAGE"), locPath = saved("LOCPATH");
  const char* savedLocale = setlocale(LC_ALL, nullptr);
  const std::string locale = savedLocale != nullptr ? savedLocale : "C";
  unsetenv("LANGUAGE");
  setenv("LOCPATH", japanese.Folder().c_str(), 1);
  ASSERT_NE(setlocale(LC_ALL, "ja_JP.UTF-8"), nullptr);
  unsetenv("DISPLAY");
  {
    XcbClipboard clipboard;
    EXPECT_EQ(clipboard.Snapshot().failure,
              u"X ディスプレイが設定されていません（DISPLAY が空です）");
  }
  restore("LOCPATH", locPath);
  setlocale(LC_ALL, locale.c_str());
  restore("LANGUAGE", language);
  restore("DISPLAY", display);
}

}  // namespace
