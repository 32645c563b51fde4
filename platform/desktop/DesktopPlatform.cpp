#include "DesktopPlatform.h"

#include <gdk/wayland/gdkwayland.h>
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit/webkit.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "DesktopStyle.h"
#include "EngineFeatures.h"
#include "ErrorMessageBox.h"
#include "Exception.h"
#include "GdkClipboardGate.h"
#include "GlibTimer.h"
#include "GtkNativeWindow.h"
#include "LateXcbClipboard.h"
#include "Messages.h"
#include "RendererChoice.h"
#include "StartPage.h"
#include "Utf8.h"
#include "WaylandClipboard.h"
#include "WebKitWebViewHost.h"
#include "XcbClipboard.h"

namespace desktop {

namespace {

constexpr const char* kProgramName = "kumoyari";
// The icon files are named after the application id, as the desktop file names them.
constexpr const char* kIconName = KUMOYARI_APP_ID;
// The window's icon once the start is over: its theme lookup takes 12 ms of this thread, which
// the web process's own start waits on where the two share a core.
constexpr guint kIconDelayMs = 500;

// Where the program's own icons are: a folder the environment names, or the installation's.
std::string IconFolder() {
  if (const char* dir = g_getenv("KUMOYARI_ICON_DIR"); dir != nullptr && *dir != '\0') return dir;
  return InstalledShare("icons");
}

// A followed text's fingerprint, by which the window after a crash knows it.
supervise::Fingerprint FingerprintOf(std::string_view text) {
  supervise::Fingerprint fingerprint{};
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()),
                    static_cast<gssize>(text.size()));
  gsize length = fingerprint.size();
  g_checksum_get_digest(checksum, fingerprint.data(), &length);
  g_checksum_free(checksum);
  return fingerprint;
}

// The crashed text as the user is shown it: its start, and an ellipsis where it goes on.
std::string Shown(const supervise::FollowedText& text) {
  return text.cut ? text.start + "\u2026" : text.start;
}

void ServeStartPage(WebKitURISchemeRequest* request, gpointer crashedText) {
  if (g_strcmp0(webkit_uri_scheme_request_get_path(request), kStartPagePath) != 0) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const std::string html = StartPageHtml(*static_cast<const std::string*>(crashedText));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      g_memdup2(html.data(), html.size()), static_cast<gssize>(html.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(html.size()),
                                   "text/html; charset=utf-8");
  g_object_unref(stream);
}

// Where no clipboard can be watched: says why, once, through the usual report.
class UnavailableClipboard final : public backend::ClipboardDevice {
 public:
  explicit UnavailableClipboard(std::u16string reason)
      : generation_(backend::NextClipboardGeneration()), reason_(std::move(reason)) {}
  backend::ClipboardSnapshot Snapshot() override { return {generation_, std::nullopt, reason_}; }

 private:
  std::uint64_t generation_;
  std::u16string reason_;
};

bool IsSet(const char* variable) {
  const char* value = g_getenv(variable);
  return value != nullptr && *value != '\0';
}

// Whether a local X server listens at the display: a connection to its socket is taken. Only then
// is a failed open worth another try; a display on another host is not tried again.
bool LocalXServerListens(const char* display) {
  char* host = nullptr;
  int number = 0;
  if (display == nullptr || xcb_parse_display(display, &host, &number, nullptr) == 0) return false;
  const bool local = host[0] == '\0' || std::string_view(host) == "unix";
  std::free(host);
  if (!local) return false;
  // Where Xlib looks: the abstract name first, then the file of the same name.
  for (const bool abstract : {true, false}) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int length = std::snprintf(address.sun_path + (abstract ? 1 : 0),
                                     sizeof address.sun_path - 1, "/tmp/.X11-unix/X%d", number);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const socklen_t size = offsetof(sockaddr_un, sun_path) + length + (abstract ? 1 : 0);
    const bool taken = connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0;
    close(fd);
    if (taken) return true;
  }
  return false;
}

// An X server that resets, as one does when its last client leaves unless told not to, closes
// every connection it has not yet set up: a start that comes as another client leaves loses its
// first connection though the server is there. So while the server listens, the open is tried
// again for a short while; a display that is not there fails at once.
bool OpenDisplay() {
  if (gtk_init_check()) return true;
  constexpr gint64 kBound = 2 * G_USEC_PER_SEC;
  const gint64 deadline = g_get_monotonic_time() + kBound;
  for (gulong pause = 20'000; LocalXServerListens(g_getenv("DISPLAY")); pause *= 2) {
    // GTK is initialised by now; only its display is missing.
    if (GdkDisplay* display = gdk_display_open(nullptr)) {
      gdk_display_manager_set_default_display(gdk_display_manager_get(), display);
      return true;
    }
    if (g_get_monotonic_time() + static_cast<gint64>(pause) > deadline) break;
    g_usleep(pause);
  }
  return false;
}

void SettleStyle(DesktopStyle* style) {
  style->Settle();
}

// The theme's lookups and the icon's pictures in every size it has took longer than the rest of
// the window's first show (16 of 28 ms on X11): done once the window is up, or before a box
// that comes first. Window managers take an icon set later as readily.
void ShowProgramIcon() {
  static bool shown = false;
  if (std::exchange(shown, true)) return;
  if (const std::string icons = IconFolder(); !icons.empty()) {
    gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(gdk_display_get_default()),
                                   icons.c_str());
  }
  gtk_window_set_default_icon_name(kIconName);
  // The windows there are already: the default reaches only those made from now on.
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
    if (gtk_window_get_icon_name(window) == nullptr) gtk_window_set_icon_name(window, kIconName);
    g_object_unref(window);
  }
}

gboolean ShowProgramIconLater(gpointer) {
  ShowProgramIcon();
  return G_SOURCE_REMOVE;
}

}  // namespace

// A Wayland compositor with data control shows the clipboard to a client without focus: then
// the clipboard is watched there. Without it (mutter), XWayland's selection bridge serves X
// clients whether focused or not: the X11 device watches there, and the window stays a native
// Wayland client, drawn at the monitor's own scale. Decided before GTK starts; the X11 device
// itself is made after, beside the gate it may feed.
void DesktopPlatform::ChooseClipboard() {
  std::u16string waylandReason;
  if (IsSet("WAYLAND_DISPLAY")) {
    auto wayland = std::make_unique<WaylandClipboard>();
    if (wayland->Usable()) {
      clipboardName_ = "the Wayland clipboard through " + std::string(wayland->Protocol()) +
                       " on " + g_getenv("WAYLAND_DISPLAY");
      clipboard_ = std::move(wayland);
      return;
    }
    waylandReason = wayland->Reason();
  }
  if (IsSet("DISPLAY")) {
    clipboardName_ = std::string("the X11 CLIPBOARD on ") + g_getenv("DISPLAY") +
                     (IsSet("WAYLAND_DISPLAY") ? " (XWayland)" : "");
    return;
  }
  std::u16string reason =
      waylandReason.empty()
          ? Tr("there is no display to watch the clipboard of")
          : Tr("%s, and no X display (XWayland) is set to watch it through instead: copies are "
               "followed once the session runs XWayland",
               ToUtf8(waylandReason).c_str());
  clipboard_ = std::make_unique<UnavailableClipboard>(std::move(reason));
}

DesktopPlatform::DesktopPlatform(supervise::WindowStart start) : start_(std::move(start)) {
  // Debug messages too go where a desktop program's messages go; GLib's default puts them on
  // standard output. Set before anything can log.
  g_log_writer_default_set_use_stderr(TRUE);
  // WM_CLASS and the icon theme's lookups follow the program name.
  g_set_prgname(kProgramName);
  ChooseClipboard();
  // Without a device for it, GL is a software rasterizer, which the renderer choice below
  // leaves unused, as does cairo; a renderer the user chose may draw with it.
  const bool glOff =
      (!IsSet("GSK_RENDERER") || g_strcmp0(g_getenv("GSK_RENDERER"), "cairo") == 0) &&
      !HasGpuDevice();
  // Before GTK starts threads that read the environment.
  if (glOff) {
    KeepGdkFromGl();
    KeepWebEngineFromGl();
    ChooseRenderer(false);
  }
  if (!OpenDisplay()) {
    const char* display = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    throw Exception(UnicodeString(display != nullptr ? Tr("Cannot open the display %s", display)
                                  : IsSet("WAYLAND_DISPLAY")
                                      ? Tr("Cannot open the Wayland compositor %s", wayland)
                                      : Tr("Cannot open the display (DISPLAY is not set)")));
  }
  GdkDisplay* display = gdk_display_get_default();
  if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_program_class(display, kProgramName);
  // A Wayland compositor knows a window's program by its app id, the desktop file's name, as an
  // X11 window manager does by WM_CLASS; GTK gives the program's name.
  if (GDK_IS_WAYLAND_DISPLAY(display)) g_set_prgname(KUMOYARI_APP_ID);
  if (!glOff) {
    hardwareGl_ = HasHardwareGl(display);
    ChooseRenderer(hardwareGl_);
  }

  // Asked at once, to be answered while the window and the engine start; a theme the user named
  // in GTK_THEME is theirs to keep.
  if (!IsSet("GTK_THEME")) style_ = std::make_unique<DesktopStyle>();

  // GTK's own X11 clipboard is gated while the X11 device watches: the device tells the gate
  // when an owner's targets are few enough to let through. (With data control on Wayland and a
  // window put on X11 by GDK_BACKEND, nothing would, so there GTK's goes ungated.) A window on
  // Wayland has GTK's Wayland clipboard, which hears of offers only while focused and asks an
  // owner nothing until a paste: no owner can hold it, and it needs no gate. The X11 device
  // then watches through XWayland, which may still be starting: the window does not wait.
  if (clipboard_ == nullptr && GDK_IS_X11_DISPLAY(display)) {
    gtkClipboardGate_ = std::make_unique<GdkClipboardGate>(display);
    clipboard_ = std::make_unique<XcbClipboard>(
        [gate = gtkClipboardGate_.get()](std::uint32_t ownerTime, std::size_t targets) {
          gate->Allow(ownerTime, targets);
        });
  } else if (clipboard_ == nullptr) {
    clipboard_ = std::make_unique<LateXcbClipboard>();
  }

  // The text the last window crashed on is not followed at once into the same crash.
  if (start_.crashed) {
    crashedText_ = Shown(*start_.crashed);
    crashedClipboard_ = std::make_unique<backend::SkippedTextClipboard>(
        *clipboard_, [crashed = start_.crashed->fingerprint](const UnicodeString& offered) {
          return FingerprintOf(ToUtf8(offered.View())) == crashed;
        });
  }

  if (g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, G_LOG_DOMAIN) == FALSE) {
    g_debug("the window is drawn through %s", GDK_IS_WAYLAND_DISPLAY(display) ? "Wayland" : "X11");
    const backend::ClipboardSnapshot snapshot = clipboard_->Snapshot();
    const std::string watched =
        snapshot.failure ? "no clipboard: " + ToUtf8(*snapshot.failure) : clipboardName_;
    g_debug("watching %s", watched.c_str());
  }
}

DesktopPlatform::~DesktopPlatform() {
  if (networkSession_ != nullptr) g_object_unref(networkSession_);
  if (webContext_ != nullptr) g_object_unref(webContext_);
}

std::unique_ptr<backend::NativeWindow> DesktopPlatform::CreateWindow(
    backend::WindowEvents& events) {
  // Supervised, the program is the process that started this one.
  auto window = std::make_unique<GtkNativeWindow>(*this, events);
  g_signal_connect(window->Window(), "map", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     g_timeout_add(kIconDelayMs, &ShowProgramIconLater, nullptr);
                   }),
                   nullptr);
  // Before its first frame: a dark desktop's window is never drawn light first.
  if (style_ != nullptr) {
    g_signal_connect_swapped(window->Window(), "realize", G_CALLBACK(&SettleStyle), style_.get());
  }
  return window;
}

void DesktopPlatform::StartWebEngine() {
  if (webContext_ != nullptr) return;
  webContext_ = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(webContext_, kStartPageScheme, &ServeStartPage,
                                         &crashedText_, nullptr);
  // Pages from the web may not load or link to it.
  webkit_security_manager_register_uri_scheme_as_local(
      webkit_web_context_get_security_manager(webContext_), kStartPageScheme);

  g_autofree char* data = g_build_filename(g_get_user_data_dir(), kProgramName, nullptr);
  g_autofree char* cache = g_build_filename(g_get_user_cache_dir(), kProgramName, nullptr);
  networkSession_ = webkit_network_session_new(data, cache);
  // Without a file the session keeps cookies in memory only, and each run starts logged out.
  g_autofree char* cookies = g_build_filename(data, "cookies.sqlite", nullptr);
  webkit_cookie_manager_set_persistent_storage(
      webkit_network_session_get_cookie_manager(networkSession_), cookies,
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

std::unique_ptr<backend::WebView> DesktopPlatform::CreateWebView(
    backend::WebEvents& events, backend::NativeWindow& window,
    std::span<const std::uint8_t> controlData) {
  StartWebEngine();
  // Every window of this platform is one that CreateWindow made.
  auto host =
      std::make_unique<WebKitWebViewHost>(*this, webContext_, networkSession_, events,
                                          static_cast<GtkNativeWindow&>(window), controlData);
  // The page drawn on the CPU too where GL is software: 60 MiB less in the web process, and the
  // first page a quarter of a second sooner.
  WebKitSettings* settings = webkit_web_view_get_settings(host->View());
  if (!hardwareGl_) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (!ViewTransitionsDrawSafely(hardwareGl_)) KeepPagesFromViewTransitions(settings);
  if (supervise::CrashWitness* witness = start_.witness) {
    host->onNavigate = [witness](std::u16string_view url) {
      const std::string text = ToUtf8(url);
      witness->Follow(text, FingerprintOf(text));
    };
  }
  if (start_.held) {
    std::string why = ToUtf8(Tr("Its web engine crashed %s times within a minute.",
                                std::to_string(start_.crashes).c_str()));
    if (!crashedText_.empty()) {
      why += " " + TrUtf8("The last time, it followed this text:") + "\n\n" + crashedText_;
    }
    host->Hold(TrUtf8("kumoyari stopped loading pages"),
               why + "\n\n" + TrUtf8("Nothing is loaded until you copy another address."));
  }
  // Its first load starts the web process, which takes the longest of the start: under way
  // while the window maps, with the renderer settings above.
  host->StartEngine();
  return host;
}

std::unique_ptr<backend::Timer> DesktopPlatform::CreateTimer(unsigned intervalMs,
                                                             std::function<void()> tick) {
  return std::make_unique<GlibTimer>(*this, intervalMs, std::move(tick),
                                     [this] { return Clipboard().Reading(); });
}

backend::ClipboardDevice& DesktopPlatform::Clipboard() {
  if (crashedClipboard_ != nullptr) return *crashedClipboard_;
  return *clipboard_;
}

void DesktopPlatform::SetApplicationTitle(std::u16string_view title) {
  // GLib takes the application name once per process.
  static bool named = false;
  if (!named) {
    g_set_application_name(ToUtf8(title).c_str());
    named = true;
  }
}

void DesktopPlatform::MessageBox(std::u16string_view text, std::u16string_view caption,
                                 backend::MessageBoxIcon icon) {
  ShowProgramIcon();
  ErrorMessageBox box(text, caption, icon);
  box.Run();
}

void DesktopPlatform::RunLoop() {
  GMainLoop* outer = loop_;
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  g_main_loop_unref(loop_);
  loop_ = outer;
}

void DesktopPlatform::QuitLoop() {
  // The user's close is final: a crash from here on ends the program, not brings it back.
  if (start_.witness != nullptr) start_.witness->SetClosing();
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

void DesktopPlatform::Sleep(unsigned milliseconds) {
  g_usleep(static_cast<gulong>(milliseconds) * 1000);
}

int DesktopPlatform::ScreenPixelsPerInch() {
  int xftDpi = -1;
  g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &xftDpi, nullptr);
  if (xftDpi <= 0) return 96;
  return static_cast<int>(std::lround(xftDpi / 1024.0));
}

int DesktopPlatform::TextHeight(std::u16string_view fontName, int fontHeight) {
  const int fallback = std::abs(fontHeight);
  // A positive height is the cell height already, which is what is measured.
  if (fontHeight >= 0) return fallback;

  PangoFontMap* fontMap = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(fontMap);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, ToUtf8(fontName).c_str());
  pango_font_description_set_absolute_size(font, -fontHeight * PANGO_SCALE);
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, "0", -1);
  PangoRectangle logical{};
  pango_layout_get_pixel_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  pango_font_description_free(font);
  g_object_unref(context);
  return logical.height > 0 ? logical.height : fallback;
}

}  // namespace desktop
