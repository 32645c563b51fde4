// Gives a headless mutter a keyboard: a remote-desktop session whose virtual keyboard makes the
// seat offer one, without which no Wayland client can take the clipboard. Prints "ready" once the
// keyboard exists and keeps the session until its input ends or it is ended. Each input line
// "press CODE" or "release CODE" (an evdev key code: 29 left Ctrl, 16 Q) types on the keyboard
// of the focused window, and is answered "done".
#include <gio/gio.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";

GVariant* Call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
               GVariant* args, const GVariantType* reply) {
  GError* error = nullptr;
  GVariant* result =
      g_dbus_connection_call_sync(bus, kService, path, interface, method, args, reply,
                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (result == nullptr) {
    std::fprintf(stderr, "%s: %s\n", method, error->message);
    g_error_free(error);
  }
  return result;
}

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GVariant* created = Call(bus, "/org/gnome/Mutter/RemoteDesktop", kService, "CreateSession",
                           nullptr, G_VARIANT_TYPE("(o)"));
  if (created == nullptr) return 1;
  const gchar* path = nullptr;
  g_variant_get(created, "(&o)", &path);
  const std::string session = path;
  g_variant_unref(created);

  const std::string interface = std::string(kService) + ".Session";
  GVariant* started = Call(bus, session.c_str(), interface.c_str(), "Start", nullptr, nullptr);
  if (started == nullptr) return 1;
  g_variant_unref(started);
  // The first key makes the virtual keyboard; left shift types nothing.
  for (const gboolean pressed : {gboolean{TRUE}, gboolean{FALSE}}) {
    GVariant* done = Call(bus, session.c_str(), interface.c_str(), "NotifyKeyboardKeycode",
                          g_variant_new("(ub)", 42u, pressed), nullptr);
    if (done == nullptr) return 1;
    g_variant_unref(done);
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string action;
    unsigned code = 0;
    if (!(words >> action >> code) || (action != "press" && action != "release")) continue;
    GVariant* done = Call(
        bus, session.c_str(), interface.c_str(), "NotifyKeyboardKeycode",
        g_variant_new("(ub)", code, action == "press" ? gboolean{TRUE} : gboolean{FALSE}), nullptr);
    if (done != nullptr) g_variant_unref(done);
    std::printf("done\n");
    std::fflush(stdout);
  }
  GVariant* stopped = Call(bus, session.c_str(), interface.c_str(), "Stop", nullptr, nullptr);
  if (stopped != nullptr) g_variant_unref(stopped);
  g_object_unref(bus);
  return 0;
}
