#include "WideString.h"

#include <gtest/gtest.h>

#include <string>

#include "AnsiString.h"
#include "CodePage.h"
#include "Exception.h"
#include "OleAuto.h"

namespace {

using namespace std::string_literals;

TEST(WideStringTest, EmptyIsNull) {
  WideString s;
  EXPECT_EQ(s.c_bstr(), nullptr);
  EXPECT_EQ(WideString(u"").c_bstr(), nullptr);
  s = u"abc";
  ASSERT_NE(s.c_bstr(), nullptr);
  s = u"";
  EXPECT_EQ(s.c_bstr(), nullptr);
  s = u"abc";
  s = WideString();
  EXPECT_EQ(s.c_bstr(), nullptr);
  s = u"abc";
  s = AnsiString("", 932);
  EXPECT_EQ(s.c_bstr(), nullptr);
  EXPECT_EQ(s.Length(), 0u);
}

TEST(WideStringTest, CopiesNeverShareABuffer) {
  const WideString a(u"http://example.com/");
  const WideString b(a);
  EXPECT_NE(b.c_bstr(), a.c_bstr());
  EXPECT_EQ(b, a);
  WideString c(u"something longer than the source text");
  c = a;
  EXPECT_NE(c.c_bstr(), a.c_bstr());
  EXPECT_EQ(c.View(), a.View());
  EXPECT_EQ(SysStringLen(c.c_bstr()), a.Length());
  EXPECT_EQ(c.c_bstr()[c.Length()], u'\0');
}

// Assigning a string its own text, whole or in part, copies before it frees.
TEST(WideStringTest, AssigningFromItself) {
  WideString s(u"hello world");
  const WideString& alias = s;
  s = alias;
  EXPECT_EQ(s.View(), u"hello world");
  s = s.View();
  EXPECT_EQ(s.View(), u"hello world");
  s = s.View().substr(6);
  EXPECT_EQ(s.View(), u"world");
  EXPECT_EQ(s.Length(), 5u);
  s = s.View().substr(0, 0);
  EXPECT_EQ(s.c_bstr(), nullptr);
}

TEST(WideStringTest, EqualityIsOrdinal) {
  EXPECT_EQ(WideString(), WideString(u""));
  EXPECT_EQ(WideString(u"abc"), WideString(u"abc"));
  EXPECT_NE(WideString(u"abc"), WideString(u"ABC"));
  EXPECT_NE(WideString(u"abc"), WideString(u"abc "));
  EXPECT_NE(WideString(u"é"), WideString(u"e\u0301"));  // no normalisation
  EXPECT_NE(WideString(u"a\0b"s), WideString(u"a"));    // a NUL is a character like another
  EXPECT_NE(WideString(), WideString(u"\0"s));
}

// The narrow text is converted through the code page it records, into the target's own buffer
// with the exact length, whether the text has fewer characters than bytes or as many.
TEST(WideStringTest, AssignFromAnsiString) {
  struct Case {
    const char* name;
    AnsiString narrow;
    std::u16string wide;
  };
  const Case cases[] = {
      {"ascii, 932", AnsiString("http://example.com/", 932), u"http://example.com/"},
      {"japanese, 932", AnsiString("\x83\x68ttp://x", 932), u"ドttp://x"},
      {"japanese, 65001", AnsiString("\xe3\x83\x89ttp://x", CP_UTF8), u"ドttp://x"},
      {"latin, 1252", AnsiString("caf\xe9", 1252), u"café"},
      {"invalid byte, 65001", AnsiString("a\xff", CP_UTF8), u"a\xfffd"},
      {"NUL inside, 65001", AnsiString("a\0b"s, CP_UTF8), u"a\0b"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WideString s(u"previous text, longer than any of the cases");
    s = c.narrow;
    EXPECT_EQ(s.View(), c.wide);
    EXPECT_EQ(SysStringLen(s.c_bstr()), c.wide.size());
    EXPECT_EQ(s.c_bstr()[s.Length()], u'\0');
    WideString fresh;
    fresh = c.narrow;
    EXPECT_EQ(fresh, s);
  }
}

TEST(WideStringTest, AssignFromAnsiStringInAnUnknownCodePageThrowsAndLeavesItEmpty) {
  WideString s(u"previous");
  EXPECT_THROW(s = AnsiString("abc", 54321), EConvertError);
  EXPECT_EQ(s.c_bstr(), nullptr);
}

// What is remembered of a text must never stand in for another text.
class RememberedTextTest : public ::testing::Test {
 protected:
  void SetUp() override { SetACP(CP_UTF8); }
  void TearDown() override { SetACP(CP_UTF8); }
};

TEST_F(RememberedTextTest, AnsiStringsOfOneTextShareWhatWasFoundInTheirCodePage) {
  const UnicodeString text(u"ドttp://x");  // 83 68 under 932: the bytes hold "http:"
  const AnsiString first(text);
  EXPECT_EQ(first.Pos("http:"), 0u);
  EXPECT_EQ(AnsiString(text).Identity(), first.Identity());
  EXPECT_EQ(AnsiString(text).Pos("ttp:"), 4u);  // another search is searched, not recalled
  EXPECT_EQ(AnsiString(text).Pos("http:"), 0u);
  EXPECT_NE(AnsiString(UnicodeString(text.View())).Identity(), first.Identity());

  SetACP(932);
  const AnsiString narrow(text);
  EXPECT_NE(narrow.Identity(), first.Identity());
  EXPECT_EQ(narrow.Pos("http:"), 2u);
  EXPECT_EQ(narrow.Bytes(), "\x83\x68ttp://x");
  WideString wide;
  wide = narrow;
  EXPECT_EQ(wide.View(), text.View());
}

// Where plain ASCII, the bytes are searched in the UTF-16 text without being made; that must find
// what a search of the bytes finds, and the text must come back the same.
TEST_F(RememberedTextTest, SearchesWithoutTheBytesAgreeWithTheBytes) {
  for (const unsigned codePage : {unsigned{CP_UTF8}, 932u}) {
    SetACP(codePage);
    for (const std::u16string_view text :
         {u"http:", u"see http://x", u"hhttp:", u"http", u"no address", u"xhttp:http:",
          u"http://例え", u"例え http://x", u"ドhttp:", u"ドttp:", u"\u0083http:"}) {
      SCOPED_TRACE(UnicodeString(text).ToUtf8() + " under " + std::to_string(codePage));
      const std::string bytes = WideToMultiByte(codePage, text);
      for (const std::string_view needle : {"http:", "\x83", "\x83h"}) {
        const std::size_t at = bytes.find(needle);
        EXPECT_EQ(AnsiString(UnicodeString(text)).Pos(needle), at == std::string::npos ? 0 : at + 1)
            << needle;
      }
      const AnsiString searched{UnicodeString(text)};
      searched.Pos("http:");
      WideString back;
      back = searched;
      EXPECT_EQ(back.View(), MultiByteToWide(codePage, bytes));
      EXPECT_EQ(searched.Bytes(), bytes);
    }
  }
}

TEST_F(RememberedTextTest, AssignedTextsAreNeverTakenForOneAnother) {
  const UnicodeString a(u"http://a.test/1");
  const UnicodeString b(u"http://a.test/2");  // same length, another text
  WideString clip;
  clip = AnsiString(a);
  clip = AnsiString(b);
  EXPECT_EQ(clip.View(), b.View());
  clip = AnsiString(a);  // the same text again, as an unchanged device hands it back
  EXPECT_EQ(clip.View(), a.View());
  clip = AnsiString(a);
  EXPECT_EQ(clip.View(), a.View());
  clip = u"typed over";
  clip = AnsiString(a);
  EXPECT_EQ(clip.View(), a.View());
}

TEST_F(RememberedTextTest, EqualityFoundOnceIsForgottenWhenEitherChanges) {
  const UnicodeString a(u"http://a.test/1");
  WideString last;
  WideString clip;
  last = AnsiString(a);
  clip = AnsiString(UnicodeString(a.View()));  // the same text from another owner
  EXPECT_EQ(last, clip);
  EXPECT_EQ(last, clip);
  clip = AnsiString(UnicodeString(u"http://a.test/2"));
  EXPECT_NE(last, clip);
  last = clip;
  EXPECT_EQ(last, clip);
  EXPECT_NE(last.c_bstr(), clip.c_bstr());
  last = u"http://a.test/3";
  EXPECT_NE(last, clip);
  const WideString copy(clip);
  clip = AnsiString(a);
  EXPECT_NE(copy, clip);
  EXPECT_EQ(copy.View(), u"http://a.test/2");
}

// A text that the code page changes comes back changed; one it keeps comes back as itself.
TEST_F(RememberedTextTest, ConversionBackIsSkippedOnlyForTextsThatComeBackAsThemselves) {
  SetACP(932);
  WideString clip;
  const UnicodeString kept(u"http://例え.test/ページ");
  clip = AnsiString(kept);
  EXPECT_EQ(clip.View(), kept.View());
  const UnicodeString changed(u"http://a.test/¥😀");
  clip = AnsiString(changed);
  EXPECT_EQ(clip.View(), u"http://a.test/\\?");
}

TEST(OleAutoTest, ReAllocFromInsideTheTarget) {
  struct Case {
    const char* name;
    unsigned offset;
    unsigned length;
    std::u16string expected;
  };
  const Case cases[] = {
      {"the whole of itself", 0, 11, u"hello world"},
      {"its own head", 0, 5, u"hello"},
      {"its own tail", 6, 5, u"world"},
      {"the middle", 4, 3, u"o w"},
      {"nothing, at the end", 11, 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BSTR s = SysAllocStringLen(u"hello world", 11);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(SysReAllocStringLen(&s, s + c.offset, c.length));
    EXPECT_EQ(std::u16string(s, SysStringLen(s)), c.expected);
    EXPECT_EQ(s[SysStringLen(s)], u'\0');
    SysFreeString(s);
  }
}

TEST(OleAutoTest, ReAllocWithoutCharactersSizesTheBuffer) {
  BSTR s = SysAllocStringLen(u"abc", 3);
  ASSERT_TRUE(SysReAllocStringLen(&s, nullptr, 1000));
  EXPECT_EQ(SysStringLen(s), 1000u);
  EXPECT_EQ(s[1000], u'\0');
  SysFreeString(s);
}

}  // namespace
