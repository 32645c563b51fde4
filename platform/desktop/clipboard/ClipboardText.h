// A clipboard text decoded to UTF-16, kept as GLib made it: a large text is then held once, and
// each read takes its own copy.
#pragma once

#include <glib.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace desktop {

enum class TextEncoding { Utf8, Latin1 };

class ClipboardText {
 public:
  // The bytes up to the first NUL. Invalid UTF-8 is repaired with U+FFFD rather than refused:
  // a text with one bad byte is still worth following.
  static ClipboardText Decode(std::string_view bytes, TextEncoding encoding);

  std::u16string ToU16String() const;
  std::size_t size() const { return length_; }

 private:
  struct GFree {
    void operator()(gpointer p) const noexcept { g_free(p); }
  };
  ClipboardText(gunichar2* chars, std::size_t length) : chars_(chars), length_(length) {}

  std::unique_ptr<gunichar2, GFree> chars_;
  std::size_t length_;
};

}  // namespace desktop
