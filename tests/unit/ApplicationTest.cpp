// The application object and the entry: reports, the per-event guard, start-up failures, the
// window's making and unmaking, and the end of the program.
#include <gtest/gtest.h>

#include <optional>

#include "ClassRegistry.h"
#include "Fixture.h"
#include "Project1.h"
#include "Tform1Definition.h"

namespace {

using namespace std::string_literals;

// Tests the application object and the program's entry on a scripted platform, where the test
// itself moves the clock, fills the clipboard and plays the web view. The table of report cases
// needs no platform; the running-program tests start with the form already made and step it by
// ticks; the entry tests run Project1 whole, with a script in place of the event loop. Form1
// outlives the application that owns the form, so tests that end the application themselves set it
// to null afterwards.
struct ReportCase {
  const char* name;
  std::u16string message;
  std::optional<std::u16string> innermost;  // a chain of two inner exceptions ending in this
  std::u16string shown;
};

class ReportTextTest : public ::testing::TestWithParam<ReportCase> {};

// With an innermost text the exception becomes a chain of three: the message, then "middle", then
// the innermost. No case expects "middle" to be shown.
TEST_P(ReportTextTest, ShowsTheInnermostMessageWithAFullStopRule) {
  const ReportCase& c = GetParam();
  const Exception e =
      c.innermost ? Exception(c.message, std::make_shared<Exception>(
                                             u"middle", std::make_shared<Exception>(*c.innermost)))
                  : Exception(c.message);
  EXPECT_EQ(TApplication::ReportText(e).View(), c.shown);
}

// The expected texts fit one rule: a full stop is added when the last character's code is above
// that of '.'. So '5', '?' and the ideographic full stop get one, while '!', ')' and a space,
// which lie below it, do not. An empty text stays empty, and an empty innermost message falls back
// to the outermost one, giving "outer.".
INSTANTIATE_TEST_SUITE_P(
    Messages, ReportTextTest,
    ::testing::Values(ReportCase{"Letter", u"Failed", std::nullopt, u"Failed."},
                      ReportCase{"Digit", u"Error 5", std::nullopt, u"Error 5."},
                      ReportCase{"Question", u"Why?", std::nullopt, u"Why?."},
                      ReportCase{"FullStop", u"Done.", std::nullopt, u"Done."},
                      ReportCase{"Exclamation", u"Stop!", std::nullopt, u"Stop!"},
                      ReportCase{"Parenthesis", u"(x)", std::nullopt, u"(x)"},
                      ReportCase{"Space", u"trailing ", std::nullopt, u"trailing "},
                      ReportCase{"Japanese", u"開けません", std::nullopt, u"開けません."},
                      ReportCase{"IdeographicFullStop", u"終わり。", std::nullopt, u"終わり。."},
                      ReportCase{"Empty", u"", std::nullopt, u""},
                      ReportCase{"InnerWithMessage", u"outer", u"innermost", u"innermost."},
                      ReportCase{"InnerWithoutMessage", u"outer", u"", u"outer."}),
    [](const auto& test) { return std::string(test.param.name); });

class RunningProgramTest : public ProgramTest {};

// The first navigation throws EAbort and the second goes through. A count of 2 with no report
// shows that the abort cost just its own tick and left the timer running.
TEST_F(RunningProgramTest, AbortFromATickIsSilentAndTheNextTickRuns) {
  int navigations = 0;
  View().onNavigate = [&](std::u16string_view) {
    if (++navigations == 1) throw EAbort();
  };
  Tick();
  Clip().SetText(u"http://a.test/");
  Tick();
  EXPECT_TRUE(platform_->Reports().empty());
  Clip().SetText(u"http://b.test/");
  Tick();
  EXPECT_EQ(navigations, 2);
  EXPECT_EQ(platform_->TimerCount(), 1u);
}

TEST_F(RunningProgramTest, FailingEventHandlerIsReportedInsideTheCallThatRaisedIt) {
  Tick();
  // A handler that fails: the sink reports it, and the tick that made the call goes on.
  Form1->CppWebBrowser1->OnBeforeNavigate2 = [](auto&&...) { throw Exception(u"handler broke"); };
  // The scripted view raises the event from within Navigate, so the handler fails in the middle of
  // the tick's own call.
  View().onNavigate = [&](std::u16string_view url) { View().RaiseBeforeNavigate(url); };
  Clip().SetText(u"http://a.test/");
  Tick();
  ASSERT_EQ(platform_->Reports().size(), 1u);
  EXPECT_EQ(platform_->Reports()[0].text, u"handler broke.");
  EXPECT_EQ(Form1->LastUrl.View(), u"http://a.test/");
}

// Of the two exceptions the first is reported and EAbort is dropped, hence one report.
TEST_F(RunningProgramTest, ExceptionEscapingAPlatformCallbackIsReportedWhileTheApplicationLives) {
  platform_->Guarded([] { throw Exception(u"from a callback"); });
  platform_->Guarded([] { throw EAbort(); });
  ASSERT_EQ(platform_->Reports().size(), 1u);
  EXPECT_EQ(platform_->Reports()[0].text, u"from a callback.");

  // With the application gone, an exception is still caught by the guard but adds no report, so
  // the count stays at 1.
  application_.reset();
  Form1 = nullptr;
  platform_->Guarded([] { throw Exception(u"after the application"); });
  EXPECT_EQ(platform_->Reports().size(), 1u);
}

TEST_F(RunningProgramTest, ReportsDoNotStackAndTicksGoOnWhileOneIsOpen) {
  Tick();
  Clip().SetText(u"http://a.test/");
  // A held clipboard makes each tick fail, and the first failure opens the box.
  Clip().HoldOpen(u"held by another program");
  int boxes = 0;
  // Runs inside the outer Tick, while its box is open. At 100 ms a tick, 1000 ms gives ten
  // failures that must not open another box, so boxes stays 1. The tick after Release then makes
  // the single navigation.
  platform_->whileMessageBoxOpen = [&](const scripted::Report&) {
    ++boxes;
    platform_->Advance(1000);  // ten more ticks fail while the box is open
    Clip().Release();
    platform_->Advance(100);  // and one succeeds
  };
  Tick();
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(platform_->Reports().size(), 1u);
  EXPECT_EQ(Navigations(), std::vector<std::u16string>{u"http://a.test/"});
}

TEST_F(RunningProgramTest, WindowIsMadeFromItsDefinition) {
  EXPECT_EQ(platform_->ApplicationTitle(), u"kumoyari");
  ASSERT_NE(Form1->CppWebBrowser1, nullptr);
  ASSERT_NE(Form1->Timer1, nullptr);
  EXPECT_EQ(Form1->CppWebBrowser1->Parent(), Form1);
  EXPECT_EQ(Form1->CppWebBrowser1->Owner(), Form1);
  EXPECT_EQ(Form1->Timer1->Interval(), 100u);
  EXPECT_TRUE(Form1->Timer1->Enabled());
  EXPECT_EQ(platform_->TimerCount(), 1u);
  EXPECT_EQ(Application->MainForm(), Form1);
  EXPECT_TRUE(Form1->ClipUrl.IsEmpty());
  EXPECT_TRUE(Form1->LastUrl.IsEmpty());
  EXPECT_EQ(Form1->NavUrl, nullptr);
  EXPECT_EQ(Form1->Stage, StageStart);

  ASSERT_EQ(platform_->Windows().size(), 1u);
  const scripted::ScriptedWindow& window = *platform_->Windows()[0];
  EXPECT_FALSE(window.Visible()) << "hidden until the loop runs";
  EXPECT_EQ(window.Caption(), kPhraseCaption);
  EXPECT_EQ(window.ClientWidth(), 992);
  EXPECT_EQ(window.ClientHeight(), 723);
  EXPECT_EQ(Form1->CppWebBrowser1->Width(), 992);
  EXPECT_EQ(Form1->CppWebBrowser1->Height(), 723);
  // Compares addresses: the view must be made in this very window.
  EXPECT_EQ(&View().Window(), &window);
  // Only the length of the control's saved state is checked here.
  EXPECT_EQ(View().ControlData().size(), 156u);
}

// The form starts at 992 x 723, so both values have to change for this to pass.
TEST_F(RunningProgramTest, TheBrowserKeepsTheClientAreaWhenItChanges) {
  platform_->Windows()[0]->Events().ClientResized(1200, 800);
  EXPECT_EQ(Form1->CppWebBrowser1->Width(), 1200);
  EXPECT_EQ(Form1->CppWebBrowser1->Height(), 800);
}

// Destroyed lists the platform's objects in the order they went, so a change in the order of
// unmaking fails here even if nothing leaks.
TEST_F(RunningProgramTest, UnmakingGoesWindowThenBrowserThenTimer) {
  application_.reset();
  Form1 = nullptr;
  EXPECT_EQ(platform_->Destroyed(), (std::vector<std::string>{"window", "web view", "timer"}));
  EXPECT_EQ(platform_->TimerCount(), 0u);
}

TEST(ScalingTest, DenserDisplayScalesFontThenSizeByTextHeight) {
  scripted::ScopedPlatform platform;
  // The density must be set before CreateForm, which does the scaling. At 144 dpi the factor is
  // 144 / 96 = 1.5: the text height 12 becomes 18 and the width 992 becomes 1488.
  platform->screenPixelsPerInch = 144;
  TApplication application;
  application.CreateForm(Form1);
  EXPECT_EQ(Form1->Font().Height, -18);
  EXPECT_EQ(Form1->ClientWidth(), 1488);
  EXPECT_EQ(Form1->ClientHeight(), 1085);  // 723 * 18 / 12, rounded half away from zero
  EXPECT_EQ(Form1->CppWebBrowser1->Width(), 1488);
  EXPECT_EQ(Form1->CppWebBrowser1->Height(), 1085);
  EXPECT_EQ(platform->Windows()[0]->ClientWidth(), 1488);
  Form1 = nullptr;
}

// The whole entry, from an empty process to its exit code.
class EntryTest : public ::testing::Test {
 protected:
  // A registered resource outlasts the test that replaced it, so the real definition is put back
  // after each one, and Form1 is cleared for the next.
  void TearDown() override {
    RegisterResource("TFORM1", Tform1Definition());
    Form1 = nullptr;
  }
  // The application is destroyed on return, so the callers' checks on windows and timers see the
  // state after the whole program has ended.
  int RunEntry() {
    TApplication application;
    return Project1();
  }
  scripted::ScopedPlatform platform_;
};

TEST_F(EntryTest, RunsUntilTheWindowIsClosedAndExitsWithZero) {
  platform_->TestClipboard().SetText(u"http://a.test/");
  bool shownWhileRunning = false;
  // Stands in for the event loop: 250 ms is time for two ticks of the 100 ms timer, then the
  // window is asked to close. Visibility is copied to a local because the window no longer exists
  // after RunEntry.
  platform_->loopScript = [&] {
    shownWhileRunning = platform_->Windows().at(0)->Visible();
    platform_->Advance(250);
    platform_->Windows().at(0)->Events().CloseRequested();
  };
  EXPECT_EQ(RunEntry(), 0);
  EXPECT_TRUE(shownWhileRunning);
  EXPECT_TRUE(platform_->Reports().empty());
  EXPECT_TRUE(platform_->Windows().empty());
  EXPECT_EQ(platform_->TimerCount(), 0u);
}

// A failed start still exits with 0; the failure shows only as a report. The half-made form must
// be undone entirely, leaving Form1 null and neither a window nor a timer.
TEST_F(EntryTest, ControlThatCannotBeMadeIsReportedAndNoWindowIsShown) {
  platform_->failWebViewCreation = true;
  EXPECT_EQ(RunEntry(), 0);
  ASSERT_EQ(platform_->Reports().size(), 1u);
  EXPECT_EQ(platform_->Reports()[0].text, u"Class not registered.");
  EXPECT_EQ(platform_->Reports()[0].caption, u"kumoyari");
  EXPECT_EQ(Form1, nullptr);
  EXPECT_TRUE(platform_->Windows().empty());
  EXPECT_EQ(platform_->TimerCount(), 0u);
}

TEST_F(EntryTest, UnreadableDefinitionIsReported) {
  static const std::uint8_t garbage[] = {'T', 'P', 'F', '0', 6, 'T', 'F'};
  // Takes the place of the real definition under the same name until TearDown.
  RegisterResource("TFORM1", garbage);
  EXPECT_EQ(RunEntry(), 0);
  ASSERT_EQ(platform_->Reports().size(), 1u);
  // Any text will do: the wording of the reader's error is not fixed here.
  EXPECT_FALSE(platform_->Reports()[0].text.empty());
  EXPECT_EQ(Form1, nullptr);
  EXPECT_TRUE(platform_->Windows().empty());
}

// EAbort is silent in a tick, but once it leaves the loop it is reported like other exceptions.
// The thrown 42 is no Exception and has no message, so its report has an empty text. Both runs
// share one platform, so their reports add up to 2.
TEST_F(EntryTest, AbortOrAnythingElseEscapingTheLoopIsReported) {
  platform_->loopScript = [] { throw EAbort(); };
  EXPECT_EQ(RunEntry(), 0);
  platform_->loopScript = [] { throw 42; };
  EXPECT_EQ(RunEntry(), 0);
  ASSERT_EQ(platform_->Reports().size(), 2u);
  EXPECT_EQ(platform_->Reports()[0].text, u"Operation aborted.");
  EXPECT_EQ(platform_->Reports()[1].text, u"");
}

}  // namespace
