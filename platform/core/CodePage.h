// Windows code pages over ICU: the system's ANSI code page and the two conversions the program
// makes with it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

constexpr unsigned CP_UTF8 = 65001;

// The ANSI code page, read once from the locale's character set (see CodePageFromCharset).
unsigned GetACP();
// Pins the ANSI code page: at start-up, and in tests that run under another one.
void SetACP(unsigned codePage);
// Maps a locale character set name (nl_langinfo(CODESET)) to its Windows code page;
// UTF-8, the C/POSIX locale and anything unknown give 65001.
unsigned CodePageFromCharset(std::string_view charset);

// Converted text in a block sized from a bound before the conversion: the first `size`
// characters are the text, the rest was never written.
template <typename Char>
struct TextBlock {
  std::unique_ptr<Char[]> data;
  std::size_t size = 0;

  std::basic_string_view<Char> View() const { return {data.get(), size}; }
};

// Whether the page writes the text as its own codes, one byte per character: ASCII, under every
// page that a locale of ours uses.
bool IsPlainAscii(unsigned codePage, std::u16string_view text);
// Copies the text into `out`, which has room for all of it, for as long as it is plain ASCII;
// returns how much that was (all of it when the text is plain ASCII).
std::size_t CopyPlainAscii(unsigned codePage, std::u16string_view text, char16_t* out);

// Windows' conversions with flags 0, no default character and no used-default flag: a best-fit
// character where the page has one, else "?"; invalid bytes become U+FFFD. They throw
// EOutOfMemory when memory runs out and EConvertError for a code page that cannot be opened.
// *roundTrips says whether converting the result back gives exactly the text it came from;
// it may say no where it would (a text that needs more than a glance to tell).
TextBlock<char> ToCodePage(unsigned codePage, std::u16string_view wide, bool* roundTrips = nullptr);
TextBlock<char16_t> FromCodePage(unsigned codePage, std::string_view narrow);
// Into a buffer with room for `room` characters: how many were written, or nothing when the
// text needs more room.
std::optional<std::size_t> FromCodePage(unsigned codePage, std::string_view narrow, char16_t* out,
                                        std::size_t room);

// The same, as strings.
std::string WideToMultiByte(unsigned codePage, std::u16string_view wide);
std::u16string MultiByteToWide(unsigned codePage, std::string_view narrow);
