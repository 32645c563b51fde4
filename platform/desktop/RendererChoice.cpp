/*
 * Finds out whether a GPU stands behind GL and turns the answer into environment variables that
 * GTK and WebKit read. HasGpuDevice looks only at device nodes, so it can run before GTK starts;
 * HasHardwareGl needs an open display and asks GL itself. ChooseRenderer and
 * ViewTransitionsDrawSafely take that answer as an argument, and the process environment is the
 * only state the functions share.
 */
#include "RendererChoice.h"

#include <epoxy/gl.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace desktop {

// Matches any part of the name, ignoring case: "D3D12 (Microsoft Basic Render Driver)" contains
// the fourth entry once lowered and counts as software.
bool IsSoftwareGlRenderer(std::string_view renderer) {
  std::string lower(renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Mesa's llvmpipe and softpipe (also under zink), its classic swrast, and the WARP rasterizer
  // that Mesa's d3d12 driver reaches under WSL.
  static constexpr std::array<std::string_view, 4> kSoftware = {
      "llvmpipe", "softpipe", "software rasterizer", "microsoft basic render driver"};
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

bool HasGpuDevice(const std::string& devices) {
  const auto usable = [](const std::string& path) {
    // A node this user may not both read and write counts as absent.
    return g_access(path.c_str(), R_OK | W_OK) == 0;
  };
  if (usable(devices + "/nvidiactl") || usable(devices + "/dxg")) return true;
  const std::string dri = devices + "/dri";
  GDir* dir = g_dir_open(dri.c_str(), 0, nullptr);
  if (dir == nullptr) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir)) {
    if ((g_str_has_prefix(name, "renderD") || g_str_has_prefix(name, "card")) &&
        usable(dri + "/" + name)) {
      found = true;
      break;
    }
  }
  g_dir_close(dir);
  return found;
}

// GTK 4.16 moved the switch from the debug flags to a variable of its own.
void KeepGdkFromGl() {
  const char* variable = gtk_get_minor_version() >= 16 ? "GDK_DISABLE" : "GDK_DEBUG";
  const char* flag = gtk_get_minor_version() >= 16 ? "gl" : "gl-disable";
  std::string value = flag;
  if (const char* set = g_getenv(variable); set != nullptr && *set != '\0') {
    // Earlier flags stay in force: GDK_DEBUG=misc becomes misc,gl-disable.
    value = std::string(set) + "," + flag;
  }
  g_setenv(variable, value.c_str(), TRUE);
}

void KeepWebEngineFromGl() {
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", kNoRenderNode, FALSE);
}

bool HasHardwareGl(GdkDisplay* display) {
  if (!gdk_display_prepare_gl(display, nullptr)) return false;
  GdkGLContext* context = gdk_display_create_gl_context(display, nullptr);
  if (context == nullptr) return false;
  bool hardware = false;
  if (gdk_gl_context_realize(context, nullptr)) {
    gdk_gl_context_make_current(context);
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // glGetString answers only for a current context; a null name counts as no hardware.
    hardware = renderer != nullptr && !IsSoftwareGlRenderer(renderer);
    gdk_gl_context_clear_current();
  }
  g_object_unref(context);
  return hardware;
}

bool ViewTransitionsDrawSafely(bool hardwareGl) {
  const char* dmabufOff = g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  // Unset or "0" leaves the DMA-BUF renderer on; the "1" that KeepWebEngineFromGl sets makes this
  // false.
  return hardwareGl && (dmabufOff == nullptr || g_strcmp0(dmabufOff, "0") == 0);
}

void ChooseRenderer(bool hardwareGl) {
  if (hardwareGl) return;
  // An empty GSK_RENDERER counts as unset, so the call below has to overwrite it.
  if (const char* chosen = g_getenv("GSK_RENDERER"); chosen != nullptr && *chosen != '\0') return;
  // Read once, when GTK makes the first window's renderer.
  g_setenv("GSK_RENDERER", "cairo", TRUE);
}

}  // namespace desktop
