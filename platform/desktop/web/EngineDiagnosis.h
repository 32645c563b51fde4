// Why the web engine's processes end as they start, where the window can tell: asked only once
// they have, since some of it loads GL into the window's process.
#pragma once

#include <string>

namespace desktop {

// In the user's language: the cause and what to do.
std::string WhyTheEngineCannotStart();

// The processes of the web engine below this one (by their name, which the kernel cuts to 15
// characters), and the CPU time they have used, in clock ticks.
long WebProcessCpuTicks();

}  // namespace desktop
