#include "CodePage.h"

#include <langinfo.h>
#include <locale.h>
#include <unicode/ucnv.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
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
  // permutation of ASCII: ASCII then needs no table at all, wherever it stands. Windows keeps
  // each code as it is; some of IBM's tables, ICU's windows-31j among them, swap the controls
  // 1A, 1C and 7F.
  bool asciiCompatible = false;
  bool swapsAscii = false;
  std::array<char16_t, 128> byteOfUnit{};  // what the table writes each ASCII character as
  // The characters of the BMP that the table takes to bytes and back to themselves. A text made
  // of them alone needs no conversion back: it is the text it came from.
  std::bitset<0x10000> roundTrips;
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
    if (byte != i) codec.swapsAscii = true;
  }
  codec.asciiCompatible = true;
}

void ReadRoundTrips(Codec& codec) {
  UErrorCode status = U_ZERO_ERROR;
  USet* set = uset_openEmpty();
  if (set == nullptr) throw EOutOfMemory();
  ucnv_getUnicodeSet(codec.converter.get(), set, UCNV_ROUNDTRIP_SET, &status);
  for (int32_t i = 0; U_SUCCESS(status) && i < uset_getRangeCount(set); ++i) {
    UChar32 start = 0;
    UChar32 end = 0;
    uset_getItem(set, i, &start, &end, nullptr, 0, &status);
    for (UChar32 c = start; c <= std::min(end, 0xFFFF); ++c)
      if (!U16_IS_SURROGATE(c)) codec.roundTrips.set(static_cast<std::size_t>(c));
  }
  uset_close(set);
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
  static std::unordered_map<unsigned, Codec> codecs;  // its elements never move
  auto found = codecs.find(codePage);
  if (found == codecs.end()) {
    Codec codec;
    codec.converter = OpenConverter(codePage);
    if (codec.converter != nullptr) {
      ReadAsciiMapping(codec);
      ReadRoundTrips(codec);
    }
    found = codecs.emplace(codePage, std::move(codec)).first;
  }
  if (found->second.converter == nullptr)
    throw EConvertError(u"No converter is available for code page " +
                        Latin(std::to_string(codePage)));
  return found->second;
}

// ---- Where converted text goes ---------------------------------------------------------------

// A block sized from a bound before the conversion, so that the text is written once, into
// memory that nothing filled before; should the bound fall short, it grows. The conversions
// write straight into [next, end) and call Grow(n) when they need room for n more characters.
template <typename C>
class Output {
 public:
  using Char = C;
  explicit Output(std::size_t bound) { Allocate(bound, 0); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Grow(std::size_t atLeast) {
    const std::size_t used = Used();
    Allocate(used + std::max(atLeast, used / 2 + 64), used);
  }
  TextBlock<Char> Finish() {
    const std::size_t used = Used();
    return {std::move(block_), used};
  }

  Char* next = nullptr;
  Char* end = nullptr;

 private:
  std::size_t Used() const { return static_cast<std::size_t>(next - block_.get()); }
  void Allocate(std::size_t size, std::size_t used) {
    auto block = std::make_unique_for_overwrite<Char[]>(size);
    if (used != 0) std::copy_n(block_.get(), used, block.get());
    block_ = std::move(block);
    next = block_.get() + used;
    end = block_.get() + size;
  }

  std::unique_ptr<Char[]> block_;
};

// A buffer of the caller's, which does not grow.
struct NoRoom {};

template <typename C>
class FixedOutput {
 public:
  using Char = C;
  FixedOutput(Char* begin, std::size_t size) : next(begin), end(begin + size), begin_(begin) {}
  FixedOutput(const FixedOutput&) = delete;
  FixedOutput& operator=(const FixedOutput&) = delete;

  void Grow(std::size_t) { throw NoRoom{}; }
  std::size_t Finish() const { return static_cast<std::size_t>(next - begin_); }

  Char* next;
  Char* end;

 private:
  Char* begin_;
};

template <typename Output>
std::size_t Room(const Output& out, std::size_t most) {
  return std::min(static_cast<std::size_t>(out.end - out.next), most);
}

// ---- ASCII -----------------------------------------------------------------------------------

template <typename In>
using UnitOf = std::make_unsigned_t<In>;

template <typename In>
bool IsAscii(In c) {
  return static_cast<UnitOf<In>>(c) < 0x80;
}

// How many units at the head of the text are ASCII. A long text is tested a block at a time: a
// loop of fixed length becomes vector code, one that stops at the first other character does
// not, and runs several times slower.
constexpr std::size_t kBlock = 256;

template <typename In>
std::size_t AsciiPrefix(const In* in, std::size_t size) {
  std::size_t n = 0;
  for (; size - n >= kBlock; n += kBlock) {
    UnitOf<In> any = 0;
    for (std::size_t i = 0; i < kBlock; ++i)
      any = static_cast<UnitOf<In>>(any | static_cast<UnitOf<In>>(in[n + i]));
    if (any >= 0x80) break;
  }
  while (n < size && IsAscii(in[n])) ++n;
  return n;
}

// Copies the ASCII at the head of the text as it is, which is what every ASCII-compatible page
// makes of it; returns how much there was.
template <typename Output, typename In>
std::size_t PutAscii(Output& out, const In* in, std::size_t size) {
  using Char = typename Output::Char;
  const std::size_t n = AsciiPrefix(in, size);
  // The bounds leave room for the rest of the text, unless a converter gave more than they allow.
  if (Room(out, n) < n) out.Grow(n);
  std::transform(in, in + n, out.next, [](In c) { return static_cast<Char>(c); });
  out.next += n;
  return n;
}

// The ASCII codes that ICU's table swaps (see Codec) never go to the table.
template <typename In>
bool IsSwapped(const Codec& codec, In c) {
  const auto unit = static_cast<UnitOf<In>>(c);
  return unit < 128 && codec.byteOfUnit[unit] != unit;
}

// ---- Conversions -----------------------------------------------------------------------------

// ICU takes up to 2^30 units or bytes per call. Text goes to it in pieces of at most this many,
// far below that: a call costs next to nothing against a piece this long, and the tests can
// reach the cut.
constexpr std::size_t kMaxPiece = std::size_t{1} << 20;

// How much of the text, which begins with a character that is not ASCII, goes to ICU in one
// call: up to the next run of ASCII that is copied instead, which is one of at least kRun units,
// one at the end of the text, or one holding a code the table swaps. Shorter runs go through ICU
// with the rest: its own handling of ASCII costs less than another call.
template <typename In>
std::size_t TableStretch(const Codec& codec, const In* in, std::size_t size) {
  constexpr std::size_t kRun = 64;
  const std::size_t limit = std::min(size, kMaxPiece);
  std::size_t i = 1;
  while (i < limit) {
    if (!IsAscii(in[i])) {
      ++i;
      continue;
    }
    std::size_t run = i;
    while (run < size && run - i < kRun && IsAscii(in[run]) && !IsSwapped(codec, in[run])) ++run;
    if (run == size || run - i == kRun || IsAscii(in[run])) return i;
    i = run;
  }
  return limit;
}

void Check(UErrorCode status) {
  if (status == U_MEMORY_ALLOCATION_ERROR) throw EOutOfMemory();
  if (U_FAILURE(status))
    throw EConvertError(u"Text conversion failed: " + Latin(u_errorName(status)));
}

// ICU's UTF-8 functions convert a whole piece per call; when the room is too small, the count
// they give is the room needed, and the piece is converted again.
template <typename Output, typename Convert>
void PutWhole(Output& out, const Convert& convert) {
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  convert(out.next, static_cast<int32_t>(Room(out, INT32_MAX)), &length, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.Grow(static_cast<std::size_t>(length));
    status = U_ZERO_ERROR;
    convert(out.next, static_cast<int32_t>(Room(out, INT32_MAX)), &length, &status);
  }
  Check(status);
  out.next += length;
}

template <typename Output>
void NarrowUtf8(const Codec& codec, std::u16string_view wide, Output& out, bool& roundTrips) {
  const char16_t* next = wide.data();
  const char16_t* const end = next + wide.size();
  while (next != end) {
    next += PutAscii(out, next, static_cast<std::size_t>(end - next));
    if (next == end) return;
    std::size_t n = TableStretch(codec, next, static_cast<std::size_t>(end - next));
    if (next + n != end && U16_IS_LEAD(next[n - 1]) && U16_IS_TRAIL(next[n]))
      --n;  // cut at the piece limit: keep the surrogate pair together
    // Lone surrogates become U+FFFD; nothing else changes.
    int32_t replaced = 0;
    PutWhole(out, [&](char* dest, int32_t capacity, int32_t* length, UErrorCode* status) {
      u_strToUTF8WithSub(dest, capacity, length, next, static_cast<int32_t>(n), 0xFFFD, &replaced,
                         status);
    });
    if (replaced != 0) roundTrips = false;
    next += n;
  }
}

template <typename Output>
void WidenUtf8(const Codec& codec, std::string_view narrow, Output& out) {
  const char* next = narrow.data();
  const char* const end = next + narrow.size();
  while (next != end) {
    next += PutAscii(out, next, static_cast<std::size_t>(end - next));
    if (next == end) return;
    std::size_t n = TableStretch(codec, next, static_cast<std::size_t>(end - next));
    if (next + n != end && U8_IS_TRAIL(next[n])) {
      // Cut at the piece limit: before a byte that begins something, so no sequence (valid or
      // not) is split. After four trail bytes in a row nothing can span the cut.
      std::size_t cut = n;
      for (int back = 0; back < 3 && U8_IS_TRAIL(next[cut]); ++back) --cut;
      if (!U8_IS_TRAIL(next[cut])) n = cut;
    }
    // Invalid bytes become U+FFFD, as Windows does without MB_ERR_INVALID_CHARS.
    PutWhole(out, [&](char16_t* dest, int32_t capacity, int32_t* length, UErrorCode* status) {
      u_strFromUTF8WithSub(dest, capacity, length, next, static_cast<int32_t>(n), 0xFFFD, nullptr,
                           status);
    });
    next += n;
  }
}

// The ASCII codes keep their values, as they do on Windows, even where ICU's table swaps them:
// going out they never reach the table, and coming in what the table made of them is put back.
// Only ASCII bytes give ASCII characters, so this cannot touch anything else.
template <typename Output>
void FromUnicode(UConverter* converter, const char16_t* source, const char16_t* sourceEnd,
                 bool flush, Output& out) {
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    char* const limit = out.next + Room(out, kMaxPiece);
    ucnv_fromUnicode(converter, &out.next, limit, &source, sourceEnd, nullptr, flush, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR) {
      Check(status);
      return;
    }
    if (limit == out.end) out.Grow(1);
  }
}

template <typename Output>
void ToUnicode(const Codec& codec, const char* source, const char* sourceEnd, bool flush,
               bool unswap, Output& out) {
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    char16_t* const start = out.next;
    char16_t* const limit = out.next + Room(out, kMaxPiece);
    ucnv_toUnicode(codec.converter.get(), &out.next, limit, &source, sourceEnd, nullptr, flush,
                   &status);
    if (unswap) {
      for (char16_t* c = start; c != out.next; ++c)
        if (*c < 128) *c = codec.byteOfUnit[*c];
    }
    if (status != U_BUFFER_OVERFLOW_ERROR) {
      Check(status);
      return;
    }
    if (limit == out.end) out.Grow(1);
  }
}

bool ToUnicodePending(UConverter* converter) {
  UErrorCode status = U_ZERO_ERROR;
  const int32_t pending = ucnv_toUCountPending(converter, &status);
  Check(status);
  return pending > 0;
}

template <typename Output>
void NarrowWith(const Codec& codec, std::u16string_view wide, Output& out, bool& roundTrips) {
  UConverter* converter = codec.converter.get();
  ucnv_resetFromUnicode(converter);
  const char16_t* next = wide.data();
  const char16_t* const end = next + wide.size();
  while (next != end) {
    const auto left = static_cast<std::size_t>(end - next);
    if (!codec.asciiCompatible) {
      const char16_t* const stop = next + std::min(left, kMaxPiece);
      FromUnicode(converter, next, stop, stop == end, out);
      roundTrips = false;  // not worth knowing for pages no locale of ours uses
      next = stop;
      continue;
    }
    next += PutAscii(out, next, left);
    if (next == end) return;
    const char16_t* const stop =
        next + TableStretch(codec, next, static_cast<std::size_t>(end - next));
    // The ASCII in a stretch is never a code the table swaps.
    if (roundTrips)
      roundTrips = std::all_of(next, stop, [&](char16_t c) { return codec.roundTrips[c]; });
    // Nothing can join ASCII, so the converter is flushed before it: a lone surrogate waiting
    // at the end of the stretch becomes its "?" there.
    FromUnicode(converter, next, stop, stop == end || IsAscii(*stop), out);
    next = stop;
  }
}

template <typename Output>
void WidenWith(const Codec& codec, std::string_view narrow, Output& out) {
  UConverter* converter = codec.converter.get();
  ucnv_resetToUnicode(converter);
  const char* next = narrow.data();
  const char* const end = next + narrow.size();
  while (next != end) {
    const auto left = static_cast<std::size_t>(end - next);
    if (!codec.asciiCompatible) {
      const char* const stop = next + std::min(left, kMaxPiece);
      ToUnicode(codec, next, stop, stop == end, false, out);
      next = stop;
      continue;
    }
    next += PutAscii(out, next, left);
    if (next == end) return;
    const char* stop = next + TableStretch(codec, next, static_cast<std::size_t>(end - next));
    ToUnicode(codec, next, stop, stop == end, false, out);
    // A lead byte at the end of the stretch may take the ASCII after it as its trail byte: ICU
    // gets the bytes one by one until it holds none, and the copy goes on from a character's
    // beginning.
    for (; stop != end && ToUnicodePending(converter); ++stop)
      ToUnicode(codec, stop, stop + 1, stop + 1 == end, IsSwapped(codec, *stop), out);
    next = stop;
  }
}

// The most bytes the text can take, by ICU's own rule for its converters; UTF-8 needs three for
// a unit (a surrogate pair, four). Only what is written is ever touched.
std::size_t NarrowBound(const Codec& codec, std::size_t units) {
  const std::size_t widest =
      codec.converter == nullptr
          ? 3
          : static_cast<std::size_t>(ucnv_getMaxCharSize(codec.converter.get()));
  if (units > SIZE_MAX / widest - 10) throw EOutOfMemory();
  return (units + 10) * widest;
}

template <typename Result, typename Convert>
Result Converting(const Convert& convert) {
  try {
    return convert();
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  } catch (const std::length_error&) {
    throw EOutOfMemory();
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

bool IsPlainAscii(unsigned codePage, std::u16string_view text) {
  return FindCodec(codePage).asciiCompatible &&
         AsciiPrefix(text.data(), text.size()) == text.size();
}

std::size_t CopyPlainAscii(unsigned codePage, std::u16string_view text, char16_t* out) {
  if (!FindCodec(codePage).asciiCompatible) return 0;
  // A block is tested, then copied while it is still at hand: the text is read from memory once.
  std::size_t n = 0;
  while (n < text.size()) {
    const std::size_t block = std::min(kBlock, text.size() - n);
    const std::size_t ascii = AsciiPrefix(text.data() + n, block);
    std::memcpy(out + n, text.data() + n, ascii * sizeof(char16_t));
    n += ascii;
    if (ascii < block) break;
  }
  return n;
}

TextBlock<char> ToCodePage(unsigned codePage, std::u16string_view wide, bool* roundTrips) {
  const Codec& codec = FindCodec(codePage);
  bool same = true;
  TextBlock<char> narrow = Converting<TextBlock<char>>([&] {
    Output<char> out(NarrowBound(codec, wide.size()));
    if (codec.converter == nullptr)
      NarrowUtf8(codec, wide, out, same);
    else
      NarrowWith(codec, wide, out, same);
    return out.Finish();
  });
  if (roundTrips != nullptr) *roundTrips = same;
  return narrow;
}

TextBlock<char16_t> FromCodePage(unsigned codePage, std::string_view narrow) {
  const Codec& codec = FindCodec(codePage);
  return Converting<TextBlock<char16_t>>([&] {
    // One character per byte at most under the code pages met in practice; a converter that
    // gives more just makes the block grow.
    Output<char16_t> out(narrow.size());
    if (codec.converter == nullptr)
      WidenUtf8(codec, narrow, out);
    else
      WidenWith(codec, narrow, out);
    return out.Finish();
  });
}

std::optional<std::size_t> FromCodePage(unsigned codePage, std::string_view narrow, char16_t* out,
                                        std::size_t room) {
  const Codec& codec = FindCodec(codePage);
  FixedOutput<char16_t> fixed(out, room);
  try {
    if (codec.converter == nullptr)
      WidenUtf8(codec, narrow, fixed);
    else
      WidenWith(codec, narrow, fixed);
  } catch (const NoRoom&) {
    return std::nullopt;
  }
  return fixed.Finish();
}

std::string WideToMultiByte(unsigned codePage, std::u16string_view wide) {
  const TextBlock<char> narrow = ToCodePage(codePage, wide);
  return Converting<std::string>([&] { return std::string(narrow.View()); });
}

std::u16string MultiByteToWide(unsigned codePage, std::string_view narrow) {
  const TextBlock<char16_t> wide = FromCodePage(codePage, narrow);
  return Converting<std::u16string>([&] { return std::u16string(wide.View()); });
}
