#include "admin/FilesConfig.h"

#include <utility>

#include "admin/GeneralConfig.h"
#include "resources/PakFormat.h"

namespace kesh {
namespace {

constexpr int kFixedRows = 1;  // the captions' row
constexpr const char kFieldSeparator = '|';

const TFrmFilesDlg::TGridRow kFixedRow = {"序号", "文件", "密码", "密码状态"};

constexpr const char* kPageCaptions[kFilesDlgPageCount] = {"Wzl", "Pak", "Map", "Wav", "其他"};

bool IsPage(int pageIndex) { return pageIndex >= 0 && pageIndex < kFilesDlgPageCount; }

}  // namespace

const char* FilesDlgPageCaption(int pageIndex) {
  return IsPage(pageIndex) ? kPageCaptions[pageIndex] : nullptr;
}

const char* PasswordStatusText(TPakPasswordVerdict verdict) {
  switch (verdict) {
    case TPakPasswordVerdict::Right:
    case TPakPasswordVerdict::Right20130901:
      return kPasswordRightText;
    case TPakPasswordVerdict::Wrong:
    case TPakPasswordVerdict::Wrong20130901:
      return kPasswordWrongText;
    case TPakPasswordVerdict::Unknown:
      break;
  }
  return kPasswordUnknownText;
}

TFrmFilesDlg::TFrmFilesDlg(const TFilesDlgSources& sources) : m_Sources(sources) {}

void TFrmFilesDlg::Open(int activePageIndex) {
  if (m_Sources.passwords.Lines().empty()) {
    // Every archive with the default password until the operator saves: nothing is written here.
    m_Sources.passwords.SetLines(m_Sources.pak.Names());
  }
  m_MemoWzl = m_Sources.wzl.Names();
  m_MemoMap = m_Sources.map.Names();
  m_MemoWav = m_Sources.wav.Names();
  m_MemoFile = m_Sources.data.Names();
  RefStringGrid();

  m_nActivePageIndex = IsPage(activePageIndex) ? activePageIndex : fpWzl;
  m_boCheckBoxVisible = m_nActivePageIndex == fpPak;
  m_boShowSetPakPasswordChecked = false;
  m_boButtonSaveEnabled = false;
}

void TFrmFilesDlg::RefStringGrid() {
  m_Cells.clear();
  m_Cells.push_back(kFixedRow);
  int index = 0;
  for (auto& [row, verdict] : m_Sources.passwords.Verdicts()) {
    m_Cells.push_back({std::to_string(index++), std::move(row.fileName), std::move(row.password),
                       PasswordStatusText(verdict)});
  }
}

void TFrmFilesDlg::StringGridPakSetEditText(int col, int row, const std::string& value) {
  if (!IsEditableCell(col, row)) return;
  m_Cells[static_cast<size_t>(row)][static_cast<size_t>(col)] = value;
  m_boButtonSaveEnabled = true;
}

bool TFrmFilesDlg::ButtonSaveClick() {
  std::vector<std::string> lines;
  lines.reserve(m_Cells.size());
  for (size_t row = kFixedRows; row < m_Cells.size(); ++row) {
    TGridRow& cells = m_Cells[row];
    if (cells[pgcFile].empty()) continue;
    // The grid shows the password the archive is really opened with.
    if (cells[pgcPassword].empty()) cells[pgcPassword] = kDefaultPakPassword;
    lines.push_back(cells[pgcFile] + kFieldSeparator + cells[pgcPassword]);
  }
  m_Sources.passwords.SetLines(std::move(lines));
  // Synchronising saves whenever an archive is listed. With no archive listed (a client folder
  // not found, a scan not run yet) there is nothing to align with, and aligning would drop every
  // line: the operator's rows are written as they are instead of wiping Pak.txt.
  // A failed write is logged by the list and shown to the operator, and the button stays enabled
  // so the save can be tried again once the cause is fixed.
  const std::vector<std::string> archives = m_Sources.pak.Names();
  TPakPasswordList& passwords = m_Sources.passwords;
  TPakSyncSave sync = archives.empty() ? TPakSyncSave::NotNeeded
                                       : passwords.SyncPasswordList(archives, m_Sources.settings.KeshFilePath);
  const bool saved = sync == TPakSyncSave::NotNeeded ? passwords.SavePasswordList() : sync == TPakSyncSave::Saved;
  RefStringGrid();
  m_boButtonSaveEnabled = !saved;
  if (!saved) {
    m_Sources.dialogs.MessageBox("保存 " + passwords.FileName() + " 失败, 文件未改变 (原因见日志)", kErrorTitle,
                                 TDialogButtons::Ok);
  }
  return saved;
}

void TFrmFilesDlg::SetCheckBoxShowSetPakPassword(bool checked) {
  if (checked == m_boShowSetPakPasswordChecked) return;
  m_boShowSetPakPasswordChecked = checked;
  CheckBoxShowSetPakPasswordClick();
}

void TFrmFilesDlg::CheckBoxShowSetPakPasswordClick() {
  m_Sources.settings.ShowSetPakPassword = !m_boShowSetPakPasswordChecked;
  SaveSettingsReported(m_Sources.settings, m_Sources.configPath, m_Sources.dialogs);
}

void TFrmFilesDlg::SetActivePageIndex(int pageIndex) {
  if (IsPage(pageIndex)) m_nActivePageIndex = pageIndex;
}

const std::string& TFrmFilesDlg::Cell(int col, int row) const {
  static const std::string kNoText;
  if (row < 0 || row >= RowCount() || col < 0 || col >= kPakGridColumnCount) return kNoText;
  return m_Cells[static_cast<size_t>(row)][static_cast<size_t>(col)];
}

TPakStatusColour TFrmFilesDlg::RowColour(int row) const {
  const std::string& status = Cell(pgcStatus, row);
  if (status == kPasswordRightText) return TPakStatusColour::Blue;
  if (status == kPasswordWrongText) return TPakStatusColour::Red;
  return TPakStatusColour::Black;
}

bool TFrmFilesDlg::IsEditableCell(int col, int row) const {
  return row >= kFixedRows && row < RowCount() && col >= 0 && col < kPakGridColumnCount;
}

}  // namespace kesh
