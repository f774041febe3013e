// Large files end to end: replies beyond the old 64 MiB bound, replies built on a worker while
// other clients are answered, per-stream order kept behind a reply being built, and a shared
// reply that outlives its cache entry while a client's queue still holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "client/MicroClient.h"
#include "resources/PakFormat.h"
#include "resources/PakPasswords.h"
#include "resources/ResourcesPak.h"
#include "resources/WzlFormat.h"
#include "platform/TickClock.h"
#include "protocol/ClientFrames.h"
#include "support/Noise.h"
#include "support/TestServer.h"

namespace kesh {
namespace {

using test::Noise;
using test::TestServer;

std::string Inflated(const TFetchedReply& reply) {
  std::optional<std::vector<uint8_t>> bytes = InflateZlib(reply.Body);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<not a zlib stream>");
}

// Waits until `done` holds on the server's thread; false after about ten seconds.
bool WaitOnServer(TestServer& server, const std::function<bool(TFrmMain&)>& done) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    bool result = false;
    server.OnServer([&](TFrmMain& frm) { result = done(frm); });
    if (result) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Waits until the clients' streams hold `count` replies in all, built or still being built.
bool WaitForQueuedReplies(TestServer& server, size_t count) {
  return WaitOnServer(server, [count](TFrmMain& frm) {
    size_t queued = 0;
    for (const auto& slot : frm.Context().clients) queued += slot ? slot->QueuedReplies() : 0;
    return queued == count;
  });
}

void Connect(TestServer& server, TMicroClient& client) {
  ASSERT_TRUE(client.Connect("127.0.0.1", server.Port())) << client.Error();
  ASSERT_EQ(client.Login("VostRiNel"), kReplyLoginAccepted) << client.Error();
}

// Holds every worker at the start of its next job until released; tells when one is held.
class WorkerGate {
 public:
  void Enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }
  void WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return held_ > 0; });
  }
  void Release() {
    std::lock_guard<std::mutex> guard(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
};

TEST(LargeReplies, AFileLargerThanTheOldSendBoundDownloadsWhole) {
  TestServer server;
  const std::string big = Noise((64u << 20) + 4097, 7);
  server.Home().Write("Data/big.bin", big);
  server.Start();
  TMicroClient client;
  Connect(server, client);
  TFetchedReply reply;
  ASSERT_TRUE(client.SendRequest(utFiles, dtData, 0, "Data\\big.bin") && client.ReadReply(reply)) << client.Error();
  EXPECT_EQ(reply.Header.Code, kReplyPackedData);
  EXPECT_TRUE(reply.ChecksumOk);
  EXPECT_TRUE(Inflated(reply) == big);
}

// Replies sent by reference from memory files (mid-size ones) and copied ones (short and long)
// share one stream: asked all at once and read only afterwards, the socket fills, sends stop part
// way through a reply and resume, and every reply must still arrive whole and in order.
TEST(LargeReplies, RepliesSentByReferenceAndCopiedInterleaveWholeOnAFullSocket) {
  TestServer server;
  const std::vector<size_t> sizes = {100, 20 << 10, 60 << 10, 300 << 10, 17 << 10, 3000, 40 << 10};
  std::vector<std::string> contents;
  for (size_t i = 0; i < sizes.size(); ++i) {
    contents.push_back(Noise(sizes[i], static_cast<uint32_t>(i + 1)));
    server.Home().Write("Data/f" + std::to_string(i) + ".bin", contents.back());
  }
  server.Start();
  TMicroClient client;
  Connect(server, client);
  TFetchedReply reply;
  for (size_t i = 0; i < sizes.size(); ++i) {  // cached first, so the next round is all sends
    ASSERT_TRUE(client.SendRequest(utFiles, dtData, 0, "Data\\f" + std::to_string(i) + ".bin") &&
                client.ReadReply(reply)) << client.Error();
  }
  constexpr int kRounds = 20;  // about 9 MiB queued: far more than the socket buffers take
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      ASSERT_TRUE(client.SendRequest(utFiles, dtData, 0, "Data\\f" + std::to_string(i) + ".bin")) << client.Error();
    }
  }
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", file " << i);
      ASSERT_TRUE(client.ReadReply(reply)) << client.Error();
      ASSERT_EQ(reply.Header.Code, kReplyPackedData);
      ASSERT_TRUE(reply.ChecksumOk);
      ASSERT_TRUE(Inflated(reply) == contents[i]);
    }
  }
}

TEST(LargeReplies, WhileAReplyIsBuiltOthersAreAnsweredAndItsStreamKeepsRequestOrder) {
  TestServer server;
  const std::string big = Noise(3 << 20, 11);
  server.Home().Write("Data/big.bin", big);
  server.Home().Write("Data/small.txt", "small and cached");
  server.Start();
  WorkerGate gate;

  TMicroClient other;
  Connect(server, other);
  TFetchedReply reply;
  ASSERT_TRUE(other.SendRequest(utFiles, dtData, 0, "Data\\small.txt") && other.ReadReply(reply));  // now cached
  server.OnServer([&](TFrmMain& frm) { frm.Workers()->SetBeforeJobHook([&] { gate.Enter(); }); });

  TMicroClient first;
  Connect(server, first);
  ASSERT_TRUE(first.SendText(BuildRequestFrame(utFiles, dtData, 0, "Data\\big.bin") +
                             BuildRequestFrame(utFiles, dtData, 0, "Data\\small.txt")));
  gate.WaitHeld();
  // Both requests are queued: the cached reply waits behind the one being built.
  ASSERT_TRUE(WaitForQueuedReplies(server, 2));
  // A client that leaves while its reply is built costs nothing afterwards.
  {
    TMicroClient leaving;
    Connect(server, leaving);
    ASSERT_TRUE(leaving.SendRequest(utFiles, dtData, 0, "Data\\big.bin"));
    ASSERT_TRUE(WaitOnServer(server, [](TFrmMain& frm) { return frm.ConnectedClients() == 3; }));
  }
  ASSERT_TRUE(WaitOnServer(server, [](TFrmMain& frm) { return frm.ConnectedClients() == 2; }));

  // The worker is held: the cached reply still reaches the other client.
  ASSERT_TRUE(other.SendRequest(utFiles, dtData, 0, "Data\\small.txt") && other.ReadReply(reply)) << other.Error();
  EXPECT_EQ(Inflated(reply), "small and cached");

  gate.Release();
  ASSERT_TRUE(first.ReadReply(reply)) << first.Error();
  EXPECT_TRUE(Inflated(reply) == big);  // the earlier request first, although its reply came later
  ASSERT_TRUE(first.ReadReply(reply)) << first.Error();
  EXPECT_EQ(Inflated(reply), "small and cached");
  server.OnServer([](TFrmMain& frm) {
    frm.Workers()->SetBeforeJobHook(nullptr);
    EXPECT_EQ(frm.Context().data.BuildsInFlight(), 0u);
    EXPECT_EQ(frm.Context().data.GetRestSendBlockSize(), 0u);  // nothing left for the one that left
  });
}

// Data/lib.wzl with one 4 x 4 stored image (reply body 16 + 40 bytes) and Resources/Data/e.pak
// with one 8 x 8 stored entry (reply body 16 + 64 bytes).
void WriteLibraryAndArchive(TestServer& server) {
  TWzlImageInfo info;
  info.nWidth = 4;
  info.nHeight = 4;
  std::filesystem::create_directories(server.Home().File("Data"));
  std::string error;
  ASSERT_TRUE(WriteWzlLibrary(server.Home().File("Data/lib.wzl"), {WzlStoredImage(info, std::vector<uint8_t>(40, 7))},
                              &error))
      << error;
  TPakWriteOptions options;
  options.generation = 2;
  options.password = std::string(kDefaultPakPassword);
  TPakWriteEntry entry;
  entry.kind = TPakEntryKind::Stored;
  entry.data = std::vector<uint8_t>(64, 9);
  entry.info.PixelFormat = pf8bit;
  entry.info.nWidth = 8;
  entry.info.nHeight = 8;
  entry.fileType = ptImage;
  std::vector<uint8_t> archive = BuildPakArchive(options, {entry});
  server.Home().Write("Resources/Data/e.pak", std::string(archive.begin(), archive.end()));
}

// Images and archive entries are built on the workers too; the summaries answered at once wait
// behind them on their streams.
TEST(LargeReplies, ImagesAndEntriesBuiltOnAWorkerKeepTheirStreamsInRequestOrder) {
  TestServer server;
  ASSERT_NO_FATAL_FAILURE(WriteLibraryAndArchive(server));
  server.Start();
  WorkerGate gate;
  server.OnServer([&](TFrmMain& frm) { frm.Workers()->SetBeforeJobHook([&] { gate.Enter(); }); });

  TMicroClient client;
  Connect(server, client);
  ASSERT_TRUE(client.SendText(BuildRequestFrame(utImage, dtData, 0, "Data\\lib.wzl") +
                              BuildRequestFrame(utIndex, dtData, 0, "Data\\lib.wzl") +
                              BuildRequestFrame(utImage, dtData, 0, "Resources\\Data\\e.pak") +
                              BuildRequestFrame(utIndex, dtData, 0, "Resources\\Data\\e.pak")));
  gate.WaitHeld();
  // All four are queued on the client's streams, the answers given at once behind the two
  // replies being built.
  ASSERT_TRUE(WaitForQueuedReplies(server, 4));
  gate.Release();
  // Told apart by their body lengths: image 16 + 40, count 4, entry 16 + 64, summary 153.
  std::vector<size_t> lengths;
  for (int i = 0; i < 4; ++i) {
    TFetchedReply reply;
    ASSERT_TRUE(client.ReadReply(reply)) << client.Error();
    EXPECT_EQ(reply.Header.Code, kReplyStoredData);
    EXPECT_TRUE(reply.ChecksumOk);
    lengths.push_back(reply.Body.size());
  }
  auto at = [&](size_t length) { return std::find(lengths.begin(), lengths.end(), length) - lengths.begin(); };
  for (size_t length : {size_t{56}, size_t{4}, size_t{80}, kPakSummaryBodySize}) ASSERT_LT(at(length), 4) << length;
  EXPECT_LT(at(56), at(4));
  EXPECT_LT(at(80), at(kPakSummaryBodySize));
  server.OnServer([](TFrmMain& frm) { frm.Workers()->SetBeforeJobHook(nullptr); });
}

// A reload that replaces the library and the archive while their replies are being built: the
// waiting client still gets the real replies, not a 206 caused by the reload.
TEST(LargeReplies, AReloadWhileImagesAndEntriesAreBuiltStillAnswersThem) {
  TestServer server;
  ASSERT_NO_FATAL_FAILURE(WriteLibraryAndArchive(server));
  server.Start();
  WorkerGate gate;
  server.OnServer([&](TFrmMain& frm) { frm.Workers()->SetBeforeJobHook([&] { gate.Enter(); }); });

  TMicroClient client;
  Connect(server, client);
  ASSERT_TRUE(client.SendText(BuildRequestFrame(utImage, dtData, 0, "Data\\lib.wzl") +
                              BuildRequestFrame(utImage, dtData, 0, "Resources\\Data\\e.pak")));
  gate.WaitHeld();
  ASSERT_TRUE(WaitForQueuedReplies(server, 2));
  server.OnServer([](TFrmMain& frm) { frm.MENU_CONTROL_RELOADFILEFROMDATAClick(); });
  gate.Release();
  std::vector<size_t> lengths;
  for (int i = 0; i < 2; ++i) {
    TFetchedReply reply;
    ASSERT_TRUE(client.ReadReply(reply)) << client.Error();
    EXPECT_EQ(reply.Header.Code, kReplyStoredData);
    EXPECT_TRUE(reply.ChecksumOk);
    lengths.push_back(reply.Body.size());
  }
  std::sort(lengths.begin(), lengths.end());
  EXPECT_EQ(lengths, (std::vector<size_t>{56, 80}));  // image 16 + 40, entry 16 + 64
  server.OnServer([](TFrmMain& frm) { frm.Workers()->SetBeforeJobHook(nullptr); });
}

TEST(LargeReplies, AReplyEvictedFromTheCacheStillLeavesWholeFromAQueueHoldingIt) {
  constexpr uint32_t kStart = 5000;
  SetTestTickCount(kStart);
  TestServer server;
  const std::string big = Noise(24 << 20, 3);
  server.Home().Write("Data/big.bin", big);
  server.Start();

  TMicroClient reader;
  Connect(server, reader);
  TFetchedReply reply;
  ASSERT_TRUE(reader.SendRequest(utFiles, dtData, 0, "Data\\big.bin") && reader.ReadReply(reply));  // cached

  TMicroClient slow;
  Connect(server, slow);
  ASSERT_TRUE(slow.SendRequest(utFiles, dtData, 0, "Data\\big.bin"));  // queued, not read yet
  ASSERT_TRUE(WaitOnServer(server, [](TFrmMain& frm) { return frm.Context().data.GetRestSendBlockSize() > 0; }));
  server.OnServer([](TFrmMain& frm) {
    AdvanceTestTickCount(TResourceFileList::kCacheIdleMs + TResourceFileList::kFreeMemCheckIntervalMs + 1);
    frm.Context().data.Run();  // the eviction pass
    EXPECT_EQ(frm.Context().data.CachedBytes(), 0u);
    EXPECT_GT(frm.Context().data.GetRestSendBlockSize(), 0u);  // still queued
  });
  ASSERT_TRUE(slow.ReadReply(reply)) << slow.Error();
  EXPECT_TRUE(reply.ChecksumOk);
  EXPECT_TRUE(Inflated(reply) == big);
  server.Stop();
  ClearTestTickCount();
}

}  // namespace
}  // namespace kesh
