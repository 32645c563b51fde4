// What the window's process leaves for the process that started it: the text it was following,
// and whether it had begun to close. Kept in an anonymous memory file both share, so that it is
// there after any crash, and written only when it changes (a copy followed, the user's close),
// never on a tick. Bounded: of a long text only its start is kept, with a fingerprint of the
// whole by which the next window knows it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace supervise {

// SHA-256 of the whole text, as the window's platform computes it.
using Fingerprint = std::array<std::uint8_t, 32>;

struct FollowedText {
  // The text's start, at most kShownBytes and whole characters; the whole text when not cut.
  std::string start;
  bool cut = false;
  Fingerprint fingerprint{};
};

// Where UTF-8 text is cut to at most `bytes`: never inside a character.
std::string_view CutOnCharacter(std::string_view text, std::size_t bytes);

class CrashWitness {
 public:
  // What of a followed text is kept, and shown to the user after a crash.
  static constexpr std::size_t kShownBytes = 4096;

  // A new, empty record; not usable (every call does nothing) when no memory file can be made.
  CrashWitness();
  // The record the first process made, passed down as `fd`; taken over and closed with it.
  explicit CrashWitness(int fd);
  ~CrashWitness();
  CrashWitness(const CrashWitness&) = delete;
  CrashWitness& operator=(const CrashWitness&) = delete;

  bool Usable() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  // The window's side. Following lifts the hold.
  void Follow(std::string_view text, const Fingerprint& fingerprint);
  void SetClosing();

  // The starter's side, after the window's process ended.
  struct Record {
    bool followed = false;
    FollowedText text;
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
    std::uint8_t followed;
    std::uint8_t cut;
    std::uint32_t length;  // of the start kept after the header
    Fingerprint fingerprint;
  };
  Header ReadHeader() const;
  void WriteHeader(const Header& header);

  int fd_ = -1;
};

}  // namespace supervise
