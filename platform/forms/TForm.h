// A top-level window: caption, client size, font and scaling, the native window behind it.
#pragma once

#include <memory>
#include <string_view>

#include "Platform.h"
#include "TControl.h"

class TForm : public TWinControl, private backend::WindowEvents {
 public:
  // A form of its own class: the derived form reads its window definition (LoadDefinition).
  explicit TForm(TComponent* AOwner);
  // A form built without any window definition.
  TForm(TComponent* AOwner, int Dummy);
  ~TForm() override;

  const UnicodeString& Caption() const { return caption_; }
  void SetCaption(const UnicodeString& caption);
  void SetClientSize(int width, int height);

  TFont& Font() { return font_; }
  const TFont& Font() const { return font_; }

  TMouseEvent OnMouseDown;

  bool Visible() const { return visible_; }
  void Show();
  void Hide();
  // Closing the main form ends the application; any other form is hidden.
  void Close();

  // Makes the native window, hidden.
  void HandleNeeded();
  bool HandleAllocated() const { return window_ != nullptr; }
  backend::NativeWindow* Handle() const { return window_.get(); }

  backend::NativeWindow& WindowNeeded() override;

  bool ReadProperty(std::string_view name, const StreamValue& value,
                    const ReadContext& context) override;
  void Loaded() override;

 protected:
  // Finds the window definition named after the form's class and reads it into this form.
  void LoadDefinition(std::string_view className);

 private:
  void MouseDown(backend::MouseButton button, unsigned shift, int x, int y) override;
  void CloseRequested() override;
  void ClientResized(int width, int height) override;
  void ApplyScaling();

  UnicodeString caption_;
  TFont font_;
  bool scaled_ = true;
  int pixelsPerInch_ = 96;
  int textHeight_ = 0;
  int storedClientWidth_ = -1;
  int storedClientHeight_ = -1;
  bool visible_ = false;
  std::unique_ptr<backend::NativeWindow> window_;
};
