// The page's context menu without the entries that cannot work in this program: it opens no
// second window and saves no file, so those entries would do nothing when chosen.
#pragma once

#include <webkit/webkit.h>

#include <span>
#include <vector>

namespace desktop {

// Whether the engine's entry would open a window or save a file.
bool IsDeadEntry(WebKitContextMenuAction action);

struct MenuEntry {
  WebKitContextMenuAction action;
  bool separator;
};

// Which entries stay: none that is dead, and no separator left at either end or beside another.
std::vector<bool> EntriesKept(std::span<const MenuEntry> entries);

// Trims every context menu the view shows from now on.
void TrimContextMenus(WebKitWebView* view);

}  // namespace desktop
