// The real platform: GTK 4 windows and dialogs, GLib timers and main loop, WebKitGTK 6.0 web
// views, and the clipboard watched on Wayland or X11.
#pragma once

#include <memory>
#include <string>

#include "Platform.h"
#include "SkippedTextClipboard.h"
#include "Supervisor.h"

// By name only: GLib's and the web engine's headers stay inside the backend.
typedef struct _GMainLoop GMainLoop;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace desktop {

class DesktopStyle;
class GdkClipboardGate;

class DesktopPlatform final : public backend::Platform {
 public:
  // Opens the display; throws Exception when there is none. One per process. `start` says
  // whether an earlier window of the program crashed, and where to record what is followed.
  explicit DesktopPlatform(supervise::WindowStart start = {});
  ~DesktopPlatform() override;
  DesktopPlatform(const DesktopPlatform&) = delete;
  DesktopPlatform& operator=(const DesktopPlatform&) = delete;

  std::unique_ptr<backend::NativeWindow> CreateWindow(backend::WindowEvents& events) override;
  std::unique_ptr<backend::WebView> CreateWebView(
      backend::WebEvents& events, backend::NativeWindow& window,
      std::span<const std::uint8_t> controlData) override;
  std::unique_ptr<backend::Timer> CreateTimer(unsigned intervalMs,
                                              std::function<void()> tick) override;
  backend::ClipboardDevice& Clipboard() override;

  void SetApplicationTitle(std::u16string_view title) override;
  void MessageBox(std::u16string_view text, std::u16string_view caption,
                  backend::MessageBoxIcon icon) override;
  void RunLoop() override;
  void QuitLoop() override;
  void Sleep(unsigned milliseconds) override;

  int ScreenPixelsPerInch() override;
  int TextHeight(std::u16string_view fontName, int fontHeight) override;

 private:
  // The web engine's process context and the network session keeping cookies and cache, shared
  // by every view and made with the first one.
  void StartWebEngine();

  // Picks the clipboard device and, unless the user did, the window system GTK is to use.
  void ChooseClipboard();

  std::unique_ptr<GdkClipboardGate> gtkClipboardGate_;
  // The desktop's dark style, followed; none where GTK_THEME names the user's own.
  std::unique_ptr<DesktopStyle> style_;
  // Whether the display's GL runs on a GPU; the window and the page are drawn on the CPU if not.
  bool hardwareGl_ = false;
  std::unique_ptr<backend::ClipboardDevice> clipboard_;
  supervise::WindowStart start_;
  // What the start page and the held notice show of it.
  std::string crashedText_;
  // The clipboard without the text the last window crashed on, while it is there.
  std::unique_ptr<backend::SkippedTextClipboard> crashedClipboard_;
  std::string clipboardName_;
  GMainLoop* loop_ = nullptr;
  WebKitWebContext* webContext_ = nullptr;
  WebKitNetworkSession* networkSession_ = nullptr;
};

}  // namespace desktop
