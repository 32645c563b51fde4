// The X11 CLIPBOARD selection as the framework's clipboard device: read only, over a private XCB
// connection, without ever making the GUI thread wait on another program.
#pragma once

#include <glib.h>
#include <xcb/xcb.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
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
// appears, from the default GLib main context, so that a snapshot only ever gives what is
// already here. Must live on the GUI thread for as long as that main context runs.
//
// One state, for the current owner:
//
//   state            left on                                 for
//   ---------------  --------------------------------------  ---------------------------------
//   (any)            XFixes: a new owner                     AwaitTime
//   (any)            XFixes: no owner, or the owner is gone  Empty
//   (any)            the connection breaks                   Unusable, for good
//   AwaitTime        our PropertyNotify gives a server time  AwaitTargets
//   AwaitTargets     TARGETS read, a text target offered     AwaitText
//                    the same, and the password hint too     AwaitHint
//                    TARGETS read, none offered              Empty
//                    refused (the owner predates TARGETS)    AwaitUntargeted
//   AwaitHint        the hint read: "secret"                 Empty (its text is never asked for)
//                    the hint read: anything else            AwaitText
//                    the hint passes kPasswordMarkLimit      AwaitText (it is no mark)
//                    INCR announced                          Incremental
//                    refused                                 AwaitOwnerCheck
//   AwaitText        the text read                           Ready
//                    INCR announced                          Incremental
//                    refused                                 AwaitOwnerCheck
//   AwaitUntargeted  the text read, or INCR, as AwaitText    Ready, Incremental
//                    refused: it has no text                 Empty
//   Incremental      the closing empty part                  Ready (for a hint: as AwaitHint)
//                    a hint passes kPasswordMarkLimit        AwaitText, in another property
//   AwaitOwnerCheck  the owner is still there: it refused    Failed
//                    it is gone (XFixes follows)             Empty
//   any Await*, Incremental: the text passes kTextLimit, or cannot be read         Failed
//
// Empty, Ready and Failed wait for the next owner. An owner that keeps us waiting past its bound
// stays in its state with a failure to show ("did not answer"); the one request stays in flight,
// asked again now and then, and an answer still moves the state on as above.
class XcbClipboard final : public backend::ClipboardDevice {
 public:
  // Bytes of one text, as the owner sends them; past it the owner fails.
  static constexpr std::size_t kTextLimit = std::size_t{64} << 20;

  // Told once the current owner's target list is known, with the owner's XFixes time and the
  // list's length (0 for an owner without TARGETS): what other X clients of this process may
  // safely ask it too.
  using TargetsKnown = std::function<void(std::uint32_t ownerTime, std::size_t targets)>;

  // Connects to $DISPLAY and asks the owner there for its text. Never throws for a missing or
  // broken display: the snapshot says it.
  explicit XcbClipboard(TargetsKnown onTargets = {});
  ~XcbClipboard() override;
  XcbClipboard(const XcbClipboard&) = delete;
  XcbClipboard& operator=(const XcbClipboard&) = delete;

  backend::ClipboardSnapshot Snapshot() override;
  bool Reading() const override { return Fetching(); }

  // For tests and measurements: the current generation, and whether an answer is still awaited
  // without a failure to show.
  std::uint64_t Generation() const { return generation_; }
  bool Fetching() const;

 private:
  const TargetsKnown onTargets_;
  enum class State {
    Unusable,
    Empty,
    AwaitTime,
    AwaitTargets,
    AwaitHint,
    AwaitText,
    AwaitUntargeted,
    Incremental,
    AwaitOwnerCheck,
    Ready,
    Failed,
  };

  struct Atoms {
    xcb_atom_t clipboard, targets, utf8String, textPlainUtf8, text, incr, timestamp, passwordHint;
    std::array<xcb_atom_t, 4> transfer;
  };
  // A reply we wait for, and the state it was asked in: if that state has passed, it is stale.
  struct PendingReply {
    unsigned sequence;
    std::uint64_t generation;
    State askedIn;
  };

  bool Connect();
  bool OnConnectionReady() noexcept;
  void Drain();
  void Handle(const xcb_generic_event_t& event);
  bool DeliverReplies(std::optional<std::uint32_t> upToSequence);
  void OnOwnerChanged(xcb_window_t owner, std::uint32_t ownerTime);
  void OnTimestamp(xcb_timestamp_t time);
  void OnSelectionNotify(const xcb_selection_notify_event_t& event);
  void OnPropertyNotify(const xcb_property_notify_event_t& event);
  void OnReply(const PendingReply& pending, void* reply);
  void OnTargets(const xcb_get_property_reply_t& reply);
  void OnHint(std::string_view value);
  // The owner's mark is too long to be one: its text is read as if unmarked.
  void NotAMark();
  // Whether what is being read is the password managers' mark, which has a bound of its own.
  bool ReadingMark() const;
  void OnText(XcbPtr<xcb_get_property_reply_t> reply);
  void OnPart(XcbPtr<xcb_get_property_reply_t> reply);
  void OnOwnerCheck(const xcb_get_selection_owner_reply_t& reply);
  void Convert(xcb_atom_t target);
  void ReadProperty();
  void StoreParts(xcb_atom_t endType);
  xcb_atom_t NextTransferProperty();
  bool IsTransferProperty(xcb_atom_t property) const;
  bool InUse(xcb_atom_t property) const;
  bool Awaiting() const;

  void MoveTo(State state);
  void Progress();
  void Settle(State state);
  void Fail(std::u16string_view reason);
  void MakeUnusable(std::u16string reason);
  void StartWatch();
  void StopWatch();
  void OnWatch();

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = XCB_NONE;
  std::uint8_t xfixesFirstEvent_ = 0;
  Atoms atoms_{};
  std::unique_ptr<XcbEventSource> events_;

  State state_ = State::Unusable;
  std::uint64_t generation_ = 0;
  // Why the owner (or the device) cannot give text; while awaiting, that it is overdue.
  std::optional<std::u16string> failure_;
  std::optional<ClipboardText> text_;

  // The current owner and what is asked of it.
  xcb_window_t owner_ = XCB_NONE;
  std::uint32_t ownerTime_ = 0;
  xcb_timestamp_t time_ = XCB_CURRENT_TIME;
  xcb_atom_t property_ = XCB_NONE;
  xcb_atom_t target_ = XCB_NONE;
  // The text target to ask for once the hint is known not to say "secret".
  xcb_atom_t textTarget_ = XCB_NONE;
  unsigned transfersStarted_ = 0;
  unsigned timestampsAsked_ = 0;
  // The parts of an incremental transfer so far.
  std::vector<XcbPtr<xcb_get_property_reply_t>> parts_;
  std::size_t partsSize_ = 0;
  std::deque<PendingReply> replies_;

  // Counts the loop's turns while an answer is awaited: a bound counted in dispatches of a
  // running loop, so a loop held up (start-up, say) never makes an owner look late.
  guint watch_ = 0;
  unsigned watchTicks_ = 0;
  unsigned nextRetry_ = 0;
};

}  // namespace desktop
