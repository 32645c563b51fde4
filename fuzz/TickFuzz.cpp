// Clipboard text through the poll tick: whatever the text and code page, the tick either
// follows the whole converted text once or leaves everything as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CodePage.h"
#include "ScriptedPlatform.h"
#include "TApplication.h"
#include "Unit1.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr unsigned kCodePages[] = {CP_UTF8, 932, 1252};
  const unsigned codePage = kCodePages[data[0] % 3];
  std::u16string text((size - 1) / 2, u'\0');
  std::memcpy(text.data(), data + 1, text.size() * 2);

  scripted::ScopedPlatform platform;
  SetACP(codePage);
  {
    TApplication application;
    application.CreateForm(Form1);
    platform->Advance(100);
    platform->TestClipboard().SetText(text);
    platform->Advance(100);
    platform->Advance(100);  // the same text again: never a second navigation

    const auto& calls = platform->WebView()->Calls();
    Check(calls.front() == u"GoHome");
    Check(calls.size() <= 2);
    if (calls.size() == 2) {
      Check(calls[1] == u"Navigate " + std::u16string(Form1->LastUrl.View()));
      Check(Form1->LastUrl == Form1->ClipUrl);
      Check(Form1->Stage == StageFollowing);
      Check(AnsiString(UnicodeString(Form1->LastUrl.View())).Pos("http:") != 0);
    } else {
      Check(Form1->LastUrl.IsEmpty() && Form1->Stage == StageHome);
    }
    Check(platform->Reports().empty());
  }
  Form1 = nullptr;
  SetACP(CP_UTF8);
  return 0;
}
