#include "ReadAhead.h"

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace supervise {

namespace {

// The kernel reads no more than the device's read-ahead window (128 KiB by default) for one
// request, whatever length it is given.
constexpr off_t kRequest = off_t{128} * 1024;
// Bounds for what a library's headers may claim; real ones have a dozen segments and a few
// dozen dynamic entries.
constexpr std::size_t kMostSegments = 64;
constexpr std::size_t kMostDynamic = 512;

#if __ELF_NATIVE_CLASS == 64
constexpr unsigned char kNativeClass = ELFCLASS64;
#else
constexpr unsigned char kNativeClass = ELFCLASS32;
#endif

using Header = ElfW(Ehdr);
using Segment = ElfW(Phdr);
using Dynamic = ElfW(Dyn);

bool ReadAll(int fd, void* into, std::size_t size, off_t at) {
  return pread(fd, into, size, at) == static_cast<ssize_t>(size);
}

// Where the address `at` of the loaded object lies in its file; -1 outside its segments' contents.
off_t FileOffset(std::span<const Segment> segments, ElfW(Addr) at) {
  for (const Segment& s : segments) {
    if (s.p_type == PT_LOAD && at >= s.p_vaddr && at - s.p_vaddr < s.p_filesz) {
      return static_cast<off_t>(s.p_offset + (at - s.p_vaddr));
    }
  }
  return -1;
}

// The end, in the file of `size` bytes, of the tables the linker reads through its dynamic
// section.
off_t EndOfTables(int fd, off_t size, std::span<const Segment> segments,
                  const Segment& dynamicSegment) {
  std::array<Dynamic, kMostDynamic> entries{};
  const std::size_t count =
      std::min<std::size_t>(dynamicSegment.p_filesz / sizeof(Dynamic), entries.size());
  if (!ReadAll(fd, entries.data(), count * sizeof(Dynamic),
               static_cast<off_t>(dynamicSegment.p_offset))) {
    return 0;
  }
  // Each table's address tag, and the tag of its size.
  constexpr std::array<std::pair<ElfW(Sxword), ElfW(Sxword)>, 5> kTables = {{
      {DT_STRTAB, DT_STRSZ},
      {DT_RELA, DT_RELASZ},
      {DT_REL, DT_RELSZ},
      {DT_JMPREL, DT_PLTRELSZ},
      {DT_RELR, DT_RELRSZ},
  }};
  auto value = [&](ElfW(Sxword) tag) -> ElfW(Xword) {
    for (std::size_t i = 0; i < count && entries[i].d_tag != DT_NULL; ++i) {
      if (entries[i].d_tag == tag) return entries[i].d_un.d_val;
    }
    return 0;
  };
  off_t end = 0;
  for (const auto& [where, sizeTag] : kTables) {
    const ElfW(Addr) at = value(where);
    if (at == 0) continue;
    const off_t offset = FileOffset(segments, at);
    if (offset < 0) continue;
    const auto length = static_cast<off_t>(std::min<ElfW(Xword)>(value(sizeTag), size));
    end = std::max(end, std::min(offset + length, size));
  }
  return end;
}

// Whether every page of `spans` is in the page cache.
bool Cached(int fd, const std::vector<FileSpan>& spans) {
  // The spans lie within the file: mapped as far as the last one reaches.
  off_t end = 0;
  for (const FileSpan& span : spans) end = std::max(end, span.offset + span.length);
  if (end == 0) return false;
  const auto size = static_cast<std::size_t>(end);
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return false;
  const auto page = static_cast<off_t>(sysconf(_SC_PAGESIZE));
  bool cached = true;
  std::vector<unsigned char> pages;
  for (const FileSpan& span : spans) {
    const off_t first = span.offset / page * page;
    const auto length = static_cast<std::size_t>(span.offset + span.length - first);
    pages.resize((length + page - 1) / page);
    if (mincore(static_cast<char*>(map) + first, length, pages.data()) != 0 ||
        std::any_of(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) == 0; })) {
      cached = false;
      break;
    }
  }
  munmap(map, size);
  return cached;
}

}  // namespace

std::vector<FileSpan> LoaderSpans(int fd) {
  struct stat file = {};
  Header header = {};
  if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || !ReadAll(fd, &header, sizeof header, 0) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != kNativeClass || header.e_phentsize != sizeof(Segment) ||
      header.e_phnum == 0 || header.e_phnum > kMostSegments) {
    return {};
  }
  std::array<Segment, kMostSegments> read{};
  const std::span<const Segment> segments(read.data(), header.e_phnum);
  if (!ReadAll(fd, read.data(), segments.size_bytes(), static_cast<off_t>(header.e_phoff))) {
    return {};
  }
  const off_t size = file.st_size;
  std::vector<FileSpan> spans;
  off_t tables = static_cast<off_t>(sizeof header + segments.size_bytes());
  for (const Segment& s : segments) {
    if (s.p_type == PT_DYNAMIC) tables = std::max(tables, EndOfTables(fd, size, segments, s));
  }
  spans.push_back({0, std::min(tables, size)});
  for (const Segment& s : segments) {
    const auto offset = static_cast<off_t>(s.p_offset);
    if (s.p_type != PT_LOAD || (s.p_flags & PF_W) == 0 || offset >= size) continue;
    spans.push_back({offset, std::min(static_cast<off_t>(s.p_filesz), size - offset)});
  }
  return spans;
}

void ReadAhead(std::span<const char* const> libraries) {
  bool first = true;
  for (const char* library : libraries) {
    const int fd = open(library, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    const std::vector<FileSpan> spans = LoaderSpans(fd);
    // Where the first library is in the page cache, the others were loaded with it: asking for
    // them again would take a millisecond and a half of the start for nothing.
    if (std::exchange(first, false) && !spans.empty() && Cached(fd, spans)) {
      close(fd);
      return;
    }
    for (const FileSpan& span : spans) {
      for (off_t at = span.offset; at < span.offset + span.length; at += kRequest) {
        posix_fadvise(fd, at, std::min(kRequest, span.offset + span.length - at),
                      POSIX_FADV_WILLNEED);
      }
    }
    close(fd);
  }
}

}  // namespace supervise
