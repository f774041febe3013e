// The settings window's Win32 view on a real controller's settings: the edits show the settings
// in the tab order of the layout, typing reaches the logic, a failed OK reports and keeps the
// window, a good one writes Config.ini and ends the modal loop.
// First: it keeps <windows.h> from renaming the operator dialogs' MessageBox.
#include "gui/win32/Win32Api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Main.h"
#include "gui/win32/Win32GeneralConfigWindow.h"
#include "gui/win32/Win32Ui.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "support/TempDir.h"
#include "win32gui/Win32TestSupport.h"

namespace kesh {
namespace {

using F = TGeneralConfigField;

// Types `text` over the edit's whole content, as the operator does: the edit tells its window.
void TypeOver(HWND edit, const std::string& text) { SetText(edit, text); }

class Win32GeneralConfigWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KESH_REQUIRE_WINDOWS();
    // The client folder path ends in '/' and is created on disk, so the settings name a folder
    // that exists; the first test expects the path edit to show this string unchanged.
    client = home.path().string() + "/client/";
    std::filesystem::create_directories(client);
    // The settings are filled before the view is built and opened, so the edits are first filled
    // from these distinct values, which the tests look for one by one.
    TSettings& settings = frm.Context().settings;
    settings.KeshFilePath = client;
    settings.ServerAddr = "0.0.0.0";
    settings.ServerPort = 7100;
    settings.GateAddr = "127.0.0.1";
    settings.GatePort = 9100;
    settings.ServerHost = "game.example.org";
    settings.Password = "secret";
    settings.Resources = "Extra";
    view = std::make_unique<TWin32GeneralConfigWindow>(form, nullptr);
    // Every test starts with the window already open.
    view->Open();
  }
  void ClickOK() {
    // Sent, not posted, so the OK handling has finished when this returns; the button handle goes
    // in lParam as a real click would send it.
    SendMessageW(view->Handle(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(view->ButtonOK()));
  }
  std::string ConfigValue(const char* key) { return TIniFile(frm.Context().ConfigPath()).ReadString("Setup", key, "<none>"); }

  test::TempDir home;
  std::string client;
  TEventLoop loop;
  TScriptedDialogs dialogs;
  // Members are built in declaration order: the temporary folder, loop and dialogs must exist
  // before the controller that takes them, and the controller before the form that takes its
  // settings and config path.
  TFrmMain frm{loop, dialogs, home.path().string()};
  // The form works on the controller's own settings object, so an accepted OK shows up in
  // frm.Context().settings.
  TfrmGeneralConfig form{frm.Context().settings, frm.Context().ConfigPath(), dialogs};
  std::unique_ptr<TWin32GeneralConfigWindow> view;
};

TEST_F(Win32GeneralConfigWindowTest, OpenShowsTheSettingsInTheLayoutsTabOrder) {
  EXPECT_EQ(GetText(view->Handle()), "基本设置");
  const int dpi = WindowDpi(view->Handle());
  RECT clientArea{};
  GetClientRect(view->Handle(), &clientArea);
  // The client area is the layout's 423 by 289 units scaled to the window's DPI.
  EXPECT_EQ(clientArea.right, Scale(423, dpi));
  EXPECT_EQ(clientArea.bottom, Scale(289, dpi));
  EXPECT_EQ(GetText(view->ButtonOK()), "确定(&O)");
  struct Field {
    F field;
    std::string text;
  };
  const std::vector<Field> fields = {
      {F::EditKeshPath, client},      {F::EditGateIPaddr, "127.0.0.1"},       {F::EditGatePort, "9100"},
      {F::EditServerIPaddr, "0.0.0.0"}, {F::EditServerPort, "7100"},        {F::EditServerHost, "game.example.org"},
      {F::EditResourcesDir, "Extra"}, {F::EditPassWord, "secret"},
  };
  // Ports appear as plain decimal text, for example 9100 for the gate port.
  for (const Field& field : fields) EXPECT_EQ(GetText(view->Edit(field.field)), field.text);
  // Tab order: the fields top to bottom (the browse button right after the client folder), then OK.
  std::vector<HWND> expected = {view->Edit(F::EditKeshPath)};
  expected.push_back(GetDlgItem(view->Handle(), TWin32GeneralConfigWindow::kIdEditKeshPathButton));
  for (size_t i = 1; i < fields.size(); ++i) expected.push_back(view->Edit(fields[i].field));
  expected.push_back(view->ButtonOK());
  std::vector<HWND> order;
  HWND control = expected.front();
  // One step of GetNextDlgTabItem per expected control, starting at the path edit, so a tab stop
  // that is missing or in the wrong place shows up in the compared vector.
  for (size_t i = 0; i < expected.size(); ++i, control = GetNextDlgTabItem(view->Handle(), control, FALSE)) {
    order.push_back(control);
  }
  EXPECT_EQ(order, expected);
  // Opening the window asks the operator nothing.
  EXPECT_TRUE(dialogs.Asked().empty());
}

TEST_F(Win32GeneralConfigWindowTest, MovedToAMonitorOfAnotherDpiTheControlsScaleAgain) {
  constexpr int kOtherDpi = 192;
  RECT suggested{10, 20, 10 + 900, 20 + 700};
  // 192 DPI is twice the usual 96, and the suggested rectangle is 900 by 700 at (10, 20).
  SendMessageW(view->Handle(), WM_DPICHANGED, MAKEWPARAM(kOtherDpi, kOtherDpi), reinterpret_cast<LPARAM>(&suggested));
  RECT button{};
  GetWindowRect(view->ButtonOK(), &button);
  POINT origin{button.left, button.top};
  ScreenToClient(view->Handle(), &origin);
  // The OK button's design position (335, 256) and width 80 are scaled to the new DPI, not the one
  // the window opened with.
  EXPECT_EQ(origin.x, Scale(335, kOtherDpi));
  EXPECT_EQ(origin.y, Scale(256, kOtherDpi));
  EXPECT_EQ(button.right - button.left, Scale(80, kOtherDpi));
  RECT frame{};
  GetWindowRect(view->Handle(), &frame);
  // The frame takes the left edge and width of the suggested rectangle.
  EXPECT_EQ(frame.left, 10);
  EXPECT_EQ(frame.right - frame.left, 900);
}

TEST_F(Win32GeneralConfigWindowTest, AFailedOKReportsKeepsTheWindowAndStoresNothing) {
  struct Row {
    F field;
    std::string text;
    const char* message;
  };
  const std::vector<Row> rows = {
      {F::EditKeshPath, "", "客户端路径设置错误！！！"},
      {F::EditServerIPaddr, "server.example.org", "服务器地址设置错误！！！"},
      {F::EditGateIPaddr, "1.2.3", "网关地址设置错误！！！"},
      {F::EditServerPort, "65536", "服务器端口设置错误！！！"},
      {F::EditGatePort, "-1", "网关端口设置错误！！！"},
      {F::EditServerHost, "   ", "登录器连接地址设置错误！！！"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    HWND edit = view->Edit(row.field);
    const std::string good = GetText(edit);
    TypeOver(view->Edit(F::EditPassWord), "changed");
    TypeOver(edit, row.text);
    ClickOK();
    ASSERT_FALSE(dialogs.Asked().empty());
    // The rows cover an empty path, a host name where an address is needed, a three-part address,
    // a port one above 65535, a negative port and a host made only of spaces.
    EXPECT_EQ(dialogs.Asked().back().text, row.message);
    EXPECT_EQ(dialogs.Asked().back().title, "错误信息");
    // The form moves focus to the field that failed.
    EXPECT_EQ(form.FocusedField(), row.field);
    EXPECT_FALSE(view->ModalDone());
    EXPECT_EQ(GetText(edit), row.text);
    EXPECT_EQ(frm.Context().settings.Password, "secret");
    // The fixture never writes Config.ini, so its absence shows the failed OK wrote nothing.
    EXPECT_FALSE(FileExists(frm.Context().ConfigPath()));
    TypeOver(edit, good);
  }
}

TEST_F(Win32GeneralConfigWindowTest, AGoodOKStoresTheTypedSettingsWritesConfigIniAndCloses) {
  TypeOver(view->Edit(F::EditServerIPaddr), " 127.0.0.1 ");
  // 0 and 65535 are the edge ports that must still be accepted.
  TypeOver(view->Edit(F::EditServerPort), "0");
  TypeOver(view->Edit(F::EditGatePort), "65535");
  TypeOver(view->Edit(F::EditServerHost), "update.example.org");
  TypeOver(view->Edit(F::EditResourcesDir), "Res2");
  TypeOver(view->Edit(F::EditPassWord), " pass word ");
  ClickOK();
  EXPECT_TRUE(dialogs.Asked().empty());
  EXPECT_TRUE(view->ModalDone());
  EXPECT_EQ(frm.Context().settings.Password, " pass word ");
  const std::vector<std::pair<const char*, std::string>> keys = {
      {"ServerAddr", "127.0.0.1"}, {"ServerPort", "0"}, {"GatePort", "65535"},
      {"ServerHost", "update.example.org"}, {"Resources", "Res2"},
  };
  for (const auto& [key, value] : keys) EXPECT_EQ(ConfigValue(key), value) << key;
}

TEST_F(Win32GeneralConfigWindowTest, AReservedResourcesNameTypedIsReplacedInTheEdit) {
  // The answer is queued first because the message box opens while the text is being typed.
  dialogs.AnswerMessage(TDialogResult::Ok);
  TypeOver(view->Edit(F::EditResourcesDir), "Map");
  ASSERT_EQ(dialogs.Asked().size(), 1u);
  EXPECT_EQ(dialogs.Asked().back().text, "目录名称不能是“Data”“Map”“Wav”！！！");
  // Both the edit and the form's field now hold "Resources" in place of the reserved name.
  EXPECT_EQ(GetText(view->Edit(F::EditResourcesDir)), "Resources");
  EXPECT_EQ(form.EditResourcesDir, "Resources");
}

}  // namespace
}  // namespace kesh
