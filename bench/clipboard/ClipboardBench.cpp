// How long the X11 clipboard device takes to hold a new owner's text: from xclip starting to the
// owner change, and from the owner change to the text held. Then, where the test owner is built,
// the same for a 100 B text marked with the password managers' hint (read once per owner), and
// the CPU the device takes while such an owner stays unchanged. Run it on an X server of its own:
//   tests/e2e/with-xvfb.sh kumoyari_bench_clipboard [repetitions]
#include <glib.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "RunUntil.h"
#include "XcbClipboard.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0)
      return std::strtol(line.c_str() + std::string(field).size(), nullptr, 10);
  }
  return -1;
}

double CpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Heap bytes in use, which unlike the resident size does not count memory freed but kept.
long HeapInUseKb() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

pid_t Spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

}  // namespace

gboolean KeepWaking(gpointer) {
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  if (std::getenv("DISPLAY") == nullptr) {
    std::fputs("no DISPLAY: run me through tests/e2e/with-xvfb.sh\n", stderr);
    return 1;
  }
  desktop::XcbClipboard clipboard;
  if (!RunUntil([&] { return !clipboard.Fetching(); }) || clipboard.Snapshot().failure) {
    std::fputs("the clipboard device cannot reach the X display\n", stderr);
    return 1;
  }
  // Wakes the loop so that the guard above is looked at.
  g_timeout_add(50, KeepWaking, nullptr);

  std::printf("%-6s %4s %13s %13s %13s %13s\n", "size", "runs", "xclip->owner", "owner->held",
              "xclip->held", "our CPU/read");
  const long heapBefore = HeapInUseKb();
  std::size_t heldUnits = 0;
  for (const std::size_t size : {std::size_t{100}, std::size_t{1} << 20, std::size_t{16} << 20}) {
    std::string text;
    text.reserve(size);
    for (int line = 0; text.size() < size; ++line) {
      text += "http://example.test/" + std::to_string(line) + " 長い行\n";
    }
    text.resize(size);
    while ((text.back() & 0xC0) == 0x80 || (text.back() & 0x80) != 0) text.back() = 'x';
    char path[] = "/tmp/kumoyari-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 1;
    close(fd);
    std::ofstream(path, std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));

    std::vector<double> toOwner, toHeld, total, cpu;
    for (int run = 0; run < repetitions; ++run) {
      const std::uint64_t before = clipboard.Generation();
      const auto start = Clock::now();
      const double cpuStart = CpuMs();
      const pid_t xclip = Spawn({"xclip", "-selection", "clipboard", "-i", path});
      if (xclip < 0) return 1;
      if (!RunUntil([&] { return clipboard.Generation() > before; })) return 1;
      const auto owner = Clock::now();
      if (!RunUntil([&] { return !clipboard.Fetching(); })) return 1;
      const auto held = Clock::now();
      cpu.push_back(CpuMs() - cpuStart);
      waitpid(xclip, nullptr, 0);
      const std::optional<UnicodeString> read = clipboard.Snapshot().text;
      if (!read || read->IsEmpty()) {
        std::fputs("the device did not hold the text\n", stderr);
        return 1;
      }
      heldUnits = read->Length();
      toOwner.push_back(Ms(owner - start));
      toHeld.push_back(Ms(held - owner));
      total.push_back(Ms(held - start));
    }
    std::remove(path);
    std::printf("%-6s %4d %10.2f ms %10.2f ms %10.2f ms %10.2f ms\n",
                size < 1024                     ? "100 B"
                : size < (std::size_t{2} << 20) ? "1 MB"
                                                : "16 MB",
                repetitions, Median(toOwner), Median(toHeld), Median(total), Median(cpu));
  }
  std::printf(
      "medians. Holding the 16 MB text, %zu kB as UTF-16, the heap has %ld kB more in use than "
      "at start; peak resident %ld kB\n",
      heldUnits * 2 / 1024, HeapInUseKb() - heapBefore, StatusKb("VmHWM:"));

#ifdef KUMOYARI_MISBEHAVING_OWNER
  // From the owner change to the device settled: a marked text read after its hint, or a secret
  // left unread; then a second of that owner unchanged, the device's CPU over it.
  std::printf("\n%-14s %4s %13s %14s %16s %5s\n", "100 B marked", "runs", "start->owner",
              "owner->settled", "CPU/s unchanged", "read");
  const std::string text(100, 'h');
  for (const char* hint : {"public", "secret"}) {
    std::vector<double> toOwner, toSettled, idle;
    bool read = false;
    for (int run = 0; run < repetitions; ++run) {
      std::uint64_t before = clipboard.Generation();
      const auto start = Clock::now();
      const pid_t owner = Spawn({KUMOYARI_MISBEHAVING_OWNER, "hint", hint, text});
      if (owner < 0) return 1;
      if (!RunUntil([&] { return clipboard.Generation() > before; })) return 1;
      const auto changed = Clock::now();
      if (!RunUntil([&] { return !clipboard.Fetching(); })) return 1;
      const auto settled = Clock::now();
      read = clipboard.Snapshot().text.has_value();
      const double cpuStart = CpuMs();
      const auto idleEnd = Clock::now() + std::chrono::seconds(1);
      RunUntil([&] { return Clock::now() >= idleEnd; });
      idle.push_back(CpuMs() - cpuStart);
      toOwner.push_back(Ms(changed - start));
      toSettled.push_back(Ms(settled - changed));
      // It stays until ended; the device must have seen it go before the next one starts.
      before = clipboard.Generation();
      kill(owner, SIGTERM);
      waitpid(owner, nullptr, 0);
      if (!RunUntil([&] { return clipboard.Generation() > before && !clipboard.Fetching(); })) {
        return 1;
      }
    }
    std::printf("%-14s %4d %10.2f ms %11.2f ms %13.2f ms %5s\n", hint, repetitions, Median(toOwner),
                Median(toSettled), Median(idle), read ? "yes" : "no");
  }
  std::puts("medians; the CPU while unchanged includes the bench's own 50 ms wake-ups");
#endif
  return 0;
}
