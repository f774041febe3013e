// The IP filter window's Win32 view: the three list boxes in their two groups, each with its
// popup menu, and OK. It shows TIPaddrFilterActions' list boxes and selections, feeds selection
// changes back, enables each popup item as the logic says when the menu opens, and forwards the
// chosen item; every command's questions and effects are the logic's.
// Borrows the logic and the owner window (both outlive it); owns its window and menus.
#pragma once

#include "gui/win32/Win32Form.h"

#include "admin/IPaddrFilterWindow.h"

namespace kesh {

class TWin32IPaddrFilterWindow : public TWin32Form {
 public:
  enum TList { kActiveList = 0, kTempList = 1, kBlockList = 2 };
  // Control identifiers; a popup item's command is kIdFirstMenuItem + its TFilterMenuItem value.
  enum : int {
    kIdActiveList = 301,
    kIdTempList,
    kIdBlockList,
    kIdButtonOK = IDOK,
    kIdFirstMenuItem = 400,
  };

  TWin32IPaddrFilterWindow(TIPaddrFilterActions& actions, HWND owner);
  ~TWin32IPaddrFilterWindow() override;

  // Places the window below the owner's top edge and fills the lists (the logic's FormShow).
  void Open();
  void Render();

  HWND ListBox(TList list) const { return lists_[list]; }
  HWND ButtonOK() const { return buttonOK_; }
  // The list's popup menu with its items enabled as the logic says now (what a right-click
  // shows). Owned by the window.
  HMENU PopupMenu(TList list);

 protected:
  void OnCommand(int id, int code, HWND control) override;
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  TFilterListBox& Logic(TList list) const;
  void RenderList(TList list);

  TIPaddrFilterActions& actions_;
  HWND lists_[3] = {};
  HMENU menus_[3] = {};
  HWND buttonOK_ = nullptr;
};

}  // namespace kesh
