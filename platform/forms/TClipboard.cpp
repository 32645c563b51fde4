/*
 * Reads clipboard text through backend snapshots. HasFormat looks at a snapshot of its own, while
 * AsText opens, copies out of held_ and closes; both compare a failure's generation with
 * toldGeneration_, which Open updates when it raises.
 */
#include "TClipboard.h"

#include <memory>

bool TClipboard::HasFormat(unsigned format) const {
  if (format != CF_TEXT && format != CF_UNICODETEXT && format != CF_OEMTEXT) return false;
  try {
    const backend::ClipboardSnapshot snapshot = backend::Current().Clipboard().Snapshot();
    // An untold failure counts as text on offer, so that a caller goes on to Open and gets the
    // exception.
    return snapshot.text.has_value() ||
           (snapshot.failure.has_value() && snapshot.generation != toldGeneration_);
  } catch (...) {
    return false;
  }
}

UnicodeString TClipboard::AsText() {
  Open();
  // Taken out of the optional at once: GCC 12 at -O2 takes a copied optional's shared buffer
  // for uninitialised and fails the release build.
  UnicodeString text = held_->text ? *held_->text : UnicodeString();
  Close();
  return text;
}

void TClipboard::Open() {
  if (openCount_ == 0) {
    backend::ClipboardSnapshot snapshot = backend::Current().Clipboard().Snapshot();
    if (snapshot.failure) {
      // A failure already told does not raise again: Open succeeds and AsText returns an empty
      // string.
      snapshot.text.reset();
      if (snapshot.generation != toldGeneration_) {
        toldGeneration_ = snapshot.generation;
        throw EClipboardException(ClipboardOpenMessage(*snapshot.failure));
      }
    }
    held_ = std::move(snapshot);
  }
  // Reached only on success, so an Open that threw needs no Close.
  ++openCount_;
}

void TClipboard::Close() {
  if (openCount_ == 0) return;
  if (--openCount_ == 0) held_.reset();
}

TClipboard* Clipboard() {
  static const auto clipboard = std::make_unique<TClipboard>();
  return clipboard.get();
}

UnicodeString ClipboardOpenMessage(std::u16string_view reason) {
  while (!reason.empty() && (reason.back() <= u' ' || reason.back() == u'.'))
    reason.remove_suffix(1);
  return UnicodeString(u"クリップボード ") + UnicodeString(reason) + u" を開けません";
}
