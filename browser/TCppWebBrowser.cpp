#include "TCppWebBrowser.h"

#include "TApplication.h"

namespace {

// Arguments come in reverse order; a reference is a VT_BYREF variant that points at the
// engine's own value.
VARIANT& Arg(DISPPARAMS& params, unsigned index) {
  return params.rgvarg[params.cArgs - 1 - index];
}

VARIANT* VariantRef(DISPPARAMS& params, unsigned index) {
  VARIANT& v = Arg(params, index);
  return v.vt == (VT_BYREF | VT_VARIANT) ? v.pvarVal : &v;
}

VARIANT_BOOL* BoolRef(DISPPARAMS& params, unsigned index) {
  VARIANT& v = Arg(params, index);
  return v.vt == (VT_BYREF | VT_BOOL) ? v.pboolVal : &v.boolVal;
}

}  // namespace

TCppWebBrowser::TCppWebBrowser(TComponent* AOwner) : TWinControl(AOwner) {}

TCppWebBrowser::~TCppWebBrowser() = default;

backend::WebView& TCppWebBrowser::Control() {
  if (!control_) control_ = backend::Current().CreateWebView(*this, controlData_);
  return *control_;
}

void TCppWebBrowser::Loaded() {
  TWinControl::Loaded();
  Control();
}

void TCppWebBrowser::ParentWindowCreated(backend::NativeWindow& window) {
  Control().AttachTo(window);
}

void TCppWebBrowser::GoHome() {
  Control().GoHome();
}

void TCppWebBrowser::Navigate(BSTR URL, VARIANT*, VARIANT*, VARIANT*, VARIANT*) {
  Control().Navigate(std::u16string_view(URL != nullptr ? URL : u"", SysStringLen(URL)));
}

void TCppWebBrowser::Invoke(DISPID id, DISPPARAMS& params) {
  // The event sink is the per-event guard: a failing handler is reported, the engine goes on.
  Application->Guarded(this, [&] { Dispatch(id, params); });
}

void TCppWebBrowser::Dispatch(DISPID id, DISPPARAMS& params) {
  switch (id) {
    case DISPID_BEFORENAVIGATE2:
      if (OnBeforeNavigate2 && params.cArgs == 7)
        OnBeforeNavigate2(this, Arg(params, 0).pdispVal, VariantRef(params, 1),
                          VariantRef(params, 2), VariantRef(params, 3), VariantRef(params, 4),
                          VariantRef(params, 5), BoolRef(params, 6));
      break;
    case DISPID_NEWWINDOW2:
      if (OnNewWindow2 && params.cArgs == 2) {
        VARIANT& disp = Arg(params, 0);
        IDispatch* none = nullptr;
        OnNewWindow2(this, disp.vt == (VT_BYREF | VT_DISPATCH) ? disp.ppdispVal : &none,
                     BoolRef(params, 1));
      }
      break;
    default:
      break;
  }
}

bool TCppWebBrowser::ReadProperty(std::string_view name, const StreamValue& value,
                                  const ReadContext& context) {
  if (name == "OnBeforeNavigate2") {
    ReadEvent(OnBeforeNavigate2, name, value, context);
  } else if (name == "OnNewWindow2") {
    ReadEvent(OnNewWindow2, name, value, context);
  } else if (name == "ControlData") {
    if (value.type != StreamValue::Type::Binary) ThrowBadValue(name, value);
    controlData_ = value.binary;
  } else {
    return TWinControl::ReadProperty(name, value, context);
  }
  return true;
}
