// A narrow string that remembers the code page it was made in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "CodePage.h"
#include "UnicodeString.h"

class AnsiString {
 public:
  AnsiString() : codePage_(GetACP()) {}
  AnsiString(std::string bytes, unsigned codePage)
      : bytes_(std::move(bytes)), codePage_(codePage) {}
  // Made in the system's ANSI code page.
  explicit AnsiString(const UnicodeString& text)
      : bytes_(WideToMultiByte(GetACP(), text.View())), codePage_(GetACP()) {}

  std::string_view Bytes() const { return bytes_; }
  unsigned CodePage() const { return codePage_; }
  std::size_t Length() const { return bytes_.size(); }
  bool IsEmpty() const { return bytes_.empty(); }

  // 1-based byte offset of the first exact match, 0 when there is none. Bytes, not characters:
  // under a double-byte code page a match may begin on a trail byte.
  std::size_t Pos(std::string_view needle) const;

  // Back to UTF-16 through the recorded code page.
  std::u16string ToWide() const { return MultiByteToWide(codePage_, bytes_); }

 private:
  std::string bytes_;
  unsigned codePage_;
};
