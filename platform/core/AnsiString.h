// A narrow string that remembers the code page it was made in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CodePage.h"
#include "UnicodeString.h"

// What is known of one narrow text without its bytes: shared by the AnsiStrings of that text and
// kept with the UTF-16 text it was made from. The bytes are not kept there: holding the
// clipboard's text must not cost another copy of it.
struct AnsiFacts {
  AnsiFacts(unsigned page, std::uint64_t name) : codePage(page), identity(name) {}

  unsigned codePage;
  // Names the text; automation strings converted from it carry the name (see WideString).
  std::uint64_t identity;
  // The latest searches and their results, newest first: the tick asks each text for "http:" and
  // then "https:", and an unchanged text must find both answers here.
  struct Search {
    std::string needle;
    std::size_t position;
  };
  static constexpr std::size_t kSearchesKept = 2;
  std::vector<Search> searches;
  // Known once examined: whether the bytes are the UTF-16 text's own codes, one per character,
  // and whether they convert back to exactly that text.
  bool examined = false;
  bool ascii = false;
  bool roundTrips = false;
};

// A fresh name for a text: never 0, never given twice.
std::uint64_t NewTextIdentity();

class AnsiString {
 public:
  AnsiString() : codePage_(GetACP()) {}
  AnsiString(std::string_view bytes, unsigned codePage);
  // Made in the system's ANSI code page. Constant time: the text is converted when its bytes are
  // first needed, and what that finds is kept with the text, so the same text is converted once.
  explicit AnsiString(const UnicodeString& text);

  std::string_view Bytes() const;
  unsigned CodePage() const { return codePage_; }
  std::size_t Length() const { return Bytes().size(); }
  bool IsEmpty() const { return Length() == 0; }
  // 0 for the empty string; the same for every AnsiString of the same text.
  std::uint64_t Identity() const { return facts_ ? facts_->identity : 0; }

  // The UTF-16 text it was made from, when converting its bytes back gives exactly that text, so
  // that they need not be converted back; nothing otherwise.
  std::optional<std::u16string_view> RoundTrip() const;
  // The length of that text while it may be plain ASCII (see IsPlainAscii), which comes back as
  // itself: 0 once it is known not to be, or when there is none.
  std::size_t MaybePlainAscii() const;
  // Copies that text into `out`, which has room for all of it, finding out as it copies whether it
  // is plain ASCII; says whether it was, and so whether `out` holds what the bytes come back as.
  bool CopyPlainAscii(char16_t* out) const;

  // 1-based byte offset of the first exact match, 0 when there is none. Bytes, not characters:
  // under a double-byte code page a match may begin on a trail byte.
  std::size_t Pos(std::string_view needle) const;

 private:
  unsigned codePage_;
  UnicodeString source_;                                  // the text it was made from, when it was
  std::shared_ptr<AnsiFacts> facts_;                      // null when empty
  mutable std::shared_ptr<const TextBlock<char>> bytes_;  // made from source_ on first need

  // Learns what AnsiFacts says of the text, converting it only when it is not plain ASCII.
  void Examine() const;
};
