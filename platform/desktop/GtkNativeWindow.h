// A top-level window: a GtkWindow with the window manager's frame.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "Platform.h"

namespace desktop {

class GtkNativeWindow final : public backend::NativeWindow {
 public:
  // The window names the process that draws it as its own (_NET_WM_PID on X11, the client's
  // credentials on Wayland): a force quit or a stop by the window's pid reaches the window, and
  // its dialogs name the same process.
  GtkNativeWindow(backend::Platform& platform, backend::WindowEvents& events);
  ~GtkNativeWindow() override;
  GtkNativeWindow(const GtkNativeWindow&) = delete;
  GtkNativeWindow& operator=(const GtkNativeWindow&) = delete;

  void SetCaption(std::u16string_view caption) override;
  std::u16string Caption() const override;
  void SetClientSize(int width, int height) override;
  void SetVisible(bool visible) override;

  GtkWindow* Window() const { return window_; }
  // Whether the owner has given the client area a size.
  bool HasClientSize() const { return hasClientSize_; }

 private:
  static gboolean OnCloseRequest(GtkWindow* window, gpointer self);
  static void OnPressed(GtkGestureClick* gesture, int nPress, double x, double y, gpointer self);
  static void OnDefaultSizeChanged(GObject* window, GParamSpec* property, gpointer self);
  static void OnRealize(GtkWidget* widget, gpointer self);
  static void OnUnrealize(GtkWidget* widget, gpointer self);
  static gboolean OnXEvent(GdkDisplay* display, gpointer xevent, gpointer self);

  backend::Platform& platform_;
  backend::WindowEvents& events_;
  GtkWindow* window_;
  GtkGesture* click_;  // owned by the window
  std::u16string caption_;
  bool hasClientSize_ = false;
  int reportedWidth_ = -1;
  int reportedHeight_ = -1;
  unsigned long xid_ = 0;          // the X window while realized on X11
  bool destroyedOutside_ = false;  // by another client; GTK must not hear of it
};

}  // namespace desktop
