// The one seam between the framework and a window system: windows, message boxes, timers, the
// clipboard device and the web engine. The program never sees which implementation it runs on.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "UnicodeString.h"

namespace backend {

enum class MouseButton { Left, Right, Middle };

// Shift and button state of a mouse event.
enum ShiftFlag : unsigned {
  kShift = 1,
  kAlt = 2,
  kCtrl = 4,
  kLeftButton = 8,
  kRightButton = 16,
  kMiddleButton = 32,
  kDouble = 64,
};

// What a top-level window reports; called on the GUI thread, from the main loop.
class WindowEvents {
 public:
  // A press on the window itself, not on a child such as the web view. Client coordinates.
  virtual void MouseDown(MouseButton button, unsigned shift, int x, int y) = 0;
  // The user asked to close the window; it stays open until the owner destroys it.
  virtual void CloseRequested() = 0;
  virtual void ClientResized(int width, int height) = 0;

 protected:
  ~WindowEvents() = default;
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual void SetCaption(std::u16string_view caption) = 0;
  virtual std::u16string Caption() const = 0;
  virtual void SetClientSize(int width, int height) = 0;
  // Shows or hides; the first show places the window where the window manager puts new ones.
  virtual void SetVisible(bool visible) = 0;
};

// What the web engine reports; called on the GUI thread.
class WebEvents {
 public:
  // A navigation of the view is about to start. True cancels it.
  virtual bool BeforeNavigate(std::u16string_view url) = 0;
  // The page asks for a new window. True cancels it: no window is made and nothing loads.
  virtual bool NewWindow() = 0;

 protected:
  ~WebEvents() = default;
};

// A view that fills the client area of the window it was made for and follows its size.
class WebView {
 public:
  virtual ~WebView() = default;
  // Starts loading the home page. An engine may raise events before this returns.
  virtual void GoHome() = 0;
  // Starts loading the text as an address, in this view, whatever the current page is doing.
  // Events may come before it returns.
  virtual void Navigate(std::u16string_view url) = 0;
};

class Timer {
 public:
  virtual ~Timer() = default;  // stops it
};

// What a clipboard device has to say at one moment.
struct ClipboardSnapshot {
  // Changes whenever the content may have changed: a new owner (the same program copying again
  // included), an owner gone, the device lost. Drawn from NextClipboardGeneration, so it never
  // repeats in a process, across devices too. It does not change when the same owner's text
  // merely arrives late.
  std::uint64_t generation = 0;
  // The text up to its first NUL; none while there is none to give (no owner, an owner without
  // text, an answer still on its way, a failure). Shared, never copied: a tick reads it ten
  // times a second, and it changes only with the owner.
  std::optional<UnicodeString> text;
  // Why the text cannot be had, in the system's words (the user's language); none when nothing
  // failed. An owner that is gone is an empty clipboard, not a failure.
  std::optional<std::u16string> failure;
};

// A source of clipboard snapshots. The device does its waiting on the main loop, never in
// Snapshot: when a failure is reported to the user is the framework's choice (TClipboard).
class ClipboardDevice {
 public:
  virtual ~ClipboardDevice() = default;
  // Never blocks; throws only when there is no memory for the copy of the reason.
  virtual ClipboardSnapshot Snapshot() = 0;
  // Whether a read of the owner's text is under way, which a Snapshot soon has.
  virtual bool Reading() const { return false; }
};

// A generation no device of this process has used yet.
std::uint64_t NextClipboardGeneration() noexcept;

enum class MessageBoxIcon { None, Error };

class Platform {
 public:
  virtual ~Platform() = default;

  virtual std::unique_ptr<NativeWindow> CreateWindow(WindowEvents& events) = 0;
  // A view filling the window, which is one this platform made. The control's saved state is handed
  // over as it came; its extent sets the first size. Throws EOleError when no view can be made.
  virtual std::unique_ptr<WebView> CreateWebView(WebEvents& events, NativeWindow& window,
                                                 std::span<const std::uint8_t> controlData) = 0;
  // A repeating timer, running from now until destroyed. Throws EOutOfResources when none is
  // granted.
  virtual std::unique_ptr<Timer> CreateTimer(unsigned intervalMs, std::function<void()> tick) = 0;
  virtual ClipboardDevice& Clipboard() = 0;

  // The application title: the name docks and taskbars show.
  virtual void SetApplicationTitle(std::u16string_view title) = 0;
  // Modal: disables the program's other windows and runs a nested loop, in which timers and
  // web events go on, until the user closes the box.
  virtual void MessageBox(std::u16string_view text, std::u16string_view caption,
                          MessageBoxIcon icon) = 0;
  // Runs the main loop until QuitLoop.
  virtual void RunLoop() = 0;
  virtual void QuitLoop() = 0;
  // Blocks the GUI thread: nothing is dispatched meanwhile.
  virtual void Sleep(unsigned milliseconds) = 0;

  // For scaling a window definition to the display.
  virtual int ScreenPixelsPerInch() = 0;
  // Text height in pixels of a font given by name and (negative: character) height.
  virtual int TextHeight(std::u16string_view fontName, int fontHeight) = 0;

  // Where a backend callback hands an exception that escaped the framework's own guards.
  void SetExceptionHandler(std::function<void(std::exception_ptr)> handler) {
    exceptionHandler_ = std::move(handler);
  }
  // Runs fn, and hands anything it throws to the exception handler: no exception may cross a C
  // callback of the window system.
  template <typename Fn>
  void Guarded(Fn&& fn) noexcept {
    try {
      fn();
    } catch (...) {
      HandleEscaped(std::current_exception());
    }
  }

 private:
  void HandleEscaped(std::exception_ptr e) noexcept;
  std::function<void(std::exception_ptr)> exceptionHandler_;
};

// The process's platform; set once by main or by a test.
Platform& Current();
void SetCurrent(Platform* platform);

}  // namespace backend
