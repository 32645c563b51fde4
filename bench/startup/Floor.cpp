// The least WebKitGTK 6.0 program: a window, a view, and the address on its command line loaded
// at once, drawn with the renderers kumoyari chooses on the same machine. What no program on
// this engine can start faster than; the side-by-side bench measures it beside kumoyari. Given a
// file too, it saves there the engine's own snapshot of the page once loaded, at the density the
// view draws it, and ends: a picture where the compositor gives none.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "RendererChoice.h"

namespace {

struct Snapshot {
  const char* file;
  GMainLoop* loop;
  int status = 1;
};

void OnSnapshot(GObject* view, GAsyncResult* result, gpointer data) {
  auto* snapshot = static_cast<Snapshot*>(data);
  GError* error = nullptr;
  GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (texture == nullptr) {
    g_printerr("no snapshot: %s\n", error->message);
    g_error_free(error);
  } else {
    g_print("%dx%d pixels for a view of %dx%d\n", gdk_texture_get_width(texture),
            gdk_texture_get_height(texture), gtk_widget_get_width(GTK_WIDGET(view)),
            gtk_widget_get_height(GTK_WIDGET(view)));
    if (gdk_texture_save_to_png(texture, snapshot->file)) snapshot->status = 0;
    g_object_unref(texture);
  }
  g_main_loop_quit(snapshot->loop);
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, &OnSnapshot, data);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    g_printerr("usage: %s ADDRESS [SNAPSHOT.png]\n", argv[0]);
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
  Snapshot snapshot{argc == 3 ? argv[2] : nullptr, loop};
  if (snapshot.file != nullptr) {
    g_signal_connect(view, "load-changed", G_CALLBACK(&OnLoadChanged), &snapshot);
  }
  g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer quit) -> gboolean {
                     g_main_loop_quit(static_cast<GMainLoop*>(quit));
                     return FALSE;
                   }),
                   loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return snapshot.file != nullptr ? snapshot.status : 0;
}
