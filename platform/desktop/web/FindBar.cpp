/*
 * Puts the web view inside an overlay and floats a search bar over it, built on opening and thrown
 * away on closing. Typing starts a search in the view's find controller, whose signals later
 * report the outcome in the status label. Enter, the arrow buttons and the entry's own match
 * shortcuts all step through the same two handlers. The bar's widget pointers are set and cleared
 * together, and a null bar pointer means closed.
 */
#include "FindBar.h"

#include "Messages.h"
#include "Utf8.h"

namespace desktop {

namespace {

// Wrapping lets next and previous go on from the other end of the page instead of stopping at the
// last match.
constexpr guint kFindOptions =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// The handler gets `self` as its user data, so it must be the FindBar. Not taking focus on click
// leaves the cursor in the entry, and the user can go on typing after stepping through matches.
GtkWidget* IconButton(const char* icon, const char* tooltip, GCallback clicked, gpointer self) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon);
  gtk_widget_set_tooltip_text(button, ToUtf8(Tr(tooltip)).c_str());
  gtk_widget_set_focus_on_click(button, FALSE);
  g_signal_connect(button, "clicked", clicked, self);
  return button;
}

}  // namespace

FindBar::FindBar(GtkWindow* window, WebKitWebView* view)
    : overlay_(GTK_OVERLAY(gtk_overlay_new())),
      view_(view),
      find_(webkit_web_view_get_find_controller(view)) {
  // Kept until the host is done with the view, whatever happens to the window first.
  g_object_ref_sink(overlay_);
  // From here the overlay is the view's parent, so the view must not already have another one.
  gtk_overlay_set_child(overlay_, GTK_WIDGET(view_));
  gtk_window_set_child(window, GTK_WIDGET(overlay_));
  g_signal_connect(find_, "found-text", G_CALLBACK(&FindBar::OnFound), this);
  g_signal_connect(find_, "failed-to-find-text", G_CALLBACK(&FindBar::OnNotFound), this);
}

// The find controller belongs to the view, which may outlive this object, so its handlers go
// first. The entry's are disconnected only while a bar exists, as the pointers are null otherwise.
FindBar::~FindBar() {
  g_signal_handlers_disconnect_by_data(find_, this);
  if (bar_ != nullptr) {
    g_signal_handlers_disconnect_by_data(entry_, this);
    g_signal_handlers_disconnect_by_data(text_, this);
  }
  GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(overlay_));
  // The window may already have dropped the overlay, or be gone: only a parent that is still a
  // window is asked to let go of it.
  if (parent != nullptr && GTK_IS_WINDOW(parent)) gtk_window_set_child(GTK_WINDOW(parent), nullptr);
  // Takes the view out of the overlay, so that it is not left as the child of a widget this object
  // gives up.
  gtk_overlay_set_child(overlay_, nullptr);
  g_object_unref(overlay_);
}

void FindBar::Open() {
  if (bar_ == nullptr) {
    entry_ = gtk_search_entry_new();
    gtk_editable_set_width_chars(GTK_EDITABLE(entry_), 24);
    g_signal_connect(entry_, "search-changed", G_CALLBACK(&FindBar::OnChanged), this);
    g_signal_connect(entry_, "next-match", G_CALLBACK(&FindBar::OnNext), this);
    g_signal_connect(entry_, "previous-match", G_CALLBACK(&FindBar::OnPrevious), this);
    // The search entry only wraps a GtkText, and preedit-changed is a signal of that inner widget.
    // The pointer is kept so that its handler can be disconnected later.
    text_ = gtk_editable_get_delegate(GTK_EDITABLE(entry_));
    g_signal_connect(text_, "preedit-changed", G_CALLBACK(&FindBar::OnPreedit), this);
    // Enter and Shift+Enter, before the entry takes Enter as its own.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(&FindBar::OnKey), this);
    gtk_widget_add_controller(entry_, keys);

    status_ = gtk_label_new(nullptr);
    gtk_widget_add_css_class(status_, "dim-label");

    bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_add_css_class(bar_, "app-notification");
    gtk_widget_set_halign(bar_, GTK_ALIGN_END);
    gtk_widget_set_valign(bar_, GTK_ALIGN_START);
    gtk_widget_set_margin_end(bar_, 16);
    gtk_box_append(GTK_BOX(bar_), entry_);
    gtk_box_append(GTK_BOX(bar_), status_);
    gtk_box_append(GTK_BOX(bar_), IconButton("go-up-symbolic", "Previous match",
                                             G_CALLBACK(&FindBar::OnPrevious), this));
    gtk_box_append(GTK_BOX(bar_), IconButton("go-down-symbolic", "Next match",
                                             G_CALLBACK(&FindBar::OnNext), this));
    gtk_box_append(GTK_BOX(bar_), IconButton("window-close-symbolic", "Close the find bar",
                                             G_CALLBACK(&FindBar::OnClose), this));
    gtk_overlay_add_overlay(overlay_, bar_);
  }
  gtk_widget_grab_focus(entry_);
  // An end of -1 means the end of the text: typing replaces the earlier search.
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
}

void FindBar::Close() {
  if (bar_ == nullptr) return;
  // Ends the search, which also clears the highlighted matches from the page.
  webkit_find_controller_search_finish(find_);
  g_signal_handlers_disconnect_by_data(entry_, this);
  g_signal_handlers_disconnect_by_data(text_, this);
  gtk_overlay_remove_overlay(overlay_, bar_);
  // Removing the overlay child drops the widgets, so no pointer to them may remain. The null bar
  // pointer also makes the next opening build a new one.
  bar_ = entry_ = status_ = nullptr;
  text_ = nullptr;
  // With its handler disconnected, nothing else would reset this if the bar closed in
  // mid-composition, and BrowserKeys would go on leaving every key press to the input method.
  composing_ = false;
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void FindBar::Search() {
  const char* text = gtk_editable_get_text(GTK_EDITABLE(entry_));
  // Empty text has nothing to look for, so the old marks and any "No matches" are cleared instead.
  if (*text == '\0') {
    webkit_find_controller_search_finish(find_);
    SetStatus("");
    return;
  }
  // G_MAXUINT puts no practical limit on the number of matches highlighted. The result comes
  // later, through OnFound or OnNotFound.
  webkit_find_controller_search(find_, text, kFindOptions, G_MAXUINT);
}

void FindBar::SetStatus(const char* text) {
  // A search's result can arrive after the bar was closed, when there is no label to write to.
  if (status_ != nullptr) gtk_label_set_text(GTK_LABEL(status_), text);
}

void FindBar::OnChanged(GtkSearchEntry*, gpointer self) {
  static_cast<FindBar*>(self)->Search();
}

void FindBar::OnPreedit(GtkText*, const char* preedit, gpointer self) {
  // An empty preedit string means that the composition was committed or cancelled.
  static_cast<FindBar*>(self)->composing_ = preedit != nullptr && *preedit != '\0';
}

// Serves the entry's signal, the button and OnKey, which passes a null widget, so the widget
// argument must stay unused. With an empty entry there is no search to step through.
void FindBar::OnNext(GtkWidget*, gpointer self) {
  auto* bar = static_cast<FindBar*>(self);
  if (*gtk_editable_get_text(GTK_EDITABLE(bar->entry_)) != '\0') {
    webkit_find_controller_search_next(bar->find_);
  }
}

void FindBar::OnPrevious(GtkWidget*, gpointer self) {
  auto* bar = static_cast<FindBar*>(self);
  if (*gtk_editable_get_text(GTK_EDITABLE(bar->entry_)) != '\0') {
    webkit_find_controller_search_previous(bar->find_);
  }
}

void FindBar::OnClose(GtkWidget*, gpointer self) {
  static_cast<FindBar*>(self)->Close();
}

gboolean FindBar::OnKey(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state,
                        gpointer self) {
  // Enter commits what an input method composes.
  if (static_cast<FindBar*>(self)->composing_) return FALSE;
  // Any other key goes on to the entry as ordinary typing.
  if (keyval != GDK_KEY_Return && keyval != GDK_KEY_KP_Enter && keyval != GDK_KEY_ISO_Enter) {
    return FALSE;
  }
  if (state & GDK_SHIFT_MASK) {
    OnPrevious(nullptr, self);
  } else {
    OnNext(nullptr, self);
  }
  // Taking the key in the capture phase keeps the entry from also handling Enter itself.
  return TRUE;
}

void FindBar::OnFound(WebKitFindController*, guint, gpointer self) {
  // A match only clears an earlier "No matches"; the number of matches is not shown.
  static_cast<FindBar*>(self)->SetStatus("");
}

void FindBar::OnNotFound(WebKitFindController*, gpointer self) {
  static_cast<FindBar*>(self)->SetStatus(ToUtf8(Tr("No matches")).c_str());
}

}  // namespace desktop
