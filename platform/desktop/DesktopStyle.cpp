#include "DesktopStyle.h"

#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace desktop {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
// The portal's value for a desktop whose user picked the dark style (1); 0 has no preference
// and 2 asks for light.
constexpr guint32 kPreferDark = 1;
// A portal started on demand answers within this; one that never does leaves the style light.
constexpr int kCallTimeoutMs = 10'000;

constexpr const char* kPreferDarkProperty = "gtk-application-prefer-dark-theme";
#if GTK_CHECK_VERSION(4, 20, 0)
constexpr const char* kColorSchemeProperty = "gtk-interface-color-scheme";
#endif

// A timeout that only ends the wait it was added for.
gboolean WakeOnly(gpointer) {
  return G_SOURCE_REMOVE;
}

bool Cancelled(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// Whether a session bus is there to ask, found as GLib finds it before it falls back to
// launching one for the display (g_dbus_address_get_for_bus_sync runs dbus-launch): none is
// started for the style.
bool SessionBusRuns() {
  if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
      address != nullptr && *address != '\0') {
    return !g_str_has_prefix(address, "autolaunch:");
  }
  g_autofree char* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
  GStatBuf status;
  return g_stat(socket, &status) == 0 && S_ISSOCK(status.st_mode) && status.st_uid == geteuid();
}

}  // namespace

bool PrefersDark(GtkSettings* settings) {
#if GTK_CHECK_VERSION(4, 20, 0)
  GtkInterfaceColorScheme scheme = GTK_INTERFACE_COLOR_SCHEME_DEFAULT;
  g_object_get(settings, kColorSchemeProperty, &scheme, nullptr);
  if (scheme == GTK_INTERFACE_COLOR_SCHEME_DARK) return true;
  if (scheme == GTK_INTERFACE_COLOR_SCHEME_LIGHT) return false;
#endif
  gboolean dark = FALSE;
  g_object_get(settings, kPreferDarkProperty, &dark, nullptr);
  return dark != FALSE;
}

DesktopStyle::DesktopStyle() : cancellable_(g_cancellable_new()) {
  GtkSettings* settings = gtk_settings_get_default();
#if GTK_CHECK_VERSION(4, 20, 0)
  g_object_get(settings, kColorSchemeProperty, &ownScheme_, nullptr);
#endif
  g_object_get(settings, kPreferDarkProperty, &ownDark_, nullptr);
  if (!SessionBusRuns()) return;
  // The bus itself answers at once where it runs (GTK's accessibility connects the same way);
  // only the portal behind it may be slow.
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable_, &error);
  if (bus_ == nullptr) {
    g_error_free(error);
    return;
  }
  // Listening first: a change between the read and the answer is not lost.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, kPortal, kSettings, "SettingChanged", kPortalPath, kAppearance,
      G_DBUS_SIGNAL_FLAGS_NONE, &DesktopStyle::OnChanged, this, nullptr);
  early_ = g_main_context_new();
  askedAt_ = g_get_monotonic_time();
  Read("ReadOne", &DesktopStyle::OnRead);
}

DesktopStyle::~DesktopStyle() {
  g_cancellable_cancel(cancellable_);
  // Callbacks still due there are never run: the context is not iterated again.
  if (early_ != nullptr) g_main_context_unref(early_);
  if (bus_ != nullptr) {
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }
  g_object_unref(cancellable_);
}

void DesktopStyle::Settle() {
  if (early_ == nullptr) return;
  const gint64 deadline = askedAt_ + gint64{kSettleMs} * 1000;
  for (gint64 now = g_get_monotonic_time(); reading_ && now < deadline;
       now = g_get_monotonic_time()) {
    GSource* timeout = g_timeout_source_new(static_cast<guint>((deadline - now + 999) / 1000));
    g_source_set_callback(timeout, &WakeOnly, nullptr, nullptr);
    g_source_attach(timeout, early_);
    g_main_context_iteration(early_, TRUE);
    g_source_destroy(timeout);
    g_source_unref(timeout);
  }
  GMainContext* early = std::exchange(early_, nullptr);
  if (reading_) {
    // Asked again where the program's loop hears the answer; the first question is dropped.
    g_cancellable_cancel(cancellable_);
    while (reading_ && g_main_context_iteration(early, FALSE)) {
    }
    g_object_unref(cancellable_);
    cancellable_ = g_cancellable_new();
    reading_ = false;
    Read("ReadOne", &DesktopStyle::OnRead);
  }
  g_main_context_unref(early);
}

void DesktopStyle::Read(const char* method, GAsyncReadyCallback done) {
  reading_ = true;
  if (early_ != nullptr) g_main_context_push_thread_default(early_);
  g_dbus_connection_call(bus_, kPortal, kPortalPath, kSettings, method,
                         g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_, done, this);
  if (early_ != nullptr) g_main_context_pop_thread_default(early_);
}

void DesktopStyle::OnRead(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  if (TakeAnswer(source, result, self, &error)) return;
  // The style may be gone; nothing of it is touched.
  if (Cancelled(error)) {
    g_error_free(error);
    return;
  }
  auto* style = static_cast<DesktopStyle*>(self);
  style->reading_ = false;
  // A portal older than ReadOne has only Read, which wraps the value once more.
  const bool old = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
  g_error_free(error);
  if (old) style->Read("Read", &DesktopStyle::OnReadOld);
}

void DesktopStyle::OnReadOld(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  if (TakeAnswer(source, result, self, &error)) return;
  if (!Cancelled(error)) static_cast<DesktopStyle*>(self)->reading_ = false;
  g_error_free(error);
}

bool DesktopStyle::TakeAnswer(GObject* source, GAsyncResult* result, gpointer self,
                              GError** error) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error);
  if (reply == nullptr) return false;
  auto* style = static_cast<DesktopStyle*>(self);
  style->reading_ = false;
  GVariant* value = g_variant_get_child_value(reply, 0);
  style->Apply(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return true;
}

void DesktopStyle::OnChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                             GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const char* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", nullptr, &key, &value);
  if (g_strcmp0(key, kColorScheme) == 0) static_cast<DesktopStyle*>(self)->Apply(value);
  g_variant_unref(value);
}

void DesktopStyle::Apply(GVariant* value) {
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  const bool dark = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32) &&
                    g_variant_get_uint32(inner) == kPreferDark;
  g_variant_unref(inner);
#if GTK_CHECK_VERSION(4, 20, 0)
  g_object_set(gtk_settings_get_default(), kColorSchemeProperty,
               dark ? GTK_INTERFACE_COLOR_SCHEME_DARK : ownScheme_, nullptr);
#endif
  // The web engine tells pages prefers-color-scheme from this one alone, also on GTK 4.24.
  g_object_set(gtk_settings_get_default(), kPreferDarkProperty, dark ? TRUE : ownDark_, nullptr);
}

}  // namespace desktop
