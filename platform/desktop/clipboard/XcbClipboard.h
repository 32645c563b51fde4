// The X11 CLIPBOARD selection as the framework's clipboard device: read only, over a private XCB
// connection, without ever making the GUI thread wait on another program.
#pragma once

#include <glib.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ClipboardText.h"
#include "Platform.h"
#include "XcbEventSource.h"

namespace desktop {

// Watches the CLIPBOARD owner through XFixes and fetches each new owner's text as soon as it
// appears, from the default GLib main context, so that a tick only ever reads what is already
// here. Must live on the GUI thread for as long as that main context runs.
class XcbClipboard final : public backend::ClipboardDevice {
 public:
  // Connects to $DISPLAY. Never throws for a missing or broken display: the snapshot says it.
  XcbClipboard();
  ~XcbClipboard() override;
  XcbClipboard(const XcbClipboard&) = delete;
  XcbClipboard& operator=(const XcbClipboard&) = delete;

  backend::ClipboardSnapshot Snapshot() override;

  // Advances at every change of the clipboard's owner, the same program copying again included.
  std::uint64_t Generation() const { return generation_; }
  // Whether the current owner's text is still on its way.
  bool Fetching() const { return state_ == State::Fetching; }

 private:
  enum class State { Unusable, NoOwner, Fetching, Ready, NoText, Failed };
  // Where a fetch stands while State::Fetching.
  enum class Step { Timestamp, Targets, Text, Incremental };
  enum class ReadOf { Targets, Text, Chunk };

  struct Atoms {
    xcb_atom_t clipboard, targets, utf8String, textPlainUtf8, text, incr, timestamp;
    std::array<xcb_atom_t, 4> transfer;
  };
  struct Fetch {
    Step step = Step::Timestamp;
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    xcb_atom_t property = XCB_NONE;
    xcb_atom_t target = XCB_NONE;
    bool ownerLacksTargets = false;
    // The parts of an incremental transfer so far.
    std::vector<XcbPtr<xcb_get_property_reply_t>> parts;
    std::size_t partsSize = 0;
  };
  struct PendingRead {
    unsigned sequence;
    std::uint64_t generation;
    ReadOf what;
  };

  bool Connect();
  bool OnConnectionReady() noexcept;
  void Handle(const xcb_generic_event_t& event);
  bool DeliverReplies(std::optional<std::uint32_t> upToSequence);
  void OnOwnerChanged(xcb_window_t owner, bool ownerVanished);
  void OnTimestamp(xcb_timestamp_t time);
  void OnSelectionNotify(const xcb_selection_notify_event_t& event);
  void OnPropertyNotify(const xcb_property_notify_event_t& event);
  void OnProperty(const PendingRead& read, XcbPtr<xcb_get_property_reply_t> reply);
  void OnTargets(const xcb_get_property_reply_t& reply);
  void Convert(xcb_atom_t target);
  void Read(ReadOf what);
  void StoreParts(xcb_atom_t endType);
  void ReleaseParts();
  void Store(ClipboardText text);
  bool IsTransferProperty(xcb_atom_t property) const;
  bool InUse(xcb_atom_t property) const;

  void ArmDeadline();
  void DisarmDeadline();
  void Settle(State state);
  void Fail(std::u16string_view reason);
  void MakeUnusable(std::u16string reason);

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = XCB_NONE;
  std::uint8_t xfixesFirstEvent_ = 0;
  Atoms atoms_{};
  std::unique_ptr<XcbEventSource> events_;

  State state_ = State::Unusable;
  std::u16string reason_;
  // The current owner's text, once fetched.
  std::optional<ClipboardText> text_;
  std::uint64_t generation_ = 0;
  unsigned ownersSeen_ = 0;

  Fetch fetch_;
  unsigned timestampsAsked_ = 0;
  std::deque<PendingRead> reads_;
  guint deadline_ = 0;
};

}  // namespace desktop
