#include "SkippedTextClipboard.h"

namespace backend {

SkippedTextClipboard::SkippedTextClipboard(ClipboardDevice& device,
                                           std::function<bool(const UnicodeString&)> isSkipped)
    : device_(device), isSkipped_(std::move(isSkipped)) {}

ClipboardSnapshot SkippedTextClipboard::Snapshot() {
  ClipboardSnapshot snapshot = device_.Snapshot();
  if (!isSkipped_ || !snapshot.text) return snapshot;
  // A clipboard manager that takes the text over when its owner leaves offers the same text
  // again: only another text means the user has moved on. A generation's text never changes.
  if (snapshot.generation == skippedGeneration_ || isSkipped_(*snapshot.text)) {
    skippedGeneration_ = snapshot.generation;
    snapshot.text.reset();
  } else {
    isSkipped_ = nullptr;
  }
  return snapshot;
}

}  // namespace backend
