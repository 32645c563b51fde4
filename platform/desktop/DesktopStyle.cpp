#include "DesktopStyle.h"

#include <gtk/gtk.h>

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

}  // namespace

DesktopStyle::DesktopStyle() : cancellable_(g_cancellable_new()) {
  g_object_get(gtk_settings_get_default(), kPreferDarkProperty, &ownDark_, nullptr);
  // Without a session bus, GLib would launch one for the display: none is started for this.
  g_autofree char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address == nullptr || g_str_has_prefix(address, "autolaunch:")) return;
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_, &DesktopStyle::OnBus, this);
}

DesktopStyle::~DesktopStyle() {
  g_cancellable_cancel(cancellable_);
  if (bus_ != nullptr) {
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }
  g_object_unref(cancellable_);
}

void DesktopStyle::OnBus(GObject*, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    g_error_free(error);
    return;
  }
  auto* style = static_cast<DesktopStyle*>(self);
  if (g_cancellable_is_cancelled(style->cancellable_)) {
    g_object_unref(bus);
    return;
  }
  style->bus_ = bus;
  // Listening first: a change between the read and the answer is not lost.
  style->subscription_ = g_dbus_connection_signal_subscribe(
      bus, kPortal, kSettings, "SettingChanged", kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
      &DesktopStyle::OnChanged, style, nullptr);
  style->Read("ReadOne", &DesktopStyle::OnRead);
}

void DesktopStyle::Read(const char* method, GAsyncReadyCallback done) {
  g_dbus_connection_call(bus_, kPortal, kPortalPath, kSettings, method,
                         g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_, done, this);
}

void DesktopStyle::OnRead(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  if (!Answered(source, result, self, &error)) {
    // A portal older than ReadOne has only Read, which wraps the value once more.
    const bool old = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    if (old) static_cast<DesktopStyle*>(self)->Read("Read", &DesktopStyle::OnReadOld);
  }
}

void DesktopStyle::OnReadOld(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  if (!Answered(source, result, self, &error)) g_error_free(error);
}

bool DesktopStyle::Answered(GObject* source, GAsyncResult* result, gpointer self, GError** error) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error);
  if (reply == nullptr) return false;
  GVariant* value = g_variant_get_child_value(reply, 0);
  static_cast<DesktopStyle*>(self)->Apply(value);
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
  g_object_set(gtk_settings_get_default(), kPreferDarkProperty, dark ? TRUE : ownDark_, nullptr);
}

}  // namespace desktop
