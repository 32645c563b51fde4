/*
 * Puts a page's script dialog into a modal GTK box and passes the user's answer back to the page.
 * The constructor builds and presents the box without waiting, so the answer comes later: from a
 * button, from Dismiss, or from the destructor. All three go through Answer, which lets just the
 * first one count.
 */
#include "ScriptDialogBox.h"

#include <string>

namespace desktop {

namespace {

// The site that asks, which a page cannot fake in its message; the address if it has no host.
std::string Asker(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return "kumoyari";
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  std::string host = parsed != nullptr && g_uri_get_host(parsed) != nullptr ? g_uri_get_host(parsed)
                                                                            : std::string(uri);
  if (parsed != nullptr) g_uri_unref(parsed);
  return host;
}

}  // namespace

ScriptDialogBox::ScriptDialogBox(WebKitScriptDialog* dialog, WebKitWebView* view)
    : dialog_(webkit_script_dialog_ref(dialog)) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog_);
  const bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  const bool leaving = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
  GtkWindow* owner = root != nullptr && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;

  // The message goes in through "%s", since a page's text may itself hold percent signs.
  box_ = GTK_WINDOW(gtk_message_dialog_new(owner, GTK_DIALOG_MODAL,
                                           question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                           leaving    ? GTK_BUTTONS_NONE
                                           : question ? GTK_BUTTONS_OK_CANCEL
                                                      : GTK_BUTTONS_OK,
                                           "%s", webkit_script_dialog_get_message(dialog_)));
  // Our own reference keeps box_ valid for the destructor even if GTK drops the window earlier.
  g_object_ref(box_);
  gtk_window_set_title(box_, Asker(view).c_str());
  // These buttons reuse the OK and Cancel responses, so OnResponse needs no case of its own for
  // leaving.
  if (leaving) {
    gtk_dialog_add_button(GTK_DIALOG(box_), "このページに留まる", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box_), "このページを離れる", GTK_RESPONSE_OK);
  }
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    GtkWidget* entry = gtk_entry_new();
    gtk_editable_set_text(GTK_EDITABLE(entry),
                          webkit_script_dialog_prompt_get_default_text(dialog_));
    // Enter in the field gives the default response, set to OK below.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box_))), entry);
    entry_ = GTK_EDITABLE(entry);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(box_), GTK_RESPONSE_OK);
  g_signal_connect(box_, "response", G_CALLBACK(&ScriptDialogBox::OnResponse), this);
  gtk_window_present(box_);
}

ScriptDialogBox::~ScriptDialogBox() {
  // Disconnected first, so that nothing the teardown emits reaches an object being destroyed.
  g_signal_handlers_disconnect_by_data(box_, this);
  Answer(false);
  gtk_window_destroy(box_);
  g_object_unref(box_);
  webkit_script_dialog_unref(dialog_);
}

void ScriptDialogBox::Dismiss() {
  // True only for the leave-page question; a confirm gets no, and a prompt gets no text.
  Answer(webkit_script_dialog_get_dialog_type(dialog_) ==
         WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM);
  gtk_widget_set_visible(GTK_WIDGET(box_), FALSE);
}

void ScriptDialogBox::OnResponse(GtkDialog*, int response, gpointer self) {
  auto* box = static_cast<ScriptDialogBox*>(self);
  // Any response other than OK, such as closing the box, counts as no.
  box->Answer(response == GTK_RESPONSE_OK);
  gtk_widget_set_visible(GTK_WIDGET(box->box_), FALSE);
}

void ScriptDialogBox::Answer(bool confirmed) {
  // Dismiss or a button is followed by the destructor's Answer(false), which must not overwrite
  // the first answer or close the dialog twice.
  if (answered_) return;
  answered_ = true;
  switch (webkit_script_dialog_get_dialog_type(dialog_)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog_, confirmed);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      if (confirmed) webkit_script_dialog_prompt_set_text(dialog_, gtk_editable_get_text(entry_));
      break;
    default:
      break;
  }
  webkit_script_dialog_close(dialog_);
}

}  // namespace desktop
