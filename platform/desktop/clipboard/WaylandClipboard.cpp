#include "WaylandClipboard.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <utility>

#include "Messages.h"
#include "PasswordMark.h"
#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace desktop {

// The two data-control protocols carry the same messages under different names: one table of
// calls for each, and one listener layout for both (every object argument is a proxy).
struct DataControlCalls {
  const wl_interface* manager;
  std::uint32_t version;
  wl_proxy* (*getDevice)(wl_proxy* manager, wl_seat* seat);
  void (*destroyManager)(wl_proxy* manager);
  void (*destroyDevice)(wl_proxy* device);
  void (*receive)(wl_proxy* offer, const char* mimeType, int fd);
  void (*destroyOffer)(wl_proxy* offer);
};

namespace {

template <typename T>
T* As(wl_proxy* proxy) {
  return reinterpret_cast<T*>(proxy);
}
template <typename T>
wl_proxy* Proxy(T* object) {
  return reinterpret_cast<wl_proxy*>(object);
}

constexpr DataControlCalls kExt = {
    &ext_data_control_manager_v1_interface,
    1,
    [](wl_proxy* m, wl_seat* seat) {
      return Proxy(
          ext_data_control_manager_v1_get_data_device(As<ext_data_control_manager_v1>(m), seat));
    },
    [](wl_proxy* m) { ext_data_control_manager_v1_destroy(As<ext_data_control_manager_v1>(m)); },
    [](wl_proxy* d) { ext_data_control_device_v1_destroy(As<ext_data_control_device_v1>(d)); },
    [](wl_proxy* o, const char* mime, int fd) {
      ext_data_control_offer_v1_receive(As<ext_data_control_offer_v1>(o), mime, fd);
    },
    [](wl_proxy* o) { ext_data_control_offer_v1_destroy(As<ext_data_control_offer_v1>(o)); },
};

// Version 1: version 2 would add primary-selection offers, which are never read here.
constexpr DataControlCalls kWlr = {
    &zwlr_data_control_manager_v1_interface,
    1,
    [](wl_proxy* m, wl_seat* seat) {
      return Proxy(
          zwlr_data_control_manager_v1_get_data_device(As<zwlr_data_control_manager_v1>(m), seat));
    },
    [](wl_proxy* m) { zwlr_data_control_manager_v1_destroy(As<zwlr_data_control_manager_v1>(m)); },
    [](wl_proxy* d) { zwlr_data_control_device_v1_destroy(As<zwlr_data_control_device_v1>(d)); },
    [](wl_proxy* o, const char* mime, int fd) {
      zwlr_data_control_offer_v1_receive(As<zwlr_data_control_offer_v1>(o), mime, fd);
    },
    [](wl_proxy* o) { zwlr_data_control_offer_v1_destroy(As<zwlr_data_control_offer_v1>(o)); },
};

struct DeviceListener {
  void (*dataOffer)(void*, wl_proxy*, wl_proxy*);
  void (*selection)(void*, wl_proxy*, wl_proxy*);
  void (*finished)(void*, wl_proxy*);
  void (*primarySelection)(void*, wl_proxy*, wl_proxy*);
};
struct OfferListener {
  void (*offer)(void*, wl_proxy*, const char*);
};

// How long an owner may go without sending anything once asked for its text. Past it the owner
// counts as failed; its pipe stays open, so that text still on its way is taken when it comes.
constexpr guint kOwnerBoundMs = 1000;
// At most this much is read in one go, so that a fast owner cannot hold the main loop.
constexpr std::size_t kReadSlice = std::size_t{4} << 20;
// A larger pipe than the default 64 KiB: a big text then takes far fewer wake-ups.
constexpr int kPipeSize = 1 << 20;

// Best first. STRING is Latin-1 as on X11; the rest are read as UTF-8 (repaired where not).
struct TextType {
  std::string_view mime;
  TextEncoding encoding;
};
constexpr TextType kTextTypes[] = {
    {"text/plain;charset=utf-8", TextEncoding::Utf8},
    {"UTF8_STRING", TextEncoding::Utf8},
    {"text/plain", TextEncoding::Utf8},
    {"TEXT", TextEncoding::Utf8},
    {"STRING", TextEncoding::Latin1},
};

constexpr const char* kNoCompositor = "no Wayland display is set (WAYLAND_DISPLAY is empty)";
constexpr const char* kNoDataControl =
    "the Wayland compositor offers no data-control protocol (ext-data-control-v1 or "
    "zwlr_data_control_manager_v1), without which only the focused window sees the clipboard";
constexpr const char* kNoSeat = "the Wayland compositor has no seat";
constexpr const char* kLost = "the connection to the Wayland compositor was lost";
constexpr const char* kFinished =
    "the Wayland compositor stopped showing the clipboard to this program";
constexpr const char* kTimedOut = "the owner of the clipboard did not answer within 1 second";
constexpr const char* kNoPipe = "no pipe could be made to receive the clipboard's text";
constexpr const char* kUnreadable = "the clipboard's text could not be read";
constexpr const char* kTooLarge = "the clipboard's text is larger than 64 MiB";
constexpr const char* kNoMemory = "there is not enough memory for the clipboard's text";

bool SameMime(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

WaylandClipboard::WaylandClipboard(const char* display) {
  if (!Connect(display)) return;
  events_ = std::make_unique<WaylandEventSource>(display_, [this] { MakeUnusable(Tr(kLost)); });
}

WaylandClipboard::~WaylandClipboard() {
  EndTransfer();
  events_.reset();
  if (display_ == nullptr) return;
  for (const std::unique_ptr<Offer>& offer : offers_) calls_->destroyOffer(offer->proxy);
  if (device_ != nullptr) calls_->destroyDevice(device_);
  if (manager_ != nullptr) calls_->destroyManager(manager_);
  if (seat_ != nullptr) wl_seat_destroy(seat_);
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  wl_display_flush(display_);
  wl_display_disconnect(display_);
}

std::string_view WaylandClipboard::Protocol() const {
  return calls_ != nullptr && Usable() ? calls_->manager->name : std::string_view();
}

// Answered by the compositor itself, never by a clipboard owner: these waits are safe, as
// for any client that starts.
bool WaylandClipboard::Connect(const char* display) {
  if (display == nullptr) display = std::getenv("WAYLAND_DISPLAY");
  if (display == nullptr || *display == '\0') {
    MakeUnusable(Tr(kNoCompositor));
    return false;
  }
  display_ = wl_display_connect(display);
  if (display_ == nullptr) {
    MakeUnusable(Tr("cannot connect to the Wayland compositor %s", display));
    return false;
  }

  static constexpr wl_registry_listener kRegistry = {RegistryGlobal, RegistryGlobalRemove};
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &kRegistry, this);
  if (wl_display_roundtrip(display_) < 0) {
    MakeUnusable(Tr(kLost));
    return false;
  }
  if (manager_ == nullptr) {
    MakeUnusable(Tr(kNoDataControl));
    return false;
  }
  if (seat_ == nullptr) {
    MakeUnusable(Tr(kNoSeat));
    return false;
  }

  static constexpr DeviceListener kDevice = {DeviceDataOffer, DeviceSelection, DeviceFinished,
                                             DevicePrimarySelection};
  device_ = calls_->getDevice(manager_, seat_);
  wl_proxy_add_listener(
      device_, reinterpret_cast<void (**)(void)>(const_cast<DeviceListener*>(&kDevice)), this);
  // The first selection comes as an event, read from the main loop like every later one.
  wl_display_flush(display_);
  generation_ = backend::NextClipboardGeneration();
  state_ = State::NoOwner;
  return true;
}

void WaylandClipboard::RegistryGlobal(void* data, wl_registry*, std::uint32_t name,
                                      const char* interface, std::uint32_t version) {
  static_cast<WaylandClipboard*>(data)->OnGlobal(name, interface, version);
}

void WaylandClipboard::RegistryGlobalRemove(void*, wl_registry*, std::uint32_t) {}

void WaylandClipboard::OnGlobal(std::uint32_t name, const char* interface, std::uint32_t version) {
  const std::string_view offered(interface);
  if (offered == wl_seat_interface.name && seat_ == nullptr) {
    seat_ = static_cast<wl_seat*>(wl_registry_bind(registry_, name, &wl_seat_interface, 1));
    return;
  }
  // The standard protocol wins over its wlroots predecessor, whichever the compositor lists first.
  for (const DataControlCalls* calls : {&kExt, &kWlr}) {
    if (offered != calls->manager->name || version < 1) continue;
    if (manager_ != nullptr && (calls_ == &kExt || calls == &kWlr)) return;
    if (manager_ != nullptr) calls_->destroyManager(manager_);
    calls_ = calls;
    manager_ =
        static_cast<wl_proxy*>(wl_registry_bind(registry_, name, calls->manager, calls->version));
    return;
  }
}

void WaylandClipboard::DeviceDataOffer(void* data, wl_proxy*, wl_proxy* offer) {
  static_cast<WaylandClipboard*>(data)->OnDataOffer(offer);
}
void WaylandClipboard::DeviceSelection(void* data, wl_proxy*, wl_proxy* offer) {
  static_cast<WaylandClipboard*>(data)->OnSelection(offer);
}
void WaylandClipboard::DeviceFinished(void* data, wl_proxy*) {
  static_cast<WaylandClipboard*>(data)->OnFinished();
}
void WaylandClipboard::DevicePrimarySelection(void* data, wl_proxy*, wl_proxy* offer) {
  static_cast<WaylandClipboard*>(data)->OnPrimarySelection(offer);
}
void WaylandClipboard::OfferMimeType(void* data, wl_proxy*, const char* mimeType) {
  auto* offer = static_cast<Offer*>(data);
  // Compositors list a few types; a client offering thousands gains nothing past a bound.
  if (offer->mimeTypes.size() < 256) offer->mimeTypes.emplace_back(mimeType);
}

void WaylandClipboard::OnDataOffer(wl_proxy* proxy) {
  static constexpr OfferListener kOffer = {OfferMimeType};
  offers_.push_back(std::make_unique<Offer>(Offer{this, proxy, {}}));
  wl_proxy_add_listener(proxy,
                        reinterpret_cast<void (**)(void)>(const_cast<OfferListener*>(&kOffer)),
                        offers_.back().get());
}

void WaylandClipboard::OnSelection(wl_proxy* proxy) {
  if (state_ == State::Unusable) return;
  EndTransfer();
  generation_ = backend::NextClipboardGeneration();
  text_.reset();
  reason_.clear();
  if (selection_ != nullptr && selection_ != proxy) DestroyOffer(selection_);
  selection_ = proxy;
  const auto found = std::find_if(offers_.begin(), offers_.end(),
                                  [proxy](const auto& offer) { return offer->proxy == proxy; });
  if (proxy == nullptr || found == offers_.end()) {
    state_ = State::NoOwner;
    return;
  }
  try {
    Receive(**found);
  } catch (const std::exception&) {
    Fail(Tr(kNoMemory));
  }
}

// Never read: the primary selection is not the clipboard.
void WaylandClipboard::OnPrimarySelection(wl_proxy* proxy) {
  if (proxy != nullptr && proxy != selection_) DestroyOffer(proxy);
}

void WaylandClipboard::OnFinished() {
  MakeUnusable(Tr(kFinished));
}

void WaylandClipboard::DestroyOffer(wl_proxy* proxy) {
  calls_->destroyOffer(proxy);
  std::erase_if(offers_, [proxy](const auto& offer) { return offer->proxy == proxy; });
}

void WaylandClipboard::Receive(const Offer& offer) {
  const auto offers = [&offer](std::string_view mime) {
    return std::any_of(offer.mimeTypes.begin(), offer.mimeTypes.end(),
                       [mime](const std::string& m) { return SameMime(m, mime); });
  };
  const TextType* best = nullptr;
  for (const TextType& type : kTextTypes) {
    if (offers(type.mime)) {
      best = &type;
      break;
    }
  }
  if (best == nullptr) {
    state_ = State::NoText;
    return;
  }
  encoding_ = best->encoding;
  // The text is asked for only once the mark is known; kTextTypes' names end in a NUL.
  if (offers(backend::kPasswordMark)) {
    textAfterHint_ = best->mime.data();
    Transfer(backend::kPasswordMark.data());
  } else {
    Transfer(best->mime.data());
  }
}

void WaylandClipboard::Transfer(const char* mimeType) {
  reason_.clear();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    Fail(Tr(kNoPipe));
    return;
  }
  // Best effort: a pipe that keeps its default size only costs more wake-ups.
  fcntl(fds[0], F_SETPIPE_SZ, kPipeSize);
  calls_->receive(selection_, mimeType, fds[1]);
  // libwayland has its own copy of the write end to send; ours must go, or no end of file comes.
  close(fds[1]);
  wl_display_flush(display_);

  state_ = State::Fetching;
  pipe_ = fds[0];
  pipeWatch_ = g_unix_fd_add(
      pipe_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint, GIOCondition, gpointer data) -> gboolean {
        return static_cast<WaylandClipboard*>(data)->OnPipeReadable() ? G_SOURCE_CONTINUE
                                                                      : G_SOURCE_REMOVE;
      },
      this);
  ArmDeadline();
}

// Returns whether to go on watching the pipe.
bool WaylandClipboard::OnPipeReadable() noexcept {
  try {
    // A mark is read to one byte past its bound, and no further.
    const std::size_t limit =
        textAfterHint_ != nullptr ? backend::kPasswordMarkLimit : kMaxTextBytes;
    std::size_t taken = 0;
    while (taken < kReadSlice) {
      const std::size_t before = received_.size();
      const std::size_t room =
          std::min<std::size_t>({kReadSlice - taken, 1 << 20, limit + 1 - before});
      if (received_.capacity() < before + room) {
        received_.reserve(std::max(before + room, received_.capacity() * 2));
      }
      received_.resize(before + room);
      const ssize_t n = read(pipe_, received_.data() + before, room);
      received_.resize(before + (n > 0 ? static_cast<std::size_t>(n) : 0));
      if (n > 0) {
        taken += static_cast<std::size_t>(n);
        if (received_.size() > limit) {
          const char* textType = textAfterHint_;
          pipeWatch_ = 0;
          EndTransfer();
          // No mark is that long: the text is read as if unmarked.
          if (textType != nullptr) {
            Transfer(textType);
          } else {
            Fail(Tr(kTooLarge));
          }
          return false;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) break;
      // End of file: the whole text is here. An error ends it as well.
      const bool failed = n < 0;
      std::string bytes = std::move(received_);
      const char* textType = textAfterHint_;
      pipeWatch_ = 0;
      EndTransfer();
      if (failed) {
        Fail(Tr(kUnreadable));
        return false;
      }
      if (textType != nullptr) {
        if (backend::MarksSecret(bytes)) {
          state_ = State::NoText;
          reason_.clear();
          // That one was skipped, never what it held.
          g_debug("left unread what a password manager marked secret");
        } else {
          Transfer(textType);
        }
        return false;
      }
      text_ = ClipboardText::Decode(bytes, encoding_).Text();
      state_ = State::Ready;
      reason_.clear();
      return false;
    }
    // Progress: the owner is still at it. Once it has failed, it is waited for quietly.
    if (taken > 0 && state_ == State::Fetching) ArmDeadline();
    return true;
  } catch (const std::exception&) {
    pipeWatch_ = 0;
    EndTransfer();
    Fail(Tr(kNoMemory));
    return false;
  }
}

void WaylandClipboard::ArmDeadline() {
  if (deadline_ != 0) g_source_remove(deadline_);
  deadline_ = g_timeout_add(
      kOwnerBoundMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<WaylandClipboard*>(data);
        self->deadline_ = 0;
        self->OnDeadline();
        return G_SOURCE_REMOVE;
      },
      this);
}

void WaylandClipboard::OnDeadline() noexcept {
  if (state_ != State::Fetching) return;
  try {
    Fail(Tr(kTimedOut));
  } catch (const std::exception&) {
    // No memory even for the reason: the failed state stands without it.
  }
}

void WaylandClipboard::EndTransfer() {
  if (deadline_ != 0) g_source_remove(deadline_);
  deadline_ = 0;
  if (pipeWatch_ != 0) g_source_remove(pipeWatch_);
  pipeWatch_ = 0;
  if (pipe_ >= 0) close(pipe_);
  pipe_ = -1;
  std::string().swap(received_);
  textAfterHint_ = nullptr;
}

void WaylandClipboard::Fail(std::u16string_view reason) {
  state_ = State::Failed;
  text_.reset();
  reason_ = reason;
}

void WaylandClipboard::MakeUnusable(std::u16string reason) {
  EndTransfer();
  generation_ = backend::NextClipboardGeneration();
  state_ = State::Unusable;
  text_.reset();
  reason_ = std::move(reason);
}

backend::ClipboardSnapshot WaylandClipboard::Snapshot() {
  if (state_ == State::Unusable || state_ == State::Failed) {
    return {generation_, std::nullopt, reason_};
  }
  if (state_ != State::Ready) return {generation_, std::nullopt, std::nullopt};
  return {generation_, text_, std::nullopt};
}

}  // namespace desktop
