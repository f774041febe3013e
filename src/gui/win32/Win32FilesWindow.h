// The files window's Win32 view: five pages on a tab control (four read-only file lists and the
// archive password grid), the grid's rows coloured by their verdict, an in-place editor on the
// password column only, the check box and the save button. It shows TFrmFilesDlg's state and
// forwards page changes, cell edits, the check box and the save click.
// Borrows the logic and the owner window (both outlive it); owns its window.
#pragma once

#include "gui/win32/Win32Form.h"

#include "admin/FilesConfig.h"

namespace kesh {

class TWin32FilesWindow : public TWin32Form {
 public:
  enum : int {
    kIdPages = 501,
    kIdGrid,
    kIdCellEditor,
    kIdCheckBox,
    kIdButtonSave,
    kIdFirstMemo,  // one per memo page, in page order
  };

  TWin32FilesWindow(TFrmFilesDlg& form, HWND owner);

  // Fills the pages (the logic's Open) and selects the page, before the window shows.
  void Open(int activePageIndex);
  void Render();

  HWND Pages() const { return pages_; }
  HWND Grid() const { return grid_; }
  HWND CheckBox() const { return checkBox_; }
  HWND ButtonSave() const { return buttonSave_; }
  // The memo of a file-list page (null for the archive page).
  HWND Memo(int pageIndex) const { return memos_[pageIndex]; }
  // The in-place editor while a password cell is being edited, else null.
  HWND CellEditor() const { return editor_; }
  // The colour a row's text is drawn in.
  static COLORREF StatusColour(TPakStatusColour colour);

 protected:
  void OnCommand(int id, int code, HWND control) override;
  LRESULT OnNotify(NMHDR* header) override;
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnDpiChanged() override;

 private:
  void Layout();
  // Column widths and row height for the window's DPI.
  void ApplyGridMetrics();
  void ShowActivePage();
  void RenderMemos();
  void RenderGrid();
  // Opens the editor over a grid cell when it is a password cell (grid rows count from the first
  // archive, the logic's from its fixed row).
  void BeginEdit(int gridRow, int col);
  void EndEdit();

  TFrmFilesDlg& form_;
  HWND pages_ = nullptr;
  HWND grid_ = nullptr;
  HWND checkBox_ = nullptr;
  HWND buttonSave_ = nullptr;
  HWND memos_[kFilesDlgPageCount] = {};
  HWND editor_ = nullptr;
  int editRow_ = -1;  // the logic's row being edited
  bool rendering_ = false;
};

}  // namespace kesh
