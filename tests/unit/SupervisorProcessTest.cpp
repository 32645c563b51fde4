// The first process with real processes and signals: how the program ends for each way its
// window's process ends, what a launcher's ignored signals stay, job control, and what is kept
// of the text a crashed window followed.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Child.h"
#include "PageCache.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 20s;

struct Window {
  pid_t pid = 0;
  int crashes = 0;
  bool held = false;
  std::string crashed;  // the bytes kept of the crashed text, "+" where cut
  std::string ignored;
  std::string heapStarted;  // the engine's allocator variable as the window started, "-": none
  std::string heapPassed;   // and as it passes it on to what it starts
};

std::unique_ptr<Child> StartProgram(std::vector<std::string> args) {
  args.insert(args.begin(), KUMOYARI_SUPERVISED_PROGRAM);
  return std::make_unique<Child>(std::move(args), "", true);
}

// The next window's line, or a window of pid 0 when none comes in time.
Window NextWindow(Child& program) {
  std::istringstream line(program.ReadLine(kBound));
  Window window;
  std::string word;
  pid_t parent = 0;
  line >> word >> window.pid >> word >> parent >> word >> window.crashes >> word >> window.held >>
      word >> window.crashed >> word >> window.ignored >> word >> window.heapStarted >>
      window.heapPassed;
  return window;
}

char State(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 'X' : text[close + 2];
}

// Waits until pid is in one of `states` (X: gone).
bool ReachesState(pid_t pid, std::string_view states) {
  const auto end = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < end) {
    if (states.find(State(pid)) != std::string_view::npos) return true;
    usleep(10'000);
  }
  return false;
}

std::string Describe(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    return std::string("signal ") + sigabbrev_np(WTERMSIG(status)) +
           (WCOREDUMP(status) ? " with a core" : "");
  }
  return "status " + std::to_string(status);
}

struct EndingCase {
  const char* name;
  std::vector<std::string> args;
  int send;  // a signal sent to the first process once the last window is up; 0 for none
  int windows;
  std::string ends;
};

class ProgramEndingTest : public ::testing::TestWithParam<EndingCase> {};

TEST_P(ProgramEndingTest, EndsAsItsLastWindowDid) {
  const EndingCase& c = GetParam();
  auto program = StartProgram(c.args);
  Window window;
  for (int i = 0; i < c.windows; ++i) {
    window = NextWindow(*program);
    ASSERT_NE(window.pid, 0) << "window " << i + 1 << " did not start";
    EXPECT_EQ(window.crashes, i);
  }
  if (c.send != 0) program->Signal(c.send);
  const std::optional<int> status = program->Wait(kBound);
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_EQ(Describe(*status), c.ends);
  EXPECT_EQ(program->ReadLine(100ms), "") << "a window more";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ProgramEndingTest,
    ::testing::Values(
        EndingCase{"Exit", {"exit=3"}, 0, 1, "exit 3"},
        EndingCase{"Terminated", {"raise=TERM"}, 0, 1, "signal TERM"},
        EndingCase{"CrashThenExit", {"raise=SEGV", "exit=0"}, 0, 2, "exit 0"},
        // Children reaped unseen would read as a clean exit, and no window would come back.
        EndingCase{
            "CrashWithSigchldIgnored", {"--ignore=CHLD", "raise=SEGV", "exit=4"}, 0, 2, "exit 4"},
        EndingCase{"HeldWindowCrashes",
                   {"raise=SEGV", "raise=SEGV", "raise=SEGV", "raise=SEGV", "raise=SEGV"},
                   0,
                   5,
                   "signal SEGV"},
        EndingCase{"HangUpPassedOn", {"wait"}, SIGHUP, 1, "signal HUP"},
        EndingCase{"UserSignalPassedOn", {"wait"}, SIGUSR1, 1, "signal USR1"},
        // Once the user has closed the window, a crash does not bring it back.
        EndingCase{
            "CloseThenCrash", {"follow=http://a.test/,close,raise=SEGV"}, 0, 1, "signal SEGV"}),
    [](const auto& c) { return c.param.name; });

TEST(SupervisorTest, SignalsTheLauncherIgnoredStayIgnoredInBothProcesses) {
  // As `nohup kumoyari &` in a script starts it: SIGHUP, SIGINT and SIGQUIT ignored.
  auto program = StartProgram({"--ignore=HUP,INT,QUIT,CHLD,PIPE", "wait"});
  const Window window = NextWindow(*program);
  ASSERT_NE(window.pid, 0);
  // SIGCHLD ignored would make every wait of the window's fail; the rest are the launcher's.
  EXPECT_EQ(window.ignored, "HUP,INT,QUIT,PIPE");
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT}) program->Signal(signal);
  kill(window.pid, SIGHUP);
  EXPECT_FALSE(program->Wait(500ms)) << "a signal the launcher ignored ended the program";
  EXPECT_NE(State(window.pid), 'X');
  program->Signal(SIGTERM);
  const std::optional<int> status = program->Wait(kBound);
  ASSERT_TRUE(status);
  EXPECT_EQ(Describe(*status), "signal TERM");
}

TEST(SupervisorTest, OnlyTheWindowsProcessStartsOnTheCLibrarysAllocator) {
  struct Case {
    const char* user;  // the variable as the user set it, if at all
    std::string started;
    std::string passed;
  };
  // A value of the user's goes everywhere, as they meant.
  for (const Case& c : {Case{nullptr, "1", "-"}, Case{"0", "0", "0"}}) {
    SCOPED_TRACE(c.user != nullptr ? c.user : "unset");
    if (c.user != nullptr) {
      setenv("Malloc", c.user, 1);
    } else {
      unsetenv("Malloc");
    }
    auto program = StartProgram({"raise=SEGV", "wait"});
    unsetenv("Malloc");
    // The window that comes back after a crash as the first one.
    for (int i = 0; i < 2; ++i) {
      const Window window = NextWindow(*program);
      ASSERT_NE(window.pid, 0) << "window " << i + 1 << " did not start";
      EXPECT_EQ(window.heapStarted, c.started);
      EXPECT_EQ(window.heapPassed, c.passed);
    }
    program->Signal(SIGTERM);
    ASSERT_TRUE(program->Wait(kBound));
  }
}

TEST(SupervisorTest, ReadsTheLibrariesAheadAsTheFirstWindowStarts) {
  const std::filesystem::path copy =
      page_cache::EvictedCopy(page_cache::LoadedLibrary("libstdc++"), "supervisor-readahead.so");
  auto resident = [&] {
    const std::vector<bool> pages = page_cache::ResidentPages(copy);
    return std::count(pages.begin(), pages.end(), true);
  };
  const auto before = resident();
  ASSERT_LT(before, 8) << "the copy stayed in the page cache; is " << copy << " on tmpfs?";
  auto program = StartProgram({"--read-ahead=" + copy.string(), "exit=0"});
  ASSERT_NE(NextWindow(*program).pid, 0);
  const std::optional<int> status = program->Wait(kBound);
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_EQ(Describe(*status), "exit 0");
  // Asked for, not waited for: the linker's tables and data of this library are over a hundred
  // pages.
  const auto end = std::chrono::steady_clock::now() + kBound;
  while (resident() < 32 && std::chrono::steady_clock::now() < end) usleep(10'000);
  EXPECT_GE(resident(), 32);
  std::filesystem::remove(copy);
}

TEST(SupervisorTest, StopsAndContinuesWithItsWindow) {
  auto program = StartProgram({"wait"});
  const Window window = NextWindow(*program);
  ASSERT_NE(window.pid, 0);
  // Ctrl+Z, fg, and kill -STOP / -CONT by the window's pid.
  program->Signal(SIGTSTP);
  EXPECT_TRUE(ReachesState(program->Pid(), "T"));
  EXPECT_TRUE(ReachesState(window.pid, "T"));
  program->Signal(SIGCONT);
  EXPECT_TRUE(ReachesState(program->Pid(), "S"));
  EXPECT_TRUE(ReachesState(window.pid, "S"));
  kill(window.pid, SIGSTOP);
  EXPECT_TRUE(ReachesState(window.pid, "T"));
  kill(window.pid, SIGCONT);
  EXPECT_TRUE(ReachesState(window.pid, "S"));
  EXPECT_FALSE(program->Wait(200ms)) << "a stop ended the program";
  program->Signal(SIGTERM);
  const std::optional<int> status = program->Wait(kBound);
  ASSERT_TRUE(status);
  EXPECT_EQ(Describe(*status), "signal TERM");
}

TEST(SupervisorTest, OfALongCrashedTextOnlyItsStartIsKept) {
  auto program = StartProgram({"followmib=10,raise=SEGV", "exit=0"});
  ASSERT_NE(NextWindow(*program).pid, 0);
  const Window next = NextWindow(*program);
  ASSERT_NE(next.pid, 0);
  EXPECT_EQ(next.crashed, "4096+");
  ASSERT_TRUE(program->Wait(kBound));
}

// A crash the window dumps a core for ends the program by the same signal, and the first process
// writes no core of its own over it.
TEST(SupervisorTest, DumpsNoSecondCore) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("kumoyari-core-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  struct Back {
    std::filesystem::path previous, folder;
    ~Back() {
      std::filesystem::current_path(previous);
      std::filesystem::remove_all(folder);
    }
  } back{previous, folder};

  // Whether this machine dumps cores at all, where the program would.
  const pid_t probe = fork();
  if (probe == 0) {
    const struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &unlimited);
    raise(SIGABRT);
    _exit(0);
  }
  int probed = 0;
  waitpid(probe, &probed, 0);
  if (!WCOREDUMP(probed)) GTEST_SKIP() << "this machine writes no core files here";

  auto program = StartProgram(
      {"--core", "raise=ABRT", "raise=ABRT", "raise=ABRT", "raise=ABRT", "raise=ABRT"});
  for (int i = 0; i < 5; ++i) ASSERT_NE(NextWindow(*program).pid, 0);
  const std::optional<int> status = program->Wait(kBound);
  ASSERT_TRUE(status);
  EXPECT_EQ(Describe(*status), "signal ABRT");
}

}  // namespace
