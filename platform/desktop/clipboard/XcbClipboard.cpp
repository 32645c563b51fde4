#include "XcbClipboard.h"

#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

namespace desktop {

namespace {

// How long an owner may take over each answer it owes: its targets, its text, and each part of an
// incremental transfer. Past it the owner counts as failed until another one takes over.
constexpr guint kOwnerBoundMs = 1000;

constexpr std::u16string_view kNoDisplay = u"no X display is set (DISPLAY is empty)";
constexpr std::u16string_view kNoXFixes = u"the X display lacks the XFIXES extension";
constexpr std::u16string_view kLost = u"the connection to the X display was lost";
constexpr std::u16string_view kTimedOut =
    u"the owner of the clipboard did not answer within 1 second";
constexpr std::u16string_view kRefused =
    u"the owner of the clipboard refused to hand over its text";
constexpr std::u16string_view kVanished =
    u"the owner of the clipboard quit before handing over its text";
constexpr std::u16string_view kUnreadable = u"the X server did not hand over the clipboard's text";
constexpr std::u16string_view kNoMemory = u"there is not enough memory for the clipboard's text";

// Asks for a whole property in one go; the server sends what there is.
constexpr std::uint32_t kWholeProperty = UINT32_MAX / 4;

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

XcbClipboard::XcbClipboard() {
  if (!Connect()) return;
  events_ = std::make_unique<XcbEventSource>(connection_, [this] { return OnConnectionReady(); });
  xcb_flush(connection_);
}

XcbClipboard::~XcbClipboard() {
  DisarmDeadline();
  events_.reset();
  // Takes our window with it.
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

// Answered only by the X server itself, never by a clipboard owner: these waits are safe.
bool XcbClipboard::Connect() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    MakeUnusable(std::u16string(kNoDisplay));
    return false;
  }
  int screenNumber = 0;
  connection_ = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(connection_)) {
    MakeUnusable(u"cannot connect to the X display " +
                 ClipboardText::Decode(display, TextEncoding::Utf8).ToU16String());
    return false;
  }

  const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection_, &xcb_xfixes_id);
  if (xfixes == nullptr || !xfixes->present) {
    MakeUnusable(std::u16string(kNoXFixes));
    return false;
  }
  xfixesFirstEvent_ = xfixes->first_event;
  // The server refuses every other XFixes request from a client that has not asked this first.
  XcbPtr<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
      connection_,
      xcb_xfixes_query_version(connection_, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
      nullptr));
  if (!version || version->major_version < 1) {
    MakeUnusable(std::u16string(xcb_connection_has_error(connection_) ? kLost : kNoXFixes));
    return false;
  }

  static constexpr std::string_view kNames[] = {"CLIPBOARD",
                                                "TARGETS",
                                                "UTF8_STRING",
                                                "text/plain;charset=utf-8",
                                                "TEXT",
                                                "INCR",
                                                "_KUMOYARI_TIMESTAMP",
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
      MakeUnusable(std::u16string(kLost));
      return false;
    }
    atoms[i] = reply->atom;
  }
  atoms_ = Atoms{atoms[0], atoms[1], atoms[2], atoms[3],
                 atoms[4], atoms[5], atoms[6], {atoms[7], atoms[8], atoms[9], atoms[10]}};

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
    MakeUnusable(std::u16string(kLost));
    return false;
  }
  state_ = State::NoOwner;
  if (owner->owner != XCB_NONE) OnOwnerChanged(owner->owner, false);
  return true;
}

// While a new owner's text is on its way, nothing: never the previous owner's text.
backend::ClipboardSnapshot XcbClipboard::Snapshot() {
  if (state_ == State::Unusable || state_ == State::Failed) {
    return {generation_, std::nullopt, reason_};
  }
  if (state_ != State::Ready || !text_) return {generation_, std::nullopt, std::nullopt};
  return {generation_, text_->Text(), std::nullopt};
}

bool XcbClipboard::OnConnectionReady() noexcept {
  try {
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
  } catch (const std::exception&) {
    // Only allocating can fail here.
    Fail(kNoMemory);
  }
  if (xcb_connection_has_error(connection_)) {
    MakeUnusable(std::u16string(kLost));
    return false;
  }
  return true;
}

void XcbClipboard::Handle(const xcb_generic_event_t& event) {
  const std::uint8_t type = event.response_type & 0x7f;
  if (type == xfixesFirstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
    const auto& e = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
    if (e.selection != atoms_.clipboard) return;
    const bool vanished =
        e.subtype != XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER || e.owner == XCB_NONE;
    OnOwnerChanged(vanished ? XCB_NONE : e.owner, vanished);
  } else if (type == XCB_SELECTION_NOTIFY) {
    OnSelectionNotify(reinterpret_cast<const xcb_selection_notify_event_t&>(event));
  } else if (type == XCB_PROPERTY_NOTIFY) {
    OnPropertyNotify(reinterpret_cast<const xcb_property_notify_event_t&>(event));
  }
  // Errors need no handling: a failed request shows in the reply or event that it never gets.
}

bool XcbClipboard::DeliverReplies(std::optional<std::uint32_t> upToSequence) {
  bool delivered = false;
  while (!reads_.empty()) {
    const PendingRead read = reads_.front();
    if (upToSequence && static_cast<std::int32_t>(read.sequence - *upToSequence) > 0) break;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (!xcb_poll_for_reply(connection_, read.sequence, &reply, &error)) break;
    std::free(error);
    reads_.pop_front();
    delivered = true;
    OnProperty(read,
               XcbPtr<xcb_get_property_reply_t>(static_cast<xcb_get_property_reply_t*>(reply)));
  }
  return delivered;
}

void XcbClipboard::OnOwnerChanged(xcb_window_t owner, bool ownerVanished) {
  const bool midTransfer = state_ == State::Fetching && fetch_.step != Step::Timestamp;
  generation_ = backend::NextClipboardGeneration();
  fetch_ = Fetch{};
  text_.reset();
  reason_.clear();
  if (owner == XCB_NONE) {
    if (ownerVanished && midTransfer) {
      Fail(kVanished);
    } else {
      Settle(State::NoOwner);
    }
    return;
  }

  state_ = State::Fetching;
  // Each owner gets its own property (in turn from a few), so a late answer to an earlier owner
  // cannot write into the transfer under way.
  fetch_.property = atoms_.transfer[++ownersSeen_ % atoms_.transfer.size()];
  // Requests carry a real server time, by which a late answer to an older request is told
  // apart; a zero-length append to our own window yields one in its PropertyNotify.
  ++timestampsAsked_;
  xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, atoms_.timestamp,
                      XCB_ATOM_INTEGER, 32, 0, nullptr);
  ArmDeadline();
}

void XcbClipboard::OnTimestamp(xcb_timestamp_t time) {
  if (timestampsAsked_ > 0) --timestampsAsked_;
  // Only the answer to the latest ask is sure to be later than the current owner's arrival;
  // an owner may refuse a request dated before it took the clipboard.
  if (timestampsAsked_ > 0 || state_ != State::Fetching || fetch_.step != Step::Timestamp) return;
  fetch_.time = time;
  fetch_.step = Step::Targets;
  Convert(atoms_.targets);
}

void XcbClipboard::Convert(xcb_atom_t target) {
  fetch_.target = target;
  xcb_convert_selection(connection_, window_, atoms_.clipboard, target, fetch_.property,
                        fetch_.time);
}

void XcbClipboard::OnSelectionNotify(const xcb_selection_notify_event_t& event) {
  if (event.requestor != window_ || event.selection != atoms_.clipboard) return;
  const bool waiting =
      state_ == State::Fetching && (fetch_.step == Step::Targets || fetch_.step == Step::Text);
  // Some owners send the time back as CurrentTime; their answer is still known by its property.
  const bool timeMatches =
      event.time == fetch_.time || (event.time == XCB_CURRENT_TIME && event.property != XCB_NONE);
  if (!waiting || !timeMatches || event.target != fetch_.target ||
      (event.property != XCB_NONE && event.property != fetch_.property)) {
    // A late answer to a request given up on: its data only needs clearing away.
    if (IsTransferProperty(event.property) && !InUse(event.property)) {
      xcb_delete_property(connection_, window_, event.property);
    }
    return;
  }

  if (event.property != XCB_NONE) {
    Read(fetch_.step == Step::Targets ? ReadOf::Targets : ReadOf::Text);
  } else if (fetch_.step == Step::Targets) {
    // An owner that predates TARGETS: ask it for text directly.
    fetch_.ownerLacksTargets = true;
    fetch_.step = Step::Text;
    Convert(atoms_.utf8String);
    ArmDeadline();
  } else if (fetch_.ownerLacksTargets) {
    Settle(State::NoText);
  } else {
    Fail(kRefused);
  }
}

void XcbClipboard::OnPropertyNotify(const xcb_property_notify_event_t& event) {
  if (event.window != window_ || event.state != XCB_PROPERTY_NEW_VALUE) return;
  if (event.atom == atoms_.timestamp) {
    OnTimestamp(event.time);
  } else if (state_ == State::Fetching && fetch_.step == Step::Incremental &&
             event.atom == fetch_.property) {
    Read(ReadOf::Chunk);
  } else if (IsTransferProperty(event.atom) && !InUse(event.atom)) {
    // An owner that has begun an incremental transfer waits for each part to be taken, also
    // when we gave up on it or it lost the clipboard meanwhile; left waiting, it would serve no
    // one else. So a transfer once begun is followed to its end, its parts thrown away.
    xcb_delete_property(connection_, window_, event.atom);
  }
}

void XcbClipboard::Read(ReadOf what) {
  // Deleting as it reads tells an incremental owner to send the next part.
  const xcb_get_property_cookie_t cookie = xcb_get_property(
      connection_, 1, window_, fetch_.property, XCB_GET_PROPERTY_TYPE_ANY, 0, kWholeProperty);
  reads_.push_back(PendingRead{cookie.sequence, generation_, what});
}

void XcbClipboard::OnProperty(const PendingRead& read, XcbPtr<xcb_get_property_reply_t> reply) {
  if (read.generation != generation_ || state_ != State::Fetching) return;
  if (!reply) {
    Fail(kUnreadable);
    return;
  }
  switch (read.what) {
    case ReadOf::Targets:
      OnTargets(*reply);
      break;
    case ReadOf::Text:
      if (reply->type == XCB_NONE) {
        Fail(kUnreadable);
      } else if (reply->type == atoms_.incr) {
        fetch_.step = Step::Incremental;
        ArmDeadline();
      } else {
        ClipboardText text = ClipboardText::Decode(Bytes(*reply), EncodingOf(reply->type));
        reply.reset();
        Store(std::move(text));
      }
      break;
    case ReadOf::Chunk:
      // No property at all: not a part; the owner has yet to write it.
      if (reply->type == XCB_NONE) break;
      if (!Bytes(*reply).empty()) {
        fetch_.partsSize += Bytes(*reply).size();
        fetch_.parts.push_back(std::move(reply));
        ArmDeadline();
      } else {
        StoreParts(reply->type);
      }
      break;
  }
}

void XcbClipboard::OnTargets(const xcb_get_property_reply_t& reply) {
  const std::string_view bytes = Bytes(reply);
  std::vector<xcb_atom_t> offered;
  if (reply.format == 32) {
    offered.resize(bytes.size() / sizeof(xcb_atom_t));
    std::memcpy(offered.data(), bytes.data(), offered.size() * sizeof(xcb_atom_t));
  }
  for (xcb_atom_t wanted :
       {atoms_.utf8String, atoms_.textPlainUtf8, xcb_atom_t{XCB_ATOM_STRING}, atoms_.text}) {
    if (std::find(offered.begin(), offered.end(), wanted) != offered.end()) {
      fetch_.step = Step::Text;
      Convert(wanted);
      ArmDeadline();
      return;
    }
  }
  Settle(State::NoText);
}

// The parts are kept as they came and joined once, at the end: owners do not tell the size in
// advance (xclip announces 0), and a growing buffer would copy the text over and over.
void XcbClipboard::StoreParts(xcb_atom_t endType) {
  const TextEncoding encoding =
      EncodingOf(fetch_.parts.empty() ? endType : fetch_.parts.front()->type);
  std::string joined;
  joined.reserve(fetch_.partsSize);
  for (XcbPtr<xcb_get_property_reply_t>& part : fetch_.parts) {
    joined.append(Bytes(*part));
    part.reset();
  }
  ReleaseParts();
  ClipboardText text = ClipboardText::Decode(joined, encoding);
  std::string().swap(joined);
  Store(std::move(text));
}

void XcbClipboard::ReleaseParts() {
  std::vector<XcbPtr<xcb_get_property_reply_t>>().swap(fetch_.parts);
  fetch_.partsSize = 0;
}

void XcbClipboard::Store(ClipboardText text) {
  text_.emplace(std::move(text));
  Settle(State::Ready);
}

bool XcbClipboard::IsTransferProperty(xcb_atom_t property) const {
  return std::find(atoms_.transfer.begin(), atoms_.transfer.end(), property) !=
         atoms_.transfer.end();
}

bool XcbClipboard::InUse(xcb_atom_t property) const {
  return state_ == State::Fetching && fetch_.step != Step::Timestamp && property == fetch_.property;
}

void XcbClipboard::ArmDeadline() {
  DisarmDeadline();
  deadline_ = g_timeout_add(
      kOwnerBoundMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<XcbClipboard*>(data);
        self->deadline_ = 0;
        try {
          if (self->state_ == State::Fetching) self->Fail(kTimedOut);
        } catch (const std::exception&) {
          // No memory even for the reason: the failed state stands without it.
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

void XcbClipboard::DisarmDeadline() {
  if (deadline_ != 0) g_source_remove(deadline_);
  deadline_ = 0;
}

void XcbClipboard::Settle(State state) {
  state_ = state;
  DisarmDeadline();
  ReleaseParts();
}

void XcbClipboard::Fail(std::u16string_view reason) {
  Settle(State::Failed);
  reason_ = reason;
}

void XcbClipboard::MakeUnusable(std::u16string reason) {
  generation_ = backend::NextClipboardGeneration();
  Settle(State::Unusable);
  reason_ = std::move(reason);
  text_.reset();
  reads_.clear();
}

}  // namespace desktop
