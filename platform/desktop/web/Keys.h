// The keys every browser has, and the mouse's back and forward buttons, in the window whatever
// has the focus inside it: taken before the page sees them, since a page may keep any key.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "FindBar.h"

namespace desktop {

enum class BrowserCommand {
  kNone,
  kReload,
  kReloadFromServer,  // bypassing the cache
  kStop,              // or close the find bar
  kBack,
  kForward,
  kZoomIn,
  kZoomOut,
  kZoomReset,
  kFind,
  kClose,
};

// The command of a key pressed with the given modifiers; keys that are no command are the page's.
BrowserCommand CommandForKey(guint keyval, GdkModifierType state);

// The command of a key event: its own character first; failing that, for a character that the
// active group of the layout (Cyrillic, Greek...) gives, the key's letter in another group, as
// GTK's shortcuts take it, so that Ctrl with the key that is R reloads on every layout.
BrowserCommand CommandForKeyEvent(GdkEvent* event);

// The zoom level one step in or out (direction +1 or -1) from the given one, within the steps
// browsers offer.
double ZoomStep(double level, int direction);

class BrowserKeys {
 public:
  BrowserKeys(GtkWindow* window, WebKitWebView* view, FindBar& findBar);
  ~BrowserKeys();
  BrowserKeys(const BrowserKeys&) = delete;
  BrowserKeys& operator=(const BrowserKeys&) = delete;

 private:
  // Whether the command was carried out, and so the event is done.
  bool Run(BrowserCommand command);
  // Whether an input method is composing text in the page or the find bar.
  bool Composing() const;
  bool OnScroll(GdkEvent* event);

  static gboolean OnEvent(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer self);

  GtkWindow* window_;  // null once the window is gone
  WebKitWebView* view_;
  FindBar& findBar_;
  GtkEventController* controller_;  // owned by the window
  double scrolled_ = 0;             // smooth scrolling with Ctrl not yet a whole step
};

}  // namespace desktop
