/*
 * Keeps a form's state in its own fields and mirrors it to a native window made on first need.
 * Stream properties arrive through ReadProperty, which holds back the client size and the scaling
 * inputs; Loaded, which must run after them, scales the layout and then applies the size. The
 * setters work with or without a window, and HandleNeeded gives a new window the caption and size
 * held so far. Mouse presses and close requests come back from the window and run under the
 * application's Guarded.
 */
#include "TForm.h"

#include <cmath>

#include "ClassRegistry.h"
#include "FormReader.h"
#include "SysUtils.h"
#include "TApplication.h"

namespace {

// Windows' MulDiv: rounds half away from zero.
int MulDiv(int value, int numerator, int denominator) {
  if (denominator == 0) return -1;
  // The product is formed in double, so it cannot overflow int before the division. A font height
  // of -11 going from 96 to 120 pixels per inch gives -13.75, hence -14.
  return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
}

}  // namespace

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {}

// The unnamed int only selects this overload; its value is not read.
TForm::TForm(TComponent* AOwner, int /*Dummy*/) : TWinControl(AOwner) {}

TForm::~TForm() {
  Hide();
  // The native window goes before the child controls, as a window's handle does.
  window_.reset();
}

void TForm::LoadDefinition(std::string_view className) {
  std::span<const std::uint8_t> definition = FindResource(className);
  if (definition.empty()) throw EReadError(u"Resource " + Latin1(className) + u" not found");
  ReadComponent(*this, definition);
}

void TForm::SetCaption(const UnicodeString& caption) {
  if (caption == caption_) return;
  caption_ = caption;
  if (window_) window_->SetCaption(caption_.View());
}

void TForm::SetClientSize(int width, int height) {
  // The bounds of a form hold its client size, since ClientWidth returns Width, so the same
  // numbers go to the bounds and the window.
  SetBounds(Left(), Top(), width, height);
  if (window_) window_->SetClientSize(width, height);
}

void TForm::Show() {
  HandleNeeded();
  visible_ = true;
  window_->SetVisible(true);
}

void TForm::Hide() {
  if (!visible_) return;
  visible_ = false;
  if (window_) window_->SetVisible(false);
}

void TForm::Close() {
  if (Application != nullptr && Application->MainForm() == this)
    Application->Terminate();
  else
    Hide();
}

void TForm::HandleNeeded() {
  if (window_) return;
  window_ = backend::Current().CreateWindow(*this);
  window_->SetCaption(caption_.View());
  window_->SetClientSize(ClientWidth(), ClientHeight());
}

backend::NativeWindow& TForm::WindowNeeded() {
  HandleNeeded();
  return *window_;
}

void TForm::MouseDown(backend::MouseButton button, unsigned shift, int x, int y) {
  if (!OnMouseDown) return;
  const TMouseButton b = button == backend::MouseButton::Right    ? mbRight
                         : button == backend::MouseButton::Middle ? mbMiddle
                                                                  : mbLeft;
  Application->Guarded(this, [&] { OnMouseDown(this, b, shift, x, y); });
}

void TForm::CloseRequested() {
  Application->Guarded(this, [this] { Close(); });
}

void TForm::ClientResized(int width, int height) {
  // Only the bounds follow the window here; SetClientSize would send the size back to the window
  // that reported it.
  SetBounds(Left(), Top(), width, height);
}

bool TForm::ReadProperty(std::string_view name, const StreamValue& value,
                         const ReadContext& context) {
  if (name == "Caption") {
    SetCaption(ReadString(name, value));
  } else if (name == "ClientWidth") {
    storedClientWidth_ = ReadInt(name, value);
  } else if (name == "ClientHeight") {
    storedClientHeight_ = ReadInt(name, value);
  } else if (name == "Color") {
    ReadColor(name, value);  // the web view covers the whole client area
  } else if (name.starts_with("Font.")) {
    // The prefix is cut off, so "Font.Height" reaches the font as "Height".
    if (!font_.ReadProperty(name.substr(5), value)) return false;
  } else if (name == "OldCreateOrder") {
    ReadBoolean(name, value);  // decides when creation events run; the window binds none
  } else if (name == "OnMouseDown") {
    ReadEvent(OnMouseDown, name, value, context);
  } else if (name == "PixelsPerInch") {
    pixelsPerInch_ = ReadInt(name, value);
  } else if (name == "TextHeight") {
    textHeight_ = ReadInt(name, value);
  } else if (name == "Scaled") {
    scaled_ = ReadBoolean(name, value);
  } else {
    return TWinControl::ReadProperty(name, value, context);
  }
  return true;
}

void TForm::Loaded() {
  TWinControl::Loaded();
  // Scaling changes the stored client sizes in place, so it has to come before they are read
  // below.
  ApplyScaling();
  const int width = storedClientWidth_ >= 0 ? storedClientWidth_ : ClientWidth();
  const int height = storedClientHeight_ >= 0 ? storedClientHeight_ : ClientHeight();
  SetClientSize(width, height);
}

void TForm::ApplyScaling() {
  // A text height of 0 means none was read; it is also the divisor of the scale.
  if (!scaled_ || textHeight_ == 0) return;
  backend::Platform& platform = backend::Current();
  const int screenPpi = platform.ScreenPixelsPerInch();
  if (screenPpi != pixelsPerInch_) {
    font_.Height = MulDiv(font_.Height, screenPpi, pixelsPerInch_);
    pixelsPerInch_ = screenPpi;
  }
  // Measured after the font height is adapted to the screen, so the layout scales by the text as
  // it will appear. With a stored text height of 13 and a new one of 16, a width of 100 becomes
  // 123.
  const int newTextHeight = platform.TextHeight(font_.Name.View(), font_.Height);
  if (newTextHeight == textHeight_ || newTextHeight <= 0) return;
  auto scale = [&](int v) { return MulDiv(v, newTextHeight, textHeight_); };
  // A negative size means none was stored and is left alone, so that Loaded falls back to the
  // current one.
  if (storedClientWidth_ >= 0) storedClientWidth_ = scale(storedClientWidth_);
  if (storedClientHeight_ >= 0) storedClientHeight_ = scale(storedClientHeight_);
  for (TControl* child : Controls())
    child->SetBounds(scale(child->Left()), scale(child->Top()), scale(child->Width()),
                     scale(child->Height()));
  // With the new height kept, a second call finds nothing to change and does not scale the
  // children again.
  textHeight_ = newTextHeight;
}
