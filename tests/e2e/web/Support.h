// What the desktop backend's end-to-end tests share: the one platform of the process, a main
// loop driven until a condition holds, a recording event sink and a local page server.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ControlData.h"
#include "DesktopPlatform.h"
#include "WebKitWebViewHost.h"

namespace e2e {

// Made on first use and kept for the process: GTK cannot be shut down and started again.
desktop::DesktopPlatform& Desktop();

// Runs the default main context until done() holds. The deadline only keeps a broken test from
// hanging; returns done().
bool IterateUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds guard = std::chrono::seconds(20));

enum class WebEvent { BeforeNavigate, NewWindow };

struct RecordedEvent {
  WebEvent id;
  std::u16string url;  // BeforeNavigate only
  bool insideCall;     // raised while the test was inside GoHome or Navigate
};

class RecordingSink final : public backend::WebEvents {
 public:
  bool BeforeNavigate(std::u16string_view url) override;
  bool NewWindow() override;

  int Count(WebEvent id) const;
  std::vector<RecordedEvent> events;
  bool insideCall = false;
  bool cancelNavigations = false;
  bool cancelPopups = true;
};

// Marks the events raised while it lives as raised inside a call.
class InsideCall {
 public:
  explicit InsideCall(RecordingSink& sink) : sink_(sink) { sink_.insideCall = true; }
  ~InsideCall() { sink_.insideCall = false; }

 private:
  RecordingSink& sink_;
};

// Records the view's finished loads.
class LoadWatch {
 public:
  explicit LoadWatch(WebKitWebView* view);
  ~LoadWatch();
  LoadWatch(const LoadWatch&) = delete;
  LoadWatch& operator=(const LoadWatch&) = delete;

  // Whether a load of an address ending so has finished since the first `since` loads.
  bool FinishedSince(std::size_t since, const std::string& suffix) const;

  // Every load event seen, a line each: what a failed wait prints to show where a load stopped.
  std::string History() const;

  int finished = 0;
  std::vector<std::string> uris;     // of the loads that finished without failing, in order
  std::vector<std::string> started;  // the view's address as each load started, in order

 private:
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, char* uri, GError* error,
                               gpointer self);
  void Record(const std::string& event);

  WebKitWebView* view_;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
  bool failed_ = false;
  std::string committed_;
  std::vector<std::string> history_;
};

// The engine's web processes below this process.
std::vector<int> WebProcesses();

// Ends every web process of the engine below this process with SIGKILL, as a crash would end
// it; how many there were.
int KillWebProcesses();

// A widget of the named type inside root, or none.
GtkWidget* FindWidget(GtkWidget* root, const char* typeName);

// The result of a script run in the view's page, as a string.
std::string Evaluate(WebKitWebView* view, const std::string& script);

// Runs xdotool with the arguments; false when it is not installed.
bool Xdotool(const std::string& arguments);

class PageServer {
 public:
  // On a free port unless given one; with tls, HTTPS with a self-signed certificate made for it.
  explicit PageServer(int port = 0, bool tls = false);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // 127.0.0.1 and the port.
  std::string Host() const;
  std::string Url(const std::string& path) const;
  std::u16string Url16(const std::string& path) const;
  // Every path requested so far, query included, in order.
  std::vector<std::string> Requests() const;
  int RequestsOf(const std::string& pathAndQuery) const;

 private:
  GSubprocess* process_ = nullptr;
  std::string folder_;
  std::string log_;
  int port_ = 0;
  bool tls_ = false;
};

// A port on 127.0.0.1 where nothing listens, as far as anyone can know.
int FreePort();
// A shown, active window with a web view filling it, so that keys and clicks sent with xdotool
// reach it.
class ShownPage final : public backend::WindowEvents {
 public:
  ShownPage();
  ~ShownPage();

  void MouseDown(backend::MouseButton, unsigned, int, int) override {}
  void CloseRequested() override { ++closeRequests; }
  void ClientResized(int, int) override {}

  GtkWindow* Window() const;
  WebKitWebView* View() const { return host->View(); }
  // Navigates as the program does and waits until a load of an address ending so has finished.
  bool NavigateAndWait(const std::u16string& url, const std::string& suffix);
  // xdotool's arguments after the window's id: "key ctrl+f", "click 8".
  bool Send(const std::string& command);

  RecordingSink sink;
  int closeRequests = 0;
  std::unique_ptr<backend::NativeWindow> window;
  std::unique_ptr<backend::WebView> view;
  desktop::WebKitWebViewHost* host = nullptr;
  std::unique_ptr<LoadWatch> loads;
};

}  // namespace e2e
