// Which GTK renderer draws the window. GTK draws with GL wherever GL works, also where the only
// GL is a software rasterizer: there the GL renderer costs about twice the start-up time and
// some 100 MiB more than GTK's cairo renderer, and draws no faster.
#pragma once

#include <gdk/gdk.h>

#include <string_view>

namespace desktop {

// Whether an OpenGL renderer string (GL_RENDERER) names a rasterizer that runs on the CPU.
bool IsSoftwareGlRenderer(std::string_view renderer);

// Makes GTK draw with cairo where the display's GL is software only, unless the user chose a
// renderer with GSK_RENDERER. Call once, after the display is open and before any window is
// shown: GTK reads the choice when it makes the first renderer.
void ChooseRenderer(GdkDisplay* display);

}  // namespace desktop
