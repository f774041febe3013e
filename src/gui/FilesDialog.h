// The "所有文件" window's Qt view: five pages, four read-only file lists and the archive password
// grid with its check box and save button. It renders TFrmFilesDlg's memos, cells, row colours and
// control states, lets the operator edit the password cells in place (each keystroke reaches the
// logic, as the grid's edit text does), and forwards the page changes and clicks.
// Borrows the logic object, which outlives the dialog and reaches the providers, the password list
// and the settings. Created at service start and the Data reload (on the archive page) and by the
// main window's "查看文件(&F)" command (gui/Windows.cpp).
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include "admin/FilesConfig.h"

namespace kesh {

class TLiveEditDelegate;  // the grid's in-place editor (FilesDialog.cpp)

class TFilesDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TFilesDialog(TFrmFilesDlg& form, QWidget* parent = nullptr);

  // Fills the logic's pages and grid, shows them on `activePageIndex`; the caller then runs exec().
  void Open(int activePageIndex);
  // Pulls the grid, its colours, the page and the controls' states into the widgets; the memos
  // are filled by Open only, since they do not change while the window is open.
  void Render();

  // The text colour of a row status.
  static QColor StatusColour(TPakStatusColour colour);

  // The widgets by their roles, for the program and for tests. The grid's rows are the logic's
  // rows after the fixed row, which is the grid's header.
  QTabWidget* PageControl = nullptr;
  QPlainTextEdit* MemoWzl = nullptr;
  QPlainTextEdit* MemoMap = nullptr;
  QPlainTextEdit* MemoWav = nullptr;
  QPlainTextEdit* MemoFile = nullptr;
  QTableWidget* StringGridPak = nullptr;
  QCheckBox* CheckBoxShowSetPakPassword = nullptr;
  QPushButton* ButtonSave = nullptr;

 private:
  QWidget* BuildPakPage();
  QPlainTextEdit* AddMemoPage(int pageIndex);
  void RenderMemos();
  void RenderGrid();
  // An edit of a grid cell (table row, column), as typed or committed.
  void CellEdited(int tableRow, int col, const QString& text);

  TFrmFilesDlg& form_;
  TLiveEditDelegate* delegate_ = nullptr;  // owned by the grid
};

}  // namespace kesh
