// The choice of GTK renderer: which GL counts as software, and what is chosen on the display.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
  // Case is ignored, and a rasterizer's name counts wherever it stands, as in the zink entry that
  // wraps llvmpipe. The word LLVM alone proves nothing: the Radeon entry names it too and is
  // hardware. For D3D12 the adapter in brackets decides.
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

TEST(RendererChoiceTest, AGpuDeviceIsADrmNodeOrADriversOwnDevice) {
  struct Case {
    const char* name;
    // A trailing slash makes a folder, any other entry an empty file.
    std::vector<std::string> files;  // under the device folder
    bool gpu;
  };
  const Case cases[] = {
      {"Nothing", {}, false},
      {"EmptyDri", {"dri/"}, false},
      {"DriWithoutNodes", {"dri/by-path/"}, false},
      {"RenderNode", {"dri/renderD128"}, true},
      {"CardOnly", {"dri/card0"}, true},
      {"Nvidia", {"nvidiactl"}, true},
      {"Wsl", {"dxg"}, true},
      {"OtherDevices", {"null", "tty0", "fb0"}, false},
  };
  for (const Case& c : cases) {
    // Each case gets its own folder, so a node made for one case cannot answer for the next.
    // Passing it as the root also keeps the machine's real devices out of the result.
    g_autofree char* root = g_dir_make_tmp("gpu-XXXXXX", nullptr);
    ASSERT_NE(root, nullptr);
    for (const std::string& file : c.files) {
      const std::string path = std::string(root) + "/" + file;
      if (file.ends_with("/")) {
        g_mkdir_with_parents(path.c_str(), 0700);
      } else {
        // g_file_set_contents creates no parent folders, so for "dri/renderD128" the folder "dri"
        // has to exist first.
        g_autofree char* folder = g_path_get_dirname(path.c_str());
        g_mkdir_with_parents(folder, 0700);
        // Plain empty files are enough here: the expected answers follow from the names, not from
        // opening a device.
        g_file_set_contents(path.c_str(), "", 0, nullptr);
      }
    }
    EXPECT_EQ(desktop::HasGpuDevice(root), c.gpu) << c.name;
    std::filesystem::remove_all(root);
  }
}

TEST(RendererChoiceTest, GlIsOffBesideWhatTheEnvironmentAsked) {
  // From GTK 4.16 on, the switch is "gl" in GDK_DISABLE; before that it is "gl-disable" in
  // GDK_DEBUG. The version asked is that of the library running, so one binary tests whichever
  // applies.
  const char* variable = gtk_get_minor_version() >= 16 ? "GDK_DISABLE" : "GDK_DEBUG";
  const char* flag = gtk_get_minor_version() >= 16 ? "gl" : "gl-disable";
  std::optional<std::string> saved;
  // Copied, because the pointer from g_getenv may not outlive the g_setenv calls below.
  if (const char* value = g_getenv(variable)) saved = value;
  struct Case {
    const char* before;  // nullptr: not set
    std::string during;
  };
  const Case cases[] = {
      {nullptr, flag},
      {"", flag},
      {"events", std::string("events,") + flag},
  };
  for (const Case& c : cases) {
    if (c.before != nullptr) {
      g_setenv(variable, c.before, TRUE);
    } else {
      g_unsetenv(variable);
    }
    // The flag is added to a list, not put in its place: "events" becomes "events,gl" on GTK 4.16
    // and "events,gl-disable" before it.
    desktop::KeepGdkFromGl();
    EXPECT_STREQ(g_getenv(variable), c.during.c_str());
  }
  // The checks above are EXPECT, not ASSERT, so a failed case still gets here and later tests find
  // the variable as it was.
  if (saved) {
    g_setenv(variable, saved->c_str(), TRUE);
  } else {
    g_unsetenv(variable);
  }
}

// Without a device for it, GDK never set GL up: not even the renderer's probe loads it.
TEST(RendererChoiceTest, WithoutAGpuDeviceGdkHasNoGl) {
  // The display must be open before gdk_display_get_default can return one.
  Desktop();
  if (desktop::HasGpuDevice()) GTEST_SKIP() << "this machine has a GPU device";
  GError* error = nullptr;
  EXPECT_FALSE(gdk_display_prepare_gl(gdk_display_get_default(), &error));
  if (error != nullptr) g_error_free(error);
}

// GSK_RENDERER as it was, put back when the test ends: GTK reads it once, for the first window.
class RendererEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty optional stands for "not set", which TearDown must tell from a value that is set
    // but empty.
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
  // The order counts: the call with true left the variable unset, so this one finds no choice and
  // writes "cairo". The last call finds "gl" already there and must leave it.
  desktop::ChooseRenderer(false);
  EXPECT_STREQ(g_getenv("GSK_RENDERER"), "cairo");
  g_setenv("GSK_RENDERER", "gl", TRUE);
  desktop::ChooseRenderer(false);
  EXPECT_STREQ(g_getenv("GSK_RENDERER"), "gl");
}

// CreateWindow needs a listener, but this test looks only at settings, so the events are dropped.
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
  // Casting to a reference throws on a wrong type, which fails the test at this point instead of
  // passing on a null pointer.
  auto& host = dynamic_cast<desktop::WebKitWebViewHost&>(*view);
  EXPECT_EQ(
      webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(host.View())),
      WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The window goes before its view, the same order ShownPage keeps. The sink and the listener are
  // declared earlier and outlive both.
  window.reset();
  view.reset();
}

// Without a GPU device the engine is kept from setting up GL in the program; a choice the user
// made stays.
TEST(RendererChoiceTest, WithoutAGpuDeviceTheEngineSetsUpNoGlInTheProgram) {
  Desktop();
  if (desktop::HasGpuDevice()) GTEST_SKIP() << "this machine has a GPU device";
  struct Case {
    const char* variable;
    const char* set;
  };
  const Case cases[] = {
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      {"WEBKIT_WEB_RENDER_DEVICE_FILE", desktop::kNoRenderNode},
  };
  for (const Case& c : cases) {
    // Desktop() has run by now, so this reads what start-up left in the environment. Only after
    // that check is the value replaced, to see that a second call keeps it.
    EXPECT_STREQ(g_getenv(c.variable), c.set) << c.variable;
    g_setenv(c.variable, "users-choice", TRUE);
    desktop::KeepWebEngineFromGl();
    EXPECT_STREQ(g_getenv(c.variable), "users-choice") << c.variable;
    // Puts back the value expected from start-up, since the environment is shared with the tests
    // that follow.
    g_setenv(c.variable, c.set, TRUE);
  }
}

}  // namespace
}  // namespace e2e
