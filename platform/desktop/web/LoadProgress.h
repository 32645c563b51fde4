// A load as browsers show it: a thin line along the top edge of the view, as far along as the
// engine estimates the load to be, and the progress pointer over the page (working, still
// usable), from the moment the program asks for an address until its page has finished, failed
// or been stopped. Driven by the engine's signals alone, never by a timer.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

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
  // Nothing is loading any more, whatever the engine says next (the view holds).
  void End();

 private:
  void Show(bool shown);
  void ShowProgress();
  void ShowPointer();

  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void OnProgress(GObject* view, GParamSpec* spec, gpointer self);
  static void OnCursor(GObject* view, GParamSpec* spec, gpointer self);

  WebKitWebView* view_;
  GtkWidget* bar_;
  GdkCursor* progressCursor_;
  // The page's own arrow that the progress pointer stands in for, if the page set one.
  GdkCursor* arrow_ = nullptr;
  bool shown_ = false;
  // Asked for by Begin, and the engine has not yet started it: the end of an earlier load does
  // not end this one.
  bool asked_ = false;
};

}  // namespace desktop
