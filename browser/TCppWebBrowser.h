// The web control as the window sees it: the saved control data, two navigation operations and
// two events, handed to the bound handlers as automation arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "OleAuto.h"
#include "Platform.h"
#include "TForm.h"

using TBeforeNavigate2Event = std::function<void(
    TObject* Sender, IDispatch* pDisp, VARIANT* URL, VARIANT* Flags, VARIANT* TargetFrameName,
    VARIANT* PostData, VARIANT* Headers, VARIANT_BOOL* Cancel)>;
using TNewWindow2Event =
    std::function<void(TObject* Sender, IDispatch** ppDisp, VARIANT_BOOL* Cancel)>;

class TCppWebBrowser : public TWinControl, private backend::WebEvents {
 public:
  explicit TCppWebBrowser(TComponent* AOwner);
  ~TCppWebBrowser() override;

  // The control starts loading its home page; its result is dropped.
  void GoHome();
  // The control starts loading URL in its own window; its result is dropped. A javascript: or
  // vbscript: address is refused: the engine would run it inside the page shown.
  void Navigate(BSTR URL, VARIANT* Flags, VARIANT* TargetFrameName, VARIANT* PostData,
                VARIANT* Headers);

  TBeforeNavigate2Event OnBeforeNavigate2;
  TNewWindow2Event OnNewWindow2;

  bool ReadProperty(std::string_view name, const StreamValue& value,
                    const ReadContext& context) override;
  // The control is made, in its parent's window, once its saved state is known: a failure fails
  // the window's making.
  void Loaded() override;

 private:
  backend::WebView& Control();
  bool BeforeNavigate(std::u16string_view url) override;
  bool NewWindow() override;

  std::vector<std::uint8_t> controlData_;
  std::unique_ptr<backend::WebView> control_;
};
