/*
 * Implements the filter window's list boxes and menu commands over the shared TIPaddrFilter.
 * FormShow and the refresh commands rebuild each box: the active box from the listener's current
 * connections, the two block boxes by copying the filter's temporary and permanent lists.
 * MenuItemEnabled decides from box counts and selections what a popup offers, and Execute hands an
 * item to its Click handler, which checks the selection again itself. Each command that changes a
 * block list calls both the list box and the filter; those changing the permanent list save it,
 * except the ones started from the active box.
 */
#include "admin/IPaddrFilterWindow.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/Files.h"

namespace kesh {
namespace {

// Text order of the list boxes: byte order with ASCII letters compared without case.
bool TextBefore(const std::string& a, const std::string& b) {
  // Lowercasing both sides puts "alpha" before "Zeta"; plain byte order would put "Zeta" first,
  // since 'Z' is below 'a'.
  return ToLowerAscii(a) < ToLowerAscii(b);
}

}  // namespace

// Items that run the same command in different popups share one caption; "&" marks the accelerator
// letter.
const char* FilterMenuCaption(TFilterMenuItem item) {
  switch (item) {
    case TFilterMenuItem::APOPMENU_REFLIST:
    case TFilterMenuItem::TPOPMENU_REFLIST:
    case TFilterMenuItem::BPOPMENU_REFLIST:
      return "刷新(&R)";
    case TFilterMenuItem::APOPMENU_SORT:
    case TFilterMenuItem::TPOPMENU_SORT:
    case TFilterMenuItem::BPOPMENU_SORT:
      return "排序(&S)";
    case TFilterMenuItem::APOPMENU_ADDTEMPLIST:
    case TFilterMenuItem::BPOPMENU_ADDTEMPLIST:
      return "加入动态过滤列表(&A)";
    case TFilterMenuItem::APOPMENU_BLOCKLIST:
    case TFilterMenuItem::TPOPMENU_BLOCKLIST:
      return "加入永久过滤列表(&D)";
    case TFilterMenuItem::APOPMENU_KICK:
      return "踢除下线(&K)";
    case TFilterMenuItem::TPOPMENU_ADD:
    case TFilterMenuItem::BPOPMENU_ADD:
      return "增加(&A)";
    case TFilterMenuItem::TPOPMENU_DELETE:
    case TFilterMenuItem::BPOPMENU_DELETE:
      return "删除(&D)";
  }
  // Reached only by a value outside the listed enumerators, which gets an empty caption.
  return "";
}

// ----- TFilterListBox -----

void TFilterListBox::Clear() {
  m_Items.clear();
  // -1 means nothing is selected, which HasSelection reports as false.
  m_nItemIndex = -1;
}

int TFilterListBox::Add(const std::string& text, int remotePort) {
  // upper_bound with a value-first comparator lands after every equal item: adding "B" to "a",
  // "b", "b" returns index 3.
  auto at = std::upper_bound(m_Items.begin(), m_Items.end(), text,
                             [](const std::string& value, const TItem& item) { return TextBefore(value, item.text); });
  const int index = static_cast<int>(at - m_Items.begin());
  m_Items.insert(at, TItem{text, remotePort});
  // Keeps the selection on its item: with item 2 selected, an insert at index 1 or 2 moves it to
  // 3, while an insert at 3 leaves it alone.
  if (m_nItemIndex >= index) ++m_nItemIndex;
  return index;
}

void TFilterListBox::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  m_Items.erase(m_Items.begin() + index);
  // Dropped for any index, not only the selected one, so callers read ItemIndex before deleting.
  m_nItemIndex = -1;
}

std::vector<std::string> TFilterListBox::Texts() const {
  std::vector<std::string> texts;
  texts.reserve(m_Items.size());
  // Copies the texts in display order, without the ports.
  for (const TItem& item : m_Items) texts.push_back(item.text);
  return texts;
}

// ----- TIPaddrFilterActions -----

TIPaddrFilterActions::TIPaddrFilterActions(TIPaddrFilter& filter, TServerSocket& serverSocket,
                                           IOperatorDialogs& dialogs, TCloseConnect closeConnect)
    : m_Filter(filter), m_ServerSocket(serverSocket), m_Dialogs(dialogs), m_CloseConnect(std::move(closeConnect)) {}

void TIPaddrFilterActions::FillFromList(TFilterListBox& listBox, THashList& list) {
  listBox.Clear();
  // The list's own lock is held for the whole walk; the box sorts each key, so the list's order
  // does not matter. Ports stay 0.
  std::lock_guard<THashList> guard(list);
  for (THashItem* item = list.First(); item != nullptr; item = list.Next(item)) listBox.Add(item->Key());
}

void TIPaddrFilterActions::FormShow() {
  ListBoxActiveList.Clear();
  ListBoxTempList.Clear();
  ListBoxBlockList.Clear();
  // Leaves the active box empty when the listener is not active.
  APOPMENU_REFLISTClick();
  FillFromList(ListBoxTempList, m_Filter.TempBlockIPList());
  FillFromList(ListBoxBlockList, m_Filter.BlockIPList());
}

// Refresh and Add are always enabled, Sort only with items, and every command on an item only with
// a valid selection.
bool TIPaddrFilterActions::MenuItemEnabled(TFilterMenuItem item) const {
  switch (item) {
    case TFilterMenuItem::APOPMENU_REFLIST:
    case TFilterMenuItem::TPOPMENU_REFLIST:
    case TFilterMenuItem::BPOPMENU_REFLIST:
    case TFilterMenuItem::TPOPMENU_ADD:
    case TFilterMenuItem::BPOPMENU_ADD:
      return true;
    case TFilterMenuItem::APOPMENU_SORT:
      return ListBoxActiveList.Count() > 0;
    case TFilterMenuItem::TPOPMENU_SORT:
      return ListBoxTempList.Count() > 0;
    case TFilterMenuItem::BPOPMENU_SORT:
      return ListBoxBlockList.Count() > 0;
    case TFilterMenuItem::APOPMENU_ADDTEMPLIST:
    case TFilterMenuItem::APOPMENU_BLOCKLIST:
    case TFilterMenuItem::APOPMENU_KICK:
      return ListBoxActiveList.HasSelection();
    case TFilterMenuItem::TPOPMENU_BLOCKLIST:
    case TFilterMenuItem::TPOPMENU_DELETE:
      return ListBoxTempList.HasSelection();
    case TFilterMenuItem::BPOPMENU_ADDTEMPLIST:
    case TFilterMenuItem::BPOPMENU_DELETE:
      return ListBoxBlockList.HasSelection();
  }
  return false;
}

// Does not consult MenuItemEnabled; each handler returns early on its own when no item is
// selected.
void TIPaddrFilterActions::Execute(TFilterMenuItem item) {
  switch (item) {
    case TFilterMenuItem::APOPMENU_REFLIST: return APOPMENU_REFLISTClick();
    case TFilterMenuItem::APOPMENU_SORT: return APOPMENU_SORTClick();
    case TFilterMenuItem::APOPMENU_ADDTEMPLIST: return APOPMENU_ADDTEMPLISTClick();
    case TFilterMenuItem::APOPMENU_BLOCKLIST: return APOPMENU_BLOCKLISTClick();
    case TFilterMenuItem::APOPMENU_KICK: return APOPMENU_KICKClick();
    case TFilterMenuItem::TPOPMENU_REFLIST: return TPOPMENU_REFLISTClick();
    case TFilterMenuItem::TPOPMENU_SORT: return TPOPMENU_SORTClick();
    case TFilterMenuItem::TPOPMENU_ADD: return TPOPMENU_ADDClick();
    case TFilterMenuItem::TPOPMENU_BLOCKLIST: return TPOPMENU_BLOCKLISTClick();
    case TFilterMenuItem::TPOPMENU_DELETE: return TPOPMENU_DELETEClick();
    case TFilterMenuItem::BPOPMENU_REFLIST: return BPOPMENU_REFLISTClick();
    case TFilterMenuItem::BPOPMENU_SORT: return BPOPMENU_SORTClick();
    case TFilterMenuItem::BPOPMENU_ADD: return BPOPMENU_ADDClick();
    case TFilterMenuItem::BPOPMENU_ADDTEMPLIST: return BPOPMENU_ADDTEMPLISTClick();
    case TFilterMenuItem::BPOPMENU_DELETE: return BPOPMENU_DELETEClick();
  }
}

bool TIPaddrFilterActions::Confirm(const std::string& question, const std::string& address) {
  const std::string caption = std::string(kConfirmTitle) + " - " + address;
  return m_Dialogs.MessageBox(question, caption, TDialogButtons::OkCancel) == TDialogResult::Ok;
}

TServerClientWinSocket* TIPaddrFilterActions::FindConnection(const TFilterListBox::TItem& item) {
  // An inactive listener has no connections to search.
  if (!m_ServerSocket.Active()) return nullptr;
  TServerWinSocket& listener = m_ServerSocket.Socket();
  for (int i = 0; i < listener.ActiveConnections(); ++i) {
    TServerClientWinSocket* connection = listener.Connections(i);
    // A closed connection answers an empty address and never matches.
    if (connection->RemotePort() == item.remotePort && connection->RemoteAddress() == item.text) return connection;
  }
  return nullptr;
}

void TIPaddrFilterActions::APOPMENU_REFLISTClick() {
  ListBoxActiveList.Clear();
  // An inactive listener leaves the box empty after the Clear above.
  if (!m_ServerSocket.Active()) return;
  TServerWinSocket& listener = m_ServerSocket.Socket();
  for (int i = 0; i < listener.ActiveConnections(); ++i) {
    TServerClientWinSocket* connection = listener.Connections(i);
    const std::string address = connection->RemoteAddress();
    // The port goes with the address so a later kick can find this very connection.
    if (!address.empty()) ListBoxActiveList.Add(address, connection->RemotePort());
  }
}

void TIPaddrFilterActions::APOPMENU_ADDTEMPLISTClick() {
  if (!ListBoxActiveList.HasSelection()) return;
  // A copy, not a reference: the refresh at the end clears the box.
  const std::string address = ListBoxActiveList.Items(ListBoxActiveList.ItemIndex()).text;
  if (!Confirm(kAddTempFromActiveQuestion, address)) return;
  // Not saved to the file: this path never calls SaveBlockIPList.
  ListBoxTempList.Add(address);
  m_Filter.AddTempBlockIPaddr(address);
  if (m_CloseConnect) m_CloseConnect(address);
  // Rebuilt last, after CloseConnect has closed the address's connections.
  APOPMENU_REFLISTClick();
}

void TIPaddrFilterActions::APOPMENU_BLOCKLISTClick() {
  if (!ListBoxActiveList.HasSelection()) return;
  const std::string address = ListBoxActiveList.Items(ListBoxActiveList.ItemIndex()).text;
  if (!Confirm(kAddBlockFromActiveQuestion, address)) return;
  ListBoxBlockList.Add(address);
  m_Filter.AddBlockIPaddr(address);
  if (m_CloseConnect) m_CloseConnect(address);
  // The file is written by the next command that saves, or when the service stops.
  APOPMENU_REFLISTClick();
}

void TIPaddrFilterActions::APOPMENU_KICKClick() {
  if (!ListBoxActiveList.HasSelection()) return;
  // Copied because FindConnection needs it after the dialog and the refresh clears the box.
  const TFilterListBox::TItem item = ListBoxActiveList.Items(ListBoxActiveList.ItemIndex());
  if (!Confirm(kKickQuestion, item.text)) return;
  // The service ran while the question was open: look the connection up only now. One that has
  // gone in the meantime has nothing left to kick.
  if (TServerClientWinSocket* connection = FindConnection(item)) connection->Close();
  APOPMENU_REFLISTClick();
}

// Rebuilt from the filter, so a line present only in the box disappears.
void TIPaddrFilterActions::TPOPMENU_REFLISTClick() { FillFromList(ListBoxTempList, m_Filter.TempBlockIPList()); }

void TIPaddrFilterActions::TPOPMENU_ADDClick() {
  std::optional<std::string> text = m_Dialogs.InputBox(kTempAddCaption, kNewAddressPrompt, "");
  // An empty optional is a cancelled input box: nothing changes.
  if (!text) return;
  // A malformed address gets an error message and is added nowhere.
  if (!IsIPaddr(*text)) {
    m_Dialogs.MessageBox(kBadAddressMessage, kErrorTitle, TDialogButtons::Ok);
    return;
  }
  ListBoxTempList.Add(*text);
  m_Filter.AddTempBlockIPaddr(*text);
}

void TIPaddrFilterActions::TPOPMENU_BLOCKLISTClick() {
  if (!ListBoxTempList.HasSelection()) return;
  // Read once: Delete below resets the selection to -1.
  const int index = ListBoxTempList.ItemIndex();
  const std::string address = ListBoxTempList.Items(index).text;
  // Removed from the temporary list before being added to the permanent one, so the address ends
  // up in exactly one of them.
  m_Filter.DelTempBlockIPaddr(address);
  ListBoxTempList.Delete(index);
  ListBoxBlockList.Add(address);
  m_Filter.AddBlockIPaddr(address);
  // Writes the permanent list now, with the moved address in it.
  m_Filter.SaveBlockIPList();
}

void TIPaddrFilterActions::TPOPMENU_DELETEClick() {
  if (!ListBoxTempList.HasSelection()) return;
  const int index = ListBoxTempList.ItemIndex();
  // Not saved: the temporary list is only changed in memory.
  const std::string address = ListBoxTempList.Items(index).text;
  ListBoxTempList.Delete(index);
  m_Filter.DelTempBlockIPaddr(address);
}

// Rebuilt from the filter, so the malformed lines that BPOPMENU_ADDClick shows only in the box are
// dropped.
void TIPaddrFilterActions::BPOPMENU_REFLISTClick() { FillFromList(ListBoxBlockList, m_Filter.BlockIPList()); }

void TIPaddrFilterActions::BPOPMENU_ADDClick() {
  std::optional<std::string> text = m_Dialogs.InputBox(kBlockAddCaption, kNewAddressPrompt, "");
  if (!text) return;
  // A well-formed address skips the question; a malformed one is added only after Yes, and No or
  // closing the box returns.
  if (!IsIPaddr(*text) &&
      m_Dialogs.MessageBox(kIncompleteAddressQuestion, kErrorTitle, TDialogButtons::YesNo) != TDialogResult::Yes) {
    return;
  }
  // A malformed text confirmed with Yes shows in the list box only: the list refuses it, so
  // the file and the filtering stay as they were and the next refresh drops the line.
  ListBoxBlockList.Add(*text);
  m_Filter.AddBlockIPaddr(*text);
  m_Filter.SaveBlockIPList();
}

void TIPaddrFilterActions::BPOPMENU_ADDTEMPLISTClick() {
  if (!ListBoxBlockList.HasSelection()) return;
  // Read once, since Delete clears the selection.
  const int index = ListBoxBlockList.ItemIndex();
  const std::string address = ListBoxBlockList.Items(index).text;
  m_Filter.DelBlockIPaddr(address);
  ListBoxBlockList.Delete(index);
  ListBoxTempList.Add(address);
  m_Filter.AddTempBlockIPaddr(address);
  // Saved so the file no longer holds the address that moved to the temporary list.
  m_Filter.SaveBlockIPList();
}

void TIPaddrFilterActions::BPOPMENU_DELETEClick() {
  if (!ListBoxBlockList.HasSelection()) return;
  const int index = ListBoxBlockList.ItemIndex();
  const std::string address = ListBoxBlockList.Items(index).text;
  m_Filter.DelBlockIPaddr(address);
  ListBoxBlockList.Delete(index);
  // The file is rewritten without the deleted address.
  m_Filter.SaveBlockIPList();
}

}  // namespace kesh
