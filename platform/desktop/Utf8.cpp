/*
 * Converts text between UTF-16 and UTF-8, one way through UnicodeString and the other through
 * GLib.
 */
#include "Utf8.h"

#include <glib.h>

#include "UnicodeString.h"

namespace desktop {

std::string ToUtf8(std::u16string_view text) {
  return UnicodeString(text).ToUtf8();
}

std::u16string FromUtf8(const char* text) {
  if (text == nullptr) return {};
  // Repair comes first: g_utf8_to_utf16 gives null for invalid input.
  g_autofree char* valid = g_utf8_make_valid(text, -1);
  glong length = 0;
  g_autofree gunichar2* wide = g_utf8_to_utf16(valid, -1, nullptr, &length, nullptr);
  if (wide == nullptr) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(wide), static_cast<std::size_t>(length));
}

}  // namespace desktop
