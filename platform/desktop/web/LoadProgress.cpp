#include "LoadProgress.h"

#include <algorithm>
#include <utility>

#include "LoadMachine.h"
#include "Messages.h"

namespace desktop {

namespace {

// Where the engine's estimate starts a load, before anything has arrived.
constexpr double kStartedFraction = 0.1;

bool IsDefaultPointer(GdkCursor* cursor) {
  if (cursor == nullptr) return true;
  const char* name = gdk_cursor_get_name(cursor);
  return name != nullptr && g_str_equal(name, "default");
}

// The theme's on-screen line is a pixel high, too thin to see at a glance, and its progress has
// negative margins and no width, which GTK warns of in every frame it is drawn.
void StyleLine(GdkDisplay* display) {
  static bool added = false;
  if (std::exchange(added, true)) return;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider,
                                  "progressbar.load-line > trough,"
                                  " progressbar.load-line > trough > progress"
                                  " { min-height: 3px; margin: 0; }"
                                  " progressbar.load-line > trough > progress { min-width: 2px; }",
                                  -1);
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace

LoadProgress::LoadProgress(GtkOverlay* overlay, WebKitWebView* view)
    : view_(view),
      bar_(gtk_progress_bar_new()),
      progressCursor_(gdk_cursor_new_from_name("progress", nullptr)) {
  // The theme's on-screen style: a line a few pixels high, its trough clear over the page.
  gtk_widget_add_css_class(bar_, "osd");
  gtk_widget_add_css_class(bar_, "load-line");
  StyleLine(gtk_widget_get_display(GTK_WIDGET(view)));
  gtk_widget_set_valign(bar_, GTK_ALIGN_START);
  gtk_widget_set_halign(bar_, GTK_ALIGN_FILL);
  // The page under it stays the pointer's and the keyboard's.
  gtk_widget_set_can_target(bar_, FALSE);
  gtk_widget_set_focusable(bar_, FALSE);
  gtk_accessible_update_property(GTK_ACCESSIBLE(bar_), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 TrUtf8("Loading").c_str(), -1);
  gtk_widget_set_visible(bar_, FALSE);
  gtk_overlay_add_overlay(overlay, bar_);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&LoadProgress::OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&LoadProgress::OnLoadFailed), this);
  g_signal_connect(view_, "notify::estimated-load-progress", G_CALLBACK(&LoadProgress::OnProgress),
                   this);
  g_signal_connect(view_, "notify::cursor", G_CALLBACK(&LoadProgress::OnCursor), this);
}

LoadProgress::~LoadProgress() {
  g_signal_handlers_disconnect_by_data(view_, this);
  if (GtkWidget* overlay = gtk_widget_get_parent(bar_)) {
    gtk_overlay_remove_overlay(GTK_OVERLAY(overlay), bar_);
  }
  if (progressCursor_ != nullptr) g_object_unref(progressCursor_);
  g_clear_object(&arrow_);
}

void LoadProgress::Begin() {
  asked_ = true;
  settled_ = false;
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), kStartedFraction);
  Show(true);
}

void LoadProgress::Taken(std::string_view uri) {
  asked_ = false;
  settled_ = false;
  loading_ = uri;
}

void LoadProgress::Redirected() {
  const char* uri = webkit_web_view_get_uri(view_);
  loading_ = uri != nullptr ? uri : "";
}

void LoadProgress::End() {
  asked_ = false;
  Show(false);
}

void LoadProgress::Show(bool shown) {
  if (shown_ == shown) return;
  shown_ = shown;
  gtk_widget_set_visible(bar_, shown);
  g_debug("load progress %s", shown ? "shown" : "gone");
  ShowPointer();
}

void LoadProgress::ShowProgress() {
  // The estimate of the load before this one still stands until this one has started.
  if (asked_) return;
  const double estimate = webkit_web_view_get_estimated_load_progress(view_);
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), std::max(estimate, kStartedFraction));
}

// Only the plain arrow becomes the progress pointer: over a link or text the page's own stays.
// The page's arrow comes back as it was: the engine sets a pointer only when the page's changes.
void LoadProgress::ShowPointer() {
  GtkWidget* widget = GTK_WIDGET(view_);
  GdkCursor* cursor = gtk_widget_get_cursor(widget);
  if (cursor == progressCursor_) {
    if (!shown_) gtk_widget_set_cursor(widget, arrow_);
  } else if (shown_ && IsDefaultPointer(cursor)) {
    g_set_object(&arrow_, cursor);
    gtk_widget_set_cursor(widget, progressCursor_);
  }
}

void LoadProgress::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* progress = static_cast<LoadProgress*>(self);
  switch (event) {
    case WEBKIT_LOAD_STARTED: {
      if (progress->asked_) break;
      // The empty page the window opens with is no load of the user's; as the first load it
      // may start under no address yet.
      const char* uri = webkit_web_view_get_uri(progress->view_);
      if (uri == nullptr || g_str_equal(uri, LoadMachine::kEmptyPageUri)) break;
      // The start of the load taken may come under the address of the page before it.
      if (progress->settled_) progress->loading_ = uri;
      progress->settled_ = false;
      progress->ShowProgress();
      progress->Show(true);
      break;
    }
    case WEBKIT_LOAD_COMMITTED:
      if (!progress->asked_) progress->settled_ = true;
      break;
    case WEBKIT_LOAD_FINISHED:
      // Also after a failure or a stop, which the engine ends with this too.
      if (!progress->asked_ && progress->settled_) progress->Show(false);
      break;
    case WEBKIT_LOAD_REDIRECTED:
      if (!progress->asked_) progress->Redirected();
      break;
  }
}

gboolean LoadProgress::OnLoadFailed(WebKitWebView* view, WebKitLoadEvent, char* uri, GError*,
                                    gpointer self) {
  // A load replaced by the one taken fails under its own address; a stopped one under the
  // address it was taken or started at, which the view may no longer name.
  auto* progress = static_cast<LoadProgress*>(self);
  if (!progress->asked_ && uri != nullptr &&
      (progress->loading_ == uri || g_strcmp0(uri, webkit_web_view_get_uri(view)) == 0)) {
    progress->settled_ = true;
  }
  return FALSE;
}

void LoadProgress::OnProgress(GObject*, GParamSpec*, gpointer self) {
  static_cast<LoadProgress*>(self)->ShowProgress();
}

void LoadProgress::OnCursor(GObject*, GParamSpec*, gpointer self) {
  auto* progress = static_cast<LoadProgress*>(self);
  if (progress->shown_) progress->ShowPointer();
}

}  // namespace desktop
