#include "TClipboard.h"

#include <memory>

#include "Platform.h"

bool TClipboard::HasFormat(unsigned format) const {
  if (format != CF_TEXT && format != CF_UNICODETEXT && format != CF_OEMTEXT) return false;
  try {
    return backend::Current().Clipboard().HasText();
  } catch (...) {
    return false;
  }
}

UnicodeString TClipboard::AsText() {
  Open();
  std::optional<UnicodeString> text;
  try {
    text = backend::Current().Clipboard().Text();
  } catch (...) {
    Close();
    throw;
  }
  Close();
  return text ? std::move(*text) : UnicodeString();
}

void TClipboard::Open() {
  if (openCount_ == 0) {
    if (std::optional<std::u16string> reason = backend::Current().Clipboard().Open())
      throw EClipboardException(ClipboardOpenMessage(*reason));
  }
  ++openCount_;
}

void TClipboard::Close() {
  if (openCount_ == 0) return;
  if (--openCount_ == 0) backend::Current().Clipboard().Close();
}

TClipboard* Clipboard() {
  static const auto clipboard = std::make_unique<TClipboard>();
  return clipboard.get();
}

UnicodeString ClipboardOpenMessage(std::u16string_view reason) {
  while (!reason.empty() && (reason.back() <= u' ' || reason.back() == u'.'))
    reason.remove_suffix(1);
  return UnicodeString(u"クリップボード ") + UnicodeString(reason) + u" を開けません";
}
