// The control channel's transport on the system at hand (a Unix domain socket on Linux, a named
// pipe relayed onto sockets on Windows): a request goes in and its answer comes back to the end,
// a second listener on the same path is refused while the first lives, and the client names what
// is wrong when nothing listens.
#include "net/LocalSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "NetTestSupport.h"
#include "net/SocketSystem.h"
#include "platform/EventLoop.h"
#include "support/TempDir.h"

namespace kesh {
namespace {

constexpr int kAnswerWaitMs = 10000;  // a guard against a hang, not a measure of speed

// What a client gets for `request`: everything up to the end of the stream.
std::string AskOnce(const std::string& path, const std::string& request) {
  TLocalConnection connection;
  std::string why;
  if (!connection.Connect(path, &why)) return "connect failed: " + why;
  if (!connection.SendAll(request)) return "send failed";
  std::string answer;
  char buffer[256];
  for (;;) {
    long n = connection.ReceiveSome(buffer, sizeof buffer, kAnswerWaitMs);
    if (n == 0) return answer;
    if (n < 0) return answer + " (no end)";
    answer.append(buffer, static_cast<size_t>(n));
  }
}

TEST(LocalSocket, RequestAndAnswerPassBothWaysAndTheCloseEndsTheStream) {
  test::TempDir dir;
  const std::string path = dir.File("kesh-update-server.sock");
  TEventLoop loop;
  TLocalListener listener;
  std::string error;
  ASSERT_TRUE(listener.Open(path, 4, &error)) << error;
  EXPECT_TRUE(LocalEndpointAnswers(path));

  // A second server for the same folder is refused while the first listens.
  TLocalListener second;
  EXPECT_FALSE(second.Open(path, 4, &error));
  EXPECT_NE(error.find("running server"), std::string::npos) << error;

  // The server side: reads one line, answers it in two pieces, closes. The probes above connected
  // too (as the liveness checks do) and end without a word: those are just closed.
  int served = 0;
  std::string received;
  loop.Watch(listener.Fd(), kFdReadable, [&](uint32_t) {
    std::string failure;
    int fd = listener.Accept(&failure);
    EXPECT_TRUE(failure.empty()) << failure;
    if (fd < 0) return;
    loop.Watch(fd, kFdReadable, [&, fd](uint32_t) {
      char buffer[256];
      long n = SocketReceive(fd, buffer, sizeof buffer, false);
      if (n == 0 || (n < 0 && !SocketWouldBlock(SocketLastError()))) {
        loop.Unwatch(fd);
        SocketClose(fd);
        return;
      }
      if (n > 0) received.append(buffer, static_cast<size_t>(n));
      if (received.find('\n') == std::string::npos) return;
      const std::string answer = "OK\nyou said " + received;
      SocketSend(fd, answer.data(), 3);
      SocketSend(fd, answer.data() + 3, answer.size() - 3);
      loop.Unwatch(fd);
      SocketClose(fd);
      ++served;
    });
  });

  std::string answer;
  std::atomic<bool> clientDone{false};
  std::thread client([&] {
    answer = AskOnce(path, "status --json\n");
    clientDone = true;
  });
  // Until the client has its answer (or gave up after its own guard).
  while (!clientDone) loop.RunOnce(10);
  client.join();
  EXPECT_EQ(served, 1);
  EXPECT_EQ(received, "status --json\n");
  EXPECT_EQ(answer, "OK\nyou said status --json\n");

  loop.Unwatch(listener.Fd());
  listener.Close();
  EXPECT_FALSE(LocalEndpointAnswers(path));
  // Once closed, the path is free for the next server.
  EXPECT_TRUE(second.Open(path, 4, &error)) << error;
  second.Close();
}

TEST(LocalSocket, ConnectingWhereNothingListensSaysSo) {
  test::TempDir dir;
  TLocalConnection connection;
  std::string why;
  EXPECT_FALSE(connection.Connect(dir.File("kesh-update-server.sock"), &why));
  EXPECT_NE(why.find("kesh-update-server.sock"), std::string::npos) << why;
  EXPECT_NE(why.find("server"), std::string::npos) << why;
}

}  // namespace
}  // namespace kesh
