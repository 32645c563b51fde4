// The desktop's light or dark style, as its settings portal tells it, followed while the program
// runs: GTK's dark preference, which the window, the engine and so the pages follow.
#pragma once

#include <gio/gio.h>

namespace desktop {

class DesktopStyle {
 public:
  // Asks without waiting: the start is not held by a slow or silent portal, and the style is
  // light until it answers. GTK must have its display.
  DesktopStyle();
  ~DesktopStyle();
  DesktopStyle(const DesktopStyle&) = delete;
  DesktopStyle& operator=(const DesktopStyle&) = delete;

 private:
  static void OnBus(GObject* source, GAsyncResult* result, gpointer self);
  static void OnRead(GObject* source, GAsyncResult* result, gpointer self);
  static void OnReadOld(GObject* source, GAsyncResult* result, gpointer self);
  // Applies the reply's value; false with the error where there is none.
  static bool Answered(GObject* source, GAsyncResult* result, gpointer self, GError** error);
  static void OnChanged(GDBusConnection* bus, const char* sender, const char* path,
                        const char* interface, const char* signal, GVariant* parameters,
                        gpointer self);
  void Read(const char* method, GAsyncReadyCallback done);
  void Apply(GVariant* value);

  GCancellable* cancellable_;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  // What the user's own GTK settings asked for, kept where the desktop has no preference.
  gboolean ownDark_ = FALSE;
};

}  // namespace desktop
