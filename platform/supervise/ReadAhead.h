// A program that links the web engine starts by reading some 43 MiB of its libraries: the
// tables the dynamic linker looks symbols up in and relocates from, and the data it writes. With
// the page cache cold, the linker reads them as it faults on them, one after another, and the
// window's process waits for each. Asked for at once, from the first process while the window's
// execs, they arrive together and sooner; the code is left to be read as it runs.
#pragma once

#include <sys/types.h>

#include <span>
#include <vector>

namespace supervise {

struct FileSpan {
  off_t offset = 0;
  off_t length = 0;
};

// The parts of the shared library open on `fd` that the dynamic linker reads as it loads it:
// from the file's start to the end of its symbol, string and relocation tables, and its
// writable segments. None for a file that is not an ELF object of this machine's word size.
std::vector<FileSpan> LoaderSpans(int fd);

// Asks the kernel to read those parts of each library in `libraries` into the page cache, and
// returns without waiting for them; nothing where the first library's are all there already. A
// library that cannot be opened or read is passed over.
void ReadAhead(std::span<const char* const> libraries);

}  // namespace supervise
