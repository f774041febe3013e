// The load engine for about a second against the real server on loopback (wire mode) and against
// a canned HTTP responder (HTTP mode). Only the validity of what came back is checked: speed is
// for the benchmark, never for a test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "../../tools/kesh-bench/LoadEngine.h"
#include "support/Noise.h"
#include "support/TestServer.h"

namespace kesh::bench {
namespace {

constexpr double kRunSeconds = 0.6;

std::vector<TMixItem> Mix(const std::string& text, bool wire) {
  std::vector<TMixItem> items;
  std::string error;
  EXPECT_TRUE(ParseMixText(text, items, &error)) << error;
  if (wire) {
    EXPECT_TRUE(BuildWireRequests(items, &error)) << error;
  }
  return items;
}

// A short wire-mode run against `port`: the engine's settings every test here shares.
TEngineConfig WireRun(int port, const std::vector<TMixItem>& mix, int connections, int pipeline) {
  TEngineConfig config;
  config.port = port;
  config.connections = connections;
  config.pipeline = pipeline;
  config.warmupSeconds = 0.1;
  config.durationSeconds = kRunSeconds;
  config.mix = &mix;
  return config;
}

TEST(LoadEngine, WireModeLogsEveryConnectionInAndGetsValidRepliesInOrder) {
  test::TestServer server;
  std::string content;
  for (int i = 0; i < 50000; ++i) content += static_cast<char>('a' + (i * 7 + i / 13) % 26);
  server.Home().Write("Data/a.txt", content);
  server.Home().Write("Data/b.txt", "bee");
  server.Start();

  std::vector<TMixItem> mix = Mix("file Data\\a.txt\nfile Data\\b.txt\nfile Data\\missing.txt\n", true);
  TEngineConfig config = WireRun(server.Port(), mix, 4, 3);
  config.serverPids = {static_cast<int>(getpid())};
  TEngineResult result = RunLoad(config);

  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.connected, 4);
  EXPECT_GT(result.replies, 0u);
  EXPECT_EQ(result.checksumFailures, 0u);
  EXPECT_EQ(result.protocolErrors, 0u);
  EXPECT_EQ(result.disconnects, 0u);
  // Every request walks the three names in turn, so both codes show up.
  EXPECT_GT(result.codes[kReplyPackedData], 0u);
  EXPECT_GT(result.codes[kReplyNotAvailable], 0u);
  EXPECT_EQ(result.codes.size(), 2u);
  EXPECT_GT(result.bodyBytes, 0u);
  EXPECT_GE(result.wireBytes, result.bodyBytes + result.replies * kReplyHeaderSize);
  EXPECT_EQ(result.latency.Count(), result.replies);
  EXPECT_GT(result.ownCpuSeconds, 0.0);
}

// Polling and discarding: large bodies are dropped in the kernel while small replies between them
// are still parsed, so the stream must stay in step (a lost byte shows up as a protocol error).
TEST(LoadEngine, DiscardingPollingRunStaysInStepOverLargeAndSmallReplies) {
  test::TestServer server;
  const std::string noise = test::Noise(3 << 20, 12345);
  server.Home().Write("Data/big.bin", noise);
  server.Start();

  std::vector<TMixItem> mix = Mix("file Data\\big.bin\nfile Data\\missing.txt\n", true);
  TEngineConfig config = WireRun(server.Port(), mix, 2, 2);
  config.busyPoll = true;
  config.discardBodies = true;
  TEngineResult result = RunLoad(config);

  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.protocolErrors, 0u);
  EXPECT_EQ(result.disconnects, 0u);
  EXPECT_EQ(result.checksumFailures, 0u);
  uint64_t big = result.codes[kReplyPackedData];
  ASSERT_GT(big, 0u);
  EXPECT_GT(result.codes[kReplyNotAvailable], 0u);
  // Every big reply is the same packed body, at least as large as the random file.
  EXPECT_EQ(result.bodyBytes % big, 0u);
  EXPECT_GE(result.bodyBytes / big, noise.size());
  EXPECT_LE(result.ownBusySeconds, result.ownCpuSeconds);
}

TEST(LoadEngine, AWrongPasswordStopsTheRunBeforeAnyLoad) {
  test::TestServer server;
  server.Home().Write("Data/a.txt", "a");
  server.Start();
  std::vector<TMixItem> mix = Mix("file Data\\a.txt\n", true);
  TEngineConfig config;
  config.port = server.Port();
  config.password = "not the password";
  config.connections = 2;
  config.durationSeconds = kRunSeconds;
  config.mix = &mix;
  TEngineResult result = RunLoad(config);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("login refused"), std::string::npos) << result.error;
  EXPECT_EQ(result.replies, 0u);
}

// Answers every request head with a fixed keep-alive response until told to stop.
class CannedHttpServer {
 public:
  explicit CannedHttpServer(size_t bodyBytes = 11) : body_(bodyBytes, 'x') {
    if (bodyBytes == 11) body_ = "hello world";
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 16);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~CannedHttpServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  int Port() const { return port_; }

 private:
  void Serve() {
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                              "\r\nContent-Type: text/plain\r\n\r\n" + body_;
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    std::vector<std::string> pending(1);
    while (!stop_) {
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        fds.push_back({accept(listener_, nullptr, nullptr), POLLIN, 0});
        pending.emplace_back();
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buffer[4096];
        ssize_t got = recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          continue;
        }
        pending[i].append(buffer, static_cast<size_t>(got));
        size_t end;
        while ((end = pending[i].find("\r\n\r\n")) != std::string::npos) {
          pending[i].erase(0, end + 4);
          send(fds[i].fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].fd >= 0) close(fds[i].fd);
    }
  }

  std::string body_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Small bodies read whole, and large ones dropped in the kernel by a polling generator.
TEST(LoadEngine, HttpModeReadsPipelinedKeepAliveResponses) {
  struct Case {
    size_t body;
    bool discard;
  };
  for (Case each : {Case{11, false}, Case{700 * 1024, true}}) {
    SCOPED_TRACE(each.body);
    CannedHttpServer server(each.body);
    std::vector<TMixItem> mix = Mix("file Data\\a.txt\nfile Data\\b.txt\n", false);
    std::string error;
    ASSERT_TRUE(BuildHttpRequests(mix, "127.0.0.1", "/", &error)) << error;
    TEngineConfig config;
    config.http = true;
    config.port = server.Port();
    config.connections = 3;
    config.pipeline = 4;
    config.warmupSeconds = 0.1;
    config.durationSeconds = kRunSeconds;
    config.busyPoll = each.discard;
    config.discardBodies = each.discard;
    config.mix = &mix;
    TEngineResult result = RunLoad(config);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_GT(result.replies, 0u);
    EXPECT_EQ(result.codes[200], result.replies);
    EXPECT_EQ(result.bodyBytes, result.replies * each.body);
    EXPECT_EQ(result.protocolErrors, 0u);
    EXPECT_EQ(result.disconnects, 0u);
  }
}

}  // namespace
}  // namespace kesh::bench
