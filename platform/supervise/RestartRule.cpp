#include "RestartRule.h"

#include <csignal>

namespace supervise {

bool RestartRule::IsCrash(int signal) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGABRT:
    case SIGTRAP:  // GLib's g_error, which the engine calls on faults of its own
    case SIGSYS:
      return true;
    default:
      return false;
  }
}

Verdict RestartRule::Judge(const Ending& ending, Clock::time_point now) {
  if (!ending.signalled || !IsCrash(ending.status) || ending.closing) return Verdict::kEnd;
  // A window that loads nothing crashed: the fault is not a page's, and another start would
  // only crash again.
  if (ending.held) return Verdict::kEndHeld;
  while (!crashes_.empty() && now - crashes_.front() >= kSpan) crashes_.pop_front();
  crashes_.push_back(now);
  return RecentCrashes() > kCrashesBeforeHold ? Verdict::kRestartHeld : Verdict::kRestart;
}

}  // namespace supervise
