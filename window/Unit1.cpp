#include "Unit1.h"

#include "ClassRegistry.h"
#include "SysUtils.h"
#include "TClipboard.h"
#include "Tform1Definition.h"

TForm1* Form1 = nullptr;

const char16_t kPromptCaption[] = u"リンクを突き進むか、URLをさっさとクリップボードに送り込め！";
const char16_t kPhraseCaption[] = u"おまえは漢（おとこ）か？そうなのか？";

namespace {

constexpr PublishedField kFields[] = {
    published::Field<&TForm1::CppWebBrowser1>("CppWebBrowser1", "TCppWebBrowser"),
    published::Field<&TForm1::Timer1>("Timer1", "TTimer"),
};

constexpr PublishedMethod kMethods[] = {
    published::Method<&TForm1::Timer1Timer>("Timer1Timer"),
    published::Method<&TForm1::FormMouseDown>("FormMouseDown"),
    published::Method<&TForm1::CppWebBrowser1BeforeNavigate2>("CppWebBrowser1BeforeNavigate2"),
    published::Method<&TForm1::CppWebBrowser1NewWindow2>("CppWebBrowser1NewWindow2"),
};

const bool registered = [] {
  RegisterResource("TFORM1", Tform1Definition());
  RegisterClass<TCppWebBrowser>("TCppWebBrowser");
  RegisterClass<TTimer>("TTimer");
  return true;
}();

// An argument left out of an automation call.
VARIANT NoParam() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}

}  // namespace

std::span<const PublishedField> TForm1::PublishedFields() const {
  return kFields;
}
std::span<const PublishedMethod> TForm1::PublishedMethods() const {
  return kMethods;
}

TForm1::TForm1(TComponent* Owner) : TForm(Owner) {
  static_cast<void>(registered);
  LoadDefinition("TForm1");
  ClipUrl = WideString();
  LastUrl = WideString();
  Stage = StageStart;
}

TForm1::TForm1(TComponent* Owner, int Dummy) : TForm(Owner, Dummy) {}

TForm1::~TForm1() {
  Hide();
}

void TForm1::Timer1Timer(TObject* /*Sender*/) {
  AnsiString text;

  if (Stage == StageStart) {
    Form1->SetCaption(kPromptCaption);
    CppWebBrowser1->GoHome();
    // Only now: a BeforeNavigate2 raised inside GoHome must still find the start.
    Stage = StageHome;
  }

  if (Clipboard()->HasFormat(CF_TEXT)) text = AnsiString(Clipboard()->AsText());
  // "https:" is looked for only where "http:" is absent; both answers stay with the text, so an
  // unchanged clipboard is not searched again.
  if (text.Pos("http:") == 0 && text.Pos("https:") == 0) return;

  ClipUrl = text;
  if (LastUrl == ClipUrl) return;

  // Caption, stage and LastUrl before the call: the control's events run inside it.
  if (Stage == StageHome) {
    Form1->SetCaption(kPhraseCaption);
    Stage = StageFollowing;
  }
  LastUrl = ClipUrl;
  NavUrl = ClipUrl.c_bstr();

  VARIANT TargetFrameName = NoParam();
  VARIANT PostData = NoParam();
  VARIANT Headers = NoParam();
  VARIANT Flags = NoParam();
  CppWebBrowser1->Navigate(NavUrl, &Flags, &TargetFrameName, &PostData, &Headers);
  VariantClear(&Headers);
  VariantClear(&PostData);
  VariantClear(&TargetFrameName);
  VariantClear(&Flags);
}

void TForm1::FormMouseDown(TObject* /*Sender*/, TMouseButton Button, TShiftState /*Shift*/,
                           int /*X*/, int /*Y*/) {
  if (Button == mbRight) Sleep(1000);
}

void TForm1::CppWebBrowser1BeforeNavigate2(TObject* /*Sender*/, IDispatch* /*pDisp*/,
                                           VARIANT* /*URL*/, VARIANT* /*Flags*/,
                                           VARIANT* /*TargetFrameName*/, VARIANT* /*PostData*/,
                                           VARIANT* /*Headers*/, VARIANT_BOOL* /*Cancel*/) {
  if (Stage != StageHome) return;
  Form1->SetCaption(kPhraseCaption);
  Stage = StageFollowing;
}

void TForm1::CppWebBrowser1NewWindow2(TObject* /*Sender*/, IDispatch** /*ppDisp*/,
                                      VARIANT_BOOL* Cancel) {
  *Cancel = 1;
}
