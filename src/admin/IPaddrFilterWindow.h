// The network filter window's behaviour without a toolkit: its three sorted list boxes (current
// connections, temporary and permanent block lists), its popup menus with their enabled states,
// and what each menu command does. The Qt view renders the list boxes, keeps their selection in
// step and forwards menu clicks here; it also places the window (top 20 pixels below the main
// window's, same left edge) and shows it modally after FormShow.
// Owns the list boxes' items; borrows the filter, the listener, the operator dialogs and the
// controller's CloseConnect, which all outlive the window. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "admin/IPaddrFilter.h"
#include "net/JSocket.h"
#include "platform/Dialogs.h"

namespace kesh {

// The window's fixed texts.
inline constexpr const char* kIPaddrFilterCaption = "网络安全过滤";
inline constexpr const char* kGroupBoxActiveCaption = "当前连接";
inline constexpr const char* kActiveListLabel = "连接列表:";
inline constexpr const char* kActiveListHint = "当前连接的IP地址列表";
inline constexpr const char* kFilterGroupCaption = "过滤列表";
inline constexpr const char* kTempListLabel = "动态过滤:";
inline constexpr const char* kBlockListLabel = "永久过滤:";
inline constexpr const char* kTempListHint =
    "动态过滤列表，在此列表中的IP将无法建立连接，但在程序重新启动时此列表的信息将被清空";
inline constexpr const char* kBlockListHint =
    "永久过滤列表，在此列表中的IP将无法建立连接，此列表将保存于配置文件中，在程序重新启动时会重新加载此列表";
inline constexpr const char* kButtonOKCaption = "确定(&O)";

// Operator questions and messages of the menu commands.
inline constexpr const char* kKickQuestion = "是否确认将此连接断开？";
inline constexpr const char* kAddTempFromActiveQuestion =
    "是否确认将此IP加入动态过滤列表中？加入过滤列表后，此IP建立的所有连接将被强行中断。";
inline constexpr const char* kAddBlockFromActiveQuestion =
    "是否确认将此IP加入永久过滤列表中？加入过滤列表后，此IP建立的所有连接将被强行中断。";
inline constexpr const char* kNewAddressPrompt = "请输入一个新的IP地址: ";
inline constexpr const char* kTempAddCaption = "动态IP过滤";
inline constexpr const char* kBlockAddCaption = "永久IP过滤";
inline constexpr const char* kBadAddressMessage = "输入的地址格式错误！！！";
inline constexpr const char* kIncompleteAddressQuestion = "输入的地址格式不完整，是否添加？";

// The popup menus' items, in menu order (active list, temporary list, permanent list).
enum class TFilterMenuItem {
  APOPMENU_REFLIST,
  APOPMENU_SORT,
  APOPMENU_ADDTEMPLIST,
  APOPMENU_BLOCKLIST,
  APOPMENU_KICK,
  TPOPMENU_REFLIST,
  TPOPMENU_SORT,
  TPOPMENU_ADD,
  TPOPMENU_BLOCKLIST,
  TPOPMENU_DELETE,
  BPOPMENU_REFLIST,
  BPOPMENU_SORT,
  BPOPMENU_ADD,
  BPOPMENU_ADDTEMPLIST,
  BPOPMENU_DELETE,
};

// The menu caption of an item.
const char* FilterMenuCaption(TFilterMenuItem item);

// A list box that keeps its items in text order (ASCII letter case ignored) whatever order they
// are added in; an item added next to equal ones goes after them. Items of the active list also
// carry the connection's remote port, which together with the address names the connection
// without keeping a pointer to it.
class TFilterListBox {
 public:
  struct TItem {
    std::string text;
    int remotePort = 0;
  };

  void Clear();
  // Inserts in order and returns the new item's index; the selection stays on its item.
  int Add(const std::string& text, int remotePort = 0);
  // Deletes the item (out-of-range indexes are ignored); nothing is selected afterwards.
  void Delete(int index);

  int Count() const { return static_cast<int>(m_Items.size()); }
  const TItem& Items(int index) const { return m_Items.at(static_cast<size_t>(index)); }
  std::vector<std::string> Texts() const;

  int ItemIndex() const { return m_nItemIndex; }
  void SetItemIndex(int index) { m_nItemIndex = index; }
  // A selected item whose index lies within the item count.
  bool HasSelection() const { return m_nItemIndex >= 0 && m_nItemIndex < Count(); }

 private:
  std::vector<TItem> m_Items;
  int m_nItemIndex = -1;
};

class TIPaddrFilterActions {
 public:
  // Closes every current connection from an address (the controller's CloseConnect).
  using TCloseConnect = std::function<void(const std::string& address)>;

  TIPaddrFilterActions(TIPaddrFilter& filter, TServerSocket& serverSocket, IOperatorDialogs& dialogs,
                       TCloseConnect closeConnect);

  // Opening the window: empties the list boxes, lists the current connections (when the listener
  // is active) and fills the two block list boxes from their lists.
  void FormShow();

  // Evaluated each time a popup menu opens.
  bool MenuItemEnabled(TFilterMenuItem item) const;
  // Runs a menu item's command (the view forwards clicks here).
  void Execute(TFilterMenuItem item);

  void APOPMENU_REFLISTClick();
  void APOPMENU_SORTClick() {}  // the list box is always in order
  void APOPMENU_ADDTEMPLISTClick();
  void APOPMENU_BLOCKLISTClick();
  void APOPMENU_KICKClick();
  void TPOPMENU_REFLISTClick();
  void TPOPMENU_SORTClick() {}
  void TPOPMENU_ADDClick();
  void TPOPMENU_BLOCKLISTClick();
  void TPOPMENU_DELETEClick();
  void BPOPMENU_REFLISTClick();
  void BPOPMENU_SORTClick() {}
  void BPOPMENU_ADDClick();
  void BPOPMENU_ADDTEMPLISTClick();
  void BPOPMENU_DELETEClick();

  TFilterListBox ListBoxActiveList;
  TFilterListBox ListBoxTempList;
  TFilterListBox ListBoxBlockList;

 private:
  // OK/Cancel with the caption "确认信息 - " and the address; true on OK.
  bool Confirm(const std::string& question, const std::string& address);
  // The connection the active list's item names, looked up among the listener's current
  // connections now: the object the item was listed for may have been released since.
  TServerClientWinSocket* FindConnection(const TFilterListBox::TItem& item);
  static void FillFromList(TFilterListBox& listBox, THashList& list);

  TIPaddrFilter& m_Filter;
  TServerSocket& m_ServerSocket;
  IOperatorDialogs& m_Dialogs;
  TCloseConnect m_CloseConnect;
};

}  // namespace kesh
