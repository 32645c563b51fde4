// The one window: a web view filling it, the poll timer, and the state of following the
// clipboard.
#pragma once

#include <cstdint>

#include "TCppWebBrowser.h"
#include "TForm.h"
#include "TTimer.h"
#include "WideString.h"

enum : std::int32_t { StageStart = 0, StageHome = 1, StageFollowing = 2 };

class TForm1 : public TForm {
 public:  // Published: the window definition fills these and binds to these by name.
  TCppWebBrowser* CppWebBrowser1 = nullptr;
  TTimer* Timer1 = nullptr;
  void Timer1Timer(TObject* Sender);
  void FormMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void CppWebBrowser1BeforeNavigate2(TObject* Sender, IDispatch* pDisp, VARIANT* URL,
                                     VARIANT* Flags, VARIANT* TargetFrameName, VARIANT* PostData,
                                     VARIANT* Headers, VARIANT_BOOL* Cancel);
  void CppWebBrowser1NewWindow2(TObject* Sender, IDispatch** ppDisp, VARIANT_BOOL* Cancel);

 public:
  explicit TForm1(TComponent* Owner);
  TForm1(TComponent* Owner, int Dummy);
  ~TForm1() override;

  // What the clipboard held at the latest tick that found "http:", through the ANSI code page.
  WideString ClipUrl;
  // What was last handed to the browser.
  WideString LastUrl;
  // ClipUrl's characters at the latest navigation; valid until ClipUrl is next assigned.
  BSTR NavUrl = nullptr;
  std::int32_t Stage = StageStart;

  std::span<const PublishedField> PublishedFields() const override;
  std::span<const PublishedMethod> PublishedMethods() const override;
};

extern TForm1* Form1;

// What the window says: first the phrase, then, at the first tick, the prompt; the phrase again
// once the user follows something.
extern const char16_t kPromptCaption[];
extern const char16_t kPhraseCaption[];
