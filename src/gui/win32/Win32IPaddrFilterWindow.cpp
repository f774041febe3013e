/*
 * Builds and drives the IP filter window: two group boxes, three list boxes (each with a label and
 * a hint), OK, and one popup menu per list. Render mirrors each TFilterListBox into its list box,
 * rebuilding a list only when its texts differ, then sets the selection. A selection change goes
 * back through LBN_SELCHANGE to SetItemIndex. A right-click first refreshes the popup's enabled
 * states from MenuItemEnabled, then tracks the menu. The chosen item comes back as WM_COMMAND, is
 * checked again, passed to Execute and followed by Render. Open positions the window, calls
 * FormShow and then renders.
 */
#include "gui/win32/Win32IPaddrFilterWindow.h"

#include <vector>

#include "gui/win32/Win32Ui.h"
#include "platform/win32/WideText.h"

namespace kesh {
namespace {

// The window's client area in design pixels.
constexpr int kClientWidth = 428;
constexpr int kClientHeight = 335;
// Where the window opens: this far below its owner's top, at its owner's left edge.
constexpr int kBelowOwnerTop = 20;

// Group "当前连接" on the left, group "过滤列表" with its two list boxes on the right.
constexpr TDesignRect kActiveGroup{8, 6, 140, 290};
constexpr TDesignRect kFilterGroup{156, 6, 264, 290};
constexpr int kLabelTop = 18;
constexpr int kLabelHeight = 16;
constexpr int kListTop = 36;
constexpr int kListWidth = 120;
constexpr int kListHeight = 244;
constexpr int kFirstColumnLeft = 8;
constexpr int kSecondColumnLeft = 136;
constexpr TDesignRect kButtonOK{340, 302, 80, 25};

constexpr DWORD kListStyle = WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT;

using M = TFilterMenuItem;
// Each list's popup items, in menu order.
const std::vector<M> kMenuItems[3] = {
    {M::APOPMENU_REFLIST, M::APOPMENU_SORT, M::APOPMENU_ADDTEMPLIST, M::APOPMENU_BLOCKLIST, M::APOPMENU_KICK},
    {M::TPOPMENU_REFLIST, M::TPOPMENU_SORT, M::TPOPMENU_ADD, M::TPOPMENU_BLOCKLIST, M::TPOPMENU_DELETE},
    {M::BPOPMENU_REFLIST, M::BPOPMENU_SORT, M::BPOPMENU_ADD, M::BPOPMENU_ADDTEMPLIST, M::BPOPMENU_DELETE},
};

// Turns a rectangle given relative to a group box's top-left into window design coordinates: for
// example, the block list sits at 156 + 136 = 292 across and 6 + 36 = 42 down.
TDesignRect In(const TDesignRect& group, const TDesignRect& place) {
  return {group.left + place.left, group.top + place.top, place.width, place.height};
}

// Asks for the length first and allocates one extra character for the terminator LB_GETTEXT
// writes, then trims it off. A negative result (LB_ERR) gives an empty string. The result is UTF-8
// so it compares directly with the logic's item texts.
std::string ListItemText(HWND list, int index) {
  const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
  std::wstring text(static_cast<size_t>(length < 0 ? 0 : length) + 1, L'\0');
  SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length < 0 ? 0 : length));
  return WideToUtf8(text);
}

}  // namespace

// The list identifiers are consecutive and follow TList's order, so OnCommand turns a list's id
// back into its TList by subtracting kIdActiveList.
TWin32IPaddrFilterWindow::TWin32IPaddrFilterWindow(TIPaddrFilterActions& actions, HWND owner)
    : TWin32Form(owner, kIPaddrFilterCaption, kClientWidth, kClientHeight), actions_(actions) {
  AddControl(L"BUTTON", kGroupBoxActiveCaption, BS_GROUPBOX, kActiveGroup);
  AddControl(L"STATIC", kActiveListLabel, SS_NOPREFIX,
             In(kActiveGroup, {kFirstColumnLeft, kLabelTop, kListWidth, kLabelHeight}));
  lists_[kActiveList] = AddControl(L"LISTBOX", "", kListStyle,
                                   In(kActiveGroup, {kFirstColumnLeft, kListTop, kListWidth, kListHeight}),
                                   kIdActiveList, WS_EX_CLIENTEDGE);
  AddHint(lists_[kActiveList], kActiveListHint);

  AddControl(L"BUTTON", kFilterGroupCaption, BS_GROUPBOX, kFilterGroup);
  AddControl(L"STATIC", kTempListLabel, SS_NOPREFIX,
             In(kFilterGroup, {kFirstColumnLeft, kLabelTop, kListWidth, kLabelHeight}));
  AddControl(L"STATIC", kBlockListLabel, SS_NOPREFIX,
             In(kFilterGroup, {kSecondColumnLeft, kLabelTop, kListWidth, kLabelHeight}));
  lists_[kTempList] = AddControl(L"LISTBOX", "", kListStyle,
                                 In(kFilterGroup, {kFirstColumnLeft, kListTop, kListWidth, kListHeight}), kIdTempList,
                                 WS_EX_CLIENTEDGE);
  AddHint(lists_[kTempList], kTempListHint);
  lists_[kBlockList] = AddControl(L"LISTBOX", "", kListStyle,
                                  In(kFilterGroup, {kSecondColumnLeft, kListTop, kListWidth, kListHeight}),
                                  kIdBlockList, WS_EX_CLIENTEDGE);
  AddHint(lists_[kBlockList], kBlockListHint);

  buttonOK_ = AddControl(L"BUTTON", kButtonOKCaption, WS_TABSTOP | BS_DEFPUSHBUTTON, kButtonOK, kIdButtonOK);
  // Each item's command id is kIdFirstMenuItem plus its TFilterMenuItem value (value 3 gives 403),
  // so OnCommand recovers the item by subtraction.
  for (int list = 0; list < 3; ++list) {
    menus_[list] = CreatePopupMenu();
    for (M item : kMenuItems[list]) {
      AppendMenuW(menus_[list], MF_STRING, static_cast<UINT_PTR>(kIdFirstMenuItem + static_cast<int>(item)),
                  Utf8ToWide(FilterMenuCaption(item)).c_str());
    }
  }
  ApplyWindowFont();
}

// The popup menus are never attached to a window, so destroying the window does not free them.
TWin32IPaddrFilterWindow::~TWin32IPaddrFilterWindow() {
  for (HMENU menu : menus_) DestroyMenu(menu);
}

// kBlockList leaves the switch, so every path reaches a return.
TFilterListBox& TWin32IPaddrFilterWindow::Logic(TList list) const {
  switch (list) {
    case kActiveList: return actions_.ListBoxActiveList;
    case kTempList: return actions_.ListBoxTempList;
    case kBlockList: break;
  }
  return actions_.ListBoxBlockList;
}

void TWin32IPaddrFilterWindow::Open() {
  // With no owner the window stays where it was created. At 144 DPI the 20-pixel offset scales to
  // 30, so an owner at (100, 50) puts the window at (100, 80).
  if (HWND owner = GetWindow(Handle(), GW_OWNER)) {
    RECT frame{};
    GetWindowRect(owner, &frame);
    MoveTo(frame.left, frame.top + Scale(kBelowOwnerTop, Dpi()));
  }
  // FormShow runs first so the lists reflect what it loads.
  actions_.FormShow();
  Render();
}

void TWin32IPaddrFilterWindow::Render() {
  for (TList list : {kActiveList, kTempList, kBlockList}) RenderList(list);
}

void TWin32IPaddrFilterWindow::RenderList(TList list) {
  HWND box = lists_[list];
  const TFilterListBox& logic = Logic(list);
  // Compares the count first, then each text, stopping at the first mismatch. When nothing differs
  // the box is left alone, which keeps its scroll position and avoids flicker on every render.
  bool same = SendMessageW(box, LB_GETCOUNT, 0, 0) == logic.Count();
  for (int i = 0; same && i < logic.Count(); ++i) same = ListItemText(box, i) == logic.Items(i).text;
  if (!same) {
    // Redraw is off while the items are re-added, and the invalidate afterwards repaints once.
    // kListStyle has no LBS_SORT, so LB_ADDSTRING keeps the logic's order and box indices match
    // logic indices.
    SendMessageW(box, WM_SETREDRAW, FALSE, 0);
    SendMessageW(box, LB_RESETCONTENT, 0, 0);
    for (int i = 0; i < logic.Count(); ++i) {
      SendMessageW(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWide(logic.Items(i).text).c_str()));
    }
    SendMessageW(box, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(box, nullptr, TRUE);
  }
  // LB_SETCURSEL sends no selection notice back, so the logic's selection stays as it is.
  SendMessageW(box, LB_SETCURSEL, logic.HasSelection() ? static_cast<WPARAM>(logic.ItemIndex()) : static_cast<WPARAM>(-1), 0);
}

// Enabled states are recomputed on every call, so the menu always matches the logic at the moment
// it opens.
HMENU TWin32IPaddrFilterWindow::PopupMenu(TList list) {
  // The enabled states follow the list box as it is when the menu opens.
  for (M item : kMenuItems[list]) {
    EnableMenuItem(menus_[list], static_cast<UINT>(kIdFirstMenuItem + static_cast<int>(item)),
                   MF_BYCOMMAND | (actions_.MenuItemEnabled(item) ? MF_ENABLED : MF_GRAYED));
  }
  return menus_[list];
}

void TWin32IPaddrFilterWindow::OnCommand(int id, int code, HWND control) {
  // Only LBN_SELCHANGE is forwarded. When nothing is selected the box reports LB_ERR, which
  // becomes -1.
  if (id >= kIdActiveList && id <= kIdBlockList) {
    if (code == LBN_SELCHANGE) {
      const LRESULT index = SendMessageW(control, LB_GETCURSEL, 0, 0);
      Logic(static_cast<TList>(id - kIdActiveList)).SetItemIndex(index == LB_ERR ? -1 : static_cast<int>(index));
    }
    return;
  }
  // Accepts ids from kIdFirstMenuItem through BPOPMENU_DELETE's id, and only with no control
  // handle, since menu commands carry none.
  if (id >= kIdFirstMenuItem && id <= kIdFirstMenuItem + static_cast<int>(M::BPOPMENU_DELETE) && control == nullptr) {
    const auto item = static_cast<M>(id - kIdFirstMenuItem);
    // A disabled item cannot be chosen from the menu; a message sent by hand is held to the same.
    if (!actions_.MenuItemEnabled(item)) return;
    // A command may ask the operator first; the service keeps running meanwhile.
    actions_.Execute(item);
    // Rendering right after the command shows its effect without waiting.
    Render();
    return;
  }
  // OK ends the modal loop.
  if (id == kIdButtonOK && code == BN_CLICKED) EndModal();
}

// For WM_CONTEXTMENU, wParam is the window that was clicked. A click outside the three lists falls
// through to the base class.
LRESULT TWin32IPaddrFilterWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CONTEXTMENU) {
    for (TList list : {kActiveList, kTempList, kBlockList}) {
      if (reinterpret_cast<HWND>(wParam) != lists_[list]) continue;
      // The coordinates are screen coordinates; the cast to short keeps negative values, such as
      // on a monitor left of the primary one.
      POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (at.x == -1 && at.y == -1) {  // from the keyboard: at the list's corner
        RECT box{};
        GetWindowRect(lists_[list], &box);
        at = {box.left, box.top};
      }
      // The chosen item arrives as WM_COMMAND.
      TrackPopupMenu(PopupMenu(list), TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, Handle(), nullptr);
      return 0;
    }
  }
  // Every other message is handled by TWin32Form.
  return TWin32Form::OnMessage(message, wParam, lParam);
}

}  // namespace kesh
