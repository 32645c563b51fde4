// The desktop's light or dark style, as its settings portal tells it, followed while the program
// runs: GTK's dark preference, which the window, the engine and so the pages follow.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace desktop {

// Whether GTK's settings ask for the dark style, however they came to.
bool PrefersDark(GtkSettings* settings);
// The GtkSettings properties that PrefersDark reads, as "notify::" details.
inline constexpr const char* kDarkNotifications[] = {
    "notify::gtk-application-prefer-dark-theme",
#if GTK_CHECK_VERSION(4, 20, 0)
    "notify::gtk-interface-color-scheme",
#endif
};

class DesktopStyle {
 public:
  // Asks at once, on a context of its own, so that the answer can be taken before the window's
  // first frame without running anything else of the program early. GTK must have its display.
  DesktopStyle();
  ~DesktopStyle();
  DesktopStyle(const DesktopStyle&) = delete;
  DesktopStyle& operator=(const DesktopStyle&) = delete;

  // Before the window is first shown: takes the answer if it has come, waiting for it only until
  // kSettleMs after the question; a slow or silent portal holds the start no longer, and a later
  // answer still counts.
  void Settle();
  static constexpr int kSettleMs = 40;

 private:
  static void OnRead(GObject* source, GAsyncResult* result, gpointer self);
  static void OnReadOld(GObject* source, GAsyncResult* result, gpointer self);
  // Takes the reply and applies its value; false with the error where there is none.
  static bool TakeAnswer(GObject* source, GAsyncResult* result, gpointer self, GError** error);
  static void OnChanged(GDBusConnection* bus, const char* sender, const char* path,
                        const char* interface, const char* signal, GVariant* parameters,
                        gpointer self);
  void Read(const char* method, GAsyncReadyCallback done);
  void Apply(GVariant* value);

  GCancellable* cancellable_;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  // Where the first read is answered until Settle; null after.
  GMainContext* early_ = nullptr;
  gint64 askedAt_ = 0;
  bool reading_ = false;
  // What the user's own GTK settings asked for, kept unless the desktop asks for dark.
#if GTK_CHECK_VERSION(4, 20, 0)
  GtkInterfaceColorScheme ownScheme_ = GTK_INTERFACE_COLOR_SCHEME_DEFAULT;
#endif
  gboolean ownDark_ = FALSE;
};

}  // namespace desktop
