// A Wayland clipboard owner that misbehaves on purpose, through data control (so it needs no
// focus; ext-data-control-v1 where offered, else the wlroots protocol, as the device picks): it
// takes the clipboard with a text and then, when asked for it, never writes (hang), writes only
// after a delay (late MILLISECONDS), writes once it gets SIGUSR1 (held), or quits at once without a
// word (quit). Runs until another owner takes over. After those, options add the password
// managers' hint (x-kde-passwordManagerHint) beside the text:
//   --hint VALUE       the hint holds VALUE, written at once
//   --hint-held VALUE  written once SIGUSR1 comes
//   --hint-endless     a hint that never ends
//   --hint-again       no hint at first; on SIGUSR1 a new copy of the same text, with the hint
//   "secret"
//   --no-text          the hint alone, no text type
//
//   kumoyari_test_wayland_owner hang|held|quit TEXT [options]
//   kumoyari_test_wayland_owner late MILLISECONDS TEXT [options]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace {

volatile sig_atomic_t released = 0;

// The owner's side of the two protocols, whose messages differ only in name.
struct Protocol {
  const wl_interface* manager;
  wl_proxy* (*createSource)(wl_proxy* manager);
  void (*offer)(wl_proxy* source, const char* mimeType);
  wl_proxy* (*getDevice)(wl_proxy* manager, wl_seat* seat);
  void (*setSelection)(wl_proxy* device, wl_proxy* source);
};

template <typename T>
T* As(wl_proxy* proxy) {
  return reinterpret_cast<T*>(proxy);
}
template <typename T>
wl_proxy* Proxy(T* object) {
  return reinterpret_cast<wl_proxy*>(object);
}

constexpr Protocol kExt = {
    &ext_data_control_manager_v1_interface,
    [](wl_proxy* m) {
      return Proxy(
          ext_data_control_manager_v1_create_data_source(As<ext_data_control_manager_v1>(m)));
    },
    [](wl_proxy* s, const char* mime) {
      ext_data_control_source_v1_offer(As<ext_data_control_source_v1>(s), mime);
    },
    [](wl_proxy* m, wl_seat* seat) {
      return Proxy(
          ext_data_control_manager_v1_get_data_device(As<ext_data_control_manager_v1>(m), seat));
    },
    [](wl_proxy* d, wl_proxy* s) {
      ext_data_control_device_v1_set_selection(As<ext_data_control_device_v1>(d),
                                               As<ext_data_control_source_v1>(s));
    },
};

constexpr Protocol kWlr = {
    &zwlr_data_control_manager_v1_interface,
    [](wl_proxy* m) {
      return Proxy(
          zwlr_data_control_manager_v1_create_data_source(As<zwlr_data_control_manager_v1>(m)));
    },
    [](wl_proxy* s, const char* mime) {
      zwlr_data_control_source_v1_offer(As<zwlr_data_control_source_v1>(s), mime);
    },
    [](wl_proxy* m, wl_seat* seat) {
      return Proxy(
          zwlr_data_control_manager_v1_get_data_device(As<zwlr_data_control_manager_v1>(m), seat));
    },
    [](wl_proxy* d, wl_proxy* s) {
      zwlr_data_control_device_v1_set_selection(As<zwlr_data_control_device_v1>(d),
                                                As<zwlr_data_control_source_v1>(s));
    },
};

// Both protocols' source events, in the same order and with proxies for objects.
struct SourceListener {
  void (*send)(void*, wl_proxy*, const char*, int32_t);
  void (*cancelled)(void*, wl_proxy*);
};

constexpr const char* kHint = "x-kde-passwordManagerHint";

struct Owner {
  wl_seat* seat = nullptr;
  wl_proxy* source = nullptr;
  std::string hintMode;  // empty: no hint offered
  std::string hintValue;
  bool offerText = true;
  std::vector<int> heldHints;
  const Protocol* protocol = nullptr;
  wl_proxy* manager = nullptr;
  bool late = false;
  int delayMs = 0;
  std::string text;
  bool cancelled = false;
  // Asked-for pipes and when each is to be written; never, for a hanging owner.
  struct Pending {
    int fd;
    std::chrono::steady_clock::time_point due;
  };
  std::vector<Pending> pending;
  std::vector<int> held;
};

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto* owner = static_cast<Owner*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && owner->seat == nullptr) {
    owner->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    return;
  }
  for (const Protocol* protocol : {&kExt, &kWlr}) {
    if (std::strcmp(interface, protocol->manager->name) != 0) continue;
    // The standard one wins, whichever is listed first.
    if (owner->protocol == &kExt) return;
    if (owner->manager != nullptr) wl_proxy_destroy(owner->manager);
    owner->protocol = protocol;
    owner->manager = static_cast<wl_proxy*>(wl_registry_bind(registry, name, protocol->manager, 1));
  }
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}

void WriteAll(int fd, std::string_view bytes);

void Send(void* data, wl_proxy*, const char* mime, int32_t fd) {
  auto* owner = static_cast<Owner*>(data);
  if (std::strcmp(mime, kHint) == 0) {
    if (owner->hintMode == "held") {
      owner->heldHints.push_back(fd);
      return;
    }
    if (owner->hintMode == "endless") {
      // Until the reader gives up and closes its end; meanwhile nothing else is served. The
      // reader made the pipe non-blocking, and this end shares that.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      const std::string chunk(64 << 10, 's');
      while (write(fd, chunk.data(), chunk.size()) > 0) {
      }
    } else {
      WriteAll(fd, owner->hintValue);
    }
    close(fd);
    return;
  }
  if (owner->late) {
    owner->pending.push_back(
        {fd, std::chrono::steady_clock::now() + std::chrono::milliseconds(owner->delayMs)});
  } else {
    owner->held.push_back(fd);
  }
}
// Only the current source's end ends the owner: a copy made anew cancels the one before.
void Cancelled(void* data, wl_proxy* source) {
  auto* owner = static_cast<Owner*>(data);
  if (source == owner->source) owner->cancelled = true;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Owner owner;
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if ((mode == "hang" || mode == "held" || mode == "quit") && argc >= 3) {
    owner.text = argv[2];
  } else if (mode == "late" && argc >= 4) {
    owner.late = true;
    owner.delayMs = std::atoi(argv[2]);
    owner.text = argv[3];
  } else {
    argc = 0;
  }
  bool again = false;
  for (int i = mode == "late" ? 4 : 3; i < argc; ++i) {
    const std::string_view option = argv[i];
    if ((option == "--hint" || option == "--hint-held") && i + 1 < argc) {
      owner.hintMode = option == "--hint" ? "now" : "held";
      owner.hintValue = argv[++i];
    } else if (option == "--hint-endless") {
      owner.hintMode = "endless";
    } else if (option == "--hint-again") {
      again = true;
    } else if (option == "--no-text") {
      owner.offerText = false;
    } else {
      argc = 0;
    }
  }
  if (argc == 0) {
    std::fprintf(stderr,
                 "usage: %s hang|held|quit TEXT | late MILLISECONDS TEXT [--hint VALUE | "
                 "--hint-held VALUE | --hint-endless | --hint-again] [--no-text]\n",
                 argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);

  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no Wayland compositor\n");
    return 1;
  }
  static const wl_registry_listener registryListener = {Global, GlobalRemove};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registryListener, &owner);
  wl_display_roundtrip(display);
  if (owner.seat == nullptr || owner.manager == nullptr) {
    std::fprintf(stderr, "the compositor offers no seat or no data-control protocol\n");
    return 1;
  }

  static const SourceListener sourceListener = {Send, Cancelled};
  const Protocol& protocol = *owner.protocol;
  wl_proxy* device = protocol.getDevice(owner.manager, owner.seat);
  const auto copy = [&] {
    owner.source = protocol.createSource(owner.manager);
    wl_proxy_add_listener(
        owner.source,
        reinterpret_cast<void (**)(void)>(const_cast<SourceListener*>(&sourceListener)), &owner);
    if (owner.offerText) {
      for (const char* mime : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"}) {
        protocol.offer(owner.source, mime);
      }
    }
    if (!owner.hintMode.empty()) protocol.offer(owner.source, kHint);
    protocol.setSelection(device, owner.source);
    wl_display_roundtrip(display);
  };
  copy();
  // Says it holds the clipboard and through which protocol, for a test to wait on.
  std::printf("owning through %s\n", protocol.manager->name);
  std::fflush(stdout);
  if (mode == "quit") return 0;
  const bool signalled = mode == "held" || owner.hintMode == "held" || again;
  if (signalled) {
    struct sigaction action = {};
    action.sa_handler = [](int) { released = 1; };
    sigaction(SIGUSR1, &action, nullptr);
  }

  while (!owner.cancelled) {
    // Held: looked at every 50 ms, so a signal between the look and the wait is not lost.
    int timeout = signalled ? 50 : -1;
    if (released && again) {
      again = false;
      owner.hintMode = "now";
      owner.hintValue = "secret";
      copy();
    }
    if (released) {
      for (int fd : owner.heldHints) {
        WriteAll(fd, owner.hintValue);
        close(fd);
      }
      owner.heldHints.clear();
    }
    if (released && mode == "held") {
      for (int fd : owner.held) {
        WriteAll(fd, owner.text);
        close(fd);
      }
      owner.held.clear();
    }
    const auto now = std::chrono::steady_clock::now();
    for (auto it = owner.pending.begin(); it != owner.pending.end();) {
      if (it->due <= now) {
        WriteAll(it->fd, owner.text);
        close(it->fd);
        it = owner.pending.erase(it);
      } else {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(it->due - now).count() + 1;
        timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
        ++it;
      }
    }
    wl_display_flush(display);
    pollfd pfd = {wl_display_get_fd(display), POLLIN, 0};
    if (wl_display_prepare_read(display) != 0) {
      wl_display_dispatch_pending(display);
      continue;
    }
    if (poll(&pfd, 1, timeout) > 0) {
      if (wl_display_read_events(display) < 0) break;
      wl_display_dispatch_pending(display);
    } else {
      wl_display_cancel_read(display);
    }
  }
  for (int fd : owner.held) close(fd);
  wl_display_disconnect(display);
  return 0;
}
