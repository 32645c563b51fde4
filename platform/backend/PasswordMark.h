// The mark password managers put on what they copy, offered beside the text: an X11 target, a
// Wayland MIME type. Every clipboard device reads it by the same rule.
#pragma once

#include <cstddef>
#include <string_view>

namespace backend {

inline constexpr std::string_view kPasswordMark = "x-kde-passwordManagerHint";

// No password manager's mark is longer; an owner that offers more is read no further, and its
// text is read as if it had no mark.
inline constexpr std::size_t kPasswordMarkLimit = 16;

// Whether a mark keeps the text unread: exactly those bytes, as clipboard managers compare.
inline bool MarksSecret(std::string_view mark) {
  return mark == "secret";
}

}  // namespace backend
