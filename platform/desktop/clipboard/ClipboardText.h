// A clipboard text decoded to UTF-16 and held once: every read shares it.
#pragma once

#include <glib.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "UnicodeString.h"

namespace desktop {

enum class TextEncoding { Utf8, Latin1 };

class ClipboardText {
 public:
  // The bytes up to the first NUL. Invalid UTF-8 is repaired with U+FFFD rather than refused:
  // a text with one bad byte is still worth following.
  static ClipboardText Decode(std::string_view bytes, TextEncoding encoding);

  const UnicodeString& Text() const { return text_; }
  std::size_t size() const { return text_.Length(); }

 private:
  explicit ClipboardText(UnicodeString text) : text_(std::move(text)) {}

  UnicodeString text_;
};

}  // namespace desktop
