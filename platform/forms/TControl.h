// Visual controls: bounds, alignment, the parent that hosts them, a font.
#pragma once

#include <functional>
#include <vector>

#include "Platform.h"
#include "TComponent.h"

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TMouseButton { mbLeft = 0, mbRight = 1, mbMiddle = 2 };

// Keys and buttons held during a mouse event; the window system reports the same bits.
enum TShiftStateFlag : unsigned {
  ssShift = backend::kShift,
  ssAlt = backend::kAlt,
  ssCtrl = backend::kCtrl,
  ssLeft = backend::kLeftButton,
  ssRight = backend::kRightButton,
  ssMiddle = backend::kMiddleButton,
  ssDouble = backend::kDouble,
};
using TShiftState = unsigned;

using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;

using TColor = std::int32_t;
constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000F);
constexpr TColor clWindowText = static_cast<TColor>(0xFF000008);

// A colour by name (clBtnFace) or by value.
TColor ReadColor(std::string_view property, const StreamValue& value);

enum TFontCharset : std::uint8_t { DEFAULT_CHARSET = 1, SHIFTJIS_CHARSET = 128 };

class TFont {
 public:
  TFontCharset Charset = DEFAULT_CHARSET;
  TColor Color = clWindowText;
  int Height = -11;
  UnicodeString Name = u"Tahoma";
  std::vector<std::string> Style;

  bool ReadProperty(std::string_view name, const StreamValue& value);
};

class TWinControl;

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* AOwner) : TComponent(AOwner) {}
  ~TControl() override;

  TWinControl* Parent() const { return parent_; }
  void SetParent(TWinControl* parent);

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetBounds(int left, int top, int width, int height);
  TAlign Align() const { return align_; }
  void SetAlign(TAlign align);

  bool ReadProperty(std::string_view name, const StreamValue& value,
                    const ReadContext& context) override;

 protected:
  virtual void BoundsChanged() {}

 private:
  TWinControl* parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  TAlign align_ = TAlign::alNone;
};

// A control that hosts others and lays out the aligned ones in its client area.
class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* AOwner) : TControl(AOwner) {}
  // Child controls go first, before the components the control owns.
  ~TWinControl() override;

  const std::vector<TControl*>& Controls() const { return controls_; }
  virtual int ClientWidth() const { return Width(); }
  virtual int ClientHeight() const { return Height(); }
  // Puts aligned children on the client area, as it is now.
  void Realign();
  // The native window this control's content goes into, made now if need be. Throws EOleError
  // for a control that has no window above it.
  virtual backend::NativeWindow& WindowNeeded();

  bool ReadProperty(std::string_view name, const StreamValue& value,
                    const ReadContext& context) override;

 protected:
  void BoundsChanged() override { Realign(); }

 private:
  friend class TControl;
  std::vector<TControl*> controls_;
};
