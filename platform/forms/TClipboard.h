// The application's one clipboard object: reads text, never writes.
#pragma once

#include "TComponent.h"

constexpr unsigned CF_TEXT = 1;
constexpr unsigned CF_OEMTEXT = 7;
constexpr unsigned CF_UNICODETEXT = 13;

class TClipboard : public TObject {
 public:
  // Whether text is on offer; never opens the clipboard and raises nothing.
  bool HasFormat(unsigned format) const;
  // The text up to its first NUL, or empty when none comes back. Opens and closes the clipboard.
  UnicodeString AsText();
  // Nested: only the outermost pair opens and closes the device. Open raises
  // EClipboardException when the clipboard cannot be opened.
  void Open();
  void Close();

 private:
  int openCount_ = 0;
};

// Made on first use, kept for the rest of the run.
TClipboard* Clipboard();

// The message of a failed Open for the device's reason: "クリップボード %s を開けません", the
// reason without trailing blanks, control characters and full stops.
UnicodeString ClipboardOpenMessage(std::u16string_view reason);
