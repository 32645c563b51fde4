// A page's alert, confirm, prompt or leave-page question, shown over the program's window while
// the page's process waits for the answer.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace desktop {

class ScriptDialogBox final {
 public:
  // Shows the page's dialog, modal over the window that holds the view.
  ScriptDialogBox(WebKitScriptDialog* dialog, WebKitWebView* view);
  // Closes the box; a question the user has not answered is answered as dismissed, so the page
  // goes on.
  ~ScriptDialogBox();
  ScriptDialogBox(const ScriptDialogBox&) = delete;
  ScriptDialogBox& operator=(const ScriptDialogBox&) = delete;

  // Answers for a program that takes the view to another page: no to the page's question, yes
  // to leaving it.
  void Dismiss();

 private:
  static void OnResponse(GtkDialog* box, int response, gpointer self);
  void Answer(bool confirmed);

  WebKitScriptDialog* dialog_;
  GtkWindow* box_;
  GtkEditable* entry_ = nullptr;  // a prompt's answer
  bool answered_ = false;
};

}  // namespace desktop
