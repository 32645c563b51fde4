#include "Supervisor.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "RestartRule.h"

namespace supervise {

namespace {

// What a user or a session sends to end or poke the program goes on to the window's process,
// which answers as it always did; the first process then ends the same way.
constexpr std::array kForwarded = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

volatile sig_atomic_t window = 0;

void Forward(int signal) {
  if (window > 0) kill(window, signal);
}

void Handle(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

void SetHandlers(void (*handler)(int)) {
  for (const int signal : kForwarded) Handle(signal, handler);
}

// Ends this process as `signal` ended the window's.
[[noreturn]] void EndBy(int signal) {
  Handle(signal, SIG_DFL);
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_UNBLOCK, &all, nullptr);
  raise(signal);
  // A signal whose default is to go on (none of those that end a process).
  std::_Exit(128 + signal);
}

}  // namespace

std::optional<int> Supervise(CrashWitness& witness, WindowStart& start) {
  if (!witness.Usable()) return std::nullopt;
  sigset_t forwarded;
  sigset_t before;
  sigemptyset(&forwarded);
  for (const int signal : kForwarded) sigaddset(&forwarded, signal);
  // Held from before the fork until the window's pid is known, so none is lost or sent to 0.
  sigprocmask(SIG_BLOCK, &forwarded, &before);
  const pid_t self = getpid();
  RestartRule rule;
  bool first = true;
  for (;;) {
    const pid_t pid = fork();
    if (pid == 0) {
      // The window goes with the first process, however that ends (SIGKILL included).
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != self) std::_Exit(1);
      SetHandlers(SIG_DFL);
      sigprocmask(SIG_SETMASK, &before, nullptr);
      start.witness = &witness;
      return std::nullopt;
    }
    if (pid < 0) {
      sigprocmask(SIG_SETMASK, &before, nullptr);
      if (first) return std::nullopt;  // one process, as before
      std::fprintf(stderr, "kumoyari: cannot start the window again: %s\n", std::strerror(errno));
      return 1;
    }
    first = false;
    window = pid;
    SetHandlers(&Forward);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    sigprocmask(SIG_BLOCK, &forwarded, nullptr);
    window = 0;

    const CrashWitness::Record record = witness.Read();
    const Ending ending{WIFSIGNALED(status),
                        WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status),
                        record.closing, record.held};
    const Verdict verdict = rule.Judge(ending, RestartRule::Clock::now());
    if (verdict == Verdict::kEnd) {
      if (!ending.signalled) return ending.status;
      if (ending.held && RestartRule::IsCrash(ending.status) && !ending.closing) {
        std::fprintf(stderr,
                     "kumoyari: the window ended by signal %d while it loaded nothing; it is not "
                     "started again\n",
                     ending.status);
      }
      EndBy(ending.status);
    }
    // Said always: what a user who runs it from a terminal, or a test, needs to know.
    std::fprintf(stderr,
                 "kumoyari: the window's process crashed (signal %d, %d in a minute): starting it "
                 "again%s\n",
                 ending.status, rule.RecentCrashes(),
                 verdict == Verdict::kRestartHeld ? ", held" : "");
    start.crashedText = record.text;
    start.crashes = rule.RecentCrashes();
    start.held = verdict == Verdict::kRestartHeld;
    witness.Restart(start.held);
  }
}

}  // namespace supervise
