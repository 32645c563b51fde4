#include "LoadMachine.h"

#include <algorithm>

namespace desktop {

namespace {

using L = Load;
using E = LoadEvent;
using C = LoadCommand;

struct Row {
  std::optional<Load> from;  // none: any state not named in a row before
  LoadEvent event;
  Load to;
  LoadCommand command;
};

// The machine. The first row that matches the state and the event is taken; an event with no
// row changes nothing.
constexpr Row kTransitions[] = {
    // The program's address, also while a stalled process is being ended: it goes to the next.
    {L::kRestarting, E::kAsk, L::kRestarting, C::kLoadAddress},
    {{}, E::kAsk, L::kAsked, C::kLoadAddress},
    {L::kIdle, E::kEmptyPage, L::kEmpty, C::kLoadAddress},

    {L::kEmpty, E::kTaken, L::kIdle, C::kStopDeadline},
    {L::kAsked, E::kTaken, L::kIdle, C::kStopDeadline},
    {L::kReloadAsked, E::kTaken, L::kReloading, C::kStopDeadline},
    // Ended all the same: the load goes to the next process.
    {L::kRestarting, E::kTaken, L::kRestarting, C::kStopDeadline},

    {L::kReloading, E::kCommitted, L::kReloaded, C::kNone},
    // Any other load that starts first replaces the error page asked for.
    {L::kErrorAsked, E::kStarted, L::kErrorShowing, C::kNone},
    {L::kErrorShowing, E::kStarted, L::kIdle, C::kNone},
    {L::kErrorShowing, E::kFinished, L::kIdle, C::kNone},
    // A page of ours that fails is not followed by another, which could fail again.
    {L::kErrorAsked, E::kFailed, L::kErrorAsked, C::kNone},
    {L::kErrorShowing, E::kFailed, L::kErrorShowing, C::kNone},
    {{}, E::kFailed, L::kErrorAsked, C::kShowError},

    // A page the user goes to on their own may be loaded again once if its process ends.
    {L::kReloading, E::kUserLeaves, L::kIdle, C::kNone},
    {L::kReloaded, E::kUserLeaves, L::kIdle, C::kNone},
    {L::kStopped, E::kUserLeaves, L::kIdle, C::kNone},

    // A process that does not take the quiet load in time is ended; StartGuard bounds how often.
    {L::kEmpty, E::kStalled, L::kRestarting, C::kEndProcess},
    {L::kAsked, E::kStalled, L::kRestarting, C::kEndProcess},
    {L::kReloadAsked, E::kStalled, L::kRestarting, C::kEndProcess},
    // Restarting's way back: to the state it left, which the machine keeps beside it.
    {L::kRestarting, E::kEndedAsAsked, L::kRestarting, C::kLoadAddress},

    {{}, E::kEnded, L::kReloadAsked, C::kLoadAddress},
    {{}, E::kEndedEmpty, L::kEmpty, C::kLoadAddress},
    {{}, E::kEndedForGood, L::kStopped, C::kShowStopped},
    {{}, E::kHeld, L::kIdle, C::kHold},
};

// Whether an address names its port, as "http://host:8080/" does.
bool HasPort(std::string_view uri) {
  const auto scheme = uri.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view authority = uri.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto user = authority.rfind('@'); user != std::string_view::npos) {
    authority.remove_prefix(user + 1);
  }
  if (const auto bracket = authority.rfind(']'); bracket != std::string_view::npos) {
    authority.remove_prefix(bracket + 1);
  }
  const auto colon = authority.rfind(':');
  return colon != std::string_view::npos && colon + 1 < authority.size();
}

// States whose quiet load waits for a process to take it, against a deadline.
bool WaitsForProcess(Load state) {
  return state == L::kEmpty || state == L::kAsked || state == L::kReloadAsked;
}

}  // namespace

std::optional<LoadTransition> NextLoad(Load from, LoadEvent event) {
  for (const Row& row : kTransitions) {
    if (row.event == event && (!row.from || *row.from == from)) {
      return LoadTransition{from, event, row.to, row.command};
    }
  }
  return std::nullopt;
}

const char* LoadName(Load state) {
  switch (state) {
    case L::kIdle:
      return "Idle";
    case L::kEmpty:
      return "Empty";
    case L::kAsked:
      return "Asked";
    case L::kRestarting:
      return "Restarting";
    case L::kReloadAsked:
      return "ReloadAsked";
    case L::kReloading:
      return "Reloading";
    case L::kReloaded:
      return "Reloaded";
    case L::kStopped:
      return "Stopped";
    case L::kErrorAsked:
      return "ErrorAsked";
    case L::kErrorShowing:
      return "ErrorShowing";
  }
  return "?";
}

const char* LoadEventName(LoadEvent event) {
  switch (event) {
    case E::kAsk:
      return "Ask";
    case E::kEmptyPage:
      return "EmptyPage";
    case E::kTaken:
      return "Taken";
    case E::kStarted:
      return "Started";
    case E::kCommitted:
      return "Committed";
    case E::kFinished:
      return "Finished";
    case E::kFailed:
      return "Failed";
    case E::kUserLeaves:
      return "UserLeaves";
    case E::kStalled:
      return "Stalled";
    case E::kEndedAsAsked:
      return "EndedAsAsked";
    case E::kEnded:
      return "Ended";
    case E::kEndedEmpty:
      return "EndedEmpty";
    case E::kEndedForGood:
      return "EndedForGood";
    case E::kHeld:
      return "Held";
  }
  return "?";
}

bool LoadMachine::Quiet() const {
  return load_ == L::kEmpty || load_ == L::kAsked || load_ == L::kRestarting ||
         load_ == L::kReloadAsked || load_ == L::kStopped;
}

void LoadMachine::Run(LoadEvent event) {
  const std::optional<LoadTransition> step = NextLoad(load_, event);
  if (!step) return;
  // Restarting comes back to the state it left, anew.
  const Load to = step->to == L::kRestarting && event == E::kEndedAsAsked ? restartAs_ : step->to;
  if (onTransition) onTransition(LoadTransition{load_, event, to, step->command});
  if (to == L::kRestarting && load_ != L::kRestarting) restartAs_ = load_;
  if (event == E::kAsk) restartAs_ = L::kAsked;
  switch (step->command) {
    case C::kNone:
      load_ = to;
      break;
    case C::kLoadAddress:
      LoadAddress();
      load_ = to;
      if (WaitsForProcess(load_)) ArmDeadline();
      break;
    case C::kEndProcess:
      // The engine may tell of the end before it returns: the state is set first.
      load_ = to;
      DisarmDeadline();
      actions_.EndProcess();
      break;
    case C::kShowStopped:
      if (Quiet()) superseded_.push_back(address_);
      address_ = actions_.ShowStopped(stopReason_, pending_);
      load_ = to;
      break;
    case C::kShowError:
      load_ = to;
      address_ = pending_;
      actions_.ShowError(failure_.value_or(LoadFailure::kOther), pending_, failureDetail_);
      break;
    case C::kHold:
      load_ = to;
      held_ = true;
      DisarmDeadline();
      actions_.Hold(holdReason_);
      break;
    case C::kStopDeadline:
      load_ = to;
      DisarmDeadline();
      break;
  }
}

void LoadMachine::LoadAddress() {
  // A quiet load whose decision is still to come may yet ask, after this one has started.
  if (Quiet()) superseded_.push_back(address_);
  address_ = actions_.LoadQuietly(pending_);
}

void LoadMachine::ArmDeadline() {
  // The process has taken nothing since the first load it was given: a load more does not give
  // it longer.
  if (deadline_) return;
  deadline_ = true;
  actions_.StartTimer(guard_.DeadlineMs());
}

void LoadMachine::DisarmDeadline() {
  if (deadline_) actions_.StopTimer();
  deadline_ = false;
  guard_.Disarmed();
}

void LoadMachine::Ask(const std::string& uri) {
  pending_ = uri;
  Run(E::kAsk);
}

void LoadMachine::ViewMade(bool nothingLoaded) {
  if (load_ != L::kIdle || !nothingLoaded || held_) return;
  pending_ = kEmptyPageUri;
  Run(E::kEmptyPage);
}

bool LoadMachine::Decided(std::string_view uri) {
  if (Quiet() && address_ == uri) {
    // The loads it replaced have asked by now, if they were to ask at all.
    superseded_.clear();
    guard_.LoadTaken();
    Run(E::kTaken);
    return true;
  }
  const auto own = std::find(superseded_.begin(), superseded_.end(), uri);
  if (own == superseded_.end()) return false;
  superseded_.erase(superseded_.begin(), own + 1);
  return true;
}

void LoadMachine::UserNavigated() {
  Run(E::kUserLeaves);
}

void LoadMachine::Started(std::string_view uri) {
  started_ = uri;
  Run(E::kStarted);
}

void LoadMachine::Committed(std::string_view shown) {
  // A process that has shown only the empty page is still starting: it keeps the longer bound.
  if (shown != kEmptyPageUri) guard_.PageShown();
  const bool error = load_ == L::kErrorAsked || load_ == L::kErrorShowing;
  Run(E::kCommitted);
  // The engine refuses some addresses (a port another service uses) without a failure: it shows
  // an empty page in their place, once it has decided on them. Before that decision the empty
  // page is the one the window opened with, still on its way.
  if (shown == kEmptyPageUri && !started_.empty() && started_ != shown && !error && !Quiet()) {
    failure_ = HasPort(started_) ? LoadFailure::kPortNotAllowed : LoadFailure::kOther;
    failureDetail_.clear();
    pending_ = started_;
    Run(E::kFailed);
  }
}

void LoadMachine::Finished() {
  Run(E::kFinished);
}

bool LoadMachine::Failed(std::string_view uri, std::optional<LoadFailure> failure,
                         std::string_view detail) {
  // Text that is no address fails before any policy decision: none will come for it.
  if (Quiet() && address_ == uri) {
    guard_.LoadTaken();
    Run(E::kTaken);
  }
  // A load asked for and not yet taken replaces the one before it, whose late failure is told
  // under its own address: shown, its error page would take the next load's place. Handled here,
  // or the engine would show one of its own.
  if (Quiet() && !uri.empty() && address_ != uri) return true;
  if (!failure || uri.empty() || load_ == L::kErrorAsked || load_ == L::kErrorShowing) {
    return false;
  }
  failure_ = failure;
  failureDetail_ = detail;
  pending_ = uri;
  Run(E::kFailed);
  return true;
}

void LoadMachine::DeadlineRanOut(const std::function<long long()>& cpu) {
  deadline_ = false;
  if (!WaitsForProcess(load_)) return;
  const bool probed = guard_.Probing();
  const StartGuard::Verdict verdict = guard_.AtDeadline(cpu);
  if (probed && onProbe) onProbe(guard_.ProbedNs(), verdict);
  switch (verdict) {
    case StartGuard::Verdict::kProbe:
      deadline_ = true;
      actions_.StartTimer(StartGuard::kBusyProbeMs);
      break;
    case StartGuard::Verdict::kWait:
      ArmDeadline();
      break;
    case StartGuard::Verdict::kHold:
      holdReason_ = HoldReason::kFailedStarts;
      Run(E::kHeld);
      actions_.EndProcess();
      break;
    case StartGuard::Verdict::kRestart:
      Run(E::kStalled);
      break;
  }
}

void LoadMachine::ProcessEnded(StopReason reason, bool byView, std::string_view shown) {
  // A fresh process takes what comes next: it holds nothing.
  const bool showedPage = guard_.ShowedPage();
  guard_.ProcessEnded();
  DisarmDeadline();
  if (held_) return;
  if (load_ == L::kRestarting && byView) {
    pending_ = address_;
    Run(E::kEndedAsAsked);
    return;
  }
  // One that ends before it shows a page is a start that failed: bounded, whatever the load.
  if (!showedPage) {
    guard_.CountFailedStart();
    if (guard_.StartsExhausted()) {
      holdReason_ = HoldReason::kFailedStarts;
      Run(E::kHeld);
      return;
    }
  }
  // The page that died: the load under way, or else the one shown.
  const std::string uri(Quiet() || load_ == L::kReloading ? std::string_view(address_) : shown);
  if (load_ == L::kStopped) {
    // The built-in page itself could not be shown: nothing is left to try until the next address.
    holdReason_ = HoldReason::kStoppedPage;
    Run(E::kHeld);
    return;
  }
  if (uri == kEmptyPageUri) {
    // The empty page cannot be what ended its process: it comes again, while starts are bounded.
    pending_ = uri;
    Run(E::kEndedEmpty);
    return;
  }
  pending_ = uri;
  // A page loaded again that ends its process again is stopped. A reload whose process ended
  // before the page came is tried again: that process is a failed start, which StartGuard bounds.
  if (load_ == L::kReloaded || uri.empty()) {
    stopReason_ = reason;
    Run(E::kEndedForGood);
  } else {
    Run(E::kEnded);
  }
}

void LoadMachine::Hold() {
  load_ = L::kIdle;
  held_ = true;
  DisarmDeadline();
}

void LoadMachine::Lift() {
  held_ = false;
  guard_.Lift();
}

}  // namespace desktop
