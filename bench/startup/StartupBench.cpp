// Start-up of the desktop backend: from main() to the start page loaded in a shown window, and the
// peak memory of this process and of the web engine's processes at that moment. Prints figures;
// run.sh runs it several times, each on a fresh X server.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "DesktopPlatform.h"
#include "ProcStatus.h"
#include "RunUntil.h"
#include "WebKitWebViewHost.h"

namespace {

using Clock = std::chrono::steady_clock;

// Creating a window takes a receiver for its events; the timing needs none of them, so each is
// dropped.
class QuietWindow final : public backend::WindowEvents {
 public:
  void MouseDown(backend::MouseButton, unsigned, int, int) override {}
  void CloseRequested() override {}
  void ClientResized(int, int) override {}
};

// False from BeforeNavigate lets the load go ahead, without which there would be nothing to time;
// true from NewWindow cancels the new window.
class QuietSink final : public backend::WebEvents {
 public:
  bool BeforeNavigate(std::u16string_view) override { return false; }
  bool NewWindow() override { return true; }
};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Every process below this one (the web process sits under bubblewrap's two), by name.
std::multimap<std::string, std::string> Descendants() {
  // One snapshot of pid to parent pid, taken first so that the search below works on a fixed
  // table.
  std::map<std::string, std::string> parentOf;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    parentOf[pid] = StatusField(pid, "PPid");
  }
  std::set<std::string> ours{std::to_string(getpid())};
  // The map is sorted by pid as text, so a child can come before its parent and one pass may miss
  // it. With us as 900, 950 our child and 1000 its child, the order is 1000, 900, 950: the first
  // pass adds 950, the second 1000, the third nothing, which ends the loop.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : parentOf) {
      if (ours.count(parent) != 0 && ours.insert(pid).second) grew = true;
    }
  }
  // A multimap, since several processes can share one name.
  std::multimap<std::string, std::string> named;
  for (const std::string& pid : ours) {
    if (pid != std::to_string(getpid())) named.emplace(StatusField(pid, "Name"), pid);
  }
  return named;
}

}  // namespace

int main() {
  const Clock::time_point start = Clock::now();
  desktop::DesktopPlatform platform;
  backend::SetCurrent(&platform);
  const Clock::time_point platformReady = Clock::now();

  // Both receivers are passed by reference, so they are declared before the window and the view
  // and are destroyed after them.
  QuietWindow windowEvents;
  QuietSink sink;
  auto window = platform.CreateWindow(windowEvents);
  window->SetCaption(u"kumoyari");
  window->SetClientSize(992, 723);
  const Clock::time_point windowMade = Clock::now();
  auto view = platform.CreateWebView(sink, *window, {});
  const Clock::time_point viewMade = Clock::now();
  // The load signal is on the WebKit view itself, which the backend interface does not offer;
  // another kind of host would throw std::bad_cast here.
  auto& host = dynamic_cast<desktop::WebKitWebViewHost&>(*view);
  window->SetVisible(true);
  const Clock::time_point windowShown = Clock::now();

  bool finished = false;
  // Connected before GoHome, so that the end of the load cannot be missed.
  g_signal_connect(host.View(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &finished);
  view->GoHome();
  RunUntil([&] { return finished; });
  const Clock::time_point loaded = Clock::now();
  // The wait can end without the load; the flag tells, and no figures are printed then.
  if (!finished) {
    std::fputs("startup: the start page did not load\n", stderr);
    return 1;
  }

  std::printf("platform_ms %.1f\n", Ms(platformReady - start));
  std::printf("window_made_ms %.1f\n", Ms(windowMade - start));
  std::printf("web_view_made_ms %.1f\n", Ms(viewMade - start));
  std::printf("window_shown_ms %.1f\n", Ms(windowShown - start));
  std::printf("start_page_loaded_ms %.1f\n", Ms(loaded - start));
  std::printf("gohome_to_loaded_ms %.1f\n", Ms(loaded - windowShown));
  std::printf("self_vmhwm_kib %s\n", StatusField("self", "VmHWM").c_str());
  for (const auto& [name, pid] : Descendants()) {
    // Leaves out the sandbox's own processes. A prefix is compared because the kernel cuts a
    // process name to 15 characters.
    if (name.rfind("WebKit", 0) != 0) continue;
    std::printf("%s_vmhwm_kib %s\n", name.c_str(), StatusField(pid, "VmHWM").c_str());
  }
  return 0;
}
