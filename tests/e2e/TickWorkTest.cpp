// The main timer's work with the test clock: the tick runs only the clients that have work, yet
// an idle client is still dropped at exactly its timeout and a ghost freed at exactly its
// lifetime, and a read's requests are answered without waiting for a tick.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "client/MicroClient.h"
#include "platform/TickClock.h"
#include "protocol/ClientFrames.h"
#include "support/TestServer.h"

namespace kesh {
namespace {

using test::TestServer;

constexpr uint32_t kStart = 5000;
constexpr int kIdleClients = 5;

class TickWork : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Home().Write("Data/readme.txt", "hello\r\n");
    SetTestTickCount(kStart);
    server.Start();
  }
  void TearDown() override { ClearTestTickCount(); }

  // Moves the clock and runs one tick on the server's thread; returns the connected clients.
  int TickAfter(uint32_t ms) {
    int clients = 0;
    server.OnServer([&](TFrmMain& frm) {
      AdvanceTestTickCount(ms);
      frm.TimerMainTimer();
      clients = frm.ConnectedClients();
    });
    return clients;
  }

  TestServer server;
};

TEST_F(TickWork, IdleClientsAreDroppedAtExactlyTheirTimeoutWhileAnotherIsBusy) {
  // The last one connects and never says a word: no event of its own ever lists it.
  std::vector<TMicroClient> idle(kIdleClients + 1);
  for (TMicroClient& client : idle) {
    ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
    if (&client == &idle.back()) continue;
    ASSERT_EQ(client.Login("VostRiNel"), kReplyLoginAccepted);  // their last send: at kStart
  }
  int connected = 0;
  for (int i = 0; i < 100 && connected < kIdleClients + 1; ++i) {
    server.OnServer([&](TFrmMain& frm) { connected = frm.ConnectedClients(); });
    if (connected < kIdleClients + 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  TMicroClient busy;
  ASSERT_TRUE(busy.Connect("127.0.0.1", server.Port()));
  ASSERT_EQ(busy.Login("VostRiNel"), kReplyLoginAccepted);
  EXPECT_EQ(TickAfter(0), kIdleClients + 2);

  // The busy client asks for something every minute; the idle ones say nothing.
  TFetchedReply reply;
  EXPECT_EQ(TickAfter(60000), kIdleClients + 2);
  ASSERT_TRUE(busy.SendRequest(utFiles, dtData, 0, "Data\\readme.txt"));
  ASSERT_TRUE(busy.ReadReply(reply)) << busy.Error();  // sent at kStart + 60000
  EXPECT_EQ(reply.Header.Code, kReplyPackedData);

  EXPECT_EQ(TickAfter(59999), kIdleClients + 2);  // 119999 ms idle
  EXPECT_EQ(TickAfter(1), kIdleClients + 2);      // 120000: not yet more than the timeout
  EXPECT_EQ(TickAfter(1), 1);                     // 120001: all idle ones, at that very tick
  for (TMicroClient& client : idle) {
    EXPECT_FALSE(client.ReadReply(reply));
    EXPECT_TRUE(client.PeerClosed());
  }
  // The busy client's own timeout counts from its reply (60001 ms ago now).
  EXPECT_EQ(TickAfter(59999), 1);
  EXPECT_EQ(TickAfter(1), 0);
}

TEST_F(TickWork, GhostsAreFreedOnePerTickOnceTheirLifetimeHasPassed) {
  std::vector<TMicroClient> clients(3);
  for (TMicroClient& client : clients) ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
  // A connect can return before the server's loop has accepted: wait until it has all three.
  int connected = 0;
  for (int i = 0; i < 100 && connected < 3; ++i) {
    server.OnServer([&](TFrmMain& frm) { connected = frm.ConnectedClients(); });
    if (connected < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(TickAfter(0), 3);
  for (TMicroClient& client : clients) client.Close();
  int ghosts = 0;
  for (int i = 0; i < 100 && ghosts < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server.OnServer([&](TFrmMain& frm) { ghosts = frm.GhostCount(); });
  }
  ASSERT_EQ(ghosts, 3);  // each became a ghost at kStart
  // The loop's own ticks keep running between these calls, at the same clock reading.
  TickAfter(300000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  server.OnServer([&](TFrmMain& frm) { ghosts = frm.GhostCount(); });
  EXPECT_EQ(ghosts, 3);
  server.OnServer([&](TFrmMain& frm) {
    AdvanceTestTickCount(1);
    frm.TimerMainTimer();
    EXPECT_EQ(frm.GhostCount(), 2);
    frm.TimerMainTimer();
    EXPECT_EQ(frm.GhostCount(), 1);
    frm.TimerMainTimer();
    EXPECT_EQ(frm.GhostCount(), 0);
  });
}

TEST_F(TickWork, ARequestIsAnsweredWithoutATick) {
  TMicroClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", server.Port()));
  ASSERT_EQ(client.Login("VostRiNel"), kReplyLoginAccepted);
  // A file's first reply is built on a worker; once cached, it is answered at once.
  TFetchedReply warm;
  ASSERT_TRUE(client.SendRequest(utFiles, dtData, 0, "Data\\readme.txt") && client.ReadReply(warm)) << client.Error();
  // Ticks keep coming in the background, so the answer itself proves nothing; what does is that the
  // reply was sent inside the read event: by the time the event returns, nothing is queued.
  bool answered = false;
  TSocketNotifyEvent previous;
  server.OnServer([&](TFrmMain& frm) {
    previous = frm.ServerSocket().OnClientRead;
    frm.ServerSocket().OnClientRead = [&](TCustomSocket* sender, TCustomWinSocket* socket) {
      previous(sender, socket);
      answered = frm.Context().data.QueuedCount() == 0 && frm.Context().data.GetRestSendBlockSize() == 0 &&
                 frm.Context().data.GetSendBlockSize() >= kReplyHeaderSize + 2 * (kReplyHeaderSize + warm.Body.size());
    };
  });
  ASSERT_TRUE(client.SendRequest(utFiles, dtData, 0, "Data\\readme.txt"));
  TFetchedReply reply;
  ASSERT_TRUE(client.ReadReply(reply)) << client.Error();
  EXPECT_EQ(reply.Header.Code, kReplyPackedData);
  bool seen = false;
  server.OnServer([&](TFrmMain& frm) {
    seen = answered;
    frm.ServerSocket().OnClientRead = previous;
  });
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace kesh
