// The modal message box of a report: owned by the active window, the program's other windows
// disabled, a nested main loop until the user answers.
#pragma once

#include <gtk/gtk.h>

#include <string_view>

#include "Platform.h"

namespace desktop {

class ErrorMessageBox final {
 public:
  ErrorMessageBox(std::u16string_view text, std::u16string_view caption,
                  backend::MessageBoxIcon icon);
  ~ErrorMessageBox();
  ErrorMessageBox(const ErrorMessageBox&) = delete;
  ErrorMessageBox& operator=(const ErrorMessageBox&) = delete;

  // Shows the box and returns when the user has closed it; timers and the web engine's events
  // go on meanwhile.
  void Run();

 private:
  static void OnResponse(GtkDialog* dialog, int response, gpointer self);
  static void OnDestroy(GtkWidget* dialog, gpointer self);

  GtkWindow* dialog_;
  GMainLoop* loop_ = nullptr;
  bool answered_ = false;
};

}  // namespace desktop
