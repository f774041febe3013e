// The gateway link against a real gateway on loopback (a plain listener on the same loop): the
// three messages byte for byte, the attempt and report schedule on the test clock, reconnection,
// a gateway that floods us, and a gateway that is not there.
#include "client/GateLink.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/Log.h"
#include "platform/TickClock.h"

namespace kesh {
namespace {

constexpr int kMaxWaitPasses = 200;  // about two seconds of loop passes
constexpr int kPassWaitMs = 10;
constexpr uint32_t kStartTick = 100000;
constexpr uint32_t kTimerTickMs = 1000;  // the statistics timer's period

template <typename Pred>
bool RunUntil(TEventLoop& loop, Pred done) {
  for (int i = 0; i < kMaxWaitPasses && !done(); ++i) loop.RunOnce(kPassWaitMs);
  return done();
}

void RunIdlePasses(TEventLoop& loop, int passes = 20) {
  for (int i = 0; i < passes; ++i) loop.RunOnce(1);
}

// A loopback port where nobody listens.
int ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

int CountLines(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const std::string& line : lines) n += line.find(text) != std::string::npos;
  return n;
}

class GateLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TakeLogLines();
    SetTestTickCount(kStartTick);
    loop.SetExceptionHandler([this](const std::string& message) { exceptions.push_back(message); });
    gateway.SetAddress("127.0.0.1");
    gateway.SetPort(0);
    gateway.OnClientConnect = [this](TCustomSocket*, TCustomWinSocket* socket) {
      gatewaySide = socket;
      ++gatewayConnects;
    };
    gateway.OnClientRead = [this](TCustomSocket*, TCustomWinSocket* socket) { received += socket->ReceiveText(); };
    gateway.OnClientDisconnect = [this](TCustomSocket*, TCustomWinSocket* socket) {
      received += socket->ReceiveText();
      if (socket == gatewaySide) gatewaySide = nullptr;
      ++gatewayDisconnects;
    };
    gateway.SetActive(true);
    ASSERT_TRUE(gateway.Active());
    settings.GatePort = gateway.BoundPort();
    link.ClientSocket().OnConnecting = [this](TCustomSocket*, TCustomWinSocket*) { ++attempts; };
  }

  void TearDown() override {
    ClearTestTickCount();
    EXPECT_TRUE(exceptions.empty()) << exceptions.front();
  }

  // One statistics tick, a second after the previous one.
  void Tick(int clients = 0) {
    AdvanceTestTickCount(kTimerTickMs);
    link.GatewayTick(clients, settings);
  }

  // Attempts now and waits for the announce; returns the link's handle.
  std::string ConnectNow() {
    link.GatewayTick(0, settings);
    EXPECT_TRUE(RunUntil(loop, [&] { return link.GatewayConnected() && gatewaySide && received.find('$') != std::string::npos; }));
    return std::to_string(link.ClientSocket().Socket().SocketHandle());
  }

  // What the gateway received since the last call.
  std::string TakeReceived() {
    RunIdlePasses(loop);
    std::string taken;
    taken.swap(received);
    return taken;
  }

  TEventLoop loop;
  TServerSocket gateway{loop};
  TGateLink link{loop};
  TGateLinkSettings settings;
  TCustomWinSocket* gatewaySide = nullptr;
  std::string received;
  int gatewayConnects = 0;
  int gatewayDisconnects = 0;
  int attempts = 0;
  std::vector<std::string> exceptions;
};

TEST_F(GateLinkTest, MessagesAreTheHandleHostAndCountsBetweenMarkers) {
  EXPECT_EQ(TGateLink::AnnounceText(5, "127.0.0.1", 8888), "%O5/127.0.0.1/8888$");
  EXPECT_EQ(TGateLink::CountText(0), "%-0$");
  EXPECT_EQ(TGateLink::CountText(2999), "%-2999$");
  EXPECT_EQ(TGateLink::GoodbyeText(123), "%X123$");
}

TEST_F(GateLinkTest, AnnouncesItsHandleHostAndPortOnceConnected) {
  const std::string handle = ConnectNow();
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(TakeReceived(), "%O" + handle + "/127.0.0.1/8888$");
  EXPECT_EQ(link.ClientSocket().Address(), "127.0.0.1");
  EXPECT_EQ(link.ClientSocket().Port(), gateway.BoundPort());
  const std::vector<std::string> log = TakeLogLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("] 微端网关连接成功..."), std::string::npos) << log[0];

  // The text goes out in the single-byte code page.
  link.Deactivate();
  TakeReceived();
  settings.ServerHost = "微端更新";
  settings.ServerPort = 7001;
  AdvanceTestTickCount(4 * kTimerTickMs);
  const std::string second = ConnectNow();
  EXPECT_EQ(TakeReceived(), "%O" + second + "/\xCE\xA2\xB6\xCB\xB8\xFC\xD0\xC2/7001$");
}

TEST_F(GateLinkTest, ReportsTheCountOnEveryFourthTickAfterTheAnnounce) {
  ConnectNow();
  TakeReceived();
  for (int round = 0; round < 2; ++round) {
    for (int tick = 1; tick <= 3; ++tick) {
      Tick(7 + round);
      EXPECT_EQ(TakeReceived(), "") << "round " << round << " tick " << tick;
    }
    Tick(7 + round);  // more than 3000 ms since the announce or the last report
    EXPECT_EQ(TakeReceived(), "%-" + std::to_string(7 + round) + "$");
  }
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(gatewayConnects, 1);
}

TEST_F(GateLinkTest, DeactivatingSaysGoodbyeWithTheSameHandle) {
  const std::string handle = ConnectNow();
  TakeReceived();
  TakeLogLines();
  link.Deactivate();
  EXPECT_FALSE(link.GatewayConnected());
  EXPECT_FALSE(link.ClientSocket().Active());
  ASSERT_TRUE(RunUntil(loop, [&] { return gatewayDisconnects == 1; }));
  EXPECT_EQ(TakeReceived(), "%X" + handle + "$");
  const std::vector<std::string> log = TakeLogLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("] 微端网关连接断开..."), std::string::npos) << log[0];

  link.Deactivate();  // already down: nothing more
  EXPECT_EQ(TakeReceived(), "");
  EXPECT_TRUE(TakeLogLines().empty());
}

TEST_F(GateLinkTest, DeactivatingAPendingAttemptSaysNothing) {
  link.GatewayTick(0, settings);
  ASSERT_TRUE(link.ClientSocket().Active());
  link.Deactivate();
  EXPECT_FALSE(link.ClientSocket().Active());
  RunIdlePasses(loop);
  EXPECT_FALSE(link.GatewayConnected());
  EXPECT_EQ(TakeReceived(), "");
  EXPECT_TRUE(TakeLogLines().empty());
}

TEST_F(GateLinkTest, APendingAttemptIsNeverRepeated) {
  link.GatewayTick(0, settings);
  ASSERT_EQ(attempts, 1);
  // The loop has not run: the attempt is still pending however much time passes.
  for (int tick = 0; tick < 8; ++tick) Tick();
  EXPECT_EQ(attempts, 1);
  EXPECT_TRUE(link.ClientSocket().Active());
  ASSERT_TRUE(RunUntil(loop, [&] { return link.GatewayConnected(); }));
  RunIdlePasses(loop);
  EXPECT_EQ(gatewayConnects, 1);
}

TEST_F(GateLinkTest, ReconnectsAfterTheGatewayDrops) {
  ConnectNow();
  TakeReceived();
  TakeLogLines();
  ASSERT_NE(gatewaySide, nullptr);
  gatewaySide->Close();
  ASSERT_TRUE(RunUntil(loop, [&] { return !link.GatewayConnected() && !link.ClientSocket().Active(); }));
  EXPECT_EQ(CountLines(TakeLogLines(), "微端网关连接断开..."), 1);

  // The next attempt comes once more than 3000 ms have passed since the last one.
  for (int tick = 1; tick <= 3; ++tick) {
    Tick();
    EXPECT_EQ(attempts, 1) << tick;
  }
  Tick();
  EXPECT_EQ(attempts, 2);
  ASSERT_TRUE(RunUntil(loop, [&] { return link.GatewayConnected() && gatewaySide && !received.empty(); }));
  const std::string handle = std::to_string(link.ClientSocket().Socket().SocketHandle());
  EXPECT_EQ(TakeReceived(), "%O" + handle + "/127.0.0.1/8888$");
  EXPECT_EQ(gatewayConnects, 2);
  EXPECT_EQ(CountLines(TakeLogLines(), "微端网关连接成功..."), 1);
}

TEST_F(GateLinkTest, RefusedAttemptsAreSilentAndRetriedEveryFourthTick) {
  settings.GatePort = ClosedLoopbackPort();
  link.GatewayTick(0, settings);
  EXPECT_EQ(attempts, 1);
  ASSERT_TRUE(RunUntil(loop, [&] { return !link.ClientSocket().Active(); }));
  for (int round = 2; round <= 3; ++round) {
    for (int tick = 1; tick <= 3; ++tick) Tick();
    EXPECT_EQ(attempts, round - 1);
    Tick();
    EXPECT_EQ(attempts, round);
    ASSERT_TRUE(RunUntil(loop, [&] { return !link.ClientSocket().Active(); }));
  }
  EXPECT_FALSE(link.GatewayConnected());
  EXPECT_TRUE(TakeLogLines().empty());
  EXPECT_EQ(gatewayConnects, 0);

  // A changed port is used at the next attempt.
  settings.GatePort = gateway.BoundPort();
  for (int tick = 1; tick <= 4; ++tick) Tick();
  EXPECT_EQ(attempts, 4);
  ASSERT_TRUE(RunUntil(loop, [&] { return link.GatewayConnected() && !received.empty(); }));
  EXPECT_EQ(CountLines(TakeLogLines(), "微端网关连接成功..."), 1);
}

// A gateway that sends and sends: the link reads and drops it all, so the gateway is never held
// up for long and the link keeps working.
TEST_F(GateLinkTest, AFloodingGatewayIsDrainedAndTheLinkKeepsWorking) {
  constexpr size_t kFloodBytes = 32 * 1024 * 1024;
  constexpr int kMaxIdlePasses = 500;  // passes in a row without progress before giving up
  ConnectNow();
  TakeReceived();
  const std::string chunk(64 * 1024, 'z');
  size_t sent = 0;
  int idle = 0;
  while (sent < kFloodBytes && idle < kMaxIdlePasses && gatewaySide != nullptr) {
    const int n = gatewaySide->SendBuf(chunk.data(), static_cast<int>(chunk.size()));
    if (n > 0) {
      sent += static_cast<size_t>(n);
      idle = 0;
      continue;
    }
    ++idle;
    loop.RunOnce(1);
  }
  EXPECT_GE(sent, kFloodBytes);
  EXPECT_TRUE(link.GatewayConnected());
  for (int tick = 0; tick < 4; ++tick) Tick(3);
  EXPECT_EQ(TakeReceived(), "%-3$");
}

}  // namespace
}  // namespace kesh
