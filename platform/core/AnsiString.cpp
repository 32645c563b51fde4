#include "AnsiString.h"

std::uint64_t NewTextIdentity() {
  static std::uint64_t last = 0;
  return ++last;
}

AnsiString::AnsiString(std::string_view bytes, unsigned codePage) : codePage_(codePage) {
  if (bytes.empty()) return;
  TextBlock<char> block{std::make_unique_for_overwrite<char[]>(bytes.size()), bytes.size()};
  bytes.copy(block.data.get(), bytes.size());
  bytes_ = std::make_shared<const TextBlock<char>>(std::move(block));
  facts_ = std::make_shared<AnsiFacts>(codePage, NewTextIdentity());
}

AnsiString::AnsiString(const UnicodeString& text) : codePage_(GetACP()), source_(text) {
  if (text.IsEmpty()) return;
  std::shared_ptr<AnsiFacts>& known = text.text_->ansi;
  if (known == nullptr || known->codePage != codePage_)
    known = std::make_shared<AnsiFacts>(codePage_, NewTextIdentity());
  facts_ = known;
}

std::string_view AnsiString::Bytes() const {
  if (bytes_ == nullptr && !source_.IsEmpty())
    bytes_ = std::make_shared<const TextBlock<char>>(ToCodePage(codePage_, source_.View()));
  return bytes_ != nullptr ? bytes_->View() : std::string_view();
}

std::size_t AnsiString::Pos(std::string_view needle) const {
  if (needle.empty() || facts_ == nullptr) return 0;
  if (facts_->searched && facts_->needle == needle) return facts_->position;
  const auto at = Bytes().find(needle);
  facts_->needle = needle;
  facts_->position = at == std::string_view::npos ? 0 : at + 1;
  facts_->searched = true;
  return facts_->position;
}
