#include "XcbClipboard.h"

#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <span>
#include <utility>
#include <vector>

#include "Messages.h"
#include "PasswordMark.h"

namespace desktop {

namespace {

// The loop's turns an owner may take over each answer it owes (its targets, its text, each part
// of an incremental transfer), one every kWatchMs: at least a second of a running loop.
constexpr guint kWatchMs = 100;
constexpr unsigned kOwnerBoundTicks = 10;
// Then the request is asked again after these many turns, twice as long each time, up to the
// last; the first answer to any of them is taken.
constexpr unsigned kFirstRetryTicks = 20;
constexpr unsigned kLastRetryTicks = 300;

// Asks for a whole property in one go, and one 32-bit unit past the bound to learn that a text
// is longer than it.
constexpr std::uint32_t kWholeProperty = XcbClipboard::kTextLimit / 4 + 1;
constexpr std::uint32_t kWholeMark = backend::kPasswordMarkLimit / 4 + 1;

std::string_view Bytes(const xcb_get_property_reply_t& reply) {
  // xcb's value accessors take a non-const reply but only compute an address.
  auto& r = const_cast<xcb_get_property_reply_t&>(reply);
  return std::string_view(static_cast<const char*>(xcb_get_property_value(&r)),
                          static_cast<std::size_t>(xcb_get_property_value_length(&r)));
}

// COMPOUND_TEXT (an answer to TEXT) is read as UTF-8: right for its ASCII, repaired elsewhere.
TextEncoding EncodingOf(xcb_atom_t type) {
  return type == XCB_ATOM_STRING ? TextEncoding::Latin1 : TextEncoding::Utf8;
}

}  // namespace

XcbClipboard::XcbClipboard(TargetsKnown onTargets) : onTargets_(std::move(onTargets)) {
  // The server may drop this connection at any moment, and libxcb writes with writev: the
  // SIGPIPE of one write to the dropped socket would end the whole program.
  struct sigaction current = {};
  if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    std::signal(SIGPIPE, SIG_IGN);
  }
  if (!Connect()) return;
  events_ = std::make_unique<XcbEventSource>(connection_, [this] { return OnConnectionReady(); });
  // The first read waits for a time from the server, a round trip to the server alone: taken
  // here, the owner is asked for its targets while the window and the engine start.
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  OnConnectionReady();
}

XcbClipboard::~XcbClipboard() {
  StopWatch();
  events_.reset();
  // Takes our window with it.
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

// Answered only by the X server itself, never by a clipboard owner: these waits are safe.
bool XcbClipboard::Connect() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    MakeUnusable(Tr("no X display is set (DISPLAY is empty)"));
    return false;
  }
  int screenNumber = 0;
  connection_ = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(connection_)) {
    MakeUnusable(Tr("cannot connect to the X display %s", display));
    return false;
  }

  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection_, &xcb_xfixes_id);
  if (xfixes == nullptr || !xfixes->present) {
    MakeUnusable(Tr("the X display lacks the XFIXES extension"));
    return false;
  }
  xfixesFirstEvent_ = xfixes->first_event;
  // The server refuses every other XFixes request from a client that has not asked this first.
  XcbPtr<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
      connection_,
      xcb_xfixes_query_version(connection_, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
      nullptr));
  if (!version || version->major_version < 1) {
    MakeUnusable(xcb_connection_has_error(connection_)
                     ? Tr("the connection to the X display was lost")
                     : Tr("the X display lacks the XFIXES extension"));
    return false;
  }

  static constexpr std::string_view kNames[] = {"CLIPBOARD",
                                                "TARGETS",
                                                "UTF8_STRING",
                                                "text/plain;charset=utf-8",
                                                "TEXT",
                                                "INCR",
                                                "_KUMOYARI_TIMESTAMP",
                                                backend::kPasswordMark,
                                                "_KUMOYARI_CLIPBOARD_0",
                                                "_KUMOYARI_CLIPBOARD_1",
                                                "_KUMOYARI_CLIPBOARD_2",
                                                "_KUMOYARI_CLIPBOARD_3"};
  std::array<xcb_intern_atom_cookie_t, std::size(kNames)> cookies{};
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    cookies[i] = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(kNames[i].size()),
                                 kNames[i].data());
  }
  std::array<xcb_atom_t, std::size(kNames)> atoms{};
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookies[i], nullptr));
    if (!reply) {
      MakeUnusable(Tr("the connection to the X display was lost"));
      return false;
    }
    atoms[i] = reply->atom;
  }
  atoms_ = Atoms{atoms[0], atoms[1], atoms[2],
                 atoms[3], atoms[4], atoms[5],
                 atoms[6], atoms[7], {atoms[8], atoms[9], atoms[10], atoms[11]}};

  xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screenNumber && screen.rem > 1; ++i) xcb_screen_next(&screen);
  window_ = xcb_generate_id(connection_);
  const std::uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(connection_, 0, window_, screen.data->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                    &eventMask);
  xcb_xfixes_select_selection_input(connection_, window_, atoms_.clipboard,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);

  // Asked after selecting the events, so that no change of owner can slip in between.
  XcbPtr<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
      connection_, xcb_get_selection_owner(connection_, atoms_.clipboard), nullptr));
  if (!owner) {
    MakeUnusable(Tr("the connection to the X display was lost"));
    return false;
  }
  OnOwnerChanged(owner->owner, XCB_CURRENT_TIME);
  return true;
}

// While a new owner's text is on its way, nothing: never the previous owner's text.
backend::ClipboardSnapshot XcbClipboard::Snapshot() {
  if (failure_) return {generation_, std::nullopt, failure_};
  if (state_ != State::Ready || !text_) return {generation_, std::nullopt, std::nullopt};
  return {generation_, text_->Text(), std::nullopt};
}

bool XcbClipboard::Fetching() const {
  return Awaiting() && !failure_;
}

bool XcbClipboard::Awaiting() const {
  switch (state_) {
    case State::AwaitTime:
    case State::AwaitTargets:
    case State::AwaitHint:
    case State::AwaitText:
    case State::AwaitUntargeted:
    case State::Incremental:
    case State::AwaitOwnerCheck:
      return true;
    default:
      return false;
  }
}

bool XcbClipboard::OnConnectionReady() noexcept {
  try {
    Drain();
  } catch (const std::exception&) {
    // Only allocating can fail here; the reason too, maybe, and then the state stands without.
    Settle(State::Failed);
    try {
      failure_ = Tr("there is not enough memory for the clipboard's text");
    } catch (const std::exception&) {
    }
  }
  if (xcb_connection_has_error(connection_)) {
    try {
      MakeUnusable(Tr("the connection to the X display was lost"));
    } catch (const std::exception&) {
      MakeUnusable(std::u16string());
    }
    return false;
  }
  return true;
}

void XcbClipboard::Drain() {
  if (state_ == State::Unusable) return;
  // Replies are taken in their place among the events, as the server sent them: a part of an
  // incremental transfer is announced only after the reply that started the transfer.
  bool handled = true;
  while (handled) {
    handled = false;
    while (XcbEvent event = events_->Next()) {
      DeliverReplies(event->full_sequence);
      Handle(*event);
      handled = true;
    }
    if (DeliverReplies(std::nullopt)) handled = true;
    // Writing may read what is waiting, which the socket then no longer announces.
    xcb_flush(connection_);
  }
}

void XcbClipboard::Handle(const xcb_generic_event_t& event) {
  const std::uint8_t type = event.response_type & 0x7f;
  if (type == xfixesFirstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
    const auto& e = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
    if (e.selection != atoms_.clipboard) return;
    const bool gone =
        e.subtype != XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER || e.owner == XCB_NONE;
    OnOwnerChanged(gone ? XCB_NONE : e.owner, e.selection_timestamp);
  } else if (type == XCB_SELECTION_NOTIFY) {
    OnSelectionNotify(reinterpret_cast<const xcb_selection_notify_event_t&>(event));
  } else if (type == XCB_PROPERTY_NOTIFY) {
    OnPropertyNotify(reinterpret_cast<const xcb_property_notify_event_t&>(event));
  }
  // Errors need no handling: a failed request shows in the reply or event that it never gets.
}

bool XcbClipboard::DeliverReplies(std::optional<std::uint32_t> upToSequence) {
  bool delivered = false;
  while (!replies_.empty()) {
    const PendingReply pending = replies_.front();
    if (upToSequence && static_cast<std::int32_t>(pending.sequence - *upToSequence) > 0) break;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (!xcb_poll_for_reply(connection_, pending.sequence, &reply, &error)) break;
    std::free(error);
    replies_.pop_front();
    delivered = true;
    OnReply(pending, reply);
  }
  return delivered;
}

void XcbClipboard::OnOwnerChanged(xcb_window_t owner, std::uint32_t ownerTime) {
  generation_ = backend::NextClipboardGeneration();
  owner_ = owner;
  ownerTime_ = ownerTime;
  text_.reset();
  failure_.reset();
  target_ = XCB_NONE;
  time_ = XCB_CURRENT_TIME;
  // An owner that is gone has no text: an empty clipboard, not a failure.
  if (owner == XCB_NONE) {
    Settle(State::Empty);
    return;
  }

  MoveTo(State::AwaitTime);
  parts_.clear();
  partsSize_ = 0;
  // Each owner gets its own property (in turn from a few), so a late answer to an earlier owner
  // cannot write into the transfer under way.
  property_ = NextTransferProperty();
  // Requests carry a real server time, by which a late answer to an older request is told
  // apart; a zero-length append to our own window yields one in its PropertyNotify.
  ++timestampsAsked_;
  xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, atoms_.timestamp,
                      XCB_ATOM_INTEGER, 32, 0, nullptr);
}

void XcbClipboard::OnTimestamp(xcb_timestamp_t time) {
  if (timestampsAsked_ > 0) --timestampsAsked_;
  // Only the answer to the latest ask is sure to be later than the current owner's arrival;
  // an owner may refuse a request dated before it took the clipboard.
  if (timestampsAsked_ > 0 || state_ != State::AwaitTime) return;
  time_ = time;
  MoveTo(State::AwaitTargets);
  Convert(atoms_.targets);
}

void XcbClipboard::Convert(xcb_atom_t target) {
  target_ = target;
  xcb_convert_selection(connection_, window_, atoms_.clipboard, target, property_, time_);
}

void XcbClipboard::OnSelectionNotify(const xcb_selection_notify_event_t& event) {
  if (event.requestor != window_ || event.selection != atoms_.clipboard) return;
  const bool waiting = state_ == State::AwaitTargets || state_ == State::AwaitHint ||
                       state_ == State::AwaitText || state_ == State::AwaitUntargeted;
  // Some owners send the time back as CurrentTime; their answer is still known by its property.
  const bool timeMatches =
      event.time == time_ || (event.time == XCB_CURRENT_TIME && event.property != XCB_NONE);
  if (!waiting || !timeMatches || event.target != target_ ||
      (event.property != XCB_NONE && event.property != property_)) {
    // A late answer to a request given up on: its data only needs clearing away.
    if (IsTransferProperty(event.property) && !InUse(event.property)) {
      xcb_delete_property(connection_, window_, event.property);
    }
    return;
  }

  if (event.property != XCB_NONE) {
    ReadProperty();
  } else if (state_ == State::AwaitTargets) {
    // An owner that predates TARGETS: ask it for text directly.
    if (onTargets_) onTargets_(ownerTime_, 0);
    MoveTo(State::AwaitUntargeted);
    Convert(atoms_.utf8String);
  } else if (state_ == State::AwaitUntargeted) {
    Settle(State::Empty);
  } else {
    // Refused; or the owner quit and the server answered for it, which XFixes tells only
    // afterwards. Ask the server, behind that news, who owns the clipboard now. A refused hint
    // is a refusal too: without it the text may be a secret.
    MoveTo(State::AwaitOwnerCheck);
    replies_.push_back(
        {xcb_get_selection_owner(connection_, atoms_.clipboard).sequence, generation_, state_});
  }
}

void XcbClipboard::OnPropertyNotify(const xcb_property_notify_event_t& event) {
  if (event.window != window_ || event.state != XCB_PROPERTY_NEW_VALUE) return;
  if (event.atom == atoms_.timestamp) {
    OnTimestamp(event.time);
  } else if (state_ == State::Incremental && event.atom == property_) {
    ReadProperty();
  } else if (IsTransferProperty(event.atom) && !InUse(event.atom)) {
    // An owner that has begun an incremental transfer waits for each part to be taken, also
    // when we gave up on it or it lost the clipboard meanwhile; left waiting, it would serve no
    // one else. So a transfer once begun is followed to its end, its parts thrown away unread.
    xcb_delete_property(connection_, window_, event.atom);
  }
}

void XcbClipboard::ReadProperty() {
  // Deleting as it reads tells an incremental owner to send the next part.
  const std::uint32_t units = ReadingMark() ? kWholeMark : kWholeProperty;
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(connection_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, units);
  replies_.push_back({cookie.sequence, generation_, state_});
}

void XcbClipboard::OnReply(const PendingReply& pending, void* reply) {
  if (pending.generation != generation_ || pending.askedIn != state_) {
    std::free(reply);
    return;
  }
  if (state_ == State::AwaitOwnerCheck) {
    XcbPtr<xcb_get_selection_owner_reply_t> owner(
        static_cast<xcb_get_selection_owner_reply_t*>(reply));
    if (owner) OnOwnerCheck(*owner);
    return;
  }
  XcbPtr<xcb_get_property_reply_t> property(static_cast<xcb_get_property_reply_t*>(reply));
  if (!property) {
    Fail(Tr("the X server did not hand over the clipboard's text"));
    return;
  }
  if (property->bytes_after > 0) {
    // Left whole by the read: the server would keep it.
    xcb_delete_property(connection_, window_, property_);
    if (ReadingMark()) {
      NotAMark();
    } else {
      Fail(Tr("the clipboard's text is larger than 64 MiB"));
    }
    return;
  }
  switch (state_) {
    case State::AwaitTargets:
      OnTargets(*property);
      break;
    case State::AwaitHint:
      if (property->type == atoms_.incr) {
        MoveTo(State::Incremental);
      } else if (property->type == XCB_NONE) {
        Fail(Tr("the X server did not hand over the clipboard's text"));
      } else {
        OnHint(Bytes(*property));
      }
      break;
    case State::AwaitText:
    case State::AwaitUntargeted:
      OnText(std::move(property));
      break;
    case State::Incremental:
      OnPart(std::move(property));
      break;
    default:
      break;
  }
}

void XcbClipboard::OnTargets(const xcb_get_property_reply_t& reply) {
  const std::string_view bytes = Bytes(reply);
  std::span<const xcb_atom_t> offered;
  if (reply.format == 32) {
    offered = std::span(reinterpret_cast<const xcb_atom_t*>(bytes.data()),
                        bytes.size() / sizeof(xcb_atom_t));
  }
  if (onTargets_) onTargets_(ownerTime_, offered.size());
  const auto offers = [offered](xcb_atom_t target) {
    return std::find(offered.begin(), offered.end(), target) != offered.end();
  };
  for (xcb_atom_t wanted :
       {atoms_.utf8String, atoms_.textPlainUtf8, xcb_atom_t{XCB_ATOM_STRING}, atoms_.text}) {
    if (!offers(wanted)) continue;
    textTarget_ = wanted;
    // Password managers mark what they copy; the text is asked for only once the mark is known.
    if (offers(atoms_.passwordHint)) {
      MoveTo(State::AwaitHint);
      Convert(atoms_.passwordHint);
    } else {
      MoveTo(State::AwaitText);
      Convert(wanted);
    }
    return;
  }
  Settle(State::Empty);
}

void XcbClipboard::OnHint(std::string_view value) {
  if (backend::MarksSecret(value)) {
    Settle(State::Empty);
    // That one was skipped, never what it held.
    g_debug("left unread what a password manager marked secret");
    return;
  }
  MoveTo(State::AwaitText);
  Convert(textTarget_);
}

void XcbClipboard::NotAMark() {
  std::vector<XcbPtr<xcb_get_property_reply_t>>().swap(parts_);
  partsSize_ = 0;
  // An incremental transfer of the mark goes on in its property, drained unread; the text comes
  // in another.
  if (state_ == State::Incremental) property_ = NextTransferProperty();
  OnHint({});
}

void XcbClipboard::OnText(XcbPtr<xcb_get_property_reply_t> reply) {
  if (reply->type == XCB_NONE) {
    Fail(Tr("the X server did not hand over the clipboard's text"));
  } else if (reply->type == atoms_.incr) {
    MoveTo(State::Incremental);
  } else {
    ClipboardText text = ClipboardText::Decode(Bytes(*reply), EncodingOf(reply->type));
    reply.reset();
    text_.emplace(std::move(text));
    Settle(State::Ready);
  }
}

void XcbClipboard::OnPart(XcbPtr<xcb_get_property_reply_t> reply) {
  // No property at all: not a part; the owner has yet to write it.
  if (reply->type == XCB_NONE) return;
  const std::size_t size = Bytes(*reply).size();
  if (size == 0) {
    StoreParts(reply->type);
    return;
  }
  // Checked as the parts come: an owner that never stops must not take the memory with it.
  const bool mark = ReadingMark();
  if (size > (mark ? backend::kPasswordMarkLimit : kTextLimit) - partsSize_) {
    if (mark) {
      NotAMark();
    } else {
      Fail(Tr("the clipboard's text is larger than 64 MiB"));
    }
    return;
  }
  partsSize_ += size;
  parts_.push_back(std::move(reply));
  Progress();
}

void XcbClipboard::OnOwnerCheck(const xcb_get_selection_owner_reply_t& reply) {
  if (reply.owner == owner_) {
    Fail(Tr("the owner of the clipboard refused to hand over its text"));
  } else {
    Settle(State::Empty);
  }
}

// The parts are kept as they came and joined once, at the end: owners do not tell the size in
// advance (xclip announces 0), and a growing buffer would copy the text over and over.
void XcbClipboard::StoreParts(xcb_atom_t endType) {
  const TextEncoding encoding = EncodingOf(parts_.empty() ? endType : parts_.front()->type);
  std::string joined;
  joined.reserve(partsSize_);
  for (XcbPtr<xcb_get_property_reply_t>& part : parts_) {
    joined.append(Bytes(*part));
    part.reset();
  }
  parts_.clear();
  partsSize_ = 0;
  if (ReadingMark()) {
    OnHint(joined);
    return;
  }
  ClipboardText text = ClipboardText::Decode(joined, encoding);
  std::string().swap(joined);
  text_.emplace(std::move(text));
  Settle(State::Ready);
}

bool XcbClipboard::ReadingMark() const {
  return target_ == atoms_.passwordHint;
}

xcb_atom_t XcbClipboard::NextTransferProperty() {
  return atoms_.transfer[++transfersStarted_ % atoms_.transfer.size()];
}

bool XcbClipboard::IsTransferProperty(xcb_atom_t property) const {
  return std::find(atoms_.transfer.begin(), atoms_.transfer.end(), property) !=
         atoms_.transfer.end();
}

bool XcbClipboard::InUse(xcb_atom_t property) const {
  return Awaiting() && state_ != State::AwaitTime && property == property_;
}

void XcbClipboard::MoveTo(State state) {
  state_ = state;
  Progress();
  StartWatch();
}

// The owner answered: its bound starts again, and an overdue owner is late no more.
void XcbClipboard::Progress() {
  watchTicks_ = 0;
  nextRetry_ = kFirstRetryTicks;
  failure_.reset();
}

void XcbClipboard::Settle(State state) {
  state_ = state;
  failure_.reset();
  StopWatch();
  std::vector<XcbPtr<xcb_get_property_reply_t>>().swap(parts_);
  partsSize_ = 0;
}

void XcbClipboard::Fail(std::u16string_view reason) {
  Settle(State::Failed);
  failure_ = std::u16string(reason);
}

void XcbClipboard::MakeUnusable(std::u16string reason) {
  generation_ = backend::NextClipboardGeneration();
  Settle(State::Unusable);
  failure_ = std::move(reason);
  text_.reset();
  replies_.clear();
}

void XcbClipboard::StartWatch() {
  if (watch_ != 0) return;
  watch_ = g_timeout_add(
      kWatchMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<XcbClipboard*>(data);
        try {
          self->OnWatch();
        } catch (const std::exception&) {
          // No memory even for the reason: the state stands without it.
        }
        return self->watch_ != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      this);
}

void XcbClipboard::StopWatch() {
  if (watch_ != 0) g_source_remove(watch_);
  watch_ = 0;
}

void XcbClipboard::OnWatch() {
  // An answer that came while the loop was held up is taken before the owner is called late.
  if (!OnConnectionReady() || !Awaiting()) {
    watch_ = 0;
    return;
  }
  ++watchTicks_;
  if (watchTicks_ == kOwnerBoundTicks && !failure_) {
    failure_ = Tr("the owner of the clipboard did not answer within 1 second");
  }
  // One request in flight, asked again now and then: an owner may have dropped it. Parts of an
  // incremental transfer and the server's own answers are not asked twice.
  if (watchTicks_ >= nextRetry_) {
    watchTicks_ = kOwnerBoundTicks;
    nextRetry_ = std::min(nextRetry_ * 2, kLastRetryTicks);
    if (state_ == State::AwaitTargets || state_ == State::AwaitHint || state_ == State::AwaitText ||
        state_ == State::AwaitUntargeted) {
      Convert(target_);
      xcb_flush(connection_);
    }
  }
}

}  // namespace desktop
