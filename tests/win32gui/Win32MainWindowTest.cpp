// First: it keeps <windows.h> from renaming the operator dialogs' MessageBox.
#include "gui/win32/Win32Api.h"

#include "gui/win32/Win32MainWindow.h"


#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gui/win32/Win32Ui.h"
#include "platform/win32/WideText.h"
#include "support/TempDir.h"
#include "win32gui/Win32TestSupport.h"

namespace kesh {
namespace {

// With MF_BYCOMMAND the lookup also searches the drop-down menus, so one function reads captions
// from any menu.
std::string MenuText(HMENU menu, UINT id) {
  wchar_t text[128] = {};
  GetMenuStringW(menu, id, text, 128, MF_BYCOMMAND);
  return WideToUtf8(text);
}

// An item counts as enabled only when neither the grayed nor the disabled flag is set.
bool MenuEnabled(HMENU menu, UINT id) { return (GetMenuState(menu, id, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED)) == 0; }

// The id goes in wParam with notification code 0 and lParam 0, the way a menu command arrives.
void SendCommand(const TWin32MainWindow& window, UINT id) { SendMessageW(window.Handle(), WM_COMMAND, id, 0); }

// A controller on a temporary program folder whose service can start on any free port.
struct TMainWindowFixture : ::testing::Test {
  void SetUp() override {
    KESH_REQUIRE_WINDOWS();
    // Port 0 lets the service start on any free port.
    home.Write("Config.ini", "[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=0\r\nShowSetPakPassword=0\r\n");
    frm = std::make_unique<TFrmMain>(loop, dialogs, home.path().string());
    window = std::make_unique<TWin32MainWindow>(*frm);
  }
  void TearDown() override {
    // The window is destroyed before the controller it was built on.
    window.reset();
    frm.reset();
  }

  test::TempDir home;
  TEventLoop loop;
  TScriptedDialogs dialogs;
  std::unique_ptr<TFrmMain> frm;
  std::unique_ptr<TWin32MainWindow> window;
};

TEST_F(TMainWindowFixture, MenuCarriesTheCommandsCaptions) {
  struct Item {
    UINT id;
    const char* caption;
  };
  const std::vector<Item> items = {
      {kCmdControlStart, "启动服务(&S)"},          {kCmdControlStop, "停止服务(&T)"},
      {kCmdControlReloadData, "重新加载Data目录文件"}, {kCmdControlReloadMap, "重新加载Map目录文件"},
      {kCmdControlReloadWav, "重新加载Wav目录文件"},   {kCmdControlClearLog, "清除日志(&C)"},
      {kCmdControlExit, "退出(&E)"},               {kCmdViewLog, "查看日志(&L)"},
      {kCmdViewFiles, "查看文件(&F)"},             {kCmdOptionGeneral, "基本设置(&G)"},
      {kCmdOptionIPFilter, "安全过滤(&S)"},        {kCmdHelpAbout, "关于(&A)"},
  };
  for (const Item& item : items) EXPECT_EQ(MenuText(window->Menu(), item.id), item.caption) << item.id;
  const std::vector<std::string> bar = {"控制(&C)", "查看(&V)", "选项(&O)", "帮助(&H)"};
  ASSERT_EQ(GetMenuItemCount(window->Menu()), static_cast<int>(bar.size()));
  for (size_t i = 0; i < bar.size(); ++i) {
    wchar_t text[64] = {};
    GetMenuStringW(window->Menu(), static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    EXPECT_EQ(WideToUtf8(text), bar[i]);
  }
}

TEST_F(TMainWindowFixture, ClientAreaAndStatusPanelsHaveTheirDesignSizes) {
  const int dpi = WindowDpi(window->Handle());
  RECT client{};
  GetClientRect(window->Handle(), &client);
  EXPECT_EQ(client.right - client.left, Scale(488, dpi));
  EXPECT_EQ(client.bottom - client.top, Scale(310, dpi));
  std::vector<int> edges(4);
  // SB_GETPARTS returns the number of panels and fills each panel's right edge: 50, 100, 200 and
  // 250 units, scaled.
  ASSERT_EQ(SendMessageW(window->StatusBar(), SB_GETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data())), 4);
  EXPECT_EQ(edges, (std::vector<int>{Scale(50, dpi), Scale(100, dpi), Scale(200, dpi), Scale(250, dpi)}));
  RECT label{};
  GetWindowRect(window->LabelSendBlockSize(), &label);
  POINT origin{label.left, label.top};
  ScreenToClient(window->Handle(), &origin);
  EXPECT_EQ(origin.x, Scale(16, dpi));
  EXPECT_EQ(origin.y, Scale(8, dpi));
}

TEST_F(TMainWindowFixture, RendersTheControllersStateAndForwardsMenuCommands) {
  EXPECT_EQ(GetText(window->Handle()), frm->Caption());
  // Before the service starts, panel 0 shows "6212" and panel 2 shows zero connected users.
  EXPECT_EQ(window->StatusPanelText(0), "6212");
  EXPECT_EQ(window->StatusPanelText(2), "连接用户:0");
  EXPECT_TRUE(MenuEnabled(window->Menu(), kCmdControlStart));
  // No hook for the other windows yet: their items are disabled and do nothing.
  EXPECT_FALSE(MenuEnabled(window->Menu(), kCmdOptionGeneral));

  SendCommand(*window, kCmdControlStart);
  ASSERT_TRUE(frm->ServiceStarted());
  // Once the service has started, start is disabled and stop is enabled.
  EXPECT_FALSE(MenuEnabled(window->Menu(), kCmdControlStart));
  EXPECT_TRUE(MenuEnabled(window->Menu(), kCmdControlStop));
  frm->ShowLogLines();
  frm->Timer1Timer();
  // The controller's log and timer steps run first, and Render then copies the new state into the
  // window.
  window->Render();
  EXPECT_NE(GetText(window->MemoLog()).find("服务器启动成功..."), std::string::npos);
  EXPECT_EQ(window->StatusPanelText(1), "已启动");
  EXPECT_EQ(window->StatusPanelText(0), frm->StatusPanel(0));
  EXPECT_EQ(GetText(window->LabelSendBlockSize()), frm->LabelSendBlockSize());

  // The clear-log question from the menu and from a double-click on the pane; only OK clears.
  struct ClearCase {
    const char* how;
    TDialogResult answer;
    bool cleared;
  };
  for (const ClearCase& c : std::vector<ClearCase>{{"menu", TDialogResult::Cancel, false},
                                                   {"double-click", TDialogResult::Cancel, false},
                                                   {"menu", TDialogResult::Ok, true}}) {
    // Each case first puts fresh lines in the log pane, so with a Cancel answer the pane is not
    // empty.
    frm->AboutCommand();
    frm->ShowLogLines();
    window->Render();
    const size_t asked = dialogs.Asked().size();
    // The answer is queued before the command or double-click asks the question.
    dialogs.AnswerMessage(c.answer);
    if (std::string(c.how) == "menu") {
      SendCommand(*window, kCmdControlClearLog);
    } else {
      // A double-click at client point (5, 5) inside the log pane asks the same clear-log question
      // as the menu.
      SendMessageW(window->MemoLog(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(5, 5));
    }
    // Each route asks exactly one question.
    ASSERT_EQ(dialogs.Asked().size(), asked + 1) << c.how;
    EXPECT_EQ(dialogs.Asked().back().text, "是否确认清除显示的日志信息？");
    EXPECT_EQ(GetText(window->MemoLog()).empty(), c.cleared) << c.how;
  }

  SendCommand(*window, kCmdControlStop);
  EXPECT_FALSE(frm->ServiceStarted());
  // Stopping the service enables the start item again.
  EXPECT_TRUE(MenuEnabled(window->Menu(), kCmdControlStart));
}

TEST_F(TMainWindowFixture, HooksOpenTheOtherWindows) {
  std::vector<std::string> opened;
  window->onShowFiles = [&] { opened.push_back("files"); };
  window->onShowSettings = [&] { opened.push_back("settings"); };
  window->onShowIPFilter = [&] { opened.push_back("filter"); };
  // Render runs after the hooks are set, so their menu items are enabled.
  window->Render();
  // kCmdViewLog is sent as well but opens none of the three, so only three entries are recorded,
  // in the order the commands were sent.
  for (UINT id : {kCmdViewFiles, kCmdOptionGeneral, kCmdOptionIPFilter, kCmdViewLog}) SendCommand(*window, id);
  EXPECT_EQ(opened, (std::vector<std::string>{"files", "settings", "filter"}));
}

TEST_F(TMainWindowFixture, ClosingAsksThenRunsTheCountdownAndDestroysTheWindow) {
  SendCommand(*window, kCmdControlStart);
  ASSERT_TRUE(frm->ServiceStarted());
  // A "No" answer keeps the service running and the window open.
  dialogs.AnswerMessage(TDialogResult::No);
  SendMessageW(window->Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(dialogs.Asked().back().text, "是否确认退出服务器？");
  EXPECT_TRUE(frm->ServiceStarted());
  EXPECT_TRUE(IsWindow(window->Handle()));

  dialogs.AnswerMessage(TDialogResult::Yes);
  HWND handle = window->Handle();
  SendCommand(*window, kCmdControlExit);
  EXPECT_FALSE(frm->ServiceStarted());
  // No client was connected, so the countdown ended at once and posted the final close.
  test::DispatchPending();
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_EQ(window->Handle(), nullptr);
}

}  // namespace
}  // namespace kesh
