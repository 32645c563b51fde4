#include "SkippedTextClipboard.h"

namespace backend {

SkippedTextClipboard::SkippedTextClipboard(ClipboardDevice& device, UnicodeString skipped)
    : device_(device), skipped_(std::move(skipped)) {}

ClipboardSnapshot SkippedTextClipboard::Snapshot() {
  ClipboardSnapshot snapshot = device_.Snapshot();
  if (!skipped_ || !snapshot.text) return snapshot;
  // A clipboard manager that takes the text over when its owner leaves offers the same text
  // again: only another text means the user has moved on. A generation's text never changes.
  if (snapshot.generation == skippedGeneration_ || *snapshot.text == *skipped_) {
    skippedGeneration_ = snapshot.generation;
    snapshot.text.reset();
  } else {
    skipped_.reset();
  }
  return snapshot;
}

}  // namespace backend
