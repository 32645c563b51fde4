// The program's first process stays small and starts the window in a process of its own, so that
// a fault of the web engine's code in the window's process does not end the program for the
// user: the window comes back, without the text it was following. The window is a program of its
// own, started by exec: the engine's libraries start threads as they load, and a process forked
// from one of them may find a lock of theirs held for ever.
//
// To its launcher it is the program: a signal that was ignored when it started stays ignored in
// both processes; the others, job control's included, go on to the window's process, and the
// program ends as that process ended (by the same signal, without a core of its own).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "CrashWitness.h"

namespace supervise {

// What a window's process starts with.
struct WindowStart {
  // Where it records what it follows; null when the program runs in one process.
  CrashWitness* witness = nullptr;
  // The text the last window was following when it crashed; none on a first start.
  std::optional<FollowedText> crashed;
  // Crashes within the last minute, this one included.
  int crashes = 0;
  // It loads nothing until the user copies an address.
  bool held = false;
};

// In the first process: starts `program` with `argv` in a process of its own, and again after a
// crash as RestartRule says; returns the status to exit with once one is not started again, or
// ends by the signal that ended it. Where no record or process can be made, the program becomes
// `program` in this process. Returns only a failure to start it. While the window's process
// first starts, the parts of `libraries` (the window program's) that its dynamic linker reads
// are read ahead.
int Supervise(const char* program, char* const argv[], std::span<const char* const> libraries = {});

// In the window's process, first of all: fills `start` from what the first process passed down,
// leaving none of it to the engine's processes, and returns the record they share; none when the
// program runs in one process.
std::unique_ptr<CrashWitness> TakeWindowStart(WindowStart& start);

// The program at `relative` to the folder of the running one.
std::string BesideSelf(const char* relative);

}  // namespace supervise
