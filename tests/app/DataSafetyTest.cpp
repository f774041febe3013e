// The built server, headless as a child process, under an operator's everyday mistakes: a stop
// right after launch, a wrong client folder, an unreadable Pak.txt, a reload, a port already
// taken, a second server on the same folder, junk in the text files, and addresses kesh-ctl
// cannot block. The operator's files are compared before and after; nothing written there by
// hand is ever lost.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "admin/IPaddrFilter.h"
#include "app/ChildProcess.h"
#include "control/CtlFixtures.h"
#include "platform/Files.h"
#include "platform/RemovedLines.h"
#include "resources/PakPasswords.h"
#include "support/LoopbackPort.h"

namespace kesh {
namespace {

using test::ChildProgram;
using test::CtlProgram;
using test::ProgramResult;
using test::RunProgram;
using test::ServerProgram;

constexpr const char* kStarted = "服务器启动成功...";
constexpr const char* kStopped = "服务停止成功...";
constexpr const char* kControlReady = "控制接口: ";
constexpr int kExitNotStarted = 1;
constexpr int kExitUsage = 2;

class DataSafety : public ::testing::Test {
 protected:
  void SetUp() override { test::WriteClientFolder(home); }

  std::unique_ptr<ChildProgram> Spawn(const std::string& outputName = "server.out") {
    return std::make_unique<ChildProgram>(
        std::vector<std::string>{ServerProgram(), "--headless", "--home", home.path().string()}, output.File(outputName));
  }
  void Launch(const std::string& outputName = "server.out") {
    server = Spawn(outputName);
    ASSERT_TRUE(server->WaitForOutput(kStarted)) << server->Output();
    ASSERT_TRUE(server->WaitForOutput(kControlReady)) << server->Output();
  }
  void Stop() {
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(), 0) << server->Output();
  }
  ProgramResult Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), {CtlProgram(), "--home", home.path().string()});
    return RunProgram(args);
  }
  std::string Archive(const std::string& relative) const { return home.path().string() + "/" + relative; }
  // The password the server would open `relative` with, as Pak.txt now gives it.
  std::string PasswordInPakTxt(const std::string& relative) const {
    TPakPasswordList list(home.File(kPakPasswordFileName));
    list.LoadPasswordList();
    return list.LookupPassword(Archive(relative));
  }

  test::TempDir home;
  test::TempDir output;  // outside the home, so the server never lists its own output
  std::unique_ptr<ChildProgram> server;
};

// A stop before the service has started (it starts a second after launch) must not save the
// block list it never loaded over the file.
TEST_F(DataSafety, AStopBeforeTheFirstStartKeepsTheBlockList) {
  const std::string list = "10.1.1.1\r\n10.2.2.2\r\n";
  home.Write(kBlockIPListFileName, list);
  server = Spawn();
  ASSERT_TRUE(server->WaitForOutput(kControlReady)) << server->Output();
  Stop();
  EXPECT_NE(server->Output().find(kStopped), std::string::npos) << server->Output();
  EXPECT_EQ(home.Read(kBlockIPListFileName), list);
}

// A client folder that holds none of the archives moves their lines to Pak.removed.txt instead of
// losing them, and the right folder gets every password back.
TEST_F(DataSafety, AWrongClientFolderLosesNoPasswords) {
  const std::string config = home.Read("Config.ini");
  std::filesystem::create_directory(home.File("elsewhere"));
  home.Write("Config.ini", config + "KeshFilePath=" + home.File("elsewhere") + "\r\n");
  Launch();
  EXPECT_TRUE(server->WaitForOutput("2 行已移至 " + home.File("Pak.removed.txt"))) << server->Output();
  Stop();
  std::vector<std::string> removed = ReadRemovedLines(home.File("Pak.removed.txt"));
  EXPECT_EQ(removed, (std::vector<std::string>{Archive("Resources/Data/good.pak|") + test::kGoodPakPassword,
                                               Archive("Resources/Data/bad.pak|") + test::kBadPakPassword}));

  home.Write("Config.ini", config);
  Launch("second.out");
  EXPECT_TRUE(server->WaitForOutput("恢复 " + Archive("Resources/Data/good.pak") + " 的密码")) << server->Output();
  ProgramResult passwords = Ctl({"passwords"});
  Stop();
  EXPECT_EQ(PasswordInPakTxt("Resources/Data/good.pak"), test::kGoodPakPassword);
  EXPECT_EQ(PasswordInPakTxt("Resources/Data/bad.pak"), test::kBadPakPassword);
  EXPECT_NE(passwords.out.find("密码正确"), std::string::npos) << passwords.out;
}

// A Pak.txt the server cannot read (here: past the read limit, which holds for root too) is
// reported, served around with default passwords, and never written over.
TEST_F(DataSafety, AnUnreadablePakTxtIsNeverOverwritten) {
  const std::string text = home.Read(kPakPasswordFileName);
  std::filesystem::resize_file(home.File(kPakPasswordFileName), kMaxWholeFileBytes + 1);
  Launch();
  EXPECT_TRUE(server->WaitForOutput("读取 " + home.File(kPakPasswordFileName) + " 失败")) << server->Output();
  // The operator's password command cannot save either, and says so.
  ProgramResult password = Ctl({"password", "Resources/Data/good.pak", "another"});
  EXPECT_EQ(password.exitCode, 1) << password.out;
  EXPECT_NE(password.err.find("could not be saved"), std::string::npos) << password.err;
  Stop();
  EXPECT_EQ(std::filesystem::file_size(home.File(kPakPasswordFileName)), kMaxWholeFileBytes + 1);
  EXPECT_EQ(home.Read(kPakPasswordFileName).substr(0, text.size()), text);
}

// A reload of the Data folders scans exactly what a start scans: the archives under the resources
// folder's Graphics stay listed, and their passwords stay in Pak.txt.
TEST_F(DataSafety, AReloadKeepsTheArchivesOfTheResourcesGraphicsFolder) {
  const char* kItemsPassword = "items-pw";
  home.Write("Resources/Graphics/Items.pak", test::SmallArchive(2, kItemsPassword));
  Launch();
  ProgramResult password = Ctl({"password", "Resources/Graphics/Items.pak", kItemsPassword});
  ASSERT_EQ(password.exitCode, 0) << password.err;
  server->Signal(SIGHUP);
  EXPECT_TRUE(server->WaitForOutput("重新加载完成(SIGHUP): Pak 4 → 4")) << server->Output();
  ProgramResult reload = Ctl({"--json", "reload", "data"});
  EXPECT_NE(reload.out.find("\"after\":{\"pak\":4,"), std::string::npos) << reload.out;
  Stop();
  EXPECT_EQ(PasswordInPakTxt("Resources/Graphics/Items.pak"), kItemsPassword);
  EXPECT_FALSE(std::filesystem::exists(home.File("Pak.removed.txt")));
}

// Headless, a start that fails ends the program with a failure status and the reason; the files
// stay as they were.
TEST_F(DataSafety, AFailedStartExitsWithTheReason) {
  test::TakenLoopbackPort taken;
  home.Write("Config.ini", "[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=" + std::to_string(taken.Port()) +
                               "\r\nShowSetPakPassword=0\r\n");
  const std::string list = "10.1.1.1\r\n";
  home.Write(kBlockIPListFileName, list);

  ProgramResult run = RunProgram({ServerProgram(), "--headless", "--home", home.path().string()});
  EXPECT_EQ(run.exitCode, kExitNotStarted) << run.out;
  EXPECT_NE(run.out.find("服务器启动失败..."), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("kesh-update-server: the service could not start: "), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find(kStopped), std::string::npos) << run.out;
  EXPECT_EQ(home.Read(kBlockIPListFileName), list);
}

// A second server on the same program folder refuses to start, so it cannot save its stale copy
// of the block list over an address the first one has just blocked.
TEST_F(DataSafety, ASecondServerOnTheSameFolderRefusesToStart) {
  Launch();
  ProgramResult second = RunProgram({ServerProgram(), "--headless", "--home", home.path().string()});
  EXPECT_EQ(second.exitCode, kExitNotStarted) << second.out;
  EXPECT_NE(second.err.find("another server (process " + std::to_string(server->Pid()) + ") is running with the program folder"),
            std::string::npos)
      << second.err;
  ASSERT_EQ(Ctl({"block", "10.3.3.3"}).exitCode, 0);
  Stop();
  EXPECT_EQ(home.Read(kBlockIPListFileName), "10.3.3.3\r\n");
}

// Values that cannot be used are replaced with a warning; junk lines of BlockIPList.txt are
// skipped with a warning and moved to BlockIPList.removed.txt by the first save, and --check says
// so beforehand.
TEST_F(DataSafety, BadValuesAreReportedAndNoLineIsLost) {
  home.Write("Config.ini", home.Read("Config.ini") + "GatePort=90x0\r\n");
  home.Write(kBlockIPListFileName, "# spammers\r\n10.5.5.5 # spammer\r\n10.6.6.0/24\r\n1.2.3.4\r\n");
  ProgramResult check = RunProgram({ServerProgram(), "--check", "--home", home.path().string()});
  EXPECT_NE(check.out.find("BlockIPList.txt line 3: '10.6.6.0/24' is not an IPv4 address; the line is skipped and "
                           "blocks nothing, and the next save moves it to BlockIPList.removed.txt"),
            std::string::npos)
      << check.out;

  Launch();
  EXPECT_NE(server->Output().find("警告: Config.ini GatePort=90x0 无效, 使用 9000"), std::string::npos) << server->Output();
  for (const char* line : {"第1行不是IP地址, 已跳过: # spammers", "第2行不是IP地址, 已跳过: 10.5.5.5 # spammer",
                           "第3行不是IP地址, 已跳过: 10.6.6.0/24"}) {
    EXPECT_NE(server->Output().find(line), std::string::npos) << line << "\n" << server->Output();
  }
  ASSERT_EQ(Ctl({"block", "10.9.9.9"}).exitCode, 0);
  EXPECT_EQ(home.Read(kBlockIPListFileName), "1.2.3.4\r\n10.9.9.9\r\n");
  EXPECT_EQ(ReadRemovedLines(home.File("BlockIPList.removed.txt")),
            (std::vector<std::string>{"# spammers", "10.5.5.5 # spammer", "10.6.6.0/24"}));
  Stop();
  EXPECT_EQ(ReadRemovedLines(home.File("BlockIPList.removed.txt")).size(), 3u);
}

// kesh-ctl refuses, as a usage error, any address not written as a client's reads.
TEST_F(DataSafety, KeshCtlBlocksOnlyAddressesAClientCanHave) {
  home.Write(kBlockIPListFileName, "10.0.0.1\r\n");
  Launch();
  for (const char* text : {" 127.0.0.3", "127.000.000.004", "127.0.0.3 ", "1.2.3", "10.6.6.0/24"}) {
    for (bool temp : {false, true}) {
      std::vector<std::string> args = {"block", text};
      if (temp) args.push_back("--temp");
      ProgramResult block = Ctl(args);
      EXPECT_EQ(block.exitCode, kExitUsage) << "'" << text << "'";
      EXPECT_NE(block.err.find(std::string("'") + text + "' is not an IPv4 address"), std::string::npos) << block.err;
    }
  }
  ProgramResult blocked = Ctl({"blocked"});
  Stop();
  EXPECT_EQ(blocked.out.find("127."), std::string::npos) << blocked.out;
  EXPECT_EQ(home.Read(kBlockIPListFileName), "10.0.0.1\r\n");
}

}  // namespace
}  // namespace kesh
