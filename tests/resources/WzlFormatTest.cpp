/*
 * Tests the pure helpers for the WZL library format and the WZX index format. They cover naming
 * the index file, sizing the raw image block from the pixel format and size, the fixed
 * little-endian layouts of the image record, library header and index header, how much of an index
 * to read, and the writer that builds whole libraries for the provider tests. None of these
 * helpers touches a file; each works on values and byte buffers. The cases pin byte offsets as
 * well as edge values: negative, zero, partial and overflowing sizes.
 */
#include "resources/WzlFormat.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kesh {
namespace {

// Reads four bytes starting at at as a little-endian signed value. Each char is cast through
// uint8_t first so that bytes above 0x7F do not sign-extend into the upper bits.
int32_t Get32(const std::string& bytes, size_t at) {
  return static_cast<int32_t>(uint32_t{static_cast<uint8_t>(bytes[at])} |
                              uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 8 |
                              uint32_t{static_cast<uint8_t>(bytes[at + 2])} << 16 |
                              uint32_t{static_cast<uint8_t>(bytes[at + 3])} << 24);
}

TEST(WzlFormatTest, IndexFileNameCutsAtTheFirstOccurrenceOfTheExtension) {
  struct Case {
    const char* library;
    const char* index;
  } cases[] = {
      {"/c/Data/Tiles.wzl", "/c/Data/Tiles.WZX"},
      {"/c/Data/Tiles.WZL", "/c/Data/Tiles.WZX"},
      {"/c/Data/a.wzl.old.wzl", "/c/Data/a.WZX"},     // the extension text occurs earlier
      {"/c/Data/a.wzlx.wzl", "/c/Data/a.WZX"},         // also inside a longer word
      {"/c/x.wzl/Tiles.wzl", "/c/x.wzl/Tiles.WZX"},    // the folder is never cut
      {"/c/Data/Tiles", "/c/Data/Tiles.WZX"},          // no extension: appended
      {"Tiles.wzl", "Tiles.WZX"},
  };
  // The name is cut at the first match of the extension in the file's own name, in any letter case
  // and even inside a longer word, and the rest is dropped before .WZX is added. Folder names are
  // left as they are.
  for (const Case& c : cases) EXPECT_EQ(WzxIndexFileName(c.library), c.index) << c.library;
}

TEST(WzlFormatTest, RawLayoutFollowsTheRowRuleAndItsPerPixelFactor) {
  struct Case {
    uint8_t format;
    int16_t width;
    int16_t height;
    std::optional<TWzlRawLayout> expected;
  } cases[] = {
      {kWzlPixel16Bit, 3, 2, TWzlRawLayout{16, 32}},   // S(16) = 8: the block sent is twice the rows
      {kWzlPixel15Bit, 3, 2, TWzlRawLayout{16, 32}},
      {kWzlPixel8Bit, 5, 3, TWzlRawLayout{24, 24}},    // S(8) = 8, padded from 5
      {kWzlPixel24Bit, 3, 2, TWzlRawLayout{24, 72}},   // S(24) = 12
      {kWzlPixel32Bit, 2, 2, TWzlRawLayout{16, 64}},
      {kWzlPixel8Bit, 0, 9, TWzlRawLayout{0, 0}},
      {kWzlPixel1Bit, 100, 100, TWzlRawLayout{0, 0}},  // formats without rows send the header alone
      {kWzlPixelCustom, 100, 100, TWzlRawLayout{0, 0}},
      {kWzlPixel1Bit, -5, -5, TWzlRawLayout{0, 0}},     // sizes it does not use do not matter
      {kWzlPixel8Bit, -100, 3, std::nullopt},
      {kWzlPixel8Bit, -4, 3, std::nullopt},           // S would round to 0, still refused
      {kWzlPixel16Bit, 3, -1, std::nullopt},
      // 64-bit arithmetic: 131068 x 32767 x 4 does not fit 32 bits.
      {kWzlPixel32Bit, 32767, 32767, TWzlRawLayout{int64_t{131068} * 32767, int64_t{131068} * 32767 * 4}},
  };
  for (const Case& c : cases) {
    TWzlImageInfo info;
    info.PixelFormat = c.format;
    info.nWidth = c.width;
    info.nHeight = c.height;
    // The cases show the rule: a row is width times bytes per pixel, rounded up to a multiple of
    // four. rowBytes is that row size times the height, and sentBytes is rowBytes times the bytes
    // per pixel. For 24-bit 3x2: 9 bytes round up to 12, 12 x 2 = 24, and 24 x 3 = 72.
    std::optional<TWzlRawLayout> layout = WzlRawLayout(info);
    SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    // nullopt means a negative size on a format that has rows. Formats without rows never look at
    // the size, so they give {0, 0}.
    ASSERT_EQ(layout.has_value(), c.expected.has_value());
    if (!layout) continue;
    EXPECT_EQ(layout->rowBytes, c.expected->rowBytes);
    EXPECT_EQ(layout->sentBytes, c.expected->sentBytes);
  }
}

TEST(WzlFormatTest, ImageInfoAndHeadersHaveTheirFixedLittleEndianLayout) {
  TWzlImageInfo info;
  info.PixelFormat = kWzlPixel16Bit;
  info.bt2 = 1;
  info.bt3 = 2;
  info.bt4 = 3;
  info.nWidth = 0x0102;
  info.nHeight = -2;
  info.px = -3;
  info.py = 4;
  info.Length = 0x11223344;
  const std::array<uint8_t, kWzlImageInfoSize> expected = {0x05, 0x01, 0x02, 0x03, 0x02, 0x01, 0xFE, 0xFF,
                                                           0xFD, 0xFF, 0x04, 0x00, 0x44, 0x33, 0x22, 0x11};
  // The record is 16 bytes: four single bytes, then width, height, px and py as two bytes each,
  // then Length as four bytes, all little-endian, so -2 becomes FE FF.
  auto bytes = WzlImageInfoBytes(info);
  EXPECT_EQ(bytes, expected);

  // Parsing the expected bytes returns the signed fields unchanged, and encoding the result gives
  // the same bytes again.
  std::optional<TWzlImageInfo> back = ParseWzlImageInfo(expected.data(), expected.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->nHeight, -2);
  EXPECT_EQ(back->px, -3);
  EXPECT_EQ(back->Length, 0x11223344);
  EXPECT_EQ(WzlImageInfoBytes(*back), expected);
  // A parser never reads past what it is given.
  EXPECT_FALSE(ParseWzlImageInfo(expected.data(), expected.size() - 1));
  // A null pointer is refused even when the length would be enough.
  EXPECT_FALSE(ParseWzlImageInfo(nullptr, 16));

  TWzlImageHeader header;
  header.ImageCount = -7;
  header.Flag = 0x0A0B0C0D;
  auto headerBytes = WzlHeaderBytes(header);
  // ImageCount sits at offset 44 of the library header, so -7 fills bytes 44 to 47 from F9 up to
  // FF. The low byte of Flag lands at 60.
  EXPECT_EQ(headerBytes[44], 0xF9);
  EXPECT_EQ(headerBytes[47], 0xFF);
  EXPECT_EQ(headerBytes[60], 0x0D);
  EXPECT_EQ(ParseWzlHeader(headerBytes.data(), headerBytes.size())->ImageCount, -7);
  // A buffer one byte short of the header is refused.
  EXPECT_FALSE(ParseWzlHeader(headerBytes.data(), kWzlHeaderSize - 1));

  uint8_t wzx[kWzxHeaderSize + 6] = {};
  wzx[44] = 0x10;
  wzx[45] = 0x27;  // 10000
  // The index header also keeps its count at 44; the bytes 0x10 and 0x27 read little-endian give
  // 10000.
  EXPECT_EQ(ParseWzxCount(wzx, kWzxHeaderSize), 10000);
  EXPECT_FALSE(ParseWzxCount(wzx, kWzxHeaderSize - 1));
  wzx[48] = 0x40;
  wzx[52] = 0xFF;
  wzx[53] = 0xFF;  // a partial entry follows: its missing bytes read as zero
  // Offsets start right after the index header, four bytes each. Six bytes give 64 and then a
  // partial second entry whose two missing high bytes count as zero, which is 0xFFFF.
  EXPECT_EQ(ParseWzxOffsets(wzx + kWzxHeaderSize, 6), (std::vector<int32_t>{64, 0xFFFF}));
  EXPECT_EQ(ParseWzxOffsets(wzx + kWzxHeaderSize, 0), (std::vector<int32_t>{}));
}

TEST(WzlFormatTest, IndexExtentKeepsTheCountAndReadsOnlyWhatTheFileCoversUpToTheLimit) {
  constexpr int64_t kHeader = static_cast<int64_t>(kWzxHeaderSize);
  struct Case {
    int32_t count;
    int64_t fileSize;
    int64_t maxStored;
    int32_t wantCount;
    int64_t wantCovered;
    int64_t wantStored;
    int64_t wantReadBytes;
  } cases[] = {
      {3, kHeader + 12, 100, 3, 3, 3, 12},
      {3, kHeader + 20, 100, 3, 3, 3, 12},        // longer file: only the count is read
      {10, kHeader + 12, 100, 10, 3, 3, 12},      // short file: the count stands
      {10, kHeader + 5, 100, 10, 2, 2, 5},        // a partial entry is read as far as it goes
      {10, kHeader, 100, 10, 0, 0, 0},            // header only
      {10, kHeader - 4, 100, 10, 0, 0, 0},        // shorter than a header never reads
      {0x7FFFFFFF, kHeader + 8, 100, 0x7FFFFFFF, 2, 2, 8},
      {50, kHeader + 400, 20, 50, 50, 20, 80},    // past the limit: only the first entries are read
      {0, kHeader + 12, 100, 0, 0, 0, 0},
      {-4, kHeader + 12, 100, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " in " + std::to_string(c.fileSize));
    // The cases show the rule: count is the header's count, with negatives made 0. covered is how
    // many entries the bytes after the header reach, counting a partial one. stored caps covered
    // at maxStored. ReadBytes is four bytes per stored entry, but never more than the file holds
    // after the header. For count 10 with 5 bytes after the header: covered is 2 and 5 bytes are
    // read.
    TWzxIndexExtent extent = WzxIndexExtent(c.count, c.fileSize, c.maxStored);
    EXPECT_EQ(extent.count, c.wantCount);
    EXPECT_EQ(extent.covered, c.wantCovered);
    EXPECT_EQ(extent.stored, c.wantStored);
    EXPECT_EQ(extent.ReadBytes(c.fileSize), c.wantReadBytes);
  }
}

TEST(WzlFormatTest, WriterLaysOutImagesFromTheHeaderOnAndGivesEmptySlotsOffsetZero) {
  TWzlImageInfo info;
  info.PixelFormat = kWzlPixel16Bit;
  std::vector<TWzlWriterImage> images = {
      WzlStoredImage(info, std::vector<uint8_t>(100, 0xAB)),
      WzlEmptySlot(),
      WzlRawImage(info, std::vector<uint8_t>(16, 0xCD)),
  };
  // Images follow the 64-byte header in order, each as a 16-byte record plus its data; an empty
  // slot writes nothing.
  TWzlLibraryBytes bytes = BuildWzlLibrary(images);

  ASSERT_EQ(bytes.wzl.size(), kWzlHeaderSize + (16 + 100) + (16 + 16));
  EXPECT_EQ(Get32(bytes.wzl, 44), 3);                      // ImageCount
  // Image 0's record at 64 has Length 100. Image 2's record comes 116 bytes later, at 180, with
  // Length 0 and its rows right after the record.
  EXPECT_EQ(Get32(bytes.wzl, 64 + 12), 100);               // stored: Length = its bytes
  EXPECT_EQ(Get32(bytes.wzl, 64 + 116 + 12), 0);           // raw: Length 0
  EXPECT_EQ(static_cast<uint8_t>(bytes.wzl[64 + 116 + 16]), 0xCD);

  ASSERT_EQ(bytes.wzx.size(), kWzxHeaderSize + 3 * kWzxEntrySize);
  EXPECT_EQ(Get32(bytes.wzx, 44), 3);
  // The index entries are 64 for image 0, 0 for the empty slot, and 180 for image 2.
  EXPECT_EQ(Get32(bytes.wzx, 48), 64);
  EXPECT_EQ(Get32(bytes.wzx, 52), 0);
  EXPECT_EQ(Get32(bytes.wzx, 56), 64 + 116);

  // A stored image must have data; empty data throws.
  EXPECT_THROW(WzlStoredImage(info, {}), std::invalid_argument);
}

}  // namespace
}  // namespace kesh
