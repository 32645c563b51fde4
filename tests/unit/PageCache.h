// What a test of reading ahead needs: a library to read, a copy of it out of the page cache, and
// which of a file's pages are in it.
#pragma once

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace page_cache {

// A library this process has loaded, by a part of its name; empty if none.
inline std::string LoadedLibrary(const char* part) {
  std::pair<const char*, std::string> search{part, ""};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<std::pair<const char*, std::string>*>(data);
        if (std::strstr(info->dlpi_name, s->first) == nullptr) return 0;
        s->second = info->dlpi_name;
        return 1;
      },
      &search);
  return search.second;
}

// A copy of `from` named `name` in the working folder (the build's disk: a file on tmpfs cannot
// leave the page cache), written out and dropped from the page cache.
inline std::filesystem::path EvictedCopy(const std::string& from, const char* name) {
  const std::filesystem::path copy = std::filesystem::current_path() / name;
  std::filesystem::copy_file(from, copy, std::filesystem::copy_options::overwrite_existing);
  const int fd = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
  return copy;
}

// Whether each page of the file is in the page cache.
inline std::vector<bool> ResidentPages(const std::filesystem::path& file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  const off_t size = lseek(fd, 0, SEEK_END);
  void* map = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return {};
  const long page = sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> pages(static_cast<size_t>((size + page - 1) / page));
  mincore(map, static_cast<size_t>(size), pages.data());
  munmap(map, static_cast<size_t>(size));
  std::vector<bool> resident;
  for (const unsigned char p : pages) resident.push_back((p & 1) != 0);
  return resident;
}

}  // namespace page_cache
