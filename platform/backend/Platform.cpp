/*
 * Keeps the process's one current platform, which is borrowed and never deleted here, and numbers
 * clipboard generations from 1.
 */
#include "Platform.h"

#include <cstdio>

namespace backend {

namespace {
Platform* current = nullptr;
}

Platform& Current() {
  if (current == nullptr) {
    std::fputs("kumoyari: no platform set\n", stderr);
    std::abort();
  }
  return *current;
}

void SetCurrent(Platform* platform) {
  current = platform;
}

std::uint64_t NextClipboardGeneration() noexcept {
  static std::uint64_t last = 0;
  return ++last;
}

// A handler that itself throws ends in the stderr line too, since nothing may leave here.
void Platform::HandleEscaped(std::exception_ptr e) noexcept {
  try {
    if (exceptionHandler_) {
      exceptionHandler_(std::move(e));
      return;
    }
  } catch (...) {
  }
  std::fputs("kumoyari: an exception escaped a callback\n", stderr);
}

}  // namespace backend
