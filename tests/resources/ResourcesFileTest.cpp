#include "resources/ResourcesFile.h"

#include <gtest/gtest.h>

#include "platform/Log.h"
#include "platform/TickClock.h"
#include "support/FakeClient.h"
#include "support/TempDir.h"

namespace kesh {
namespace {

using test::FakeClient;

class FileProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTestTickCount(1000);
    TakeLogLines();
  }
  void TearDown() override { ClearTestTickCount(); }

  // Queues one request and answers it.
  void Ask(const std::string& name, TUpdateDirectory directory = dtData, TUpdateFileType type = utFiles) {
    auto record = std::make_unique<TUpdateData>();
    record->DataType = type;
    record->Directory = directory;
    record->FileName = name;
    record->ClientObject = &client;
    provider.Update(std::move(record));
    provider.Run();
  }

  test::TempDir dir;
  TResourceFileList provider{stData};
  FakeClient client;
};

TEST_F(FileProviderTest, ServesWholeFilesPackedAndUnknownNamesWith206) {
  std::string content(20000, 'x');
  dir.Write("Data/a.txt", content);
  dir.Write("Data/empty.bin", "");
  provider.Add(dir.File("Data/a.txt"));
  provider.Add(dir.File("Data/empty.bin"));
  provider.Initialize();

  Ask(dir.File("DATA/A.TXT"));  // ASCII case does not matter
  Ask(dir.File("Data/empty.bin"));
  Ask(dir.File("Data/missing.txt"));
  ASSERT_EQ(client.replies.size(), 3u);

  const test::RecordedReply& file = client.replies[0];
  EXPECT_EQ(file.header.Code, kReplyPackedData);
  EXPECT_EQ(file.header.Checksum, BodyChecksum(file.body.data(), file.body.size()));
  std::vector<uint8_t> inflated = test::Inflate(file.body);
  EXPECT_EQ(std::string(inflated.begin(), inflated.end()), content);
  EXPECT_EQ(file.stream, stData);

  EXPECT_EQ(client.replies[1].header.Code, kReplyPackedData);
  EXPECT_EQ(client.replies[1].body.size(), 8u);  // zlib stream of nothing
  EXPECT_NE(client.replies[1].header.Checksum, 0u);

  EXPECT_EQ(client.replies[2].header.Code, kReplyNotAvailable);
  EXPECT_EQ(client.replies[2].header.Length, 0u);
  EXPECT_FALSE(client.ghost);
  EXPECT_EQ(provider.GetRestSendBlockSize(), 14u * 3 + file.body.size() + 8);
}

TEST_F(FileProviderTest, NameOnlyDifferingBeyondAsciiCaseIsNotFound) {
  dir.Write("Data/é.txt", "x");
  provider.Add(dir.File("Data/é.txt"));
  provider.Initialize();
  Ask(dir.File("Data/É.txt"));
  ASSERT_EQ(client.replies.size(), 1u);
  EXPECT_EQ(client.replies[0].header.Code, kReplyNotAvailable);
}

TEST_F(FileProviderTest, ListedFileMissingAtInitializeDropsTheClientEvenIfCreatedLater) {
  provider.Add(dir.File("Data/late.txt"));
  provider.Initialize();
  dir.Write("Data/late.txt", "now here");
  Ask(dir.File("Data/late.txt"));
  EXPECT_TRUE(client.ghost);
  EXPECT_TRUE(client.replies.empty());
}

TEST_F(FileProviderTest, CachedReplyIsEvictedAfterThirtyIdleSecondsAndRereadFromDisk) {
  dir.Write("Map/m.map", "first");
  TResourceFileList maps(stMap);
  maps.Add(dir.File("Map/m.map"));
  maps.Initialize();
  const uint8_t* buffer;
  size_t count;
  ASSERT_TRUE(maps.Read(dir.File("Map/m.map"), buffer, count));
  EXPECT_TRUE(maps.IsCached(0));
  EXPECT_EQ(maps.CachedBytes(), count);
  dir.Write("Map/m.map", "second");

  AdvanceTestTickCount(25000);
  ASSERT_TRUE(maps.Read(dir.File("Map/m.map"), buffer, count));  // a hit refreshes the entry
  AdvanceTestTickCount(25000);
  maps.Run();  // 50 s since the last pass, 25 s idle: kept
  EXPECT_TRUE(maps.IsCached(0));
  AdvanceTestTickCount(10001);
  maps.Run();  // 35 s idle: gone
  EXPECT_FALSE(maps.IsCached(0));
  EXPECT_EQ(maps.CachedBytes(), 0u);

  ASSERT_TRUE(maps.Read(dir.File("Map/m.map"), buffer, count));
  std::vector<uint8_t> body(buffer + kReplyHeaderSize, buffer + count);
  std::vector<uint8_t> inflated = test::Inflate(body);
  EXPECT_EQ(std::string(inflated.begin(), inflated.end()), "second");
}

TEST_F(FileProviderTest, PasswordListAnswerIsBuiltFreshAndEmptyListGivesEmpty203) {
  std::vector<std::string> passwords;
  provider.SetPasswordList(&passwords);
  Ask("ignored", dtSelf);
  ASSERT_EQ(client.replies.size(), 1u);
  EXPECT_EQ(client.replies[0].header.Code, kReplyPackedData);
  EXPECT_EQ(client.replies[0].header.Length, 0u);
  EXPECT_EQ(client.replies[0].header.Checksum, 0u);

  passwords = {"/c/Data/a.pak|秘", "/c/Data/b.pak"};
  Ask("ignored", dtSelf);
  ASSERT_EQ(client.replies.size(), 2u);
  std::vector<uint8_t> text = test::Inflate(client.replies[1].body);
  // GBK on the wire: 秘 is C3 D8.
  EXPECT_EQ(std::string(text.begin(), text.end()), "/c/Data/a.pak|\xC3\xD8\r\n/c/Data/b.pak\r\n");
}

TEST_F(FileProviderTest, MusicFolderAndImageRequestsGetNoReply) {
  dir.Write("Data/a.txt", "a");
  provider.Add(dir.File("Data/a.txt"));
  provider.Initialize();
  Ask(dir.File("Data/a.txt"), dtMusic);
  Ask(dir.File("Data/a.txt"), dtData, utImage);
  EXPECT_TRUE(client.replies.empty());
  EXPECT_FALSE(client.ghost);
}

TEST_F(FileProviderTest, FinalizeClosesFilesButKeepsNamesClearForgetsNames) {
  dir.Write("Data/a.txt", "a");
  provider.Add(dir.File("Data/a.txt"));
  provider.Initialize();
  EXPECT_TRUE(provider.IsOpen(0));
  provider.Finalize();
  EXPECT_FALSE(provider.IsOpen(0));
  EXPECT_EQ(provider.Count(), 1);
  provider.Clear();
  EXPECT_EQ(provider.Count(), 0);
}

}  // namespace
}  // namespace kesh
