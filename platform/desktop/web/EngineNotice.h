// What stands in place of the page while the web engine is held: words of the window's own,
// drawn by GTK, since the engine cannot show a page then. It covers the view until destroyed.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace desktop {

class EngineNotice {
 public:
  EngineNotice(GtkOverlay* overlay, const std::string& heading, const std::string& text);
  ~EngineNotice();
  EngineNotice(const EngineNotice&) = delete;
  EngineNotice& operator=(const EngineNotice&) = delete;

 private:
  GtkOverlay* overlay_;
  GtkWidget* box_;
};

}  // namespace desktop
