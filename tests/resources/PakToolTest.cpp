// kesh-pak end to end: archives the tool writes are served by the provider, its password check
// answers with the documented exit statuses, and its libraries parse.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Files.h"
#include "platform/TickClock.h"
#include "resources/PakPasswords.h"
#include "resources/PakTestArchives.h"
#include "resources/ResourcesPak.h"
#include "resources/WzlFormat.h"
#include "support/FakeClient.h"
#include "support/TempDir.h"

namespace kesh {
namespace {

// The tool's path is fixed when the tests are built, from the binary directory passed in as
// KESH_BINARY_DIR.
const std::string kTool = std::string(KESH_BINARY_DIR) + "/kesh-pak";

// Runs the tool with `arguments` (already quoted) and returns its exit status.
int RunTool(const std::string& arguments) {
  // Only the tool's path is quoted here, so callers must quote any path they pass in the
  // arguments; the tool's output is thrown away, and the exit status is all that is checked.
  std::string command = "'" + kTool + "' " + arguments + " >/dev/null 2>&1";
  int status = std::system(command.c_str());
  // A tool killed by a signal gives -1, which cannot be confused with the statuses 0 to 3 that the
  // tests expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& path) { return "'" + path + "'"; }

class PakToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(kTool)) << "build the kesh-pak tool first";
    // Every test starts from pic.bmp, a 20 x 10, 24-bit bitmap that the tool draws itself.
    ASSERT_EQ(RunTool("bmp --width 20 --height 10 --bits 24 " + Quote(dir.File("pic.bmp"))), 0);
  }
  test::TempDir dir;
};

TEST_F(PakToolTest, ArchivesOfEveryGenerationAreServedWithTheirPassword) {
  SetTestTickCount(1000);
  std::string picture = dir.Read("pic.bmp");
  // 24 bits, 20 pixels: rows of 60 bytes, 10 of them after the 54-byte headers.
  std::vector<uint8_t> rows(picture.begin() + 54, picture.end());
  // Each row is 20 x 3 = 60 bytes and there are 10 rows, so 60 x 10 = 600 bytes.
  ASSERT_EQ(rows.size(), 600u);

  TResourcePakList provider;
  TPakPasswordList passwords;
  std::vector<std::string> lines;
  for (int generation = 0; generation <= 3; ++generation) {
    std::string archive = dir.File("Data/g" + std::to_string(generation) + ".pak");
    std::filesystem::create_directories(dir.File("Data"));
    // Each archive holds three entries in this order: the picture stored whole, the same picture
    // as raw rows, and an empty entry.
    ASSERT_EQ(RunTool("create --generation " + std::to_string(generation) + " --password 密码 " + Quote(archive) + " " +
                      Quote(dir.File("pic.bmp")) + " raw:" + Quote(dir.File("pic.bmp")) + " empty"),
              0);
    EXPECT_EQ(RunTool("check --password 密码 " + Quote(archive)), 0);
    // A wrong password gives status 1, which is different from the status 3 for a file that is not
    // an archive.
    EXPECT_EQ(RunTool("check --password other " + Quote(archive)), 1);
    provider.Add(archive);
    // The password list takes one line per archive, in the form path|password.
    lines.push_back(archive + "|密码");
  }
  passwords.SetLines(lines);
  provider.SetPasswords(&passwords);
  provider.Initialize();

  test::FakeClient client;
  // Each question queues one request, lets the provider run once, and takes the client's newest
  // reply as the answer.
  auto ask = [&](const std::string& name, TUpdateFileType type, int32_t index) {
    auto record = std::make_unique<TUpdateData>();
    record->DataType = type;
    record->FileName = name;
    record->Index = index;
    record->ClientObject = &client;
    provider.Update(std::move(record));
    provider.Run();
    return client.replies.back();
  };
  for (int generation = 0; generation <= 3; ++generation) {
    SCOPED_TRACE("generation " + std::to_string(generation));
    std::string archive = dir.File("Data/g" + std::to_string(generation) + ".pak");
    test::RecordedReply summary = ask(archive, utIndex, 0);
    EXPECT_EQ(summary.header.Code, kReplyStoredData);
    // The index summary begins with the entry count as a little-endian 32-bit number: 3, one for
    // each entry created above.
    EXPECT_EQ(test::Le32(summary.body.data()), 3u);

    test::RecordedReply stored = ask(archive, utImage, 0);
    ASSERT_EQ(stored.header.Code, kReplyStoredData);
    // A stored reply puts a prefix before the file's bytes: 7 bytes for generation 3 and 16 bytes
    // for the older generations.
    size_t prefix = generation == 3 ? 7 : 16;
    EXPECT_EQ(std::string(stored.body.begin() + static_cast<std::ptrdiff_t>(prefix), stored.body.end()), picture);

    test::RecordedReply raw = ask(archive, utImage, 1);
    if (generation == 3) {
      EXPECT_EQ(std::vector<uint8_t>(raw.body.begin() + 7, raw.body.end()), rows);
    } else {
      // The raw rule asks for three times the 24-bit rows; what follows them in the file (the
      // index) or zeros past its end fill the rest.
      std::vector<uint8_t> body = raw.header.Code == kReplyPackedData ? test::Inflate(raw.body) : raw.body;
      // The expected size is the 16-byte prefix plus three times the 600 row bytes: 16 + 1800 =
      // 1816.
      ASSERT_EQ(body.size(), 16u + 3 * 600u);
      EXPECT_EQ(std::vector<uint8_t>(body.begin() + 16, body.begin() + 16 + 600), rows);
    }
  }
  // ghost stays false only if no reply made the provider turn the client into a ghost.
  EXPECT_FALSE(client.ghost);
  ClearTestTickCount();
}

TEST_F(PakToolTest, CheckTellsNoArchiveAndUsageErrorsApart) {
  EXPECT_EQ(RunTool("check --password x " + Quote(dir.File("pic.bmp"))), 3);
  EXPECT_EQ(RunTool("check --password x " + Quote(dir.File("missing.pak"))), 3);
  // Leaving out --password, asking for generation 4, or giving an unknown command is a usage error
  // (status 2), and none of these writes an archive.
  EXPECT_EQ(RunTool("check " + Quote(dir.File("pic.bmp"))), 2);
  EXPECT_EQ(RunTool("create --generation 4 " + Quote(dir.File("x.pak"))), 2);
  EXPECT_EQ(RunTool("frobnicate"), 2);
  EXPECT_EQ(RunTool("--help"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File("x.pak")));
}

TEST_F(PakToolTest, LibrariesItWritesParse) {
  std::string library = dir.File("lib.wzl");
  // The library gets a raw entry, an empty entry, and a stored entry marked @8x8; the stored
  // entry's width of 8 is checked below.
  ASSERT_EQ(RunTool("wzl-create " + Quote(library) + " raw:" + Quote(dir.File("pic.bmp")) + " empty " +
                    Quote(dir.File("pic.bmp")) + "@8x8"),
            0);
  std::optional<std::string> wzl = ReadFileBytes(library);
  std::optional<std::string> wzx = ReadFileBytes(WzxIndexFileName(library));
  ASSERT_TRUE(wzl && wzx);
  std::optional<TWzlImageHeader> header = ParseWzlHeader(reinterpret_cast<const uint8_t*>(wzl->data()), wzl->size());
  ASSERT_TRUE(header);
  EXPECT_EQ(header->ImageCount, 3);
  std::vector<int32_t> offsets = ParseWzxOffsets(reinterpret_cast<const uint8_t*>(wzx->data()) + kWzxHeaderSize,
                                                 wzx->size() - kWzxHeaderSize);
  ASSERT_EQ(offsets.size(), 3u);
  // The empty entry has offset 0 in the .wzx index.
  EXPECT_EQ(offsets[1], 0);
  std::optional<TWzlImageInfo> raw =
      ParseWzlImageInfo(reinterpret_cast<const uint8_t*>(wzl->data()) + offsets[0], kWzlImageInfoSize);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->nWidth, 20);
  EXPECT_EQ(raw->PixelFormat, kWzlPixel24Bit);
  // A Length of zero or less marks an entry whose pixels are not stored as a file.
  EXPECT_LE(raw->Length, 0);
  std::optional<TWzlImageInfo> stored =
      ParseWzlImageInfo(reinterpret_cast<const uint8_t*>(wzl->data()) + offsets[2], kWzlImageInfoSize);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->nWidth, 8);
  // The stored entry's length is the size of the whole bitmap file.
  EXPECT_EQ(stored->Length, static_cast<int32_t>(dir.Read("pic.bmp").size()));
  EXPECT_EQ(RunTool("wzl-info --entries " + Quote(library)), 0);
}

}  // namespace
}  // namespace kesh
