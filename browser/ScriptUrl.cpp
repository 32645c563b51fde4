#include "ScriptUrl.h"

#include <string>

namespace {

bool IsTabOrNewline(char16_t c) {
  return c == u'\t' || c == u'\n' || c == u'\r';
}

char16_t AsciiLower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c;
}

}  // namespace

bool IsScriptUrl(std::u16string_view text) {
  std::size_t start = 0;
  while (start < text.size() && text[start] <= u' ') ++start;

  // Only the scheme matters, so stop at the first colon; the longest scheme we look for is
  // "javascript", so anything longer can stop early too.
  std::u16string scheme;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (IsTabOrNewline(c)) continue;
    if (c == u':') return scheme == u"javascript" || scheme == u"vbscript";
    if (scheme.size() == 10) return false;
    scheme.push_back(AsciiLower(c));
  }
  return false;
}
