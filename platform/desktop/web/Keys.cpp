#include "Keys.h"

#include <algorithm>
#include <array>

namespace desktop {

namespace {

constexpr std::array kZoomLevels = {0.3,  0.5, 0.67, 0.8, 0.9, 1.0, 1.1,
                                    1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

constexpr guint kBackButton = 8;
constexpr guint kForwardButton = 9;

// Whether a key binding is pressed without Shift, with it, or either way.
enum class Shift { kWithout, kWith, kEither };

struct Binding {
  guint keyval;               // lower case
  GdkModifierType modifiers;  // Ctrl and Alt; Shift is said apart
  Shift shift;
  BrowserCommand command;
};

constexpr auto kNoMods = GdkModifierType{};
constexpr auto kCtrl = GDK_CONTROL_MASK;
constexpr auto kAlt = GDK_ALT_MASK;

// Every key binding, read both by keyval and by the key's place on another layout group. Shift
// is what gives + on most layouts, so the zoom keys take it either way.
constexpr Binding kBindings[] = {
    {GDK_KEY_F5, kNoMods, Shift::kWithout, BrowserCommand::kReload},
    {GDK_KEY_F5, kNoMods, Shift::kWith, BrowserCommand::kReloadFromServer},
    {GDK_KEY_F5, kCtrl, Shift::kEither, BrowserCommand::kReloadFromServer},
    {GDK_KEY_r, kCtrl, Shift::kWithout, BrowserCommand::kReload},
    {GDK_KEY_r, kCtrl, Shift::kWith, BrowserCommand::kReloadFromServer},
    {GDK_KEY_Escape, kNoMods, Shift::kWithout, BrowserCommand::kStop},
    {GDK_KEY_Back, kNoMods, Shift::kWithout, BrowserCommand::kBack},
    {GDK_KEY_Forward, kNoMods, Shift::kWithout, BrowserCommand::kForward},
    {GDK_KEY_Left, kAlt, Shift::kWithout, BrowserCommand::kBack},
    {GDK_KEY_KP_Left, kAlt, Shift::kWithout, BrowserCommand::kBack},
    {GDK_KEY_Right, kAlt, Shift::kWithout, BrowserCommand::kForward},
    {GDK_KEY_KP_Right, kAlt, Shift::kWithout, BrowserCommand::kForward},
    {GDK_KEY_plus, kCtrl, Shift::kEither, BrowserCommand::kZoomIn},
    {GDK_KEY_equal, kCtrl, Shift::kEither, BrowserCommand::kZoomIn},
    {GDK_KEY_KP_Add, kCtrl, Shift::kEither, BrowserCommand::kZoomIn},
    {GDK_KEY_minus, kCtrl, Shift::kEither, BrowserCommand::kZoomOut},
    {GDK_KEY_underscore, kCtrl, Shift::kEither, BrowserCommand::kZoomOut},
    {GDK_KEY_KP_Subtract, kCtrl, Shift::kEither, BrowserCommand::kZoomOut},
    {GDK_KEY_0, kCtrl, Shift::kWithout, BrowserCommand::kZoomReset},
    {GDK_KEY_KP_0, kCtrl, Shift::kWithout, BrowserCommand::kZoomReset},
    {GDK_KEY_KP_Insert, kCtrl, Shift::kWithout, BrowserCommand::kZoomReset},
    {GDK_KEY_f, kCtrl, Shift::kWithout, BrowserCommand::kFind},
    {GDK_KEY_w, kCtrl, Shift::kWithout, BrowserCommand::kClose},
    {GDK_KEY_q, kCtrl, Shift::kWithout, BrowserCommand::kClose},
};

bool Allows(Shift rule, bool shifted) {
  return rule == Shift::kEither || (rule == Shift::kWith) == shifted;
}

}  // namespace

BrowserCommand CommandForKey(guint keyval, GdkModifierType state) {
  const auto mods = state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_ALT_MASK);
  const bool shifted = (mods & GDK_SHIFT_MASK) != 0;
  const auto withoutShift = mods & ~GDK_SHIFT_MASK;
  keyval = gdk_keyval_to_lower(keyval);
  for (const Binding& binding : kBindings) {
    if (binding.keyval == keyval && binding.modifiers == withoutShift &&
        Allows(binding.shift, shifted)) {
      return binding.command;
    }
  }
  return BrowserCommand::kNone;
}

BrowserCommand CommandForKeyEvent(GdkEvent* event) {
  const auto state = gdk_event_get_modifier_state(event);
  const BrowserCommand command = CommandForKey(gdk_key_event_get_keyval(event), state);
  if (command != BrowserCommand::kNone) return command;

  // GDK's partial match is the key that holds the keyval at the same level in another group,
  // when the active group has no such keyval: a Latin-only layout never gets here. Super and its
  // kin change nothing, as above.
  const auto ignored = state & (GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK);
  for (const Binding& binding : kBindings) {
    for (const bool shifted : {false, true}) {
      if (!Allows(binding.shift, shifted)) continue;
      // The shifted level holds the capital.
      const guint keyval = shifted ? gdk_keyval_to_upper(binding.keyval) : binding.keyval;
      const auto modifiers =
          GdkModifierType(binding.modifiers | ignored | (shifted ? GDK_SHIFT_MASK : 0));
      if (gdk_key_event_matches(event, keyval, modifiers) != GDK_KEY_MATCH_NONE) {
        return binding.command;
      }
    }
  }
  return BrowserCommand::kNone;
}

double ZoomStep(double level, int direction) {
  // A level between the steps, set some other way, goes to the next step in that direction.
  constexpr double kSame = 0.001;
  if (direction > 0) {
    const auto* next =
        std::ranges::find_if(kZoomLevels, [&](double l) { return l > level + kSame; });
    return next != kZoomLevels.end() ? *next : kZoomLevels.back();
  }
  double below = kZoomLevels.front();
  for (const double l : kZoomLevels) {
    if (l < level - kSame) below = l;
  }
  return below;
}

BrowserKeys::BrowserKeys(GtkWindow* window, WebKitWebView* view, FindBar& findBar)
    : window_(window),
      view_(view),
      findBar_(findBar),
      controller_(gtk_event_controller_legacy_new()) {
  gtk_event_controller_set_propagation_phase(controller_, GTK_PHASE_CAPTURE);
  g_signal_connect(controller_, "event", G_CALLBACK(&BrowserKeys::OnEvent), this);
  gtk_widget_add_controller(GTK_WIDGET(window_), controller_);
  g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

BrowserKeys::~BrowserKeys() {
  if (window_ == nullptr) return;
  g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
  g_signal_handlers_disconnect_by_data(controller_, this);
  gtk_widget_remove_controller(GTK_WIDGET(window_), controller_);
}

bool BrowserKeys::Run(BrowserCommand command) {
  switch (command) {
    case BrowserCommand::kNone:
      return false;
    case BrowserCommand::kReload:
      webkit_web_view_reload(view_);
      return true;
    case BrowserCommand::kReloadFromServer:
      webkit_web_view_reload_bypass_cache(view_);
      return true;
    case BrowserCommand::kStop:
      // Escape is the page's own when there is nothing to stop.
      if (findBar_.IsOpen()) {
        findBar_.Close();
        return true;
      }
      if (!webkit_web_view_is_loading(view_)) return false;
      webkit_web_view_stop_loading(view_);
      return true;
    case BrowserCommand::kBack:
      webkit_web_view_go_back(view_);
      return true;
    case BrowserCommand::kForward:
      webkit_web_view_go_forward(view_);
      return true;
    case BrowserCommand::kZoomIn:
    case BrowserCommand::kZoomOut:
      webkit_web_view_set_zoom_level(view_, ZoomStep(webkit_web_view_get_zoom_level(view_),
                                                     command == BrowserCommand::kZoomIn ? 1 : -1));
      return true;
    case BrowserCommand::kZoomReset:
      webkit_web_view_set_zoom_level(view_, 1.0);
      return true;
    case BrowserCommand::kFind:
      findBar_.Open();
      return true;
    case BrowserCommand::kClose:
      // As the window's close button does.
      gtk_window_close(window_);
      return true;
  }
  return false;
}

bool BrowserKeys::Composing() const {
  if (findBar_.Composing()) return true;
  // The engine's own context, which it hands out: null only where it uses none.
  WebKitInputMethodContext* context = webkit_web_view_get_input_method_context(view_);
  if (context == nullptr) return false;
  g_autofree char* preedit = nullptr;
  webkit_input_method_context_get_preedit(context, &preedit, nullptr, nullptr);
  return preedit != nullptr && *preedit != '\0';
}

bool BrowserKeys::OnScroll(GdkEvent* event) {
  const auto mods =
      gdk_event_get_modifier_state(event) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_ALT_MASK);
  if (mods != GDK_CONTROL_MASK) {
    scrolled_ = 0;
    return false;
  }
  switch (gdk_scroll_event_get_direction(event)) {
    case GDK_SCROLL_UP:
      return Run(BrowserCommand::kZoomIn);
    case GDK_SCROLL_DOWN:
      return Run(BrowserCommand::kZoomOut);
    case GDK_SCROLL_SMOOTH: {
      double dx = 0;
      double dy = 0;
      gdk_scroll_event_get_deltas(event, &dx, &dy);
      // A change of direction starts over.
      if ((dy < 0) != (scrolled_ < 0)) scrolled_ = 0;
      scrolled_ += dy;
      for (; scrolled_ <= -1; scrolled_ += 1) Run(BrowserCommand::kZoomIn);
      for (; scrolled_ >= 1; scrolled_ -= 1) Run(BrowserCommand::kZoomOut);
      return true;
    }
    default:
      return true;
  }
}

gboolean BrowserKeys::OnEvent(GtkEventControllerLegacy*, GdkEvent* event, gpointer self) {
  auto* keys = static_cast<BrowserKeys*>(self);
  switch (gdk_event_get_event_type(event)) {
    case GDK_KEY_PRESS:
      // While an input method composes, every key is its own first: Escape cancels there, F6 to
      // F10 convert, and some engines map Ctrl with a letter.
      if (keys->Composing()) return FALSE;
      return keys->Run(CommandForKeyEvent(event));
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: {
      const guint button = gdk_button_event_get_button(event);
      if (button != kBackButton && button != kForwardButton) return FALSE;
      // The release is taken with the press, so that the page sees neither.
      if (gdk_event_get_event_type(event) == GDK_BUTTON_PRESS) {
        keys->Run(button == kBackButton ? BrowserCommand::kBack : BrowserCommand::kForward);
      }
      return TRUE;
    }
    case GDK_SCROLL:
      return keys->OnScroll(event);
    default:
      return FALSE;
  }
}

}  // namespace desktop
