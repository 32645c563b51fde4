// The command: a small first process with none of the toolkit's or the engine's libraries, which
// starts the window's program in a process of its own and brings it back after a crash.
#include "Supervisor.h"
#include "WindowLibraries.inc"

int main(int /*argc*/, char** argv) {
  const std::string window = supervise::BesideSelf(KUMOYARI_WINDOW_FROM_COMMAND);
  argv[0] = const_cast<char*>(window.c_str());
  return supervise::Supervise(window.c_str(), argv, kWindowLibraries);
}
