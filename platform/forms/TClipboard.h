// The application's one clipboard object: reads text, never writes.
#pragma once

#include <cstdint>
#include <optional>

#include "Platform.h"
#include "TComponent.h"

constexpr unsigned CF_TEXT = 1;
constexpr unsigned CF_OEMTEXT = 7;
constexpr unsigned CF_UNICODETEXT = 13;

// The device's snapshots as the tick knows a clipboard. A failure is raised once for each
// generation: a hung owner may stay hung for long, and a box every 100 ms would lock the user out
// of the window; a device that cannot be used at all keeps one generation, so it is told once.
// Meanwhile the device goes on trying, and a late text is read as any other.
class TClipboard : public TObject {
 public:
  // Whether text is on offer, or a failure not yet told (which Open then raises); never opens
  // the clipboard and raises nothing.
  bool HasFormat(unsigned format) const;
  // The text up to its first NUL, or empty when none comes back. Opens and closes the clipboard.
  UnicodeString AsText();
  // Nested: only the outermost Open takes a snapshot, which stands until the matching Close.
  // Raises EClipboardException with the device's reason for a failure not yet told.
  void Open();
  void Close();

 private:
  std::optional<backend::ClipboardSnapshot> held_;
  int openCount_ = 0;
  std::uint64_t toldGeneration_ = 0;  // generations start at 1
};

// Made on first use, kept for the rest of the run.
TClipboard* Clipboard();

// The message of a failed Open for the device's reason: "クリップボード %s を開けません", the
// reason without trailing blanks, control characters and full stops.
UnicodeString ClipboardOpenMessage(std::u16string_view reason);
