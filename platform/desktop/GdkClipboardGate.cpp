/*
 * Intercepts X events on their way to GTK's clipboard through an emission hook on the display's
 * "xevent" signal. When a new CLIPBOARD owner is announced, the hook copies the event and blocks
 * GTK's handler for that emission. Allow later emits the copy again if the target list is short,
 * or drops it. On a display that cannot be gated, display_ and hook_ stay unset and the other
 * methods do nothing.
 */
#include "GdkClipboardGate.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <gdk/x11/gdkx.h>

namespace desktop {

struct GdkClipboardGate::Held {
  XEvent event;
};

GdkClipboardGate::GdkClipboardGate(GdkDisplay* display) {
  if (!GDK_IS_X11_DISPLAY(display)) return;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  int opcode = 0, firstEvent = 0, firstError = 0;
  if (!XQueryExtension(xdisplay, "XFIXES", &opcode, &firstEvent, &firstError)) return;
  display_ = display;
  gtkClipboard_ = gdk_display_get_clipboard(display);
  // XFIXES events are numbered from a base the server assigns, so the type is only known at run
  // time.
  xfixesSelectionNotify_ = firstEvent + XFixesSelectionNotify;
  clipboardAtom_ = gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD");
  signal_ = g_signal_lookup("xevent", GDK_TYPE_X11_DISPLAY);
  // GTK's clipboard listens to the same signal and was connected first; an emission hook runs
  // before any handler, where it can hold GTK's back for one event.
  hook_ = g_signal_add_emission_hook(signal_, 0, &GdkClipboardGate::OnXEvent, this, nullptr);
}

// The hook goes first so nothing can block again, then GTK's handler is left unblocked.
GdkClipboardGate::~GdkClipboardGate() {
  if (hook_ != 0) g_signal_remove_emission_hook(signal_, hook_);
  BlockGtk(false);
}

gboolean GdkClipboardGate::OnXEvent(GSignalInvocationHint*, guint count, const GValue* params,
                                    gpointer data) {
  auto* self = static_cast<GdkClipboardGate*>(data);
  // The hook sees this signal from every display of the type. Returning TRUE keeps it installed.
  if (count < 2 || g_value_get_object(&params[0]) != self->display_) return TRUE;
  // Held back for the previous event only.
  self->BlockGtk(false);
  const void* xevent = g_value_get_pointer(&params[1]);
  if (!self->releasing_ && self->Holds(xevent)) {
    if (!self->held_) self->held_ = std::make_unique<Held>();
    // Copied because the event is needed after this emission ends; a newer owner overwrites the
    // one still waiting.
    self->held_->event = *static_cast<const XEvent*>(xevent);
    self->BlockGtk(true);
  }
  return TRUE;
}

bool GdkClipboardGate::Holds(const void* xevent) const {
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != xfixesSelectionNotify_) return false;
  const auto* notify = reinterpret_cast<const XFixesSelectionNotifyEvent*>(event);
  return notify->selection == clipboardAtom_ && notify->owner != None;
}

void GdkClipboardGate::BlockGtk(bool block) {
  // GLib counts blocks, so a repeated one would need as many unblocks; blocked_ keeps them paired.
  if (display_ == nullptr || block == blocked_) return;
  const auto match = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA);
  if (block) {
    g_signal_handlers_block_matched(display_, match, signal_, 0, nullptr, nullptr, gtkClipboard_);
  } else {
    g_signal_handlers_unblock_matched(display_, match, signal_, 0, nullptr, nullptr, gtkClipboard_);
  }
  blocked_ = block;
}

void GdkClipboardGate::Allow(std::uint32_t ownerTime, std::size_t targets) {
  if (!held_) return;
  const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(held_->event);
  // An answer about an earlier owner leaves the newer held event waiting for its own.
  if (static_cast<std::uint32_t>(notify.selection_timestamp) != ownerTime) return;
  std::unique_ptr<Held> held = std::move(held_);
  // 256 targets are passed on; with 257 the event is discarded and GTK never hears of it.
  if (targets > kMaxTargets) return;
  BlockGtk(false);
  // The emission below runs through OnXEvent too, which would otherwise hold the same event again.
  releasing_ = true;
  gboolean handled = FALSE;
  g_signal_emit(display_, signal_, 0, &held->event, &handled);
  releasing_ = false;
}

}  // namespace desktop
