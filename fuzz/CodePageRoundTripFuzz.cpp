// Narrow text in one of the code pages the program meets, to UTF-16 and back, twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "CodePage.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsAscii(std::string_view bytes) {
  for (const char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// A complete character of the page that nothing after it can join: text behind it goes
// through ICU's tables instead of the ASCII copy.
std::string_view LeadCharacter(unsigned codePage) {
  switch (codePage) {
    case 932:
      return "\x83\x68";
    case 1252:
      return "\xe9";
    default:
      return "\xc3\xa9";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr unsigned kCodePages[] = {CP_UTF8, 932, 1252};
  const unsigned codePage = kCodePages[data[0] % 3];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::u16string wide = MultiByteToWide(codePage, bytes);
  const std::string narrow = WideToMultiByte(codePage, wide);
  const std::u16string back = MultiByteToWide(codePage, narrow);

  // Once through, the text is stable: it comes back as itself, and so do its bytes.
  Require(WideToMultiByte(codePage, back) == narrow);
  Require(MultiByteToWide(codePage, narrow) == back);
  // A text said to come back as itself does.
  bool roundTrips = false;
  ToCodePage(codePage, wide, &roundTrips);
  if (roundTrips) Require(back == wide);
  // UTF-8 loses nothing once decoded; every byte of 1252 is a character of its own.
  if (codePage == CP_UTF8) Require(back == wide);
  if (codePage == 1252) Require(wide.size() == bytes.size() && narrow == bytes);
  if (IsAscii(bytes)) {
    Require(narrow == bytes);
    Require(wide == std::u16string(bytes.begin(), bytes.end()));
  }

  // The ASCII copy and ICU's tables agree: the same text behind a non-ASCII character converts
  // to the same thing after that character.
  const std::string lead(LeadCharacter(codePage));
  const std::u16string leadWide = MultiByteToWide(codePage, lead);
  Require(MultiByteToWide(codePage, lead + std::string(bytes)) == leadWide + wide);
  Require(WideToMultiByte(codePage, leadWide + wide) ==
          WideToMultiByte(codePage, leadWide) + narrow);
  return 0;
}
