// The window's program: the desktop platform below, the application object above it, in a
// process the command started, which brings it back after a crash of the web engine's code.
#include <cstdio>

#include "CommandLine.h"
#include "DesktopPlatform.h"
#include "Exception.h"
#include "Project1.h"
#include "Supervisor.h"
#include "TApplication.h"

int main(int argc, char** argv) {
  if (const std::optional<int> status = desktop::ReadCommandLine(argc, argv)) return *status;
  supervise::WindowStart start;
  const std::unique_ptr<supervise::CrashWitness> witness = supervise::TakeWindowStart(start);
  std::unique_ptr<desktop::DesktopPlatform> platform;
  try {
    platform = std::make_unique<desktop::DesktopPlatform>(start);
  } catch (const Exception& e) {
    // No display: there is nowhere to show a report.
    std::fprintf(stderr, "kumoyari: %s\n", e.Message().ToUtf8().c_str());
    return 1;
  }
  backend::SetCurrent(platform.get());
  int result;
  {
    TApplication application;
    result = Project1();
    // What fails from here on is the program closing, not a page: nothing comes back.
    if (start.witness != nullptr) start.witness->SetClosing();
  }  // the window and its web view go before the platform
  backend::SetCurrent(nullptr);
  return result;
}
