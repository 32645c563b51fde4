#include "LateXcbClipboard.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "Messages.h"

namespace desktop {

namespace {

// A connection to the local X server of `display`, not waited on; -1 where there is none to
// make (a display on another host is asked the usual way).
int ConnectLocal(const char* display) {
  char* host = nullptr;
  int number = 0;
  if (display == nullptr || xcb_parse_display(display, &host, &number, nullptr) == 0) return -1;
  const bool local = host[0] == '\0' || std::string_view(host) == "unix";
  std::free(host);
  if (!local) return -1;
  // Where libxcb looks: the abstract name first, then the file of the same name.
  for (const bool abstract : {true, false}) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int length = std::snprintf(address.sun_path + (abstract ? 1 : 0),
                                     sizeof address.sun_path - 1, "/tmp/.X11-unix/X%d", number);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const socklen_t size = offsetof(sockaddr_un, sun_path) + length + (abstract ? 1 : 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) return fd;
    close(fd);
  }
  return -1;
}

// The start of a connection, in the client's byte order (little-endian), protocol 11.0, without
// authorization: any answer, a refusal too, says the server runs.
constexpr unsigned char kSetup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

LateXcbClipboard::LateXcbClipboard(std::function<void(XcbClipboard&)> made)
    : made_(std::move(made)), waitingGeneration_(backend::NextClipboardGeneration()) {
  fd_ = ConnectLocal(std::getenv("DISPLAY"));
  if (fd_ < 0 || send(fd_, kSetup, sizeof kSetup, MSG_NOSIGNAL) != sizeof kSetup) {
    // Nothing to wait for: the device says what is wrong, or connects the usual way.
    StopAsking();
    MakeDevice();
    return;
  }
  watch_ = g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                         &LateXcbClipboard::OnAnswer, this);
  timeout_ = g_timeout_add(kAnswerMs, &LateXcbClipboard::OnNoAnswer, this);
}

LateXcbClipboard::~LateXcbClipboard() {
  StopAsking();
}

void LateXcbClipboard::StopAsking() {
  if (watch_ != 0) g_source_remove(std::exchange(watch_, 0));
  if (timeout_ != 0) g_source_remove(std::exchange(timeout_, 0));
  if (fd_ >= 0) close(std::exchange(fd_, -1));
}

void LateXcbClipboard::MakeDevice() {
  device_ = std::make_unique<XcbClipboard>();
  if (made_) made_(*device_);
}

gboolean LateXcbClipboard::OnAnswer(gint, GIOCondition, gpointer self) {
  auto* clipboard = static_cast<LateXcbClipboard*>(self);
  clipboard->watch_ = 0;
  g_debug("the X server answered: connecting to its clipboard");
  // Answered, or closed: either way the server's own connection says the rest.
  clipboard->StopAsking();
  clipboard->MakeDevice();
  return G_SOURCE_REMOVE;
}

gboolean LateXcbClipboard::OnNoAnswer(gpointer self) {
  auto* clipboard = static_cast<LateXcbClipboard*>(self);
  clipboard->timeout_ = 0;
  // Said once; a late answer still makes the device.
  const char* display = std::getenv("DISPLAY");
  clipboard->failure_ = Tr("the X display %s (XWayland) did not answer within 10 seconds",
                           display != nullptr ? display : "");
  return G_SOURCE_REMOVE;
}

backend::ClipboardSnapshot LateXcbClipboard::Snapshot() {
  if (device_ != nullptr) return device_->Snapshot();
  return {waitingGeneration_, std::nullopt, failure_};
}

}  // namespace desktop
