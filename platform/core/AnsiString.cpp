/*
 * Holds narrow text that puts off its code-page conversion for as long as it can. A string starts
 * either from bytes, which it copies at once, or from UTF-16 text, which it keeps beside a facts
 * record shared through that text. Bytes() converts on demand, while Examine() first tries to
 * settle the matter by an ASCII test. What either learns goes into the shared record, so a later
 * string of the same text and page starts with it; the bytes themselves stay with the one object.
 */
#include "AnsiString.h"

#include <algorithm>

std::uint64_t NewTextIdentity() {
  static std::uint64_t last = 0;
  return ++last;
}

AnsiString::AnsiString(std::string_view bytes, unsigned codePage) : codePage_(codePage) {
  // Leaves facts_ null, which Identity() reports as 0 and Pos() as no match.
  if (bytes.empty()) return;
  TextBlock<char> block{std::make_unique_for_overwrite<char[]>(bytes.size()), bytes.size()};
  bytes.copy(block.data.get(), bytes.size());
  bytes_ = std::make_shared<const TextBlock<char>>(std::move(block));
  facts_ = std::make_shared<AnsiFacts>(codePage, NewTextIdentity());
}

AnsiString::AnsiString(const UnicodeString& text) : codePage_(GetACP()), source_(text) {
  if (text.IsEmpty()) return;
  // A reference, so a new record is stored in the text itself. When the ANSI page has changed, the
  // record is replaced; strings made earlier keep their own through the shared pointer.
  std::shared_ptr<AnsiFacts>& known = text.text_->ansi;
  if (known == nullptr || known->codePage != codePage_)
    known = std::make_shared<AnsiFacts>(codePage_, NewTextIdentity());
  facts_ = known;
}

std::string_view AnsiString::Bytes() const {
  if (bytes_ == nullptr && !source_.IsEmpty()) {
    bool roundTrips = false;
    bytes_ =
        std::make_shared<const TextBlock<char>>(ToCodePage(codePage_, source_.View(), &roundTrips));
    facts_->roundTrips = roundTrips;
    facts_->examined = true;
  }
  return bytes_ != nullptr ? bytes_->View() : std::string_view();
}

void AnsiString::Examine() const {
  if (facts_->examined) return;
  if (!source_.IsEmpty() && IsPlainAscii(codePage_, source_.View())) {
    facts_->ascii = facts_->roundTrips = facts_->examined = true;
    return;
  }
  Bytes();
}

std::optional<std::u16string_view> AnsiString::RoundTrip() const {
  if (source_.IsEmpty()) return std::nullopt;
  Examine();
  return facts_->roundTrips ? std::optional(source_.View()) : std::nullopt;
}

std::size_t AnsiString::MaybePlainAscii() const {
  if (source_.IsEmpty() || (facts_->examined && !facts_->ascii)) return 0;
  return source_.Length();
}

bool AnsiString::CopyPlainAscii(char16_t* out) const {
  if (MaybePlainAscii() == 0) return false;
  // The call returns how many units it copied before stopping: "abcé" gives 3 against a length of
  // 4, so the answer is false and `out` holds only "abc".
  const bool plain = ::CopyPlainAscii(codePage_, source_.View(), out) == source_.Length();
  if (plain) facts_->ascii = facts_->roundTrips = facts_->examined = true;
  return plain;
}

// Bytes and characters are one where plain ASCII, so the bytes are searched in the UTF-16 text
// where they can be: without making them.
std::size_t AnsiString::Pos(std::string_view needle) const {
  if (needle.empty() || facts_ == nullptr) return 0;
  // Misses are kept too, as position 0.
  for (const AnsiFacts::Search& search : facts_->searches) {
    if (search.needle == needle) return search.position;
  }
  const std::u16string_view text = source_.View();
  const auto search = [&] {
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                       [](char16_t c, char b) { return c == static_cast<unsigned char>(b); });
  };
  std::size_t position = 0;
  const auto remember = [&] {
    auto& searches = facts_->searches;
    if (searches.size() == AnsiFacts::kSearchesKept) searches.pop_back();
    searches.insert(searches.begin(), {std::string(needle), position});
    return position;
  };
  bool absent = false;  // from the UTF-16 text
  if (!facts_->examined && !text.empty()) {
    // A match with nothing but plain ASCII up to its end is where the bytes match first, and the
    // rest of the text need not be looked at.
    const auto at = search();
    const auto end = static_cast<std::size_t>(at - text.begin()) + needle.size();
    if (at != text.end() && IsPlainAscii(codePage_, text.substr(0, end))) {
      position = static_cast<std::size_t>(at - text.begin()) + 1;
      return remember();
    }
    absent = at == text.end();
  }
  Examine();
  // A miss in the UTF-16 text proves nothing for other texts: the UTF-8 bytes of "é" occur only in
  // the converted form.
  if (facts_->ascii && bytes_ == nullptr) {
    // Where bytes and characters are one, a search of the text already found none.
    if (absent) return remember();
    const auto at = search();
    if (at != text.end()) position = static_cast<std::size_t>(at - text.begin()) + 1;
  } else {
    // Offsets must be counted in bytes here: in "é http:" under UTF-8 the match is at character 3
    // but byte 4.
    const std::size_t at = Bytes().find(needle);
    if (at != std::string_view::npos) position = at + 1;
  }
  return remember();
}
