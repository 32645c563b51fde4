#include "CodePage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "AnsiString.h"
#include "CodePageScope.h"
#include "Exception.h"
#include "TestLocale.h"
#include "UnicodeString.h"
#include "WideString.h"

namespace {

using namespace std::string_literals;

struct RoundTrip {
  const char* name;
  unsigned codePage;
  std::u16string wide;
  std::string narrow;
  // What comes back from the narrow text, when that is not the text we started with.
  std::optional<std::u16string> back;
};

std::u16string Repeat(char16_t c, std::size_t n) {
  return std::u16string(n, c);
}
std::string Repeat(char c, std::size_t n) {
  return std::string(n, c);
}

std::u16string Times(std::u16string_view text, std::size_t n) {
  std::u16string out;
  out.reserve(text.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += text;
  return out;
}
std::string Times(std::string_view text, std::size_t n) {
  std::string out;
  out.reserve(text.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += text;
  return out;
}

std::u16string AllAscii() {
  std::u16string text;
  for (char16_t c = 0; c < 128; ++c) text += c;
  return text;
}

std::string AllAsciiBytes() {
  std::string text;
  for (int c = 0; c < 128; ++c) text += static_cast<char>(c);
  return text;
}

// Expected bytes come from the code pages' published tables (and agree with iconv), not from
// the code under test.
const std::string kPhraseSjis =
    "\x82\xa8\x82\xdc\x82\xa6\x82\xcd\x8a\xbf\x81\x69\x82\xa8\x82\xc6\x82\xb1\x81\x6a\x82\xa9"
    "\x81\x48";
const std::string kPhraseUtf8 =
    "\xe3\x81\x8a\xe3\x81\xbe\xe3\x81\x88\xe3\x81\xaf\xe6\xbc\xa2\xef\xbc\x88\xe3\x81\x8a\xe3\x81"
    "\xa8\xe3\x81\x93\xef\xbc\x89\xe3\x81\x8b\xef\xbc\x9f";
const std::u16string kPhrase = u"おまえは漢（おとこ）か？";

std::vector<RoundTrip> RoundTrips() {
  const std::u16string url = u"http://example.com/a?b=c&d=~e\\f\tg\r\n";
  const std::string urlBytes = "http://example.com/a?b=c&d=~e\\f\tg\r\n";
  return {
      {"empty, 65001", CP_UTF8, u"", "", {}},
      {"empty, 932", 932, u"", "", {}},
      {"ascii, 65001", CP_UTF8, url, urlBytes, {}},
      {"ascii, 932", 932, url, urlBytes, {}},
      {"ascii, 1252", 1252, url, urlBytes, {}},
      {"every ascii character, 932", 932, AllAscii(), AllAsciiBytes(), {}},
      {"every ascii character, 1252", 1252, AllAscii(), AllAsciiBytes(), {}},
      {"every ascii character, 65001", CP_UTF8, AllAscii(), AllAsciiBytes(), {}},
      {"NUL passes through, 932", 932, u"a\0b"s, "a\0b"s, {}},
      {"japanese, 932", 932, kPhrase, kPhraseSjis, {}},
      {"japanese, 65001", CP_UTF8, kPhrase, kPhraseUtf8, {}},
      {"half-width katakana, 932", 932, u"ｱｲｳ", "\xb1\xb2\xb3", {}},
      {"ド then ttp:, 932", 932, u"ドttp://x", "\x83\x68ttp://x", {}},
      // ICU's table swaps these controls; Windows, and we, keep them.
      {"controls behind japanese, 932", 932, u"ド\x1a\x1c\x7f", "\x83\x68\x1a\x1c\x7f", {}},
      {"latin, 1252", 1252, u"café €", "caf\xe9 \x80", {}},
      {"outside the page becomes ?, 932", 932, u"a한b", "a?b", u"a?b"},
      {"outside the page becomes ?, 1252", 1252, u"aドb", "a?b", u"a?b"},
      {"one ? per character outside the BMP, 932", 932, u"a😀b", "a?b", u"a?b"},
      {"astral character, 65001", CP_UTF8, u"a😀b", "a\xf0\x9f\x98\x80"s + "b", {}},
      // Best-fit: a character the page lacks goes to a near one, so it comes back changed.
      {"yen sign best-fits to 5C, 932", 932, u"¥100", "\\100", u"\\100"},
      {"wave dash best-fits to the full-width tilde, 932", 932, u"〜", "\x81\x60", u"～"},
      {"minus sign best-fits to the full-width hyphen-minus, 932", 932, u"−1", "\x81\x7c"s + "1",
       u"－1"},
      {"full-width A best-fits to A, 1252", 1252, u"Ａ", "A", u"A"},
      {"lone surrogates, 65001", CP_UTF8, u"a\xd800z\xdc00"s, "a\xef\xbf\xbdz\xef\xbf\xbd",
       u"a\xfffdz\xfffd"},
      {"lone surrogates, 932", 932, u"a\xd800z\xdc00"s, "a?z?", u"a?z?"},
      {"lone surrogate at the end, 65001", CP_UTF8, u"a\xd800"s, "a\xef\xbf\xbd", u"a\xfffd"},
      // The ASCII run is copied in blocks: non-ASCII right before, at and after a block edge.
      {"long ascii run then japanese, 932",
       932,
       Repeat(u'a', 4095) + u"ド" + Repeat(u'b', 9000),
       Repeat('a', 4095) + "\x83\x68" + Repeat('b', 9000),
       {}},
      {"japanese at a block edge, 65001",
       CP_UTF8,
       Repeat(u'a', 4096) + u"ド",
       Repeat('a', 4096) + "\xe3\x83\x89",
       {}},
      {"accented letter after two blocks, 1252",
       1252,
       Repeat(u'a', 8193) + u"é",
       Repeat('a', 8193) + "\xe9",
       {}},
      // UTF-8 goes through ICU in chunks; no character may be cut at a chunk edge.
      {"surrogate pair across a chunk edge, 65001",
       CP_UTF8,
       u"é" + Repeat(u'a', 8190) + u"😀" + Repeat(u'b', 100),
       "\xc3\xa9" + Repeat('a', 8190) + "\xf0\x9f\x98\x80" + Repeat('b', 100),
       {}},
      {"four-byte sequence across a chunk edge, 65001",
       CP_UTF8,
       u"é" + Repeat(u'a', 16381) + u"😀" + Repeat(u'b', 100),
       "\xc3\xa9" + Repeat('a', 16381) + "\xf0\x9f\x98\x80" + Repeat('b', 100),
       {}},
      {"text longer than one converter buffer, 932",
       932,
       [] {
         std::u16string t;
         for (int i = 0; i < 3000; ++i) t += kPhrase;
         return t;
       }(),
       [] {
         std::string t;
         for (int i = 0; i < 3000; ++i) t += kPhraseSjis;
         return t;
       }(),
       {}},

      // Long ASCII runs between other characters are copied, and only the rest goes to ICU.
      {"long ascii run between japanese, 932",
       932,
       u"ド" + Repeat(u'a', 200) + u"ド" + Repeat(u'b', 3) + u"ド",
       "\x83\x68" + Repeat('a', 200) + "\x83\x68" + "bbb\x83\x68",
       {}},
      {"long ascii run between japanese, 65001",
       CP_UTF8,
       u"ド" + Repeat(u'a', 200) + u"ド" + Repeat(u'b', 3) + u"ド",
       "\xe3\x83\x89" + Repeat('a', 200) + "\xe3\x83\x89" + "bbb\xe3\x83\x89",
       {}},
      // The trail byte of ド is "h": a copy may not begin between the two bytes.
      {"ド then a long run of h, 932",
       932,
       u"ド" + Repeat(u'h', 200),
       "\x83\x68" + Repeat('h', 200),
       {}},
      {"swapped controls in and between stretches, 932",
       932,
       u"ド\x1c" + Repeat(u'a', 100) + u"\x7f" + Repeat(u'a', 100) + u"ド\x1aド\x7f",
       "\x83\x68\x1c" + Repeat('a', 100) + "\x7f" + Repeat('a', 100) + "\x83\x68\x1a\x83\x68\x7f",
       {}},
      {"lone surrogate before a long ascii run, 932", 932, u"ド\xd800"s + Repeat(u'a', 100),
       "\x83\x68?" + Repeat('a', 100), u"ド?" + Repeat(u'a', 100)},
      {"lone surrogate before a long ascii run, 65001", CP_UTF8, u"ド\xd800"s + Repeat(u'a', 100),
       "\xe3\x83\x89\xef\xbf\xbd" + Repeat('a', 100), u"ド\xfffd" + Repeat(u'a', 100)},
      {"ascii longer than a block, then japanese, 932",
       932,
       Repeat(u'a', 5000) + u"ド",
       Repeat('a', 5000) + "\x83\x68",
       {}},
      {"dropped character after the last one, 932", 932, u"ド\u00ad", "\x83\x68", u"ド"},
      // Text goes to ICU in pieces of 2^20; characters across the cut stay whole.
      {"surrogate pair across the piece limit, 65001",
       CP_UTF8,
       u"é" + Times(u"ド", (1 << 20) - 2) + u"😀" + Times(u"ド", 10),
       "\xc3\xa9" + Times("\xe3\x83\x89", (1 << 20) - 2) + "\xf0\x9f\x98\x80" +
           Times("\xe3\x83\x89", 10),
       {}},
      {"pair and double-byte character across the piece limit, 932", 932,
       u"ｱ" + Times(u"ド", (1 << 20) - 2) + u"😀" + Times(u"ド", 10),
       "\xb1" + Times("\x83\x68", (1 << 20) - 2) + "?" + Times("\x83\x68", 10),
       u"ｱ" + Times(u"ド", (1 << 20) - 2) + u"?" + Times(u"ド", 10)},
  };
}

TEST(CodePageTest, RoundTrips) {
  for (const RoundTrip& c : RoundTrips()) {
    SCOPED_TRACE(c.name);
    bool roundTrips = false;
    const std::string narrow(ToCodePage(c.codePage, c.wide, &roundTrips).View());
    EXPECT_EQ(narrow, c.narrow);
    EXPECT_EQ(WideToMultiByte(c.codePage, c.wide), narrow);
    const std::u16string back = MultiByteToWide(c.codePage, narrow);
    EXPECT_EQ(back, c.back.value_or(c.wide));
    // Said when, and only when, the text comes back as itself: it is then not converted back.
    EXPECT_EQ(roundTrips, !c.back.has_value());
    // Once through, the text is stable.
    EXPECT_EQ(WideToMultiByte(c.codePage, back), narrow);
  }
}

TEST(CodePageTest, CodePageThatCannotBeOpenedIsAConvertError) {
  try {
    WideToMultiByte(54321, u"abc");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_NE(e.Message().ToUtf8().find("54321"), std::string::npos) << e.Message().ToUtf8();
  }
  EXPECT_THROW(MultiByteToWide(54321, "abc"), EConvertError);
  EXPECT_THROW(MultiByteToWide(54321, ""), EConvertError);
}

// Invalid input bytes become U+FFFD and the text around them survives.
TEST(CodePageTest, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    unsigned codePage;
    std::string narrow;
    std::u16string wide;
  };
  const Case cases[] = {
      {CP_UTF8, "a\xff"s + "b", u"a\xfffd"s + u"b"},
      {CP_UTF8, "a\xe3\x83", u"a\xfffd"},                 // cut off at the end
      {CP_UTF8, "a\xe3\x83"s + "b", u"a\xfffd"s + u"b"},  // cut off in the middle
      {CP_UTF8, "\xed\xa0\x80", u"\xfffd\xfffd\xfffd"},   // an encoded surrogate
      {932, "a\x83", u"a\xfffd"},                         // lead byte at the end
      {932, "a\x83 b", u"a\xfffd b"},  // lead byte before a byte that cannot trail
      {932, "\x83" + Repeat(' ', 100), u"\xfffd" + Repeat(u' ', 100)},  // ...and a long run
      {CP_UTF8, "\xe3\x83" + Repeat('a', 100), u"\xfffd" + Repeat(u'a', 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.narrow);
    EXPECT_EQ(MultiByteToWide(c.codePage, c.narrow), c.wide);
  }
}

// Plain ASCII skips the tables; this checks that the tables would have given the same by
// putting the ASCII behind a character that sends the whole text through them.
TEST(CodePageTest, AsciiThroughTheTablesMatchesTheFastPath) {
  const std::u16string ascii = AllAscii();
  const std::string bytes = AllAsciiBytes();
  for (const unsigned codePage : {CP_UTF8, 932u, 1252u, 20932u, 936u, 949u, 950u, 1251u, 20866u}) {
    SCOPED_TRACE(codePage);
    EXPECT_EQ(WideToMultiByte(codePage, ascii), bytes);
    EXPECT_EQ(MultiByteToWide(codePage, bytes), ascii);
    const std::string lead = WideToMultiByte(codePage, u"\xd800"s);
    const std::string narrow = WideToMultiByte(codePage, u"\xd800"s + ascii);
    ASSERT_GE(narrow.size(), lead.size());
    EXPECT_EQ(narrow.substr(lead.size()), bytes);
    const std::u16string leadWide = MultiByteToWide(codePage, "\xff");
    const std::u16string wide = MultiByteToWide(codePage, "\xff" + bytes);
    ASSERT_GE(wide.size(), leadWide.size());
    EXPECT_EQ(wide.substr(leadWide.size()), ascii);
  }
}

// Windows' best-fit tables and ICU's fallbacks differ. These are the differences we know of; the
// expectations are what this program does, the "windows" column what Windows does.
TEST(CodePageTest, KnownDifferencesFromWindowsBestFit) {
  struct Difference {
    const char* what;
    unsigned codePage;
    std::u16string wide;
    std::string ours;
    std::string windows;
  };
  const Difference toNarrow[] = {
      {"accented latin letter", 932, u"é", "?", "e"},
      {"accented capital", 932, u"À", "?", "A"},
      {"copyright sign", 932, u"©", "?", "c"},
      {"guillemet", 932, u"«", "?", "\x81\xe1"},
      {"soft hyphen, default-ignorable: dropped", 932, u"a\u00adb", "ab", "a-b"},
      {"zero-width space, default-ignorable: dropped", 932, u"a\u200bb", "ab", "a?b"},
      {"byte order mark, default-ignorable: dropped", 932, u"a\ufeffb", "ab", "a?b"},
      {"character outside the BMP: one ? per character, not per unit", 932, u"😀", "?", "??"},
      {"latin letter with macron", 1252, u"Ā", "?", "A"},
      {"minus sign", 1252, u"−", "?", "-"},
      {"zero-width space, default-ignorable: dropped", 1252, u"a\u200bb", "ab", "a?b"},
  };
  for (const Difference& d : toNarrow) {
    SCOPED_TRACE(d.what);
    EXPECT_EQ(WideToMultiByte(d.codePage, d.wide), d.ours);
  }
  // Single bytes that Windows' 932 table maps to private or control characters.
  struct ByteDifference {
    std::string narrow;
    std::u16string ours;
    std::u16string windows;
  };
  const ByteDifference toWide[] = {
      {"\x80", u"\xfffd", u"\x0080"},
      {"\xa0", u"\xfffd", u"\xf8f0"},
      {"\xfd", u"\xfffd", u"\xf8f1"},
      {"\xff", u"\xfffd", u"\xf8f3"},
  };
  for (const ByteDifference& d : toWide) {
    SCOPED_TRACE(d.narrow);
    EXPECT_EQ(MultiByteToWide(932, d.narrow), d.ours);
  }
}

// Under 932 the byte search can find "http:" where the h is the trail byte of ド.
TEST(CodePageTest, HttpFoundAcrossADoubleByteCharacterUnder932) {
  const UnicodeString text(u"ドttp://example.com/");
  {
    CodePageScope acp(932);
    const AnsiString ansi(text);
    EXPECT_EQ(ansi.CodePage(), 932u);
    EXPECT_EQ(ansi.Pos("http:"), 2u);
    EXPECT_EQ(MultiByteToWide(ansi.CodePage(), ansi.Bytes()), text.View());
  }
  {
    CodePageScope acp(CP_UTF8);
    EXPECT_EQ(AnsiString(text).Pos("http:"), 0u);
  }
}

// Texts that differ only in what the page cannot hold are one text after the round trip.
TEST(CodePageTest, TextsThatDifferOnlyInLostCharactersBecomeEqual) {
  struct Pair {
    unsigned codePage;
    std::u16string a;
    std::u16string b;
  };
  const Pair pairs[] = {
      {932, u"http://a/한", u"http://a/뷁"},
      {932, u"http://a/\xd800"s, u"http://a/?"},
      {932, u"http://a/¥", u"http://a/\\"},
      {1252, u"http://a/Ā", u"http://a/ā"},
      {CP_UTF8, u"http://a/\xdc00"s, u"http://a/\xfffd"},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.codePage);
    CodePageScope acp(p.codePage);
    WideString a;
    WideString b;
    a = AnsiString(UnicodeString(p.a));
    b = AnsiString(UnicodeString(p.b));
    EXPECT_EQ(a, b);
    EXPECT_NE(WideString(p.a), WideString(p.b));
  }
}

TEST(CodePageTest, CharsetNamesMapToCodePagesThatOpen) {
  struct Case {
    const char* charset;
    unsigned codePage;
  };
  const Case cases[] = {
      {"UTF-8", CP_UTF8},
      {"utf8", CP_UTF8},
      {"C", CP_UTF8},
      {"POSIX", CP_UTF8},
      {"ANSI_X3.4-1968", CP_UTF8},
      {"Shift_JIS", 932},
      {"SHIFT_JIS", 932},
      {"SJIS", 932},
      {"CP932", 932},
      {"windows-31j", 932},
      {"EUC-JP", 20932},
      {"eucJP", 20932},
      {"ISO-8859-1", 1252},
      {"iso88591", 1252},
      {"CP1252", 1252},
      {"windows-1252", 1252},
      {"ISO-8859-15", 28605},
      {"KOI8-R", 20866},
      {"KOI8-U", 21866},
      {"CP1251", 1251},
      {"GB2312", 936},
      {"GBK", 936},
      {"GB18030", 54936},
      {"BIG5", 950},
      {"EUC-KR", 949},
      {"TIS-620", 874},
      {"ISO-8859-2", 28592},
      {"", CP_UTF8},
      {"klingon", CP_UTF8},
      {"cp99999", CP_UTF8},
      {"windows-", CP_UTF8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    EXPECT_EQ(CodePageFromCharset(c.charset), c.codePage);
    EXPECT_EQ(MultiByteToWide(c.codePage, "http:"), u"http:");
  }
}

TEST(CodePageTest, SetAcpPinsTheCodePage) {
  CodePageScope acp(932);
  EXPECT_EQ(GetACP(), 932u);
  EXPECT_EQ(AnsiString().CodePage(), 932u);
  SetACP(1252);
  EXPECT_EQ(GetACP(), 1252u);
}

// The code page is read from the locale on first use, so each case runs in a fresh process. The
// children leave with _Exit: glibc's newlocale leaks its LOCPATH list, which LeakSanitizer would
// report.
TEST(CodePageDeathTest, AcpComesFromTheLocale) {
  constexpr const char* kLocPath = "KUMOYARI_TEST_LOCPATH";
  const char* inherited = std::getenv(kLocPath);  // set in the death-test child
  std::string dir = inherited != nullptr ? inherited : "";
  std::optional<TestLocale> compiled;
  if (inherited == nullptr) {
    compiled.emplace("en_US", "ISO-8859-1", "en_US.ISO-8859-1");
    if (!compiled->Compiled()) {
      GTEST_SKIP() << "localedef could not build a test locale (status " << compiled->Status()
                   << ")";
    }
    dir = compiled->Folder();
    setenv(kLocPath, dir.c_str(), 1);
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("LOCPATH", dir.c_str(), 1);
        setenv("LC_ALL", "en_US.ISO-8859-1", 1);
        std::_Exit(GetACP() == 1252 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        setenv("LC_ALL", "C", 1);
        std::_Exit(GetACP() == CP_UTF8 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        setenv("LC_ALL", "en_US.ISO-8859-1", 1);
        SetACP(932);
        std::_Exit(GetACP() == 932 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  unsetenv(kLocPath);
}

}  // namespace
