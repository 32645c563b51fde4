// The Wayland clipboard device inside a real compositor (run through with-wayland.sh): wl-copy
// as the owner, and a small owner of our own that misbehaves on purpose.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Child.h"
#include "ClipboardContract.h"
#include "RunUntil.h"
#include "WaylandClipboard.h"

namespace {

using desktop::WaylandClipboard;
using namespace std::string_view_literals;
using namespace std::chrono_literals;

void RunFor(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  RunUntil([&] { return std::chrono::steady_clock::now() >= end; });
}

std::u16string Utf16(std::string_view utf8) {
  glong length = 0;
  gunichar2* chars =
      g_utf8_to_utf16(utf8.data(), static_cast<glong>(utf8.size()), nullptr, &length, nullptr);
  std::u16string text(reinterpret_cast<const char16_t*>(chars), static_cast<std::size_t>(length));
  g_free(chars);
  return text;
}

// A process of the test's own, ended by its id.
// wl-copy in the foreground serves the text until another owner takes over or it is ended.
std::unique_ptr<Child> WlCopy(std::string_view bytes, std::vector<std::string> options = {}) {
  char path[] = "/tmp/kumoyari-wl-clip-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  close(fd);
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::ssize(bytes));
  std::vector<std::string> args = {"wl-copy", "--foreground"};
  args.insert(args.end(), options.begin(), options.end());
  auto child = std::make_unique<Child>(std::move(args), path);
  child->RemoveWhenDone(path);
  EXPECT_TRUE(child->Running());
  return child;
}

// The globals the compositor lists, asked as any client would.
std::set<std::string> Globals() {
  std::set<std::string> offered;
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return offered;
  static constexpr wl_registry_listener kListener = {
      [](void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
        static_cast<std::set<std::string>*>(data)->emplace(interface);
      },
      [](void*, wl_registry*, std::uint32_t) {}};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kListener, &offered);
  wl_display_roundtrip(display);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return offered;
}

// What a client must watch through there: the standard protocol where offered, else wlroots' own.
// Empty where the compositor offers neither, which fails where the harness's compositor is one
// that must offer data control (all but mutter).
std::string ExpectedDataControl() {
  const std::set<std::string> offered = Globals();
  const char* compositor = std::getenv("KUMOYARI_COMPOSITOR");
  const bool needed = compositor != nullptr && std::string_view(compositor) != "mutter";
  for (const char* name : {"ext_data_control_manager_v1", "zwlr_data_control_manager_v1"}) {
    if (offered.contains(name)) return name;
  }
  if (needed) ADD_FAILURE() << compositor << " offers no data-control protocol";
  return {};
}

// Started once it says it owns the clipboard, through the protocol expected here.
std::unique_ptr<Child> StartedOwner(std::vector<std::string> args) {
  auto child = std::make_unique<Child>(std::move(args), std::string(), true);
  const std::string said = child->ReadLine(30s);
  EXPECT_EQ(said, "owning through " + ExpectedDataControl()) << "the test owner did not start";
  return child;
}

std::unique_ptr<Child> MisbehavingOwner(const char* mode, std::string_view text) {
  return StartedOwner({KUMOYARI_WAYLAND_OWNER, mode, std::string(text)});
}

class WaylandClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run me through with-wayland.sh";
    clipboard_ = std::make_unique<WaylandClipboard>();
    ASSERT_TRUE(clipboard_->Usable()) << ToUtf8(clipboard_->Reason());
    ASSERT_EQ(clipboard_->Protocol(), ExpectedDataControl());
    // The selection as it is when we come: whatever an earlier test left.
    RunFor(200ms);
    ASSERT_TRUE(RunUntil([&] { return !clipboard_->Fetching(); }));
  }

  static std::string ToUtf8(std::u16string_view text) {
    gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.data()),
                                  static_cast<glong>(text.size()), nullptr, nullptr, nullptr);
    std::string result = utf8 != nullptr ? utf8 : "";
    g_free(utf8);
    return result;
  }

  // Waits for a selection newer than `before` and for its text to arrive or fail.
  bool AwaitNewSelection(std::uint64_t before) {
    return RunUntil([&] {
      const backend::ClipboardSnapshot s = clipboard_->Snapshot();
      return s.generation != before && (s.text || s.failure);
    });
  }

  void TearDown() override { owners_.clear(); }

  std::unique_ptr<WaylandClipboard> clipboard_;
  std::vector<std::unique_ptr<Child>> owners_;
};

TEST_F(WaylandClipboardTest, TextsArriveWholeAsUtf16UpToTheFirstNul) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string expected;
  };
  // Japanese among the ASCII, so that a cut inside a UTF-8 sequence would show.
  auto big = [](std::size_t bytes) {
    std::string text = "http://example.test/?";
    while (text.size() + 9 <= bytes) text += "x日本y";
    text.resize(bytes, 'z');
    return text;
  };
  const Case cases[] = {
      {"100 bytes", big(100), Utf16(big(100))},
      {"2 MB", big(2'000'000), Utf16(big(2'000'000))},
      {"20 MB", big(20'000'000), Utf16(big(20'000'000))},
      {"NUL inside", std::string("http://a.test/\0after"sv), u"http://a.test/"},
      {"invalid UTF-8", "a\xff b", u"a\uFFFD b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t before = clipboard_->Snapshot().generation;
    owners_.push_back(WlCopy(c.bytes));
    ASSERT_TRUE(AwaitNewSelection(before));
    const backend::ClipboardSnapshot s = clipboard_->Snapshot();
    EXPECT_EQ(s.failure, std::nullopt);
    ASSERT_TRUE(s.text.has_value());
    ASSERT_EQ(s.text->Length(), c.expected.size());
    EXPECT_TRUE(s.text->View() == c.expected);
  }
}

// The tick tells "the same text again" from a new one by the text; the device must still show
// every copy as a new selection, and a primary selection as none.
TEST_F(WaylandClipboardTest, EachCopyIsANewGenerationAndThePrimarySelectionIsNeverRead) {
  const std::string text = "see http://example.test/same";
  std::uint64_t before = clipboard_->Snapshot().generation;
  owners_.push_back(WlCopy(text));
  ASSERT_TRUE(AwaitNewSelection(before));
  const std::uint64_t first = clipboard_->Snapshot().generation;

  owners_.push_back(WlCopy(text));
  ASSERT_TRUE(AwaitNewSelection(first));
  const backend::ClipboardSnapshot again = clipboard_->Snapshot();
  EXPECT_NE(again.generation, first);
  ASSERT_TRUE(again.text.has_value());
  EXPECT_TRUE(again.text->View() == Utf16(text));

  owners_.push_back(WlCopy("http://example.test/primary", {"--primary"}));
  RunFor(1500ms);
  // wl-copy quits where it could not take the primary selection, which would prove nothing.
  // KWin lets no client without a focused window take it; wlroots lets data control do so.
  if (owners_.back()->Exited()) {
    ASSERT_STRNE(std::getenv("KUMOYARI_COMPOSITOR"), "sway") << "wl-copy took no primary selection";
    std::printf("wl-copy cannot take the primary selection here; that part is not tried\n");
  }
  const backend::ClipboardSnapshot after = clipboard_->Snapshot();
  EXPECT_EQ(after.generation, again.generation);
  ASSERT_TRUE(after.text.has_value());
  EXPECT_TRUE(after.text->View() == Utf16(text));
}

TEST_F(WaylandClipboardTest, AnOwnerThatQuitsLeavesAnEmptyClipboardNotAFailure) {
  const std::uint64_t before = clipboard_->Snapshot().generation;
  owners_.push_back(WlCopy("http://example.test/gone"));
  ASSERT_TRUE(AwaitNewSelection(before));
  const std::uint64_t held = clipboard_->Snapshot().generation;
  owners_.back()->Kill();
  ASSERT_TRUE(RunUntil([&] { return clipboard_->Snapshot().generation != held; }));
  RunFor(1500ms);
  const backend::ClipboardSnapshot s = clipboard_->Snapshot();
  EXPECT_EQ(s.text, std::nullopt);
  EXPECT_EQ(s.failure, std::nullopt);
}

// One failure per owner (the generation stays, so it is told once); a late text is still taken;
// the next owner starts afresh.
TEST_F(WaylandClipboardTest, AHungOwnerFailsOnceAndTheNextCopyIsRead) {
  const std::uint64_t before = clipboard_->Snapshot().generation;
  owners_.push_back(MisbehavingOwner("hang", "x"));
  ASSERT_TRUE(AwaitNewSelection(before));
  const backend::ClipboardSnapshot failed = clipboard_->Snapshot();
  ASSERT_TRUE(failed.failure.has_value());
  EXPECT_NE(ToUtf8(*failed.failure).find("did not answer"), std::string::npos);
  EXPECT_EQ(failed.text, std::nullopt);
  RunFor(1500ms);
  EXPECT_EQ(clipboard_->Snapshot().generation, failed.generation);

  owners_.push_back(WlCopy("http://example.test/after"));
  ASSERT_TRUE(AwaitNewSelection(failed.generation));
  const backend::ClipboardSnapshot good = clipboard_->Snapshot();
  EXPECT_EQ(good.failure, std::nullopt);
  ASSERT_TRUE(good.text.has_value());
  EXPECT_TRUE(good.text->View() == u"http://example.test/after");
}

TEST_F(WaylandClipboardTest, ALateOwnersTextIsTakenAfterItsFailure) {
  const std::uint64_t before = clipboard_->Snapshot().generation;
  owners_.push_back(
      StartedOwner({KUMOYARI_WAYLAND_OWNER, "late", "2500", "http://example.test/late"}));
  ASSERT_TRUE(AwaitNewSelection(before));
  const backend::ClipboardSnapshot failed = clipboard_->Snapshot();
  ASSERT_TRUE(failed.failure.has_value());
  ASSERT_TRUE(RunUntil([&] { return clipboard_->Snapshot().text.has_value(); }));
  const backend::ClipboardSnapshot late = clipboard_->Snapshot();
  EXPECT_EQ(late.generation, failed.generation);
  EXPECT_EQ(late.failure, std::nullopt);
  EXPECT_TRUE(late.text->View() == u"http://example.test/late");
}

TEST_F(WaylandClipboardTest, ATextOverTheLimitIsRefusedAsItArrives) {
  const std::uint64_t before = clipboard_->Snapshot().generation;
  owners_.push_back(WlCopy(std::string(WaylandClipboard::kMaxTextBytes + 1, 'h')));
  ASSERT_TRUE(AwaitNewSelection(before));
  const backend::ClipboardSnapshot s = clipboard_->Snapshot();
  EXPECT_EQ(s.text, std::nullopt);
  ASSERT_TRUE(s.failure.has_value());
  EXPECT_NE(ToUtf8(*s.failure).find("64 MiB"), std::string::npos);
  EXPECT_FALSE(clipboard_->Fetching());
}

}  // namespace

namespace {

// The sockets this process has open: the device's connection is the one it adds.
std::set<int> OpenSockets() {
  std::set<int> sockets;
  for (int fd = 0; fd < 1024; ++fd) {
    struct stat info = {};
    if (fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode)) sockets.insert(fd);
  }
  return sockets;
}

std::string Utf8(std::u16string_view text) {
  return UnicodeString(text).ToUtf8();
}

// Plays the contract's owners in the compositor: wl-copy and our misbehaving owner.
class WaylandDriver final : public contract::Driver {
 public:
  WaylandDriver() {
    const std::set<int> before = OpenSockets();
    device_ = std::make_unique<WaylandClipboard>();
    for (int fd : OpenSockets()) {
      if (!before.contains(fd)) connection_.push_back(fd);
    }
  }

  backend::ClipboardDevice& Device() override { return *device_; }
  std::string_view Protocol() const { return device_->Protocol(); }

  void Start(contract::Owner owner) override {
    using contract::Owner;
    const std::string text = Utf8(contract::kText);
    switch (owner) {
      case Owner::Text:
      case Owner::SameTextAgain:
        owners_.push_back(WlCopy(text));
        break;
      case Owner::NonText:
        owners_.push_back(WlCopy("\x89PNG\r\n", {"--type", "image/png"}));
        break;
      case Owner::Hung:
        owners_.push_back(MisbehavingOwner("held", text));
        held_ = owners_.back().get();
        break;
      case Owner::Vanishes:
        owners_.push_back(MisbehavingOwner("quit", text));
        break;
      case Owner::Oversize:
        owners_.push_back(WlCopy(std::string(WaylandClipboard::kMaxTextBytes + 1, 'h')));
        break;
      case Owner::Unusable:
        // The compositor going away, as the device sees it: its connection ends.
        ASSERT_EQ(connection_.size(), 1u);
        shutdown(connection_.front(), SHUT_RDWR);
        break;
      case Owner::Refuses:
      case Owner::HintRefused:
        FAIL() << "no such owner on Wayland";
      case Owner::Secret:
      case Owner::SecretThenPlain:
        owners_.push_back(Serving(text, {"--hint", "secret"}));
        break;
      case Owner::OtherHint:
        owners_.push_back(Serving(text, {"--hint", "public"}));
        break;
      case Owner::SecretNonText:
        owners_.push_back(Serving(text, {"--hint", "secret", "--no-text"}));
        break;
      case Owner::HintHung:
        owners_.push_back(Serving(text, {"--hint-held", "secret"}));
        held_ = owners_.back().get();
        break;
      case Owner::HintEndless:
        owners_.push_back(Serving(text, {"--hint-endless"}));
        break;
      case Owner::LongHint:
        owners_.push_back(Serving(text, {"--hint", contract::kLongHint}));
        break;
      case Owner::SecretAppears:
        owners_.push_back(Serving(text, {"--hint-again"}));
        held_ = owners_.back().get();
        break;
    }
  }

  void Finish(contract::Owner owner) override {
    using contract::Owner;
    if ((owner == Owner::Hung || owner == Owner::HintHung || owner == Owner::SecretAppears) &&
        held_ != nullptr) {
      held_->Signal(SIGUSR1);
    } else if (owner == Owner::SecretThenPlain) {
      owners_.push_back(WlCopy(Utf8(contract::kText)));
    }
  }

  bool Await(const std::function<bool(const backend::ClipboardSnapshot&)>& done) override {
    return RunUntil([&] { return done(device_->Snapshot()); });
  }

 private:
  // Our owner, writing its text as soon as asked, with the options given.
  static std::unique_ptr<Child> Serving(const std::string& text, std::vector<std::string> options) {
    std::vector<std::string> args = {KUMOYARI_WAYLAND_OWNER, "late", "0", text};
    args.insert(args.end(), options.begin(), options.end());
    return StartedOwner(std::move(args));
  }

  std::unique_ptr<WaylandClipboard> device_;
  std::vector<int> connection_;
  std::vector<std::unique_ptr<Child>> owners_;
  Child* held_ = nullptr;
};

// Every case of the table but a refusal: Wayland has none. An owner closes the pipe it was given,
// and whether it wrote nothing or meant to refuse, what it handed over is an empty text.
std::vector<contract::Case> WaylandCases() {
  std::vector<contract::Case> cases;
  for (const contract::Case& c : contract::kCases) {
    if (c.owner != contract::Owner::Refuses && c.owner != contract::Owner::HintRefused) {
      cases.push_back(c);
    }
  }
  return cases;
}

class WaylandContract : public ::testing::TestWithParam<contract::Case> {};

TEST_P(WaylandContract, ShowsWhatEveryDeviceShows) {
  ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run me through with-wayland.sh";
  WaylandDriver driver;
  ASSERT_EQ(driver.Protocol(), ExpectedDataControl());
  contract::Run(driver, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, WaylandContract, ::testing::ValuesIn(WaylandCases()),
                         contract::CaseName);

// The protocol the compositor's registry says must be picked, or, where it offers none (mutter),
// a reason that says so.
TEST(WaylandClipboardProtocol, IsFoundWhereTheCompositorOffersItAndExplainedWhereNot) {
  ASSERT_NE(std::getenv("KUMOYARI_COMPOSITOR"), nullptr) << "run me through with-wayland.sh";
  const std::string expected = ExpectedDataControl();
  desktop::WaylandClipboard clipboard;
  if (expected.empty()) {
    EXPECT_FALSE(clipboard.Usable());
    const backend::ClipboardSnapshot s = clipboard.Snapshot();
    ASSERT_TRUE(s.failure.has_value());
    EXPECT_NE(s.failure->find(u"data-control"), std::u16string::npos);
  } else {
    EXPECT_TRUE(clipboard.Usable());
    EXPECT_EQ(clipboard.Protocol(), expected);
  }
}

}  // namespace
