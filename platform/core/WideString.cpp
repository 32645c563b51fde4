#include "WideString.h"

#include <climits>
#include <cstring>

#include "Exception.h"

WideString::WideString(std::u16string_view text) {
  Assign(text);
}

WideString::WideString(const WideString& other) {
  Assign(other.View());
}

WideString& WideString::operator=(const WideString& other) {
  Assign(other.View());
  return *this;
}

WideString& WideString::operator=(std::u16string_view text) {
  Assign(text);
  return *this;
}

WideString& WideString::operator=(const AnsiString& text) {
  // Every clipboard tick lands here with the whole text. Under the code pages in use a byte
  // never gives more than one character, so the text is converted straight into our own
  // buffer sized for that, and trimmed when fewer came out: no clipboard-sized temporary.
  const std::string_view bytes = text.Bytes();
  if (bytes.empty() || bytes.size() > INT_MAX) {
    Assign(text.ToWide());
    return *this;
  }
  const auto size = static_cast<int>(bytes.size());
  if (!SysReAllocStringLen(&data_, nullptr, static_cast<unsigned>(size))) throw EOutOfMemory();
  const int length = MultiByteToWideChar(text.CodePage(), 0, bytes.data(), size, data_, size);
  if (length == size ||
      (length > 0 && SysReAllocStringLen(&data_, data_, static_cast<unsigned>(length))))
    return *this;
  SysFreeString(data_);
  data_ = nullptr;
  if (length > 0) throw EOutOfMemory();
  // More characters than bytes, or a code page that cannot be opened (which throws).
  Assign(text.ToWide());
  return *this;
}

WideString::~WideString() {
  SysFreeString(data_);
}

void WideString::Assign(std::u16string_view text) {
  if (text.empty()) {
    SysFreeString(data_);
    data_ = nullptr;
    return;
  }
  if (text.size() > 0xFFFFFFFFu ||
      !SysReAllocStringLen(&data_, text.data(), static_cast<unsigned>(text.size())))
    throw EOutOfMemory();
}

bool operator==(const WideString& a, const WideString& b) {
  // memcmp, not char_traits<char16_t>::compare: that one goes a code unit at a time, and every
  // tick compares the whole clipboard text.
  const unsigned length = a.Length();
  return length == b.Length() &&
         (length == 0 || std::memcmp(a.c_bstr(), b.c_bstr(), length * sizeof(OLECHAR)) == 0);
}

void PrintTo(const WideString& s, std::ostream* os) {
  PrintTo(UnicodeString(s.View()), os);
}
