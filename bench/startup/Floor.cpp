// The least WebKitGTK 6.0 program: a window, a view, and the address on its command line loaded
// at once, drawn with the renderers kumoyari chooses on the same machine. What no program on
// this engine can start faster than; the side-by-side bench measures it beside kumoyari.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "RendererChoice.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: %s ADDRESS\n", argv[0]);
    return 2;
  }
  const bool glOff = g_getenv("GSK_RENDERER") == nullptr && !desktop::HasGpuDevice();
  if (glOff) {
    desktop::KeepGdkFromGl();
    desktop::KeepWebEngineFromGl();
    desktop::ChooseRenderer(false);
  }
  g_set_prgname("webkit-floor");
  gtk_init();
  const bool hardwareGl = !glOff && desktop::HasHardwareGl(gdk_display_get_default());
  if (!glOff) desktop::ChooseRenderer(hardwareGl);

  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1240, 904);
  GtkWidget* view = webkit_web_view_new();
  if (!hardwareGl) {
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_window_set_child(GTK_WINDOW(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_window_present(GTK_WINDOW(window));

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer quit) -> gboolean {
                     g_main_loop_quit(static_cast<GMainLoop*>(quit));
                     return FALSE;
                   }),
                   loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}
