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
  // permutation of ASCII: ASCII then needs no table at all, wherever it stands. Windows keeps
  // each code as it is; some of IBM's tables, ICU's windows-31j among them, swap the controls
  // 1A, 1C and 7F.
  bool asciiCompatible = false;
  bool swapsAscii = false;
  std::array<char16_t, 128> byteOfUnit{};  // what the table writes each ASCII character as
  // The codes it swaps, for a quick test of whether a text holds any; unused places repeat the
  // first. A table that swaps more is tested against byteOfUnit one unit at a time.
  std::array<char16_t, 4> swapped{};
  bool swapsMany = false;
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
  }
  std::size_t swaps = 0;
  for (char16_t c = 0; c < 128; ++c) {
    if (codec.byteOfUnit[c] == c) continue;
    if (swaps < codec.swapped.size()) codec.swapped[swaps] = c;
    ++swaps;
  }
  codec.swapsAscii = swaps != 0;
  codec.swapsMany = swaps > codec.swapped.size();
  const std::size_t kept = std::min(swaps, codec.swapped.size());
  if (kept != 0) std::fill(codec.swapped.begin() + kept, codec.swapped.end(), codec.swapped[0]);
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
// The last page found is kept at hand: each tick asks for it twice.
const Codec& FindCodec(unsigned codePage) {
  static const Codec utf8{nullptr, true, false, {}};
  if (codePage == CP_UTF8) return utf8;
  static std::unordered_map<unsigned, Codec> codecs;  // its elements never move
  static const Codec* last = nullptr;
  static unsigned lastPage = 0;
  if (last != nullptr && codePage == lastPage) return *last;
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
  last = &found->second;
  lastPage = codePage;
  return *last;
}

// ---- Where converted text goes ---------------------------------------------------------------

// The conversions write straight into [next, end) and call Grow(n) when they need room for n
// more characters.

struct BufferFull {};

// The caller's buffer of a Windows-shaped function. ICU may ask for room that it then leaves
// unused (a character it drops can follow a full buffer), so a little spill space takes what
// comes after the end; anything in it means the buffer was too small.
template <typename C>
class FixedOut {
 public:
  using Char = C;
  static constexpr bool kCounting = false;
  FixedOut(Char* begin, std::size_t size) : next(begin), end(begin + size), begin_(begin) {}
  FixedOut(const FixedOut&) = delete;
  FixedOut& operator=(const FixedOut&) = delete;

  void Grow(std::size_t atLeast) {
    if (spilled_ || atLeast > kSpill) throw BufferFull{};
    count_ = static_cast<std::size_t>(next - begin_);
    spilled_ = true;
    next = spill_;
    end = spill_ + kSpill;
  }
  std::size_t Count() const {
    if (!spilled_) return static_cast<std::size_t>(next - begin_);
    if (next != spill_) throw BufferFull{};
    return count_;
  }

  Char* next;
  Char* end;

 private:
  static constexpr std::size_t kSpill = 16;
  Char* begin_;
  std::size_t count_ = 0;
  bool spilled_ = false;
  Char spill_[kSpill];
};

// The size question of the Windows-shaped functions: converts through a scratch buffer and keeps
// only the count.
template <typename C>
class CountOut {
 public:
  using Char = C;
  static constexpr bool kCounting = true;
  CountOut() : next(scratch_), end(scratch_ + kScratch) {}
  CountOut(const CountOut&) = delete;
  CountOut& operator=(const CountOut&) = delete;

  void Grow(std::size_t) {
    counted_ += static_cast<std::size_t>(next - scratch_);
    next = scratch_;
  }
  void Skip(std::size_t count) { counted_ += count; }
  std::size_t Count() const { return counted_ + static_cast<std::size_t>(next - scratch_); }

  Char* next;
  Char* end;

 private:
  static constexpr std::size_t kScratch = 2048;
  std::size_t counted_ = 0;
  Char scratch_[kScratch];
};

// Makes room for `size` characters in one allocation of that size: the string's own growth
// would take up to twice as much.
template <typename Char>
void ReserveExactly(std::basic_string<Char>& text, std::size_t size) {
  if (size <= text.capacity()) return;
  std::basic_string<Char> bigger;
  bigger.reserve(size);
  bigger.append(text);
  text.swap(bigger);
}

// A string sized from a bound before the conversion and cut to what came out after it; what it
// held before stays. Should the bound fall short, the string grows: by a little at first, since
// ICU may ask for room that it does not use, then by half.
template <typename C>
class StringOut {
 public:
  using Char = C;
  static constexpr bool kCounting = false;
  StringOut(std::basic_string<Char>& text, std::size_t bound) : text_(text) {
    const std::size_t kept = text_.size();
    ReserveExactly(text_, bound);
    text_.resize(bound);
    next = text_.data() + kept;
    end = text_.data() + text_.size();
  }
  StringOut(const StringOut&) = delete;
  StringOut& operator=(const StringOut&) = delete;

  void Grow(std::size_t atLeast) {
    const auto used = static_cast<std::size_t>(next - text_.data());
    text_.resize(text_.size() + std::max(atLeast, grown_ ? text_.size() / 2 : std::size_t{64}));
    grown_ = true;
    next = text_.data() + used;
    end = text_.data() + text_.size();
  }
  void Finish() { text_.resize(static_cast<std::size_t>(next - text_.data())); }

  Char* next;
  Char* end;

 private:
  std::basic_string<Char>& text_;
  bool grown_ = false;
};

// ---- ASCII -----------------------------------------------------------------------------------

// The ASCII loops test and copy whole blocks: loops of a fixed count, which the compiler turns
// into vector code. Long blocks carry plain ASCII text, short ones the ASCII between other
// characters.
constexpr std::size_t kBlock = 256;
constexpr std::size_t kLane = 32;

template <typename In>
using UnitOf = std::make_unsigned_t<In>;

template <typename In>
bool IsAscii(In c) {
  return static_cast<UnitOf<In>>(c) < 0x80;
}

template <std::size_t N, typename In>
bool AllAscii(const In* in) {
  UnitOf<In> any = 0;
  for (std::size_t i = 0; i < N; ++i)
    any = static_cast<UnitOf<In>>(any | static_cast<UnitOf<In>>(in[i]));
  return any < 0x80;
}

// Narrows or widens N units of ASCII. Lanes go through a small local array, which the compiler
// knows cannot overlap the text, and from there out in a few vector moves.
template <std::size_t N, typename Out, typename In>
void CopyBlock(const In* in, Out* out) {
  static_assert(N % kLane == 0);
  for (std::size_t at = 0; at < N; at += kLane) {
    Out lane[kLane];
    for (std::size_t i = 0; i < kLane; ++i)
      lane[i] = static_cast<Out>(static_cast<UnitOf<In>>(in[at + i]));
    std::memcpy(out + at, lane, sizeof lane);
  }
}

// How many units at the head of the text are ASCII.
template <typename In>
std::size_t AsciiRun(const In* in, std::size_t size) {
  std::size_t n = 0;
  if (size >= kLane && AllAscii<kLane>(in)) {  // a short run costs no long test
    n = kLane;
    while (size - n >= kBlock && AllAscii<kBlock>(in + n)) n += kBlock;
    while (size - n >= kLane && AllAscii<kLane>(in + n)) n += kLane;
  }
  while (n < size && IsAscii(in[n])) ++n;
  return n;
}

// Copies the ASCII at the head of the text, narrowed or widened; returns how much there was.
template <typename Out, typename In>
std::size_t CopyAscii(const In* in, std::size_t size, Out* out) {
  std::size_t n = 0;
  if (size >= kLane && AllAscii<kLane>(in)) {  // a short run costs no long test
    CopyBlock<kLane>(in, out);
    n = kLane;
    for (; size - n >= kBlock && AllAscii<kBlock>(in + n); n += kBlock)
      CopyBlock<kBlock>(in + n, out + n);
    for (; size - n >= kLane && AllAscii<kLane>(in + n); n += kLane)
      CopyBlock<kLane>(in + n, out + n);
  }
  for (; n < size && IsAscii(in[n]); ++n) out[n] = static_cast<Out>(static_cast<UnitOf<In>>(in[n]));
  return n;
}

// Puts the ASCII at the head of the text out as it is, which is what every ASCII-compatible page
// makes of it; returns how much there was.
template <typename Output, typename In>
std::size_t PutAscii(Output& out, const In* in, std::size_t size) {
  if constexpr (Output::kCounting) {
    const std::size_t n = AsciiRun(in, size);
    out.Skip(n);
    return n;
  } else {
    std::size_t done = 0;
    for (;;) {
      const auto room = static_cast<std::size_t>(out.end - out.next);
      const std::size_t n = CopyAscii(in + done, std::min(size - done, room), out.next);
      out.next += n;
      done += n;
      if (done == size || !IsAscii(in[done])) return done;
      out.Grow(1);
    }
  }
}

// Appends the ASCII at the head of the text to the string a block at a time through a small
// buffer, so that plain ASCII is written once (a string sized first is filled with zeros first);
// returns how much there was. Room for the whole text is taken once the first block is ASCII.
template <typename Out, typename In>
std::size_t AppendAscii(std::basic_string<Out>& text, const In* in, std::size_t size) {
  constexpr std::size_t kAppendBlock = 4096;
  Out block[kAppendBlock];
  std::size_t done = 0;
  for (;;) {
    const std::size_t n = CopyAscii(in + done, std::min(size - done, kAppendBlock), block);
    if (done == 0 && n == kAppendBlock) ReserveExactly(text, size);
    text.append(block, n);
    done += n;
    if (n < kAppendBlock || done == size) return done;
  }
}

// The ASCII codes that ICU's table swaps (see Codec) are rare in text, but every stretch that
// goes to the table is tested for them.
template <typename In>
bool IsSwapped(const Codec& codec, In c) {
  const auto unit = static_cast<UnitOf<In>>(c);
  return unit < 128 && codec.byteOfUnit[unit] != unit;
}

template <std::size_t N, typename In>
bool AnySwapped(const Codec& codec, const In* in) {
  using Unit = UnitOf<In>;
  if (codec.swapsMany) return std::any_of(in, in + N, [&](In c) { return IsSwapped(codec, c); });
  const auto s0 = static_cast<Unit>(codec.swapped[0]);
  const auto s1 = static_cast<Unit>(codec.swapped[1]);
  const auto s2 = static_cast<Unit>(codec.swapped[2]);
  const auto s3 = static_cast<Unit>(codec.swapped[3]);
  Unit hit = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const auto c = static_cast<Unit>(in[i]);
    hit |= static_cast<Unit>((c == s0) | (c == s1) | (c == s2) | (c == s3));
  }
  return hit != 0;
}

template <typename In>
bool HoldsSwapped(const Codec& codec, const In* in, std::size_t size) {
  std::size_t i = 0;
  for (; size - i >= kLane; i += kLane)
    if (AnySwapped<kLane>(codec, in + i)) return true;
  return std::any_of(in + i, in + size, [&](In c) { return IsSwapped(codec, c); });
}

// ---- Conversions -----------------------------------------------------------------------------

// ICU takes up to 2^30 units or bytes per call. Text goes to it in pieces of at most this many,
// far below that: a call costs next to nothing against a piece this long, and the tests can
// reach the cut.
constexpr std::size_t kMaxPiece = std::size_t{1} << 20;

// How much of the text, which begins with a character that is not ASCII, goes to ICU in one
// call: up to the next run of ASCII that fills a lane of kStretchLane units (any run of twice
// that does), which is copied instead, or to the end. Shorter runs go through ICU with the rest:
// its own handling of ASCII costs less than another call. Says whether the stretch may hold
// codes the table swaps.
template <typename In>
std::size_t TableStretch(const Codec& codec, const In* in, std::size_t size, bool& holdsSwapped) {
  constexpr std::size_t kStretchLane = 64;
  const std::size_t limit = std::min(size, kMaxPiece);
  std::size_t i = 0;
  for (; limit - i >= kStretchLane; i += kStretchLane) {
    if (AllAscii<kStretchLane>(in + i)) {
      while (IsAscii(in[i - 1])) --i;  // in[0] is not ASCII
      return i;
    }
    if (codec.swapsAscii && !holdsSwapped) holdsSwapped = AnySwapped<kStretchLane>(codec, in + i);
  }
  std::size_t end = limit;
  if (limit == size) {
    while (IsAscii(in[end - 1])) --end;  // ASCII at the very end is copied
  }
  if (codec.swapsAscii && !holdsSwapped && end > i)
    holdsSwapped = HoldsSwapped(codec, in + i, end - i);
  return end;
}

void Check(UErrorCode status) {
  if (status == U_MEMORY_ALLOCATION_ERROR) throw EOutOfMemory();
  if (U_FAILURE(status))
    throw EConvertError(u"Text conversion failed: " + Latin(u_errorName(status)));
}

template <typename Output>
std::size_t Room(const Output& out, std::size_t most) {
  return std::min(static_cast<std::size_t>(out.end - out.next), most);
}

// ICU's UTF-8 functions convert a whole piece per call; when the room is too small, the count
// they give is the room needed, and the piece is converted again.
template <typename Output, typename Convert>
void PutWhole(Output& out, const Convert& convert) {
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  if constexpr (Output::kCounting) {
    convert(nullptr, 0, &length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) status = U_ZERO_ERROR;
    Check(status);
    out.Skip(static_cast<std::size_t>(length));
  } else {
    convert(out.next, static_cast<int32_t>(Room(out, INT32_MAX)), &length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.Grow(static_cast<std::size_t>(length));
      status = U_ZERO_ERROR;
      convert(out.next, static_cast<int32_t>(Room(out, INT32_MAX)), &length, &status);
    }
    Check(status);
    out.next += length;
  }
}

template <typename Output>
void NarrowUtf8(const Codec& codec, std::u16string_view wide, Output& out) {
  const char16_t* next = wide.data();
  const char16_t* const end = next + wide.size();
  while (next != end) {
    next += PutAscii(out, next, static_cast<std::size_t>(end - next));
    if (next == end) return;
    bool holdsSwapped = false;  // UTF-8 swaps nothing
    std::size_t n = TableStretch(codec, next, static_cast<std::size_t>(end - next), holdsSwapped);
    if (next + n != end && U16_IS_LEAD(next[n - 1]) && U16_IS_TRAIL(next[n]))
      --n;  // cut at the piece limit: keep the surrogate pair together
    // Lone surrogates become U+FFFD.
    PutWhole(out, [&](char* dest, int32_t capacity, int32_t* length, UErrorCode* status) {
      u_strToUTF8WithSub(dest, capacity, length, next, static_cast<int32_t>(n), 0xFFFD, nullptr,
                         status);
    });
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
    bool holdsSwapped = false;  // UTF-8 swaps nothing
    std::size_t n = TableStretch(codec, next, static_cast<std::size_t>(end - next), holdsSwapped);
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
    if (unswap && !Output::kCounting) {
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
void NarrowWith(const Codec& codec, std::u16string_view wide, Output& out) {
  UConverter* converter = codec.converter.get();
  ucnv_resetFromUnicode(converter);
  const char16_t* next = wide.data();
  const char16_t* const end = next + wide.size();
  while (next != end) {
    const auto left = static_cast<std::size_t>(end - next);
    if (!codec.asciiCompatible) {
      const char16_t* const stop = next + std::min(left, kMaxPiece);
      FromUnicode(converter, next, stop, stop == end, out);
      next = stop;
      continue;
    }
    next += PutAscii(out, next, left);
    if (next == end) return;
    bool holdsSwapped = false;
    const char16_t* stop =
        next + TableStretch(codec, next, static_cast<std::size_t>(end - next), holdsSwapped);
    if (holdsSwapped) {
      // The stretch ends where the ASCII holding the first swapped code begins.
      const char16_t* const swapped =
          std::find_if(next, stop, [&](char16_t c) { return IsSwapped(codec, c); });
      if (swapped != stop) {
        stop = swapped;
        while (IsAscii(stop[-1])) --stop;
      }
    }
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
    // Only swapped bytes give swapped codes, so a stretch without them has nothing to put back.
    bool holdsSwapped = false;
    const char* stop =
        next + TableStretch(codec, next, static_cast<std::size_t>(end - next), holdsSwapped);
    ToUnicode(codec, next, stop, stop == end, holdsSwapped, out);
    // A lead byte at the end of the stretch may take the ASCII after it as its trail byte: ICU
    // gets the bytes one by one until it holds none, and the copy goes on from a character's
    // beginning.
    for (; stop != end && ToUnicodePending(converter); ++stop)
      ToUnicode(codec, stop, stop + 1, stop + 1 == end, IsSwapped(codec, *stop), out);
    next = stop;
  }
}

template <typename Output>
void Narrow(const Codec& codec, std::u16string_view wide, Output& out) {
  if (codec.converter == nullptr)
    NarrowUtf8(codec, wide, out);
  else
    NarrowWith(codec, wide, out);
}

template <typename Output>
void Widen(const Codec& codec, std::string_view narrow, Output& out) {
  if (codec.converter == nullptr)
    WidenUtf8(codec, narrow, out);
  else
    WidenWith(codec, narrow, out);
}

// How many units of the text are above the limit, counted in blocks whose sums fit 16 bits.
std::size_t CountAbove(std::u16string_view text, char16_t limit) {
  constexpr std::size_t kCountBlock = 4096;
  std::size_t count = 0;
  std::size_t i = 0;
  for (; text.size() - i >= kCountBlock; i += kCountBlock) {
    std::uint16_t block = 0;
    for (std::size_t k = 0; k < kCountBlock; ++k) block += text[i + k] > limit;
    count += block;
  }
  for (; text.size() - i >= kLane; i += kLane) {
    std::uint16_t lane = 0;
    for (std::size_t k = 0; k < kLane; ++k) lane += text[i + k] > limit;
    count += lane;
  }
  for (; i < text.size(); ++i) count += text[i] > limit;
  return count;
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
  const std::size_t above7F = CountAbove(wide, 0x7F);
  if (codec.converter != nullptr) return wide.size() + above7F * (widest - 1);
  return wide.size() + above7F + CountAbove(wide, 0x7FF);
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
      CountOut<Char> sink;
      convert(sink);
      count = sink.Count();
    } else {
      FixedOut<Char> sink(out, static_cast<std::size_t>(size));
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
    const std::size_t ascii =
        codec.asciiCompatible ? AppendAscii(narrow, wide.data(), wide.size()) : 0;
    if (ascii == wide.size()) return narrow;
    wide.remove_prefix(ascii);
    StringOut<char> out(narrow, ascii + NarrowBound(codec, wide));
    Narrow(codec, wide, out);
    out.Finish();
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
    const std::size_t ascii =
        codec.asciiCompatible ? AppendAscii(wide, narrow.data(), narrow.size()) : 0;
    if (ascii == narrow.size()) return wide;
    // One character per byte at most under the code pages met in practice; a converter that
    // gives more just makes the string grow.
    StringOut<char16_t> out(wide, std::min(narrow.size(), wide.max_size()));
    Widen(codec, narrow.substr(ascii), out);
    out.Finish();
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  } catch (const std::length_error&) {
    throw EOutOfMemory();
  }
  return wide;
}
