#include "WideString.h"

#include <gtest/gtest.h>

#include <string>

#include "AnsiString.h"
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
