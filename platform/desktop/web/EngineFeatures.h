// The engine's features the view turns off for its pages.
#pragma once

#include <webkit/webkit.h>

namespace desktop {

// One web process serves every page the view shows, as it did before the engine swapped
// processes between sites. A swap needs a new sandboxed web process, which costs a quarter of a
// second to start on every copy of another site's address; the spare one the engine starts
// ahead for it cannot be used under the sandbox, and lives on as 30 MiB more. The sandbox stays;
// what goes is a fresh process for each site shown. On the settings of the view once made:
// given in the settings it is made with, the engine still swaps.
void KeepOneWebProcess(WebKitSettings* settings);

// Turns off the View Transitions API for the view's pages (see ViewTransitionsDrawSafely): sites
// test for document.startViewTransition and change the page without the animation.
void KeepPagesFromViewTransitions(WebKitSettings* settings);

}  // namespace desktop
