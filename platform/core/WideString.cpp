#include "WideString.h"

#include <cstring>

#include "Exception.h"

namespace {

// Names two strings as holding the same characters; returns the name.
std::uint64_t Name(std::uint64_t& sameAs) {
  if (sameAs == 0) sameAs = NewTextIdentity();
  return sameAs;
}

}  // namespace

WideString::WideString(std::u16string_view text) {
  Assign(text);
}

WideString::WideString(const WideString& other) : WideString(other.View()) {
  convertedFrom_ = other.convertedFrom_;
  if (data_ != nullptr) sameAs_ = Name(other.sameAs_);
}

WideString& WideString::operator=(const WideString& other) {
  if (sameAs_ == 0 || sameAs_ != other.sameAs_) Assign(other.View());
  convertedFrom_ = other.convertedFrom_;
  sameAs_ = data_ != nullptr ? Name(other.sameAs_) : 0;
  return *this;
}

WideString& WideString::operator=(std::u16string_view text) {
  Assign(text);
  convertedFrom_ = 0;
  sameAs_ = 0;
  return *this;
}

WideString& WideString::operator=(const AnsiString& text) {
  if (text.Identity() != 0 && text.Identity() == convertedFrom_) return *this;
  try {
    ConvertFrom(text);
  } catch (...) {
    Assign({});
    convertedFrom_ = sameAs_ = 0;
    throw;
  }
  // Every conversion of the same narrow text gives the same characters.
  convertedFrom_ = sameAs_ = text.Identity();
  return *this;
}

// A text that comes back as itself is copied, plain ASCII found to be so as it is copied; any
// other is converted straight into our own buffer, sized for one character per byte, which is the
// most that the code pages in use give, and trimmed in place to what came out. Either way the text
// is written once.
void WideString::ConvertFrom(const AnsiString& text) {
  if (const std::size_t length = text.MaybePlainAscii(); length != 0 && length <= 0xFFFFFFFFu) {
    if (!SysReAllocStringLen(&data_, nullptr, static_cast<unsigned>(length))) throw EOutOfMemory();
    if (text.CopyPlainAscii(data_)) return;
  }
  if (const std::optional<std::u16string_view> same = text.RoundTrip()) {
    Assign(*same);
    return;
  }
  const std::string_view bytes = text.Bytes();
  if (bytes.empty() || bytes.size() > 0xFFFFFFFFu) {
    Assign(FromCodePage(text.CodePage(), bytes).View());
    return;
  }
  if (!SysReAllocStringLen(&data_, nullptr, static_cast<unsigned>(bytes.size())))
    throw EOutOfMemory();
  const std::optional<std::size_t> length =
      FromCodePage(text.CodePage(), bytes, data_, bytes.size());
  if (!length) {
    Assign(FromCodePage(text.CodePage(), bytes).View());
  } else if (*length == 0) {
    Assign({});
  } else if (!SysReAllocStringLen(&data_, data_, static_cast<unsigned>(*length))) {
    throw EOutOfMemory();
  }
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
  if (a.sameAs_ != 0 && a.sameAs_ == b.sameAs_) return true;
  // memcmp, not char_traits<char16_t>::compare: that one goes a code unit at a time.
  const unsigned length = a.Length();
  if (length != b.Length() ||
      (length != 0 && std::memcmp(a.c_bstr(), b.c_bstr(), length * sizeof(OLECHAR)) != 0))
    return false;
  // Found the same: the next comparison of the two costs nothing.
  if (length != 0) b.sameAs_ = Name(a.sameAs_);
  return true;
}

void PrintTo(const WideString& s, std::ostream* os) {
  PrintTo(UnicodeString(s.View()), os);
}
