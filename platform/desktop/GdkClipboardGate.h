// Keeps GTK's own X11 clipboard from asking a new CLIPBOARD owner for its targets before our
// device has seen how many there are. GTK names each target with a round trip to the X server
// on the GUI thread, so an owner offering 100,000 targets would freeze the window for seconds.
#pragma once

#include <gdk/gdk.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace desktop {

// GTK hears of an owner once the device has its target list and the list is short; of one
// whose list is long, never: its clipboard then keeps the previous owner's formats, and a paste
// into a page asks the new owner for those. An owner gone is passed on at once (GTK's question
// then finds no one to ask).
class GdkClipboardGate {
 public:
  // More targets than GTK names at about a tenth of a millisecond each, within a frame or so.
  static constexpr std::size_t kMaxTargets = 256;

  // Gates nothing where the display is not X11 or lacks XFIXES.
  explicit GdkClipboardGate(GdkDisplay* display);
  ~GdkClipboardGate();
  GdkClipboardGate(const GdkClipboardGate&) = delete;
  GdkClipboardGate& operator=(const GdkClipboardGate&) = delete;

  // The device knows the list of the owner that took the clipboard at ownerTime (its XFixes
  // time): GTK may ask it too, if the list is short.
  void Allow(std::uint32_t ownerTime, std::size_t targets);

 private:
  struct Held;
  static gboolean OnXEvent(GSignalInvocationHint* hint, guint count, const GValue* params,
                           gpointer self);
  bool Holds(const void* xevent) const;
  void BlockGtk(bool block);

  GdkDisplay* display_ = nullptr;
  GdkClipboard* gtkClipboard_ = nullptr;
  guint signal_ = 0;
  gulong hook_ = 0;
  int xfixesSelectionNotify_ = -1;
  unsigned long clipboardAtom_ = 0;
  std::unique_ptr<Held> held_;
  bool blocked_ = false;
  bool releasing_ = false;
};

}  // namespace desktop
