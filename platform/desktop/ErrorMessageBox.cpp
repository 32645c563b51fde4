#include "ErrorMessageBox.h"

#include <vector>

#include "Utf8.h"

namespace desktop {

namespace {

// The program's windows, not this process's other toplevels (there are none); each with a
// reference of its own.
std::vector<GtkWindow*> Toplevels() {
  std::vector<GtkWindow*> windows;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    // g_list_model_get_item hands over a reference, which Run drops once the windows are enabled
    // again.
    windows.push_back(GTK_WINDOW(g_list_model_get_item(toplevels, i)));
  }
  return windows;
}

GtkWindow* ActiveWindow(const std::vector<GtkWindow*>& windows) {
  for (GtkWindow* window : windows) {
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_is_active(window)) return window;
  }
  return nullptr;
}

}  // namespace

ErrorMessageBox::ErrorMessageBox(std::u16string_view text, std::u16string_view caption,
                                 backend::MessageBoxIcon icon) {
  const GtkMessageType type =
      icon == backend::MessageBoxIcon::Error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_OTHER;
  // The text goes in as an argument to "%s", so a percent sign in a message is not read as a
  // format.
  dialog_ = GTK_WINDOW(gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                              ToUtf8(text).c_str()));
  g_object_ref(dialog_);
  gtk_window_set_title(dialog_, ToUtf8(caption).c_str());
  if (icon == backend::MessageBoxIcon::Error) {
    // GTK 4 message dialogs draw no icon of their own.
    GtkWidget* image = gtk_image_new_from_icon_name("dialog-error");
    gtk_image_set_pixel_size(GTK_IMAGE(image), 48);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog_));
    gtk_box_prepend(GTK_BOX(area), image);
  }
  g_signal_connect(dialog_, "response", G_CALLBACK(&ErrorMessageBox::OnResponse), this);
  g_signal_connect(dialog_, "destroy", G_CALLBACK(&ErrorMessageBox::OnDestroy), this);
}

ErrorMessageBox::~ErrorMessageBox() {
  // Disconnected first, or destroying the dialog would call OnDestroy on an object already being
  // torn down.
  g_signal_handlers_disconnect_by_data(dialog_, this);
  gtk_window_destroy(dialog_);
  g_object_unref(dialog_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

void ErrorMessageBox::Run() {
  std::vector<GtkWindow*> windows = Toplevels();
  GtkWindow* owner = ActiveWindow(windows);
  if (owner != nullptr) gtk_window_set_transient_for(dialog_, owner);

  std::vector<GtkWindow*> disabled;
  for (GtkWindow* window : windows) {
    if (window != dialog_ && gtk_widget_get_sensitive(GTK_WIDGET(window))) {
      gtk_widget_set_sensitive(GTK_WIDGET(window), FALSE);
      disabled.push_back(window);
    }
  }

  gtk_window_present(dialog_);
  // Where no other client may list a Wayland window, what a test or a user at a terminal has.
  g_debug("a report is shown");
  if (!answered_) {
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
  }
  gtk_widget_set_visible(GTK_WIDGET(dialog_), FALSE);
  g_debug("the report is closed");

  for (GtkWindow* window : disabled) gtk_widget_set_sensitive(GTK_WIDGET(window), TRUE);
  for (GtkWindow* window : windows) g_object_unref(window);
}

void ErrorMessageBox::OnResponse(GtkDialog*, int, gpointer self) {
  auto* box = static_cast<ErrorMessageBox*>(self);
  box->answered_ = true;
  if (box->loop_ != nullptr) g_main_loop_quit(box->loop_);
}

// A dialog destroyed without a response still has to end the nested loop.
void ErrorMessageBox::OnDestroy(GtkWidget* dialog, gpointer self) {
  OnResponse(GTK_DIALOG(dialog), GTK_RESPONSE_NONE, self);
}

}  // namespace desktop
