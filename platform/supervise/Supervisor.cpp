#include "Supervisor.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ReadAhead.h"
#include "RestartRule.h"

namespace supervise {

namespace {

// What a user, a terminal or a session sends to end, poke, stop or continue the program goes on
// to the window's process, which answers as it always did.
constexpr std::array kForwarded = {SIGTERM, SIGINT,  SIGHUP,  SIGQUIT,
                                   SIGUSR1, SIGUSR2, SIGTSTP, SIGCONT};

// The window's pid while it can take a signal: set only while it is unreaped.
volatile sig_atomic_t window = 0;

void Forward(int signal) {
  const int saved = errno;
  // Stopped as a whole, the window first: SIGSTOP rather than SIGTSTP, which the kernel drops for
  // a process group that no shell controls, and which the window could take. SIGCONT, passed on
  // too, continues both.
  const int passed = signal == SIGTSTP ? SIGSTOP : signal;
  if (window > 0) kill(window, passed);
  if (signal == SIGTSTP) raise(SIGSTOP);
  errno = saved;
}

void SetAction(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

// The signals as the launcher left them: handlers do not survive exec, so each is taken or
// ignored.
struct Launcher {
  std::array<bool, kForwarded.size()> ignored{};
  struct sigaction pipe = {};

  Launcher() {
    for (std::size_t i = 0; i < kForwarded.size(); ++i) {
      struct sigaction action = {};
      sigaction(kForwarded[i], nullptr, &action);
      ignored[i] = action.sa_handler == SIG_IGN;
    }
    sigaction(SIGPIPE, nullptr, &pipe);
  }

  // In the first process: what is not ignored is passed on; a stderr that has gone away is no
  // reason to end.
  void Supervising() const {
    for (std::size_t i = 0; i < kForwarded.size(); ++i) {
      if (!ignored[i]) SetAction(kForwarded[i], &Forward);
    }
    SetAction(SIGPIPE, SIG_IGN);
  }

  // In the window's process: the launcher's dispositions again.
  void Restore() const {
    for (std::size_t i = 0; i < kForwarded.size(); ++i) {
      SetAction(kForwarded[i], ignored[i] ? SIG_IGN : SIG_DFL);
    }
    sigaction(SIGPIPE, &pipe, nullptr);
  }
};

// Ends this process as `signal` ended the window's, without a core dump of its own: the
// window's is the one that tells what happened, and a second (whose stack is only raise) could
// replace it where core files are not named by pid.
[[noreturn]] void EndBy(int signal) {
  prctl(PR_SET_DUMPABLE, 0);
  const struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  SetAction(signal, SIG_DFL);
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_UNBLOCK, &all, nullptr);
  raise(signal);
  // A signal whose default is to go on (none of those that end a process).
  std::_Exit(128 + signal);
}

constexpr int kFailure = 1;
// What exec's own failure ends a child with, as a shell does for a program it cannot run.
constexpr int kCannotRun = 127;

// How the first process tells the window's what it starts with: the record's descriptor, the
// crashes within the minute, whether it is held, whether it set kEngineHeapVariable.
constexpr const char* kStartVariable = "KUMOYARI_WINDOW_START";

// Read by the engine's allocator as the engine's libraries load: "1" hands every allocation to the
// C library's. The engine's own waits for a lock by spinning on sched_yield (WebKitGTK before
// 2.54), and on a busy machine the window's main thread, its IPC receiver and the allocator's
// scavenger can spin on each other's locks for seconds as the first page is asked for. Only the
// window's process starts with it: the engine's processes, which take in the web's content, keep
// the engine's allocator.
constexpr const char* kEngineHeapVariable = "Malloc";

void SayCannotRun(const char* program, int error) {
  std::fprintf(stderr, "kumoyari: cannot run %s: %s\n", program, std::strerror(error));
}

}  // namespace

std::string BesideSelf(const char* relative) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return relative;
  std::string path(self, static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/') + 1) + relative;
}

std::unique_ptr<CrashWitness> TakeWindowStart(WindowStart& start) {
  const char* passed = std::getenv(kStartVariable);
  if (passed == nullptr) return nullptr;
  int fd = -1;
  int crashes = 0;
  int held = 0;
  int heap = 0;
  const bool read = std::sscanf(passed, "%d %d %d %d", &fd, &crashes, &held, &heap) == 4;
  // Nothing the engine's processes or a page's downloads should see. The allocator has read its
  // variable by now, as the engine's libraries loaded.
  unsetenv(kStartVariable);
  if (heap != 0) unsetenv(kEngineHeapVariable);
  if (!read || fd < 3 || fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) return nullptr;
  auto witness = std::make_unique<CrashWitness>(fd);
  start.witness = witness.get();
  start.crashes = crashes;
  start.held = held != 0;
  if (crashes > 0) {
    CrashWitness::Record record = witness->Read();
    if (record.followed) start.crashed = std::move(record.text);
  }
  return witness;
}

int Supervise(const char* program, char* const argv[], std::span<const char* const> libraries) {
  CrashWitness witness;
  if (!witness.Usable()) {
    execv(program, argv);
    SayCannotRun(program, errno);
    return kCannotRun;
  }
  const Launcher launcher;
  // A variable the user set goes to every process, as they meant.
  const bool setsHeap = std::getenv(kEngineHeapVariable) == nullptr;
  if (setsHeap) setenv(kEngineHeapVariable, "1", 1);
  // A launcher that ignores SIGCHLD has children reaped unseen: no wait could tell how the
  // window's process ended. Nothing in the program means it, so both processes take the default.
  SetAction(SIGCHLD, SIG_DFL);

  sigset_t forwarded;
  sigset_t before;
  sigemptyset(&forwarded);
  for (const int signal : kForwarded) sigaddset(&forwarded, signal);
  // Held from before the fork until the window's pid is known, so none is lost or sent to 0.
  sigprocmask(SIG_BLOCK, &forwarded, &before);
  const pid_t self = getpid();
  RestartRule rule;
  bool first = true;
  int crashes = 0;
  bool held = false;
  for (;;) {
    // Made here: the child only clears the descriptor's close-on-exec and runs the program.
    const std::string passed = std::to_string(witness.Fd()) + " " + std::to_string(crashes) +
                               (held ? " 1" : " 0") + (setsHeap ? " 1" : " 0");
    setenv(kStartVariable, passed.c_str(), 1);
    const pid_t pid = fork();
    if (pid == 0) {
      // The window goes with the first process, however that ends (SIGKILL included).
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != self) std::_Exit(kFailure);
      launcher.Restore();
      sigprocmask(SIG_SETMASK, &before, nullptr);
      fcntl(witness.Fd(), F_SETFD, 0);
      execv(program, argv);
      SayCannotRun(program, errno);
      std::_Exit(kCannotRun);
    }
    if (pid < 0) {
      sigprocmask(SIG_SETMASK, &before, nullptr);
      unsetenv(kStartVariable);
      if (setsHeap) unsetenv(kEngineHeapVariable);
      if (first) {
        execv(program, argv);  // one process, as before
        SayCannotRun(program, errno);
        return kCannotRun;
      }
      std::fprintf(stderr, "kumoyari: cannot start the window again: %s\n", std::strerror(errno));
      return kFailure;
    }
    if (first) launcher.Supervising();
    window = pid;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    // Later starts find the libraries in the page cache.
    if (first) ReadAhead(libraries);
    first = false;
    // Not reaped yet: until `window` is cleared, its pid cannot go to another process.
    siginfo_t info = {};
    int waited;
    while ((waited = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT)) < 0 &&
           errno == EINTR) {
    }
    const int waitError = errno;
    sigprocmask(SIG_BLOCK, &forwarded, nullptr);
    window = 0;
    if (waited < 0) {
      std::fprintf(stderr, "kumoyari: cannot tell how the window's process ended: %s\n",
                   std::strerror(waitError));
      return kFailure;
    }
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }

    const CrashWitness::Record record = witness.Read();
    const bool signalled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
    const Ending ending{signalled, info.si_status, record.closing, record.held};
    const Verdict verdict = rule.Judge(ending, RestartRule::Clock::now());
    switch (verdict) {
      case Verdict::kEnd:
        if (!ending.signalled) return ending.status;
        EndBy(ending.status);
      case Verdict::kEndHeld:
        std::fprintf(stderr,
                     "kumoyari: the window ended by signal %d while it loaded nothing; it is not "
                     "started again\n",
                     ending.status);
        EndBy(ending.status);
      case Verdict::kRestart:
      case Verdict::kRestartHeld:
        break;
    }
    // Said always: what a user who runs it from a terminal, or a test, needs to know.
    std::fprintf(stderr,
                 "kumoyari: the window's process crashed (signal %d, %d in a minute): starting it "
                 "again%s\n",
                 ending.status, rule.RecentCrashes(),
                 verdict == Verdict::kRestartHeld ? ", held" : "");
    crashes = rule.RecentCrashes();
    held = verdict == Verdict::kRestartHeld;
    witness.Restart(held);
  }
}

}  // namespace supervise
