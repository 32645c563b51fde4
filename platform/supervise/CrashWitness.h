// What the window's process leaves for the process that started it: the text it was following,
// and whether it had begun to close. Kept in an anonymous memory file both share, so that it is
// there after any crash, and written only when it changes (a copy followed, the end of the
// loop), never on a tick.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace supervise {

class CrashWitness {
 public:
  // A new, empty record; not usable (every call does nothing) when no memory file can be made.
  CrashWitness();
  ~CrashWitness();
  CrashWitness(const CrashWitness&) = delete;
  CrashWitness& operator=(const CrashWitness&) = delete;

  bool Usable() const { return fd_ >= 0; }

  // The window's side.
  void Follow(std::string_view text);  // also lifts the hold
  void SetHeld(bool held);
  void SetClosing();

  // The starter's side, after the window's process ended.
  struct Record {
    std::string text;
    bool held = false;
    bool closing = false;
  };
  Record Read() const;
  // For the next window: the text stays, the rest starts anew.
  void Restart(bool held);

 private:
  struct Header {
    std::uint32_t magic;
    std::uint8_t held;
    std::uint8_t closing;
    std::uint16_t unused;
    std::uint64_t length;
  };
  Header ReadHeader() const;
  void WriteHeader(const Header& header);

  int fd_ = -1;
};

}  // namespace supervise
