// The program's first process stays small and starts the window in a process of its own, so that
// a fault of the web engine's code in the window's process does not end the program for the
// user: the window comes back, without the text it was following. Forked before GTK or any
// thread starts.
//
// To its launcher it is the program: a signal that was ignored when it started stays ignored in
// both processes; the others, job control's included, go on to the window's process, and the
// program ends as that process ended (by the same signal, without a core of its own).
#pragma once

#include <optional>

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

// In the window's process: returns nothing, with `start` filled. In the first process: waits for
// each window's process in turn, starting another after a crash as RestartRule says, and returns
// the status to exit with, or ends by the signal that ended the window's process. Where no
// process can be made, returns nothing at once and the program runs in this one.
std::optional<int> Supervise(CrashWitness& witness, WindowStart& start);

}  // namespace supervise
