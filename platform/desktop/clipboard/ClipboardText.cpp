/*
 * Turns an owner's raw clipboard bytes into UTF-16 in two steps: the bytes are first brought to
 * valid UTF-8, then converted and copied into the result.
 */
#include "ClipboardText.h"

#include <new>

namespace desktop {

namespace {

using OwnedChars = std::unique_ptr<gchar, decltype(&g_free)>;

}  // namespace

ClipboardText ClipboardText::Decode(std::string_view bytes, TextEncoding encoding) {
  // With no NUL, find gives npos and substr keeps the whole text.
  bytes = bytes.substr(0, bytes.find('\0'));

  OwnedChars converted(nullptr, &g_free);
  if (encoding == TextEncoding::Latin1) {
    gsize written = 0;
    // Every byte is a Latin-1 character, so this cannot fail on content.
    converted.reset(g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8",
                              "ISO-8859-1", nullptr, &written, nullptr));
    if (!converted) throw std::bad_alloc();
    // The byte 0xE9 becomes 0xC3 0xA9, so the length comes from written, not from the input.
    bytes = std::string_view(converted.get(), written);
  } else if (!g_utf8_validate_len(bytes.data(), bytes.size(), nullptr)) {
    converted.reset(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
    bytes = std::string_view(converted.get());
  }

  // Counts UTF-16 units: a four-byte UTF-8 character gives 2.
  glong length = 0;
  std::unique_ptr<gunichar2, decltype(&g_free)> chars(
      g_utf8_to_utf16(bytes.data(), static_cast<glong>(bytes.size()), nullptr, &length, nullptr),
      &g_free);
  if (!chars) throw std::bad_alloc();
  return ClipboardText(UnicodeString(std::u16string_view(
      reinterpret_cast<const char16_t*>(chars.get()), static_cast<std::size_t>(length))));
}

}  // namespace desktop
