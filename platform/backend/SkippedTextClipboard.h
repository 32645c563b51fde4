// A clipboard that does not offer one text: the one a window was following when the engine took
// the program down with it. While the clipboard still holds that text it reads as empty, so a
// new window does not follow it into the same crash; once the clipboard has held another text,
// every text is offered again, that one too.
#pragma once

#include <memory>
#include <optional>

#include "Platform.h"

namespace backend {

class SkippedTextClipboard final : public ClipboardDevice {
 public:
  SkippedTextClipboard(ClipboardDevice& device, UnicodeString skipped);
  ClipboardSnapshot Snapshot() override;
  // Whether the text is still being skipped.
  bool Skipping() const { return skipped_.has_value(); }

 private:
  ClipboardDevice& device_;
  std::optional<UnicodeString> skipped_;
};

}  // namespace backend
