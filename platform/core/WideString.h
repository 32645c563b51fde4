// An automation string owned by one object: null when empty; assignment copies the characters
// into the target's own buffer, so two WideStrings never share one.
#pragma once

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
  // Converts through the code page the narrow text records.
  WideString& operator=(const AnsiString& text);
  ~WideString();

  BSTR c_bstr() const { return data_; }
  unsigned Length() const { return SysStringLen(data_); }
  bool IsEmpty() const { return data_ == nullptr; }
  std::u16string_view View() const { return {data_ != nullptr ? data_ : u"", Length()}; }

  // Ordinal: same length, same code units; empty equals null.
  friend bool operator==(const WideString& a, const WideString& b);

 private:
  void Assign(std::u16string_view text);
  BSTR data_ = nullptr;
};

void PrintTo(const WideString& s, std::ostream* os);
