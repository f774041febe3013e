/*
 * Shows TFrmFilesDlg on a tab control: four read-only multiline edits list files, and the archive
 * page holds a report list view, a check box and a save button. Open has the logic fill its state,
 * then RenderMemos and Render copy that state into the controls; Render selects the logic's page,
 * shows that page's controls and rewrites the grid. Events flow the other way: tab changes, each
 * keystroke in the password editor, the check box and the save click go to the logic, and the
 * affected controls are redrawn from it. The password editor is a temporary edit created over a
 * cell by a double click and destroyed by EndEdit, which page changes, DPI changes and saves pass
 * through first.
 */
#include "gui/win32/Win32FilesWindow.h"

#include "gui/win32/Win32Ui.h"
#include "platform/win32/WideText.h"

namespace kesh {
namespace {

// The window's client area in design pixels.
constexpr int kClientWidth = 950;
constexpr int kClientHeight = 618;
// The panel below the grid, with the check box and the save button.
constexpr int kPakPanelHeight = 41;
constexpr int kPakPanelMargin = 8;
constexpr int kButtonSaveWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kCheckBoxWidth = 200;

constexpr int kFixedRows = 1;  // the logic's first row is the grid's header
// Posted when the cell editor loses the focus.
constexpr UINT kEndEditMessage = WM_APP + 1;

}  // namespace

// Maps a row's status to its text colour; Black, and any value the switch does not list, falls
// through to black.
COLORREF TWin32FilesWindow::StatusColour(TPakStatusColour colour) {
  switch (colour) {
    case TPakStatusColour::Blue: return RGB(0, 0, 255);
    case TPakStatusColour::Red: return RGB(255, 0, 0);
    case TPakStatusColour::Black: break;
  }
  return RGB(0, 0, 0);
}

TWin32FilesWindow::TWin32FilesWindow(TFrmFilesDlg& form, HWND owner)
    : TWin32Form(owner, kFilesDlgCaption, kClientWidth, kClientHeight), form_(form) {
  // Registers the tab and list-view window classes, which must exist before AddControl creates the
  // WC_TABCONTROLW and WC_LISTVIEWW windows below.
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES;
  InitCommonControlsEx(&controls);

  // The tab control fills the client area and is the one control here with a real design
  // rectangle, so TWin32Form::ApplyDpi rescales it; the others get {0, 0, 0, 0} and are placed by
  // Layout.
  pages_ = AddControl(WC_TABCONTROLW, "", WS_TABSTOP | WS_CLIPSIBLINGS, {0, 0, kClientWidth, kClientHeight}, kIdPages);
  for (int page = 0; page < kFilesDlgPageCount; ++page) {
    std::wstring caption = Utf8ToWide(FilesDlgPageCaption(page));
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = caption.data();
    SendMessageW(pages_, TCM_INSERTITEMW, static_cast<WPARAM>(page), reinterpret_cast<LPARAM>(&item));
    // The archive page has no memo, so memos_[fpPak] stays null; every loop over memos_ skips that
    // null entry.
    if (page == fpPak) continue;
    // The identifier is kIdFirstMemo plus the page index, so the memos' identifiers follow the
    // page indices.
    memos_[page] = AddControl(L"EDIT", "",
                              WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL |
                                  ES_AUTOVSCROLL,
                              {0, 0, 0, 0}, kIdFirstMemo + page, WS_EX_CLIENTEDGE);
    // A limit of zero lifts the edit's default text limit, so long file lists are not cut off.
    SendMessageW(memos_[page], EM_SETLIMITTEXT, 0, 0);
  }

  grid_ = AddControl(WC_LISTVIEWW, "", WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER,
                     {0, 0, 0, 0}, kIdGrid, WS_EX_CLIENTEDGE);
  ListView_SetExtendedListViewStyle(grid_, LVS_EX_GRIDLINES);
  for (int col = 0; col < kPakGridColumnCount; ++col) {
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH | LVCF_FMT;
    column.fmt = LVCFMT_LEFT;
    column.cx = 0;  // ApplyGridMetrics sets the widths
    SendMessageW(grid_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(col), reinterpret_cast<LPARAM>(&column));
  }
  AddHint(grid_, kStringGridPakHint);
  checkBox_ = AddControl(L"BUTTON", kShowSetPakPasswordCaption, WS_TABSTOP | BS_AUTOCHECKBOX, {0, 0, 0, 0}, kIdCheckBox);
  buttonSave_ = AddControl(L"BUTTON", kButtonSaveCaption, WS_TABSTOP, {0, 0, 0, 0}, kIdButtonSave);
  ApplyWindowFont();
  ApplyGridMetrics();
  // Layout runs last because the tab control's display area, which it measures, depends on the
  // font just applied and the scaled sizes.
  Layout();
}

void TWin32FilesWindow::ApplyGridMetrics() {
  for (int col = 0; col < kPakGridColumnCount; ++col) {
    // Each column's design width from kPakGridColumnWidths is scaled to the current DPI.
    ListView_SetColumnWidth(grid_, col, Scale(kPakGridColumnWidths[static_cast<size_t>(col)], Dpi()));
  }
  // The grid's rows are kPakGridRowHeight high: a row's height follows its image list's. The
  // grid frees only the list it holds when it goes; a replaced one is ours to free.
  HIMAGELIST rowHeight = ImageList_Create(1, Scale(kPakGridRowHeight, Dpi()), ILC_COLOR, 0, 0);
  HIMAGELIST old = ListView_SetImageList(grid_, rowHeight, LVSIL_SMALL);
  if (old != nullptr) ImageList_Destroy(old);
}

void TWin32FilesWindow::OnDpiChanged() {
  // The editor sits over a cell measured at the old DPI, so it is closed before the grid's metrics
  // and the layout change.
  EndEdit();
  ApplyGridMetrics();
  // TWin32Form::ApplyDpi calls this after moving its placed controls, so this Layout overrides the
  // zero rectangles it gave the memos, grid, check box and save button.
  Layout();
}

void TWin32FilesWindow::Layout() {
  RECT area{};
  // TCM_ADJUSTRECT with FALSE shrinks the tab control's client rectangle to the display area below
  // the tabs; every page's controls share that area.
  GetClientRect(pages_, &area);
  SendMessageW(pages_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  for (HWND memo : memos_) {
    if (memo != nullptr) MoveWindow(memo, area.left, area.top, width, height, FALSE);
  }
  const int panel = Scale(kPakPanelHeight, Dpi());
  const int margin = Scale(kPakPanelMargin, Dpi());
  const int buttonHeight = Scale(kButtonHeight, Dpi());
  // The grid takes the display area less the bottom panel, whose height is scaled like the
  // buttons.
  MoveWindow(grid_, area.left, area.top, width, height - panel, FALSE);
  // Centres the buttons vertically in the panel: with a scaled panel of 41 and a button of 25,
  // buttonTop is area.bottom - 41 + 8, eight pixels below the panel's top.
  const int buttonTop = area.bottom - panel + (panel - buttonHeight) / 2;
  MoveWindow(checkBox_, area.left + margin, buttonTop, Scale(kCheckBoxWidth, Dpi()), buttonHeight, FALSE);
  // The save button is right-aligned, one margin in from the display area's right edge; the check
  // box is one margin in from the left.
  MoveWindow(buttonSave_, area.right - margin - Scale(kButtonSaveWidth, Dpi()), buttonTop,
             Scale(kButtonSaveWidth, Dpi()), buttonHeight, FALSE);
}

void TWin32FilesWindow::Open(int activePageIndex) {
  // The logic must be opened before either render, since both read the state its Open fills in.
  form_.Open(activePageIndex);
  RenderMemos();
  Render();
}

void TWin32FilesWindow::RenderMemos() {
  // Only the four file-list pages appear here; each pair's page index picks the memo its lines go
  // to.
  const std::pair<int, const std::vector<std::string>*> memos[] = {
      {fpWzl, &form_.MemoWzl()}, {fpMap, &form_.MemoMap()}, {fpWav, &form_.MemoWav()}, {fpOther, &form_.MemoFile()}};
  for (const auto& [page, lines] : memos) {
    std::string text;
    for (const std::string& line : *lines) {
      // Lines are joined with CRLF, which a multiline edit needs for line breaks; no separator
      // precedes the first line, so ["a", "b"] becomes "a\r\nb" and an empty list clears the memo.
      if (!text.empty()) text += "\r\n";
      text += line;
    }
    SetText(memos_[page], text);
  }
}

void TWin32FilesWindow::Render() {
  // Selecting a tab by message sends no TCN_SELCHANGE, so the page's controls are shown here
  // directly.
  SendMessageW(pages_, TCM_SETCURSEL, static_cast<WPARAM>(form_.ActivePageIndex()), 0);
  ShowActivePage();
  RenderGrid();
}

void TWin32FilesWindow::ShowActivePage() {
  const int active = form_.ActivePageIndex();
  for (int page = 0; page < kFilesDlgPageCount; ++page) {
    // SW_SHOWNA shows a control without activating it, so switching pages does not move the
    // activation.
    if (memos_[page] != nullptr) ShowWindow(memos_[page], page == active ? SW_SHOWNA : SW_HIDE);
  }
  const bool pak = active == fpPak;
  ShowWindow(grid_, pak ? SW_SHOWNA : SW_HIDE);
  ShowWindow(buttonSave_, pak ? SW_SHOWNA : SW_HIDE);
  // The check box appears only on the archive page and only when the logic allows it; its check
  // state and the save button's enabled state are refreshed on every call.
  ShowWindow(checkBox_, pak && form_.CheckBoxVisible() ? SW_SHOWNA : SW_HIDE);
  SendMessageW(checkBox_, BM_SETCHECK, form_.CheckBoxShowSetPakPassword() ? BST_CHECKED : BST_UNCHECKED, 0);
  EnableWindow(buttonSave_, form_.ButtonSaveEnabled());
  // The tab control is drawn first; the page's controls over it.
  SetWindowPos(pages_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TWin32FilesWindow::RenderGrid() {
  const std::vector<TFrmFilesDlg::TGridRow>& cells = form_.Cells();
  if (cells.empty()) return;  // not opened yet
  rendering_ = true;
  for (int col = 0; col < kPakGridColumnCount; ++col) {
    // The logic's first row holds the column captions.
    std::wstring caption = Utf8ToWide(cells.front()[static_cast<size_t>(col)]);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT;
    column.pszText = caption.data();
    SendMessageW(grid_, LVM_SETCOLUMNW, static_cast<WPARAM>(col), reinterpret_cast<LPARAM>(&column));
  }
  // Grid rows leave out that header row: with RowCount 4 the grid shows three items, grid row 0
  // holding logic row 1.
  const int rows = form_.RowCount() - kFixedRows;
  // Redraw is off while items change, so the grid is painted once, by the InvalidateRect after it
  // is turned back on.
  SendMessageW(grid_, WM_SETREDRAW, FALSE, 0);
  while (ListView_GetItemCount(grid_) > rows) ListView_DeleteItem(grid_, ListView_GetItemCount(grid_) - 1);
  // Surplus items have just been deleted from the end; missing ones are appended here, so existing
  // items are reused rather than rebuilt, and every cell's text is rewritten.
  for (int row = 0; row < rows; ++row) {
    if (row >= ListView_GetItemCount(grid_)) {
      LVITEMW item{};
      item.iItem = row;
      SendMessageW(grid_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    for (int col = 0; col < kPakGridColumnCount; ++col) {
      std::wstring text = Utf8ToWide(form_.Cell(col, row + kFixedRows));
      LVITEMW item{};
      item.iSubItem = col;
      item.pszText = text.data();
      SendMessageW(grid_, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    }
  }
  SendMessageW(grid_, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(grid_, nullptr, TRUE);
  rendering_ = false;
}

void TWin32FilesWindow::BeginEdit(int gridRow, int col) {
  // Any open editor is closed first, so at most one exists.
  EndEdit();
  // Only the password is the operator's to type; the number, the archive's name and its status
  // come from the list and the archive.
  if (col != pgcPassword || gridRow < 0 || gridRow >= form_.RowCount() - kFixedRows) return;
  RECT cell{};
  // LVM_GETSUBITEMRECT takes the subitem index in top and the part to measure in left.
  cell.top = col;
  cell.left = LVIR_BOUNDS;
  // If the cell's rectangle cannot be had, no editor opens and editRow_ keeps the -1 that EndEdit
  // left.
  if (!SendMessageW(grid_, LVM_GETSUBITEMRECT, static_cast<WPARAM>(gridRow), reinterpret_cast<LPARAM>(&cell))) return;
  editRow_ = gridRow + kFixedRows;
  // A child of this window over the cell, so that its notices come here and not to the grid.
  MapWindowPoints(grid_, Handle(), reinterpret_cast<POINT*>(&cell), 2);
  editor_ = CreateWindowExW(0, L"EDIT", Utf8ToWide(form_.Cell(col, editRow_)).c_str(),
                            WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, cell.left, cell.top,
                            cell.right - cell.left, cell.bottom - cell.top, Handle(),
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdCellEditor)), GetModuleHandleW(nullptr),
                            nullptr);
  // Raised to the top of the z-order so it draws over the grid, which was created earlier.
  SetWindowPos(editor_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // The editor takes the grid's font, so its text matches the cell's, and starts with all its text
  // selected.
  SendMessageW(editor_, WM_SETFONT, SendMessageW(grid_, WM_GETFONT, 0, 0), FALSE);
  SendMessageW(editor_, EM_SETSEL, 0, -1);
  SetFocus(editor_);
}

void TWin32FilesWindow::EndEdit() {
  // Does nothing without an editor, so the end-edit message posted after a close is harmless.
  if (editor_ == nullptr) return;
  HWND editor = editor_;
  // editor_ is cleared before DestroyWindow, so an EN_KILLFOCUS the focused editor may send while
  // being destroyed fails OnCommand's editor_ check.
  editor_ = nullptr;
  editRow_ = -1;
  DestroyWindow(editor);
  // Redraws the grid from the logic, which already holds the typed password.
  RenderGrid();
}

void TWin32FilesWindow::OnCommand(int id, int code, HWND control) {
  switch (id) {
    case kIdCellEditor:
      // Notices from an editor that is no longer editor_ are dropped.
      if (control != editor_ || editor_ == nullptr) return;
      if (code == EN_CHANGE) {
        // Every keystroke reaches the cell, so the save button is enabled while the operator is
        // still typing.
        form_.StringGridPakSetEditText(pgcPassword, editRow_, GetText(editor_));
        EnableWindow(buttonSave_, form_.ButtonSaveEnabled());
      } else if (code == EN_KILLFOCUS) {
        // Not while the editor is handling its own notice.
        PostMessageW(Handle(), kEndEditMessage, 0, 0);
      }
      return;
    case IDOK:  // Enter in the editor
      EndEdit();
      return;
    case kIdCheckBox:
      if (code == BN_CLICKED) {
        // The auto check box has already toggled itself; its new state goes to the logic, and
        // ShowActivePage then reapplies what the logic keeps.
        form_.SetCheckBoxShowSetPakPassword(SendMessageW(checkBox_, BM_GETCHECK, 0, 0) == BST_CHECKED);
        ShowActivePage();
      }
      return;
    case kIdButtonSave:
      if (code == BN_CLICKED) {
        // An edit still open goes into its cell first (it already has, keystroke by keystroke).
        EndEdit();
        form_.ButtonSaveClick();
        // A full Render rereads from the logic everything the save may have changed: statuses, row
        // colours and the save button's state.
        Render();
      }
      return;
    default:
      return;
  }
}

LRESULT TWin32FilesWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // The end-edit message posted on EN_KILLFOCUS arrives here after the editor's own notice has
  // returned.
  if (message == kEndEditMessage) {
    EndEdit();
    return 0;
  }
  // Escape while editing ends the edit, not the window.
  if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL && lParam == 0 && editor_ != nullptr) {
    EndEdit();
    return 0;
  }
  // Everything else, including Escape with no editor open, goes to the form, which ends the modal
  // loop on Escape.
  return TWin32Form::OnMessage(message, wParam, lParam);
}

LRESULT TWin32FilesWindow::OnNotify(NMHDR* header) {
  // A tab click closes any open edit, stores the new selection in the logic and shows that page's
  // controls.
  if (header->hwndFrom == pages_ && header->code == TCN_SELCHANGE) {
    EndEdit();
    form_.SetActivePageIndex(static_cast<int>(SendMessageW(pages_, TCM_GETCURSEL, 0, 0)));
    ShowActivePage();
    return 0;
  }
  // Notices from anything other than the tab control and the grid are ignored.
  if (header->hwndFrom != grid_) return 0;
  switch (header->code) {
    case NM_DBLCLK: {
      const auto* activate = reinterpret_cast<NMITEMACTIVATE*>(header);
      // iItem and iSubItem are the grid's row and column; BeginEdit decides whether that cell can
      // be edited.
      BeginEdit(activate->iItem, activate->iSubItem);
      return 0;
    }
    case NM_CUSTOMDRAW: {
      auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
      switch (draw->nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
          // Asks for a notice per item so that each row can be coloured.
          return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT: {
          // A whole row takes the colour of its status, as the status reads now; every cell is
          // filled with the window's background.
          const int row = static_cast<int>(draw->nmcd.dwItemSpec) + kFixedRows;
          draw->clrText = StatusColour(form_.RowColour(row));
          draw->clrTextBk = GetSysColor(COLOR_BTNFACE);
          // Clearing the selected and focus flags stops the grid from drawing its highlight over
          // the status colour.
          draw->nmcd.uItemState &= ~static_cast<UINT>(CDIS_SELECTED | CDIS_FOCUS);
          // CDRF_NEWFONT makes the grid use the colours set above.
          return CDRF_NEWFONT;
        }
        default:
          return CDRF_DODEFAULT;
      }
    }
    default:
      return 0;
  }
}

}  // namespace kesh
