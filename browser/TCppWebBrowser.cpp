#include "TCppWebBrowser.h"

#include "ScriptUrl.h"
#include "TApplication.h"

namespace {

// An event's argument, owned for the time the handlers run; they get its address.
struct Argument {
  Argument() { VariantInit(&v); }
  ~Argument() { VariantClear(&v); }
  Argument(const Argument&) = delete;
  Argument& operator=(const Argument&) = delete;
  VARIANT v;
};

}  // namespace

TCppWebBrowser::TCppWebBrowser(TComponent* AOwner) : TWinControl(AOwner) {}

TCppWebBrowser::~TCppWebBrowser() = default;

backend::WebView& TCppWebBrowser::Control() {
  if (!control_) {
    backend::NativeWindow& window = WindowNeeded();
    control_ = backend::Current().CreateWebView(*this, window, controlData_);
  }
  return *control_;
}

void TCppWebBrowser::Loaded() {
  TWinControl::Loaded();
  Control();
}

void TCppWebBrowser::GoHome() {
  Control().GoHome();
}

void TCppWebBrowser::Navigate(BSTR URL, VARIANT*, VARIANT*, VARIANT*, VARIANT*) {
  const std::u16string_view url(URL != nullptr ? URL : u"", SysStringLen(URL));
  if (IsScriptUrl(url)) return;
  Control().Navigate(url);
}

bool TCppWebBrowser::BeforeNavigate(std::u16string_view url) {
  if (!OnBeforeNavigate2) return false;
  Argument URL, Flags, TargetFrameName, PostData, Headers;
  URL.v.vt = VT_BSTR;
  URL.v.bstrVal = SysAllocStringLen(url.data(), static_cast<unsigned>(url.size()));
  Flags.v.vt = VT_I4;
  Flags.v.lVal = 0;
  VARIANT_BOOL Cancel = VARIANT_FALSE;
  // The event sink is the per-event guard: a failing handler is reported, the engine goes on,
  // and what it stored in Cancel before it failed still counts. No frame object crosses the
  // seam, so pDisp names none.
  Application->Guarded(this, [&] {
    OnBeforeNavigate2(this, nullptr, &URL.v, &Flags.v, &TargetFrameName.v, &PostData.v, &Headers.v,
                      &Cancel);
  });
  return Cancel != VARIANT_FALSE;
}

bool TCppWebBrowser::NewWindow() {
  if (!OnNewWindow2) return false;
  IDispatch* ppDisp = nullptr;
  VARIANT_BOOL Cancel = VARIANT_FALSE;
  // A window the handler might offer in ppDisp is not taken: the page loads here or nowhere.
  Application->Guarded(this, [&] { OnNewWindow2(this, &ppDisp, &Cancel); });
  return Cancel != VARIANT_FALSE;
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
