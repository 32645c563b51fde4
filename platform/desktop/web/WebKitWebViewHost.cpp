#include "WebKitWebViewHost.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "ContextMenu.h"
#include "DesktopStyle.h"
#include "EngineDiagnosis.h"
#include "EngineFeatures.h"
#include "ErrorPage.h"
#include "Exception.h"
#include "Messages.h"
#include "StartPage.h"
#include "Utf8.h"

namespace desktop {

namespace {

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
  progress_ = std::make_unique<LoadProgress>(findBar_->Overlay(), view_);
  TrimContextMenus(view_);
  machine_.onTransition = [this](const LoadTransition& step) {
    g_debug("load %s: %s -> %s", LoadEventName(step.event), LoadName(step.from), LoadName(step.to));
    if (step.event == LoadEvent::kTaken) progress_->Taken(machine_.Address());
  };
  machine_.onProbe = [](long long cpuNs, StartGuard::Verdict verdict) {
    g_debug("starting web process used %lld us of CPU in %u ms: %s", cpuNs / 1000,
            StartGuard::kBusyProbeMs, verdict == StartGuard::Verdict::kWait ? "busy" : "stalled");
  };
}

WebKitWebViewHost::~WebKitWebViewHost() {
  g_signal_handlers_disconnect_by_data(gtk_settings_get_default(), this);
  g_signal_handlers_disconnect_by_data(session_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  // A page that loops would keep its process spinning after the window is gone, until the
  // engine's watchdog ends it ten seconds later; nothing of the page outlives the view.
  webkit_web_view_terminate_web_process(view_);
  if (timer_ != 0) g_source_remove(timer_);
  if (popupSource_ != 0) g_source_remove(popupSource_);
  if (popup_ != nullptr) g_object_unref(popup_);
  CloseScriptDialog();
  keys_.reset();
  progress_.reset();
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
  machine_.Ask(ToUtf8(kStartPageUrl));
}

void WebKitWebViewHost::Navigate(std::u16string_view url) {
  if (events_.BeforeNavigate(url)) return;
  if (onNavigate) onNavigate(url);
  // The user's next copy tries again, on a fresh count.
  if (Held()) {
    notice_.reset();
    machine_.Lift();
  }
  CloseScriptDialog();
  progress_->Begin();
  // A page that loops, or loops over dialogs, never lets its process take the load; a process
  // may also stall as it starts, before it has shown anything: the machine's deadline.
  machine_.Ask(ToUtf8(url));
}

void WebKitWebViewHost::StartEngine() {
  machine_.ViewMade(webkit_web_view_get_uri(view_) == nullptr);
}

std::string WebKitWebViewHost::Actions::LoadQuietly(const std::string& uri) {
  webkit_web_view_load_uri(host_.view_, uri.c_str());
  const char* pending = webkit_web_view_get_uri(host_.view_);
  return pending != nullptr ? pending : uri;
}

std::string WebKitWebViewHost::Actions::ShowStopped(StopReason reason, const std::string& uri) {
  const std::string html = StoppedPageHtml(reason, uri);
  webkit_web_view_load_alternate_html(host_.view_, html.c_str(), kStoppedPageUri, nullptr);
  const char* pending = webkit_web_view_get_uri(host_.view_);
  return pending != nullptr ? pending : kStoppedPageUri;
}

void WebKitWebViewHost::Actions::ShowError(LoadFailure failure, const std::string& uri,
                                           std::string_view detail) {
  const std::string html = ErrorPageHtml(failure, uri, detail);
  // At the address that failed: the engine's reload and history take it as that page.
  webkit_web_view_load_alternate_html(host_.view_, html.c_str(), uri.c_str(), nullptr);
}

void WebKitWebViewHost::Actions::EndProcess() {
  webkit_web_view_terminate_web_process(host_.view_);
}

void WebKitWebViewHost::Actions::StartTimer(unsigned ms) {
  StopTimer();
  host_.timer_ = g_timeout_add(ms, &WebKitWebViewHost::OnTimer, &host_);
}

void WebKitWebViewHost::Actions::StopTimer() {
  if (host_.timer_ != 0) g_source_remove(std::exchange(host_.timer_, 0));
}

void WebKitWebViewHost::Actions::Hold(HoldReason reason) {
  host_.progress_->End();
  if (reason == HoldReason::kStoppedPage) {
    host_.ShowNotice(TrUtf8("The page stopped"),
                     TrUtf8("The page's web process ended, and so did the one that was to say "
                            "so.") +
                         "\n\n" + TrUtf8("Copy an address to try again."));
    return;
  }
  g_debug("web processes ended %d times in a row before showing a page: holding the view",
          host_.machine_.Guard().FailedStarts());
  host_.ShowNotice(TrUtf8("The web engine does not start"),
                   WhyTheEngineCannotStart() + "\n\n" + TrUtf8("Copy an address to try again."));
}

void WebKitWebViewHost::Hold(const std::string& heading, const std::string& text) {
  machine_.Hold();
  progress_->End();
  ShowNotice(heading, text);
}

void WebKitWebViewHost::ShowNotice(const std::string& heading, const std::string& text) {
  notice_.reset();
  notice_ = std::make_unique<EngineNotice>(findBar_->Overlay(), heading, text);
}

void WebKitWebViewHost::CloseScriptDialog() {
  if (dialog_) dialog_->Dismiss();
  dialog_.reset();
}

gboolean WebKitWebViewHost::OnTimer(gpointer self) {
  auto* host = static_cast<WebKitWebViewHost*>(self);
  host->timer_ = 0;
  host->machine_.DeadlineRanOut(&StartingWebProcessCpuNs);
  return G_SOURCE_REMOVE;
}

void WebKitWebViewHost::OnProcessTerminated(WebKitWebView* view,
                                            WebKitWebProcessTerminationReason reason,
                                            gpointer self) {
  auto* host = static_cast<WebKitWebViewHost*>(self);
  g_debug("web process ended: %s (load state %s)", ReasonName(reason),
          LoadName(host->machine_.State()));
  // The dialog's page is gone with its process.
  host->CloseScriptDialog();
  const char* shown = webkit_web_view_get_uri(view);
  host->machine_.ProcessEnded(
      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? StopReason::kMemory
                                                         : StopReason::kCrashed,
      reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API, shown != nullptr ? shown : "");
}

gboolean WebKitWebViewHost::OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                           gpointer self) {
  auto* host = static_cast<WebKitWebViewHost*>(self);
  if (host->machine_.Quiet()) {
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
      host->machine_.Decided(uri != nullptr ? uri : "")) {
    return FALSE;
  }

  host->platform_.Guarded([&] { cancel = host->events_.BeforeNavigate(FromUtf8(uri)); });
  if (cancel) {
    webkit_policy_decision_ignore(decision);
  } else {
    if (webkit_navigation_action_is_user_gesture(action)) host->machine_.UserNavigated();
    webkit_policy_decision_use(decision);
  }
  return TRUE;
}

void WebKitWebViewHost::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* host = static_cast<WebKitWebViewHost*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string_view shown = uri != nullptr ? uri : "";
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      host->machine_.Started(shown);
      break;
    case WEBKIT_LOAD_COMMITTED:
      if (shown != LoadMachine::kEmptyPageUri) host->ShowPageBackground();
      host->machine_.Committed(shown);
      break;
    case WEBKIT_LOAD_FINISHED:
      host->machine_.Finished();
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
  }
}

gboolean WebKitWebViewHost::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri,
                                         GError* error, gpointer self) {
  auto* host = static_cast<WebKitWebViewHost*>(self);
  g_debug("a load failed: %s %d", g_quark_to_string(error->domain), error->code);
  return host->machine_.Failed(uri != nullptr ? uri : "",
                               ClassifyLoadError(g_quark_to_string(error->domain), error->code),
                               error->message);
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
