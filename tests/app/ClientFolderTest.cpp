// The built server, headless, on client folders as operators really have them: a tree full of
// links that loop back to the client folder, to itself and to the root (the start finishes, the
// names stay few, the program's own Config.ini is never served), and KeshFilePath values that name
// no folder it could serve (the program refuses to start and says why, as --check does).
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>

#include "app/ChildProcess.h"
#include "client/MicroClient.h"
#include "protocol/Messages.h"
#include "protocol/UpdateTypes.h"
#include "support/TempDir.h"

namespace kesh {
namespace {

namespace fs = std::filesystem;
using test::ChildProgram;
using test::CtlProgram;
using test::ProgramResult;
using test::RunProgram;
using test::ServerProgram;

constexpr const char* kConfig = "[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=0\r\nShowSetPakPassword=0\r\n";
constexpr const char* kPassword = "VostRiNel";  // the default login password

class ClientFolder : public ::testing::Test {
 protected:
  int ListeningPort() {
    ProgramResult status = RunProgram({CtlProgram(), "--home", home.path().string(), "status", "--json"});
    size_t at = status.out.find("\"port\":");
    return at == std::string::npos ? 0 : std::stoi(status.out.substr(at + 7));
  }
  // The reply code of a whole-file request for `name`.
  uint16_t Fetch(TMicroClient& client, TUpdateDirectory directory, const std::string& name) {
    TFetchedReply reply;
    if (!client.SendRequest(utFiles, directory, 0, name) || !client.ReadReply(reply)) return 0;
    return reply.Header.Code;
  }

  test::TempDir home;
  test::TempDir output;  // outside the home, so the server never lists its own output
};

TEST_F(ClientFolder, LinksThatLoopEndTheStartAndNeverServeTheProgramsOwnFiles) {
  home.Write("Config.ini", kConfig);
  home.Write("Data/readme.txt", "hello");
  home.Write("Map/m1.map", "map");
  fs::create_directory_symlink("..", home.File("Data/loop"));
  fs::create_directory_symlink(".", home.File("Data/a"));
  fs::create_directory_symlink(".", home.File("Data/b"));
  fs::create_directory_symlink("/", home.File("Map/root"));
  fs::create_directory(home.File("Graphics"));
  fs::create_directory_symlink("/", home.File("Graphics/root"));
  fs::create_symlink("../Config.ini", home.File("Data/settings.txt"));

  ChildProgram server({ServerProgram(), "--headless", "--home", home.path().string()}, output.File("server.out"));
  ASSERT_TRUE(server.WaitForOutput("服务器启动成功...")) << server.Output();
  const std::string root = home.path().string() + "/";
  EXPECT_TRUE(server.WaitForOutput("加载" + root + "Data目录完成(Wzl:0 Files:1)...")) << server.Output();
  EXPECT_TRUE(server.WaitForOutput("加载" + root + "Map目录完成(1)...")) << server.Output();
  EXPECT_TRUE(server.WaitForOutput("Data/loop (a folder the scan is already inside)")) << server.Output();

  TMicroClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", ListeningPort())) << client.Error();
  ASSERT_EQ(client.Login(kPassword), kReplyLoginAccepted) << client.Error();
  EXPECT_EQ(Fetch(client, dtData, "Data\\readme.txt"), kReplyPackedData);
  EXPECT_EQ(Fetch(client, dtData, "Data\\loop\\Config.ini"), kReplyNotAvailable);
  EXPECT_EQ(Fetch(client, dtData, "Data\\settings.txt"), kReplyNotAvailable);
  EXPECT_EQ(Fetch(client, dtData, "Data\\a\\readme.txt"), kReplyNotAvailable);

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);

  // The configuration check names what the scan skipped, as warnings.
  ProgramResult check = RunProgram({ServerProgram(), "--check", "--home", home.path().string()});
  EXPECT_NE(check.out.find("warning  Client folder scan: 跳过: " + root + "Data/loop (a folder the scan is already inside)"),
            std::string::npos)
      << check.out;
}

TEST_F(ClientFolder, AFolderThatCannotBeServedStopsTheHeadlessProgramWithTheReasonCheckSaysTheSame) {
  home.Write("afile", "not a folder");
  const std::string root = home.path().string() + "/";
  struct Case {
    std::string keshFilePath;
    std::string reason;
  } cases[] = {
      {"missing", "the client folder " + root + "missing/ does not exist"},
      {"afile", root + "afile is a file, not a folder"},
      {"D:\\GameClient\\", "'D:\\GameClient\\' is a Windows path"},
      {"client\\", "'client\\' is a Windows path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keshFilePath);
    home.Write("Config.ini", std::string(kConfig) + "KeshFilePath=" + c.keshFilePath + "\r\n");
    ProgramResult run = RunProgram({ServerProgram(), "--headless", "--home", home.path().string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("KeshFilePath in Config.ini: " + c.reason), std::string::npos) << run.err;
    ProgramResult check = RunProgram({ServerProgram(), "--check", "--home", home.path().string()});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_NE(check.out.find(c.reason), std::string::npos) << check.out;
  }
}

TEST_F(ClientFolder, ARelativeKeshFilePathIsBelowTheProgramFolderWhereverTheServerIsStarted) {
  home.Write("Config.ini", std::string(kConfig) + "KeshFilePath=client\r\n");
  home.Write("client/Data/readme.txt", "hello");
  // The test runs from the build folder; the program folder is elsewhere.
  ASSERT_NE(fs::current_path(), home.path());
  ChildProgram server({ServerProgram(), "--headless", "--home", home.path().string()}, output.File("server.out"));
  ASSERT_TRUE(server.WaitForOutput("服务器启动成功...")) << server.Output();
  EXPECT_TRUE(server.WaitForOutput("加载" + home.path().string() + "/client/Data目录完成(Wzl:0 Files:1)..."))
      << server.Output();
  TMicroClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", ListeningPort())) << client.Error();
  ASSERT_EQ(client.Login(kPassword), kReplyLoginAccepted) << client.Error();
  EXPECT_EQ(Fetch(client, dtData, "Data\\readme.txt"), kReplyPackedData);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
}

// Plain files hold no descriptor: a client folder with many more files than the open-files limit
// still starts, listens and serves (the limit is lowered for the server alone, by its shell).
TEST_F(ClientFolder, MoreFilesThanTheOpenFilesLimitStillStartAndServe) {
  constexpr int kLimit = 64;
  constexpr int kFolders = 4;
  constexpr int kFilesPerFolder = 50;
  home.Write("Config.ini", kConfig);
  for (int folder = 0; folder < kFolders; ++folder) {
    for (int file = 0; file < kFilesPerFolder; ++file) {
      home.Write("Data/f" + std::to_string(folder) + "/" + std::to_string(file) + ".txt", "file " + std::to_string(file));
    }
  }
  const std::string command = "ulimit -n " + std::to_string(kLimit) + " && exec \"$0\" --headless --home \"$1\"";
  ChildProgram server({"/bin/sh", "-c", command, ServerProgram(), home.path().string()}, output.File("server.out"));
  ASSERT_TRUE(server.WaitForOutput("服务器启动成功...")) << server.Output();
  EXPECT_TRUE(server.WaitForOutput("Files:" + std::to_string(kFolders * kFilesPerFolder) + ")")) << server.Output();

  TMicroClient client;
  ASSERT_TRUE(client.Connect("127.0.0.1", ListeningPort())) << client.Error();
  ASSERT_EQ(client.Login(kPassword), kReplyLoginAccepted) << client.Error();
  for (const char* name : {"Data\\f0\\0.txt", "Data\\f3\\49.txt", "Data\\f2\\17.txt"}) {
    EXPECT_EQ(Fetch(client, dtData, name), kReplyPackedData) << name;
  }
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_EQ(server.Output().find("Too many open files"), std::string::npos) << server.Output();
}

// --check counts the names that came from Windows in GBK bytes (served by their GBK wire names).
TEST_F(ClientFolder, CheckCountsNamesStoredInGbk) {
  home.Write("Config.ini", kConfig);
  home.Write("Data/readme.txt", "hello");
  home.Write("Data/\xD6\xD0\xCE\xC4.txt", "gbk");  // 中文.txt
  home.Write("Data/\xB5\xD8\xCD\xBC/a.txt", "gbk folder");  // 地图/a.txt
  ProgramResult check = RunProgram({ServerProgram(), "--check", "--home", home.path().string()});
  EXPECT_NE(check.out.find("Data: 2 names in GBK (copied from Windows)"), std::string::npos) << check.out;
}

}  // namespace
}  // namespace kesh
