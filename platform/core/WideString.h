// An automation string owned by one object: null when empty; assignment copies the characters
// into the target's own buffer, so two WideStrings never share one.
#pragma once

#include <cstdint>
#include <string_view>

#include "AnsiString.h"
#include "OleAuto.h"

class WideString {
 public:
  WideString() = default;
  explicit WideString(std::u16string_view text);
  WideString(const WideString& other);
  WideString& operator=(const WideString& other);
  WideString& operator=(std::u16string_view text);
  // Converts through the code page the narrow text records; nothing to do when this already
  // holds that text's conversion.
  WideString& operator=(const AnsiString& text);
  ~WideString();

  BSTR c_bstr() const { return data_; }
  unsigned Length() const { return SysStringLen(data_); }
  bool IsEmpty() const { return data_ == nullptr; }
  std::u16string_view View() const { return {data_ != nullptr ? data_ : u"", Length()}; }

  // Ordinal: same length, same code units; empty equals null. Constant time for two strings
  // known to hold the same text.
  friend bool operator==(const WideString& a, const WideString& b);

 private:
  void Assign(std::u16string_view text);
  void ConvertFrom(const AnsiString& text);
  // The same clipboard text is assigned and compared ten times a second, so what is known of
  // the characters is kept beside them (0: nothing): the AnsiString whose conversion they are,
  // and a name that every string holding the same characters may share.
  std::uint64_t convertedFrom_ = 0;
  mutable std::uint64_t sameAs_ = 0;
  BSTR data_ = nullptr;
};

void PrintTo(const WideString& s, std::ostream* os);
