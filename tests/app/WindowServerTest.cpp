// The built server running with its window (Qt's offscreen platform) as a child process: kesh-ctl
// reaches it over the same control socket as a headless one, and a stop signal still ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "app/ChildProcess.h"
#include "control/ControlServer.h"
#include "control/CtlFixtures.h"
#include "platform/Files.h"

namespace kesh {
namespace {

using test::ChildProgram;
using test::CtlProgram;
using test::ProgramResult;
using test::RunProgram;
using test::ServerProgram;

constexpr int kWaitStepMs = 20;
constexpr int kMaxWaitRounds = 500;

TEST(WindowServer, KeshCtlReachesAServerRunningWithItsWindow) {
#ifndef KESH_TEST_WINDOW_BUILT
  GTEST_SKIP() << "built without the window";
#endif
  test::TempDir home;
  test::TempDir output;
  test::WriteClientFolder(home);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ChildProgram server({ServerProgram(), "--home", home.path().string()}, output.File("server.out"));
  auto ctl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {CtlProgram(), "--home", home.path().string()});
    return RunProgram(args);
  };

  // The window shows no log on standard output: ask until the status bar reads started.
  const std::string started = "0 | 已启动 | 连接用户: 0 | 0.00 KB/s\n";
  ProgramResult status;
  for (int round = 0; round < kMaxWaitRounds && status.out.rfind(started, 0) != 0 && server.Running(); ++round) {
    status = ctl({"status"});
    if (status.out.rfind(started, 0) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
  }
  ASSERT_EQ(status.out.rfind(started, 0), 0u) << status.out << status.err << server.Output();
  EXPECT_EQ(status.exitCode, 0);
  // The window's log reaches kesh-ctl too.
  ProgramResult log = ctl({"log"});
  EXPECT_EQ(log.exitCode, 0) << log.err;
  EXPECT_NE(log.out.find("服务器启动成功..."), std::string::npos) << log.out;

  ProgramResult stop = ctl({"stop"});
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_NE(stop.out.find("服务停止成功..."), std::string::npos) << stop.out;

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0) << server.Output();
  EXPECT_FALSE(FileExists(home.File(kControlSocketName)));
}

}  // namespace
}  // namespace kesh
