// Which renderers draw the window and the page. GTK and the web engine draw with GL wherever GL
// works, also where the only GL is a software rasterizer: there GL costs about twice the start-up
// time and some 60 MiB more in each of the two processes than drawing on the CPU, and is no
// faster.
#pragma once

#include <gdk/gdk.h>

#include <string>
#include <string_view>

namespace desktop {

// Whether a device that GL could run on is there to be opened: a DRM node, or the device of a
// driver that has none (NVIDIA's own, WSL's). Without one, any GL is a software rasterizer.
bool HasGpuDevice(const std::string& devices = "/dev");

// Keeps GDK from setting up GL, added to what the environment already asks of it. GDK loads GL
// as it opens the display only to choose the windows' visual: where the GL would be a software
// rasterizer that the renderer choice leaves unused, that is most of GTK's start-up. Call before
// GTK starts, and leave it so: GTK starts threads that read the environment (fontconfig's), and
// changing it under them is a crash.
void KeepGdkFromGl();

// A render node path that names no DRM device.
inline constexpr const char* kNoRenderNode = "/dev/null";

// Keeps the web engine from setting up GL in the program where no GPU device exists, unless the
// user set the variables below. Without shared GL buffers (WEBKIT_DISABLE_DMABUF_RENDERER) the
// page comes through shared memory, as it does anyway where GL is software. The render node
// handed to the page's process (WEBKIT_WEB_RENDER_DEVICE_FILE) is given as one that names no
// device, which is what the engine's own search finds there; that search loads the GL driver in
// the program, about a fifth of a second of CPU beside the starting web process. Call before
// GTK starts, as KeepGdkFromGl.
void KeepWebEngineFromGl();

// Whether an OpenGL renderer string (GL_RENDERER) names a rasterizer that runs on the CPU.
bool IsSoftwareGlRenderer(std::string_view renderer);

// Whether the display's GL runs on a GPU: false for a software rasterizer, and for no GL at all.
// Asks the GL that GTK's renderer would get, through one GL context.
bool HasHardwareGl(GdkDisplay* display);

// Makes GTK draw with cairo where the display has no hardware GL, unless the user chose a
// renderer with GSK_RENDERER. Call before any window is shown: GTK reads the choice when it
// makes the first renderer. Best before GTK starts (see KeepGdkFromGl).
void ChooseRenderer(bool hardwareGl);

// Whether the engine draws a page's view transition without crashing the program: only with
// GL in GTK and the page's frames shared as GL buffers. Drawn on the CPU (GDK's GL off, or the
// engine's DMA-BUF renderer off, on every release from WebKitGTK 2.50 to 2.52), its snapshot of
// the old page crashes the program, not the page's process.
bool ViewTransitionsDrawSafely(bool hardwareGl);

}  // namespace desktop
