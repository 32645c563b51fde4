#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "WindowLibraries.inc"

namespace {

// What the command reads ahead is the window program's libraries, the engine's among them,
// largest first: the order the reads are asked for in.
TEST(WindowLibrariesTest, NamesTheEnginesLibrariesLargestFirst) {
  ASSERT_GT(kWindowLibraries.size(), 50U);
  bool engine = false;
  bool toolkit = false;
  off_t before = -1;
  for (const std::string path : kWindowLibraries) {
    SCOPED_TRACE(path);
    struct stat file = {};
    ASSERT_EQ(stat(path.c_str(), &file), 0);
    if (before >= 0) {
      EXPECT_LE(file.st_size, before);
    }
    before = file.st_size;
    engine = engine || path.find("/libwebkitgtk-6.0.so") != std::string::npos;
    toolkit = toolkit || path.find("/libgtk-4.so") != std::string::npos;
  }
  EXPECT_TRUE(engine);
  EXPECT_TRUE(toolkit);
}

}  // namespace
