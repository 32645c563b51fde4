// The choice of GTK renderer: which GL counts as software, and what is chosen on the display.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "RendererChoice.h"
#include "Support.h"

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

TEST_F(RendererEnvironment, ChoosesCairoOnTheVirtualDisplaysSoftwareGl) {
  Desktop();  // opens the display
  GdkDisplay* display = gdk_display_get_default();
  if (!gdk_display_prepare_gl(display, nullptr)) GTEST_SKIP() << "the display offers no GL";
  g_unsetenv("GSK_RENDERER");
  desktop::ChooseRenderer(display);
  // Xvfb has no GPU: its GL is always Mesa's software rasterizer.
  EXPECT_STREQ(g_getenv("GSK_RENDERER"), "cairo");
}

TEST_F(RendererEnvironment, LeavesTheUsersChoice) {
  Desktop();  // opens the display
  GdkDisplay* display = gdk_display_get_default();
  g_setenv("GSK_RENDERER", "gl", TRUE);
  desktop::ChooseRenderer(display);
  EXPECT_STREQ(g_getenv("GSK_RENDERER"), "gl");
}

}  // namespace
}  // namespace e2e
