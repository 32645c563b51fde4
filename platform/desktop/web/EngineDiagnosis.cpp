#include "EngineDiagnosis.h"

#include <epoxy/egl.h>
#include <glib.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <vector>

#include "Messages.h"
#include "Utf8.h"

namespace desktop {

namespace {

// The engine's library, replaced under the running program by an upgrade: its processes come
// from the new files and no longer match the program.
bool EngineReplaced() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libwebkitgtk-6.0.so") != std::string::npos &&
        line.find("(deleted)") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The engine's sandbox puts each process in a user namespace of its own.
bool UserNamespacesRefused() {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}

// The web process draws through EGL on Mesa's surfaceless platform, as here.
bool SurfacelessGlStarts() {
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) return false;
  EGLDisplay display =
      eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return false;
  const bool started = eglInitialize(display, nullptr, nullptr) == EGL_TRUE;
  if (started) eglTerminate(display);
  return started;
}

std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> children;
  g_autofree char* tasks = g_strdup_printf("/proc/%d/task", pid);
  GDir* dir = g_dir_open(tasks, 0, nullptr);
  if (dir == nullptr) return children;
  while (const char* task = g_dir_read_name(dir)) {
    std::ifstream list(std::string(tasks) + "/" + task + "/children");
    pid_t child = 0;
    while (list >> child) children.push_back(child);
  }
  g_dir_close(dir);
  return children;
}

}  // namespace

std::string WhyTheEngineCannotStart() {
  if (EngineReplaced()) {
    return TrUtf8(
        "The web engine was upgraded while kumoyari ran. Close kumoyari and start it "
        "again.");
  }
  if (UserNamespacesRefused()) {
    return TrUtf8(
        "The web engine's sandbox cannot be set up: this system refuses user "
        "namespaces to programs (the sysctl kernel.unprivileged_userns_clone or "
        "user.max_user_namespaces, or an AppArmor rule). Allow them for kumoyari.");
  }
  if (!SurfacelessGlStarts()) {
    std::string why = TrUtf8(
        "The web engine cannot start GL: Mesa's drivers are missing or do "
        "not load (Debian: libegl-mesa0 and libgl1-mesa-dri).");
    if (const char* path = g_getenv("LIBGL_DRIVERS_PATH"); path != nullptr && *path != '\0') {
      why += " ";
      why += ToUtf8(
          Tr("LIBGL_DRIVERS_PATH is set to %s: unset it, or point it at the drivers.", path));
    }
    return why;
  }
  return TrUtf8(
      "The web engine's processes end as they start. Start kumoyari from a terminal "
      "with G_MESSAGES_DEBUG=kumoyari to see why.");
}

long long StartingWebProcessCpuNs() {
  pid_t youngest = 0;
  unsigned long long youngestStart = 0;
  std::vector<pid_t> pending = Children(getpid());
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    for (const pid_t child : Children(pid)) pending.push_back(child);
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The name (cut by the kernel to 15 characters) may hold spaces and parentheses: the
    // fields after it start at the last ')'.
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (text.compare(open + 1, close - open - 1, "WebKitWebProces") != 0) continue;
    // The start time is field 22; the state is field 3, the first after the name.
    unsigned long long started = 0;
    if (std::sscanf(text.c_str() + close + 1,
                    " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d "
                    "%llu",
                    &started) == 1 &&
        started >= youngestStart) {
      youngest = pid;
      youngestStart = started;
    }
  }
  if (youngest == 0) return 0;
  // Nanoseconds on the CPU, of every thread: a clock tick (10 ms) is more than a start beside
  // busy programs may get in a whole probe, and the main thread may be waiting on the others.
  long long ns = 0;
  g_autofree char* tasks = g_strdup_printf("/proc/%d/task", youngest);
  GDir* dir = g_dir_open(tasks, 0, nullptr);
  if (dir == nullptr) return 0;
  while (const char* task = g_dir_read_name(dir)) {
    std::ifstream schedstat(std::string(tasks) + "/" + task + "/schedstat");
    long long taskNs = 0;
    if (schedstat >> taskNs) ns += taskNs;
  }
  g_dir_close(dir);
  return ns;
}

}  // namespace desktop
