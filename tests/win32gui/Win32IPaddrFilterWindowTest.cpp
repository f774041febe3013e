// The IP filter window's Win32 view on a running controller: the list boxes show both block
// lists in order, the popup items are enabled by the selection made in the list boxes, and the
// commands chosen from the popups change the list boxes, the filter and BlockIPList.txt.
// First: it keeps <windows.h> from renaming the operator dialogs' MessageBox.
#include "gui/win32/Win32Api.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Main.h"
#include "gui/win32/Win32IPaddrFilterWindow.h"
#include "gui/win32/Win32Ui.h"
#include "platform/win32/WideText.h"
#include "support/TempDir.h"
#include "win32gui/Win32TestSupport.h"

namespace kesh {
namespace {

using Strings = std::vector<std::string>;
using W = TWin32IPaddrFilterWindow;
using M = TFilterMenuItem;

// Reads the list box's texts in display order; 64 wide characters is enough for the addresses used
// here.
Strings Texts(HWND list) {
  Strings texts;
  const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    wchar_t text[64] = {};
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    texts.push_back(WideToUtf8(text));
  }
  return texts;
}

class Win32IPaddrFilterWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KESH_REQUIRE_WINDOWS();
    home.Write("Config.ini", "[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=0\r\nShowSetPakPassword=0\r\n");
    home.Write("BlockIPList.txt", "10.0.0.9\r\n1.2.3.4\r\n");
    frm.BeginService();
    ASSERT_TRUE(frm.ServiceStarted());
    // A hidden popup owner at (100, 50) gives the window a known position to open against.
    owner = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 100, 50, 488, 400, nullptr, nullptr, nullptr, nullptr);
    view = std::make_unique<W>(actions, owner);
    view->Open();
  }
  void TearDown() override {
    // The view is destroyed first, because destroying the owner would also destroy the window it
    // owns while the view still holds it.
    view.reset();
    if (owner != nullptr) DestroyWindow(owner);
  }

  // Selects a text as the operator's click does: the list box changes and tells its window.
  void Select(W::TList list, const std::string& text) {
    HWND box = view->ListBox(list);
    // Empty text gives index -1, which clears the selection in LB_SETCURSEL; a start of -1 makes
    // LB_FINDSTRINGEXACT search the whole list.
    const LRESULT index = text.empty() ? -1 : SendMessageW(box, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                          reinterpret_cast<LPARAM>(Utf8ToWide(text).c_str()));
    ASSERT_TRUE(text.empty() || index != LB_ERR) << text;
    SendMessageW(box, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // LB_SETCURSEL does not notify the parent, so the LBN_SELCHANGE is sent by hand; control ids
    // run from kIdActiveList in TList order.
    SendMessageW(view->Handle(), WM_COMMAND, MAKEWPARAM(W::kIdActiveList + static_cast<int>(list), LBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(box));
  }
  std::vector<bool> EnabledWhenOpened(W::TList list) {
    HMENU menu = view->PopupMenu(list);
    std::vector<bool> enabled;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      // An item counts as enabled only when neither the grayed nor the disabled flag is set.
      enabled.push_back((GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED)) == 0);
    }
    return enabled;
  }
  // Chooses a popup item as the menu does: a WM_COMMAND from no control.
  void Choose(M item) {
    // Notification code 0 and lParam 0 mark the command as coming from a menu rather than a
    // control.
    SendMessageW(view->Handle(), WM_COMMAND, MAKEWPARAM(W::kIdFirstMenuItem + static_cast<int>(item), 0), 0);
  }
  std::string BlockFile() { return home.Read("BlockIPList.txt"); }

  test::TempDir home;
  TEventLoop loop;
  TScriptedDialogs dialogs;
  TFrmMain frm{loop, dialogs, home.path().string()};
  // The last argument is the action that closes one address's connection through the controller.
  TIPaddrFilterActions actions{frm.IPaddrFilter(), frm.ServerSocket(), dialogs,
                               [this](const std::string& address) { frm.CloseConnect(address); }};
  HWND owner = nullptr;
  std::unique_ptr<W> view;
};

TEST_F(Win32IPaddrFilterWindowTest, OpensBelowItsOwnerWithBothListsSorted) {
  EXPECT_EQ(GetText(view->Handle()), "网络安全过滤");
  const int dpi = WindowDpi(view->Handle());
  RECT client{};
  GetClientRect(view->Handle(), &client);
  EXPECT_EQ(client.right, Scale(428, dpi));
  EXPECT_EQ(client.bottom, Scale(335, dpi));
  RECT frame{};
  GetWindowRect(view->Handle(), &frame);
  EXPECT_EQ(frame.left, 100);
  // The window opens at the owner's left edge and 20 design units below its top.
  EXPECT_EQ(frame.top, 50 + Scale(20, dpi));
  // No client is connected, so the active list is empty.
  EXPECT_EQ(Texts(view->ListBox(W::kActiveList)), Strings{});
  EXPECT_EQ(Texts(view->ListBox(W::kBlockList)), (Strings{"1.2.3.4", "10.0.0.9"}));
  Strings captions;
  HMENU menu = view->PopupMenu(W::kBlockList);
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[64] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    captions.push_back(WideToUtf8(text));
  }
  EXPECT_EQ(captions, (Strings{"刷新(&R)", "排序(&S)", "增加(&A)", "加入动态过滤列表(&A)", "删除(&D)"}));
}

TEST_F(Win32IPaddrFilterWindowTest, PopupItemsFollowTheListBoxesSelection) {
  struct Case {
    W::TList list;
    std::string select;  // empty: nothing selected
    std::vector<bool> enabled;
  };
  const Case cases[] = {
      {W::kActiveList, "", {true, false, false, false, false}},  // no connection: nothing to sort
      {W::kTempList, "", {true, false, true, false, false}},
      {W::kBlockList, "", {true, true, true, false, false}},
      {W::kBlockList, "10.0.0.9", {true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    Select(c.list, c.select);
    EXPECT_EQ(EnabledWhenOpened(c.list), c.enabled);
  }
  // A disabled item does nothing even when its command arrives.
  Select(W::kBlockList, "");
  // Sent straight to the window, the delete command for a disabled item leaves the block list as
  // it was.
  Choose(M::BPOPMENU_DELETE);
  EXPECT_EQ(Texts(view->ListBox(W::kBlockList)), (Strings{"1.2.3.4", "10.0.0.9"}));
}

TEST_F(Win32IPaddrFilterWindowTest, AddMoveAndDeleteUpdateTheListBoxesTheFilterAndTheFile) {
  TIPaddrFilter& filter = frm.IPaddrFilter();
  // The input answer is queued before the add command asks for it.
  dialogs.AnswerInput("5.6.7.8");
  Choose(M::TPOPMENU_ADD);
  EXPECT_EQ(Texts(view->ListBox(W::kTempList)), Strings{"5.6.7.8"});
  EXPECT_TRUE(filter.IsBlockedIPaddr("5.6.7.8"));
  // An address added to the temporary list is blocked by the filter at once but is not written to
  // the file.
  EXPECT_EQ(BlockFile(), "10.0.0.9\r\n1.2.3.4\r\n");

  Select(W::kTempList, "5.6.7.8");
  Choose(M::TPOPMENU_BLOCKLIST);
  EXPECT_EQ(Texts(view->ListBox(W::kTempList)), Strings{});
  EXPECT_EQ(Texts(view->ListBox(W::kBlockList)), (Strings{"1.2.3.4", "10.0.0.9", "5.6.7.8"}));
  EXPECT_EQ(BlockFile(), "10.0.0.9\r\n1.2.3.4\r\n5.6.7.8\r\n");

  Select(W::kBlockList, "1.2.3.4");
  Choose(M::BPOPMENU_DELETE);
  EXPECT_EQ(Texts(view->ListBox(W::kBlockList)), (Strings{"10.0.0.9", "5.6.7.8"}));
  // After a delete, nothing in the block list is selected.
  EXPECT_EQ(SendMessageW(view->ListBox(W::kBlockList), LB_GETCURSEL, 0, 0), LB_ERR);
  EXPECT_EQ(BlockFile(), "10.0.0.9\r\n5.6.7.8\r\n");
  EXPECT_FALSE(filter.IsBlockedIPaddr("1.2.3.4"));
}

}  // namespace
}  // namespace kesh
