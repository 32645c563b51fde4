// The web view's loads as one machine: the engine's signals come in, the machine decides what
// the view's load is and what the view does next, and the view acts. The web process's own life
// (how long a start may take, busy or stalled, when to stop starting processes) is StartGuard's,
// which the machine asks. No engine here: the whole of it runs in tests.
//
// A load the view starts itself (the program's address, a page loaded again after its process
// ended, a page of its own) is quiet: it raises no event, and its policy decision, when it comes,
// is let through. Every other load, and a quiet one's address met again later, goes through the
// program's policy.
//
// The states and their transitions are the table kTransitions in LoadMachine.cpp, which the
// machine runs; what each state means is said at Load below. Every way back to a fresh process
// is bounded: a process that holds a quiet load past its deadline is ended and the load goes to
// a fresh one, and StartGuard holds the view after kFailedStarts such ends, or crashes before a
// page, in a row; a reload whose process ended before the page came is such a crash.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ErrorPage.h"
#include "StartGuard.h"
#include "StartPage.h"

namespace desktop {

enum class Load {
  kIdle,          // nothing of the view's own under way
  kEmpty,         // the empty page the window opens with, which starts the web process early
  kAsked,         // the program's load (GoHome, Navigate), its decision still to come
  kRestarting,    // the process held a quiet load past its deadline and is being ended
  kReloadAsked,   // the page whose process ended, loaded again; its decision still to come
  kReloading,     // that reload decided, not yet shown
  kReloaded,      // the page shown was loaded again after its process ended
  kStopped,       // the page that says the page stopped
  kErrorAsked,    // the page that says a load failed, asked at the address that failed
  kErrorShowing,  // that page, loading
};

// What the machine hears, once the view has read the engine's signal.
enum class LoadEvent {
  kAsk,           // the program asks for an address
  kEmptyPage,     // the view is made with nothing loaded
  kTaken,         // the process took the quiet load: its decision came, or it failed first
  kStarted,       // a load starts
  kCommitted,     // a load shows its first content
  kFinished,      // a load finished
  kFailed,        // a load failed, or the engine refused an address: the error page is asked
  kUserLeaves,    // the user goes elsewhere on their own
  kStalled,       // the process held the quiet load past its deadline
  kEndedAsAsked,  // the process the view ended has ended
  kEnded,         // the process ended: the page it had comes again
  kEndedEmpty,    // the process ended with the empty page: that comes again
  kEndedForGood,  // the process ended, and the page it had ended before: the stopped page
  kHeld,          // nothing more is loaded until the next address (a bound, or the view's owner)
};

const char* LoadName(Load state);
const char* LoadEventName(LoadEvent event);

// What a transition makes the view do, beside entering its state.
enum class LoadCommand {
  kNone,
  kLoadAddress,   // the quiet load of the address, with its start deadline
  kEndProcess,    // end the web process; the load goes to the next
  kShowStopped,   // the page that says the page stopped
  kShowError,     // the page that says the load failed
  kHold,          // stop loading and say why
  kStopDeadline,  // the process took the load
};

struct LoadTransition {
  Load from;
  LoadEvent event;
  Load to;
  LoadCommand command;
};

// The transition for `event` in `from`; none where the event changes nothing there.
std::optional<LoadTransition> NextLoad(Load from, LoadEvent event);

// Why the view holds.
enum class HoldReason {
  kFailedStarts,  // StartGuard::kFailedStarts processes in a row ended before a page
  kStoppedPage,   // the page that says the page stopped could not be shown either
};

// What the view does when the machine says so.
class LoadActions {
 public:
  virtual ~LoadActions() = default;
  // Loads `uri` without raising events; the address as the engine reads it, which its policy
  // decision will carry.
  virtual std::string LoadQuietly(const std::string& uri) = 0;
  // The same for the stopped page about `uri`.
  virtual std::string ShowStopped(StopReason reason, const std::string& uri) = 0;
  virtual void ShowError(LoadFailure failure, const std::string& uri, std::string_view detail) = 0;
  virtual void EndProcess() = 0;
  // Calls DeadlineRanOut after `ms`, replacing any call still to come.
  virtual void StartTimer(unsigned ms) = 0;
  virtual void StopTimer() = 0;
  virtual void Hold(HoldReason reason) = 0;
};

class LoadMachine {
 public:
  static constexpr const char* kEmptyPageUri = "about:blank";

  explicit LoadMachine(LoadActions& actions) : actions_(actions) {}

  // Told each transition, as it is taken, and what each probe of a starting process saw.
  std::function<void(const LoadTransition&)> onTransition;
  std::function<void(long long cpuNs, StartGuard::Verdict)> onProbe;

  Load State() const { return load_; }
  bool Held() const { return held_; }
  // Whether a quiet load's policy decision is still to come.
  bool Quiet() const;
  const StartGuard& Guard() const { return guard_; }
  // The address last given to the view, as the view names it.
  const std::string& Address() const { return address_; }

  // The engine's signals, as the view reads them.
  void Ask(const std::string& uri);
  // The view is made: nothing loaded yet, the empty page starts the process while the window maps.
  void ViewMade(bool nothingLoaded);
  // A navigation decision of the view's own kind: whether it is for a quiet load (then it
  // started) or for one replaced before it asked; those are let through without the policy.
  bool Decided(std::string_view uri);
  // The program's policy let the user's own navigation through.
  void UserNavigated();
  void Started(std::string_view uri);
  // `shown` is the address the view shows now.
  void Committed(std::string_view shown);
  void Finished();
  // Whether the view shows its error page for this failure (the engine's page otherwise).
  bool Failed(std::string_view uri, std::optional<LoadFailure> failure, std::string_view detail);
  // The deadline's timer ran out; `cpu` reads the starting process's CPU time.
  void DeadlineRanOut(const std::function<long long()>& cpu);
  // `shown` is the address the view showed; `byView`: the view ended it.
  void ProcessEnded(StopReason reason, bool byView, std::string_view shown);
  // Holds without loading anything, for the view's owner.
  void Hold();
  // A new address from the user: tries again on fresh counts.
  void Lift();

 private:
  void Run(LoadEvent event);
  void LoadAddress();
  void ArmDeadline();
  void DisarmDeadline();

  LoadActions& actions_;
  StartGuard guard_;
  Load load_ = Load::kIdle;
  bool held_ = false;
  // The address the quiet load is for, as the engine reads it.
  std::string address_;
  // Quiet loads replaced before their policy decision came, oldest first.
  std::vector<std::string> superseded_;
  // The address of the load under way, as it started.
  std::string started_;
  // What Restarting comes back to.
  Load restartAs_ = Load::kAsked;
  bool deadline_ = false;
  // For the command of the transition under way: the address to load or show, and why.
  std::string pending_;
  StopReason stopReason_ = StopReason::kCrashed;
  HoldReason holdReason_ = HoldReason::kFailedStarts;
  std::optional<LoadFailure> failure_;
  std::string failedUri_;
  std::string failureDetail_;
};

}  // namespace desktop
