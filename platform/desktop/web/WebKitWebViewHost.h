// The web control on WebKitGTK: one WebKitWebView, its loads and its events, and what keeps a
// page from trapping, deadening or writing through it.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "GtkNativeWindow.h"
#include "Platform.h"
#include "ScriptDialogBox.h"

namespace desktop {

class WebKitWebViewHost final : public backend::WebView {
 public:
  // How long the web process of the page shown may take to start a load the program asked for
  // before it is ended and the load goes to a fresh one: a process that answers takes
  // milliseconds.
  static constexpr guint kStartDeadlineMs = 500;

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

  WebKitWebView* View() const { return view_; }

 private:
  // Starts a load that raises no event of its own: the program's, whose BeforeNavigate ran
  // inside the call, or the view's own after its web process ended.
  void LoadQuietly(const std::string& uri);
  // The page the window opens with. Loading it starts the web process while the window maps,
  // so that the program's first load finds it running.
  void ShowEmptyPage();
  // The next quiet load's address, as its policy decision will carry it.
  void ExpectOwnDecision(const std::string& uri);
  // Whether a decision is for one of the quiet loads; the older ones will not ask any more.
  bool IsOwnDecision(const std::string& uri);
  // The engine has taken the quiet load, or failed it: either way it is not held.
  void OwnLoadStarted();
  void StopDeadline();
  // Closes the page's open script dialog, which would hold the page's process.
  void CloseScriptDialog();
  void ShowStopped(WebKitWebProcessTerminationReason reason, const std::string& uri);

  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static void OnMap(GtkWidget* view, gpointer self);
  static gboolean OnShowEmptyPage(gpointer self);
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, const char* uri,
                               GError* error, gpointer self);
  static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean OnLoadPopupHere(gpointer self);
  static gboolean OnScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
  static gboolean OnPrint(WebKitWebView* view, WebKitPrintOperation* operation, gpointer self);
  static void OnProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                  gpointer self);
  static gboolean OnStartDeadline(gpointer self);
  static void OnDownloadStarted(WebKitNetworkSession* session, WebKitDownload* download,
                                gpointer self);

  backend::Platform& platform_;
  backend::WebEvents& events_;
  WebKitNetworkSession* session_;
  WebKitWebView* view_;
  // The address of the quiet load whose policy decision is still to come.
  std::optional<std::string> ownLoad_;
  // Quiet loads replaced before their policy decision came, oldest first. Decisions come in the
  // order of the loads, if at all: the web process may drop a replaced load before it asks.
  std::vector<std::string> superseded_;
  guint emptyPageSource_ = 0;
  // A popup request that the program let through, to be loaded in this view.
  WebKitURIRequest* popup_ = nullptr;
  guint popupSource_ = 0;
  // The page's last script dialog, which may still be open.
  std::unique_ptr<ScriptDialogBox> dialog_;
  // Whether a web process shows a page, which may hold the next load.
  bool pageProcessUp_ = false;
  // Runs out when the page's process has not started the program's load in time.
  guint startDeadline_ = 0;
  // The address to load in a fresh process once the held one has ended.
  std::optional<std::string> restart_;
  // Whether the page shown was loaded again already after its process ended.
  bool reloadedAfterCrash_ = false;
  // Reloads whose process ended before the page came, since the last crash.
  int lostReloads_ = 0;
  static constexpr int kLostReloads = 3;
};

}  // namespace desktop
