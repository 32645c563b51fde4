// Why the web engine's processes end as they start, where the window can tell: asked only once
// they have, since some of it loads GL into the window's process.
#pragma once

#include <string>

namespace desktop {

// In the user's language: the cause and what to do.
std::string WhyTheEngineCannotStart();

// The CPU time, in nanoseconds, of the web process that started last below this one: the one a
// load waits for, since the view ended or lost every one before it. A service worker's process,
// busy or not, says nothing of the page's. 0 when there is none.
long long StartingWebProcessCpuNs();

}  // namespace desktop
