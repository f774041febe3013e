/*
 * Runs TResourceWzlList end to end against WZL libraries that the format writer puts into a
 * temporary folder. A fake client queues requests, Run answers them, and the tests check the
 * recorded reply headers and bodies. Each library name is registered with Add and then opened by
 * Initialize. A request for an image or for the index count is answered with 202 (stored data or
 * an empty slot), 203 (packed raw data) or 206 (not available). An image request for a name with
 * no library, whether never added or closed by Finalize, drops the client instead. A test tick
 * clock drives cache eviction, and a test descriptor limit bounds how many libraries stay open.
 */
#include "resources/ResourcesWzl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "platform/DescriptorBudget.h"
#include "platform/Log.h"
#include "platform/TickClock.h"
#include "resources/WzlFormat.h"
#include "support/FakeClient.h"
#include "support/TempDir.h"

namespace kesh {
namespace {

using test::FakeClient;
using Bytes = std::vector<uint8_t>;

// Set before any member is built, so every tick the provider stores is a test tick.
struct TestClock {
  // Starting at 1000 lets every time below be traced as 1000 plus the advances.
  TestClock() { SetTestTickCount(1000); }
  ~TestClock() { ClearTestTickCount(); }
};

void Put32(std::string& bytes, size_t at, int32_t value) {
  // Writes value over four bytes at at, little-endian; the string must already have room there.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(static_cast<uint32_t>(value) >> (8 * i));
}

Bytes Pattern(size_t count, uint8_t seed) {
  Bytes bytes(count);
  // seed + i * 7 wraps modulo 256, so each image gets different data and a mix-up between images
  // shows.
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

TWzlImageInfo Info(uint8_t format, int16_t width, int16_t height) {
  TWzlImageInfo info;
  info.PixelFormat = format;
  info.nWidth = width;
  info.nHeight = height;
  // Non-zero offsets, one of them negative, check that px and py come back unchanged in replies.
  info.px = -4;
  info.py = 9;
  return info;
}

Bytes InfoBytes(const TWzlImageInfo& info) {
  auto bytes = WzlImageInfoBytes(info);
  return Bytes(bytes.begin(), bytes.end());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

bool LogHas(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

class WzlProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { TakeLogLines(); }

  // The index is written next to the library under the writer's spelling, unless a test passes its
  // own spelling.
  void Write(const std::string& relative, const TWzlLibraryBytes& bytes, const std::string& indexName = "") {
    dir.Write(relative, bytes.wzl);
    dir.Write(indexName.empty() ? WzxIndexFileName(relative) : indexName, bytes.wzx);
  }

  // Queues the request and answers it at once, so the newest recorded reply is the answer to this
  // call.
  void Ask(const std::string& name, TUpdateFileType type, int32_t index = 0) {
    auto record = std::make_unique<TUpdateData>();
    record->DataType = type;
    record->Index = index;
    record->FileName = name;
    record->ClientObject = &client;
    provider.Update(std::move(record));
    provider.Run();
  }

  const test::RecordedReply& Last() { return client.replies.back(); }

  // Members are built in declaration order, so the clock is set before the provider is built and
  // is cleared last when the fixture is destroyed.
  TestClock clock;
  test::TempDir dir;
  TResourceWzlList provider;
  FakeClient client;
};

// The library most tests serve. Image 2 is raw 16-bit: its reply block is twice its own rows, so it
// carries the first 16 bytes of image 3's record too; image 6, raw 32-bit and last, runs past the
// end of the file, which reads as zeros.
struct Tiles {
  TWzlImageInfo stored = Info(kWzlPixel16Bit, 10, 20);
  Bytes storedData = Pattern(100, 1);
  TWzlImageInfo raw16 = Info(kWzlPixel16Bit, 3, 2);
  Bytes raw16Rows = Pattern(16, 50);
  // Image 2's reply carries this record's 16 bytes after its own rows; once written, the record's
  // Length is 40.
  TWzlImageInfo next = Info(kWzlPixel8Bit, 1, 1);
  Bytes nextData = Pattern(40, 90);
  TWzlImageInfo raw8 = Info(kWzlPixel8Bit, 5, 3);
  Bytes raw8Rows = Pattern(24, 120);
  // A 1-bit image has no row layout, so only its record is sent.
  TWzlImageInfo oneBit = Info(kWzlPixel1Bit, 64, 64);
  // 2x2 at 32 bits: 16 bytes of rows but 64 bytes sent. Because this is the last image, the 48
  // bytes past the end of the file come back as zeros.
  TWzlImageInfo raw32 = Info(kWzlPixel32Bit, 2, 2);
  Bytes raw32Rows = Pattern(16, 200);

  std::vector<TWzlWriterImage> Images() const {
    return {WzlStoredImage(stored, storedData), WzlEmptySlot(),         WzlRawImage(raw16, raw16Rows),
            WzlStoredImage(next, nextData),     WzlRawImage(raw8, raw8Rows), WzlRawImage(oneBit, {}),
            WzlRawImage(raw32, raw32Rows)};
  }
  // The number of entries Images() returns, which is also the first number past the end.
  static constexpr int kCount = 7;
};

TEST_F(WzlProviderTest, ServesStoredAsIsRawPackedWithInfoInFrontAndEmptySlotsWithoutBody) {
  Tiles tiles;
  Write("Data/Tiles.wzl", BuildWzlLibrary(tiles.Images()));
  provider.Add(dir.File("Data/Tiles.wzl"));
  provider.Initialize();
  const std::string name = dir.File("Data/Tiles.wzl");

  Ask(name, utImage, 0);
  const test::RecordedReply stored = Last();  // a copy: later replies move the list
  EXPECT_EQ(stored.header.Code, kReplyStoredData);
  // 16 record bytes plus 100 data bytes.
  EXPECT_EQ(stored.header.Length, 116u);
  TWzlImageInfo storedInfo = tiles.stored;
  // For stored images the writer sets Length to the data size, so the expected record must carry
  // 100.
  storedInfo.Length = 100;
  EXPECT_EQ(stored.body, Concat({InfoBytes(storedInfo), tiles.storedData}));
  // The checksum covers exactly the body that was sent.
  EXPECT_EQ(stored.header.Checksum, BodyChecksum(stored.body.data(), stored.body.size()));
  EXPECT_EQ(stored.stream, stWzl);

  Ask(name, utImage, 1);
  // The empty slot at 1 gets a 202 with no body, and its checksum is that of zero bytes, which is
  // 0.
  EXPECT_EQ(Last().header.Code, kReplyStoredData);
  EXPECT_EQ(Last().header.Length, 0u);
  EXPECT_EQ(Last().header.Checksum, 0u);

  TWzlImageInfo nextInfo = tiles.next;
  nextInfo.Length = 40;
  struct RawCase {
    int32_t index;
    Bytes inflated;
  } raws[] = {
      {2, Concat({InfoBytes(tiles.raw16), tiles.raw16Rows, InfoBytes(nextInfo)})},
      {4, Concat({InfoBytes(tiles.raw8), tiles.raw8Rows})},
      {5, InfoBytes(tiles.oneBit)},
      {6, Concat({InfoBytes(tiles.raw32), tiles.raw32Rows, Bytes(48, 0)})},
  };
  for (const RawCase& c : raws) {
    SCOPED_TRACE(c.index);
    Ask(name, utImage, c.index);
    EXPECT_EQ(Last().header.Code, kReplyPackedData);
    EXPECT_EQ(Last().header.Length, Last().body.size());
    EXPECT_EQ(Last().header.Checksum, BodyChecksum(Last().body.data(), Last().body.size()));
    // A raw image goes out as one zlib stream holding its record followed by its sentBytes, not
    // just its own rows.
    EXPECT_EQ(test::Inflate(Last().body), c.inflated);
  }

  // A second request is served from the cached block: the same bytes even after the file changed.
  dir.Write("Data/Tiles.wzl", std::string(2000, '\0'));
  Ask(name, utImage, 0);
  EXPECT_EQ(Last().body, stored.body);
  // Serving from the cache leaves the client connected.
  EXPECT_FALSE(client.ghost);
}

TEST_F(WzlProviderTest, NumbersOutsideBothCountsGet206AndUnlistedLibrariesDropTheClient) {
  Tiles tiles;
  TWzlLibraryBytes bytes = BuildWzlLibrary(tiles.Images());
  Write("Data/Tiles.wzl", bytes);
  // 3 is below the index's count of 7, so numbers 3 to 6 fall outside the image count even though
  // the index covers them.
  Put32(bytes.wzl, 44, 3);  // ImageCount below the index count
  Write("Data/Few.wzl", bytes);
  provider.Add(dir.File("Data/Tiles.wzl"));
  provider.Add(dir.File("Data/Few.wzl"));
  provider.Initialize();

  struct Case {
    const char* library;
    int32_t index;
    uint16_t code;
  } cases[] = {
      {"Data/Tiles.wzl", -1, kReplyNotAvailable},
      {"Data/Tiles.wzl", Tiles::kCount, kReplyNotAvailable},
      {"Data/Tiles.wzl", 1 << 30, kReplyNotAvailable},
      {"Data/Few.wzl", 2, kReplyPackedData},
      {"Data/Few.wzl", 3, kReplyNotAvailable},
  };
  for (const Case& c : cases) {
    // Index 2 on Few.wzl still gets 203 even though its 32 sent bytes reach into image 3's record:
    // the bound applies to the number asked for, not to how far the block reads.
    Ask(dir.File(c.library), utImage, c.index);
    ASSERT_FALSE(client.replies.empty());
    EXPECT_EQ(Last().header.Code, c.code) << c.library << " " << c.index;
    if (c.code == kReplyNotAvailable) {
      // A 206 has no body, so both the length and the checksum are 0.
      EXPECT_EQ(Last().header.Length, 0u);
      EXPECT_EQ(Last().header.Checksum, 0u);
    }
  }
  EXPECT_FALSE(client.ghost);

  size_t before = client.replies.size();
  // A name that was never added gets no reply at all; the client is marked as a ghost instead.
  Ask(dir.File("Data/Other.wzl"), utImage, 0);
  EXPECT_EQ(client.replies.size(), before);
  EXPECT_TRUE(client.ghost);
}

TEST_F(WzlProviderTest, IndexCountReplyIsEighteenBytesWith202OrAZero206) {
  // 2000 empty slots give an index count above 255, so the byte order shows in the reply.
  std::vector<TWzlWriterImage> empties(2000, WzlEmptySlot());
  Write("Data/Big.wzl", BuildWzlLibrary(empties));
  // Only the library is written, so this library has no index.
  dir.Write("Data/NoIndex.wzl", BuildWzlLibrary(empties).wzl);
  provider.Add(dir.File("Data/Big.wzl"));
  provider.Add(dir.File("Data/NoIndex.wzl"));
  provider.Initialize();

  struct Case {
    const char* library;
    uint16_t code;
    Bytes body;
  } cases[] = {
      {"Data/Big.wzl", kReplyStoredData, {0xD0, 0x07, 0, 0}},  // 2000
      {"DATA/big.WZL", kReplyStoredData, {0xD0, 0x07, 0, 0}},
      {"Data/NoIndex.wzl", kReplyNotAvailable, {0, 0, 0, 0}},
      {"Data/Unlisted.wzl", kReplyNotAvailable, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    uint64_t pendingBefore = provider.GetRestSendBlockSize();
    // Names match in any ASCII letter case. A library without an index and a name never added both
    // get a 206 whose body is four zero bytes. Neither drops the client, unlike an image request
    // for a name that was never added.
    Ask(dir.File(c.library), utIndex);
    EXPECT_EQ(Last().header.Code, c.code);
    EXPECT_EQ(Last().body, c.body);
    // The checksum covers the four zero bytes of a 206 too.
    EXPECT_EQ(Last().header.Checksum, BodyChecksum(c.body.data(), c.body.size()));
    // Four zero bytes give a non-zero checksum, unlike an empty body.
    EXPECT_NE(Last().header.Checksum, 0u);
    // Each reply adds 18 pending bytes: the 14-byte header plus the 4-byte count.
    EXPECT_EQ(provider.GetRestSendBlockSize() - pendingBefore, 18u);
  }
  EXPECT_FALSE(client.ghost);
}

// An index file shorter than its count: the count is what the header says, and every number the
// file does not cover is an empty slot (202 without a body), up to the smaller of the two counts.
TEST_F(WzlProviderTest, ShortIndexKeepsItsCountAndAnswersUncoveredNumbersAsEmptySlots) {
  TWzlImageInfo storedInfo = Info(kWzlPixel16Bit, 10, 20);
  const std::vector<TWzlWriterImage> images = {WzlStoredImage(storedInfo, Pattern(8, 1)), WzlEmptySlot(),
                                               WzlStoredImage(storedInfo, Pattern(8, 2))};
  constexpr uint16_t kNone = 0;  // the number is not asked
  struct Case {
    const char* what;
    int32_t imageCount;     // the library header's ImageCount
    int32_t indexCount;     // the index header's count
    size_t entriesInFile;   // offsets left in the .WZX file
    int32_t replyCount;     // the index-count reply
    uint16_t codes[6];      // the answer for images 0 to 5
  } cases[] = {
      {"whole index", 3, 3, 3, 3, {kReplyStoredData, kReplyStoredData, kReplyStoredData, kReplyNotAvailable, kNone, kNone}},
      {"count past the file", 6, 6, 3, 6,
       {kReplyStoredData, kReplyStoredData, kReplyStoredData, kReplyStoredData, kReplyStoredData, kReplyStoredData}},
      {"image count bounds the slots", 4, 6, 3, 6,
       {kReplyStoredData, kReplyStoredData, kReplyStoredData, kReplyStoredData, kReplyNotAvailable, kReplyNotAvailable}},
      {"only the header", 5, 5, 0, 5,
       {kReplyStoredData, kReplyStoredData, kReplyStoredData, kReplyStoredData, kReplyStoredData, kReplyNotAvailable}},
      {"huge count, one entry", 0x7FFFFFFF, 0x7FFFFFFF, 1, 0x7FFFFFFF,
       {kReplyStoredData, kReplyStoredData, kReplyStoredData, kReplyStoredData, kReplyStoredData, kReplyStoredData}},
      {"count smaller than the file", 3, 2, 3, 2,
       {kReplyStoredData, kReplyStoredData, kReplyNotAvailable, kNone, kNone, kNone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TWzlLibraryBytes bytes = BuildWzlLibrary(images);
    // Sets the library's ImageCount and the index's count, then cuts the index file down to the
    // chosen number of entries.
    Put32(bytes.wzl, 44, c.imageCount);
    Put32(bytes.wzx, 44, c.indexCount);
    bytes.wzx.resize(kWzxHeaderSize + c.entriesInFile * kWzxEntrySize);
    const std::string relative = std::string(c.what) + "/lib.wzl";
    Write(relative, bytes);
    TResourceWzlList list;
    list.Add(dir.File(relative));
    list.Initialize();
    TResourceWzl library(dir.File(relative), dir.File(std::string(c.what) + "/lib.wzx"));
    library.Initialize();
    // Only entries that are in the file and below both counts are indexed.
    EXPECT_EQ(library.IndexedImageCount(), std::min({c.entriesInFile, static_cast<size_t>(c.imageCount),
                                                     static_cast<size_t>(c.indexCount)}));

    FakeClient asker;
    auto ask = [&](TUpdateFileType type, int32_t index) {
      auto record = std::make_unique<TUpdateData>();
      record->DataType = type;
      record->Index = index;
      record->FileName = dir.File(relative);
      record->ClientObject = &asker;
      list.Update(std::move(record));
      list.Run();
      return asker.replies.back();
    };
    const test::RecordedReply countReply = ask(utIndex, 0);
    const Bytes& body = countReply.body;
    ASSERT_EQ(body.size(), 4u);
    // The reply gives the index header's count as it stands, even when that is beyond what the
    // file holds.
    EXPECT_EQ(body[0] | body[1] << 8 | body[2] << 16 | body[3] << 24, c.replyCount);
    EXPECT_EQ(countReply.header.Code, kReplyStoredData);
    // Numbers below both counts but past the file's entries get a 202 with no body; numbers at or
    // past the smaller of the two counts get a 206.
    for (int32_t index = 0; index < 6; ++index) {
      if (c.codes[index] == kNone) continue;
      const test::RecordedReply reply = ask(utImage, index);
      EXPECT_EQ(reply.header.Code, c.codes[index]) << "image " << index;
      // Image 0 and 2 hold data where the file covers them; every other answer is a bare header.
      const bool hasData = (index == 0 || index == 2) && static_cast<size_t>(index) < c.entriesInFile &&
                           c.codes[index] == kReplyStoredData;
      // 16 record bytes plus the 8 pattern bytes.
      EXPECT_EQ(reply.header.Length, hasData ? 16u + 8u : 0u) << "image " << index;
    }
    EXPECT_FALSE(asker.ghost);
    // Clears this case's log lines so the next case starts with an empty log.
    TakeLogLines();
  }
}

TEST_F(WzlProviderTest, LibraryNameAndIndexFileSpellingIgnoreAsciiCase) {
  Tiles tiles;
  Write("Graphics/Tiles.wzl", BuildWzlLibrary(tiles.Images()), "Graphics/tiles.wzx");
  provider.Add(dir.File("Graphics/Tiles.wzl"));
  provider.Initialize();

  // Upper-case folder and file names still find the library added in mixed case, and its index
  // written as the lower-case tiles.wzx.
  Ask(dir.File("GRAPHICS/TILES.WZL"), utImage, 0);
  EXPECT_EQ(Last().header.Code, kReplyStoredData);
  EXPECT_EQ(Last().header.Length, 116u);
  Ask(dir.File("graphics/tiles.wzl"), utIndex);
  // 7 as four little-endian bytes.
  EXPECT_EQ(Last().body, (Bytes{Tiles::kCount, 0, 0, 0}));
}

TEST_F(WzlProviderTest, ImagesAreEvictedAfterThirtyIdleSecondsByTheListAndLibraryPasses) {
  Tiles tiles;
  Write("Data/Tiles.wzl", BuildWzlLibrary(tiles.Images()));
  const std::string name = dir.File("Data/Tiles.wzl");
  provider.Add(name);
  provider.Initialize();
  // Find returns the opened library, so the test can check its cache directly.
  TResourceWzl* library = provider.Find(name);
  ASSERT_NE(library, nullptr);

  Ask(name, utImage, 0);  // t = 1000
  Bytes first = Last().body;
  AdvanceTestTickCount(20000);
  Ask(name, utImage, 2);  // t = 21000
  Ask(name, utImage, 1);  // the cached empty reply is evicted like any other
  AdvanceTestTickCount(10001);
  provider.Run();  // t = 31001: both passes run; image 0 idle 30001 ms, 1 and 2 idle 10001 ms
  // An image idle for more than 30000 ms is evicted: 30001 goes, 10001 stays.
  EXPECT_FALSE(library->IsCached(0));
  EXPECT_TRUE(library->IsCached(1));
  EXPECT_TRUE(library->IsCached(2));

  AdvanceTestTickCount(25000);
  provider.Run();  // t = 56001: 35001 ms idle, but the list passes only every 30 s
  EXPECT_TRUE(library->IsCached(2));

  Ask(name, utImage, 0);  // reloaded from the file
  EXPECT_EQ(Last().body, first);
  library->FreeOldMemorys();  // the library's own pass (25000 ms since its last): 1 and 2 go
  EXPECT_FALSE(library->IsCached(1));
  EXPECT_FALSE(library->IsCached(2));
  EXPECT_TRUE(library->IsCached(0));

  AdvanceTestTickCount(25000);
  library->FreeOldMemorys();  // t = 81001: runs, image 0 idle 25000 ms is kept
  AdvanceTestTickCount(6000);
  library->FreeOldMemorys();  // idle 31000 ms, but the library's last pass was 6000 ms ago
  EXPECT_TRUE(library->IsCached(0));
  AdvanceTestTickCount(4001);
  library->FreeOldMemorys();  // 10001 ms since its last pass
  // The library's own pass was skipped 6000 ms after its last run and runs 10001 ms after it,
  // dropping image 0, idle since t = 56001, so 35001 ms.
  EXPECT_FALSE(library->IsCached(0));
}

// Damaged libraries and indexes: every count, offset and size is checked against the file before
// it sizes a read or a block, so each case answers (206, or what the file really holds) and never
// crashes, hangs or allocates what the header claims.
TEST_F(WzlProviderTest, DamagedLibrariesAreRefusedWithoutTrustingTheirCounts) {
  using Mutate = std::function<void(TWzlLibraryBytes&)>;
  TWzlImageInfo storedInfo = Info(kWzlPixel16Bit, 10, 20);
  // Builds a library with one image; each case then damages it or leaves it as it is.
  auto one = [&](TWzlWriterImage image) { return BuildWzlLibrary({std::move(image)}); };
  struct Case {
    const char* what;
    TWzlLibraryBytes library;
    Mutate mutate;
    int32_t index;
    uint16_t imageCode;
    int32_t indexCount;
    const char* logged;  // a text the log must show, or null
  } cases[] = {
      {"library shorter than its header", one(WzlStoredImage(storedInfo, Pattern(8, 1))),
       [](TWzlLibraryBytes& b) { b.wzl.resize(30); }, 0, kReplyNotAvailable, 0, "图库文件无效"},
      {"negative image count", one(WzlStoredImage(storedInfo, Pattern(8, 1))),
       [](TWzlLibraryBytes& b) { Put32(b.wzl, 44, -1); }, 0, kReplyNotAvailable, 0, "图库文件无效"},
      {"huge image count in a small file", one(WzlStoredImage(storedInfo, Pattern(8, 1))),
       [](TWzlLibraryBytes& b) { Put32(b.wzl, 44, 0x7FFFFFFF); }, 0, kReplyStoredData, 1, nullptr},
      {"stored length past the end", one(WzlStoredImage(storedInfo, Pattern(8, 1))),
       [](TWzlLibraryBytes& b) { Put32(b.wzl, 64 + 12, 0x7FFFFFF0); }, 0, kReplyNotAvailable, 1, "图库图片无效"},
      {"stored image cut short", one(WzlStoredImage(storedInfo, Pattern(100, 1))),
       [](TWzlLibraryBytes& b) { b.wzl.resize(b.wzl.size() - 1); }, 0, kReplyNotAvailable, 1, "图库图片无效"},
      {"offset inside the header", one(WzlStoredImage(storedInfo, Pattern(8, 1))),
       [](TWzlLibraryBytes& b) { Put32(b.wzx, 48, 10); }, 0, kReplyNotAvailable, 1, "图库图片无效"},
      {"offset past the end", one(WzlStoredImage(storedInfo, Pattern(8, 1))),
       [](TWzlLibraryBytes& b) { Put32(b.wzx, 48, 0x7FFFFF00); }, 0, kReplyNotAvailable, 1, "图库图片无效"},
      {"raw rows larger than the file", one(WzlRawImage(Info(kWzlPixel32Bit, 32767, 32767), Pattern(64, 1))),
       nullptr, 0, kReplyNotAvailable, 1, "图库图片无效"},
      {"raw image with a negative width", one(WzlRawImage(Info(kWzlPixel8Bit, -100, 4), Pattern(64, 1))),
       nullptr, 0, kReplyNotAvailable, 1, "图库图片无效"},
      {"index claims more entries than it holds", BuildWzlLibrary({WzlEmptySlot(), WzlStoredImage(storedInfo, Pattern(8, 1))}),
       [](TWzlLibraryBytes& b) {
         // Both counts are far beyond the two entries the files hold; number 1 is still served
         // from its real entry.
         Put32(b.wzl, 44, 1000000000);
         Put32(b.wzx, 44, 1000000000);
       },
       1, kReplyStoredData, 1000000000, "图库索引较短"},
      {"entry past the image count", BuildWzlLibrary({WzlEmptySlot(), WzlStoredImage(storedInfo, Pattern(8, 1))}),
       [](TWzlLibraryBytes& b) { Put32(b.wzx, 44, 1000000000); }, 5, kReplyNotAvailable, 1000000000, nullptr},
      {"index with a partial last entry", one(WzlStoredImage(storedInfo, Pattern(8, 1))),
       [](TWzlLibraryBytes& b) { b.wzx.resize(b.wzx.size() - 1); }, 0, kReplyStoredData, 1, nullptr},
      {"index shorter than its header", one(WzlStoredImage(storedInfo, Pattern(8, 1))),
       [](TWzlLibraryBytes& b) { b.wzx.resize(40); }, 0, kReplyNotAvailable, 0, "图库文件无效"},
      {"negative index count", one(WzlStoredImage(storedInfo, Pattern(8, 1))),
       [](TWzlLibraryBytes& b) { Put32(b.wzx, 44, -5); }, 0, kReplyNotAvailable, 0, nullptr},
      {"index file missing", one(WzlStoredImage(storedInfo, Pattern(8, 1))),
       [](TWzlLibraryBytes& b) { b.wzx.clear(); }, 0, kReplyNotAvailable, 0, "图库索引文件不存在"},
      {"library file missing", one(WzlStoredImage(storedInfo, Pattern(8, 1))),
       [](TWzlLibraryBytes& b) { b.wzl.clear(); }, 0, kReplyNotAvailable, 0, nullptr},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The damage is applied once, here, before any file is written.
    if (c.mutate) c.mutate(c.library);
    TResourceWzlList library;
    const std::string name = dir.File(std::string(c.what) + "/lib.wzl");
    // An empty string stands for a file that is not there.
    if (!c.library.wzl.empty()) dir.Write(std::string(c.what) + "/lib.wzl", c.library.wzl);
    // The index is written as lib.WZX, the writer's spelling.
    if (!c.library.wzx.empty()) dir.Write(std::string(c.what) + "/lib.WZX", c.library.wzx);
    library.Add(name);
    // Clears earlier lines so only what Initialize and Run log is checked.
    TakeLogLines();
    library.Initialize();

    FakeClient asker;
    // Both requests are queued before a single Run, so the image reply comes first and the count
    // reply second.
    for (TUpdateFileType type : {utImage, utIndex}) {
      auto record = std::make_unique<TUpdateData>();
      record->DataType = type;
      record->Index = c.index;
      record->FileName = name;
      record->ClientObject = &asker;
      library.Update(std::move(record));
    }
    library.Run();
    std::vector<std::string> log = TakeLogLines();
    ASSERT_EQ(asker.replies.size(), 2u);
    // No damage drops the client; every case still gets both replies.
    EXPECT_FALSE(asker.ghost);
    EXPECT_EQ(asker.replies[0].header.Code, c.imageCode);
    const Bytes& body = asker.replies[1].body;
    ASSERT_EQ(body.size(), 4u);
    // The count reply is the index header's count as read. It is 1000000000 where that was
    // written, and 0 where the library was refused: a bad header in either file, a negative count,
    // or a missing file.
    EXPECT_EQ(body[0] | body[1] << 8 | body[2] << 16 | body[3] << 24, c.indexCount);
    if (c.logged != nullptr) {
      // The first log line is printed when the check fails, so a changed message is easy to spot.
      EXPECT_TRUE(LogHas(log, c.logged)) << (log.empty() ? "" : log.front());
    }
  }
}

// A client whose stream fails while a reply is handed over.
class FailingClient : public FakeClient {
 public:
  // Throws on every hand-over, so each reply fails while it is being sent.
  void SendSocket(TResourceList&, const uint8_t*, size_t) override { throw std::runtime_error("stream failed"); }
};

TEST_F(WzlProviderTest, FailureWhileAnsweringLogsStepIndexAndBytesThenDropsTheClient) {
  Tiles tiles;
  Write("Data/Tiles.wzl", BuildWzlLibrary(tiles.Images()));
  const std::string name = dir.File("Data/Tiles.wzl");
  provider.Add(name);
  provider.Initialize();

  struct Case {
    TUpdateFileType type;
    int32_t index;
    std::string context;
  } cases[] = {
      {utImage, 0, "[Exception] TResourceWzlList::ProcessDate:10 Index:0 OutBytes:130 " + name},
      {utIndex, 3, "[Exception] TResourceWzlList::ProcessDate:17 Index:3 OutBytes:18 " + name},
  };
  for (const Case& c : cases) {
    FailingClient failing;
    auto record = std::make_unique<TUpdateData>();
    record->DataType = c.type;
    record->Index = c.index;
    record->FileName = name;
    record->ClientObject = &failing;
    provider.Update(std::move(record));
    TakeLogLines();
    provider.Run();
    std::vector<std::string> log = TakeLogLines();
    ASSERT_EQ(log.size(), 2u);
    // OutBytes is the size of the reply block: 14 + 116 for image 0, and 14 + 4 for the count.
    EXPECT_TRUE(log[0].ends_with("] " + c.context)) << log[0];
    EXPECT_TRUE(log[1].ends_with("] stream failed")) << log[1];
    // The client is dropped only after both lines are logged.
    EXPECT_TRUE(failing.ghost);
  }
}

TEST_F(WzlProviderTest, FinalizeClosesLibrariesKeepingNamesAndClearForgetsThem) {
  Tiles tiles;
  Write("Data/Tiles.wzl", BuildWzlLibrary(tiles.Images()));
  Write("Data/Other.wzl", BuildWzlLibrary(tiles.Images()));
  const std::string name = dir.File("Data/Tiles.wzl");
  provider.Add(name);
  provider.Add(dir.File("Data/Other.wzl"));
  int pumped = 0;
  // Counts how often Initialize hands off to message processing; two libraries give two calls.
  provider.SetProcessMessages([&] { ++pumped; });
  provider.Initialize();
  EXPECT_EQ(pumped, 2);
  ASSERT_NE(provider.Find(name), nullptr);
  EXPECT_TRUE(provider.Find(name)->IsOpen());

  provider.Finalize();
  // Finalize closes the libraries, so Find no longer returns them, but both names stay listed.
  EXPECT_EQ(provider.Find(name), nullptr);
  EXPECT_EQ(provider.Count(), 2);
  Ask(name, utIndex);
  // An index request for a listed name that has no library gets a 206.
  EXPECT_EQ(Last().header.Code, kReplyNotAvailable);
  Ask(name, utImage, 0);  // listed, but no library any more
  // An image request for the same name drops the client, as it does for a name never added.
  EXPECT_TRUE(client.ghost);

  provider.Clear();
  // Clear forgets the names as well.
  EXPECT_EQ(provider.Count(), 0);
  EXPECT_TRUE(provider.Names().empty());
}

}  // namespace
}  // namespace kesh

namespace kesh {
namespace {

// Libraries keep their files open; past the providers' share of the open-files limit the rest
// stay closed (206) and the log says so once, so the listener and clients keep their descriptors.
TEST_F(WzlProviderTest, LibrariesBeyondTheDescriptorBudgetStayClosedWithOneLogLine) {
  Tiles tiles;
  for (const char* name : {"Data/A.wzl", "Data/B.wzl", "Data/C.wzl"}) {
    Write(name, BuildWzlLibrary(tiles.Images()));
    provider.Add(dir.File(name));
  }
  // No descriptors are held before the test, so the whole budget is free.
  ASSERT_EQ(HeldProviderDescriptors(), 0);
  SetDescriptorLimitForTests(4);  // half kept in reserve: room for one library (file and index)
  provider.Initialize();
  // The limit of 4 applies only while Initialize opens the libraries.
  SetDescriptorLimitForTests(0);
  std::vector<std::string> log = TakeLogLines();
  // A, added first, fits. B is the first library refused and is named in the single log line; C is
  // refused without a second line.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(dir.File("Data/B.wzl")), std::string::npos) << log[0];
  EXPECT_TRUE(provider.Find(dir.File("Data/A.wzl"))->IsOpen());
  EXPECT_FALSE(provider.Find(dir.File("Data/C.wzl"))->IsOpen());
  Ask(dir.File("Data/A.wzl"), utImage, 0);
  EXPECT_EQ(Last().header.Code, kReplyStoredData);
  Ask(dir.File("Data/C.wzl"), utImage, 0);
  // A library left closed answers 206 and keeps the client connected.
  EXPECT_EQ(Last().header.Code, kReplyNotAvailable);
  EXPECT_FALSE(client.ghost);
  provider.Finalize();
  // Finalize gives back every descriptor the providers held.
  EXPECT_EQ(HeldProviderDescriptors(), 0);
}

}  // namespace
}  // namespace kesh
