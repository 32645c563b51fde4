// A CLIPBOARD owner that misbehaves on purpose, for the clipboard device's tests.
//   hang      takes the clipboard and never answers anyone
//   refuse    offers UTF8_STRING, then refuses to convert to it
//   incr-die  starts an incremental transfer of its text, sends one part and quits
//   incr-slow sends its text in parts, the second one 1.2 s late, then stays: gone at once, it
//             would empty the clipboard before a loaded requestor could be seen holding the text
//   late [ms [text]]   answers the request for its text late (1500 ms, "stale text"); with a
//                      text of its own it stays to serve it, else it quits
//   quit               takes the clipboard and quits when first asked, unanswered
//   targets n text     offers n targets of made-up names besides UTF8_STRING, and its text
//   incr-endless       starts an incremental transfer that never ends, 256 KiB a part
// With the password managers' hint (x-kde-passwordManagerHint) offered beside its text (none for a
// text of "-"), which it serves at once:
//   hint VALUE TEXT          the hint holds VALUE, given at once
//   hint-late ms VALUE TEXT  the hint given late
//   hint-endless TEXT        the hint in an incremental transfer that never ends
//   hint-refuse TEXT         the hint refused
//   hint-again TEXT          offers no hint at first; on SIGUSR1 takes the clipboard again with the
//                            same window and the hint "secret"
// TARGETS is answered at once in every mode but hang.
#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

xcb_connection_t* connection = nullptr;
volatile sig_atomic_t again = 0;

xcb_atom_t Intern(std::string_view name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
      nullptr);
  if (reply == nullptr) std::exit(2);
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

void Answer(const xcb_selection_request_event_t& request, xcb_atom_t property) {
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = property;
  xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&notify));
  xcb_flush(connection);
}

// Quitting right after writing may lose what was written: the server can see the connection
// close before it has read the last requests.
void SyncAndQuit() {
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  std::exit(0);
}

void Put(const xcb_selection_request_event_t& request, xcb_atom_t type, std::uint8_t format,
         const void* data, std::uint32_t count) {
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property, type,
                      format, count, data);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(
        "usage: misbehaving-owner hang|refuse|incr-die|incr-slow|incr-endless|quit|"
        "late [ms [text]]|targets n text\n",
        stderr);
    return 2;
  }
  const std::string_view mode = argv[1];
  connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) return 2;

  const xcb_atom_t clipboard = Intern("CLIPBOARD");
  const xcb_atom_t targets = Intern("TARGETS");
  const xcb_atom_t utf8 = Intern("UTF8_STRING");
  const xcb_atom_t incr = Intern("INCR");
  const xcb_atom_t hint = Intern("x-kde-passwordManagerHint");

  int lateMs = 1500;
  std::string text = "stale text";
  std::vector<xcb_atom_t> offered = {targets, utf8};
  std::string hintValue;
  int hintLateMs = 0;
  const bool hinted = mode.starts_with("hint");
  if (mode == "late") {
    if (argc > 2) lateMs = std::atoi(argv[2]);
    if (argc > 3) text = argv[3];
  } else if (hinted) {
    const int need = mode == "hint" ? 4 : mode == "hint-late" ? 5 : 3;
    if (argc != need) return 2;
    text = argv[argc - 1];
    if (mode == "hint") hintValue = argv[2];
    if (mode == "hint-late") hintLateMs = std::atoi(argv[2]), hintValue = argv[3];
    if (mode == "hint-again") {
      hintValue = "secret";
      struct sigaction action = {};
      action.sa_handler = [](int) { again = 1; };
      sigaction(SIGUSR1, &action, nullptr);
    } else {
      offered.push_back(hint);
    }
    if (text == "-") std::erase(offered, utf8);
  } else if (mode == "targets" && argc == 4) {
    // Interned before taking the clipboard, so that only the requestor's side is timed; asked
    // in batches, the replies taken as they come.
    const long count = std::atol(argv[2]);
    text = argv[3];
    constexpr long kBatch = 10000;
    for (long first = 0; first < count; first += kBatch) {
      std::vector<xcb_intern_atom_cookie_t> cookies;
      for (long i = first; i < std::min(count, first + kBatch); ++i) {
        const std::string name = "application/x-kumoyari-test-" + std::to_string(i);
        cookies.push_back(
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()));
      }
      for (const xcb_intern_atom_cookie_t cookie : cookies) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        if (reply == nullptr) return 2;
        offered.push_back(reply->atom);
        std::free(reply);
      }
    }
  }

  const xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, 0, window,
                    xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_set_selection_owner(connection, window, clipboard, XCB_CURRENT_TIME);
  xcb_flush(connection);
  if (mode == "quit") {
    // Gone before it answers: at the first request, or a second after taking the clipboard.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
      if (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        const bool request = (event->response_type & 0x7f) == XCB_SELECTION_REQUEST;
        std::free(event);
        if (request) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    SyncAndQuit();
  }

  xcb_window_t incrWindow = XCB_NONE;
  xcb_atom_t incrProperty = XCB_NONE;
  int partsTaken = 0;
  // Waiting for a signal too: looked at every few milliseconds.
  const auto next = [&]() -> xcb_generic_event_t* {
    if (mode != "hint-again") return xcb_wait_for_event(connection);
    while (!xcb_connection_has_error(connection)) {
      if (xcb_generic_event_t* event = xcb_poll_for_event(connection)) return event;
      if (again == 1) {
        again = 2;
        offered.push_back(hint);
        xcb_set_selection_owner(connection, window, clipboard, XCB_CURRENT_TIME);
        xcb_flush(connection);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return nullptr;
  };
  while (xcb_generic_event_t* event = next()) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_SELECTION_REQUEST && mode != "hang") {
      const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(event);
      const bool offers =
          std::find(offered.begin(), offered.end(), request.target) != offered.end();
      if (request.target == targets) {
        Put(request, XCB_ATOM_ATOM, 32, offered.data(), static_cast<std::uint32_t>(offered.size()));
        Answer(request, request.property);
      } else if (hinted && request.target == hint && offers && mode != "hint-endless" &&
                 mode != "hint-refuse") {
        if (hintLateMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hintLateMs));
        Put(request, hint, 8, hintValue.data(), static_cast<std::uint32_t>(hintValue.size()));
        Answer(request, request.property);
      } else if (hinted && offers && request.target != hint) {
        Put(request, utf8, 8, text.data(), static_cast<std::uint32_t>(text.size()));
        Answer(request, request.property);
      } else if (mode == "hint-endless" && request.target == hint) {
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection, request.requestor, XCB_CW_EVENT_MASK, &mask);
        const std::uint32_t announced = 4u << 20;
        Put(request, incr, 32, &announced, 1);
        Answer(request, request.property);
        incrWindow = request.requestor;
        incrProperty = request.property;
      } else if (request.target != utf8 || mode == "refuse" || hinted) {
        Answer(request, XCB_NONE);
      } else if (mode == "late") {
        std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
        Put(request, utf8, 8, text.data(), static_cast<std::uint32_t>(text.size()));
        Answer(request, request.property);
        if (argc <= 3) SyncAndQuit();
      } else if (mode == "targets") {
        Put(request, utf8, 8, text.data(), static_cast<std::uint32_t>(text.size()));
        Answer(request, request.property);
      } else if (mode == "incr-die" || mode == "incr-slow" || mode == "incr-endless") {
        // Watch the requestor's property: its deletion asks for the next part.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection, request.requestor, XCB_CW_EVENT_MASK, &mask);
        const std::uint32_t announced = 4u << 20;
        Put(request, incr, 32, &announced, 1);
        Answer(request, request.property);
        incrWindow = request.requestor;
        incrProperty = request.property;
      }
    } else if (type == XCB_PROPERTY_NOTIFY) {
      const auto& notify = *reinterpret_cast<xcb_property_notify_event_t*>(event);
      if (notify.window == incrWindow && notify.atom == incrProperty &&
          notify.state == XCB_PROPERTY_DELETE) {
        constexpr std::string_view kPart = "a part of a long text";
        if (mode == "incr-endless" || mode == "hint-endless") {
          static const std::string part(256 << 10, 'x');
          xcb_change_property(connection, XCB_PROP_MODE_REPLACE, incrWindow, incrProperty, utf8, 8,
                              static_cast<std::uint32_t>(part.size()), part.data());
        } else if (mode == "incr-die" || partsTaken < 2) {
          if (partsTaken++ == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1200));
          xcb_change_property(connection, XCB_PROP_MODE_REPLACE, incrWindow, incrProperty, utf8, 8,
                              kPart.size(), kPart.data());
          if (mode == "incr-die") SyncAndQuit();
        } else if (partsTaken++ == 2) {
          xcb_change_property(connection, XCB_PROP_MODE_REPLACE, incrWindow, incrProperty, utf8, 8,
                              0, nullptr);
        }
        xcb_flush(connection);
      }
    }
    std::free(event);
  }
  return 0;
}
