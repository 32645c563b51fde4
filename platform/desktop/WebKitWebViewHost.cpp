/*
 * Runs one web view and turns its navigation into BeforeNavigate2 and NewWindow2 events, whose
 * answers can cancel it. A load the program starts raises its event first and then goes through
 * LoadOwn, which notes the address in ownLoad_ so that OnDecidePolicy lets it pass without a
 * second event. Navigation that starts in the page raises its event in OnDecidePolicy. Popups get
 * no view of their own: their address is loaded in this one, either at once or from an idle
 * callback.
 */
#include "WebKitWebViewHost.h"

#include <cmath>
#include <utility>

#include "Exception.h"
#include "GtkNativeWindow.h"
#include "ScriptUrl.h"
#include "StartPage.h"
#include "Utf8.h"

namespace desktop {

namespace {

// Reads little-endian whatever the machine: 10 27 00 00 in hex gives 0x2710, or 10000. The bytes
// are joined unsigned so that the shift into the top bit is well defined. The caller makes sure
// that four bytes follow `at`.
std::int32_t ReadInt32(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
  return static_cast<std::int32_t>(value);
}

// HIMETRIC is 0.01 mm; the control's extent is for 96 pixels per inch.
int HimetricToPixels(std::int32_t himetric) {
  // An inch is 2540 HIMETRIC, so 2540 gives 96 pixels and 10000 gives 377.95, rounded to 378.
  return static_cast<int>(std::lround(static_cast<double>(himetric) * 96.0 / 2540.0));
}

}  // namespace

WebKitWebViewHost::WebKitWebViewHost(backend::Platform& platform, WebKitWebContext* context,
                                     WebKitNetworkSession* session, backend::WebEvents& events,
                                     std::span<const std::uint8_t> controlData)
    : platform_(platform), events_(events), controlData_(controlData.begin(), controlData.end()) {
  if (!controlData.empty()) {
    // The last read below starts at byte 8 and ends at byte 12. No state at all is allowed and
    // just leaves extent_ unset.
    if (controlData.size() < 12) throw EOleError(u"The web control's saved state is too short");
    const int width = HimetricToPixels(ReadInt32(controlData, 4));
    const int height = HimetricToPixels(ReadInt32(controlData, 8));
    // Tested after rounding, so an extent of 13 HIMETRIC, which rounds to 0 pixels, is ignored
    // like a negative one.
    if (width > 0 && height > 0) extent_.emplace(width, height);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "network-session", session, nullptr));
  if (view_ == nullptr) throw EOleError(u"The web view could not be created");
  // A new widget's reference is floating; sinking it makes it this object's own, so the view
  // outlives its removal from a window.
  g_object_ref_sink(view_);

  // Every popup request, also a script's without a click, goes through "create" and so through
  // the program's NewWindow2 policy instead of the engine's popup blocker.
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebKitWebViewHost::OnDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&WebKitWebViewHost::OnCreate), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&WebKitWebViewHost::OnLoadFailed), this);
}

WebKitWebViewHost::~WebKitWebViewHost() {
  // The handlers and the idle callback hold a plain pointer to this object, so they go first. The
  // window then gives up its reference to the view before ours is dropped.
  g_signal_handlers_disconnect_by_data(view_, this);
  if (popupSource_ != 0) g_source_remove(popupSource_);
  if (popup_ != nullptr) g_object_unref(popup_);
  GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_));
  if (parent != nullptr && GTK_IS_WINDOW(parent)) gtk_window_set_child(GTK_WINDOW(parent), nullptr);
  g_object_unref(view_);
}

void WebKitWebViewHost::GoHome() {
  if (backend::RaiseBeforeNavigate2(events_, Disp(), kStartPageUrl)) return;
  LoadOwn(ToUtf8(kStartPageUrl));
}

void WebKitWebViewHost::Navigate(std::u16string_view url) {
  // The engine runs a script address in the current page and asks no policy first.
  if (IsScriptUrl(url)) return;
  if (backend::RaiseBeforeNavigate2(events_, Disp(), url)) return;
  LoadOwn(ToUtf8(url));
}

void WebKitWebViewHost::LoadOwn(const std::string& uri) {
  webkit_web_view_load_uri(view_, uri.c_str());
  // The engine's own reading of the address, which its policy decision will carry.
  const char* pending = webkit_web_view_get_uri(view_);
  // The engine may write an address differently, for instance with a closing slash added.
  // Comparing the caller's spelling in OnDecidePolicy would then miss, and the event would be
  // raised twice.
  ownLoad_ = pending != nullptr ? pending : uri;
}

void WebKitWebViewHost::AttachTo(backend::NativeWindow& window) {
  auto* native = dynamic_cast<GtkNativeWindow*>(&window);
  if (native == nullptr) throw EOleError(u"The web view needs a window of the desktop platform");
  GtkWindow* gtkWindow = native->Window();
  // A size set by the owner wins over the saved extent. This call bypasses SetClientSize, so the
  // window reports the new size through ClientResized.
  if (extent_ && !native->HasClientSize()) {
    gtk_window_set_default_size(gtkWindow, extent_->first, extent_->second);
  }
  gtk_window_set_child(gtkWindow, GTK_WIDGET(view_));
}

gboolean WebKitWebViewHost::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
  auto* host = static_cast<WebKitWebViewHost*>(self);
  // FALSE leaves the decision to the engine. Response decisions are also not of the navigation
  // type that the cast below needs.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;

  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);

  bool cancel = false;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    host->platform_.Guarded([&] { cancel = backend::RaiseNewWindow2(host->events_); });
    // The program has one window: a popup it lets through loads in this view.
    webkit_policy_decision_ignore(decision);
    // This load is not noted in ownLoad_, so it gets a BeforeNavigate2 of its own when its
    // decision comes.
    if (!cancel) webkit_web_view_load_request(host->view_, request);
    return TRUE;
  }

  // A server redirect continues a load whose BeforeNavigate2 was raised already.
  if (webkit_navigation_action_is_redirect(action)) return FALSE;
  // The type is compared too, so that a clicked link to the same address still raises the event.
  // The note is cleared on use, as it stands for one load.
  if (host->ownLoad_ && *host->ownLoad_ == (uri != nullptr ? uri : "") &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER) {
    host->ownLoad_.reset();
    return FALSE;
  }

  host->platform_.Guarded(
      [&] { cancel = backend::RaiseBeforeNavigate2(host->events_, host->Disp(), FromUtf8(uri)); });
  if (cancel) {
    webkit_policy_decision_ignore(decision);
  } else {
    webkit_policy_decision_use(decision);
  }
  return TRUE;
}

gboolean WebKitWebViewHost::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError*,
                                         gpointer self) {
  // Text that is no address fails before any policy decision: none will come for it.
  auto* host = static_cast<WebKitWebViewHost*>(self);
  // The address is compared because the failure may belong to an earlier load, and the note for a
  // newer one must stay.
  if (host->ownLoad_ && uri != nullptr && *host->ownLoad_ == uri) host->ownLoad_.reset();
  return FALSE;
}

GtkWidget* WebKitWebViewHost::OnCreate(WebKitWebView*, WebKitNavigationAction* action,
                                       gpointer self) {
  auto* host = static_cast<WebKitWebViewHost*>(self);
  bool cancel = false;
  host->platform_.Guarded([&] { cancel = backend::RaiseNewWindow2(host->events_); });
  if (cancel) return nullptr;

  // No second view: the popup's page loads in this one, once the engine is done asking.
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  // A window opened empty, perhaps for a script to fill, has no address to load here.
  if (uri == nullptr || *uri == '\0' || g_str_equal(uri, "about:blank")) return nullptr;
  // If several popups are asked for before the idle callback runs, the last one replaces the
  // others and the one pending source serves it.
  if (host->popup_ != nullptr) g_object_unref(host->popup_);
  host->popup_ = webkit_uri_request_new(uri);
  if (host->popupSource_ == 0) {
    host->popupSource_ = g_idle_add(&WebKitWebViewHost::OnLoadPopupHere, host);
  }
  return nullptr;
}

gboolean WebKitWebViewHost::OnLoadPopupHere(gpointer self) {
  auto* host = static_cast<WebKitWebViewHost*>(self);
  // Returning G_SOURCE_REMOVE ends the source, so its id is cleared for the destructor not to
  // remove it again. The slot is emptied before the load, which leaves it free for a new popup.
  host->popupSource_ = 0;
  WebKitURIRequest* request = std::exchange(host->popup_, nullptr);
  if (request != nullptr) {
    webkit_web_view_load_request(host->view_, request);
    g_object_unref(request);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace desktop
