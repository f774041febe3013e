// The control socket when the process has run out of descriptors: the waiting connection does not
// send the listener into a busy loop that floods the log; the failure is logged once for the whole
// episode, and the connection is answered once descriptors are free again.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "control/ControlServer.h"
#include "control/CtlFixtures.h"
#include "platform/Log.h"

namespace kesh {
namespace {

// Uses up every descriptor below a lowered soft limit; gives them and the limit back when it goes.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = dup(0);
    close(highest);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest) + kHeadroom;
    setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd = dup(0); fd >= 0; fd = dup(0)) taken_.push_back(fd);
  }
  ~DescriptorsExhausted() { Release(); }
  void Release() {
    for (int fd : taken_) close(fd);
    taken_.clear();
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  static constexpr int kHeadroom = 8;  // descriptors above the highest in use, then taken here
  rlimit saved_{};
  std::vector<int> taken_;
};

int CountLines(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

TEST(ControlAccept, OutOfDescriptorsTheListenerBacksOffAndLogsOncePerEpisode) {
  constexpr int kPasses = 300;  // loop passes while the connection waits in the backlog
  test::TempDir home;
  TEventLoop loop;
  TControlServer server(loop, [](const std::string& line) { return TControlReply{true, "you said " + line + "\n"}; });
  std::string error;
  ASSERT_TRUE(server.Open(home.File(kControlSocketName), &error)) << error;
  TakeLogLines();

  // The client's socket is made before the descriptors run out; connecting needs none.
  int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = home.File(kControlSocketName);
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
  std::vector<std::string> log;
  {
    DescriptorsExhausted exhausted;
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(send(client, "status\n", 7, MSG_NOSIGNAL), 7);
    for (int pass = 0; pass < kPasses; ++pass) loop.RunOnce(0);
    log = TakeLogLines();
    EXPECT_EQ(CountLines(log, "控制接口: accept: Too many open files"), 1) << ::testing::PrintToString(log);
    EXPECT_EQ(log.size(), 1u);
  }
  std::string answer;
  EXPECT_TRUE(test::PumpUntil(loop, [&] {
    char buffer[256];
    ssize_t n = recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) answer.append(buffer, static_cast<size_t>(n));
    return n == 0;
  }));
  close(client);
  EXPECT_EQ(answer, "OK\nyou said status\n");
  log = TakeLogLines();
  EXPECT_EQ(CountLines(log, "控制接口: 恢复接受连接"), 1) << ::testing::PrintToString(log);
}

}  // namespace
}  // namespace kesh
