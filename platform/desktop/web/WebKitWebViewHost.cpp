#include "WebKitWebViewHost.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "ContextMenu.h"
#include "DesktopStyle.h"
#include "EngineDiagnosis.h"
#include "ErrorPage.h"
#include "Exception.h"
#include "Messages.h"
#include "StartPage.h"
#include "Utf8.h"

namespace desktop {

namespace {

constexpr const char* kEmptyPageUri = "about:blank";

std::int32_t ReadInt32(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
  return static_cast<std::int32_t>(value);
}

const char* ReasonName(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "ended by the view";
  }
  return "for no known reason";
}

// HIMETRIC is 0.01 mm; the control's extent is for 96 pixels per inch.
int HimetricToPixels(std::int32_t himetric) {
  return static_cast<int>(std::lround(static_cast<double>(himetric) * 96.0 / 2540.0));
}

// One web process serves every page the view shows, as it did before the engine swapped
// processes between sites. A swap needs a new sandboxed web process, which costs a quarter of a
// second to start on every copy of another site's address; the spare one the engine starts
// ahead for it cannot be used under the sandbox, and lives on as 30 MiB more. The sandbox stays;
// what goes is a fresh process for each site shown.
void KeepOneWebProcess(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), "ProcessSwapOnCrossSiteNavigation") ==
        0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

}  // namespace

WebKitWebViewHost::WebKitWebViewHost(backend::Platform& platform, WebKitWebContext* context,
                                     WebKitNetworkSession* session, backend::WebEvents& events,
                                     GtkNativeWindow& window,
                                     std::span<const std::uint8_t> controlData)
    : platform_(platform), events_(events), session_(session) {
  std::optional<std::pair<int, int>> extent;  // the first size in pixels
  if (!controlData.empty()) {
    if (controlData.size() < 12) throw EOleError(u"The web control's saved state is too short");
    const int width = HimetricToPixels(ReadInt32(controlData, 4));
    const int height = HimetricToPixels(ReadInt32(controlData, 8));
    if (width > 0 && height > 0) extent.emplace(width, height);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "network-session", session, nullptr));
  if (view_ == nullptr) throw EOleError(u"The web view could not be created");
  g_object_ref_sink(view_);

  // Every popup request, also a script's without a click, goes through "create" and so through
  // the program's NewWindow2 policy instead of the engine's popup blocker.
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // A page left behind is not kept alive: going back to it loads it again, through the policy
  // as any load the engine starts.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // On the settings of the view once made: given in the settings it is made with, the engine
  // still swaps.
  KeepOneWebProcess(settings);
  // Until its first page the view shows the built-in pages' background in the desktop's style,
  // not the engine's white empty page.
  window_ = window.Window();
  GtkSettings* gtkSettings = gtk_settings_get_default();
  for (const char* notification : kDarkNotifications) {
    g_signal_connect_swapped(gtkSettings, notification,
                             G_CALLBACK(&WebKitWebViewHost::ShowStyleBackground), this);
  }
  ShowStyleBackground(this);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitWebViewHost::OnDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&WebKitWebViewHost::OnCreate), this);
  g_signal_connect(view_, "map", G_CALLBACK(&WebKitWebViewHost::OnMap), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebKitWebViewHost::OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&WebKitWebViewHost::OnLoadFailed), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&WebKitWebViewHost::OnScriptDialog), this);
  g_signal_connect(view_, "print", G_CALLBACK(&WebKitWebViewHost::OnPrint), this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(&WebKitWebViewHost::OnProcessTerminated), this);
  g_signal_connect(session_, "download-started", G_CALLBACK(&WebKitWebViewHost::OnDownloadStarted),
                   this);

  GtkWindow* gtkWindow = window.Window();
  if (extent && !window.HasClientSize()) {
    gtk_window_set_default_size(gtkWindow, extent->first, extent->second);
  }
  findBar_ = std::make_unique<FindBar>(gtkWindow, view_);
  keys_ = std::make_unique<BrowserKeys>(gtkWindow, view_, *findBar_);
  TrimContextMenus(view_);
}

WebKitWebViewHost::~WebKitWebViewHost() {
  g_signal_handlers_disconnect_by_data(gtk_settings_get_default(), this);
  g_signal_handlers_disconnect_by_data(session_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  // A page that loops would keep its process spinning after the window is gone, until the
  // engine's watchdog ends it ten seconds later; nothing of the page outlives the view.
  webkit_web_view_terminate_web_process(view_);
  StopDeadline();
  if (emptyPageSource_ != 0) g_source_remove(emptyPageSource_);
  if (popupSource_ != 0) g_source_remove(popupSource_);
  if (popup_ != nullptr) g_object_unref(popup_);
  CloseScriptDialog();
  keys_.reset();
  // Takes the view out of the window.
  findBar_.reset();
  g_object_unref(view_);
}

namespace {

constexpr const char* kStyleBackgroundClass[] = {"kumoyari-light", "kumoyari-dark"};

// The window under the view, which shows until the view draws its first frame.
void AddStyleBackgrounds(GdkDisplay* display) {
  static bool added = false;
  if (std::exchange(added, true)) return;
  std::string css;
  for (const bool dark : {false, true}) {
    css += std::string("window.") + kStyleBackgroundClass[dark] + " { background-color: " +
           CssColor(dark ? kBuiltInBackgroundDark : kBuiltInBackgroundLight) + "; }\n";
  }
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace

void WebKitWebViewHost::ShowStyleBackground(WebKitWebViewHost* host) {
  const bool dark = PrefersDark(gtk_settings_get_default());
  const std::uint32_t rgb = dark ? kBuiltInBackgroundDark : kBuiltInBackgroundLight;
  const GdkRGBA color{((rgb >> 16) & 0xff) / 255.0f, ((rgb >> 8) & 0xff) / 255.0f,
                      (rgb & 0xff) / 255.0f, 1.0f};
  webkit_web_view_set_background_color(host->view_, &color);
  AddStyleBackgrounds(gtk_widget_get_display(GTK_WIDGET(host->window_)));
  gtk_widget_remove_css_class(GTK_WIDGET(host->window_), kStyleBackgroundClass[!dark]);
  gtk_widget_add_css_class(GTK_WIDGET(host->window_), kStyleBackgroundClass[dark]);
}

void WebKitWebViewHost::ShowPageBackground() {
  if (g_signal_handlers_disconnect_by_data(gtk_settings_get_default(), this) == 0) return;
  for (const char* name : kStyleBackgroundClass) {
    gtk_widget_remove_css_class(GTK_WIDGET(window_), name);
  }
  // Pages that give no background of their own are drawn on white, as in every browser.
  const GdkRGBA white{1, 1, 1, 1};
  webkit_web_view_set_background_color(view_, &white);
}

void WebKitWebViewHost::GoHome() {
  if (events_.BeforeNavigate(kStartPageUrl)) return;
  if (Held()) return;
  LoadQuietly(ToUtf8(kStartPageUrl), load_ == Load::kRestarting ? Load::kRestarting : Load::kAsked);
  restartAs_ = Load::kAsked;
  ArmStartDeadline();
}

void WebKitWebViewHost::Navigate(std::u16string_view url) {
  if (events_.BeforeNavigate(url)) return;
  if (onNavigate) onNavigate(url);
  // The user's next copy tries again, on a fresh count.
  if (Held()) {
    notice_.reset();
    guard_.Lift();
  }
  CloseScriptDialog();
  LoadQuietly(ToUtf8(url), load_ == Load::kRestarting ? Load::kRestarting : Load::kAsked);
  restartAs_ = Load::kAsked;
  // A page that loops, or loops over dialogs, never lets its process take the load; a process
  // may also stall as it starts, before it has shown anything.
  ArmStartDeadline();
}

void WebKitWebViewHost::OnMap(GtkWidget* view, gpointer self) {
  auto* host = static_cast<WebKitWebViewHost*>(self);
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&OnMap), self);
  // Once the map request has gone out, and ahead of any timer the loop has due with it.
  host->emptyPageSource_ =
      g_idle_add_full(G_PRIORITY_HIGH, &WebKitWebViewHost::OnShowEmptyPage, host, nullptr);
}

gboolean WebKitWebViewHost::OnShowEmptyPage(gpointer self) {
  auto* host = static_cast<WebKitWebViewHost*>(self);
  host->emptyPageSource_ = 0;
  // Nothing to do if the program has loaded a page already, or loads none yet.
  if (host->load_ == Load::kIdle && webkit_web_view_get_uri(host->view_) == nullptr &&
      !host->Held()) {
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(host->view_)));
    host->LoadQuietly(kEmptyPageUri, Load::kEmpty);
    host->ArmStartDeadline();
  }
  return G_SOURCE_REMOVE;
}

const char* WebKitWebViewHost::StateName(Load state) {
  switch (state) {
    case Load::kIdle:
      return "Idle";
    case Load::kEmpty:
      return "Empty";
    case Load::kAsked:
      return "Asked";
    case Load::kRestarting:
      return "Restarting";
    case Load::kReloadAsked:
      return "ReloadAsked";
    case Load::kReloading:
      return "Reloading";
    case Load::kReloaded:
      return "Reloaded";
    case Load::kStopped:
      return "Stopped";
    case Load::kErrorAsked:
      return "ErrorAsked";
    case Load::kErrorShowing:
      return "ErrorShowing";
  }
  return "?";
}

void WebKitWebViewHost::LoadQuietly(const std::string& uri, Load state) {
  // A quiet load whose decision is still to come may yet ask, after this one has started.
  if (Quiet()) superseded_.push_back(address_);
  webkit_web_view_load_uri(view_, uri.c_str());
  // The engine's own reading of the address, which its policy decision will carry.
  const char* pending = webkit_web_view_get_uri(view_);
  address_ = pending != nullptr ? pending : uri;
  load_ = state;
}

bool WebKitWebViewHost::Quiet() const {
  return load_ == Load::kEmpty || load_ == Load::kAsked || load_ == Load::kRestarting ||
         load_ == Load::kReloadAsked || load_ == Load::kStopped;
}

bool WebKitWebViewHost::IsOwnDecision(std::string_view uri) {
  if (Quiet() && address_ == uri) {
    // The loads it replaced have asked by now, if they were to ask at all.
    superseded_.clear();
    OwnLoadStarted();
    return true;
  }
  const auto own = std::find(superseded_.begin(), superseded_.end(), uri);
  if (own == superseded_.end()) return false;
  superseded_.erase(superseded_.begin(), own + 1);
  return true;
}

void WebKitWebViewHost::OwnLoadStarted() {
  g_debug("web process took the quiet load (load state %s)", StateName(load_));
  if (load_ == Load::kAsked || load_ == Load::kEmpty) load_ = Load::kIdle;
  if (load_ == Load::kReloadAsked) load_ = Load::kReloading;
  // Restarting goes on: the process is being ended, and the load goes to the next one.
  guard_.LoadTaken(load_ == Load::kRestarting);
  StopDeadline();
}

void WebKitWebViewHost::StopDeadline() {
  if (startDeadline_ != 0) g_source_remove(std::exchange(startDeadline_, 0));
  guard_.Disarmed();
}

void WebKitWebViewHost::ArmStartDeadline() {
  // The process has taken nothing since the first load it was given: a load more does not give
  // it longer.
  if (startDeadline_ != 0) return;
  startDeadline_ = g_timeout_add(guard_.DeadlineMs(), &WebKitWebViewHost::OnStartDeadline, this);
}

void WebKitWebViewHost::Hold(const std::string& heading, const std::string& text) {
  StopDeadline();
  load_ = Load::kIdle;
  notice_.reset();
  notice_ = std::make_unique<EngineNotice>(findBar_->Overlay(), heading, text);
}

void WebKitWebViewHost::HoldFailedStarts() {
  g_debug("web processes ended %d times in a row before showing a page: holding the view",
          guard_.FailedStarts());
  Hold(TrUtf8("The web engine does not start"),
       WhyTheEngineCannotStart() + "\n\n" + TrUtf8("Copy an address to try again."));
}

void WebKitWebViewHost::CloseScriptDialog() {
  if (dialog_) dialog_->Dismiss();
  dialog_.reset();
}

gboolean WebKitWebViewHost::OnStartDeadline(gpointer self) {
  auto* host = static_cast<WebKitWebViewHost*>(self);
  host->startDeadline_ = 0;
  if (host->load_ != Load::kAsked && host->load_ != Load::kEmpty) return G_SOURCE_REMOVE;
  switch (host->guard_.AtDeadline(&WebProcessCpuTicks)) {
    case StartGuard::Verdict::kProbe:
      host->startDeadline_ =
          g_timeout_add(StartGuard::kBusyProbeMs, &WebKitWebViewHost::OnStartDeadline, host);
      break;
    case StartGuard::Verdict::kWait:
      g_debug("web process busy starting (%ld ticks in %u ms): waiting %u ms more",
              host->guard_.ProbedTicks(), StartGuard::kBusyProbeMs, host->guard_.DeadlineMs());
      host->ArmStartDeadline();
      break;
    case StartGuard::Verdict::kHold:
      host->HoldFailedStarts();
      webkit_web_view_terminate_web_process(host->view_);
      break;
    case StartGuard::Verdict::kRestart:
      // The page's process holds the load: end it, and the load goes to a fresh one.
      host->restartAs_ = host->load_;
      host->load_ = Load::kRestarting;
      g_debug("web process held the %s load past its deadline: ending it (restart %d)",
              host->restartAs_ == Load::kEmpty ? "empty page's" : "program's",
              host->guard_.Restarts());
      webkit_web_view_terminate_web_process(host->view_);
      break;
  }
  return G_SOURCE_REMOVE;
}

void WebKitWebViewHost::OnProcessTerminated(WebKitWebView*,
                                            WebKitWebProcessTerminationReason reason,
                                            gpointer self) {
  auto* host = static_cast<WebKitWebViewHost*>(self);
  g_debug("web process ended: %s (load state %s)", ReasonName(reason), StateName(host->load_));
  // A fresh process takes what comes next: it holds nothing.
  const bool showedPage = host->guard_.ProcessEnded();
  host->StopDeadline();
  // The dialog's page is gone with its process.
  host->CloseScriptDialog();
  if (host->Held()) return;

  const Load load = host->load_;
  if (load == Load::kRestarting && reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    host->LoadQuietly(host->address_, host->restartAs_);
    host->ArmStartDeadline();
    return;
  }
  // One that ends before it shows a page is a start that failed: bounded, whatever the load.
  if (!showedPage && host->guard_.StartFailed()) {
    host->HoldFailedStarts();
    return;
  }
  // Any other end leaves the view dead. A load under way is the page that died; otherwise the
  // one shown.
  std::string uri;
  if (host->Quiet() || load == Load::kReloading) {
    uri = host->address_;
  } else if (const char* shown = webkit_web_view_get_uri(host->view_); shown != nullptr) {
    uri = shown;
  }
  // The built-in page itself could not be shown: nothing is left to try until the next address.
  if (load == Load::kStopped) return;
  // The empty page cannot be what ended its process: it comes again, while starts are bounded.
  if (uri == kEmptyPageUri) {
    host->LoadQuietly(uri, Load::kEmpty);
    host->ArmStartDeadline();
    return;
  }
  // A reload that ended before any of the page came is lost, not the page dying again.
  const bool reloaded =
      load == Load::kReloadAsked || load == Load::kReloading || load == Load::kReloaded;
  const bool lost = load != Load::kReloaded && reloaded && host->lostReloads_ < kLostReloads;
  if ((!reloaded || lost) && !uri.empty()) {
    host->lostReloads_ = lost ? host->lostReloads_ + 1 : 0;
    host->LoadQuietly(uri, Load::kReloadAsked);
  } else {
    host->ShowStopped(reason, uri);
  }
}

void WebKitWebViewHost::ShowStopped(WebKitWebProcessTerminationReason reason,
                                    const std::string& uri) {
  const std::string html =
      StoppedPageHtml(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? StopReason::kMemory
                                                                         : StopReason::kCrashed,
                      uri);
  webkit_web_view_load_alternate_html(view_, html.c_str(), kStoppedPageUri, nullptr);
  const char* pending = webkit_web_view_get_uri(view_);
  if (Quiet()) superseded_.push_back(address_);
  address_ = pending != nullptr ? pending : kStoppedPageUri;
  load_ = Load::kStopped;
}

gboolean WebKitWebViewHost::OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                           gpointer self) {
  auto* host = static_cast<WebKitWebViewHost*>(self);
  if (host->Quiet()) {
    // The program is taking the view elsewhere: the page being left shows nothing more, and
    // may not hold it back.
    if (webkit_script_dialog_get_dialog_type(dialog) ==
        WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    }
    return TRUE;
  }
  // Ours rather than the engine's, so that a navigation can close it.
  host->dialog_.reset();
  host->dialog_ = std::make_unique<ScriptDialogBox>(dialog, host->view_);
  return TRUE;
}

gboolean WebKitWebViewHost::OnPrint(WebKitWebView*, WebKitPrintOperation*, gpointer) {
  // The program has no print command, and a page's print() may not open a window.
  return TRUE;
}

void WebKitWebViewHost::OnDownloadStarted(WebKitNetworkSession*, WebKitDownload* download,
                                          gpointer) {
  // No file is written for a page: the program has no way to ask the user first.
  webkit_download_cancel(download);
}

namespace {

bool IsAttachment(WebKitResponsePolicyDecision* decision) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (headers == nullptr) return false;
  char* disposition = nullptr;
  if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
  const bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  return attachment;
}

}  // namespace

gboolean WebKitWebViewHost::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
  auto* host = static_cast<WebKitWebViewHost*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What the engine cannot show it would save: refused, as are attachments.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response) ||
        IsAttachment(response)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);

  bool cancel = false;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    host->platform_.Guarded([&] { cancel = host->events_.NewWindow(); });
    // The program has one window: a popup it lets through loads in this view.
    webkit_policy_decision_ignore(decision);
    if (!cancel) webkit_web_view_load_request(host->view_, request);
    return TRUE;
  }

  // A server redirect continues a load whose BeforeNavigate2 was raised already.
  if (webkit_navigation_action_is_redirect(action)) return FALSE;
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
      host->IsOwnDecision(uri != nullptr ? uri : "")) {
    return FALSE;
  }

  host->platform_.Guarded([&] { cancel = host->events_.BeforeNavigate(FromUtf8(uri)); });
  if (cancel) {
    webkit_policy_decision_ignore(decision);
  } else {
    // A page the user goes to on their own may be loaded again once if its process dies.
    const Load load = host->load_;
    if (webkit_navigation_action_is_user_gesture(action) &&
        (load == Load::kReloading || load == Load::kReloaded || load == Load::kStopped)) {
      host->load_ = Load::kIdle;
    }
    webkit_policy_decision_use(decision);
  }
  return TRUE;
}

void WebKitWebViewHost::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* host = static_cast<WebKitWebViewHost*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string_view shown = uri != nullptr ? uri : "";
  Load& load = host->load_;
  const bool error = load == Load::kErrorAsked || load == Load::kErrorShowing;
  if (event == WEBKIT_LOAD_STARTED) {
    host->started_ = shown;
    // Any other load that starts first replaces the error page asked for.
    if (error) load = load == Load::kErrorAsked ? Load::kErrorShowing : Load::kIdle;
  }
  if (event == WEBKIT_LOAD_FINISHED && load == Load::kErrorShowing) load = Load::kIdle;
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A process that has shown only the empty page is still starting: it keeps the longer bound.
  if (shown != kEmptyPageUri) {
    host->ShowPageBackground();
    host->guard_.PageShown();
  }
  if (load == Load::kReloading) load = Load::kReloaded;
  // The engine refuses some addresses (a port another service uses) without a failure: it shows
  // an empty page in their place.
  const std::string& asked = host->started_;
  if (shown == "about:blank" && !asked.empty() && asked != shown && !error) {
    GUri* parsed = g_uri_parse(asked.c_str(), G_URI_FLAGS_NONE, nullptr);
    const bool port = parsed != nullptr && g_uri_get_port(parsed) != -1;
    if (parsed != nullptr) g_uri_unref(parsed);
    host->ShowError(port ? LoadFailure::kPortNotAllowed : LoadFailure::kOther, std::string(asked),
                    "");
  }
}

gboolean WebKitWebViewHost::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri,
                                         GError* error, gpointer self) {
  // Text that is no address fails before any policy decision: none will come for it.
  auto* host = static_cast<WebKitWebViewHost*>(self);
  if (host->Quiet() && uri != nullptr && host->address_ == uri) host->OwnLoadStarted();
  const std::optional<LoadFailure> failure =
      ClassifyLoadError(g_quark_to_string(error->domain), error->code);
  // A page of ours that fails is not followed by another, which could fail again.
  if (!failure || uri == nullptr || host->load_ == Load::kErrorAsked ||
      host->load_ == Load::kErrorShowing) {
    return FALSE;
  }
  host->ShowError(*failure, uri, error->message);
  return TRUE;
}

void WebKitWebViewHost::ShowError(LoadFailure failure, const std::string& uri,
                                  std::string_view detail) {
  const std::string html = ErrorPageHtml(failure, uri, detail);
  // At the address that failed: the engine's reload and history take it as that page.
  load_ = Load::kErrorAsked;
  address_ = uri;
  webkit_web_view_load_alternate_html(view_, html.c_str(), uri.c_str(), nullptr);
}

GtkWidget* WebKitWebViewHost::OnCreate(WebKitWebView*, WebKitNavigationAction* action,
                                       gpointer self) {
  auto* host = static_cast<WebKitWebViewHost*>(self);
  bool cancel = false;
  host->platform_.Guarded([&] { cancel = host->events_.NewWindow(); });
  if (cancel) return nullptr;

  // No second view: the popup's page loads in this one, once the engine is done asking.
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri == nullptr || *uri == '\0' || g_str_equal(uri, "about:blank")) return nullptr;
  if (host->popup_ != nullptr) g_object_unref(host->popup_);
  host->popup_ = webkit_uri_request_new(uri);
  if (host->popupSource_ == 0) {
    host->popupSource_ = g_idle_add(&WebKitWebViewHost::OnLoadPopupHere, host);
  }
  return nullptr;
}

gboolean WebKitWebViewHost::OnLoadPopupHere(gpointer self) {
  auto* host = static_cast<WebKitWebViewHost*>(self);
  host->popupSource_ = 0;
  WebKitURIRequest* request = std::exchange(host->popup_, nullptr);
  if (request != nullptr) {
    webkit_web_view_load_request(host->view_, request);
    g_object_unref(request);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace desktop
