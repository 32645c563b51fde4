/*
 * Keeps the tree of visual parents, separate from ownership, and applies the stored properties
 * that controls and fonts share. Property names are tried from the derived class down to
 * TComponent, and identifiers are resolved through the tables here. Changes of parent or alignment
 * lead to Realign, which sets bounds through SetBounds.
 */
#include "TControl.h"

#include <algorithm>

#include "Exception.h"
#include "SysUtils.h"

namespace {

constexpr std::pair<std::string_view, TAlign> kAligns[] = {
    {"alNone", TAlign::alNone}, {"alTop", TAlign::alTop},     {"alBottom", TAlign::alBottom},
    {"alLeft", TAlign::alLeft}, {"alRight", TAlign::alRight}, {"alClient", TAlign::alClient},
};

constexpr std::pair<std::string_view, TColor> kColors[] = {
    {"clBtnFace", clBtnFace},
    {"clWindowText", clWindowText},
    {"clBlack", 0},
    {"clWhite", 0xFFFFFF},
    {"clWindow", static_cast<TColor>(0xFF000005)},
};

constexpr std::pair<std::string_view, TFontCharset> kCharsets[] = {
    {"DEFAULT_CHARSET", DEFAULT_CHARSET},
    {"SHIFTJIS_CHARSET", SHIFTJIS_CHARSET},
};

// Matches the identifier exactly, case included: "alclient" is refused although "alClient" is in
// the table.
template <typename T, std::size_t N>
T Lookup(const std::pair<std::string_view, T> (&table)[N], std::string_view property,
         const StreamValue& value) {
  const std::string& ident = ReadIdent(property, value);
  for (const auto& [name, v] : table)
    if (name == ident) return v;
  throw EReadError(u"Invalid property value: " + Latin1(property) + u" cannot be " + Latin1(ident));
}

}  // namespace

TColor ReadColor(std::string_view property, const StreamValue& value) {
  // A colour may be stored as a number, which bypasses the table, or as one of the names in
  // kColors.
  if (value.type == StreamValue::Type::Integer) return static_cast<TColor>(value.integer);
  return Lookup(kColors, property, value);
}

// Names arrive here without their "Font." prefix, so the calls below put it back for messages.
// False leaves the unknown name to the caller.
bool TFont::ReadProperty(std::string_view name, const StreamValue& value) {
  if (name == "Charset") {
    Charset = Lookup(kCharsets, "Font.Charset", value);
  } else if (name == "Color") {
    Color = ReadColor("Font.Color", value);
  } else if (name == "Height") {
    Height = ReadInt("Font.Height", value);
  } else if (name == "Name") {
    Name = ReadString("Font.Name", value);
  } else if (name == "Style") {
    if (value.type != StreamValue::Type::Set) ThrowBadValue("Font.Style", value);
    Style = value.set;
  } else {
    return false;
  }
  return true;
}

TControl::~TControl() {
  // Takes the control out of its parent's list, which would otherwise keep a dangling pointer.
  SetParent(nullptr);
}

void TControl::SetParent(TWinControl* parent) {
  // Also keeps a control from being listed twice under the same parent.
  if (parent_ == parent) return;
  if (parent_ != nullptr) std::erase(parent_->controls_, this);
  parent_ = parent;
  if (parent_ != nullptr) {
    // Listed before Realign, so the new child is itself laid out.
    parent_->controls_.push_back(this);
    parent_->Realign();
  }
}

void TControl::SetBounds(int left, int top, int width, int height) {
  // Unchanged bounds stop here, so a repeated Realign does not set off BoundsChanged again.
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  BoundsChanged();
}

void TControl::SetAlign(TAlign align) {
  align_ = align;
  if (parent_ != nullptr) parent_->Realign();
}

bool TControl::ReadProperty(std::string_view name, const StreamValue& value,
                            const ReadContext& context) {
  if (name == "Left") {
    // Each stored side is applied by itself with the other three kept, so the four may come in any
    // order.
    SetBounds(ReadInt(name, value), top_, width_, height_);
  } else if (name == "Top") {
    SetBounds(left_, ReadInt(name, value), width_, height_);
  } else if (name == "Width") {
    SetBounds(left_, top_, ReadInt(name, value), height_);
  } else if (name == "Height") {
    SetBounds(left_, top_, width_, ReadInt(name, value));
  } else if (name == "Align") {
    SetAlign(Lookup(kAligns, name, value));
  } else {
    return TComponent::ReadProperty(name, value, context);
  }
  return true;
}

TWinControl::~TWinControl() {
  // Child controls die with their parent, whoever owns them; each leaves the list as it goes.
  while (!controls_.empty()) delete controls_.back();
}

// Only alClient children are moved, each to the whole client area; the others keep their bounds.
void TWinControl::Realign() {
  for (TControl* child : controls_)
    if (child->Align() == TAlign::alClient) child->SetBounds(0, 0, ClientWidth(), ClientHeight());
}

// Passes the request up the chain of parents; here a control without one has nobody to ask and
// raises.
backend::NativeWindow& TWinControl::WindowNeeded() {
  if (Parent() == nullptr) throw EOleError(u"Control has no parent window");
  return Parent()->WindowNeeded();
}

bool TWinControl::ReadProperty(std::string_view name, const StreamValue& value,
                               const ReadContext& context) {
  if (name == "TabOrder") {
    // Called for its check alone: a value that is not an integer still raises, and the number is
    // dropped.
    ReadInt(name, value);  // the only control: there is no order to keep
    return true;
  }
  return TControl::ReadProperty(name, value, context);
}
