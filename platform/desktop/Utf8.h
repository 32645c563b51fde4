// UTF-8 for the C libraries, UTF-16 for the framework.
#pragma once

#include <string>
#include <string_view>

namespace desktop {

// Lone surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);
// Invalid sequences become U+FFFD; null is the empty text.
std::u16string FromUtf8(const char* text);

}  // namespace desktop
