#include "CodePage.h"

#include <langinfo.h>
#include <locale.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>

#include "Exception.h"

namespace {

// ---- The ANSI code page ----------------------------------------------------------------------

bool acpKnown = false;
unsigned acp = CP_UTF8;

// Reads the character set of the user's locale without switching the process to it: that is
// the application's business, not a string conversion's.
unsigned LocaleCodePage() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return CP_UTF8;  // as the C locale would give
  const unsigned codePage = CodePageFromCharset(nl_langinfo_l(CODESET, locale));
  freelocale(locale);
  return codePage;
}

// Charset names compared without case and punctuation: "Shift_JIS", "SJIS", "shift-jis" alike.
std::string Squeeze(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out += c;
  }
  return out;
}

struct CharsetCodePage {
  std::string_view squeezed;
  unsigned codePage;
};

constexpr CharsetCodePage kCharsets[] = {
    // The C locale's ASCII is taken as UTF-8, which is what Linux text is in practice.
    {"utf8", CP_UTF8},    {"c", CP_UTF8},       {"posix", CP_UTF8},  {"ansix341968", CP_UTF8},
    {"ascii", CP_UTF8},   {"usascii", CP_UTF8}, {"shiftjis", 932},   {"sjis", 932},
    {"mskanji", 932},     {"windows31j", 932},  {"eucjp", 20932},    {"ujis", 20932},
    {"iso88591", 1252},   {"latin1", 1252},     {"iso88592", 28592}, {"iso88595", 28595},
    {"iso88597", 28597},  {"iso88598", 28598},  {"iso88599", 28599}, {"iso885913", 28603},
    {"iso885915", 28605}, {"latin9", 28605},    {"koi8r", 20866},    {"koi8u", 21866},
    {"gb2312", 936},      {"gbk", 936},         {"euccn", 936},      {"gb18030", 54936},
    {"big5", 950},        {"euckr", 949},       {"uhc", 949},        {"tis620", 874},
};

// "cp1251", "windows-1251", "ms932": a Windows code page by its number.
unsigned NumberedCodePage(std::string_view squeezed) {
  for (const std::string_view prefix : {"windows", "cp", "ms"}) {
    if (!squeezed.starts_with(prefix)) continue;
    const std::string_view digits = squeezed.substr(prefix.size());
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return 0;
    unsigned number = 0;
    for (const char c : digits) number = number * 10 + static_cast<unsigned>(c - '0');
    const bool known = number == 874 || number == 932 || number == 936 || number == 949 ||
                       number == 950 || (number >= 1250 && number <= 1258);
    return known ? number : 0;
  }
  return 0;
}

// ---- Converters ------------------------------------------------------------------------------

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

struct Codec {
  ConverterPtr converter;  // null for UTF-8, which goes through ICU's string functions
  // Every ASCII code is one byte and one character, and both ways round they make a
  // permutation of ASCII: plain ASCII then needs no table at all. Windows keeps each code as it
  // is; some of IBM's tables, ICU's windows-31j among them, swap the controls 1A, 1C and 7F.
  bool asciiCompatible = false;
  bool swapsAscii = false;
  std::array<char16_t, 128> unitOfByte{};  // what the table reads each ASCII byte as
  std::array<char16_t, 128> byteOfUnit{};  // what the table writes each ASCII character as
};

const char* IcuName(unsigned codePage) {
  switch (codePage) {
    case 932:
      return "windows-31j";
    case 1252:
      return "cp1252";
    case 20932:
    case 51932:
      return "EUC-JP";
    case 20127:
      return "US-ASCII";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    case 54936:
      return "GB18030";
    case 28591:
      return "ISO-8859-1";
    default:
      return nullptr;
  }
}

void ReadAsciiMapping(Codec& codec) {
  UConverter* converter = codec.converter.get();
  switch (ucnv_getType(converter)) {
    case UCNV_SBCS:
    case UCNV_MBCS:
    case UCNV_LATIN_1:
    case UCNV_US_ASCII:
      break;
    default:
      return;  // stateful or wide encodings
  }
  std::array<char16_t, 128> wide{};
  std::array<char, 128> narrow{};
  for (std::size_t i = 0; i < 128; ++i) {
    wide[i] = static_cast<char16_t>(i);
    narrow[i] = static_cast<char>(i);
  }
  std::array<char, 4 * 128> bytes{};
  std::array<char16_t, 2 * 128> units{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t byteCount =
      ucnv_fromUChars(converter, bytes.data(), bytes.size(), wide.data(), wide.size(), &status);
  const int32_t unitCount =
      ucnv_toUChars(converter, units.data(), units.size(), narrow.data(), narrow.size(), &status);
  ucnv_reset(converter);
  if (U_FAILURE(status) || byteCount != 128 || unitCount != 128) return;
  for (std::size_t i = 0; i < 128; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 128 || units[i] >= 128 || static_cast<unsigned char>(bytes[units[i]]) != i) return;
    codec.byteOfUnit[i] = byte;
    codec.unitOfByte[i] = units[i];
    codec.swapsAscii = codec.swapsAscii || byte != i;
  }
  codec.asciiCompatible = true;
}

ConverterPtr OpenConverter(unsigned codePage) {
  const std::string number = std::to_string(codePage);
  const std::string names[] = {IcuName(codePage) != nullptr ? IcuName(codePage) : "",
                               "windows-" + number, "cp" + number};
  for (const std::string& name : names) {
    if (name.empty()) continue;
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_open(name.c_str(), &status));
    if (status == U_MEMORY_ALLOCATION_ERROR) throw EOutOfMemory();
    if (U_FAILURE(status) || converter == nullptr) continue;
    // Windows puts a best-fit character where it has one, else "?".
    ucnv_setFallback(converter.get(), true);
    status = U_ZERO_ERROR;
    ucnv_setSubstString(converter.get(), u"?", 1, &status);
    return converter;
  }
  return nullptr;
}

UnicodeString Latin(std::string_view text) {
  return UnicodeString(std::u16string(text.begin(), text.end()));
}

// One converter per code page, opened on first use and kept: the program converts with the
// same one or two pages all its life. Pages that cannot be opened are remembered as such.
const Codec& FindCodec(unsigned codePage) {
  static const Codec utf8{nullptr, true, false, {}, {}};
  if (codePage == CP_UTF8) return utf8;
  static std::unordered_map<unsigned, Codec> codecs;
  auto found = codecs.find(codePage);
  if (found == codecs.end()) {
    Codec codec;
    codec.converter = OpenConverter(codePage);
    if (codec.converter != nullptr) ReadAsciiMapping(codec);
    found = codecs.emplace(codePage, std::move(codec)).first;
  }
  if (found->second.converter == nullptr)
    throw EConvertError(u"No converter is available for code page " +
                        Latin(std::to_string(codePage)));
  return found->second;
}

// ---- Where converted text goes ---------------------------------------------------------------

template <typename Char>
class StringSink {
 public:
  explicit StringSink(std::basic_string<Char>& out) : out_(out) {}
  void Put(const Char* chars, std::size_t count) { out_.append(chars, count); }

 private:
  std::basic_string<Char>& out_;
};

// The size question of the Windows-shaped functions: counts and keeps nothing.
template <typename Char>
class CountSink {
 public:
  void Put(const Char*, std::size_t count) { count_ += count; }
  std::size_t Count() const { return count_; }

 private:
  std::size_t count_ = 0;
};

struct BufferFull {};

template <typename Char>
class BufferSink {
 public:
  BufferSink(Char* begin, std::size_t size) : begin_(begin), next_(begin), end_(begin + size) {}
  void Put(const Char* chars, std::size_t count) {
    if (count > static_cast<std::size_t>(end_ - next_)) throw BufferFull{};
    std::copy_n(chars, count, next_);
    next_ += count;
  }
  std::size_t Count() const { return static_cast<std::size_t>(next_ - begin_); }

 private:
  Char* begin_;
  Char* next_;
  Char* end_;
};

// ---- Conversions -----------------------------------------------------------------------------

// Copies the leading ASCII of the text to the sink, narrowed or widened; returns how many
// characters that was. Whole blocks are tested and copied in one loop of fixed length, which
// the compiler turns into vector code.
template <typename Out, typename In, typename Sink>
std::size_t CopyAscii(const In* in, std::size_t size, Sink& sink) {
  using Unit = std::make_unsigned_t<In>;
  constexpr std::size_t kBlock = 4096;
  Out block[kBlock];
  std::size_t done = 0;
  while (size - done >= kBlock) {
    Unit any = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
      const auto unit = static_cast<Unit>(in[done + i]);
      any |= unit;
      block[i] = static_cast<Out>(unit);
    }
    if (any >= 0x80) break;
    sink.Put(block, kBlock);
    done += kBlock;
  }
  const std::size_t limit = std::min(size - done, kBlock);
  std::size_t n = 0;
  for (; n < limit && static_cast<Unit>(in[done + n]) < 0x80; ++n)
    block[n] = static_cast<Out>(static_cast<Unit>(in[done + n]));
  sink.Put(block, n);
  return done + n;
}

void Check(UErrorCode status) {
  if (status == U_MEMORY_ALLOCATION_ERROR) throw EOutOfMemory();
  if (U_FAILURE(status))
    throw EConvertError(u"Text conversion failed: " + Latin(u_errorName(status)));
}

template <typename Sink>
void NarrowUtf8(std::u16string_view wide, Sink& sink) {
  constexpr std::size_t kChunk = 8192;
  char bytes[3 * kChunk];  // no UTF-16 unit takes more than three bytes
  while (!wide.empty()) {
    std::size_t n = std::min(wide.size(), kChunk);
    if (n < wide.size() && U16_IS_LEAD(wide[n - 1])) --n;  // keep a surrogate pair together
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    // Lone surrogates become U+FFFD.
    u_strToUTF8WithSub(bytes, sizeof bytes, &length, wide.data(), static_cast<int32_t>(n), 0xFFFD,
                       nullptr, &status);
    Check(status);
    sink.Put(bytes, static_cast<std::size_t>(length));
    wide.remove_prefix(n);
  }
}

template <typename Sink>
void WidenUtf8(std::string_view narrow, Sink& sink) {
  constexpr std::size_t kChunk = 16384;
  char16_t chars[kChunk];  // never more UTF-16 units than bytes
  while (!narrow.empty()) {
    std::size_t n = std::min(narrow.size(), kChunk);
    if (n < narrow.size()) {
      // Cut before a byte that begins something, so no sequence (valid or not) is split. After
      // four trail bytes in a row nothing can span the cut.
      std::size_t cut = n;
      for (int back = 0; back < 3 && U8_IS_TRAIL(narrow[cut]); ++back) --cut;
      if (!U8_IS_TRAIL(narrow[cut])) n = cut;
    }
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    // Invalid bytes become U+FFFD, as Windows does without MB_ERR_INVALID_CHARS.
    u_strFromUTF8WithSub(chars, kChunk, &length, narrow.data(), static_cast<int32_t>(n), 0xFFFD,
                         nullptr, &status);
    Check(status);
    sink.Put(chars, static_cast<std::size_t>(length));
    narrow.remove_prefix(n);
  }
}

// The ASCII codes keep their values, as they do on Windows, even where ICU's table swaps them:
// characters are changed to what the table takes for the wanted byte before they go in, and
// characters that come out are put back. Only ASCII bytes give ASCII characters, so this cannot
// touch anything else.
template <typename Sink>
void NarrowWith(const Codec& codec, std::u16string_view wide, Sink& sink) {
  UConverter* converter = codec.converter.get();
  ucnv_resetFromUnicode(converter);
  constexpr std::size_t kMaxPiece = std::size_t{1} << 28;  // ICU takes up to 2^30 per call
  char16_t swapped[8192];
  char bytes[32768];
  for (;;) {
    std::u16string_view piece = wide.substr(0, codec.swapsAscii ? std::size(swapped) : kMaxPiece);
    wide.remove_prefix(piece.size());
    if (codec.swapsAscii) {
      std::transform(piece.begin(), piece.end(), swapped,
                     [&](char16_t c) { return c < 128 ? codec.unitOfByte[c] : c; });
      piece = {swapped, piece.size()};
    }
    const bool last = wide.empty();
    const char16_t* source = piece.data();
    UErrorCode status = U_ZERO_ERROR;
    do {
      status = U_ZERO_ERROR;
      char* target = bytes;
      ucnv_fromUnicode(converter, &target, bytes + sizeof bytes, &source,
                       piece.data() + piece.size(), nullptr, last, &status);
      sink.Put(bytes, static_cast<std::size_t>(target - bytes));
    } while (status == U_BUFFER_OVERFLOW_ERROR);
    Check(status);
    if (last) return;
  }
}

template <typename Sink>
void WidenWith(const Codec& codec, std::string_view narrow, Sink& sink) {
  UConverter* converter = codec.converter.get();
  ucnv_resetToUnicode(converter);
  constexpr std::size_t kMaxPiece = std::size_t{1} << 28;
  char16_t units[16384];
  for (;;) {
    const std::string_view piece = narrow.substr(0, kMaxPiece);
    narrow.remove_prefix(piece.size());
    const bool last = narrow.empty();
    const char* source = piece.data();
    UErrorCode status = U_ZERO_ERROR;
    do {
      status = U_ZERO_ERROR;
      char16_t* target = units;
      ucnv_toUnicode(converter, &target, units + std::size(units), &source,
                     piece.data() + piece.size(), nullptr, last, &status);
      if (codec.swapsAscii)
        std::for_each(units, target, [&](char16_t& c) { c = c < 128 ? codec.byteOfUnit[c] : c; });
      sink.Put(units, static_cast<std::size_t>(target - units));
    } while (status == U_BUFFER_OVERFLOW_ERROR);
    Check(status);
    if (last) return;
  }
}

template <typename Sink>
void Narrow(const Codec& codec, std::u16string_view wide, Sink& sink) {
  if (codec.asciiCompatible) wide.remove_prefix(CopyAscii<char>(wide.data(), wide.size(), sink));
  if (wide.empty()) return;
  if (codec.converter == nullptr)
    NarrowUtf8(wide, sink);
  else
    NarrowWith(codec, wide, sink);
}

template <typename Sink>
void Widen(const Codec& codec, std::string_view narrow, Sink& sink) {
  if (codec.asciiCompatible)
    narrow.remove_prefix(CopyAscii<char16_t>(narrow.data(), narrow.size(), sink));
  if (narrow.empty()) return;
  if (codec.converter == nullptr)
    WidenUtf8(narrow, sink);
  else
    WidenWith(codec, narrow, sink);
}

// The most bytes the text can take, so the string is allocated once and no larger than it must
// be: an allocation beyond the allocator's mapping threshold is fresh, faulted-in memory on every
// tick. Under an ASCII-compatible page an ASCII character takes one byte and any other at most
// the page's widest character; UTF-8 needs three for a unit above 0x7FF (a surrogate pair, four).
std::size_t NarrowBound(const Codec& codec, std::u16string_view wide) {
  const std::size_t widest =
      codec.converter == nullptr
          ? 3
          : static_cast<std::size_t>(ucnv_getMaxCharSize(codec.converter.get()));
  if (!codec.asciiCompatible)
    return wide.size() <= SIZE_MAX / widest - 10 ? (wide.size() + 10) * widest : 0;
  // Counted in blocks of fixed length, which the compiler turns into vector code.
  constexpr std::size_t kBlock = 4096;
  std::size_t above7F = 0;
  std::size_t above7FF = 0;
  std::size_t i = 0;
  for (; wide.size() - i >= kBlock; i += kBlock) {
    std::uint32_t blockAbove7F = 0;
    std::uint32_t blockAbove7FF = 0;
    for (std::size_t k = 0; k < kBlock; ++k) {
      blockAbove7F += wide[i + k] > 0x7F;
      blockAbove7FF += wide[i + k] > 0x7FF;
    }
    above7F += blockAbove7F;
    above7FF += blockAbove7FF;
  }
  for (; i < wide.size(); ++i) {
    above7F += wide[i] > 0x7F;
    above7FF += wide[i] > 0x7FF;
  }
  return codec.converter == nullptr ? wide.size() + above7F + above7FF
                                    : wide.size() + above7F * (widest - 1);
}

// ---- Windows-shaped entry points -------------------------------------------------------------

// A length of -1 means NUL-terminated, the NUL included; 0 and other negatives are errors.
template <typename Char>
bool Source(const Char* text, int length, std::basic_string_view<Char>& view) {
  if (text == nullptr || length == 0 || length < -1) return false;
  view = length == -1 ? std::basic_string_view<Char>(text, std::char_traits<Char>::length(text) + 1)
                      : std::basic_string_view<Char>(text, static_cast<std::size_t>(length));
  return true;
}

template <typename Char, typename Convert>
int Sized(Char* out, int size, const Convert& convert) {
  if (size < 0 || (size > 0 && out == nullptr)) return 0;
  try {
    std::size_t count = 0;
    if (size == 0) {
      CountSink<Char> sink;
      convert(sink);
      count = sink.Count();
    } else {
      BufferSink<Char> sink(out, static_cast<std::size_t>(size));
      convert(sink);
      count = sink.Count();
    }
    return count <= INT_MAX ? static_cast<int>(count) : 0;
  } catch (const BufferFull&) {
    return 0;
  } catch (const Exception&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace

unsigned GetACP() {
  if (!acpKnown) {
    acp = LocaleCodePage();
    acpKnown = true;
  }
  return acp;
}

void SetACP(unsigned codePage) {
  acp = codePage;
  acpKnown = true;
}

unsigned CodePageFromCharset(std::string_view charset) {
  const std::string squeezed = Squeeze(charset);
  for (const CharsetCodePage& known : kCharsets)
    if (known.squeezed == squeezed) return known.codePage;
  const unsigned numbered = NumberedCodePage(squeezed);
  return numbered != 0 ? numbered : CP_UTF8;
}

int WideCharToMultiByte(unsigned codePage, unsigned flags, const char16_t* wide, int wideLength,
                        char* narrow, int narrowSize, const char* defaultChar, bool* usedDefault) {
  std::u16string_view text;
  if (flags != 0 || defaultChar != nullptr || usedDefault != nullptr ||
      !Source(wide, wideLength, text))
    return 0;
  return Sized(narrow, narrowSize, [&](auto& sink) { Narrow(FindCodec(codePage), text, sink); });
}

int MultiByteToWideChar(unsigned codePage, unsigned flags, const char* narrow, int narrowLength,
                        char16_t* wide, int wideSize) {
  std::string_view text;
  if (flags != 0 || !Source(narrow, narrowLength, text)) return 0;
  return Sized(wide, wideSize, [&](auto& sink) { Widen(FindCodec(codePage), text, sink); });
}

std::string WideToMultiByte(unsigned codePage, std::u16string_view wide) {
  const Codec& codec = FindCodec(codePage);
  std::string narrow;
  try {
    narrow.reserve(NarrowBound(codec, wide));
    StringSink<char> sink(narrow);
    Narrow(codec, wide, sink);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  } catch (const std::length_error&) {
    throw EOutOfMemory();
  }
  return narrow;
}

std::u16string MultiByteToWide(unsigned codePage, std::string_view narrow) {
  const Codec& codec = FindCodec(codePage);
  std::u16string wide;
  try {
    // One character per byte at most under the code pages met in practice; a converter that
    // gives more just makes the string grow.
    wide.reserve(std::min(narrow.size(), wide.max_size()));
    StringSink<char16_t> sink(wide);
    Widen(codec, narrow, sink);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  } catch (const std::length_error&) {
    throw EOutOfMemory();
  }
  return wide;
}
