/*
 * Gives the framework a pause, byte text as UnicodeString and caseless comparison of names.
 */
#include "SysUtils.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "Platform.h"

void Sleep(unsigned milliseconds) {
  backend::Current().Sleep(milliseconds);
}

UnicodeString Latin1(std::string_view text) {
  return UnicodeString(std::u16string(text.begin(), text.end()));
}

// The unsigned char parameters keep bytes above 127 from reaching toupper as negative numbers.
bool SameText(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::toupper(x) == std::toupper(y); });
}
