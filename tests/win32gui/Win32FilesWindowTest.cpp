// The files window's Win32 view on a controller that has scanned a temporary client folder: the
// pages show the providers' files, the grid shows each archive with its verdict colour, only
// password cells open an editor, typing enables the save button, saving writes Pak.txt, and the
// check box writes Config.ini.
// First: it keeps <windows.h> from renaming the operator dialogs' MessageBox.
#include "gui/win32/Win32Api.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Main.h"
#include "gui/win32/Win32FilesWindow.h"
#include "gui/win32/Win32Ui.h"
#include "platform/IniFile.h"
#include "platform/win32/WideText.h"
#include "resources/PakFormat.h"
#include "support/TempDir.h"
#include "win32gui/Win32TestSupport.h"

namespace kesh {
namespace {

using Strings = std::vector<std::string>;
using W = TWin32FilesWindow;

// An archive of one stored image, made with our writer.
std::string Archive(int generation, const std::string& password) {
  TPakWriteEntry entry;
  entry.kind = TPakEntryKind::Stored;
  entry.data.assign(64, 0x5A);
  entry.info.PixelFormat = pf8bit;
  entry.info.nWidth = 8;
  entry.info.nHeight = 8;
  entry.fileType = ptImage;
  TPakWriteOptions options;
  options.generation = generation;
  options.password = password;
  const std::vector<uint8_t> bytes = BuildPakArchive(options, {entry});
  return std::string(bytes.begin(), bytes.end());
}

std::string GridText(HWND grid, int row, int col) {
  wchar_t text[512] = {};
  LVITEMW item{};
  item.iSubItem = col;
  item.pszText = text;
  item.cchTextMax = 512;
  SendMessageW(grid, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return WideToUtf8(text);
}

class Win32FilesWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KESH_REQUIRE_WINDOWS();
    home.Write("Config.ini", "[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=0\r\nShowSetPakPassword=0\r\n");
    home.Write("ZaverUI.Pak", Archive(0, "vostrinel"));
    home.Write("Resources/Data/beta1.pak", Archive(1, "beta"));
    home.Write("Resources/Data/junk.pak", std::string(300, 'j'));  // no signature known
    home.Write("Map/0.map", "map");
    frm.BeginService();
    ASSERT_TRUE(frm.ServiceStarted());
    view = std::make_unique<W>(form, nullptr);
  }
  // The grid row of an archive; -1 when it is not shown.
  int RowOf(const std::string& name) const {
    for (int row = 0; row < ListView_GetItemCount(view->Grid()); ++row) {
      if (GridText(view->Grid(), row, pgcFile) == name) return row;
    }
    return -1;
  }
  // A double-click on a grid cell, as the grid reports it.
  void DoubleClick(int row, int col) {
    NMITEMACTIVATE activate{};
    activate.hdr.hwndFrom = view->Grid();
    activate.hdr.idFrom = W::kIdGrid;
    activate.hdr.code = NM_DBLCLK;
    activate.iItem = row;
    activate.iSubItem = col;
    SendMessageW(view->Handle(), WM_NOTIFY, W::kIdGrid, reinterpret_cast<LPARAM>(&activate));
  }
  void Click(HWND button, int id) {
    SendMessageW(view->Handle(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
  }
  // The server spells the client folder with '/' on every system.
  std::string Home() const { return home.path().generic_string() + "/"; }

  test::TempDir home;
  TEventLoop loop;
  TScriptedDialogs dialogs;
  TFrmMain frm{loop, dialogs, home.path().string()};
  TServerContext& context = frm.Context();
  TFrmFilesDlg form{TFilesDlgSources{context.wzl, context.pak, context.map, context.wav, context.data,
                                     context.passwords, context.settings, context.ConfigPath(), dialogs}};
  std::unique_ptr<W> view;
};

TEST_F(Win32FilesWindowTest, PagesShowTheProvidersFilesAndTheGridEachArchivesVerdict) {
  view->Open(fpMap);
  EXPECT_EQ(GetText(view->Handle()), "所有文件");
  Strings captions;
  for (int page = 0; page < TabCtrl_GetItemCount(view->Pages()); ++page) {
    wchar_t text[32] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 32;
    SendMessageW(view->Pages(), TCM_GETITEMW, static_cast<WPARAM>(page), reinterpret_cast<LPARAM>(&item));
    captions.push_back(WideToUtf8(text));
  }
  EXPECT_EQ(captions, (Strings{"Wzl", "Pak", "Map", "Wav", "其他"}));
  EXPECT_EQ(TabCtrl_GetCurSel(view->Pages()), fpMap);
  // Only the selected page's controls are shown (the window itself is still hidden).
  auto shown = [](HWND control) { return (GetWindowLongPtrW(control, GWL_STYLE) & WS_VISIBLE) != 0; };
  EXPECT_TRUE(shown(view->Memo(fpMap)));
  EXPECT_FALSE(shown(view->Memo(fpWzl)));
  EXPECT_FALSE(shown(view->Grid()));
  EXPECT_FALSE(shown(view->CheckBox()));
  EXPECT_NE(GetWindowLongPtrW(view->Memo(fpMap), GWL_STYLE) & ES_READONLY, 0);
  EXPECT_EQ(GetText(view->Memo(fpMap)), Home() + "Map/0.map");

  const int dpi = WindowDpi(view->Handle());
  const int widths[] = {58, 559, 212, 95};
  for (int col = 0; col < kPakGridColumnCount; ++col) EXPECT_EQ(ListView_GetColumnWidth(view->Grid(), col), Scale(widths[col], dpi));
  struct Row {
    std::string name;
    const char* status;
    COLORREF colour;
  };
  const Row rows[] = {
      {Home() + "ZaverUI.Pak", "密码正确", RGB(0, 0, 255)},
      {Home() + "Resources/Data/beta1.pak", "密码错误", RGB(255, 0, 0)},
      {Home() + "Resources/Data/junk.pak", "未知", RGB(0, 0, 0)},
  };
  ASSERT_EQ(ListView_GetItemCount(view->Grid()), 3);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int at = RowOf(row.name);
    ASSERT_GE(at, 0);
    EXPECT_EQ(GridText(view->Grid(), at, pgcIndex), std::to_string(at));
    EXPECT_EQ(GridText(view->Grid(), at, pgcStatus), row.status);
    EXPECT_EQ(W::StatusColour(form.RowColour(at + 1)), row.colour);
  }
  EXPECT_FALSE(IsWindowEnabled(view->ButtonSave()));
}

TEST_F(Win32FilesWindowTest, OnlyPasswordCellsAreEditedInPlaceAndSavingWritesPakTxt) {
  view->Open(fpPak);
  const int beta = RowOf(Home() + "Resources/Data/beta1.pak");
  ASSERT_GE(beta, 0);
  for (int col : {pgcIndex, pgcFile, pgcStatus}) {
    DoubleClick(beta, col);
    EXPECT_EQ(view->CellEditor(), nullptr) << col;
  }
  DoubleClick(beta, pgcPassword);
  ASSERT_NE(view->CellEditor(), nullptr);
  // Typing enables the save button before the edit ends.
  SetText(view->CellEditor(), "beta");
  EXPECT_EQ(form.Cell(pgcPassword, beta + 1), "beta");
  EXPECT_TRUE(IsWindowEnabled(view->ButtonSave()));
  Click(view->ButtonSave(), W::kIdButtonSave);
  EXPECT_EQ(view->CellEditor(), nullptr);
  EXPECT_FALSE(IsWindowEnabled(view->ButtonSave()));
  EXPECT_EQ(GridText(view->Grid(), beta, pgcPassword), "beta");
  EXPECT_EQ(GridText(view->Grid(), beta, pgcStatus), "密码正确");
  EXPECT_NE(home.Read("Pak.txt").find("beta1.pak|beta\r\n"), std::string::npos);
}

TEST_F(Win32FilesWindowTest, TheCheckBoxStopsTheWindowFromShowingAtStart) {
  context.settings.ShowSetPakPassword = true;
  view->Open(fpPak);
  EXPECT_EQ(GetText(view->CheckBox()), "下次启动时不再显示");
  EXPECT_EQ(SendMessageW(view->CheckBox(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  SendMessageW(view->CheckBox(), BM_SETCHECK, BST_CHECKED, 0);
  Click(view->CheckBox(), W::kIdCheckBox);
  EXPECT_FALSE(context.settings.ShowSetPakPassword);
  EXPECT_FALSE(TIniFile(context.ConfigPath()).ReadBool("Setup", "ShowSetPakPassword", true));
  EXPECT_TRUE(dialogs.Asked().empty());
}

}  // namespace
}  // namespace kesh
