/*
 * Drives real web views in a real window for the tests and records what they do. ShownPage builds
 * the window, the view and a LoadWatch on the one shared platform, and its sink collects the
 * events the view reports. PageServer runs a local server as a child process and reads back the
 * requests it logged. Waiting is done by turning the main loop until a condition holds, so
 * callbacks run on the test's own thread while it waits. Input goes through xdotool to the X
 * window, which must be mapped and active first.
 */
#include "Support.h"

#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "ControlData.h"
#include "GtkNativeWindow.h"
#include "ProcStatus.h"
#include "RunUntil.h"
#include "Utf8.h"

// Last: Xlib's macros would clash with the headers above.
#include <gdk/x11/gdkx.h>

namespace e2e {

// Made on the first call and registered as the current backend before anyone can use it. It is
// never deleted, so the pointer handed to SetCurrent stays valid until the process ends.
desktop::DesktopPlatform& Desktop() {
  static desktop::DesktopPlatform* platform = [] {
    auto* made = new desktop::DesktopPlatform();
    backend::SetCurrent(made);
    return made;
  }();
  return *platform;
}

bool IterateUntil(const std::function<bool()>& done, std::chrono::milliseconds guard) {
  return RunUntil(done, guard);
}

bool RecordingSink::BeforeNavigate(std::u16string_view url) {
  // insideCall is copied into each event, so a test can tell what arrived while an InsideCall
  // scope was open from what the main loop delivered later.
  events.push_back({WebEvent::BeforeNavigate, std::u16string(url), insideCall});
  return cancelNavigations;
}

bool RecordingSink::NewWindow() {
  events.push_back({WebEvent::NewWindow, {}, insideCall});
  return cancelPopups;
}

int RecordingSink::Count(WebEvent id) const {
  int count = 0;
  for (const RecordedEvent& event : events) count += event.id == id ? 1 : 0;
  return count;
}

// Both handlers get this as their data, so the object must stay at its address while connected.
// The view is held without a reference and has to outlive the watch.
LoadWatch::LoadWatch(WebKitWebView* view) : view_(view) {
  g_signal_connect(view_, "load-changed", G_CALLBACK(&LoadWatch::OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&LoadWatch::OnLoadFailed), this);
}

gboolean LoadWatch::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error,
                                 gpointer self) {
  auto* watch = static_cast<LoadWatch*>(self);
  // WebKit emits load-failed before the finished event of the same load, so OnLoadChanged sees
  // this flag in time to leave the address out of uris.
  watch->failed_ = true;
  watch->Record(std::string("failed ") + uri + ": " + error->message);
  // FALSE lets WebKit go on with its own handling of the failure.
  return FALSE;
}

LoadWatch::~LoadWatch() {
  // Matching by data removes both handlers at once. Without it a later load would call into a
  // destroyed watch.
  g_signal_handlers_disconnect_by_data(view_, this);
}

void LoadWatch::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* watch = static_cast<LoadWatch*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string shown = uri != nullptr ? uri : "";
  if (event == WEBKIT_LOAD_STARTED) {
    // Every start clears what the previous load left, so neither its failure nor its address is
    // counted for this one.
    watch->failed_ = false;
    watch->committed_.clear();
    watch->started.push_back(shown);
    watch->Record("started " + shown);
  } else if (event == WEBKIT_LOAD_REDIRECTED) {
    watch->Record("redirected " + shown);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    watch->committed_ = shown;
    watch->Record("committed " + shown);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // finished counts failed loads too, uris only the others: one good load and one failed one
    // leave finished at 2 and uris with one entry.
    ++watch->finished;
    // A load that another one replaced ends too; by then the view names the one that follows.
    if (!watch->failed_) watch->uris.push_back(watch->committed_);
    watch->Record("finished " + shown);
  }
}

void LoadWatch::Record(const std::string& event) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - since_)
                      .count();
  history_.push_back(std::to_string(ms) + " ms: " + event);
}

std::string LoadWatch::History() const {
  std::string text = "load events:";
  for (const std::string& line : history_) text += "\n  " + line;
  if (history_.empty()) text += " none";
  return text + "\nnow " + (webkit_web_view_is_loading(view_) ? "loading " : "showing ") +
         (webkit_web_view_get_uri(view_) != nullptr ? webkit_web_view_get_uri(view_) : "nothing");
}

// since is the size of uris taken before navigating, so an older load of the same page does not
// count. With two entries at that time the search starts at index 2, and until a third arrives the
// answer is false.
bool LoadWatch::FinishedSince(std::size_t since, const std::string& suffix) const {
  for (std::size_t i = since; i < uris.size(); ++i) {
    if (uris[i].ends_with(suffix)) return true;
  }
  return false;
}

namespace {}  // namespace

std::vector<int> WebProcesses() {
  std::map<std::string, std::string> parentOf;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    // Only the all-digit names in /proc are processes; entries such as "self" are passed over.
    if (pid.find_first_not_of("0123456789") == std::string::npos) {
      parentOf[pid] = StatusField(pid, "PPid");
    }
  }
  // The web process sits below the sandbox's processes, all started by this one.
  std::set<std::string> ours{std::to_string(getpid())};
  // One pass is not enough, because the map orders process ids as text: "1000" comes before its
  // parent "999". The first pass then adds only 999, the second adds 1000, and the loop ends after
  // a pass that adds nothing.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : parentOf) {
      if (ours.count(parent) != 0 && ours.insert(pid).second) grew = true;
    }
  }
  std::vector<int> found;
  for (const std::string& pid : ours) {
    // The kernel keeps 15 characters of the name: WebKitWebProcess.
    if (StatusField(pid, "Name") == "WebKitWebProces") found.push_back(std::stoi(pid));
  }
  return found;
}

int KillWebProcesses() {
  int killed = 0;
  for (const int pid : WebProcesses()) {
    // A process may have ended since it was listed; kill then fails and it is not counted.
    if (kill(pid, SIGKILL) == 0) ++killed;
  }
  return killed;
}

// Searches depth first, starting with root itself, and returns the first match in child order. The
// type name must match exactly, so a subclass is not found. The result is borrowed from the widget
// tree.
GtkWidget* FindWidget(GtkWidget* root, const char* typeName) {
  if (g_strcmp0(G_OBJECT_TYPE_NAME(root), typeName) == 0) return root;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = FindWidget(child, typeName)) return found;
  }
  return nullptr;
}

// Turns WebKit's asynchronous call into a blocking one by running the main loop until the callback
// has set done. A script error comes back as text starting with "error: ". If the wait runs out,
// the test is marked failed and the text is empty.
std::string Evaluate(WebKitWebView* view, const std::string& script) {
  struct Result {
    bool done = false;
    std::string text;
  };
  // Shared with the callback: a page that never answers must not have it write to a stack
  // frame that is gone.
  auto result = std::make_shared<Result>();
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        // The callback's data is a shared_ptr on the heap, since a gpointer cannot carry ownership
        // itself. Taking it into a unique_ptr frees it on leaving, which drops the callback's
        // share of the result.
        std::unique_ptr<std::shared_ptr<Result>> held(static_cast<std::shared_ptr<Result>*>(data));
        Result* out = held->get();
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, &error);
        if (value != nullptr) {
          g_autofree char* text = jsc_value_to_string(value);
          out->text = text != nullptr ? text : "";
          g_object_unref(value);
        } else {
          out->text = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        }
        out->done = true;
      },
      new std::shared_ptr<Result>(result));
  EXPECT_TRUE(IterateUntil([&] { return result->done; })) << "script did not finish: " << script;
  return result->text;
}

// False means only that xdotool is not installed, so a caller can tell that case apart. A run that
// fails is reported as a test failure, and the answer is still true.
bool Xdotool(const std::string& arguments) {
  g_autofree char* program = g_find_program_in_path("xdotool");
  if (program == nullptr) return false;
  const std::string command = std::string(program) + " " + arguments;
  int status = 0;
  EXPECT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr));
  EXPECT_EQ(status, 0) << command;
  return true;
}

PageServer::PageServer(int port, bool tls) : tls_(tls) {
  g_autofree char* folder = g_dir_make_tmp("kumoyari-pages-XXXXXX", nullptr);
  folder_ = folder;
  log_ = folder_ + "/requests.log";
  std::ofstream(log_).flush();
  std::vector<std::string> argv = {KUMOYARI_PYTHON, KUMOYARI_PAGE_SERVER, log_, "--port",
                                   std::to_string(port)};
  GError* error = nullptr;
  if (tls) {
    const std::string cert = folder_ + "/cert.pem", key = folder_ + "/key.pem";
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "
        "/CN=127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "'";
    gint status = 0;
    g_autofree char* out = nullptr;
    g_autofree char* err = nullptr;
    // The spawn call returns TRUE once openssl has run, whatever its outcome, so the exit status
    // needs its own check. In that case error is still null, which g_clear_error accepts.
    if (!g_spawn_command_line_sync(command.c_str(), &out, &err, &status, &error) || status != 0) {
      ADD_FAILURE() << "openssl made no certificate";
      g_clear_error(&error);
      return;
    }
    argv.insert(argv.end(), {"--tls", cert, key});
  }
  std::vector<const char*> args;
  // These pointers borrow from the strings in argv, so argv must be complete before this loop. The
  // closing null marks the end of the list for g_subprocess_newv.
  for (const std::string& arg : argv) args.push_back(arg.c_str());
  args.push_back(nullptr);
  // The server ends when its stdin closes, so a test that dies takes it along.
  process_ = g_subprocess_newv(
      args.data(),
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE),
      &error);
  if (process_ == nullptr) {
    ADD_FAILURE() << "page server: " << error->message;
    g_clear_error(&error);
    return;
  }
  GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
  // The first line the server prints is its port. This read blocks until that line arrives, so the
  // constructor does not return before the port is known; if the output ends first, line is null.
  g_autofree char* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
  g_object_unref(out);
  if (line != nullptr) port_ = std::atoi(line);
  if (port_ == 0) ADD_FAILURE() << "page server gave no port";
}

PageServer::~PageServer() {
  if (process_ != nullptr) {
    g_subprocess_force_exit(process_);
    // Waits until the killed server is really gone, so it no longer writes to the log when the
    // folder is removed below.
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
  std::filesystem::remove_all(folder_);
}

int FreePort() {
  GSocket* socket =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  // Port 0 asks the kernel to choose a free port, which is then read back from the bound socket.
  // Closing the socket releases the port, so nothing reserves it after the return. A result of 0
  // means that no port could be bound.
  GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
  int port = 0;
  if (socket != nullptr && g_socket_bind(socket, any, FALSE, nullptr)) {
    if (GSocketAddress* bound = g_socket_get_local_address(socket, nullptr)) {
      port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
      g_object_unref(bound);
    }
  }
  g_object_unref(any);
  g_object_unref(loopback);
  if (socket != nullptr) g_object_unref(socket);
  return port;
}

std::string PageServer::Host() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string PageServer::Url(const std::string& path) const {
  return (tls_ ? "https://" : "http://") + Host() + path;
}

std::u16string PageServer::Url16(const std::string& path) const {
  return desktop::FromUtf8(Url(path).c_str());
}

std::vector<std::string> PageServer::Requests() const {
  std::vector<std::string> lines;
  // The log is read afresh on each call, so the result holds what the server has written up to
  // now.
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int PageServer::RequestsOf(const std::string& pathAndQuery) const {
  int count = 0;
  // The whole line has to match: a request for "/a?x=1" does not count for "/a".
  for (const std::string& line : Requests()) count += line == pathAndQuery ? 1 : 0;
  return count;
}

ShownPage::ShownPage() {
  window = Desktop().CreateWindow(*this);
  view = Desktop().CreateWebView(sink, *window, DefinitionControlData());
  // A pointer cast, so a view of another type gives null, and the next line relies on it not being
  // so.
  host = dynamic_cast<desktop::WebKitWebViewHost*>(view.get());
  loads = std::make_unique<LoadWatch>(host->View());
  window->SetVisible(true);
  // Keys go to the focused window, and Send needs its X surface, so the page is ready for input
  // only once the window is mapped and active.
  EXPECT_TRUE(IterateUntil([&] {
    return gtk_widget_get_mapped(GTK_WIDGET(Window())) && gtk_window_is_active(Window());
  }));
}

ShownPage::~ShownPage() {
  // The watch disconnects its handlers from the view, so it must go while the view still exists.
  loads.reset();
  // The program's order: the window goes first, its web view after it.
  window.reset();
  view.reset();
}

GtkWindow* ShownPage::Window() const {
  return dynamic_cast<desktop::GtkNativeWindow&>(*window).Window();
}

bool ShownPage::NavigateAndWait(const std::u16string& url, const std::string& suffix) {
  // Taken before Navigate, so that even a load finishing at once lies past this mark.
  const std::size_t since = loads->uris.size();
  {
    // The scope closes before the wait below, so only events raised during Navigate itself are
    // recorded as inside the call.
    InsideCall inside(sink);
    view->Navigate(url);
  }
  return IterateUntil([&] { return loads->FinishedSince(since, suffix); });
}

namespace {

// xdotool picks, for a key name, a level of the key that holds it, and presses what reaches that
// level. Newer keymaps give the function keys levels that Alt reaches, and xdotool pressed Alt
// with F5. By its keycode, which xdotool takes as it stands, a function key comes alone.
std::string FunctionKeysByKeycode(const std::string& command) {
  const std::string keys = command.substr(command.find(' ') + 1);
  // Splits the modifiers from the key: in "key ctrl+F5" keys is "ctrl+F5", start is 5 and name is
  // "F5". The result is "key ctrl+" followed by the keycode.
  const std::size_t start = keys.rfind('+') == std::string::npos ? 0 : keys.rfind('+') + 1;
  const std::string name = keys.substr(start);
  // Anything but F and digits, such as "Return" or a lone "F", goes back unchanged.
  if (name.size() < 2 || name[0] != 'F' ||
      name.find_first_not_of("0123456789", 1) != std::string::npos) {
    return command;
  }
  Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const KeyCode code = XKeysymToKeycode(x, XStringToKeysym(name.c_str()));
  // Zero means that the keymap has no key for this name; xdotool then gets the name as it was.
  if (code == 0) return command;
  return "key " + keys.substr(0, start) + std::to_string(code);
}

}  // namespace

// The command is an xdotool verb, a space and its arguments. For "click 1" the window option goes
// in between, giving "click --window", the window's id and then "1". The result is Xdotool's:
// false when the program is not installed.
bool ShownPage::Send(const std::string& command) {
  const unsigned long xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(Window())));
  const std::size_t space = command.find(' ');
  // Moves and clicks are placed in the window; keys go where the focus is, in the window.
  if (command.starts_with("key ")) {
    // Focusing and pressing are chained in one xdotool run, and --sync makes it wait for the focus
    // to arrive before the key is sent.
    return Xdotool("windowfocus --sync " + std::to_string(xid) + " " +
                   FunctionKeysByKeycode(command));
  }
  return Xdotool(command.substr(0, space) + " --window " + std::to_string(xid) +
                 command.substr(space));
}

}  // namespace e2e
