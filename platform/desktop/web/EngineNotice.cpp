#include "EngineNotice.h"

namespace desktop {

EngineNotice::EngineNotice(GtkOverlay* overlay, const std::string& heading, const std::string& text)
    : overlay_(overlay), box_(gtk_box_new(GTK_ORIENTATION_VERTICAL, 12)) {
  // The theme's view background, light or dark as the desktop is, over the whole page.
  gtk_widget_add_css_class(box_, "view");
  gtk_widget_set_hexpand(box_, TRUE);
  gtk_widget_set_vexpand(box_, TRUE);
  GtkWidget* title = gtk_label_new(heading.c_str());
  gtk_widget_add_css_class(title, "title-1");
  GtkWidget* body = gtk_label_new(text.c_str());
  gtk_label_set_wrap(GTK_LABEL(body), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(body), 60);
  gtk_label_set_justify(GTK_LABEL(body), GTK_JUSTIFY_CENTER);
  // The reason may be worth copying into a report.
  gtk_label_set_selectable(GTK_LABEL(body), TRUE);
  for (GtkWidget* label : {title, body}) {
    gtk_widget_set_margin_start(label, 24);
    gtk_widget_set_margin_end(label, 24);
    gtk_box_append(GTK_BOX(box_), label);
  }
  gtk_widget_set_valign(title, GTK_ALIGN_END);
  gtk_widget_set_vexpand(title, TRUE);
  gtk_widget_set_valign(body, GTK_ALIGN_START);
  gtk_widget_set_vexpand(body, TRUE);
  gtk_overlay_add_overlay(overlay_, box_);
}

EngineNotice::~EngineNotice() {
  gtk_overlay_remove_overlay(overlay_, box_);
}

}  // namespace desktop
