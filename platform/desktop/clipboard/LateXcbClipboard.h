// The X11 clipboard of an X server that may still be starting. GNOME starts XWayland only when
// its first X client connects, and xcb_connect waits for the server's answer: the window would
// wait for XWayland. So the server is first asked on a socket of our own, watched from the main
// loop, and the X11 device is made once it has answered. Until then the clipboard is empty.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform.h"
#include "XcbClipboard.h"

namespace desktop {

class LateXcbClipboard final : public backend::ClipboardDevice {
 public:
  // How long a starting server may take to answer; then the clipboard says it did not, and goes
  // on waiting.
  static constexpr guint kAnswerMs = 10'000;

  // Asks the server at $DISPLAY. `made` is told each X11 device as it is made.
  explicit LateXcbClipboard(std::function<void(XcbClipboard&)> made = {});
  ~LateXcbClipboard() override;
  LateXcbClipboard(const LateXcbClipboard&) = delete;
  LateXcbClipboard& operator=(const LateXcbClipboard&) = delete;

  backend::ClipboardSnapshot Snapshot() override;
  bool Reading() const override { return device_ != nullptr && device_->Reading(); }

  // For tests and measurements: whether the X11 device is made.
  bool Connected() const { return device_ != nullptr; }

 private:
  static gboolean OnAnswer(gint fd, GIOCondition condition, gpointer self);
  static gboolean OnNoAnswer(gpointer self);
  void StopAsking();
  void MakeDevice();

  std::function<void(XcbClipboard&)> made_;
  std::unique_ptr<XcbClipboard> device_;
  std::uint64_t waitingGeneration_;
  std::optional<std::u16string> failure_;
  int fd_ = -1;
  guint watch_ = 0;
  guint timeout_ = 0;
};

}  // namespace desktop
