// Windows code pages over ICU: the system's ANSI code page and the two conversions the program
// makes with it.
#pragma once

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

// Windows' contract: with flags 0, no default character and a null used-default flag. A zero
// output size asks for the size needed; the result is the count written, 0 on failure (an
// unknown code page, flags other than 0, or an output that is too small).
int WideCharToMultiByte(unsigned codePage, unsigned flags, const char16_t* wide, int wideLength,
                        char* narrow, int narrowSize, const char* defaultChar, bool* usedDefault);
int MultiByteToWideChar(unsigned codePage, unsigned flags, const char* narrow, int narrowLength,
                        char16_t* wide, int wideSize);

// The same conversions into a string in one pass; throw EOutOfMemory when memory runs out and
// EConvertError for a code page that cannot be opened.
std::string WideToMultiByte(unsigned codePage, std::u16string_view wide);
std::u16string MultiByteToWide(unsigned codePage, std::string_view narrow);
