// A clipboard that does not offer one text: the one a window was following when the engine took
// the program down with it. While the clipboard still holds that text it reads as empty, so a
// new window does not follow it into the same crash; once the clipboard has held another text,
// every text is offered again, that one too.
#pragma once

#include <cstdint>
#include <optional>

#include "Platform.h"

namespace backend {

class SkippedTextClipboard final : public ClipboardDevice {
 public:
  SkippedTextClipboard(ClipboardDevice& device, UnicodeString skipped);
  ClipboardSnapshot Snapshot() override;

 private:
  ClipboardDevice& device_;
  std::optional<UnicodeString> skipped_;
  // The generation found holding it: a tick on it compares nothing, however long the text.
  std::optional<std::uint64_t> skippedGeneration_;
};

}  // namespace backend
