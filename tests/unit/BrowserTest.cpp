// The web control wrapper: the automation arguments it builds for the engine's events, what it
// reads back from them, and the addresses it never hands to the engine.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Exception.h"
#include "ScriptedPlatform.h"
#include "TApplication.h"
#include "TCppWebBrowser.h"
#include "TForm.h"

namespace {

// Drives the browser control against a scripted view: a test raises an engine event or calls
// Navigate, then checks what the handlers saw, what the engine was answered and which calls and
// reports were recorded. The fixture hangs the control under a form and lets Loaded() make the
// view, so each test starts with a live one. Handlers are lambdas set on the control, and the
// Raise calls return whether the event was cancelled. The parameterised suites reuse the fixture
// to run one body over a table of cases.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    browser_ = new TCppWebBrowser(&form_);
    // The parent has to be set before Loaded(), which throws EOleError when there is no form above
    // the control.
    browser_->SetParent(&form_);
    browser_->Loaded();
    // A fatal failure here keeps the test body from running, so View() can dereference the pointer
    // unchecked.
    ASSERT_NE(platform_->WebView(), nullptr);
  }
  scripted::ScriptedWebView& View() { return *platform_->WebView(); }

  // Members are destroyed in reverse order: the form goes first and takes the browser with it,
  // while the application and the platform still exist.
  scripted::ScopedPlatform platform_;
  TApplication application_;
  TForm form_{nullptr, 0};
  TCppWebBrowser* browser_ = nullptr;  // a child of the form, which deletes it
};

TEST_F(BrowserTest, TheViewIsMadeInTheParentsWindow) {
  ASSERT_TRUE(form_.HandleAllocated());
  EXPECT_EQ(&View().Window(), form_.Handle());
  // One window in all, the form's own, so making the view added none.
  EXPECT_EQ(platform_->Windows().size(), 1u);
}

// A plain TEST, because the fixture's SetUp would already have given the control a parent. The
// browser has no owner and lives on the stack, so leaving the scope destroys it.
TEST(BrowserWithoutWindowTest, AControlWithNoFormAboveItCannotBeMade) {
  scripted::ScopedPlatform platform;
  TApplication application;
  TCppWebBrowser browser(nullptr);
  EXPECT_THROW(browser.Loaded(), EOleError);
  EXPECT_EQ(platform->WebView(), nullptr);
}

TEST_F(BrowserTest, BeforeNavigate2GetsTheAddressAndEmptyArgumentsInOrder) {
  struct Seen {
    TObject* sender = nullptr;
    // The starting values here and below (1, -1, 7) differ from the expected ones (null, 0,
    // VARIANT_FALSE), so a handler that never ran cannot pass for a correct one.
    IDispatch* disp = reinterpret_cast<IDispatch*>(1);
    std::vector<VARIANT*> args;
    std::vector<VARTYPE> types;
    std::u16string url;
    std::int32_t flags = -1;
    VARIANT_BOOL cancel = 7;
  } seen;
  browser_->OnBeforeNavigate2 = [&](TObject* Sender, IDispatch* pDisp, VARIANT* URL, VARIANT* Flags,
                                    VARIANT* TargetFrameName, VARIANT* PostData, VARIANT* Headers,
                                    VARIANT_BOOL* Cancel) {
    seen.sender = Sender;
    seen.disp = pDisp;
    seen.args = {URL, Flags, TargetFrameName, PostData, Headers};
    for (VARIANT* v : seen.args) seen.types.push_back(v->vt);
    // SysStringLen reads the length stored with the BSTR; assigning from the pointer alone would
    // stop at the embedded NUL.
    if (URL->vt == VT_BSTR) seen.url.assign(URL->bstrVal, SysStringLen(URL->bstrVal));
    if (Flags->vt == VT_I4) seen.flags = Flags->lVal;
    seen.cancel = *Cancel;
  };

  // An address with an embedded NUL and a non-BMP character: the length carries it all.
  using namespace std::string_literals;
  // The s suffix keeps the full length of the literal; without it the string would end before "y".
  const std::u16string url = u"http://a.test/\u00e9?x=\0y&\U0001F600"s;
  EXPECT_FALSE(View().RaiseBeforeNavigate(url));
  EXPECT_EQ(seen.sender, browser_);
  EXPECT_EQ(seen.disp, nullptr);
  EXPECT_EQ(seen.types, (std::vector<VARTYPE>{VT_BSTR, VT_I4, VT_EMPTY, VT_EMPTY, VT_EMPTY}));
  EXPECT_EQ(seen.url, url);
  EXPECT_EQ(seen.flags, 0);
  EXPECT_EQ(seen.cancel, VARIANT_FALSE);
  // Equal pointers collapse in the set, so five entries mean five separate variants. The pointers
  // are compared here, not followed.
  const std::set<VARIANT*> distinct(seen.args.begin(), seen.args.end());
  EXPECT_EQ(distinct.size(), 5u) << "two arguments share one variant";
}

struct CancelCase {
  // GoogleTest calls this to show the parameter in its messages, so a failure prints the case
  // name.
  friend void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  VARIANT_BOOL stored;  // what the handler leaves in Cancel
  bool throws;          // and whether it fails after storing it
  bool cancelled;
};

class CancelTest : public BrowserTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, WhatTheHandlersStoreInCancelReachesTheEngine) {
  const CancelCase& c = GetParam();
  // Both handlers answer through this one lambda. The store comes before the throw, so
  // StoredThenFailed leaves 1 in Cancel and still expects both events to be cancelled.
  auto answer = [&](VARIANT_BOOL* Cancel) {
    *Cancel = c.stored;
    if (c.throws) throw Exception(u"handler broke");
  };
  browser_->OnBeforeNavigate2 = [&](TObject*, IDispatch*, VARIANT*, VARIANT*, VARIANT*, VARIANT*,
                                    VARIANT*, VARIANT_BOOL* Cancel) { answer(Cancel); };
  // Stays null unless the handler runs and is given a real place for ppDisp, which the assertion
  // below relies on.
  IDispatch** offered = nullptr;
  browser_->OnNewWindow2 = [&](TObject* Sender, IDispatch** ppDisp, VARIANT_BOOL* Cancel) {
    EXPECT_EQ(Sender, browser_);
    EXPECT_EQ(*Cancel, VARIANT_FALSE);
    offered = ppDisp;
    answer(Cancel);
  };

  EXPECT_EQ(View().RaiseBeforeNavigate(u"http://a.test/"), c.cancelled);
  EXPECT_EQ(View().RaiseNewWindow(), c.cancelled);
  ASSERT_NE(offered, nullptr);
  // A failing handler is reported once per event, and the engine goes on.
  EXPECT_EQ(platform_->Reports().size(), c.throws ? 2u : 0u);
}

// VARIANT_TRUE is -1, so "One" shows that another nonzero value cancels as well. The names become
// part of the test names, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Answers, CancelTest,
                         ::testing::Values(CancelCase{"LeftAlone", VARIANT_FALSE, false, false},
                                           CancelCase{"AutomationTrue", VARIANT_TRUE, false, true},
                                           CancelCase{"One", 1, false, true},
                                           CancelCase{"StoredThenFailed", 1, true, true},
                                           CancelCase{"FailedWithoutStoring", VARIANT_FALSE, true,
                                                      false}),
                         [](const auto& p) { return std::string(p.param.name); });

// With no handler assigned, both events return false and nothing is reported.
TEST_F(BrowserTest, UnboundEventsCancelNothing) {
  EXPECT_FALSE(View().RaiseBeforeNavigate(u"http://a.test/"));
  EXPECT_FALSE(View().RaiseNewWindow());
  EXPECT_TRUE(platform_->Reports().empty());
}

struct AddressCase {
  friend void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::u16string text;
  bool script;
};

class ScriptAddressTest : public BrowserTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(ScriptAddressTest, ScriptSchemesAreNeverHandedToTheEngine) {
  const AddressCase& c = GetParam();
  int events = 0;
  browser_->OnBeforeNavigate2 = [&](TObject*, IDispatch*, VARIANT*, VARIANT*, VARIANT*, VARIANT*,
                                    VARIANT*, VARIANT_BOOL*) { ++events; };
  // Makes the scripted view raise BeforeNavigate for an address it receives, as an engine would. A
  // refused address must therefore leave both the call list and the event count empty.
  View().onNavigate = [&](std::u16string_view url) { View().RaiseBeforeNavigate(url); };
  // The length is passed explicitly, so the empty case still gives an allocated BSTR of length 0.
  // The test keeps ownership and frees it after the call.
  BSTR url = SysAllocStringLen(c.text.data(), static_cast<unsigned>(c.text.size()));
  browser_->Navigate(url, nullptr, nullptr, nullptr, nullptr);
  SysFreeString(url);

  if (c.script) {
    EXPECT_TRUE(View().Calls().empty());
    EXPECT_EQ(events, 0);
  } else {
    // Exactly one call, with the text unchanged: the check may look past blanks and case, but must
    // not rewrite what it lets through.
    EXPECT_EQ(View().Calls(), std::vector<std::u16string>{u"Navigate " + c.text});
    EXPECT_EQ(events, 1);
  }
}

// The table fixes how the scheme is read. Leading blanks and control characters are skipped, tabs
// and line breaks are ignored wherever they stand, ASCII case does not matter, and the colon must
// follow directly: "java\tscript:x" is refused, "javascripts:x" passes. A space inside, a leading
// no-break space or a full-width letter makes it a different text, which goes to the engine.
INSTANTIATE_TEST_SUITE_P(
    Addresses, ScriptAddressTest,
    ::testing::Values(AddressCase{"Javascript", u"javascript:alert(1)", true},
                      AddressCase{"Capitals", u"JAVASCRIPT:alert(1)", true},
                      AddressCase{"MixedCase", u"jAvAsCrIpT:", true},
                      AddressCase{"Vbscript", u"vbscript:msgbox", true},
                      AddressCase{"VbscriptMixedCase", u"VBScript:msgbox", true},
                      AddressCase{"LeadingControlsAndBlanks", u"  \x01\x1f javascript:x", true},
                      AddressCase{"TabInside", u"java\tscript:x", true},
                      AddressCase{"NewlinesInside", u"java\r\nscript:x", true},
                      AddressCase{"NewlineFirstTabBeforeColon", u"\njavascript\t:x", true},
                      AddressCase{"WithAnAddressInside", u"javascript:fetch('http://a.test/')",
                                  true},
                      AddressCase{"Http", u"http://a.test/", false},
                      AddressCase{"SchemeInThePath", u"http://example.com/javascript:x", false},
                      AddressCase{"LongerScheme", u"javascripts:x", false},
                      AddressCase{"SpaceInside", u"java script:x", false},
                      AddressCase{"NoBreakSpaceFirst", u"\u00a0javascript:x", false},
                      AddressCase{"NoColon", u"javascript", false},
                      AddressCase{"Empty", u"", false}, AddressCase{"About", u"about:blank", false},
                      AddressCase{"FullWidthLetter", u"\uff4aavascript:x", false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
