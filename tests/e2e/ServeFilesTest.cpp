// The real server on a loopback port, spoken to over TCP with the client code of kesh-fetch.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "client/MicroClient.h"
#include "platform/Files.h"
#include "platform/TickClock.h"
#include "protocol/ClientFrames.h"
#include "resources/WzlFormat.h"
#include "support/Noise.h"
#include "support/TestServer.h"

namespace kesh {
namespace {

using test::TestServer;

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class ServeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Home().Write("Data/readme.txt", "hello from the client folder\r\n");
    std::string big;
    for (int i = 0; i < 300000; ++i) big += static_cast<char>('a' + (i * 31 + i / 7) % 26);
    server.Home().Write("Data/sub/Big.BIN", big);
    bigContent = big;
    server.Home().Write("Map/m1.map", "map one");
    server.Home().Write("Wav/w1.wav", "wav one");
    std::filesystem::create_directories(server.Home().File("Data"));
    std::string error;
    TWzlImageInfo info;
    info.nWidth = 4;
    info.nHeight = 4;
    ASSERT_TRUE(WriteWzlLibrary(server.Home().File("Data/hum.wzl"),
                                {WzlStoredImage(info, std::vector<uint8_t>(40, 7))}, &error))
        << error;
  }
  void TearDown() override { ClearTestTickCount(); }

  // Connects and logs in with the default password.
  void Connect(TMicroClient& client) {
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port())) << client.Error();
    ASSERT_EQ(client.Login("VostRiNel"), kReplyLoginAccepted) << client.Error();
  }

  TestServer server;
  std::string bigContent;
};

TEST_F(ServeFiles, LoginIsCheckedIgnoringAsciiCaseAndMayBeRetried) {
  server.Start();
  TMicroClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
  EXPECT_EQ(client.Login("wrong"), kReplyLoginRefused);
  EXPECT_EQ(client.Login(""), kReplyLoginRefused);
  EXPECT_EQ(client.Login("vOSTrINEL"), kReplyLoginAccepted);
}

TEST_F(ServeFiles, FilesArriveByteIdenticalFromEveryFolderAndUnknownNamesGet206) {
  server.Start();
  TMicroClient client;
  Connect(client);
  struct Case {
    TUpdateDirectory directory;
    std::string name;
    uint16_t code;
    std::string content;
  } cases[] = {
      {dtData, "Data\\readme.txt", kReplyPackedData, "hello from the client folder\r\n"},
      {dtData, "data\\SUB\\big.bin", kReplyPackedData, bigContent},  // ASCII case ignored
      {dtMap, "Map\\m1.map", kReplyPackedData, "map one"},
      {dtWav, "Wav/w1.wav", kReplyPackedData, "wav one"},
      {dtData, "Data\\missing.txt", kReplyNotAvailable, ""},
      {dtData, "..\\..\\etc\\passwd", kReplyNotAvailable, ""},
      {dtMap, "Data\\readme.txt", kReplyNotAvailable, ""},  // listed with Data, not Map
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(client.SendRequest(utFiles, c.directory, 0, c.name)) << client.Error();
    TFetchedReply reply;
    ASSERT_TRUE(client.ReadReply(reply)) << c.name << ": " << client.Error();
    EXPECT_EQ(reply.Header.Code, c.code) << c.name;
    EXPECT_TRUE(reply.ChecksumOk) << c.name;
    if (c.code == kReplyPackedData) {
      std::optional<std::vector<uint8_t>> inflated = InflateZlib(reply.Body);
      ASSERT_TRUE(inflated) << c.name;
      EXPECT_EQ(Text(*inflated), c.content) << c.name;
    }
  }
}

TEST_F(ServeFiles, RepliesLeaveByStreamOrderLibrariesBeforeData) {
  server.Start();
  TMicroClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
  // Login, a data file and a library image in one read: the login reply is queued at once on the
  // data stream; the library's reply (an index out of range) overtakes both at the next tick.
  ASSERT_TRUE(client.SendText(BuildLoginFrame("VostRiNel") +
                              BuildRequestFrame(utFiles, dtData, 0, "Data\\readme.txt") +
                              BuildRequestFrame(utImage, dtData, 5, "Data\\HUM.wzl")));
  uint16_t codes[3] = {};
  for (uint16_t& code : codes) {
    TFetchedReply reply;
    ASSERT_TRUE(client.ReadReply(reply)) << client.Error();
    code = reply.Header.Code;
  }
  EXPECT_EQ(codes[0], kReplyNotAvailable);
  EXPECT_EQ(codes[1], kReplyLoginAccepted);
  EXPECT_EQ(codes[2], kReplyPackedData);
}

// A client folder copied from Windows keeps names in GBK bytes: the client asks by the same GBK
// name on the wire, and finds it as well as a UTF-8 name.
TEST_F(ServeFiles, NamesStoredOnDiskInGbkAreFoundByTheirWireName) {
#ifdef _WIN32
  // Windows keeps every name in UTF-16: there are no GBK bytes on disk to find.
  constexpr bool kNamesAreBytes = false;
#else
  constexpr bool kNamesAreBytes = true;
#endif
  if (kNamesAreBytes) {
    server.Home().Write("Data/\xD6\xD0\xCE\xC4.txt", "stored in GBK");  // 中文.txt
    server.Home().Write("Data/\x8A\x5C/a.txt", "in a GBK folder");      // 奬/a.txt: 0x5C as second byte
  }
  server.Home().Write("Data/名字.txt", "stored in UTF-8");
  server.Start();
  TMicroClient client;
  Connect(client);
  struct Case {
    std::string name;
    std::string content;
    bool storedAsGbkBytes;
  } cases[] = {
      {"Data\\中文.txt", "stored in GBK", true},
      {"Data\\奬\\a.txt", "in a GBK folder", true},
      {"Data\\名字.txt", "stored in UTF-8", false},
  };
  for (const Case& c : cases) {
    if (c.storedAsGbkBytes && !kNamesAreBytes) continue;
    TFetchedReply reply;
    ASSERT_TRUE(client.SendRequest(utFiles, dtData, 0, c.name) && client.ReadReply(reply)) << client.Error();
    ASSERT_EQ(reply.Header.Code, kReplyPackedData) << c.name;
    std::optional<std::vector<uint8_t>> content = InflateZlib(reply.Body);
    ASSERT_TRUE(content);
    EXPECT_EQ(Text(*content), c.content);
  }
  if (!kNamesAreBytes) {
    GTEST_SKIP() << "the names stored as GBK bytes: Windows keeps every name in UTF-16, so only the "
                    "UTF-8 name was asked for";
  }
}

TEST_F(ServeFiles, ProtocolViolationsCloseWithoutReply) {
  server.Start();
  struct Case {
    const char* what;
    bool login;
    std::string text;
  } cases[] = {
      {"request before login", false, BuildRequestFrame(utFiles, dtData, 0, "Data\\readme.txt")},
      {"second login", true, BuildLoginFrame("VostRiNel")},
      {"music folder", true, BuildRequestFrame(utFiles, dtMusic, 0, "Data\\readme.txt")},
      {"image of an index file", true, BuildRequestFrame(utImage, dtData, 0, "Data\\hum.wzx")},
      {"unknown kind", true, BuildRequestFrame(static_cast<TUpdateFileType>(7), dtData, 0, "Data\\readme.txt")},
  };
  for (const Case& c : cases) {
    TMicroClient client;
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port(), 3000));
    if (c.login) {
      ASSERT_EQ(client.Login("VostRiNel"), kReplyLoginAccepted);
    }
    ASSERT_TRUE(client.SendText(c.text));
    TFetchedReply reply;
    EXPECT_FALSE(client.ReadReply(reply)) << c.what;
    EXPECT_TRUE(client.PeerClosed()) << c.what << ": " << client.Error();
  }
}

TEST_F(ServeFiles, GarbageIsIgnoredAndEndlessTextIsCutOff) {
  server.Start();
  TMicroClient client;
  Connect(client);
  // Stray text and a frame too short are dropped quietly; the frame behind them is handled.
  ASSERT_TRUE(client.SendText("noise#short!zz" + BuildRequestFrame(utFiles, dtData, 0, "Data\\readme.txt")));
  TFetchedReply reply;
  ASSERT_TRUE(client.ReadReply(reply)) << client.Error();
  EXPECT_EQ(reply.Header.Code, kReplyPackedData);

  // A peer that never ends its frame is disconnected once it passes the bound.
  TMicroClient endless;
  Connect(endless);
  std::string chunk = "#" + std::string(16 * 1024, '<');
  for (int i = 0; i < 5 && endless.SendText(chunk); ++i) {
  }
  EXPECT_FALSE(endless.ReadReply(reply));
  EXPECT_TRUE(endless.PeerClosed()) << endless.Error();
  EXPECT_TRUE(server.WaitForLog("断开连接: 127.0.0.1"));
}

// A listed file that is gone is not the client's fault: it gets 206 and keeps its connection.
TEST_F(ServeFiles, ListedFileGoneAtStartAnswers206AndKeepsTheClient) {
  // Runs between the folder scan and the look at the files.
  server.beforeStart = [this](TFrmMain& frm) {
    frm.SetShowPasswordWindow([this] { std::filesystem::remove(server.Home().File("Data/readme.txt")); });
  };
  server.Start();
  TMicroClient client;
  Connect(client);
  TFetchedReply reply;
  ASSERT_TRUE(client.SendRequest(utFiles, dtData, 0, "Data\\readme.txt") && client.ReadReply(reply)) << client.Error();
  EXPECT_EQ(reply.Header.Code, kReplyNotAvailable);
  // The server spells its paths with '/' on every system.
  const std::string gone = std::filesystem::path(server.Home().File("Data/readme.txt")).generic_string();
  EXPECT_TRUE(server.WaitForLog("文件不存在: " + gone)) << ::testing::PrintToString(server.LogLines());
  ASSERT_TRUE(client.SendRequest(utFiles, dtMap, 0, "Map\\m1.map") && client.ReadReply(reply)) << client.Error();
  EXPECT_EQ(reply.Header.Code, kReplyPackedData);
}

TEST_F(ServeFiles, ConnectionsBeforeTheStartAreKickedOff) {
  server.Home().Write("Config.ini", "[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=0\r\n");
  server.Start(false);
  int port = 0;
  // The listener is up but the service flag is not: as after a failed start.
  server.OnServer([&](TFrmMain& frm) {
    frm.ServerSocket().SetAddress("127.0.0.1");
    frm.ServerSocket().SetPort(0);
    frm.ServerSocket().SetActive(true);
    port = frm.ServerSocket().BoundPort();
  });
  TMicroClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", port));
  TFetchedReply reply;
  EXPECT_FALSE(client.ReadReply(reply));
  EXPECT_TRUE(client.PeerClosed());
  EXPECT_TRUE(server.WaitForLog("Kick Off127.0.0.1"));
}

TEST_F(ServeFiles, IdleClientIsDroppedAfterTwoMinutes) {
  SetTestTickCount(5000);
  server.Start();
  TMicroClient client;
  Connect(client);
  // The server notes the send time right after the send; let that tick finish before the clock moves.
  server.OnServer([](TFrmMain&) {});
  AdvanceTestTickCount(119000);
  std::this_thread::sleep_for(std::chrono::microseconds(50000));
  int clients = 0;
  server.OnServer([&](TFrmMain& frm) { clients = frm.ConnectedClients(); });
  EXPECT_EQ(clients, 1);
  AdvanceTestTickCount(2000);
  TFetchedReply reply;
  EXPECT_FALSE(client.ReadReply(reply));
  EXPECT_TRUE(client.PeerClosed());
  server.OnServer([&](TFrmMain& frm) {
    clients = frm.ConnectedClients();
    EXPECT_EQ(frm.GhostCount(), 1);
  });
  EXPECT_EQ(clients, 0);
}

TEST_F(ServeFiles, StopClosesEveryClientIntoTheGhostListAndGhostsGoAfterFiveMinutes) {
  SetTestTickCount(1000);
  server.Start();
  TMicroClient a, b;
  Connect(a);
  Connect(b);
  server.OnServer([&](TFrmMain& frm) {
    EXPECT_EQ(frm.ConnectedClients(), 2);
    frm.EndService();
    EXPECT_EQ(frm.ConnectedClients(), 0);
    EXPECT_EQ(frm.GhostCount(), 2);
    EXPECT_TRUE(frm.StartEnabled());
    EXPECT_FALSE(frm.StopEnabled());
  });
  TFetchedReply reply;
  EXPECT_FALSE(a.ReadReply(reply));
  EXPECT_TRUE(a.PeerClosed());
  AdvanceTestTickCount(300001);
  // The next ticks free them, one per tick; an idle loop may sleep up to kIdleTickMaxMs first.
  int ghosts = -1;
  for (int attempt = 0; attempt < 1000 && ghosts != 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.OnServer([&](TFrmMain& frm) { ghosts = frm.GhostCount(); });
  }
  EXPECT_EQ(ghosts, 0);
}

TEST_F(ServeFiles, FailedStartIsLoggedAndLeavesTheServiceStopped) {
  // Take a port, then ask the server for the same one.
  TestServer first;
  first.Start();
  server.Home().Write("Config.ini", "[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=" + std::to_string(first.Port()) + "\r\n");
  server.Start();
  EXPECT_TRUE(server.WaitForLog("服务器启动失败..."));
  server.OnServer([&](TFrmMain& frm) {
    EXPECT_FALSE(frm.ServiceStarted());
    EXPECT_TRUE(frm.StartEnabled());
  });
}

}  // namespace
}  // namespace kesh

namespace kesh {
namespace {

TEST(BlockedAddresses, ANewConnectionFromABlockedAddressClosesEveryConnectionFromIt) {
  test::TestServer server;
  server.Home().Write("BlockIPList.txt", "10.1.2.3\r\n");
  server.Start();
  TMicroClient early;
  ASSERT_TRUE(early.Connect("127.0.0.1", server.Port()));
  ASSERT_EQ(early.Login("VostRiNel"), kReplyLoginAccepted);
  server.OnServer([](TFrmMain& frm) {
    EXPECT_TRUE(frm.IPaddrFilter().IsBlockedIPaddr("10.1.2.3"));  // loaded at the start
    frm.IPaddrFilter().AddTempBlockIPaddr("127.0.0.1");
  });
  TMicroClient late;
  ASSERT_TRUE(late.Connect("127.0.0.1", server.Port()));
  TFetchedReply reply;
  EXPECT_FALSE(late.ReadReply(reply));
  EXPECT_TRUE(late.PeerClosed());
  EXPECT_FALSE(early.ReadReply(reply));
  EXPECT_TRUE(early.PeerClosed());
  EXPECT_TRUE(server.WaitForLog("过滤连接: 127.0.0.1"));

  // The stop saves the permanent list and forgets the temporary one.
  server.OnServer([](TFrmMain& frm) {
    frm.EndService();
    EXPECT_FALSE(frm.IPaddrFilter().IsBlockedIPaddr("127.0.0.1"));
  });
  EXPECT_EQ(server.Home().Read("BlockIPList.txt"), "10.1.2.3\r\n");
}

}  // namespace
}  // namespace kesh

namespace kesh {
namespace {

// A cached reply is shared, so a client that asks for it thousands of times and reads nothing
// costs the server little memory; it is dropped at the bound on queued replies instead.
TEST(SlowReaders, AClientThatAsksForMoreThanItReadsIsDroppedAndItsBytesReturned) {
  test::TestServer server;
  const std::string noise = test::Noise(1 << 20, 12345);  // every reply is about 1 MiB
  server.Home().Write("Data/noise.bin", noise);
  server.Start();
  TMicroClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
  ASSERT_EQ(client.Login("VostRiNel"), kReplyLoginAccepted);
  // In batches well below the bound on unprocessed text, each one taken in before the next goes.
  constexpr size_t kBatch = 256;
  auto queued = [&server] {
    size_t total = 0;
    server.OnServer([&](TFrmMain& frm) {
      for (const auto& slot : frm.Context().clients) total += slot ? slot->QueuedReplies() : 0;
    });
    return total;
  };
  size_t sent = 0;
  while (sent <= TClientObject::kMaxQueuedReplies) {
    std::string requests;
    for (size_t i = 0; i < kBatch; ++i) requests += BuildRequestFrame(utFiles, dtData, 0, "Data\\noise.bin");
    ASSERT_TRUE(client.SendText(requests));
    sent += kBatch;
    if (sent > TClientObject::kMaxQueuedReplies) break;
    // The socket buffers take a few whole replies off the queue; the rest stay.
    for (int wait = 0; wait < 2000 && queued() + 64 < sent; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(server.WaitForLog("待发送回复超过上限(" + std::to_string(TClientObject::kMaxQueuedReplies) + "个)"))
      << ::testing::PrintToString(server.LogLines());
  server.OnServer([](TFrmMain& frm) {
    EXPECT_EQ(frm.ConnectedClients(), 0);
    EXPECT_EQ(frm.Context().data.GetRestSendBlockSize(), 0u);
  });
}

}  // namespace
}  // namespace kesh

namespace kesh {
namespace {

TEST(ClientSlots, The3001stClientIsKickedAndAFreedSlotIsReused) {
  RaiseOpenFilesLimit();  // both ends of 3001 connections live in this process
  test::TestServer server;
  server.Start();
  std::vector<std::unique_ptr<TMicroClient>> clients;
  for (int i = 0; i < kMaxClientSlots; ++i) {
    clients.push_back(std::make_unique<TMicroClient>());
    ASSERT_TRUE(clients.back()->Connect("127.0.0.1", server.Port())) << i << ": " << clients.back()->Error();
  }
  // Connecting returns before the server has accepted; its count settles on the server's thread.
  int connected = 0;
  for (int round = 0; round < 200 && connected < kMaxClientSlots; ++round) {
    server.OnServer([&](TFrmMain& frm) { connected = frm.ConnectedClients(); });
    std::this_thread::sleep_for(std::chrono::microseconds(10000));
  }
  ASSERT_EQ(connected, kMaxClientSlots);

  TMicroClient extra;
  ASSERT_TRUE(extra.Connect("127.0.0.1", server.Port()));
  TFetchedReply reply;
  EXPECT_FALSE(extra.ReadReply(reply));
  EXPECT_TRUE(extra.PeerClosed());
  EXPECT_TRUE(server.WaitForLog("Kick 127.0.0.1"));

  // Free slot 17; the next client takes it, the lowest free one.
  clients[17]->Close();
  bool freed = false;
  for (int round = 0; round < 200 && !freed; ++round) {
    server.OnServer([&](TFrmMain& frm) { freed = frm.Context().clients[17] == nullptr; });
    std::this_thread::sleep_for(std::chrono::microseconds(10000));
  }
  ASSERT_TRUE(freed);
  TMicroClient next;
  ASSERT_TRUE(next.Connect("127.0.0.1", server.Port()));
  EXPECT_EQ(next.Login("VostRiNel"), kReplyLoginAccepted);
  server.OnServer([](TFrmMain& frm) {
    EXPECT_NE(frm.Context().clients[17], nullptr);
    EXPECT_EQ(frm.ConnectedClients(), kMaxClientSlots);
  });
}

TEST(FileCache, AnUnaskedReplyLeavesMemoryAfterThirtySecondsAndIsBuiltAgain) {
  SetTestTickCount(1000);
  test::TestServer server;
  server.Home().Write("Data/a.txt", "first");
  server.Start();
  TMicroClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
  ASSERT_EQ(client.Login("VostRiNel"), kReplyLoginAccepted);
  TFetchedReply reply;
  ASSERT_TRUE(client.SendRequest(utFiles, dtData, 0, "Data/a.txt") && client.ReadReply(reply));
  server.OnServer([](TFrmMain& frm) { EXPECT_TRUE(frm.Context().data.IsCached(0)); });
  server.Home().Write("Data/a.txt", "second");
  AdvanceTestTickCount(40001);
  bool evicted = false;
  for (int round = 0; round < 200 && !evicted; ++round) {
    server.OnServer([&](TFrmMain& frm) { evicted = !frm.Context().data.IsCached(0); });
    std::this_thread::sleep_for(std::chrono::microseconds(5000));
  }
  EXPECT_TRUE(evicted);
  ASSERT_TRUE(client.SendRequest(utFiles, dtData, 0, "Data/a.txt") && client.ReadReply(reply));
  std::optional<std::vector<uint8_t>> inflated = InflateZlib(reply.Body);
  ASSERT_TRUE(inflated);
  EXPECT_EQ(std::string(inflated->begin(), inflated->end()), "second");
  ClearTestTickCount();
}

}  // namespace
}  // namespace kesh

namespace kesh {
namespace {

TEST(OddFiles, NamedPipesInTheClientFolderAreRefusedWithoutStallingTheStart) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no named pipes inside a folder (mkfifo); devices and pipes are refused "
                  "by the same regular-file check";
#else
  test::TestServer server;
  server.Home().Write("Data/a.txt", "a");
  ASSERT_EQ(mkfifo(server.Home().File("Data/pipe.txt").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(server.Home().File("Data/pipe.wzl").c_str(), 0600), 0);
  server.Start();  // a blocking open of a pipe would never return here
  TMicroClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
  ASSERT_EQ(client.Login("VostRiNel"), kReplyLoginAccepted);
  TFetchedReply reply;
  // Asked for, the pipe is refused without waiting for a writer.
  ASSERT_TRUE(client.SendRequest(utFiles, dtData, 0, "Data/pipe.txt") && client.ReadReply(reply));
  EXPECT_EQ(reply.Header.Code, kReplyNotAvailable);
  EXPECT_TRUE(server.WaitForLog("无法打开文件: " + server.Home().File("Data/pipe.txt") + " (not a regular file)"));
  ASSERT_TRUE(client.SendRequest(utFiles, dtData, 0, "Data/a.txt") && client.ReadReply(reply));
  EXPECT_EQ(reply.Header.Code, kReplyPackedData);
#endif
}

}  // namespace
}  // namespace kesh
