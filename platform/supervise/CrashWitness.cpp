/*
 * Keeps a record in an anonymous memory file: a fixed header at offset 0 and the followed text
 * right behind it. Updates read the header, change some fields and write it back, so the other
 * fields survive. If the file could not be made, writes do nothing and Read gives an empty record.
 */
#include "CrashWitness.h"

#include <sys/mman.h>
#include <unistd.h>

namespace supervise {

namespace {

constexpr std::uint32_t kMagic = 0x6b756d6f;  // "kumo"

bool WriteAll(int fd, const void* data, std::size_t size, off_t at) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // One call may write fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t written = pwrite(fd, bytes, size, at);
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
    at += written;
  }
  return true;
}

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

// Close-on-exec: the engine's processes, which the window starts through exec, get none of it.
CrashWitness::CrashWitness() : fd_(memfd_create("kumoyari-witness", MFD_CLOEXEC)) {
  if (fd_ >= 0) WriteHeader(Header{kMagic, 0, 0, 0, 0});
}

CrashWitness::~CrashWitness() {
  if (fd_ >= 0) close(fd_);
}

CrashWitness::Header CrashWitness::ReadHeader() const {
  Header header{};
  // A short read or a wrong magic counts as an empty header, so its length is never used.
  if (fd_ < 0 || !ReadAll(fd_, &header, sizeof header, 0) || header.magic != kMagic) {
    return Header{kMagic, 0, 0, 0, 0};
  }
  return header;
}

void CrashWitness::WriteHeader(const Header& header) {
  if (fd_ >= 0) WriteAll(fd_, &header, sizeof header, 0);
}

void CrashWitness::Follow(std::string_view text) {
  if (fd_ < 0) return;
  Header header = ReadHeader();
  // Torn by a crash halfway, the record names no text rather than part of one.
  header.length = 0;
  header.held = 0;
  WriteHeader(header);
  if (!WriteAll(fd_, text.data(), text.size(), sizeof(Header))) return;
  // The file is not shortened: after 10 bytes, a text of 4 leaves 6 old ones behind, which this
  // length excludes.
  header.length = text.size();
  WriteHeader(header);
}

void CrashWitness::SetHeld(bool held) {
  Header header = ReadHeader();
  header.held = held ? 1 : 0;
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
  std::string text(header.length, '\0');
  // If the text cannot be read in full, the record's text is left as it was constructed.
  if (header.length > 0 && ReadAll(fd_, text.data(), text.size(), sizeof(Header))) {
    record.text = std::move(text);
  }
  return record;
}

void CrashWitness::Restart(bool held) {
  // The length is kept, so the text followed before the restart can still be read.
  Header header = ReadHeader();
  header.closing = 0;
  header.held = held ? 1 : 0;
  WriteHeader(header);
}

}  // namespace supervise
