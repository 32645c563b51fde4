/*
 * Plays the window system in memory, so a test decides what happens and when. The platform hands
 * out owning pointers to windows, web views and timers but keeps its own raw pointers or entries
 * for them; their destructors remove these and log the destruction, so the platform must outlive
 * them. Time moves only in Advance, which runs due ticks on the caller's stack. The clipboard
 * keeps a text, a failure and a generation, from which Snapshot builds its answer.
 */
#include "ScriptedPlatform.h"

#include <algorithm>
#include <stdexcept>

#include "Exception.h"
#include "PasswordMark.h"

namespace scripted {

ScriptedClipboard::ScriptedClipboard() : generation_(backend::NextClipboardGeneration()) {}

void ScriptedClipboard::SetText(std::u16string text) {
  if (unusable_) return;
  NewGeneration();
  failure_.reset();
  text_.reset();
  // Without a NUL, find returns npos and the minimum keeps the whole length; with one after two
  // code units, two remain. The cut comes before the limit check, so only the kept part counts.
  text.resize(std::min(text.size(), text.find(u'\0')));
  if (text.size() > textLimit) {
    failure_ = u"the clipboard's text is larger than the limit";
    return;
  }
  text_ = UnicodeString(std::move(text));
}

void ScriptedClipboard::SetNonText() {
  if (unusable_) return;
  NewGeneration();
  failure_.reset();
  text_.reset();
}

void ScriptedClipboard::SetMarked(std::u16string text, std::string_view hint) {
  if (backend::MarksSecret(hint)) {
    SetNonText();
  } else {
    SetText(std::move(text));
  }
}

void ScriptedClipboard::Vanish() {
  SetNonText();
}

void ScriptedClipboard::HoldOpen(std::u16string reason) {
  if (unusable_) return;
  NewGeneration();
  // The text stays in place behind the failure, so Release can uncover it again under the same
  // generation.
  failure_ = std::move(reason);
}

void ScriptedClipboard::Hang(std::u16string reason) {
  SetNonText();
  // SetNonText clears any earlier failure, so the reason is set after it. On an unusable clipboard
  // the reason given to MakeUnusable must stay.
  if (!unusable_) failure_ = std::move(reason);
}

void ScriptedClipboard::Answer(std::u16string text) {
  if (unusable_) return;
  failure_.reset();
  text.resize(std::min(text.size(), text.find(u'\0')));
  text_ = UnicodeString(std::move(text));
}

void ScriptedClipboard::MakeUnusable(std::u16string reason) {
  NewGeneration();
  unusable_ = true;
  text_.reset();
  failure_ = std::move(reason);
}

backend::ClipboardSnapshot ScriptedClipboard::Snapshot() {
  // A failure takes precedence over a text that is still held, as after HoldOpen.
  if (failure_) return {generation_, std::nullopt, failure_};
  return {generation_, text_, std::nullopt};
}

ScriptedWindow::~ScriptedWindow() {
  std::erase(platform_.windows_, this);
  platform_.destroyed_.emplace_back("window");
}

void ScriptedWindow::SetClientSize(int width, int height) {
  width_ = width;
  height_ = height;
}

ScriptedWebView::~ScriptedWebView() {
  std::erase(platform_.webViews_, this);
  platform_.destroyed_.emplace_back("web view");
}

void ScriptedWebView::GoHome() {
  // Recorded before the hook runs, so the hook already finds this call in the list.
  calls_.emplace_back(u"GoHome");
  if (onGoHome) onGoHome();
}

void ScriptedWebView::Navigate(std::u16string_view url) {
  calls_.push_back(recordAddresses ? u"Navigate " + std::u16string(url) : u"Navigate");
  if (onNavigate) onNavigate(url);
}

class ScriptedTimer final : public backend::Timer {
 public:
  ScriptedTimer(ScriptedPlatform& platform, std::uint64_t id) : platform_(platform), id_(id) {}
  ~ScriptedTimer() override {
    platform_.timers_.erase(id_);
    platform_.destroyed_.emplace_back("timer");
  }

 private:
  ScriptedPlatform& platform_;
  std::uint64_t id_;
};

void ScriptedPlatform::Advance(unsigned milliseconds) {
  // From time 0, a 100 ms timer advanced by 250 ticks at 100 and 200, and is next due at 300. A
  // timer made inside a tick counts from that tick's time and can fire in this same call.
  const std::uint64_t end = now_ + milliseconds;
  for (;;) {
    // The earliest due timer; ties go to the one made first.
    auto next = std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
      return a.second.due < b.second.due;
    });
    if (next == timers_.end() || next->second.due > end) break;
    now_ = next->second.due;
    // Moved on before the tick runs, because the tick may erase this entry and leave the iterator
    // invalid.
    next->second.due += next->second.interval;
    // The tick may destroy this timer, or others: call a copy.
    std::function<void()> tick = next->second.tick;
    tick();
  }
  // The clock reaches the end even if no timer was due.
  now_ = end;
}

std::unique_ptr<backend::NativeWindow> ScriptedPlatform::CreateWindow(
    backend::WindowEvents& events) {
  auto window = std::make_unique<ScriptedWindow>(*this, events);
  windows_.push_back(window.get());
  return window;
}

std::unique_ptr<backend::WebView> ScriptedPlatform::CreateWebView(
    backend::WebEvents& events, backend::NativeWindow& window,
    std::span<const std::uint8_t> controlData) {
  // Thrown before anything is made or listed, so a failed creation leaves no trace in the
  // platform.
  if (failWebViewCreation) throw EOleError(u"Class not registered");
  auto view = std::make_unique<ScriptedWebView>(
      *this, events, window, std::vector<std::uint8_t>(controlData.begin(), controlData.end()));
  webViews_.push_back(view.get());
  return view;
}

std::unique_ptr<backend::Timer> ScriptedPlatform::CreateTimer(unsigned intervalMs,
                                                              std::function<void()> tick) {
  if (failTimerCreation) throw EOutOfResources(u"Not enough timers available");
  const std::uint64_t id = nextTimerId_++;
  timers_.emplace(id, TimerEntry{intervalMs, now_ + intervalMs, std::move(tick)});
  return std::make_unique<ScriptedTimer>(*this, id);
}

void ScriptedPlatform::MessageBox(std::u16string_view text, std::u16string_view caption,
                                  backend::MessageBoxIcon icon) {
  reports_.push_back({std::u16string(text), std::u16string(caption), icon});
  const Report open = reports_.back();  // a nested box would move the list
  if (whileMessageBoxOpen) whileMessageBoxOpen(open);
}

void ScriptedPlatform::RunLoop() {
  // A quit from before this loop does not count; the script has to call QuitLoop itself.
  quit_ = false;
  if (loopScript) {
    // Moved to a local, so the running script may assign loopScript without destroying itself.
    auto script = std::move(loopScript);
    script();
  }
  if (!quit_) throw std::logic_error("the scripted loop ran out of script before it was quit");
}

int ScriptedPlatform::TextHeight(std::u16string_view, int fontHeight) {
  // Both signs give a positive height: -11 and 11 yield 11.
  return fontHeight < 0 ? -fontHeight : fontHeight;
}

}  // namespace scripted
