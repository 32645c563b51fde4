// The window-definition reader on a small root of recording components.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ClassRegistry.h"
#include "CodePageScope.h"
#include "DefinitionKit.h"
#include "Exception.h"
#include "FormReader.h"

using namespace definition_kit;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Writes window definitions byte by byte with the Writer, reads them into a small root, and checks
// what was built or which error came out. The recording components put each accepted property and
// each Loaded call into the root's journal, which they find by climbing their owners. The root
// publishes fields and handlers by name, and the fixture registers further classes, so both ways
// of making a component are exercised. A count of living components shows whether destroying the
// root frees everything, after a failed read too.
class SpecialItem : public RecordingComponent {
 public:
  using RecordingComponent::RecordingComponent;
};

// Being both a component and the journal's holder, the root records its own properties in the same
// journal as its children's.
class FixtureRoot : public RecordingWinControl, public JournalHolder {
 public:
  // Without an owner, the search for a journal ends here, and the test's unique_ptr alone decides
  // when the tree dies.
  FixtureRoot() : RecordingWinControl(nullptr) {}

  RecordingWinControl* Panel1 = nullptr;
  RecordingComponent* Item1 = nullptr;
  RecordingControl* Label1 = nullptr;

  std::vector<std::string> calls;
  // The sender must be a component, since the cast's result is used unchecked.
  void ItemClick(TObject* Sender) {
    calls.push_back("ItemClick from " + dynamic_cast<TComponent*>(Sender)->Name());
  }
  void PanelMouseDown(TObject*, TMouseButton Button, TShiftState, int X, int Y) {
    calls.push_back("PanelMouseDown " + std::to_string(static_cast<int>(Button)) + " at " +
                    std::to_string(X) + "," + std::to_string(Y));
  }
  void CountedClick(int) {}  // no event has this signature

  // "TItem" is named here but never registered, so a component stored with that class can be made
  // through the field alone. The table is static because the returned span only points at it.
  std::span<const PublishedField> PublishedFields() const override {
    static constexpr PublishedField fields[] = {
        published::Field<&FixtureRoot::Panel1>("Panel1", "TPanel"),
        published::Field<&FixtureRoot::Item1>("Item1", "TItem"),
        published::Field<&FixtureRoot::Label1>("Label1", "TLabel"),
    };
    return fields;
  }
  std::span<const PublishedMethod> PublishedMethods() const override {
    static constexpr PublishedMethod methods[] = {
        published::Method<&FixtureRoot::ItemClick>("ItemClick"),
        published::Method<&FixtureRoot::PanelMouseDown>("PanelMouseDown"),
        published::Method<&FixtureRoot::CountedClick>("CountedClick"),
    };
    return methods;
  }
};

class FormReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterClass<RecordingWinControl>("TPanel");
    RegisterClass<RecordingControl>("TLabel");
    RegisterClass<SpecialItem>("TSpecialItem");
    // The tests compare against this count rather than zero, so recorders already alive elsewhere
    // do not matter.
    live_ = LiveRecorders();
  }
  void TearDown() override {
    // The root has to go before the count is taken: it owns whatever a read left behind, complete
    // or not.
    root_.reset();
    EXPECT_EQ(LiveRecorders(), live_) << "components left behind";
  }

  // Reads, and gives the message of the EReadError it must throw.
  std::string ReadFailure(const std::vector<std::uint8_t>& bytes) {
    // Replaces the root of any earlier read, which frees that tree. The new one stays alive after
    // a failure so that a test can inspect how far the reader got.
    root_ = std::make_unique<FixtureRoot>();
    try {
      ReadComponent(*root_, bytes);
    } catch (const EReadError& e) {
      // Loaded tells a component that the whole definition is in place, so a read that fails must
      // not have called it on anything.
      EXPECT_TRUE(root_->journal.loaded.empty()) << "Loaded after a failed read";
      return e.Message().ToUtf8();
    }
    ADD_FAILURE() << "read without error";
    return {};
  }

  // The reference is good until the next read or reset replaces the root. An exception from the
  // reader passes through to the test.
  FixtureRoot& Read(const std::vector<std::uint8_t>& bytes) {
    root_ = std::make_unique<FixtureRoot>();
    ReadComponent(*root_, bytes);
    return *root_;
  }

  std::unique_ptr<FixtureRoot> root_;
  int live_ = 0;
};

// A root with a property, closed: where tests append children or bytes.
Writer RootHeader() {
  Writer w;
  // This End closes the property list only. The child list is still open, so the caller adds any
  // children and then one more End.
  w.Signature().Object("TFixtureRoot", "Root1").Int("Width", 300).End();
  return w;
}

TEST_F(FormReaderTest, BuildsTheTreeThroughFieldsAndRegistryInStoredOrder) {
  Writer w;
  w.Signature().Object("TFixtureRoot", "Root1");
  // An object is its class and name, its properties up to an End, then its children up to another
  // End. An object without children therefore finishes with two in a row.
  w.Int("Width", 300).String("Caption", "abc").Int("Tag", -5).End();
  // Field class: made by the field.
  w.Object("TPanel", "Panel1").Ident("Align", "alClient").Ident("OnMouseDown", "PanelMouseDown");
  // Closes Panel1's properties, so the next object becomes its child; the single End after Label2
  // closes that child list.
  w.End();
  //   No field: made by the registry, parented by the object it is nested in.
  w.Object("TLabel", "Label2").Bool("Visible", true).End().End();
  w.End();
  // Another class than the field's, from the registry, that still fits the field.
  w.Object("TSpecialItem", "Item1").Ident("OnClick", "ItemClick").Set("Style", {"fsBold"});
  w.End().End();
  w.Object("TLabel", "Label1").End().End();
  w.End();

  FixtureRoot& root = Read(w.bytes);

  EXPECT_THAT(
      root.journal.properties,
      ElementsAre(Entry{"Root1", "Width", "300"}, Entry{"Root1", "Caption", "'abc'"},
                  Entry{"Root1", "Tag", "-5"}, Entry{"Panel1", "Align", "alClient"},
                  Entry{"Panel1", "OnMouseDown", "PanelMouseDown"},
                  Entry{"Label2", "Visible", "True"}, Entry{"Item1", "OnClick", "ItemClick"},
                  Entry{"Item1", "Style", "[fsBold]"}));
  // Loaded follows the stored order, a parent before its children, except that the root comes
  // last, when everything it owns is ready.
  EXPECT_THAT(root.journal.loaded, ElementsAre("Panel1", "Label2", "Item1", "Label1", "Root1"));
  EXPECT_EQ(root.Name(), "Root1");

  ASSERT_NE(root.Panel1, nullptr);
  ASSERT_NE(root.Item1, nullptr);
  ASSERT_NE(root.Label1, nullptr);
  EXPECT_NE(dynamic_cast<SpecialItem*>(root.Item1), nullptr);
  // Ownership is flat while parenting is nested: Label2 sits inside Panel1 on screen, but the root
  // owns it, as the second of four components made.
  ASSERT_EQ(root.Components().size(), 4u);
  TComponent* label2 = root.Components()[1];
  EXPECT_EQ(label2->Name(), "Label2");
  EXPECT_EQ(label2->Owner(), &root);
  EXPECT_EQ(dynamic_cast<TControl*>(label2)->Parent(), root.Panel1);
  EXPECT_EQ(root.Panel1->Parent(), &root);
  EXPECT_EQ(root.Label1->Parent(), &root);
  // Only the root's direct visual children are here: Item1 is no control, and Label2 belongs to
  // Panel1.
  EXPECT_THAT(root.Controls(), ElementsAre(root.Panel1, root.Label1));

  // Calling the events proves that they were bound to this root's own methods, with the arguments
  // passed on intact.
  root.Item1->OnClick(root.Item1);
  root.Panel1->OnMouseDown(root.Panel1, mbRight, 0, 7, 9);
  EXPECT_THAT(root.calls, ElementsAre("ItemClick from Item1", "PanelMouseDown 1 at 7,9"));
}

TEST_F(FormReaderTest, EachValueTypeArrivesAsItsStreamValue) {
  // Fixes the code page for the narrow strings: E9 is é in 1252 and comes out as C3 A9 in UTF-8.
  CodePageScope codePage(1252);
  Writer w;
  w.Signature().Object("TFixtureRoot", "Root1");
  // The lowest value of each width makes the Writer choose that width, so all four integer
  // encodings are read, with their signs.
  w.Int("Int8", INT8_MIN).Int("Int16", INT16_MIN).Int("Int32", INT32_MIN).Int("Int64", INT64_MIN);
  w.Int("Int64Max", INT64_MAX);
  w.String("String", "caf\xE9").LString("LString", "na\xEFve").LString("EmptyLString", "");
  // The stored length counts 16-bit units, not characters: 漢 is one and the emoji a surrogate
  // pair, so the prefix is 3 and 6 bytes follow.
  w.Utf8String("UTF8String", "\xE6\xBC\xA2").WString("WString", u"漢\U0001F600");
  w.WString("EmptyWString", u"").Ident("Ident", "clBtnFace").Bool("False", false);
  w.Bool("True", true).Nil("Nil").Set("EmptySet", {}).Set("Set", {"a", "bc"});
  // The data begins with a zero byte, which must not be taken for an end: its length alone says
  // where it stops.
  w.Binary("EmptyBinary", {}).Binary("Binary", std::vector<std::uint8_t>{0x00, 0xFF, 0x4C});
  w.End().End();

  FixtureRoot& root = Read(w.bytes);

  EXPECT_THAT(
      root.journal.properties,
      ElementsAre(
          Entry{"Root1", "Int8", "-128"}, Entry{"Root1", "Int16", "-32768"},
          Entry{"Root1", "Int32", "-2147483648"}, Entry{"Root1", "Int64", "-9223372036854775808"},
          Entry{"Root1", "Int64Max", "9223372036854775807"},
          Entry{"Root1", "String", "'caf\xC3\xA9'"}, Entry{"Root1", "LString", "'na\xC3\xAFve'"},
          Entry{"Root1", "EmptyLString", "''"}, Entry{"Root1", "UTF8String", "'\xE6\xBC\xA2'"},
          Entry{"Root1", "WString", "'漢\xF0\x9F\x98\x80'"}, Entry{"Root1", "EmptyWString", "''"},
          Entry{"Root1", "Ident", "clBtnFace"}, Entry{"Root1", "False", "False"},
          Entry{"Root1", "True", "True"}, Entry{"Root1", "Nil", "nil"},
          Entry{"Root1", "EmptySet", "[]"}, Entry{"Root1", "Set", "[a, bc]"},
          Entry{"Root1", "EmptyBinary", "{}"}, Entry{"Root1", "Binary", "{00FF4C}"}));
}

TEST_F(FormReaderTest, NarrowStringsGoThroughTheAnsiCodePage) {
  CodePageScope codePage(932);
  Writer w;
  // Four bytes make two characters here, 8A BF for 漢 and 8E 9A for 字, so decoding them one at a
  // time would give something else.
  w.Signature().Object("TFixtureRoot", "Root1").String("Caption", "\x8A\xBF\x8E\x9A").End().End();
  FixtureRoot& root = Read(w.bytes);
  EXPECT_THAT(root.journal.properties, ElementsAre(Entry{"Root1", "Caption", "'漢字'"}));
}

TEST_F(FormReaderTest, ChildPositionPrefixIsAcceptedAndNestingUpTo32Reads) {
  Writer w = RootHeader();
  // The prefix stands where the length of the class name would be. Its high half F marks it as
  // flags, and the 2 in the low half says that a child position follows, here the integer 3.
  w.Byte(0xF2).Byte(vaInt8).Byte(3).Object("TLabel", "Label1").End().End();
  // Each panel closes its properties but leaves its child list open, so the next one lands inside
  // it. They all have an empty name, which may repeat without counting as a clash.
  for (int i = 0; i < 32; ++i) w.Object("TPanel", "").End();
  for (int i = 0; i < 32; ++i) w.End();
  w.End();
  FixtureRoot& root = Read(w.bytes);
  EXPECT_NE(root.Label1, nullptr);
  // Label1 and the 32 panels make 33 owned components; the root itself is the 34th to be Loaded.
  EXPECT_EQ(root.Components().size(), 33u);
  EXPECT_EQ(root.journal.loaded.size(), 34u);
}

TEST_F(FormReaderTest, FailureHalfWayLeavesEverythingOwnedByTheRoot) {
  // Panel1 stored with a child of its own, then a label made for Item1 that does not fit its
  // field: the root's destruction (in TearDown) must free all three.
  Writer w = RootHeader();
  w.Object("TPanel", "Panel1").End().Object("TLabel", "").End().End().End();
  // The label is made first and checked against the field afterwards, so at the moment of failure
  // it already exists and needs an owner. The root's child list is left open because the reader
  // never gets that far.
  w.Object("TLabel", "Item1").End().End();
  const std::string message = ReadFailure(w.bytes);
  EXPECT_THAT(message, HasSubstr("does not fit the field Item1"));
  EXPECT_EQ(root_->Item1, nullptr);
  EXPECT_EQ(root_->Components().size(), 3u);
  // The three owned components and the root itself.
  EXPECT_EQ(LiveRecorders(), live_ + 4);
}

// A definition with one property of the root whose value is the given bytes.
std::vector<std::uint8_t> RootProperty(std::string_view name, std::vector<std::uint8_t> value) {
  Writer w;
  w.Signature().Object("TFixtureRoot", "Root1").ShortString(name);
  // The value brings its own type byte and goes in unchecked, which lets a test store types the
  // Writer has no method for, or lengths that do not match the data.
  w.bytes.insert(w.bytes.end(), value.begin(), value.end());
  return w.End().End().bytes;
}

std::vector<std::uint8_t> Nested(int depth) {
  Writer w = RootHeader();
  for (int i = 0; i < depth; ++i) w.Object("TPanel", "").End();
  // One End more than there are panels, to close the root's child list as well.
  for (int i = 0; i <= depth; ++i) w.End();
  return w.bytes;
}

TEST_F(FormReaderTest, BadDefinitionsFailSayingWhatIsWrong) {
  const std::vector<std::uint8_t> good = RootHeader().End().bytes;
  // Adds bytes after a definition that is already complete.
  auto plus = [&](std::vector<std::uint8_t> extra) {
    std::vector<std::uint8_t> bytes = good;
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    return bytes;
  };
  // Puts children inside the root and then closes its child list, so the edit has to leave its own
  // objects closed unless the reader is meant to fail before that.
  auto with = [&](auto&& edit) {
    Writer w = RootHeader();
    edit(w);
    return w.End().bytes;
  };
  // Every part in says must occur in the message. The two closing End bytes count as bytes left:
  // the huge LString has its 'a' and those two, hence 3. The short WString promises 2 units, which
  // is 4 bytes, and holds 3. Type 22 is the first number past vaDouble, which is 21. Lengths are
  // stored as signed 32-bit numbers, so four FF bytes read as -1.
  const struct {
    const char* fault;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> says;
  } cases[] = {
      {"empty", {}, {"Invalid window definition: truncated in the signature"}},
      {"wrong signature",
       Writer().Raw("TPF1").Object("TFixtureRoot", "Root1").End().End().bytes,
       {"does not start with the signature TPF0"}},
      {"root without class",
       Writer().Signature().Object("", "Root1").End().End().bytes,
       {"the root object has no class name"}},
      {"truncated header",
       Writer().Signature().Byte(12).Raw("TFix").bytes,
       {"truncated in the header of the root object"}},
      {"truncated property name",
       Writer().Signature().Object("TFixtureRoot", "Root1").Byte(5).Raw("Wi").bytes,
       {"truncated in a property name of Root1"}},
      {"truncated value",
       Writer()
           .Signature()
           .Object("TFixtureRoot", "Root1")
           .ShortString("Width")
           .Byte(vaInt32)
           .Byte(1)
           .bytes,
       {"truncated in property Width of Root1"}},
      {"truncated children", RootHeader().bytes, {"truncated in the children of Root1"}},
      {"unknown property of the root",
       RootProperty("UnknownColour", {vaInt8, 1}),
       {"Error reading Root1.UnknownColour: Property UnknownColour does not exist"}},
      {"unknown property of a child",
       with([](Writer& w) { w.Object("TPanel", "Panel1").Int("UnknownX", 1).End().End(); }),
       {"Error reading Panel1.UnknownX: Property UnknownX does not exist"}},
      {"unknown class",
       with([](Writer& w) { w.Object("TNoSuch", "Panel1").End().End(); }),
       {"Error reading Panel1: Class TNoSuch not found"}},
      {"unknown class without a field",
       with([](Writer& w) { w.Object("TNoSuch", "Other1").End().End(); }),
       {"Class TNoSuch not found"}},
      {"class not fitting its field",
       with([](Writer& w) { w.Object("TLabel", "Panel1").End().End(); }),
       {"Error reading Panel1: Class TLabel does not fit the field Panel1, of class TPanel"}},
      {"same name twice",
       with([](Writer& w) {
         // The names differ only in case, which still counts as the same name.
         w.Object("TLabel", "Label1").End().End().Object("TLabel", "label1").End().End();
       }),
       {"A component named label1 already exists"}},
      {"child without class",
       with([](Writer& w) { w.Byte(0xF2).Byte(vaInt8).Byte(0).Object("", "X"); }),
       {"an object in Root1 has no class name"}},
      {"inherited object",
       with([](Writer& w) { w.Byte(0xF1).Object("TLabel", "Label1").End().End(); }),
       {"inherited and inline objects are not supported"}},
      {"inline object",
       with([](Writer& w) { w.Byte(0xF4).Object("TLabel", "Label1").End().End(); }),
       {"inherited and inline objects are not supported"}},
      {"unknown flag",
       with([](Writer& w) { w.Byte(0xF8).Object("TLabel", "Label1").End().End(); }),
       {"unknown object flags 8"}},
      {"child position not an integer",
       with([](Writer& w) { w.Byte(0xF2).Byte(vaString).Object("TLabel", "Label1").End().End(); }),
       {"the child position in the header of an object in Root1 is not an integer"}},
      {"handler of the wrong signature",
       with([](Writer& w) {
         // TItem is not in the registry, so Item1 is made through its field, and the failure then
         // comes from the handler's signature rather than from the class.
         w.Object("TItem", "Item1").Ident("OnClick", "CountedClick").End().End();
       }),
       {"Error reading Item1.OnClick: ", "handler CountedClick does not fit OnClick"}},
      {"no such handler",
       with([](Writer& w) { w.Object("TItem", "Item1").Ident("OnClick", "Missing").End().End(); }),
       {"Error reading Item1.OnClick: ", "there is no handler Missing"}},
      {"event given a number",
       with([](Writer& w) { w.Object("TItem", "Item1").Int("OnClick", 1).End().End(); }),
       {"Error reading Item1.OnClick: ", "OnClick cannot take an integer"}},
      {"Null as a value",
       RootProperty("Width", {vaNull}),
       {"property Width of Root1 holds a value of type Null"}},
      {"List",
       RootProperty("Items", {vaList, 0}),
       {"property Items of Root1 holds a value of type List"}},
      {"Extended",
       RootProperty("Ratio", {vaExtended, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}),
       {"holds a value of type Extended"}},
      {"Collection",
       RootProperty("Columns", {vaCollection, 0}),
       {"holds a value of type Collection"}},
      {"Single",
       RootProperty("Ratio", {vaSingle, 0, 0, 0x80, 0x3F}),
       {"holds a value of type Single"}},
      {"Currency",
       RootProperty("Price", {vaCurrency, 0, 0, 0, 0, 0, 0, 0, 0}),
       {"holds a value of type Currency"}},
      {"Date",
       RootProperty("When", {vaDate, 0, 0, 0, 0, 0, 0, 0, 0}),
       {"holds a value of type Date"}},
      {"Double",
       RootProperty("Ratio", {vaDouble, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}),
       {"holds a value of type Double"}},
      {"unknown type",
       RootProperty("Width", {22}),
       {"property Width of Root1 holds a value of unknown type 22"}},
      {"unknown type 255", RootProperty("Width", {255}), {"of unknown type 255"}},
      {"huge LString",
       RootProperty("Caption", {vaLString, 0xFF, 0xFF, 0xFF, 0x7F, 'a'}),
       {"truncated in property Caption of Root1 (a length of 2147483647 bytes, 3 bytes left)"}},
      {"huge Binary",
       RootProperty("Data", {vaBinary, 0xFF, 0xFF, 0xFF, 0x7F}),
       {"truncated in property Data of Root1 (a length of 2147483647 bytes"}},
      {"huge UTF8String",
       RootProperty("Caption", {vaUTF8String, 0, 0, 0, 0x40}),
       {"truncated in property Caption of Root1 (a length of 1073741824 bytes"}},
      {"huge WString",
       RootProperty("Caption", {vaWString, 0xFF, 0xFF, 0xFF, 0x7F}),
       {"truncated in property Caption of Root1 (a length of 2147483647 units"}},
      {"WString one byte short",
       Writer()
           .Signature()
           .Object("TFixtureRoot", "Root1")
           .ShortString("Caption")
           .Byte(vaWString)
           .LittleEndian(2, 4)
           .Raw({"a\0b", 3})
           .bytes,
       {"truncated in property Caption of Root1 (a length of 2 units, 3 bytes left)"}},
      {"negative length",
       RootProperty("Data", {vaBinary, 0xFF, 0xFF, 0xFF, 0xFF}),
       {"negative length -1 in property Data of Root1"}},
      {"set without its end",
       Writer()
           .Signature()
           .Object("TFixtureRoot", "Root1")
           .ShortString("Style")
           .Byte(vaSet)
           .ShortString("a")
           .bytes,
       {"truncated in property Style of Root1"}},
      {"nesting too deep", Nested(33), {"objects are nested more than 32 deep"}},
      {"trailing byte", plus({0}), {"1 byte follows the end of Root1"}},
      {"trailing bytes", plus({'T', 'P', 'F', '0'}), {"4 bytes follow the end of Root1"}},
  };
  // The definition most cases start from must itself be readable; otherwise they could fail for a
  // reason of its own.
  ASSERT_NO_THROW(Read(good));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string message = ReadFailure(c.bytes);
    for (const std::string& part : c.says) EXPECT_THAT(message, HasSubstr(part));
    // Freed and counted after each case, so that a leak is reported under the case that caused it
    // and not at the end of the whole test.
    root_.reset();
    EXPECT_EQ(LiveRecorders(), live_) << "components left behind";
  }
}

}  // namespace
