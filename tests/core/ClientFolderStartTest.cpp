// Where a start finds the client folder: KeshFilePath relative to the program folder (whatever
// the working folder), a folder that cannot be served logged in the window and refused headless,
// and a stop request during the scans that cancels the start.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/Main.h"
#include "settings/ClientFolder.h"
#include "support/TempDir.h"

namespace kesh {
namespace {

constexpr const char* kConfigHead = "[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=0\r\nShowSetPakPassword=0\r\n";

class ClientFolderStart : public ::testing::Test {
 protected:
  void StartWith(const std::string& keshFilePath) {
    home.Write("Config.ini", std::string(kConfigHead) + "KeshFilePath=" + keshFilePath + "\r\n");
    frm.BeginService();
    frm.ShowLogLines();
  }
  bool Logged(const std::string& text) const {
    const std::vector<std::string>& pane = frm.LogPane();
    return std::any_of(pane.begin(), pane.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }
  std::string Home() const { return home.path().string() + "/"; }

  test::TempDir home;
  TEventLoop loop;
  TScriptedDialogs dialogs;
  TFrmMain frm{loop, dialogs, home.path().string()};
};

TEST(ClientFolderSetting, ResolvesAgainstTheProgramFolderAndNamesWhatIsWrong) {
  test::TempDir home;
  home.Write("client/Data/a.txt", "a");
  home.Write("afile", "x");
  const std::string root = home.path().generic_string() + "/";
  struct Case {
    std::string configured;
    std::string resolved;
    std::string problem;  // part of the reason; empty: none
  } cases[] = {
      {"", root, ""},
      {"client", root + "client/", ""},
      {"client/", root + "client/", ""},
      {root + "client", root + "client/", ""},
      {"missing", root + "missing/", "the client folder " + root + "missing/ does not exist"},
      {"afile", root + "afile/", root + "afile is a file, not a folder"},
#ifdef _WIN32
      // Native paths here: backslashes are separators, a drive letter makes a path absolute.
      {"D:\\GameClient\\", "D:/GameClient/", "the client folder D:/GameClient/ does not exist"},
      {"client\\", root + "client/", ""},
      {root + "client\\Data", root + "client/Data/", ""},
      {"d:/client", "d:/client/", "the client folder d:/client/ does not exist"},
#else
      {"D:\\GameClient\\", root + "D:\\GameClient\\/", "'D:\\GameClient\\' is a Windows path"},
      {"client\\", root + "client\\/", "'client\\' is a Windows path"},
      {"d:/client", root + "d:/client/", "is a Windows path"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    std::string resolved = ResolveClientFolder(c.configured, root);
    EXPECT_EQ(resolved, c.resolved);
    std::optional<std::string> problem = ClientFolderProblem(c.configured, resolved);
    if (c.problem.empty()) {
      EXPECT_FALSE(problem) << *problem;
    } else {
      ASSERT_TRUE(problem);
      EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
    }
  }
}

TEST_F(ClientFolderStart, ARelativeFolderLiesBelowTheProgramFolder) {
  home.Write("client/Data/a.txt", "a");
  StartWith("client");
  EXPECT_EQ(frm.Context().settings.KeshFilePath, Home() + "client/");
  EXPECT_TRUE(Logged("加载" + Home() + "client/Data目录完成(Wzl:0 Files:1)..."));
  EXPECT_TRUE(frm.ServiceStarted());
}

TEST_F(ClientFolderStart, TheWindowStartsAndLogsWhatIsWrongHeadlessRefuses) {
  StartWith("D:\\GameClient\\");
  EXPECT_TRUE(frm.ServiceStarted());
#ifdef _WIN32
  // A native path here: what is wrong with it is that the folder is not there.
  EXPECT_TRUE(Logged("客户端目录错误, KeshFilePath: the client folder D:/GameClient/ does not exist"));
#else
  EXPECT_TRUE(Logged("客户端目录错误, KeshFilePath: 'D:\\GameClient\\' is a Windows path"));
#endif
  frm.EndService();

  frm.SetRefuseBadClientFolder(true);
  frm.ClearLogPane();
  StartWith("missing");
  EXPECT_FALSE(frm.ServiceStarted());
  EXPECT_TRUE(Logged("服务器启动失败..."));
  EXPECT_TRUE(Logged("KeshFilePath: the client folder " + Home() + "missing/ does not exist"));
}

TEST_F(ClientFolderStart, AStopRequestDuringTheScansCancelsTheStart) {
  home.Write("Data/a.txt", "a");
  loop.Quit();
  StartWith("");
  EXPECT_FALSE(frm.ServiceStarted());
  EXPECT_TRUE(frm.StartEnabled());
  EXPECT_TRUE(Logged("加载" + Home() + "Data目录完成(Wzl:0 Files:0)..."));  // ended before its first entry
  EXPECT_TRUE(Logged("收到停止请求, 启动已取消..."));
  EXPECT_FALSE(Logged("服务器启动成功..."));
}

}  // namespace
}  // namespace kesh
