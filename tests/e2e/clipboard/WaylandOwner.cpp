// A Wayland clipboard owner that misbehaves on purpose, through data control (so it needs no
// focus): it takes the clipboard with a text and then, when asked for it, never writes (hang),
// writes only after a delay (late MILLISECONDS), writes once it gets SIGUSR1 (held), or quits at
// once without a word (quit). Runs until another owner takes over.
//
//   kumoyari_test_wayland_owner hang|held|quit TEXT
//   kumoyari_test_wayland_owner late MILLISECONDS TEXT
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

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace {

volatile sig_atomic_t released = 0;

struct Owner {
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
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
  } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
    owner->manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
  }
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}

void Send(void* data, zwlr_data_control_source_v1*, const char*, int32_t fd) {
  auto* owner = static_cast<Owner*>(data);
  if (owner->late) {
    owner->pending.push_back(
        {fd, std::chrono::steady_clock::now() + std::chrono::milliseconds(owner->delayMs)});
  } else {
    owner->held.push_back(fd);
  }
}
void Cancelled(void* data, zwlr_data_control_source_v1*) {
  static_cast<Owner*>(data)->cancelled = true;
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
  if ((mode == "hang" || mode == "held" || mode == "quit") && argc == 3) {
    owner.text = argv[2];
  } else if (mode == "late" && argc == 4) {
    owner.late = true;
    owner.delayMs = std::atoi(argv[2]);
    owner.text = argv[3];
  } else {
    std::fprintf(stderr, "usage: %s hang|held|quit TEXT | late MILLISECONDS TEXT\n", argv[0]);
    return 2;
  }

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
    std::fprintf(stderr, "the compositor offers no zwlr_data_control_manager_v1\n");
    return 1;
  }

  static const zwlr_data_control_source_v1_listener sourceListener = {Send, Cancelled};
  zwlr_data_control_source_v1* source =
      zwlr_data_control_manager_v1_create_data_source(owner.manager);
  zwlr_data_control_source_v1_add_listener(source, &sourceListener, &owner);
  for (const char* mime : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"}) {
    zwlr_data_control_source_v1_offer(source, mime);
  }
  zwlr_data_control_device_v1* device =
      zwlr_data_control_manager_v1_get_data_device(owner.manager, owner.seat);
  zwlr_data_control_device_v1_set_selection(device, source);
  wl_display_roundtrip(display);
  // Says it holds the clipboard, for a test to wait on.
  std::printf("owning\n");
  std::fflush(stdout);
  if (mode == "quit") return 0;
  if (mode == "held") {
    struct sigaction action = {};
    action.sa_handler = [](int) { released = 1; };
    sigaction(SIGUSR1, &action, nullptr);
  }

  while (!owner.cancelled) {
    // Held: looked at every 50 ms, so a signal between the look and the wait is not lost.
    int timeout = mode == "held" ? 50 : -1;
    if (released) {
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
