#include "AnsiString.h"

std::size_t AnsiString::Pos(std::string_view needle) const {
  if (needle.empty() || bytes_.empty()) return 0;
  const auto at = std::string_view(bytes_).find(needle);
  return at == std::string_view::npos ? 0 : at + 1;
}
