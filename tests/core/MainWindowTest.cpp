#include <gtest/gtest.h>

#include "core/Main.h"
#include "support/TempDir.h"

namespace kesh {
namespace {

TEST(MainWindowText, SizeAndRateSwitchUnitsAtTheirBounds) {
  struct Case {
    int64_t bytes;
    const char* size;
  } sizes[] = {
      {0, "(Data: 0.0 MB)"},
      {1073741823, "(Data: 1024.0 MB)"},
      {1073741824, "(Data: 1.00 GB)"},
      {1610612736, "(Data: 1.50 GB)"},
  };
  for (const Case& c : sizes) EXPECT_EQ(SizeText("Data", c.bytes), c.size) << c.bytes;
  EXPECT_EQ(RateText(0), "0.00 KB/s");
  EXPECT_EQ(RateText(1048575), "1024.00 KB/s");
  EXPECT_EQ(RateText(1048576), "1.00 MB/s");
}

class MainWindow : public ::testing::Test {
 protected:
  MainWindow() {
    home.Write("Config.ini", "[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=0\r\nShowSetPakPassword=0\r\n");
  }
  test::TempDir home;
  TEventLoop loop;
  TScriptedDialogs dialogs;
  TFrmMain frm{loop, dialogs, home.path().string()};
};

TEST_F(MainWindow, StatisticsShowStateSentPendingAndTheLastSecondsRate) {
  frm.Timer1Timer();
  EXPECT_EQ(frm.StatusPanel(0), "6212");  // the listener's own port before the first start
  EXPECT_EQ(frm.StatusPanel(1), "未启动");
  EXPECT_EQ(frm.StatusPanel(2), "连接用户: 0");
  EXPECT_EQ(frm.LabelSendBlockSize(), "已发送数据:(Data: 0.0 MB) (Map: 0.0 MB) (Wav: 0.0 MB)");

  frm.BeginService();
  ASSERT_TRUE(frm.ServiceStarted());
  TServerContext& c = frm.Context();
  c.data.AddPending(3 * 1048576);
  c.data.AddSent(1048576);
  c.wzl.AddPending(1073741824);
  c.wzl.AddSent(1073741824);
  c.map.AddPending(524288);
  frm.Timer1Timer();
  EXPECT_EQ(frm.StatusPanel(0), "0");
  EXPECT_EQ(frm.StatusPanel(1), "已启动");
  EXPECT_EQ(frm.LabelSendBlockSize(), "已发送数据:(Data: 1.00 GB) (Map: 0.0 MB) (Wav: 0.0 MB)");
  EXPECT_EQ(frm.LabeStatusMsg(), "待发送数据:(Data: 2.0 MB) (Map: 0.5 MB) (Wav: 0.0 MB)");
  EXPECT_EQ(frm.StatusPanel(3), "1025.00 MB/s");
  frm.Timer1Timer();  // the rate counts one second only
  EXPECT_EQ(frm.StatusPanel(3), "0.00 KB/s");

  // Stopped: sent totals still refresh, pending and rate keep their last texts.
  frm.EndService();
  frm.Timer1Timer();
  EXPECT_EQ(frm.StatusPanel(1), "未启动");
  EXPECT_EQ(frm.LabelSendBlockSize(), "已发送数据:(Data: 0.0 MB) (Map: 0.0 MB) (Wav: 0.0 MB)");
  EXPECT_EQ(frm.LabeStatusMsg(), "待发送数据:(Data: 2.0 MB) (Map: 0.5 MB) (Wav: 0.0 MB)");
}

// The resources folders' lines show the folder as one path, with one kind of separator.
TEST_F(MainWindow, FolderScanLinesShowTheResourcesFolderAsOnePath) {
  home.Write("Resources/Data/a.txt", "a");
  TakeLogLines();
  frm.BeginService();
  ASSERT_TRUE(frm.ServiceStarted());
  frm.ShowLogLines();
  const std::string folder = home.path().generic_string() + "/";
  for (const char* kind : {"Data", "Map", "Wav"}) {
    SCOPED_TRACE(kind);
    const std::string loading = std::string("] 正在加载Resources/") + kind + "目录...";
    const std::string loaded = "] 加载" + folder + "Resources/" + kind + "目录完成(";
    bool sawLoading = false;
    bool sawLoaded = false;
    for (const std::string& line : frm.LogPane()) {
      sawLoading = sawLoading || line.find(loading) != std::string::npos;
      sawLoaded = sawLoaded || line.find(loaded) != std::string::npos;
      EXPECT_EQ(line.find('\\'), std::string::npos) << line;
    }
    EXPECT_TRUE(sawLoading);
    EXPECT_TRUE(sawLoaded);
  }
}

TEST_F(MainWindow, ClearLogAsksFirstAndAboutLogsTheBanner) {
  TakeLogLines();  // lines of earlier tests in this process
  frm.AboutCommand();
  frm.ShowLogLines();
  ASSERT_EQ(frm.LogPane().size(), 4u);
  dialogs.AnswerMessage(TDialogResult::Cancel);
  frm.ClearLogCommand();
  EXPECT_EQ(frm.LogPane().size(), 4u);
  dialogs.AnswerMessage(TDialogResult::Ok);
  frm.ClearLogCommand();
  EXPECT_TRUE(frm.LogPane().empty());
  ASSERT_EQ(dialogs.Asked().size(), 2u);
  EXPECT_EQ(dialogs.Asked()[0].text, "是否确认清除显示的日志信息？");
  EXPECT_EQ(dialogs.Asked()[0].title, "确认信息");
}

TEST_F(MainWindow, ExitAsksThenStopsTheServiceAndClosesWhenEveryClientIsGone) {
  frm.BeginService();
  bool closed = false;
  frm.SetOnClosed([&] { closed = true; });
  dialogs.AnswerMessage(TDialogResult::No);
  frm.ExitCommand();
  EXPECT_FALSE(frm.Closing());
  EXPECT_TRUE(frm.ServiceStarted());

  dialogs.AnswerMessage(TDialogResult::Yes);
  frm.ExitCommand();
  EXPECT_EQ(dialogs.Asked().back().text, "是否确认退出服务器？");
  EXPECT_EQ(dialogs.Asked().back().title, "提示信息");
  EXPECT_TRUE(frm.Closing());
  EXPECT_FALSE(frm.ServiceStarted());
  EXPECT_EQ(frm.Caption(), "[正在关闭(0/0)]");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(frm.FormCloseQuery());  // a confirmed close passes without asking again
  EXPECT_EQ(dialogs.Asked().size(), 2u);
}

// A stop that arrives while the start scans the folders ends the start before the lists are read
// or aligned: half a scan would drop the password lines of every archive not reached yet, and the
// stop that follows must not save a block list that was never read.
TEST_F(MainWindow, AStartCutShortByAStopWritesNoList) {
  const std::string pakTxt = home.path().string() + "/Resources/Data/a.pak|secret\r\n";
  home.Write("Pak.txt", pakTxt);
  home.Write("BlockIPList.txt", "10.1.1.1\r\n");
  loop.Quit();
  EXPECT_FALSE(frm.BeginService());
  EXPECT_FALSE(frm.ServiceStarted());
  EXPECT_EQ(frm.LastStartError(), "启动被停止信号中断");
  frm.EndService();
  EXPECT_EQ(home.Read("Pak.txt"), pakTxt);
  EXPECT_EQ(home.Read("BlockIPList.txt"), "10.1.1.1\r\n");
}

}  // namespace
}  // namespace kesh
