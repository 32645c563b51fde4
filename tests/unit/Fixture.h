// A running program on the scripted platform: the application object, the main window made from
// its definition, and the clock, clipboard and web view the tests drive.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ScriptedPlatform.h"
#include "TApplication.h"
#include "Unit1.h"

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application_ = std::make_unique<TApplication>();
    Application->Initialize();
    Application->SetTitle(u"kumoyari");
    Application->CreateForm(Form1);
    ASSERT_NE(Form1, nullptr);
  }
  void TearDown() override {
    application_.reset();
    Form1 = nullptr;
  }

  scripted::ScriptedClipboard& Clip() { return platform_->TestClipboard(); }
  scripted::ScriptedWebView& View() { return *platform_->WebView(); }
  std::u16string Caption() const { return std::u16string(Form1->Caption().View()); }
  // One tick of the poll timer.
  void Tick() { platform_->Advance(100); }
  // The navigations the web view was asked for, in order.
  std::vector<std::u16string> Navigations() {
    std::vector<std::u16string> urls;
    for (const auto& call : View().Calls())
      if (call.starts_with(u"Navigate ")) urls.push_back(call.substr(9));
    return urls;
  }

  scripted::ScopedPlatform platform_;
  std::unique_ptr<TApplication> application_;
};
