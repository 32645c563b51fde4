// The first process as the program runs it, around a window's process that does what its
// command line says: each argument is what one window does in turn, a comma-separated list of
//   follow=TEXT     records TEXT as followed (followmib=N: a text of N MiB)
//   close           records that the user closed it
//   exit=N          ends with status N
//   raise=NAME      ends by the signal NAME (SEGV, TERM, ...)
//   wait            waits for signals (also what a window does past the list)
// Before the list, --ignore=NAME,... ignores signals as a launcher may, --core allows core
// files, and --read-ahead=FILE has the first process read FILE ahead as the command does the
// window program's libraries. Each window first prints a line: its pid, what it was started with,
// the signals it finds ignored, and the engine's allocator variable as it started and as it passes
// it on.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Supervisor.h"

namespace {

constexpr std::pair<const char*, int> kSignals[] = {
    {"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"TERM", SIGTERM},
    {"TSTP", SIGTSTP}, {"CONT", SIGCONT}, {"CHLD", SIGCHLD}, {"PIPE", SIGPIPE},
    {"SEGV", SIGSEGV}, {"ABRT", SIGABRT}, {"USR1", SIGUSR1}};

int SignalNamed(std::string_view name) {
  for (const auto& [known, number] : kSignals) {
    if (name == known) return number;
  }
  std::fprintf(stderr, "unknown signal %.*s\n", static_cast<int>(name.size()), name.data());
  std::exit(120);
}

std::vector<std::string_view> Split(std::string_view text) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    const auto comma = text.find(',');
    parts.push_back(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return parts;
}

std::string IgnoredSignals() {
  std::string names;
  for (const auto& [name, number] : kSignals) {
    struct sigaction action = {};
    sigaction(number, nullptr, &action);
    if (action.sa_handler != SIG_IGN) continue;
    if (!names.empty()) names += ',';
    names += name;
  }
  return names.empty() ? "-" : names;
}

// A variable as the window was started with it (exec's environment, whatever it unset since), or
// "-".
std::string StartedWith(std::string_view name) {
  std::ifstream variables("/proc/self/environ", std::ios::binary);
  const std::string wanted = std::string(name) + "=";
  for (std::string entry; std::getline(variables, entry, '\0');) {
    if (entry.starts_with(wanted)) return entry.substr(wanted.size());
  }
  return "-";
}

}  // namespace

// The name the first process gives the windows it starts: they are this program too.
constexpr std::string_view kWindowName = "supervised-window";

int main(int argc, char** argv) {
  // A window finds what its launcher did to it, and does nothing of it again.
  const bool window = argv[0] == kWindowName;
  int first = 1;
  std::vector<const char*> readAhead;
  for (; first < argc; ++first) {
    const std::string_view arg = argv[first];
    if (arg.starts_with("--ignore=")) {
      for (const std::string_view name : Split(arg.substr(9))) {
        if (!window) signal(SignalNamed(name), SIG_IGN);
      }
    } else if (arg.starts_with("--read-ahead=")) {
      readAhead.push_back(argv[first] + 13);
    } else if (arg == "--core") {
      const struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
      if (!window) setrlimit(RLIMIT_CORE, &unlimited);
    } else {
      break;
    }
  }
  if (!window) {
    const std::string self = supervise::BesideSelf("kumoyari_test_supervised");
    argv[0] = const_cast<char*>(kWindowName.data());
    return supervise::Supervise(self.c_str(), argv, readAhead);
  }
  supervise::WindowStart start;
  const std::unique_ptr<supervise::CrashWitness> witness = supervise::TakeWindowStart(start);
  if (witness == nullptr) {
    std::fprintf(stderr, "a window with no record from its first process\n");
    return 121;
  }

  const auto& crashed = start.crashed;
  const char* passed = std::getenv("Malloc");
  std::printf("window %d parent %d crashes %d held %d crashed %zu%s ignored %s heap %s %s\n",
              getpid(), getppid(), start.crashes, start.held ? 1 : 0,
              crashed ? crashed->start.size() : 0, crashed && crashed->cut ? "+" : "",
              IgnoredSignals().c_str(), StartedWith("Malloc").c_str(),
              passed != nullptr ? passed : "-");
  std::fflush(stdout);
  const int index = first + start.crashes;
  const std::string_view script = index < argc ? argv[index] : "wait";
  for (const std::string_view action : Split(script)) {
    const auto equals = action.find('=');
    const std::string_view verb = action.substr(0, equals);
    const std::string value(equals == std::string_view::npos ? "" : action.substr(equals + 1));
    if (verb == "follow") {
      witness->Follow(value, {});
    } else if (verb == "followmib") {
      std::string text(static_cast<std::size_t>(std::atoi(value.c_str())) << 20, 'x');
      text.replace(0, 7, "http://");
      witness->Follow(text, {});
    } else if (verb == "close") {
      witness->SetClosing();
    } else if (verb == "exit") {
      return std::atoi(value.c_str());
    } else if (verb == "raise") {
      signal(SignalNamed(value), SIG_DFL);
      raise(SignalNamed(value));
    }
  }
  for (;;) pause();
}
