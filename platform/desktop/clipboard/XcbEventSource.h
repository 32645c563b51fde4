// Hands an XCB connection's events to a callback from the default GLib main context.
#pragma once

#include <glib.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace desktop {

struct XcbFree {
  void operator()(void* p) const noexcept { std::free(p); }
};
// Replies and events, which xcb hands over in malloc'ed memory.
template <typename T>
using XcbPtr = std::unique_ptr<T, XcbFree>;
using XcbEvent = XcbPtr<xcb_generic_event_t>;

// Calls `ready` whenever the connection may have something to read: its socket turned readable,
// or xcb already queued events while it was writing or waiting for a reply (the socket then
// stays quiet, so watching the fd alone would leave them lying). `ready` returns false to stop
// the watch for good, e.g. once the connection is broken.
class XcbEventSource {
 public:
  XcbEventSource(xcb_connection_t* connection, std::function<bool()> ready);
  ~XcbEventSource();
  XcbEventSource(const XcbEventSource&) = delete;
  XcbEventSource& operator=(const XcbEventSource&) = delete;

  // The next event already received, or one read without blocking; null when there is none.
  XcbEvent Next();

 private:
  struct Source;
  static gboolean Prepare(GSource* source, gint* timeout);
  static gboolean Check(GSource* source);
  static gboolean Dispatch(GSource* source, GSourceFunc, gpointer);
  static GSourceFuncs funcs_;

  bool Queued();

  xcb_connection_t* connection_;
  std::function<bool()> ready_;
  GSource* source_ = nullptr;
  gpointer fdTag_ = nullptr;
  // An event that Prepare took off xcb's queue to learn that there is one.
  XcbEvent peeked_;
};

}  // namespace desktop
