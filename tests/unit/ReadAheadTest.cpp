/*
 * Checks which byte ranges of a shared library LoaderSpans picks, and that ReadAhead brings them
 * into the page cache. The ranges are compared with the section headers of libraries this process
 * has loaded, then asked of broken files, which must give none. The last test evicts a copy of a
 * library, reads it ahead and counts its resident pages. Covered and Touches tie spans to sections
 * and pages, while Fd holds each descriptor open only for its scope.
 */
#include "ReadAhead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "PageCache.h"

namespace {

using page_cache::LoadedLibrary;
using supervise::FileSpan;
using supervise::LoaderSpans;

class Fd {
 public:
  // A failed open leaves -1, which the destructor does not close.
  explicit Fd(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Where the file's sections lie, by name, read from its section headers: what the dynamic
// linker never looks at, so a check of the spans that does not share their reading.
struct Section {
  off_t offset;
  off_t size;
};
// Needs a well-formed ELF file of this build's word size, as the header's offsets are followed
// unchecked. Each sh_name is an offset into the string table that e_shstrndx selects, and the
// names are copied out before the file's bytes go.
std::vector<std::pair<std::string, Section>> Sections(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  ElfW(Ehdr) header;
  std::memcpy(&header, bytes.data(), sizeof header);
  std::vector<ElfW(Shdr)> headers(header.e_shnum);
  std::memcpy(headers.data(), bytes.data() + header.e_shoff, headers.size() * sizeof(ElfW(Shdr)));
  const char* names = bytes.data() + headers[header.e_shstrndx].sh_offset;
  std::vector<std::pair<std::string, Section>> sections;
  for (const auto& s : headers) {
    // Sections such as .bss take up no bytes in the file, so there is no range to cover.
    if (s.sh_type == SHT_NOBITS) continue;
    sections.push_back(
        {names + s.sh_name, {static_cast<off_t>(s.sh_offset), static_cast<off_t>(s.sh_size)}});
  }
  return sections;
}

// The section must lie whole within one span: a span at 100 of length 50 covers 30 bytes at 120,
// but not 31.
bool Covered(const std::vector<FileSpan>& spans, const Section& section) {
  return std::any_of(spans.begin(), spans.end(), [&](const FileSpan& span) {
    return section.offset >= span.offset &&
           section.offset + section.size <= span.offset + span.length;
  });
}

// The end is exclusive: a span at 4096 of length 4096 touches 8191, not 8192.
bool Touches(const std::vector<FileSpan>& spans, off_t offset) {
  return std::any_of(spans.begin(), spans.end(), [&](const FileSpan& span) {
    return offset >= span.offset && offset < span.offset + span.length;
  });
}

TEST(ReadAheadTest, SpansHoldWhatTheLinkerReadsAndLeaveTheCode) {
  for (const char* part : {"libstdc++", "libc.so"}) {
    SCOPED_TRACE(part);
    const std::string path = LoadedLibrary(part);
    ASSERT_FALSE(path.empty());
    const Fd fd(path);
    const std::vector<FileSpan> spans = LoaderSpans(fd.get());
    ASSERT_FALSE(spans.empty());
    off_t read = 0;
    for (const FileSpan& span : spans) read += span.length;
    const off_t size = lseek(fd.get(), 0, SEEK_END);
    int tables = 0;
    for (const auto& [name, section] : Sections(path)) {
      if (name == ".dynsym" || name == ".dynstr" || name == ".gnu.hash" || name == ".rela.dyn" ||
          name == ".rela.plt" || name == ".data.rel.ro" || name == ".got" || name == ".data") {
        EXPECT_TRUE(Covered(spans, section)) << name;
        ++tables;
      }
      if (name == ".text") {
        // Only the middle is tested, so a span may reach over an edge of the code.
        EXPECT_FALSE(Touches(spans, section.offset + section.size / 2)) << "the code is read";
      }
    }
    // Without this, a library where none of the names matched would pass unchecked.
    EXPECT_GE(tables, 6);
    // Spans that took in the whole file would pass the coverage checks, but not this one.
    EXPECT_LT(read, size / 2);
  }
}

TEST(ReadAheadTest, NoSpansForWhatIsNoLibraryOfThisMachine) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kumoyari-readahead";
  std::filesystem::create_directories(dir);
  std::string elf;
  {
    std::ifstream in(LoadedLibrary("libstdc++"), std::ios::binary);
    elf.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Changes the header in a copy, so each case starts from the intact library.
  auto withHeader = [&](auto change) {
    std::string copy = elf;
    ElfW(Ehdr) header;
    std::memcpy(&header, copy.data(), sizeof header);
    change(header);
    std::memcpy(copy.data(), &header, sizeof header);
    return copy;
  };
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "#!/bin/sh\necho not a library\n"},
      {"only the header", elf.substr(0, sizeof(ElfW(Ehdr)))},
      {"the other word size", withHeader([](ElfW(Ehdr) & h) {
         h.e_ident[EI_CLASS] = h.e_ident[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
       })},
      {"too many segments", withHeader([](ElfW(Ehdr) & h) { h.e_phnum = 4000; })},
      {"segments past the end", withHeader([](ElfW(Ehdr) & h) { h.e_phoff = 1U << 30; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = dir / "case";
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // it is opened below.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    const Fd fd(file);
    EXPECT_TRUE(LoaderSpans(fd.get()).empty());
  }
  // A folder can be opened for reading, so this descriptor is valid but has no bytes to read.
  const Fd folder(dir);
  EXPECT_TRUE(LoaderSpans(folder.get()).empty());
  std::filesystem::remove_all(dir);
  // Nothing there to read: passed over.
  const char* missing[] = {"/nonexistent/libnothing.so.1"};
  supervise::ReadAhead(missing);
}

TEST(ReadAheadTest, BringsTheSpansIntoThePageCache) {
  const std::filesystem::path copy =
      page_cache::EvictedCopy(LoadedLibrary("libstdc++"), "readahead-copy.so");
  std::vector<FileSpan> spans;
  {
    const Fd fd(copy);
    spans = LoaderSpans(fd.get());
  }
  ASSERT_FALSE(spans.empty());
  const long page = sysconf(_SC_PAGESIZE);
  // The resident pages within the spans, and outside them.
  auto count = [&](const std::vector<bool>& pages, bool inSpans) {
    // A page is judged by its first byte alone, so one that a span enters midway counts as
    // outside.
    long n = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (pages[i] && Touches(spans, static_cast<off_t>(i) * page) == inSpans) ++n;
    }
    return n;
  };
  const std::vector<bool> before = page_cache::ResidentPages(copy);
  long wanted = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (Touches(spans, static_cast<off_t>(i) * page)) ++wanted;
  }
  // Pages already resident would make the final check prove nothing. With 100 wanted, at most 24
  // may be; with none wanted this fails too.
  ASSERT_LT(count(before, true), wanted / 4)
      << "the copy stayed in the page cache; is " << copy << " on tmpfs?";

  const std::string path = copy.string();
  const char* libraries[] = {path.c_str()};
  supervise::ReadAhead(libraries);
  // The reads were only asked for.
  std::vector<bool> after;
  // Polls for about five seconds at most. The empty vector counts as zero, so at least one look is
  // taken.
  for (int i = 0; i < 500 && count(after, true) < wanted; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    after = page_cache::ResidentPages(copy);
  }
  EXPECT_EQ(count(after, true), wanted);
  // The code stays on the disk until it runs.
  EXPECT_LT(count(after, false), static_cast<long>(after.size()) / 4);
  std::filesystem::remove(copy);
}

}  // namespace
