// The poll timer's tick: when it follows the clipboard, what it hands the web view, and what the
// web view's events find when they run inside its calls.
#include <algorithm>

#include <gtest/gtest.h>

#include "CodePage.h"
#include "Fixture.h"

namespace {

using namespace std::string_literals;

// Drives the program as a user and a clock would: a test puts something on the scripted clipboard,
// lets the poll timer tick, then checks the navigations requested, the caption and the form's
// stage. The first tick sends the web view home, so many tests spend one tick on that before they
// set a text. What gets followed depends on the text's bytes in the ANSI code page, which tests
// switch with SetACP. That setting outlives the program object, so the fixture sets it before and
// after each test.
class FollowerTest : public ProgramTest {
 protected:
  void SetUp() override {
    // Set before the base creates the form, so that the program starts under UTF-8 whatever ran
    // earlier.
    SetACP(CP_UTF8);
    ProgramTest::SetUp();
  }
  // The program goes first and the code page is put back after it, so a test that chose 932 does
  // not pass it on.
  void TearDown() override {
    ProgramTest::TearDown();
    SetACP(CP_UTF8);
  }
};

TEST_F(FollowerTest, FirstTickPromptsAndGoesHomeOnce) {
  EXPECT_EQ(Caption(), kPhraseCaption);  // from the window definition, until the first tick
  EXPECT_EQ(Form1->Stage, StageStart);

  Tick();
  EXPECT_EQ(Caption(), kPromptCaption);
  EXPECT_EQ(Form1->Stage, StageHome);
  EXPECT_EQ(View().Calls(), std::vector<std::u16string>{u"GoHome"});

  // Twenty idle ticks show that going home happens on leaving the start stage and is not repeated
  // by later ticks.
  for (int i = 0; i < 20; ++i) Tick();
  EXPECT_EQ(View().Calls().size(), 1u);
  EXPECT_EQ(Caption(), kPromptCaption);
}

// When isText is false the text is ignored and the clipboard holds something other than text. The
// name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct ClipboardCase {
  const char* name;
  std::u16string text;
  bool isText;
  std::u16string followed;  // empty: not followed
  unsigned codePage = CP_UTF8;
};

class ClipboardTextTest : public FollowerTest,
                          public ::testing::WithParamInterface<ClipboardCase> {};

TEST_P(ClipboardTextTest, FollowsWholeTextOnlyWhenItHoldsHttpColonOrHttpsColon) {
  const ClipboardCase& c = GetParam();
  SetACP(c.codePage);
  // This tick finds no text yet and moves the form to StageHome, so the checks below see just the
  // effect of the clipboard.
  Tick();
  if (c.isText) {
    Clip().SetText(c.text);
  } else {
    Clip().SetNonText();
  }
  Tick();
  // The second tick finds the same clipboard, and the exact list of navigations below fails if it
  // follows the text again.
  Tick();

  if (c.followed.empty()) {
    EXPECT_TRUE(Navigations().empty());
    EXPECT_EQ(Caption(), kPromptCaption);
    EXPECT_EQ(Form1->Stage, StageHome);
  } else {
    EXPECT_EQ(Navigations(), std::vector<std::u16string>{c.followed});
    EXPECT_EQ(Caption(), kPhraseCaption);
    EXPECT_EQ(Form1->Stage, StageFollowing);
  }
}

// The match respects case and needs the colon, but it may begin inside a word, and the whole text
// is handed on, spaces and line breaks included. Text ends at its first NUL: "note", NUL, then an
// address counts as "note" and is not followed. Those literals need the s suffix, since without it
// the string itself would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Texts, ClipboardTextTest,
    ::testing::Values(
        ClipboardCase{"Nothing", u"", false, u""}, ClipboardCase{"EmptyText", u"", true, u""},
        ClipboardCase{"PlainAddress", u"http://example.test/a", true, u"http://example.test/a"},
        ClipboardCase{"InsideAWord", u"xhttp:y", true, u"xhttp:y"},
        ClipboardCase{"Capitals", u"HTTP://EXAMPLE.TEST/", true, u""},
        ClipboardCase{"PlainHttpsAddress", u"https://example.test/a", true,
                      u"https://example.test/a"},
        ClipboardCase{"HttpsInsideAWord", u"xhttps:y", true, u"xhttps:y"},
        ClipboardCase{"HttpsCapitals", u"HTTPS://EXAMPLE.TEST/", true, u""},
        ClipboardCase{"HttpsWithoutColon", u"https//example.test/", true, u""},
        ClipboardCase{"HttpFoundFirst", u"https://a.test/ then http://b.test/", true,
                      u"https://a.test/ then http://b.test/"},
        // ド is 83 68 under 932: its trail byte is the h of the bytes' "https:".
        ClipboardCase{"HttpsAfterALeadByte932", u"ドttps://x", true, u"ドttps://x", 932},
        ClipboardCase{"HttpsAfterALeadByteUtf8", u"ドttps://x", true, u""},
        ClipboardCase{"WordsAndLineBreaksKept", u"  see http://example.test/ now\r\nthanks\t", true,
                      u"  see http://example.test/ now\r\nthanks\t"},
        ClipboardCase{"CutAtNul", u"http://example.test/\0tail"s, true, u"http://example.test/"},
        ClipboardCase{"AddressAfterNul", u"note\0http://example.test/"s, true, u""}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(FollowerTest, EachNewTextIsFollowedOnce) {
  Tick();
  const std::u16string a = u"http://a.test/", b = u"http://b.test/";
  // A text is compared with the last one followed, not with a history: a, a, b, b, b, a, a gives
  // a, b, a, so returning to a counts as new.
  for (const auto& text : {a, a, b, b, b, a, a}) {
    Clip().SetText(text);
    Tick();
  }
  EXPECT_EQ(Navigations(), (std::vector<std::u16string>{a, b, a}));
  EXPECT_EQ(Form1->LastUrl.View(), a);
}

// Texts the tick has seen are remembered; a text with the same length, or one equal to the last
// after a copy from another owner, must still be told apart.
class SameLengthTest : public FollowerTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(SameLengthTest, TextsOfTheSameLengthAreToldApart) {
  SetACP(GetParam());
  Tick();
  // All four are 15 UTF-16 units long, so length alone tells none of them apart. In bytes, a and b
  // take 15, while c and d take 16 under 932 and 17 under UTF-8.
  const std::u16string a = u"http://a.test/1", b = u"http://a.test/2", c = u"http://例.test/1",
                       d = u"http://例.test/2";
  for (const auto& text : {a, b, b, a, a, c, d, c, c, d}) {
    Clip().SetText(text);
    Tick();
    // The extra tick would show up as a repeated navigation if an unchanged text were taken for a
    // new one.
    Tick();
  }
  EXPECT_EQ(Navigations(), (std::vector<std::u16string>{a, b, a, c, d, c, d}));
  EXPECT_EQ(Form1->ClipUrl.View(), d);
  EXPECT_EQ(Form1->LastUrl.View(), d);
}

INSTANTIATE_TEST_SUITE_P(CodePages, SameLengthTest, ::testing::Values(unsigned{CP_UTF8}, 932u),
                         [](const auto& test) { return "CodePage" + std::to_string(test.param); });

TEST_F(FollowerTest, ClipUrlTakesEveryTextWithHttpColonEvenWhenNotFollowed) {
  Tick();
  Clip().SetText(u"http://a.test/");
  Tick();
  Clip().SetText(u"no address here");
  Tick();
  // The text without an address leaves ClipUrl as it was.
  EXPECT_EQ(Form1->ClipUrl.View(), u"http://a.test/");
  Clip().SetText(u"http://a.test/");
  Tick();
  // The unrelated text in between does not make the program forget what it followed, so the same
  // address copied again is not opened a second time.
  EXPECT_EQ(Navigations().size(), 1u);
}

TEST_F(FollowerTest, EventsInsideTheControlsCallsFindStateAsTheTickLeftIt) {
  std::vector<std::pair<std::int32_t, std::u16string>> seen;
  auto record = [&] { seen.emplace_back(Form1->Stage, Caption()); };
  // The event is raised from within the call itself, so the form's handler runs while the tick is
  // still on the stack.
  View().onGoHome = [&] {
    record();
    View().RaiseBeforeNavigate(u"about:home");
  };
  View().onNavigate = [&](std::u16string_view url) {
    record();
    View().RaiseBeforeNavigate(url);
  };
  Clip().SetText(u"http://a.test/");  // already there when the program starts
  // One tick does both steps here: it goes home, then follows the text that was waiting.
  Tick();

  ASSERT_EQ(seen.size(), 2u);
  // During GoHome the prompt is already in place but the stage has not yet left StageStart. During
  // Navigate both stage and caption have already changed, so a handler running then sees the new
  // state.
  EXPECT_EQ(seen[0], std::make_pair(std::int32_t{StageStart}, std::u16string(kPromptCaption)));
  EXPECT_EQ(seen[1], std::make_pair(std::int32_t{StageFollowing}, std::u16string(kPhraseCaption)));
  EXPECT_EQ(View().Calls(), (std::vector<std::u16string>{u"GoHome", u"Navigate http://a.test/"}));
  EXPECT_EQ(Form1->Stage, StageFollowing);
  EXPECT_EQ(Caption(), kPhraseCaption);
}

TEST_F(FollowerTest, HomePageEventInsideGoHomeKeepsThePrompt) {
  View().onGoHome = [&] { View().RaiseBeforeNavigate(u"about:home"); };
  Tick();
  EXPECT_EQ(Caption(), kPromptCaption);
  EXPECT_EQ(Form1->Stage, StageHome);
}

// The text must be remembered even though Navigate throws. Otherwise each later tick would try it
// again and show the user another message, every time the timer fires.
TEST_F(FollowerTest, NavigationThatFailsStillCountsAsFollowed) {
  int navigations = 0;
  View().onNavigate = [&](std::u16string_view) {
    ++navigations;
    throw Exception(u"the engine refused");
  };
  Tick();
  Clip().SetText(u"http://a.test/");
  Tick();
  Tick();
  Tick();
  EXPECT_EQ(navigations, 1);
  EXPECT_EQ(platform_->Reports().size(), 1u);
  EXPECT_EQ(Form1->LastUrl.View(), u"http://a.test/");
}

TEST_F(FollowerTest, HeldClipboardFailsOneTickAndTheNextReadsNormally) {
  Clip().SetText(u"http://a.test/");
  Clip().HoldOpen(u"Access is denied.\r\n");
  Tick();
  ASSERT_EQ(platform_->Reports().size(), 1u);
  // The system's message ends in a period and a line break; both are dropped before it is placed
  // inside the sentence.
  EXPECT_EQ(platform_->Reports()[0].text, u"クリップボード Access is denied を開けません.");
  EXPECT_EQ(platform_->Reports()[0].caption, u"kumoyari");
  EXPECT_EQ(platform_->Reports()[0].icon, backend::MessageBoxIcon::Error);
  // The move from the start made before the failure stays; nothing was followed.
  EXPECT_EQ(Form1->Stage, StageHome);
  EXPECT_EQ(Caption(), kPromptCaption);
  EXPECT_TRUE(Navigations().empty());

  Clip().Release();
  Tick();
  EXPECT_EQ(platform_->Reports().size(), 1u);
  EXPECT_EQ(Navigations(), std::vector<std::u16string>{u"http://a.test/"});
  EXPECT_EQ(View().Calls().front(), u"GoHome");
  // The failed tick had already gone home and kept that stage, so the retry goes on to the text
  // without a second GoHome.
  EXPECT_EQ(std::count(View().Calls().begin(), View().Calls().end(), u"GoHome"), 1);
}

TEST_F(FollowerTest, ShiftJisTrailByteCanStartTheMatch) {
  SetACP(932);
  Tick();
  // ド is 83 68 in code page 932, and 68 is "h".
  Clip().SetText(u"ドttp://example.test/");
  Tick();
  // The bytes 83 68 74 74 70 3A contain "http:" from the second byte on. The match is made there,
  // but the text handed over still begins with the whole ド.
  EXPECT_EQ(Navigations(), std::vector<std::u16string>{u"ドttp://example.test/"});
}

struct RoundTripCase {
  const char* name;
  unsigned codePage;
  std::u16string first, second;  // different texts that the code page makes one
  std::u16string followed;
};

class RoundTripTest : public FollowerTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTripTest, TextsEqualAfterTheCodePageAreOneText) {
  const RoundTripCase& c = GetParam();
  SetACP(c.codePage);
  Tick();
  Clip().SetText(c.first);
  Tick();
  Clip().SetText(c.second);
  Tick();
  // The second text differs on the clipboard yet equals the first once converted, so it is not
  // new. The web view gets the converted form, replacement character included.
  EXPECT_EQ(Navigations(), std::vector<std::u16string>{c.followed});
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, RoundTripTest,
    ::testing::Values(RoundTripCase{"Unrepresentable932", 932, u"http://a.test/😀",
                                    u"http://a.test/😁", u"http://a.test/?"},
                      RoundTripCase{"Unrepresentable1252", 1252, u"http://a.test/ド",
                                    u"http://a.test/ア", u"http://a.test/?"},
                      RoundTripCase{"LoneSurrogatesUtf8", CP_UTF8, u"http://a.test/\xD800"s,
                                    u"http://a.test/\xDC01"s, u"http://a.test/\xFFFD"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(FollowerTest, JapaneseTextSurvivesItsCodePage) {
  for (unsigned cp : {932u, unsigned{CP_UTF8}}) {
    SetACP(cp);
    Tick();
    // The last digit comes from the code page, 2 for 932 and 1 for 65001, so the two rounds use
    // different texts. With equal ones the second would not be followed, and the check below would
    // pass on the first round's navigation.
    const std::u16string text = u"http://例え.test/日本語?q=漢" + std::u16string(1, u'0' + cp % 10);
    Clip().SetText(text);
    Tick();
    EXPECT_EQ(Navigations().back(), text) << cp;
  }
}

}  // namespace
