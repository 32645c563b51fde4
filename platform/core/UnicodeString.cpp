/*
 * Builds the shared text blocks, joins texts into new ones and converts them to UTF-8. An empty
 * text gets no block, so a null text_ stands for it.
 */
#include "UnicodeString.h"

#include <unicode/ustring.h>

#include <ostream>

UnicodeString::UnicodeString(std::u16string_view text)
    : text_(text.empty() ? nullptr : std::make_shared<const Text>(Text{std::u16string(text), {}})) {
}

UnicodeString::UnicodeString(std::u16string&& text)
    : text_(text.empty() ? nullptr : std::make_shared<const Text>(Text{std::move(text), {}})) {}

std::string UnicodeString::ToUtf8() const {
  std::string out;
  if (IsEmpty()) return out;
  int32_t needed = 0;
  UErrorCode status = U_ZERO_ERROR;
  // With no buffer ICU only measures: it sets needed but also reports an overflow in status, which
  // must be reset or the second call would return at once. An unpaired surrogate becomes U+FFFD.
  u_strToUTF8WithSub(nullptr, 0, &needed, Data(), static_cast<int32_t>(Length()), 0xFFFD, nullptr,
                     &status);
  out.resize(static_cast<std::size_t>(needed));
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), needed, nullptr, Data(), static_cast<int32_t>(Length()), 0xFFFD,
                     nullptr, &status);
  return out;
}

UnicodeString operator+(const UnicodeString& a, const UnicodeString& b) {
  std::u16string joined;
  joined.reserve(a.Length() + b.Length());
  joined.append(a.View()).append(b.View());
  return UnicodeString(std::move(joined));
}

void PrintTo(const UnicodeString& s, std::ostream* os) {
  *os << '"' << s.ToUtf8() << '"';
}
