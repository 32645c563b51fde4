// TFORM1 as built from Unit1.dfm, held byte for byte to the layout the main window expects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ControlData.h"
#include "DefinitionKit.h"
#include "Exception.h"
#include "FormReader.h"
#include "Tform1Definition.h"

using namespace definition_kit;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

constexpr char16_t kPhraseCaption[] = u"おまえは漢（おとこ）か？そうなのか？";
constexpr char16_t kFontName[] = u"ＭＳ Ｐゴシック";

// The calls must follow the stored order, since both the byte comparison and the journal check
// depend on it. A component's properties are closed by one End(), and its list of children by a
// second.
std::vector<std::uint8_t> ExpectedTform1() {
  Writer w;
  w.Signature().Object("TForm1", "Form1");
  w.Int("Left", 258).Int("Top", 179).WString("Caption", kPhraseCaption);
  w.Int("ClientHeight", 723).Int("ClientWidth", 992).Ident("Color", "clBtnFace");
  w.Ident("Font.Charset", "SHIFTJIS_CHARSET").Ident("Font.Color", "clWindowText");
  w.Int("Font.Height", -12).WString("Font.Name", kFontName).Set("Font.Style", {});
  w.Bool("OldCreateOrder", false).Ident("OnMouseDown", "FormMouseDown");
  w.Int("PixelsPerInch", 96).Int("TextHeight", 12).End();

  w.Object("TCppWebBrowser", "CppWebBrowser1");
  w.Int("Left", 0).Int("Top", 0).Int("Width", 992).Int("Height", 723);
  w.Ident("Align", "alClient").Int("TabOrder", 0);
  w.Ident("OnBeforeNavigate2", "CppWebBrowser1BeforeNavigate2");
  w.Ident("OnNewWindow2", "CppWebBrowser1NewWindow2");
  // Two ends in a row: the first closes the browser's properties, the second its empty list of
  // children.
  w.Binary("ControlData", DefinitionControlData()).End().End();

  w.Object("TTimer", "Timer1");
  w.Int("Interval", 100).Ident("OnTimer", "Timer1Timer").Int("Left", 552).Int("Top", 192);
  w.End().End();

  // Closes the list of children of Form1, whose properties were ended before the first child was
  // written.
  w.End();
  return w.bytes;
}

// Stands in for TForm1: its two component fields and the window's own event.
class Tform1Root : public RecordingWinControl, public JournalHolder {
 public:
  Tform1Root() : RecordingWinControl(nullptr) {}

  // The reader fills these two fields through PublishedFields(); both stay null until then, which
  // the read-back test relies on.
  RecordingWinControl* CppWebBrowser1 = nullptr;
  RecordingComponent* Timer1 = nullptr;
  int mouseDowns = 0;
  // Only counts calls, enough to show that the stored handler name was bound to a real method.
  void FormMouseDown(TObject*, TMouseButton, TShiftState, int, int) { ++mouseDowns; }

  std::span<const PublishedField> PublishedFields() const override {
    // Static because the returned span only points at the array and must stay valid after the
    // call. Each entry ties the name and class name found in the stream to a member.
    static constexpr PublishedField fields[] = {
        published::Field<&Tform1Root::CppWebBrowser1>("CppWebBrowser1", "TCppWebBrowser"),
        published::Field<&Tform1Root::Timer1>("Timer1", "TTimer"),
    };
    return fields;
  }
  std::span<const PublishedMethod> PublishedMethods() const override {
    // Only the form's own handler is listed. The handlers of the browser and the timer are checked
    // as names in the journal.
    static constexpr PublishedMethod methods[] = {
        published::Method<&Tform1Root::FormMouseDown>("FormMouseDown"),
    };
    return methods;
  }
};

std::string Utf8(std::u16string_view text) {
  return UnicodeString(text).ToUtf8();
}

// Goes through Describe() so that the expected ControlData entry has the same form as the text in
// the journal.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  StreamValue value;
  value.type = StreamValue::Type::Binary;
  value.binary = bytes;
  return Describe(value);
}

TEST(Tform1DefinitionTest, IsTheDesignersLayoutIn732Bytes) {
  const std::span<const std::uint8_t> actual = Tform1Definition();
  const std::vector<std::uint8_t> expected = ExpectedTform1();
  // Checking both lengths first matters: if the expected bytes were longer but began the same, a
  // would still reach the end of actual and the comparison below would pass.
  ASSERT_EQ(expected.size(), 732u);
  ASSERT_EQ(actual.size(), 732u);
  const auto [a, e] = std::ranges::mismatch(actual, expected);
  EXPECT_TRUE(a == actual.end()) << "first difference at byte " << (a - actual.begin());
}

TEST(Tform1DefinitionTest, ReadsBackAsTheWindowsPropertiesInStoredOrder) {
  Tform1Root root;
  ReadComponent(root, Tform1Definition());

  const std::string caption = "'" + Utf8(kPhraseCaption) + "'";
  const std::string font = "'" + Utf8(kFontName) + "'";
  // ElementsAre checks order and count as well, so an added, missing or moved property fails.
  EXPECT_THAT(
      root.journal.properties,
      ElementsAre(
          Entry{"Form1", "Left", "258"}, Entry{"Form1", "Top", "179"},
          Entry{"Form1", "Caption", caption}, Entry{"Form1", "ClientHeight", "723"},
          Entry{"Form1", "ClientWidth", "992"}, Entry{"Form1", "Color", "clBtnFace"},
          Entry{"Form1", "Font.Charset", "SHIFTJIS_CHARSET"},
          Entry{"Form1", "Font.Color", "clWindowText"}, Entry{"Form1", "Font.Height", "-12"},
          Entry{"Form1", "Font.Name", font}, Entry{"Form1", "Font.Style", "[]"},
          Entry{"Form1", "OldCreateOrder", "False"}, Entry{"Form1", "OnMouseDown", "FormMouseDown"},
          Entry{"Form1", "PixelsPerInch", "96"}, Entry{"Form1", "TextHeight", "12"},
          Entry{"CppWebBrowser1", "Left", "0"}, Entry{"CppWebBrowser1", "Top", "0"},
          Entry{"CppWebBrowser1", "Width", "992"}, Entry{"CppWebBrowser1", "Height", "723"},
          Entry{"CppWebBrowser1", "Align", "alClient"}, Entry{"CppWebBrowser1", "TabOrder", "0"},
          Entry{"CppWebBrowser1", "OnBeforeNavigate2", "CppWebBrowser1BeforeNavigate2"},
          Entry{"CppWebBrowser1", "OnNewWindow2", "CppWebBrowser1NewWindow2"},
          Entry{"CppWebBrowser1", "ControlData", Hex(DefinitionControlData())},
          Entry{"Timer1", "Interval", "100"}, Entry{"Timer1", "OnTimer", "Timer1Timer"},
          Entry{"Timer1", "Left", "552"}, Entry{"Timer1", "Top", "192"}));

  EXPECT_EQ(root.Name(), "Form1");
  ASSERT_NE(root.CppWebBrowser1, nullptr);
  ASSERT_NE(root.Timer1, nullptr);
  EXPECT_EQ(root.CppWebBrowser1->Parent(), &root);
  EXPECT_THAT(root.Components(), ElementsAre(root.CppWebBrowser1, root.Timer1));
  // The children are told they are loaded before the form that holds them.
  EXPECT_THAT(root.journal.loaded, ElementsAre("CppWebBrowser1", "Timer1", "Form1"));
  // Asserted before the call, because calling an unbound event would break the test run instead of
  // failing one check.
  ASSERT_TRUE(root.OnMouseDown);
  root.OnMouseDown(&root, mbRight, 0, 1, 2);
  EXPECT_EQ(root.mouseDowns, 1);
}

TEST(Tform1DefinitionTest, EveryCutFailsAsTruncatedAndFreesWhatWasMade) {
  const std::span<const std::uint8_t> whole = Tform1Definition();
  // Taken before any root exists, so each round must come back to this count once its own root is
  // gone.
  const int live = LiveRecorders();
  // Runs from an empty stream up to 731 bytes, one short of the whole; the full length is left out
  // because it reads without error.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    auto root = std::make_unique<Tform1Root>();
    try {
      ReadComponent(*root, whole.first(length));
      ADD_FAILURE() << "read without error";
    } catch (const EReadError& e) {
      EXPECT_THAT(e.Message().ToUtf8(), HasSubstr("truncated in "));
    }
    // Even with only the last byte missing, no component may be told it is loaded, so that step
    // has to wait until the whole tree has been read.
    EXPECT_TRUE(root->journal.loaded.empty());
    root.reset();
    // Counted after the root is gone, so a child made before the cut and not freed with it shows
    // up here.
    EXPECT_EQ(LiveRecorders(), live);
  }
}

TEST(Tform1DefinitionTest, ACutSaysWhereItFell) {
  const std::span<const std::uint8_t> whole = Tform1Definition();
  // Finds the first occurrence, so a searched name must not appear earlier in the stream.
  // Positions are looked up rather than written as numbers, which keeps the cases tied to the
  // names they cut.
  auto offsetOf = [&](std::string_view text) {
    const auto it = std::search(whole.begin(), whole.end(), text.begin(), text.end());
    EXPECT_NE(it, whole.end()) << text;
    return static_cast<std::size_t>(it - whole.begin());
  };
  // A cut is named after the item being read when the bytes ran out. Caption + 7 ends right after
  // the name; 5 more bytes pass the value's type and length, and 10 more stop after five of its 18
  // UTF-16 characters. The last three cases remove the closing bytes one by one: with all three
  // gone the reader still wants a property name of Timer1, with two gone its children, and with
  // one gone the children of Form1.
  const struct {
    std::size_t length;
    const char* where;
  } cases[] = {
      {2, "the signature"},
      {offsetOf("TForm1") + 3, "the header of the root object"},
      {offsetOf("Caption") + 7, "property Caption of Form1"},
      {offsetOf("Caption") + 7 + 5 + 10, "property Caption of Form1"},
      {offsetOf("ClientHeight") + 4, "a property name of Form1"},
      {offsetOf("ControlData") + 11 + 5 + 100, "property ControlData of CppWebBrowser1"},
      {offsetOf("TTimer") + 2, "the header of an object in Form1"},
      {whole.size() - 3, "a property name of Timer1"},
      {whole.size() - 2, "the children of Timer1"},
      {whole.size() - 1, "the children of Form1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    // A new root for each case, so nothing left by one failed read can affect the next.
    Tform1Root root;
    try {
      ReadComponent(root, whole.first(c.length));
      ADD_FAILURE() << "read without error";
    } catch (const EReadError& e) {
      EXPECT_THAT(e.Message().ToUtf8(),
                  HasSubstr(std::string("Invalid window definition: truncated in ") + c.where));
    }
  }
}

}  // namespace
