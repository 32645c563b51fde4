// A CLIPBOARD owner that misbehaves on purpose, for the clipboard device's tests.
//   hang      takes the clipboard and never answers anyone
//   refuse    offers UTF8_STRING, then refuses to convert to it
//   incr-die  starts an incremental transfer of its text, sends one part and quits
//   incr-slow sends its text in parts, the second one 1.2 s late, and quits once the requestor
//             has taken the closing empty part (never, if the requestor leaves it waiting)
//   late      answers the request for its text 1.5 s late, with "stale text", and quits
// TARGETS is answered at once in every mode but hang.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

xcb_connection_t* connection = nullptr;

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
  if (argc != 2) {
    std::fputs("usage: misbehaving-owner hang|refuse|incr-die|late\n", stderr);
    return 2;
  }
  const std::string_view mode = argv[1];
  connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) return 2;

  const xcb_atom_t clipboard = Intern("CLIPBOARD");
  const xcb_atom_t targets = Intern("TARGETS");
  const xcb_atom_t utf8 = Intern("UTF8_STRING");
  const xcb_atom_t incr = Intern("INCR");

  const xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, 0, window,
                    xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_set_selection_owner(connection, window, clipboard, XCB_CURRENT_TIME);
  xcb_flush(connection);

  xcb_window_t incrWindow = XCB_NONE;
  xcb_atom_t incrProperty = XCB_NONE;
  int partsTaken = 0;
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_SELECTION_REQUEST && mode != "hang") {
      const auto request = *reinterpret_cast<xcb_selection_request_event_t*>(event);
      if (request.target == targets) {
        const xcb_atom_t offered[] = {targets, utf8};
        Put(request, XCB_ATOM_ATOM, 32, offered, 2);
        Answer(request, request.property);
      } else if (request.target != utf8 || mode == "refuse") {
        Answer(request, XCB_NONE);
      } else if (mode == "late") {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        constexpr std::string_view kText = "stale text";
        Put(request, utf8, 8, kText.data(), kText.size());
        Answer(request, request.property);
        SyncAndQuit();
      } else if (mode == "incr-die" || mode == "incr-slow") {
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
        if (mode == "incr-die" || partsTaken < 2) {
          if (partsTaken++ == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1200));
          xcb_change_property(connection, XCB_PROP_MODE_REPLACE, incrWindow, incrProperty, utf8, 8,
                              kPart.size(), kPart.data());
          if (mode == "incr-die") SyncAndQuit();
        } else if (partsTaken++ == 2) {
          xcb_change_property(connection, XCB_PROP_MODE_REPLACE, incrWindow, incrProperty, utf8, 8,
                              0, nullptr);
        } else {
          SyncAndQuit();
        }
        xcb_flush(connection);
      }
    }
    std::free(event);
  }
  return 0;
}
