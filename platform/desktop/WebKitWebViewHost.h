// The web control on WebKitGTK: one WebKitWebView, its loads and its events.
#pragma once

#include <webkit/webkit.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform.h"

namespace desktop {

class WebKitWebViewHost final : public backend::WebView {
 public:
  // The extent in the control's saved state (bytes 4-11, HIMETRIC) gives the view's first size.
  // Throws EOleError when the saved state is too short to hold one.
  WebKitWebViewHost(backend::Platform& platform, WebKitWebContext* context,
                    WebKitNetworkSession* session, backend::WebEvents& events,
                    std::span<const std::uint8_t> controlData);
  ~WebKitWebViewHost() override;
  WebKitWebViewHost(const WebKitWebViewHost&) = delete;
  WebKitWebViewHost& operator=(const WebKitWebViewHost&) = delete;

  void GoHome() override;
  void Navigate(std::u16string_view url) override;
  void AttachTo(backend::NativeWindow& window) override;

  WebKitWebView* View() const { return view_; }
  // The first size in pixels, from the saved state; none when the state held no extent.
  std::optional<std::pair<int, int>> ExtentPixels() const { return extent_; }
  const std::vector<std::uint8_t>& ControlData() const { return controlData_; }

 private:
  // Starts a load that the program asked for, after its BeforeNavigate2 has run.
  void LoadOwn(const std::string& uri);
  IDispatch* Disp() const { return reinterpret_cast<IDispatch*>(view_); }

  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, const char* uri,
                               GError* error, gpointer self);
  static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean OnLoadPopupHere(gpointer self);

  backend::Platform& platform_;
  backend::WebEvents& events_;
  WebKitWebView* view_;
  std::vector<std::uint8_t> controlData_;
  std::optional<std::pair<int, int>> extent_;
  // The address of the program's own load whose policy decision is still to come: its
  // BeforeNavigate2 was raised inside the call already.
  std::optional<std::string> ownLoad_;
  // A popup request that the program let through, to be loaded in this view.
  WebKitURIRequest* popup_ = nullptr;
  guint popupSource_ = 0;
};

}  // namespace desktop
