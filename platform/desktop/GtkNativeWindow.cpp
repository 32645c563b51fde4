#include "GtkNativeWindow.h"

#include <gdk/x11/gdkx.h>

#include <algorithm>
#include <array>
#include <vector>

#include "Utf8.h"

// Xlib's interface for extensions, for its error hook. It defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace desktop {

namespace {

// Requests already on their way when another client destroys one of our windows fail before
// any event tells of the destroy: first those on the window, then those on what was made from
// it (a pixmap to draw in, say). GDK ends the program on an X error it does not expect. So
// errors stop at Xlib's conversion hook, which runs before any handler and any GDK trap: from
// the first one that says one of our windows is gone, all are dropped; the window is closing.
// Xlib's hooks take no user data: hence the statics.
using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);
std::array<WireToError, 256> passErrors{};
std::vector<::Window> ownWindows;
bool ownWindowGone = false;

Bool DropErrorsOnceAWindowIsGone(Display* display, XErrorEvent* error, xError* wire) {
  if ((error->error_code == BadWindow || error->error_code == BadDrawable) &&
      std::ranges::find(ownWindows, error->resourceid) != ownWindows.end()) {
    ownWindowGone = true;
  }
  if (ownWindowGone) return False;
  return passErrors[error->error_code](display, error, wire);
}

// Once per process: GDK has one X display.
void FilterErrors(Display* display) {
  static const bool filtered = [display] {
    for (int code = 1; code < 256; ++code) {
      passErrors[code] = XESetWireToError(display, code, &DropErrorsOnceAWindowIsGone);
    }
    return true;
  }();
  (void)filtered;
}

unsigned ShiftState(GdkModifierType state) {
  unsigned shift = 0;
  if (state & GDK_SHIFT_MASK) shift |= backend::kShift;
  if (state & GDK_ALT_MASK) shift |= backend::kAlt;
  if (state & GDK_CONTROL_MASK) shift |= backend::kCtrl;
  if (state & GDK_BUTTON1_MASK) shift |= backend::kLeftButton;
  if (state & GDK_BUTTON2_MASK) shift |= backend::kMiddleButton;
  if (state & GDK_BUTTON3_MASK) shift |= backend::kRightButton;
  return shift;
}

}  // namespace

GtkNativeWindow::GtkNativeWindow(backend::Platform& platform, backend::WindowEvents& events)
    : platform_(platform), events_(events), window_(GTK_WINDOW(gtk_window_new())) {
  // The window is ours until the destructor, whatever GTK does with its own reference.
  g_object_ref(window_);
  gtk_window_set_resizable(window_, TRUE);
  g_signal_connect(window_, "close-request", G_CALLBACK(&GtkNativeWindow::OnCloseRequest), this);
  // Where a Wayland window cannot be watched from outside: for measurements.
  g_signal_connect(window_, "map",
                   G_CALLBACK(+[](GtkWidget*, gpointer) { g_debug("the window is mapped"); }),
                   nullptr);
  g_signal_connect(window_, "notify::default-width",
                   G_CALLBACK(&GtkNativeWindow::OnDefaultSizeChanged), this);
  g_signal_connect(window_, "notify::default-height",
                   G_CALLBACK(&GtkNativeWindow::OnDefaultSizeChanged), this);

  click_ = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click_), 0);
  g_signal_connect(click_, "pressed", G_CALLBACK(&GtkNativeWindow::OnPressed), this);
  gtk_widget_add_controller(GTK_WIDGET(window_), GTK_EVENT_CONTROLLER(click_));

  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  if (GDK_IS_X11_DISPLAY(display)) {
    FilterErrors(gdk_x11_display_get_xdisplay(display));
    g_signal_connect_after(window_, "realize", G_CALLBACK(&GtkNativeWindow::OnRealize), this);
    g_signal_connect(window_, "unrealize", G_CALLBACK(&GtkNativeWindow::OnUnrealize), this);
    g_signal_connect(display, "xevent", G_CALLBACK(&GtkNativeWindow::OnXEvent), this);
  }
}

GtkNativeWindow::~GtkNativeWindow() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  g_signal_handlers_disconnect_by_data(display, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(click_, this);
  std::erase(ownWindows, xid_);
  gtk_window_destroy(window_);
  g_object_unref(window_);
}

void GtkNativeWindow::SetCaption(std::u16string_view caption) {
  caption_.assign(caption);
  gtk_window_set_title(window_, ToUtf8(caption).c_str());
}

std::u16string GtkNativeWindow::Caption() const {
  return caption_;
}

void GtkNativeWindow::SetClientSize(int width, int height) {
  hasClientSize_ = true;
  // The owner knows the size it sets; only the user's changes are reported.
  reportedWidth_ = width;
  reportedHeight_ = height;
  // Without a titlebar of our own the window manager draws the frame, so the window's size is
  // its client area.
  gtk_window_set_default_size(window_, width, height);
}

void GtkNativeWindow::SetVisible(bool visible) {
  if (visible) {
    gtk_window_present(window_);
  } else {
    gtk_widget_set_visible(GTK_WIDGET(window_), FALSE);
  }
}

gboolean GtkNativeWindow::OnCloseRequest(GtkWindow*, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  window->platform_.Guarded([window] { window->events_.CloseRequested(); });
  // The owner destroys the window when it is done with it.
  return TRUE;
}

void GtkNativeWindow::OnRealize(GtkWidget* widget, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  window->xid_ = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(widget)));
  ownWindows.push_back(window->xid_);
}

void GtkNativeWindow::OnUnrealize(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  std::erase(ownWindows, window->xid_);
  window->xid_ = 0;
}

// A window destroyed by another client (xdotool windowclose, XDestroyWindow) ends as a close.
// GTK itself cannot take it: it queries the dead window when it hears of the unmap and exits
// on the X error, and with a GL surface it fails an assertion when it hears of the destroy.
// The window manager's request to close is taken here too, as the server delivers it, before GDK
// queues it and GTK dispatches it to close-request: GTK drops the close of a window while a
// modal box of its group is up (a page's alert), and nothing of that way stands between the
// request and the close any more.
gboolean GtkNativeWindow::OnXEvent(GdkDisplay* display, gpointer xevent, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  const auto* event = static_cast<const XEvent*>(xevent);
  if (window->xid_ == 0 || event->xany.window != window->xid_) return FALSE;
  if (window->destroyedOutside_) return TRUE;
  if (event->type == ClientMessage) {
    // With or without a timestamp: some window managers send none.
    const XClientMessageEvent& message = event->xclient;
    if (message.format != 32 ||
        message.message_type != gdk_x11_get_xatom_by_name_for_display(display, "WM_PROTOCOLS") ||
        static_cast<Atom>(message.data.l[0]) !=
            gdk_x11_get_xatom_by_name_for_display(display, "WM_DELETE_WINDOW")) {
      return FALSE;
    }
    window->platform_.Guarded([window] { window->events_.CloseRequested(); });
    return TRUE;
  }
  if (event->type != UnmapNotify && event->type != DestroyNotify) return FALSE;

  // An unmap may be the first news of a destroy; a window that still exists was only hidden.
  XWindowAttributes attributes;
  if (XGetWindowAttributes(gdk_x11_display_get_xdisplay(display), window->xid_, &attributes) != 0) {
    return FALSE;
  }
  window->destroyedOutside_ = true;
  window->platform_.Guarded([window] { window->events_.CloseRequested(); });
  return TRUE;
}

void GtkNativeWindow::OnPressed(GtkGestureClick* gesture, int nPress, double x, double y,
                                gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  window->platform_.Guarded([&] {
    // Presses on a child, the web view above all, belong to the child.
    GtkWidget* target = gtk_widget_pick(GTK_WIDGET(window->window_), x, y, GTK_PICK_DEFAULT);
    if (target != nullptr && target != GTK_WIDGET(window->window_)) return;

    backend::MouseButton button;
    unsigned pressed;
    switch (gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture))) {
      case GDK_BUTTON_PRIMARY:
        button = backend::MouseButton::Left;
        pressed = backend::kLeftButton;
        break;
      case GDK_BUTTON_SECONDARY:
        button = backend::MouseButton::Right;
        pressed = backend::kRightButton;
        break;
      case GDK_BUTTON_MIDDLE:
        button = backend::MouseButton::Middle;
        pressed = backend::kMiddleButton;
        break;
      default:
        return;
    }
    const GdkModifierType state =
        gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(gesture));
    // The state is that before the press; the pressed button counts as held, as the program's
    // framework expects.
    unsigned shift = ShiftState(state) | pressed;
    if (nPress == 2) shift |= backend::kDouble;
    window->events_.MouseDown(button, shift, static_cast<int>(x), static_cast<int>(y));
  });
}

void GtkNativeWindow::OnDefaultSizeChanged(GObject*, GParamSpec*, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  window->platform_.Guarded([window] {
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(window->window_, &width, &height);
    if (width == window->reportedWidth_ && height == window->reportedHeight_) return;
    window->reportedWidth_ = width;
    window->reportedHeight_ = height;
    window->events_.ClientResized(width, height);
  });
}

}  // namespace desktop
