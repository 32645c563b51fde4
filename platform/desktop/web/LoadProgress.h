// A load as browsers show it: a thin line along the top edge of the view, as far along as the
// engine estimates the load to be, and the progress pointer over the page (working, still
// usable), from the moment the program asks for an address until its page has finished, failed
// or been stopped. Driven by the engine's signals alone, never by a timer.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>
#include <string_view>

namespace desktop {

class LoadProgress {
 public:
  // Floats over the view in `overlay`, hidden until a load.
  LoadProgress(GtkOverlay* overlay, WebKitWebView* view);
  ~LoadProgress();
  LoadProgress(const LoadProgress&) = delete;
  LoadProgress& operator=(const LoadProgress&) = delete;

  // The program asks for an address: shown at once, before the engine has started the load
  // (its web process may still be starting), and kept until that load ends.
  void Begin();
  // The engine has decided on the load of `uri` Begin asked for: what it reports from here on is
  // of that load (or of one the page starts), and no longer of the loads before it.
  void Taken(std::string_view uri);
  // Nothing is loading any more, whatever the engine says next (the view holds).
  void End();

 private:
  void Show(bool shown);
  void ShowProgress();
  void ShowPointer();
  void Redirected();

  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, char* uri, GError* error,
                               gpointer self);
  static void OnProgress(GObject* view, GParamSpec* spec, gpointer self);
  static void OnCursor(GObject* view, GParamSpec* spec, gpointer self);

  WebKitWebView* view_;
  GtkWidget* bar_;
  GdkCursor* progressCursor_;
  // The page's own arrow that the progress pointer stands in for, if the page set one.
  GdkCursor* arrow_ = nullptr;
  bool shown_ = false;
  // Asked for by Begin, and the engine has not yet decided on it: what it reports meanwhile is
  // of earlier loads (the empty page, the start page), under whatever address the view names.
  bool asked_ = false;
  // The load started last has been committed or has failed. The end of a load replaced by the
  // one asked for may come after the new one's start: only an end after one of these is its.
  bool settled_ = true;
  // The address of that load: as it was taken, or as the view named it when it started or was
  // redirected.
  std::string loading_;
};

}  // namespace desktop
