// The Wayland clipboard (the regular selection) as the framework's clipboard device, seen through
// the compositor's data-control protocol, which shows the selection to a client without the
// keyboard focus. Read only; never the primary selection.
#pragma once

#include <glib.h>
#include <wayland-client.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ClipboardText.h"
#include "Platform.h"
#include "WaylandEventSource.h"

namespace desktop {

struct DataControlCalls;

// Over a connection of its own to the compositor, events read from the default GLib main
// context: each new selection is a new generation, and its text is read at once through a
// non-blocking pipe, so that a tick only ever reads what is already here. Where the offer carries
// the password managers' hint, that comes first, the same way, and "secret" leaves the text unread.
// Must live on the GUI thread for as long as that main context runs.
class WaylandClipboard final : public backend::ClipboardDevice {
 public:
  // Connects to the compositor WAYLAND_DISPLAY names (or `display`). Never throws for a missing
  // compositor or protocol: Usable() and the snapshot say it.
  explicit WaylandClipboard(const char* display = nullptr);
  ~WaylandClipboard() override;
  WaylandClipboard(const WaylandClipboard&) = delete;
  WaylandClipboard& operator=(const WaylandClipboard&) = delete;

  backend::ClipboardSnapshot Snapshot() override;
  bool Reading() const override { return Fetching(); }

  // Whether the compositor offers a way to watch its clipboard and the connection stands.
  bool Usable() const { return state_ != State::Unusable; }
  // The manager global watched through, as the compositor names it ("ext_data_control_manager_v1",
  // "zwlr_data_control_manager_v1"), or empty.
  std::string_view Protocol() const;
  // Why the device cannot be used, when it cannot.
  const std::u16string& Reason() const { return reason_; }
  // Whether the current selection's text is still on its way.
  bool Fetching() const { return pipe_ >= 0; }

  // The largest text taken, in bytes as the owner sends them.
  static constexpr std::size_t kMaxTextBytes = std::size_t{64} << 20;

  // One offer the compositor announced, with the MIME types it came with.
  struct Offer {
    WaylandClipboard* owner;
    wl_proxy* proxy;
    std::vector<std::string> mimeTypes;
  };

 private:
  enum class State { Unusable, NoOwner, Fetching, Ready, NoText, Failed };

  bool Connect(const char* display);
  void OnGlobal(std::uint32_t name, const char* interface, std::uint32_t version);
  void OnDataOffer(wl_proxy* offer);
  void OnSelection(wl_proxy* offer);
  void OnPrimarySelection(wl_proxy* offer);
  void OnFinished();
  void Receive(const Offer& offer);
  void Transfer(const char* mimeType);
  bool OnPipeReadable() noexcept;
  void OnDeadline() noexcept;
  void EndTransfer();
  void ArmDeadline();
  void Fail(std::u16string_view reason);
  void MakeUnusable(std::u16string reason);
  void DestroyOffer(wl_proxy* offer);

  static void RegistryGlobal(void* data, wl_registry* registry, std::uint32_t name,
                             const char* interface, std::uint32_t version);
  static void RegistryGlobalRemove(void* data, wl_registry* registry, std::uint32_t name);
  static void DeviceDataOffer(void* data, wl_proxy* device, wl_proxy* offer);
  static void DeviceSelection(void* data, wl_proxy* device, wl_proxy* offer);
  static void DeviceFinished(void* data, wl_proxy* device);
  static void DevicePrimarySelection(void* data, wl_proxy* device, wl_proxy* offer);
  static void OfferMimeType(void* data, wl_proxy* offer, const char* mimeType);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  wl_proxy* manager_ = nullptr;
  wl_proxy* device_ = nullptr;
  const DataControlCalls* calls_ = nullptr;
  std::unique_ptr<WaylandEventSource> events_;

  State state_ = State::Unusable;
  std::u16string reason_;
  std::uint64_t generation_ = 0;
  std::optional<UnicodeString> text_;

  // Offers announced and not yet made a selection, and the current selection's.
  std::vector<std::unique_ptr<Offer>> offers_;
  wl_proxy* selection_ = nullptr;

  // The transfer of the current selection's text.
  int pipe_ = -1;
  guint pipeWatch_ = 0;
  guint deadline_ = 0;
  TextEncoding encoding_ = TextEncoding::Utf8;
  std::string received_;
  // While the password hint is on its way: the text's type, asked for once the hint allows.
  const char* textAfterHint_ = nullptr;
};

}  // namespace desktop
