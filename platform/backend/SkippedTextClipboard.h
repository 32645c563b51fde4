// A clipboard that does not offer one text: the one a window was following when the engine took
// the program down with it. While the clipboard still holds that text it reads as empty, so a
// new window does not follow it into the same crash; once the clipboard has held another text,
// every text is offered again, that one too.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "Platform.h"

namespace backend {

class SkippedTextClipboard final : public ClipboardDevice {
 public:
  // `isSkipped` tells the text apart: asked once for each text the device offers, while it
  // skips at all.
  SkippedTextClipboard(ClipboardDevice& device,
                       std::function<bool(const UnicodeString&)> isSkipped);
  ClipboardSnapshot Snapshot() override;
  bool Reading() const override { return device_.Reading(); }

 private:
  ClipboardDevice& device_;
  std::function<bool(const UnicodeString&)> isSkipped_;
  // The generation found holding it: a tick on it compares nothing, however long the text.
  std::optional<std::uint64_t> skippedGeneration_;
};

}  // namespace backend
