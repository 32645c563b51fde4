// The web control on WebKitGTK: one WebKitWebView, its loads and its events, and what keeps a
// page from trapping, deadening or writing through it.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "EngineNotice.h"
#include "ErrorPage.h"
#include "FindBar.h"
#include "GtkNativeWindow.h"
#include "Keys.h"
#include "Platform.h"
#include "ScriptDialogBox.h"
#include "StartGuard.h"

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

  WebKitWebView* View() const { return view_; }

  // Shows the notice in place of the page and starts no web process (no empty page, no GoHome)
  // until the next Navigate, which lifts it.
  void Hold(const std::string& heading, const std::string& text);
  bool Held() const { return notice_ != nullptr; }
  // Told each text the program navigates to, before the load starts.
  std::function<void(std::u16string_view)> onNavigate;

 private:
  // The life of the view's loads. A load the view starts itself (the program's address, a page
  // loaded again after its process ended, a page of its own) is quiet: it raises no event, and
  // its policy decision, when it comes, is let through. Every other load, and a quiet one's
  // address met again later, goes through the program's policy. address_ is the address the
  // state is about.
  //
  //   state         what is under way                    left on                    for
  //   ------------  -----------------------------------  -------------------------  ------------
  //   Idle          nothing of the view's own; the page  the view first maps        Empty
  //                 shown may be loaded again once       GoHome, Navigate           Asked
  //                                                      its process ends           ReloadAsked
  //                                                      (nothing to load again)    Stopped
  //   Empty         the page the window opens with,      decided, or failed first   Idle
  //                 which starts the web process while   GoHome, Navigate           Asked
  //                 the window maps; it holds nothing    the start deadline         Restarting
  //                                                      its process ends           Empty, anew
  //   Asked         the program's load, its decision     decided, or failed first   Idle
  //                 still to come                        the start deadline         Restarting
  //                                                      its process ends           ReloadAsked
  //   Restarting    Empty's or Asked's process held it   ended as asked             Empty or
  //                 past the deadline and is being                                  Asked, anew
  //                 ended                                ended otherwise            as Empty or
  //                                                                                 Asked
  //   ReloadAsked   the page whose process ended,        decided                    Reloading
  //                 loaded again; decision to come       its process ends           ReloadAsked*
  //   Reloading     the reload decided, not yet shown    committed                  Reloaded
  //                                                      its process ends           ReloadAsked*
  //   Reloaded      the page shown was loaded again      its process ends           Stopped
  //                 after its process ended              the user goes elsewhere    Idle
  //   Stopped       the page that says the page stopped  its process ends           Stopped
  //                                                      the user goes elsewhere    Idle
  //   ErrorAsked    the page that says a load failed,    its load starts            ErrorShowing
  //                 at the address that failed           another load starts first  Idle
  //   ErrorShowing  that page, loading                   finished, or another load  Idle
  //
  // (any) GoHome, Navigate: Asked (Restarting stays). (any) its process ends while the empty page
  // is shown: Empty. The start deadline runs from the first of Empty's and Asked's loads that
  // the process has not taken, however many follow it, for as long as StartGuard says: 500 ms
  // once the process has shown a page, 1 s doubling before; a fresh process that used the CPU
  // since gets the same again, up to 30 s. (any) the StartGuard::kFailedStarts-th process in a
  // row that ends, or is ended at the deadline, before it has shown a page: Idle, held (Hold):
  // nothing loads, not the empty page, not GoHome, until Navigate lifts it. Every way back to a
  // fresh process is bounded so: the reloads below by kLostReloads, the rest by kFailedStarts.
  // (any but the Error states) a load fails, or the engine refuses an address and shows nothing in
  // its place: ErrorAsked. * A reload whose process ended before the page came is lost rather than
  // the page dying again (a process that ended with the first one, say): it is tried again up to
  // kLostReloads times, then Stopped. Try again on an error page, and the addresses it offers, are
  // the page's own links: announced as any. A quiet load replaced before its decision came (the
  // empty page by GoHome, GoHome by the first Navigate) may still ask: its decision is let through
  // quietly too (superseded_).
  enum class Load {
    kIdle,
    kEmpty,
    kAsked,
    kRestarting,
    kReloadAsked,
    kReloading,
    kReloaded,
    kStopped,
    kErrorAsked,
    kErrorShowing,
  };

  // The state's name, for debug messages.
  static const char* StateName(Load state);
  // Starts a quiet load (see load_) and moves to `state` for it.
  void LoadQuietly(const std::string& uri, Load state);
  // Whether a quiet load's policy decision is still to come.
  bool Quiet() const;
  // Whether a policy decision is for a quiet load (then it started), or for one replaced before
  // it asked; decisions come in the order of the loads, if at all.
  bool IsOwnDecision(std::string_view uri);
  // The page the window opens with: loading it starts the web process while the window maps,
  // so that the program's first load finds it running.
  static gboolean OnShowEmptyPage(gpointer self);
  // The engine has taken the quiet load, or failed it: either way it is not held.
  void OwnLoadStarted();
  void StopDeadline();
  // Starts the start deadline unless it runs already.
  void ArmStartDeadline();
  // Holds the view after kFailedStarts, saying why where it can tell.
  void HoldFailedStarts();
  // Closes the page's open script dialog, which would hold the page's process.
  void CloseScriptDialog();
  void ShowStopped(WebKitWebProcessTerminationReason reason, const std::string& uri);
  void ShowError(LoadFailure failure, const std::string& uri, std::string_view detail);

  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static void OnMap(GtkWidget* view, gpointer self);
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
  static gboolean OnStartDeadline(gpointer self);
  static void OnDownloadStarted(WebKitNetworkSession* session, WebKitDownload* download,
                                gpointer self);

  backend::Platform& platform_;
  backend::WebEvents& events_;
  WebKitNetworkSession* session_;
  WebKitWebView* view_;
  // Quiet loads replaced before their policy decision came, oldest first.
  std::vector<std::string> superseded_;
  guint emptyPageSource_ = 0;
  // A popup request that the program let through, to be loaded in this view.
  WebKitURIRequest* popup_ = nullptr;
  guint popupSource_ = 0;
  // The page's last script dialog, which may still be open.
  std::unique_ptr<ScriptDialogBox> dialog_;

  Load load_ = Load::kIdle;
  std::string address_;  // as the engine reads it, which its policy decision carries
  // Reloads lost since the page's process ended.
  int lostReloads_ = 0;
  static constexpr int kLostReloads = 3;
  std::unique_ptr<FindBar> findBar_;
  std::unique_ptr<BrowserKeys> keys_;
  GtkWindow* window_;  // the view's own, which outlives it
  std::unique_ptr<EngineNotice> notice_;
  StartGuard guard_;
  // Runs out when the page's process has not started the program's load in time.
  guint startDeadline_ = 0;
  // What Restarting comes back to: Empty or Asked.
  Load restartAs_ = Load::kAsked;
  // The address of the load under way, as it started.
  std::string started_;
};

}  // namespace desktop
