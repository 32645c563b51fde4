/*
 * Cuts a web view's context menu down just before it is shown. The view's signal hands the menu to
 * a recursive walk, which copies its entries into plain values, asks a function free of GTK calls
 * which of them stay, and removes the rest.
 */
#include "ContextMenu.h"

namespace desktop {

bool IsDeadEntry(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return true;
    default:
      return false;
  }
}

// Separator, Copy, separator, dead entry, separator, Reload keeps indexes 1, 2 and 5: the first
// separator has nothing before it, and the one at 4 finds 2 already pending.
std::vector<bool> EntriesKept(std::span<const MenuEntry> entries) {
  std::vector<bool> kept(entries.size(), false);
  // A separator is kept once an entry follows it, and only if one came before it.
  bool entryBefore = false;
  // The size stands for no separator pending, since no index can equal it.
  std::size_t pendingSeparator = entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].separator) {
      if (entryBefore && pendingSeparator == entries.size()) pendingSeparator = i;
      continue;
    }
    if (IsDeadEntry(entries[i].action)) continue;
    if (pendingSeparator != entries.size()) kept[pendingSeparator] = true;
    pendingSeparator = entries.size();
    kept[i] = true;
    entryBefore = true;
  }
  return kept;
}

namespace {

// Removal waits for a second loop because it would change the list the first one walks. Both
// vectors share their indexes, so every item must go into both.
void Trim(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> items;
  std::vector<MenuEntry> entries;
  for (GList* link = webkit_context_menu_get_items(menu); link != nullptr; link = link->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(link->data);
    items.push_back(item);
    entries.push_back({webkit_context_menu_item_get_stock_action(item),
                       webkit_context_menu_item_is_separator(item) != FALSE});
  }
  const std::vector<bool> kept = EntriesKept(entries);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!kept[i]) {
      webkit_context_menu_remove(menu, items[i]);
    } else if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(items[i])) {
      Trim(submenu);
    }
  }
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
  Trim(menu);
  // FALSE lets the engine go on to show the trimmed menu; TRUE would suppress it.
  return FALSE;
}

}  // namespace

void TrimContextMenus(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(&OnContextMenu), nullptr);
}

}  // namespace desktop
