// Finding in the page: a bar that floats over the top of the view while the user finds, and
// exists only then. The view keeps its size whether the bar is shown or not, so the page is
// never laid out again for it.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace desktop {

class FindBar {
 public:
  // Puts the view in the window, under the place where the bar shows.
  FindBar(GtkWindow* window, WebKitWebView* view);
  ~FindBar();
  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  // Shows the bar, or selects its text if it is shown, and puts the focus in it.
  void Open();
  // Removes the bar and the marks of the matches; the focus goes back to the page.
  void Close();
  bool IsOpen() const { return bar_ != nullptr; }
  // Whether an input method is composing text in the bar: its keys are the input method's.
  bool Composing() const { return composing_; }
  // What the view stands in, for what else floats over it.
  GtkOverlay* Overlay() const { return overlay_; }

 private:
  void Search();
  void SetStatus(const char* text);

  static void OnChanged(GtkSearchEntry* entry, gpointer self);
  static void OnPreedit(GtkText* text, const char* preedit, gpointer self);
  static void OnNext(GtkWidget* widget, gpointer self);
  static void OnPrevious(GtkWidget* widget, gpointer self);
  static void OnClose(GtkWidget* widget, gpointer self);
  static gboolean OnKey(GtkEventControllerKey* controller, guint keyval, guint keycode,
                        GdkModifierType state, gpointer self);
  static void OnFound(WebKitFindController* find, guint matches, gpointer self);
  static void OnNotFound(WebKitFindController* find, gpointer self);

  GtkOverlay* overlay_;
  WebKitWebView* view_;
  WebKitFindController* find_;
  GtkWidget* bar_ = nullptr;  // while finding
  GtkWidget* entry_ = nullptr;
  GtkWidget* status_ = nullptr;
  GtkEditable* text_ = nullptr;  // the entry's own text, where an input method composes
  bool composing_ = false;
};

}  // namespace desktop
