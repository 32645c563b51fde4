/*
 * Keeps one record in a memory file: a fixed header at offset 0, then at most 4096 bytes of text.
 * The window's process writes it through Follow and SetClosing; its starter calls Read once the
 * window has ended, then Restart before the next one. Those changes read the header, alter some
 * fields and write it back whole, so the other fields carry over.
 */
#include "CrashWitness.h"

#include <sys/mman.h>
#include <unistd.h>

namespace supervise {

namespace {

constexpr std::uint32_t kMagic = 0x6b756d6f;  // "kumo"

// Loops because pwrite may write less than asked. The explicit offset keeps the file position,
// which both processes share, out of it.
bool WriteAll(int fd, const void* data, std::size_t size, off_t at) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = pwrite(fd, bytes, size, at);
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
    at += written;
  }
  return true;
}

// End of file counts as failure, so a record shorter than asked for is refused.
bool ReadAll(int fd, void* data, std::size_t size, off_t at) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = pread(fd, bytes, size, at);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
    at += got;
  }
  return true;
}

}  // namespace

std::string_view CutOnCharacter(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // The text is longer than `bytes` here, so text[end] exists. Cutting 61 c3 a9 to 2 bytes finds
  // a9 at index 2, steps back to c3 and keeps only 61.
  std::size_t end = bytes;
  // Back over continuation bytes to the lead byte of the character that would be split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

// Close-on-exec: the engine's processes, which the window starts through exec, get none of it.
CrashWitness::CrashWitness() : fd_(memfd_create("kumoyari-witness", MFD_CLOEXEC)) {
  if (fd_ >= 0) WriteHeader(Header{kMagic, 0, 0, 0, 0, 0, {}});
}

CrashWitness::CrashWitness(int fd) : fd_(fd) {}

CrashWitness::~CrashWitness() {
  if (fd_ >= 0) close(fd_);
}

CrashWitness::Header CrashWitness::ReadHeader() const {
  Header header{};
  // The length check also bounds the string that Read allocates.
  if (fd_ < 0 || !ReadAll(fd_, &header, sizeof header, 0) || header.magic != kMagic ||
      header.length > kShownBytes) {
    return Header{kMagic, 0, 0, 0, 0, 0, {}};
  }
  return header;
}

void CrashWitness::WriteHeader(const Header& header) {
  if (fd_ >= 0) WriteAll(fd_, &header, sizeof header, 0);
}

void CrashWitness::Follow(std::string_view text, const Fingerprint& fingerprint) {
  if (fd_ < 0) return;
  Header header = ReadHeader();
  // Torn by a crash halfway, the record names no text rather than part of one.
  header.followed = 0;
  header.held = 0;
  WriteHeader(header);
  const std::string_view start = CutOnCharacter(text, kShownBytes);
  if (!WriteAll(fd_, start.data(), start.size(), sizeof(Header))) return;
  header.length = static_cast<std::uint32_t>(start.size());
  header.cut = start.size() < text.size() ? 1 : 0;
  header.fingerprint = fingerprint;
  header.followed = 1;
  WriteHeader(header);
}

void CrashWitness::SetClosing() {
  Header header = ReadHeader();
  header.closing = 1;
  WriteHeader(header);
}

CrashWitness::Record CrashWitness::Read() const {
  Record record;
  const Header header = ReadHeader();
  record.held = header.held != 0;
  record.closing = header.closing != 0;
  std::string start(header.length, '\0');
  // An empty text has no bytes to read and still counts as followed. If reading fails, held and
  // closing are reported without a text.
  if (header.followed != 0 &&
      (start.empty() || ReadAll(fd_, start.data(), start.size(), sizeof(Header)))) {
    record.followed = true;
    record.text = FollowedText{std::move(start), header.cut != 0, header.fingerprint};
  }
  return record;
}

void CrashWitness::Restart(bool held) {
  Header header = ReadHeader();
  header.closing = 0;
  header.held = held ? 1 : 0;
  WriteHeader(header);
}

}  // namespace supervise
