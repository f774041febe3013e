// TFrmFilesDlg: the "所有文件" window's behaviour without a toolkit: the providers' file lists on
// four read-only pages, and the archive password grid with a verdict per archive, its edits, its
// save to Pak.txt and the check box that stops the window from showing at every start.
// Owns the memos' lines and the grid's cells. Borrows, through TFilesDlgSources, the providers,
// the password list, the settings and the dialogs; the caller owns them and they outlive the
// window. The controller (service start, the Data reload) and the "查看文件(&F)" command create
// it and call Open; the Qt view renders the pages and the grid and forwards edits and clicks.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "settings/MShare.h"
#include "platform/Dialogs.h"
#include "resources/PakPasswords.h"
#include "resources/ResourcesFile.h"
#include "resources/ResourcesPak.h"
#include "resources/ResourcesWzl.h"

namespace kesh {

// The window's fixed texts.
inline constexpr const char* kFilesDlgCaption = "所有文件";
inline constexpr const char* kShowSetPakPasswordCaption = "下次启动时不再显示";
inline constexpr const char* kButtonSaveCaption = "保存";
inline constexpr const char* kStringGridPakHint =
    "每一个Pak文件需要设置正确的读取密码，否则微端无法正常读取该Pak文件";

// The status column's texts.
inline constexpr const char* kPasswordRightText = "密码正确";
inline constexpr const char* kPasswordWrongText = "密码错误";
inline constexpr const char* kPasswordUnknownText = "未知";

// The pages, in the page control's order.
enum TFilesDlgPage : int { fpWzl = 0, fpPak = 1, fpMap = 2, fpWav = 3, fpOther = 4 };
inline constexpr int kFilesDlgPageCount = 5;
// "Wzl", "Pak", "Map", "Wav", "其他"; null outside the pages.
const char* FilesDlgPageCaption(int pageIndex);

// The password grid's columns, their widths in pixels, its row height and where a cell's text is
// drawn from the cell's top left corner.
enum TPakGridColumn : int { pgcIndex = 0, pgcFile = 1, pgcPassword = 2, pgcStatus = 3 };
inline constexpr int kPakGridColumnCount = 4;
inline constexpr std::array<int, kPakGridColumnCount> kPakGridColumnWidths = {58, 559, 212, 95};
inline constexpr int kPakGridRowHeight = 20;
inline constexpr int kPakGridTextLeft = 2;
inline constexpr int kPakGridTextTop = 3;

// The text colour of a grid row, from its status cell (the view maps it to a colour; every cell
// is filled with the window's background).
enum class TPakStatusColour { Black, Blue, Red };

// The status text of a verdict: right (either generation), wrong, or unknown.
const char* PasswordStatusText(TPakPasswordVerdict verdict);

// What the window works on; every member is owned by the caller and outlives the window.
struct TFilesDlgSources {
  TResourceWzlList& wzl;
  TResourcePakList& pak;
  TResourceFileList& map;
  TResourceFileList& wav;
  TResourceFileList& data;
  TPakPasswordList& passwords;  // knows its Pak.txt
  TSettings& settings;
  std::string configPath;       // Config.ini, rewritten when the check box changes
  IOperatorDialogs& dialogs;    // reports a Config.ini or Pak.txt that could not be written
};

class TFrmFilesDlg {
 public:
  using TGridRow = std::array<std::string, kPakGridColumnCount>;

  explicit TFrmFilesDlg(const TFilesDlgSources& sources);

  // Fills the pages and the grid and selects `activePageIndex` (a page outside the control
  // selects the first). An empty password list first gets every archive name, in memory only.
  // The check box shows only on the archive page, unchecked; the save button starts disabled.
  // The view then shows the window modally.
  void Open(int activePageIndex);

  // One row per password line after the fixed row: number, name, password, status, where the
  // status is the verdict of the line's password on the archive (the archive is opened to rate it).
  void RefStringGrid();

  // An in-place edit of a cell; the fixed row and cells outside the grid are not editable.
  void StringGridPakSetEditText(int col, int row, const std::string& value);

  // Saves the grid's named rows as the password list (an empty password cell gets the default),
  // aligns the list with the archives found, writes Pak.txt and rates the rows again. Returns
  // whether Pak.txt was written; when not, the operator is told and the button stays enabled.
  bool ButtonSaveClick();

  // The check box's state as the operator left it; the view sets it through here, which runs the
  // click handler when the state changes.
  void SetCheckBoxShowSetPakPassword(bool checked);
  // Stores "show the window at start" as the box's opposite and writes Config.ini at once.
  void CheckBoxShowSetPakPasswordClick();

  // State the view shows.
  int ActivePageIndex() const { return m_nActivePageIndex; }
  void SetActivePageIndex(int pageIndex);
  bool CheckBoxVisible() const { return m_boCheckBoxVisible; }
  bool CheckBoxShowSetPakPassword() const { return m_boShowSetPakPasswordChecked; }
  bool ButtonSaveEnabled() const { return m_boButtonSaveEnabled; }

  // The grid, fixed row first.
  const std::vector<TGridRow>& Cells() const { return m_Cells; }
  int RowCount() const { return static_cast<int>(m_Cells.size()); }
  // The text of a cell; empty outside the grid.
  const std::string& Cell(int col, int row) const;
  // The text colour of every cell of `row`, chosen by the row's status cell as it reads now.
  TPakStatusColour RowColour(int row) const;

  // The read-only memos' lines.
  const std::vector<std::string>& MemoWzl() const { return m_MemoWzl; }
  const std::vector<std::string>& MemoMap() const { return m_MemoMap; }
  const std::vector<std::string>& MemoWav() const { return m_MemoWav; }
  const std::vector<std::string>& MemoFile() const { return m_MemoFile; }

 private:
  bool IsEditableCell(int col, int row) const;

  TFilesDlgSources m_Sources;
  std::vector<TGridRow> m_Cells;
  std::vector<std::string> m_MemoWzl;
  std::vector<std::string> m_MemoMap;
  std::vector<std::string> m_MemoWav;
  std::vector<std::string> m_MemoFile;
  int m_nActivePageIndex = fpWzl;
  bool m_boCheckBoxVisible = false;
  bool m_boShowSetPakPasswordChecked = false;
  bool m_boButtonSaveEnabled = false;
};

}  // namespace kesh
