// The choice of GTK renderer: which GL counts as software, and what is chosen on the display.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "RendererChoice.h"
#include "Support.h"
#include "WebKitWebViewHost.h"

namespace e2e {
namespace {

TEST(RendererChoiceTest, KnowsTheRasterizersThatRunOnTheCpu) {
  struct Case {
    const char* renderer;
    bool software;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"LLVMPIPE (LLVM 17.0.0, 128 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
      {"D3D12 (Microsoft Basic Render Driver)", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-17-amd64)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"virgl (Virtio-GPU)", false},
      {"D3D12 (NVIDIA GeForce RTX 3060)", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktop::IsSoftwareGlRenderer(c.renderer), c.software) << c.renderer;
  }
}

// GSK_RENDERER as it was, put back when the test ends: GTK reads it once, for the first window.
class RendererEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = g_getenv("GSK_RENDERER")) saved_ = value;
  }
  void TearDown() override {
    if (saved_) {
      g_setenv("GSK_RENDERER", saved_->c_str(), TRUE);
    } else {
      g_unsetenv("GSK_RENDERER");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(RendererEnvironment, CairoWithoutHardwareGlUnlessTheUserChose) {
  g_unsetenv("GSK_RENDERER");
  desktop::ChooseRenderer(true);
  EXPECT_EQ(g_getenv("GSK_RENDERER"), nullptr);
  desktop::ChooseRenderer(false);
  EXPECT_STREQ(g_getenv("GSK_RENDERER"), "cairo");
  g_setenv("GSK_RENDERER", "gl", TRUE);
  desktop::ChooseRenderer(false);
  EXPECT_STREQ(g_getenv("GSK_RENDERER"), "gl");
}

class NoWindowEvents final : public backend::WindowEvents {
 public:
  void MouseDown(backend::MouseButton, unsigned, int, int) override {}
  void CloseRequested() override {}
  void ClientResized(int, int) override {}
};

// Xvfb has no GPU: its GL, where it has one, is Mesa's software rasterizer.
TEST(RendererChoiceTest, OnTheVirtualDisplayThePageIsDrawnOnTheCpu) {
  Desktop();  // opens the display
  EXPECT_FALSE(desktop::HasHardwareGl(gdk_display_get_default()));
  NoWindowEvents windowEvents;
  RecordingSink sink;
  auto window = Desktop().CreateWindow(windowEvents);
  auto view = Desktop().CreateWebView(sink, *window, {});
  auto& host = dynamic_cast<desktop::WebKitWebViewHost&>(*view);
  EXPECT_EQ(
      webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(host.View())),
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  window.reset();
  view.reset();
}

}  // namespace
}  // namespace e2e
