// The web control on WebKitGTK: one WebKitWebView, its loads and its events, and what keeps a
// page from trapping, deadening or writing through it.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "EngineNotice.h"
#include "ErrorPage.h"
#include "FindBar.h"
#include "GtkNativeWindow.h"
#include "Keys.h"
#include "LoadMachine.h"
#include "LoadProgress.h"
#include "Platform.h"
#include "ScriptDialogBox.h"

namespace desktop {

class WebKitWebViewHost final : public backend::WebView {
 public:
  // Fills the window. The extent in the control's saved state (bytes 4-11, HIMETRIC) gives the
  // window its first size unless it has one. Throws EOleError when the saved state is too short
  // to hold one.
  WebKitWebViewHost(backend::Platform& platform, WebKitWebContext* context,
                    WebKitNetworkSession* session, backend::WebEvents& events,
                    GtkNativeWindow& window, std::span<const std::uint8_t> controlData);
  ~WebKitWebViewHost() override;
  WebKitWebViewHost(const WebKitWebViewHost&) = delete;
  WebKitWebViewHost& operator=(const WebKitWebViewHost&) = delete;

  void GoHome() override;
  void Navigate(std::u16string_view url) override;
  // Loads the empty page, which starts the web process; called once its settings are made.
  void StartEngine();

  WebKitWebView* View() const { return view_; }

  // Shows the notice in place of the page and starts no web process (no empty page, no GoHome)
  // until the next Navigate, which lifts it.
  void Hold(const std::string& heading, const std::string& text);
  bool Held() const { return machine_.Held(); }
  // Told each text the program navigates to, before the load starts.
  std::function<void(std::u16string_view)> onNavigate;

 private:
  // What the load machine has the view do.
  class Actions final : public LoadActions {
   public:
    explicit Actions(WebKitWebViewHost& host) : host_(host) {}
    std::string LoadQuietly(const std::string& uri) override;
    std::string ShowStopped(StopReason reason, const std::string& uri) override;
    void ShowError(LoadFailure failure, const std::string& uri, std::string_view detail) override;
    void EndProcess() override;
    void StartTimer(unsigned ms) override;
    void StopTimer() override;
    void Hold(HoldReason reason) override;

   private:
    WebKitWebViewHost& host_;
  };

  // Closes the page's open script dialog, which would hold the page's process.
  void CloseScriptDialog();
  void ShowNotice(const std::string& heading, const std::string& text);

  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  // The built-in pages' background in the desktop's style, until the first page: then white.
  static void ShowStyleBackground(WebKitWebViewHost* host);
  void ShowPageBackground();
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, const char* uri,
                               GError* error, gpointer self);
  static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean OnLoadPopupHere(gpointer self);
  static gboolean OnScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
  static gboolean OnPrint(WebKitWebView* view, WebKitPrintOperation* operation, gpointer self);
  static void OnProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                  gpointer self);
  static gboolean OnTimer(gpointer self);
  static void OnDownloadStarted(WebKitNetworkSession* session, WebKitDownload* download,
                                gpointer self);

  backend::Platform& platform_;
  backend::WebEvents& events_;
  WebKitNetworkSession* session_;
  WebKitWebView* view_;
  // A popup request that the program let through, to be loaded in this view.
  WebKitURIRequest* popup_ = nullptr;
  guint popupSource_ = 0;
  // The page's last script dialog, which may still be open.
  std::unique_ptr<ScriptDialogBox> dialog_;
  std::unique_ptr<FindBar> findBar_;
  std::unique_ptr<BrowserKeys> keys_;
  std::unique_ptr<LoadProgress> progress_;
  GtkWindow* window_;  // the view's own, which outlives it
  std::unique_ptr<EngineNotice> notice_;
  Actions actions_{*this};
  LoadMachine machine_{actions_};
  // The load machine's timer: a start deadline, or a probe of a busy start.
  guint timer_ = 0;
};

}  // namespace desktop
