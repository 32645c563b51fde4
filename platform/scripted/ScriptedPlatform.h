// The test backend: windows and message boxes in memory, a clipboard the test fills, a web
// engine that records its calls and raises events when told, and a clock that moves only when
// the test advances it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform.h"
#include "SkippedTextClipboard.h"

namespace scripted {

class ScriptedPlatform;

// A clipboard whose owners the test plays; each call is what a device would see happen.
class ScriptedClipboard final : public backend::ClipboardDevice {
 public:
  ScriptedClipboard();

  // A new owner with this text, cut at the first NUL. Past textLimit code units the device gives
  // no text and says why, as a real one does past its bound.
  void SetText(std::u16string text);
  void SetNonText();  // a new owner with something that is not text: a picture, say
  // A new owner with this text and the password managers' hint: "secret" hides the text as a
  // real device does, reading none; any other value is no hint at all.
  void SetMarked(std::u16string text, std::string_view hint);
  void Vanish();  // the owner quit: an empty clipboard
  // The text cannot be had: another program holds the clipboard open, or a new owner does not
  // answer. A new generation.
  void HoldOpen(std::u16string reason);
  // A new owner that does not answer, or refuses: no text, and why.
  void Hang(std::u16string reason);
  // The hold ends, or the owner answers after all: the same generation, now with text.
  void Release() { failure_.reset(); }
  void Answer(std::u16string text);
  // For good: later owners are not seen.
  void MakeUnusable(std::u16string reason);

  std::size_t textLimit = std::size_t{64} << 20;

  backend::ClipboardSnapshot Snapshot() override;

 private:
  void NewGeneration() { generation_ = backend::NextClipboardGeneration(); }

  std::uint64_t generation_;
  std::optional<UnicodeString> text_;
  std::optional<std::u16string> failure_;
  bool unusable_ = false;
};

class ScriptedWindow final : public backend::NativeWindow {
 public:
  ScriptedWindow(ScriptedPlatform& platform, backend::WindowEvents& events)
      : platform_(platform), events_(events) {}
  ~ScriptedWindow() override;

  void SetCaption(std::u16string_view caption) override { caption_ = caption; }
  std::u16string Caption() const override { return caption_; }
  void SetClientSize(int width, int height) override;
  void SetVisible(bool visible) override { visible_ = visible; }

  bool Visible() const { return visible_; }
  int ClientWidth() const { return width_; }
  int ClientHeight() const { return height_; }
  backend::WindowEvents& Events() { return events_; }

 private:
  ScriptedPlatform& platform_;
  backend::WindowEvents& events_;
  std::u16string caption_;
  int width_ = 0, height_ = 0;
  bool visible_ = false;
};

class ScriptedWebView final : public backend::WebView {
 public:
  ScriptedWebView(ScriptedPlatform& platform, backend::WebEvents& events,
                  backend::NativeWindow& window, std::vector<std::uint8_t> controlData)
      : platform_(platform),
        events_(events),
        window_(window),
        controlData_(std::move(controlData)) {}
  ~ScriptedWebView() override;

  void GoHome() override;
  void Navigate(std::u16string_view url) override;

  // Runs inside the next calls, as an engine raising events before it returns.
  std::function<void()> onGoHome;
  std::function<void(std::u16string_view url)> onNavigate;

  // Events as the page or the engine raises them; the results are the answers, true to cancel.
  bool RaiseBeforeNavigate(std::u16string_view url) { return events_.BeforeNavigate(url); }
  bool RaiseNewWindow() { return events_.NewWindow(); }

  // "GoHome" and "Navigate <url>", in call order.
  const std::vector<std::u16string>& Calls() const { return calls_; }
  void ForgetCalls() { calls_.clear(); }
  // Off in benchmarks: a navigation is then "Navigate" alone, so that a copy of a long address is
  // not measured as the caller's work.
  bool recordAddresses = true;
  const std::vector<std::uint8_t>& ControlData() const { return controlData_; }
  // The window the view was made to fill.
  backend::NativeWindow& Window() const { return window_; }

 private:
  ScriptedPlatform& platform_;
  backend::WebEvents& events_;
  backend::NativeWindow& window_;
  std::vector<std::uint8_t> controlData_;
  std::vector<std::u16string> calls_;
};

struct Report {
  std::u16string text;
  std::u16string caption;
  backend::MessageBoxIcon icon;
};

class ScriptedPlatform final : public backend::Platform {
 public:
  // Moves the clock, firing each timer as often as it falls due, in time order.
  void Advance(unsigned milliseconds);

  ScriptedClipboard& TestClipboard() { return clipboard_; }
  // As a window started after a crash sees the clipboard: without the text it crashed on.
  void SkipText(std::u16string text) {
    skipping_ = std::make_unique<backend::SkippedTextClipboard>(
        clipboard_,
        [text = UnicodeString(text)](const UnicodeString& offered) { return offered == text; });
  }
  const std::vector<ScriptedWindow*>& Windows() const { return windows_; }
  ScriptedWebView* WebView() const { return webViews_.empty() ? nullptr : webViews_.back(); }
  const std::vector<Report>& Reports() const { return reports_; }
  const std::vector<unsigned>& Sleeps() const { return sleeps_; }
  const std::u16string& ApplicationTitle() const { return title_; }
  std::size_t TimerCount() const { return timers_.size(); }
  // "window", "web view" and "timer" as each is destroyed, in order.
  const std::vector<std::string>& Destroyed() const { return destroyed_; }

  // Runs while a message box is open, as the box's own loop would dispatch.
  std::function<void(const Report&)> whileMessageBoxOpen;
  // What the main loop does; a loop whose script ends before QuitLoop throws, since a real one
  // would wait forever.
  std::function<void()> loopScript;
  bool failWebViewCreation = false;
  bool failTimerCreation = false;
  int screenPixelsPerInch = 96;

  std::unique_ptr<backend::NativeWindow> CreateWindow(backend::WindowEvents& events) override;
  std::unique_ptr<backend::WebView> CreateWebView(
      backend::WebEvents& events, backend::NativeWindow& window,
      std::span<const std::uint8_t> controlData) override;
  std::unique_ptr<backend::Timer> CreateTimer(unsigned intervalMs,
                                              std::function<void()> tick) override;
  backend::ClipboardDevice& Clipboard() override {
    if (skipping_) return *skipping_;
    return clipboard_;
  }
  void SetApplicationTitle(std::u16string_view title) override { title_ = title; }
  void MessageBox(std::u16string_view text, std::u16string_view caption,
                  backend::MessageBoxIcon icon) override;
  void RunLoop() override;
  void QuitLoop() override { quit_ = true; }
  void Sleep(unsigned milliseconds) override { sleeps_.push_back(milliseconds); }
  int ScreenPixelsPerInch() override { return screenPixelsPerInch; }
  // A font's text height is its character height here.
  int TextHeight(std::u16string_view fontName, int fontHeight) override;

 private:
  friend class ScriptedTimer;
  friend class ScriptedWindow;
  friend class ScriptedWebView;
  struct TimerEntry {
    unsigned interval;
    std::uint64_t due;
    std::function<void()> tick;
  };

  std::uint64_t now_ = 0;
  std::uint64_t nextTimerId_ = 1;
  std::map<std::uint64_t, TimerEntry> timers_;
  ScriptedClipboard clipboard_;
  std::unique_ptr<backend::SkippedTextClipboard> skipping_;
  std::vector<ScriptedWindow*> windows_;
  std::vector<ScriptedWebView*> webViews_;
  std::vector<Report> reports_;
  std::vector<unsigned> sleeps_;
  std::u16string title_;
  std::vector<std::string> destroyed_;
  bool quit_ = false;
};

// Makes a scripted platform the current one for a test's lifetime.
class ScopedPlatform {
 public:
  ScopedPlatform() { backend::SetCurrent(&platform_); }
  ~ScopedPlatform() { backend::SetCurrent(nullptr); }
  ScriptedPlatform& operator*() { return platform_; }
  ScriptedPlatform* operator->() { return &platform_; }

 private:
  ScriptedPlatform platform_;
};

}  // namespace scripted
