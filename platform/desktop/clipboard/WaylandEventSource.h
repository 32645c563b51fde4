// Reads a Wayland connection's events from the default GLib main context and dispatches them
// there, without ever blocking on the compositor.
#pragma once

#include <glib.h>
#include <wayland-client.h>

#include <functional>

namespace desktop {

// Dispatches the connection's events as they arrive. When the connection breaks, calls `lost`
// once and stops watching.
class WaylandEventSource {
 public:
  WaylandEventSource(wl_display* display, std::function<void()> lost);
  ~WaylandEventSource();
  WaylandEventSource(const WaylandEventSource&) = delete;
  WaylandEventSource& operator=(const WaylandEventSource&) = delete;

 private:
  struct Source;
  static gboolean Prepare(GSource* source, gint* timeout);
  static gboolean Check(GSource* source);
  static gboolean Dispatch(GSource* source, GSourceFunc, gpointer);
  static GSourceFuncs funcs_;

  wl_display* display_;
  std::function<void()> lost_;
  GSource* source_ = nullptr;
  gpointer fdTag_ = nullptr;
  // Between a prepared read in Prepare and its end in Check: libwayland wants every prepared
  // read either read or cancelled.
  bool reading_ = false;
  bool broken_ = false;
};

}  // namespace desktop
