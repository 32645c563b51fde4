// The page's context menu: the entries that would open a window or save a file are gone, from
// the real menu a right click on a link or an image brings up.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ContextMenu.h"
#include "Support.h"

namespace e2e {
namespace {

using desktop::MenuEntry;

// The test keeps its own list, apart from desktop::IsDeadEntry, so that the two can be compared.
// Both the table test and the real menu test judge by it through Dead, so a change to the
// program's set has to be made here as well.
constexpr WebKitContextMenuAction kDead[] = {
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
};

bool Dead(WebKitContextMenuAction action) {
  return std::ranges::find(kDead, action) != std::end(kDead);
}

TEST(ContextMenuTable, OnlyNewWindowAndDownloadEntriesGo) {
  // The counter is an int because an enum cannot be incremented. The walk also passes through any
  // numbers between the stock actions and CUSTOM that name no action; those must count as entries
  // that stay.
  for (int action = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
       action <= WEBKIT_CONTEXT_MENU_ACTION_CUSTOM; ++action) {
    const auto a = static_cast<WebKitContextMenuAction>(action);
    EXPECT_EQ(desktop::IsDeadEntry(a), Dead(a)) << action;
  }
}

TEST(ContextMenuTable, SeparatorsLeftAtAnEndOrTogetherGoToo) {
  constexpr MenuEntry kSeparator{WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, true};
  constexpr MenuEntry kOpen{WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, false};
  constexpr MenuEntry kNewWindow{WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, false};
  constexpr MenuEntry kDownload{WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, false};
  constexpr MenuEntry kCopy{WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, false};
  const struct {
    const char* name;
    std::vector<MenuEntry> menu;
    // One flag for each entry of the menu, in its order. In "a group that empties" the second
    // separator would end up next to the first once both entries between them go, so only the
    // first is kept: 1, 1, 0, 0, 0, 1.
    std::vector<bool> kept;
  } cases[] = {
      {"the engine's link menu", {kOpen, kNewWindow, kDownload, kCopy}, {1, 0, 0, 1}},
      {"a group that empties",
       {kOpen, kSeparator, kNewWindow, kDownload, kSeparator, kCopy},
       {1, 1, 0, 0, 0, 1}},
      {"a group that empties at the end", {kOpen, kSeparator, kNewWindow}, {1, 0, 0}},
      {"a group that empties at the start", {kNewWindow, kSeparator, kCopy}, {0, 0, 1}},
      {"nothing left", {kNewWindow, kSeparator, kDownload}, {0, 0, 0}},
      {"separators as they were", {kOpen, kSeparator, kCopy}, {1, 1, 1}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop::EntriesKept(c.menu), c.kept) << c.name;
  }
}

// What the engine offered for the last menu, and what was left of it to show.
struct SeenMenus {
  std::vector<WebKitContextMenuAction> offered;
  std::vector<WebKitContextMenuAction> shown;
  // Raised last, after offered and shown are filled, so a test that sees it rise can read both.
  int menus = 0;
};

std::vector<WebKitContextMenuAction> Actions(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> actions;
  // The list stays the menu's own and is not freed here. A separator comes out as NO_ACTION.
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    actions.push_back(
        webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(item->data)));
  }
  return actions;
}

TEST(ContextMenuTest, ALinkAndAnImageOfferNoNewWindowAndNoDownload) {
  Desktop();
  PageServer server;
  ShownPage page;
  ASSERT_TRUE(page.NavigateAndWait(server.Url16("/menu.html"), "/menu.html"));

  SeenMenus seen;
  // Before any handler: the menu as the engine made it.
  const guint signal = g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW);
  // A hook runs ahead of the handlers connected to the view, so the actions are copied out before
  // the program can take entries from the same menu. It belongs to the signal, not to one view.
  const gulong hook = g_signal_add_emission_hook(
      signal, 0,
      +[](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
        // The values are the signal's arguments with the instance first: 0 is the web view, 1 the
        // menu.
        static_cast<SeenMenus*>(data)->offered =
            Actions(WEBKIT_CONTEXT_MENU(g_value_get_object(&values[1])));
        // TRUE keeps the hook for the next target; FALSE would remove it after the first menu.
        return TRUE;
      },
      &seen, nullptr);
  // After every handler: what is shown.
  const gulong after =
      g_signal_connect_after(page.View(), "context-menu",
                             G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu,
                                            WebKitHitTestResult*, gpointer data) -> gboolean {
                               auto* menus = static_cast<SeenMenus*>(data);
                               menus->shown = Actions(menu);
                               ++menus->menus;
                               // FALSE leaves the event unhandled, so the engine goes on to show
                               // the menu that the loop below waits for.
                               return FALSE;
                             }),
                             &seen);

  const struct {
    const char* name;
    const char* click;  // on the page at
    WebKitContextMenuAction kept;
  } targets[] = {
      {"link", "mousemove 50 50 click 3", WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
      {"image", "mousemove 50 150 click 3", WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD},
  };
  for (const auto& target : targets) {
    SCOPED_TRACE(target.name);
    const int before = seen.menus;
    ASSERT_TRUE(page.Send(target.click));
    ASSERT_TRUE(IterateUntil([&] { return seen.menus == before + 1; }));
    // Shown, then closed as a click elsewhere would, so that the next click reaches the page.
    GtkWidget* popover = nullptr;
    ASSERT_TRUE(IterateUntil([&] {
      popover = FindWidget(GTK_WIDGET(page.Window()), "GtkPopoverMenu");
      return popover != nullptr && gtk_widget_get_visible(popover);
    }));
    gtk_popover_popdown(GTK_POPOVER(popover));
    // A popover that was taken out of the window counts as closed just as a hidden one does.
    ASSERT_TRUE(IterateUntil([&] {
      GtkWidget* shown = FindWidget(GTK_WIDGET(page.Window()), "GtkPopoverMenu");
      return shown == nullptr || !gtk_widget_get_visible(shown);
    }));
    // Without this, the next check would also pass if the engine had stopped offering such
    // entries, and would prove nothing.
    EXPECT_TRUE(std::ranges::any_of(seen.offered, Dead)) << "the engine offered no dead entry";
    EXPECT_FALSE(std::ranges::any_of(seen.shown, Dead));
    EXPECT_NE(std::ranges::find(seen.shown, target.kept), seen.shown.end());
    // Everything else the engine offered stays, in its order.
    std::vector<WebKitContextMenuAction> alive;
    std::ranges::copy_if(seen.offered, std::back_inserter(alive),
                         [](WebKitContextMenuAction a) { return !Dead(a); });
    // Separators are left out of both lists, because the program may rightly drop some of them;
    // only the order of the real entries is compared.
    std::erase(alive, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION);
    std::vector<WebKitContextMenuAction> shown = seen.shown;
    std::erase(shown, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION);
    EXPECT_EQ(shown, alive);
  }
  // Both callbacks write to seen, a local, so they must be gone before it is.
  g_signal_handler_disconnect(page.View(), after);
  g_signal_remove_emission_hook(signal, hook);
}

}  // namespace
}  // namespace e2e
