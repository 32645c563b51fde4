// Guards the committed application icon against a bad regeneration: the window and the
// program file take their icon from this group, and Windows-style loaders expect exactly
// these four 24-bit images with AND masks.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#ifndef KUMOYARI_ICON_FILE
#error "KUMOYARI_ICON_FILE must name app/kumoyari.ico"
#endif

namespace {

// Reads the icon file once for the whole suite and checks it in two passes through little-endian
// readers. The first pass walks the directory and requires the images to lie end to end. The
// second follows each entry's offset to its bitmap header, then decodes the colour and mask rows
// pixel by pixel. Both passes take their expected sizes from the same table, whose order must
// match the order in the file.
struct Expected {
  int size;
  std::uint32_t bytes;
};

// Each byte count is the 40-byte header plus the colour and mask rows: for 16 pixels, 40 + (48 +
// 4) * 16 = 872.
constexpr Expected kImages[] = {{48, 7336}, {32, 3240}, {24, 1864}, {16, 872}};
constexpr std::size_t kDirBytes = 6;
constexpr std::size_t kEntryBytes = 16;
constexpr std::size_t kHeaderBytes = 40;

class IconTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. If the file can't be opened, file_ stays empty and
  // the size checks in the tests fail.
  static void SetUpTestSuite() {
    std::ifstream in(KUMOYARI_ICON_FILE, std::ios::binary);
    ASSERT_TRUE(in) << "cannot open " << KUMOYARI_ICON_FILE;
    file_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static std::uint32_t U16(std::size_t at) { return Byte(at) | Byte(at + 1) << 8; }
  static std::uint32_t U32(std::size_t at) { return U16(at) | U16(at + 2) << 16; }
  static std::int32_t I32(std::size_t at) { return static_cast<std::int32_t>(U32(at)); }
  // A read past the end records a failure and yields 0 rather than indexing outside the string.
  // The cast to unsigned char keeps bytes from 0x80 up from turning negative and spoiling the
  // shifts in U16 and U32.
  static std::uint32_t Byte(std::size_t at) {
    if (at >= file_.size()) ADD_FAILURE() << "read past the end at " << at;
    return at < file_.size() ? static_cast<unsigned char>(file_[at]) : 0u;
  }

  static std::size_t EntryAt(std::size_t i) { return kDirBytes + i * kEntryBytes; }

  static std::string file_;
};

std::string IconTest::file_;

TEST_F(IconTest, DirectoryListsFourTrueColourImagesBackToBack) {
  ASSERT_GE(file_.size(), kDirBytes + std::size(kImages) * kEntryBytes);
  EXPECT_EQ(U16(0), 0u);  // reserved
  EXPECT_EQ(U16(2), 1u);  // 1 = icon, 2 = cursor
  ASSERT_EQ(U16(4), std::size(kImages));

  // The first image starts right after the directory, at 6 + 4 * 16 = 70, and the second at 70 +
  // 7336 = 7406. After the loop, next is the required file size, so gaps, overlaps and trailing
  // bytes all fail.
  std::size_t next = kDirBytes + std::size(kImages) * kEntryBytes;
  for (std::size_t i = 0; i < std::size(kImages); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const std::size_t e = EntryAt(i);
    EXPECT_EQ(Byte(e), static_cast<std::uint32_t>(kImages[i].size));
    EXPECT_EQ(Byte(e + 1), static_cast<std::uint32_t>(kImages[i].size));
    EXPECT_EQ(Byte(e + 2), 0u);  // no palette
    EXPECT_EQ(U16(e + 4), 1u);   // planes
    EXPECT_EQ(U16(e + 6), 24u);  // bits per pixel
    EXPECT_EQ(U32(e + 8), kImages[i].bytes);
    EXPECT_EQ(U32(e + 12), next);
    next += kImages[i].bytes;
  }
  EXPECT_EQ(file_.size(), next);
}

TEST_F(IconTest, EachImageIsA24BitBitmapWithAUsefulMask) {
  for (std::size_t i = 0; i < std::size(kImages); ++i) {
    const int s = kImages[i].size;
    SCOPED_TRACE(std::to_string(s) + "x" + std::to_string(s));
    const std::size_t at = U32(EntryAt(i) + 12);
    // Checked before any pixel is read, so a wrong offset ends the test here instead of giving one
    // failure per byte.
    ASSERT_LE(at + kImages[i].bytes, file_.size());

    EXPECT_EQ(U32(at), kHeaderBytes);
    EXPECT_EQ(I32(at + 4), s);
    EXPECT_EQ(I32(at + 8), 2 * s);  // colour rows plus mask rows
    EXPECT_EQ(U16(at + 12), 1u);
    EXPECT_EQ(U16(at + 14), 24u);
    EXPECT_EQ(U32(at + 16), 0u);  // uncompressed
    EXPECT_EQ(U32(at + 32), 0u);  // no colour table follows

    // Rows are padded to four bytes. At 24 pixels a colour row is 72 bytes, and the 3 bytes of
    // mask become 4.
    const std::size_t colourStride = (static_cast<std::size_t>(s) * 3 + 3) / 4 * 4;
    const std::size_t maskStride = (static_cast<std::size_t>(s) + 31) / 32 * 4;
    ASSERT_EQ(kHeaderBytes + (colourStride + maskStride) * s, kImages[i].bytes);

    const std::size_t colours = at + kHeaderBytes;
    const std::size_t mask = colours + colourStride * s;
    // Rows are stored bottom-up; a set mask bit means transparent.
    auto transparent = [&](int x, int y) {
      const std::size_t row = mask + maskStride * static_cast<std::size_t>(s - 1 - y);
      // The leftmost pixel is the highest bit: x = 10 tests bit 0x20 of the row's second byte.
      return (Byte(row + x / 8) & (0x80u >> (x % 8))) != 0;
    };
    auto colour = [&](int x, int y) {
      const std::size_t p = colours + colourStride * static_cast<std::size_t>(s - 1 - y) + 3 * x;
      return Byte(p) | Byte(p + 1) << 8 | Byte(p + 2) << 16;
    };

    int clear = 0;
    int tinted = 0;
    std::set<std::uint32_t> seen;
    for (int y = 0; y < s; ++y) {
      for (int x = 0; x < s; ++x) {
        if (transparent(x, y)) {
          ++clear;
          if (colour(x, y) != 0) ++tinted;
        } else {
          seen.insert(colour(x, y));
        }
      }
    }
    // Anything but black under a clear mask bit inverts the screen behind it.
    EXPECT_EQ(tinted, 0) << "clear pixels that are not black";
    EXPECT_GT(clear, 0) << "mask is all opaque";
    // At 48 pixels fewer than 1152 of the 2304 may be clear.
    EXPECT_LT(clear, s * s / 2) << "mask hides most of the picture";
    EXPECT_TRUE(transparent(0, 0)) << "outside the silhouette should be clear";
    EXPECT_FALSE(transparent(s / 2, s / 2)) << "the middle of the picture should be opaque";
    EXPECT_GE(seen.size(), 4u) << "too few colours to be a picture";
  }
}

}  // namespace
