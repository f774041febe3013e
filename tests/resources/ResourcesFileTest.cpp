#include "resources/ResourcesFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Log.h"
#include "platform/TickClock.h"
#include "resources/FilePacker.h"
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

// Plain files are opened only while their reply is built: a folder of more files than the
// open-files limit costs no descriptors at all between requests.
TEST_F(FileProviderTest, ListedFilesHoldNoDescriptorsBeforeOrAfterTheirReplies) {
  auto openDescriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  constexpr int kFiles = 64;
  for (int i = 0; i < kFiles; ++i) {
    dir.Write("Data/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
    provider.Add(dir.File("Data/f" + std::to_string(i) + ".txt"));
  }
  const auto before = openDescriptors();
  provider.Initialize();
  EXPECT_EQ(openDescriptors(), before);
  for (int i = 0; i < kFiles; ++i) Ask(dir.File("Data/f" + std::to_string(i) + ".txt"));
  EXPECT_EQ(openDescriptors(), before);
  ASSERT_EQ(client.replies.size(), static_cast<size_t>(kFiles));
  std::vector<uint8_t> last = test::Inflate(client.replies.back().body);
  EXPECT_EQ(std::string(last.begin(), last.end()), "file " + std::to_string(kFiles - 1));
}

// A reload lists the folder again (Clear, Add, Initialize) while the service runs: until the new
// list is ready the old one answers, so a request in between is neither refused nor dropped.
TEST_F(FileProviderTest, DuringAReloadTheOldListAnswersUntilTheNewOneIsReady) {
  dir.Write("Data/kept.txt", "kept");
  dir.Write("Data/gone.txt", "gone");
  provider.Add(dir.File("Data/kept.txt"));
  provider.Add(dir.File("Data/gone.txt"));
  provider.Initialize();
  dir.Write("Data/new.txt", "new");
  std::vector<uint16_t> codesDuringScan;
  provider.Clear();
  EXPECT_EQ(provider.Count(), 0);  // the new list, being filled
  provider.Add(dir.File("Data/kept.txt"));
  provider.Add(dir.File("Data/new.txt"));
  provider.SetProcessMessages([&] {
    // A request that arrives while the new list is looked at.
    Ask(dir.File("Data/kept.txt"));
    codesDuringScan.push_back(client.replies.back().header.Code);
  });
  Ask(dir.File("Data/gone.txt"));  // still listed until the new list takes over
  EXPECT_EQ(client.replies.back().header.Code, kReplyPackedData);
  provider.Initialize();
  provider.SetProcessMessages(nullptr);
  EXPECT_EQ(codesDuringScan, std::vector<uint16_t>(2, kReplyPackedData));
  struct Case {
    const char* name;
    uint16_t code;
  } after[] = {{"Data/kept.txt", kReplyPackedData}, {"Data/new.txt", kReplyPackedData}, {"Data/gone.txt", kReplyNotAvailable}};
  for (const Case& c : after) {
    Ask(dir.File(c.name));
    EXPECT_EQ(client.replies.back().header.Code, c.code) << c.name;
  }
  EXPECT_FALSE(client.ghost);
}

TEST_F(FileProviderTest, NameOnlyDifferingBeyondAsciiCaseIsNotFound) {
  dir.Write("Data/é.txt", "x");
  provider.Add(dir.File("Data/é.txt"));
  provider.Initialize();
  Ask(dir.File("Data/É.txt"));
  ASSERT_EQ(client.replies.size(), 1u);
  EXPECT_EQ(client.replies[0].header.Code, kReplyNotAvailable);
}

// A listed file that is gone or cannot be read is not the client's fault: 206, and the log
// says so once per name however often it is asked for.
TEST_F(FileProviderTest, ListedFileMissingOrUnreadableGets206AndOneLogLine) {
  dir.Write("Data/gone.txt", "soon gone");
  dir.Write("Data/locked.txt", "no access");
  provider.Add(dir.File("Data/late.txt"));
  provider.Add(dir.File("Data/gone.txt"));
  provider.Add(dir.File("Data/locked.txt"));
  provider.Initialize();
  dir.Write("Data/late.txt", "now here");  // created after the scan: still not served
  std::filesystem::remove(dir.File("Data/gone.txt"));
  std::filesystem::permissions(dir.File("Data/locked.txt"), std::filesystem::perms::none);
  const bool canReadAnyway = access(dir.File("Data/locked.txt").c_str(), R_OK) == 0;  // running as root
  for (int round = 0; round < 2; ++round) {
    Ask(dir.File("Data/late.txt"));
    Ask(dir.File("Data/gone.txt"));
    if (!canReadAnyway) Ask(dir.File("Data/locked.txt"));
  }
  EXPECT_FALSE(client.ghost);
  ASSERT_EQ(client.replies.size(), canReadAnyway ? 4u : 6u);
  for (const test::RecordedReply& reply : client.replies) EXPECT_EQ(reply.header.Code, kReplyNotAvailable);
  std::vector<std::string> lines = TakeLogLines();
  EXPECT_EQ(lines.size(), canReadAnyway ? 2u : 3u);
  std::filesystem::permissions(dir.File("Data/locked.txt"), std::filesystem::perms::owner_all);
}

// A file changed while its reply is built would give a reply that is neither its old nor its new
// contents: the request gets 206 and one log line, and the next one packs the file as it is now.
TEST_F(FileProviderTest, FileChangedWhileBeingPackedAnswers206ThenItsNewContents) {
  struct Case {
    const char* what;
    std::string changedTo;
  } cases[] = {
      {"truncated", "cut"},
      {"grown", std::string(50000, 'g')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File(std::string("Data/") + c.what + ".bin");
    dir.Write(std::string("Data/") + c.what + ".bin", std::string(20000, 'o'));
    TResourceFileList files(stData);
    files.Add(path);
    files.Initialize();
    SetFileOpenedHookForTests([&](const std::string& opened) {
      if (opened == path) dir.Write(std::string("Data/") + c.what + ".bin", c.changedTo);
    });
    TSharedReply during = files.Read(path);
    SetFileOpenedHookForTests(nullptr);
    ASSERT_EQ(during->size(), kReplyHeaderSize);
    EXPECT_EQ(ParseReplyHeader(during->data(), during->size())->Code, kReplyNotAvailable);
    EXPECT_FALSE(files.IsCached(0));
    std::vector<std::string> lines = TakeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("changed while being read"), std::string::npos) << lines[0];

    TSharedReply after = files.Read(path);
    std::vector<uint8_t> inflated = test::Inflate(std::vector<uint8_t>(after->begin() + kReplyHeaderSize, after->end()));
    EXPECT_EQ(std::string(inflated.begin(), inflated.end()), c.changedTo);
  }
}

TEST_F(FileProviderTest, CachedReplyIsEvictedAfterThirtyIdleSecondsAndRereadFromDisk) {
  dir.Write("Map/m.map", "first");
  TResourceFileList maps(stMap);
  maps.Add(dir.File("Map/m.map"));
  maps.Initialize();
  TSharedReply first = maps.Read(dir.File("Map/m.map"));
  EXPECT_TRUE(maps.IsCached(0));
  EXPECT_EQ(maps.CachedBytes(), first->size());
  dir.Write("Map/m.map", "second");

  AdvanceTestTickCount(25000);
  EXPECT_EQ(maps.Read(dir.File("Map/m.map")), first);  // a hit refreshes the entry
  AdvanceTestTickCount(25000);
  maps.Run();  // 50 s since the last pass, 25 s idle: kept
  EXPECT_TRUE(maps.IsCached(0));
  AdvanceTestTickCount(10001);
  maps.Run();  // 35 s idle: gone
  EXPECT_FALSE(maps.IsCached(0));
  EXPECT_EQ(maps.CachedBytes(), 0u);

  TSharedReply again = maps.Read(dir.File("Map/m.map"));
  std::vector<uint8_t> body(again->begin() + kReplyHeaderSize, again->end());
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
