// The network filter window's Qt view on a running controller: the list widgets show the
// connections and both block lists, the popup menus enable their items by the selection made in
// the widgets, and the menu commands change the widgets, the filter, the connections and
// BlockIPList.txt.
#include "gui/IPaddrFilterDialog.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QFocusEvent>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "core/Main.h"
#include "support/TempDir.h"

namespace kesh {
namespace {

constexpr int kMaxWaitPasses = 200;  // about two seconds of loop passes
constexpr int kPassWaitMs = 10;

// The application another test of this program made, or one for this test alone.
class TestApplication {
 public:
  TestApplication() {
    if (QApplication::instance() == nullptr) own_ = std::make_unique<QApplication>(argc_, argv_);
  }

 private:
  static inline int argc_ = 1;
  static inline char name_[] = "test_gui";
  static inline char* argv_[] = {name_, nullptr};
  std::unique_ptr<QApplication> own_;
};

template <typename Pred>
bool RunUntil(TEventLoop& loop, Pred done) {
  for (int i = 0; i < kMaxWaitPasses && !done(); ++i) loop.RunOnce(kPassWaitMs);
  return done();
}

// A blocking loopback client from a chosen 127.x source address.
class LoopbackPeer {
 public:
  LoopbackPeer(const std::string& source, int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << errno;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote), 0) << errno;
  }
  ~LoopbackPeer() {
    if (fd_ >= 0) close(fd_);
  }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  // Whether the server has closed this connection (checked without waiting).
  bool Ended() const {
    char byte;
    const ssize_t got = recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int fd_;
};

using Strings = std::vector<std::string>;

Strings Texts(const QListWidget* widget) {
  Strings texts;
  for (int i = 0; i < widget->count(); ++i) texts.push_back(widget->item(i)->text().toStdString());
  return texts;
}

// The row of a text in a list widget, selected as the operator's click selects it.
void Select(QListWidget* widget, const std::string& text) {
  const QList<QListWidgetItem*> found = widget->findItems(QString::fromStdString(text), Qt::MatchExactly);
  ASSERT_FALSE(found.empty()) << text;
  widget->setCurrentItem(found.front());
}

class IPaddrFilterDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.Write("Config.ini", "[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=0\r\nShowSetPakPassword=0\r\n");
    home.Write("BlockIPList.txt", "10.0.0.9\r\n1.2.3.4\r\n");
    frm.BeginService();
    ASSERT_TRUE(frm.ServiceStarted());
  }

  // A client from `source`, accepted by the controller before this returns.
  LoopbackPeer& Connect(const std::string& source) {
    const int before = frm.ConnectedClients();
    peers.push_back(std::make_unique<LoopbackPeer>(source, frm.ServerSocket().BoundPort()));
    EXPECT_TRUE(RunUntil(loop, [&] { return frm.ConnectedClients() == before + 1; }));
    return *peers.back();
  }

  // What the menu shows for each of its items when it opens now.
  std::vector<bool> EnabledWhenOpened(QMenu* menu) {
    emit menu->aboutToShow();
    std::vector<bool> enabled;
    for (QAction* action : menu->actions()) enabled.push_back(action->isEnabled());
    return enabled;
  }

  std::string BlockFile() { return home.Read("BlockIPList.txt"); }

  TestApplication app;
  test::TempDir home;
  TEventLoop loop;
  TScriptedDialogs dialogs;
  TFrmMain frm{loop, dialogs, home.path().string()};
  TIPaddrFilterActions actions{frm.IPaddrFilter(), frm.ServerSocket(), dialogs,
                               [this](const std::string& address) { frm.CloseConnect(address); }};
  QWidget owner;
  TIPaddrFilterDialog dialog{actions, &owner};
  std::vector<std::unique_ptr<LoopbackPeer>> peers;
};

TEST_F(IPaddrFilterDialogTest, OpensBelowItsOwnerWithTheConnectionsAndBothListsSorted) {
  Connect("127.0.0.3");
  Connect("127.0.0.2");
  frm.IPaddrFilter().AddTempBlockIPaddr("192.168.1.10");
  owner.setGeometry(100, 50, 488, 400);
  owner.show();
  dialog.Open();
  dialog.show();

  EXPECT_EQ(dialog.windowTitle().toStdString(), "网络安全过滤");
  EXPECT_EQ(dialog.size(), QSize(428, 335));
  EXPECT_EQ(dialog.frameGeometry().topLeft(), owner.frameGeometry().topLeft() + QPoint(0, 20));
  EXPECT_EQ(Texts(dialog.ListBoxActiveList), (Strings{"127.0.0.2", "127.0.0.3"}));
  EXPECT_EQ(Texts(dialog.ListBoxTempList), Strings{"192.168.1.10"});
  EXPECT_EQ(Texts(dialog.ListBoxBlockList), (Strings{"1.2.3.4", "10.0.0.9"}));
  EXPECT_EQ(dialog.ListBoxTempList->toolTip().toStdString(),
            "动态过滤列表，在此列表中的IP将无法建立连接，但在程序重新启动时此列表的信息将被清空");

  // Menu captions in menu order.
  Strings captions;
  for (QAction* action : dialog.BlockListPopupMenu->actions()) captions.push_back(action->text().toStdString());
  EXPECT_EQ(captions, (Strings{"刷新(&R)", "排序(&S)", "增加(&A)", "加入动态过滤列表(&A)", "删除(&D)"}));
}

TEST_F(IPaddrFilterDialogTest, MenuItemsFollowTheWidgetsSelectionWhenTheMenuOpens) {
  Connect("127.0.0.2");
  dialog.Open();
  dialog.show();
  struct Case {
    QListWidget* list;
    QMenu* menu;
    std::string select;  // empty: nothing selected
    std::vector<bool> enabled;
  };
  const Case cases[] = {
      {dialog.ListBoxActiveList, dialog.ActiveListPopupMenu, "", {true, true, false, false, false}},
      {dialog.ListBoxActiveList, dialog.ActiveListPopupMenu, "127.0.0.2", {true, true, true, true, true}},
      {dialog.ListBoxTempList, dialog.TempBlockListPopupMenu, "", {true, false, true, false, false}},
      {dialog.ListBoxBlockList, dialog.BlockListPopupMenu, "", {true, true, true, false, false}},
      {dialog.ListBoxBlockList, dialog.BlockListPopupMenu, "10.0.0.9", {true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    if (c.select.empty()) {
      c.list->setCurrentRow(-1);
    } else {
      Select(c.list, c.select);
    }
    EXPECT_EQ(EnabledWhenOpened(c.menu), c.enabled);
  }
  // A disabled item does nothing even when triggered.
  dialog.ListBoxBlockList->setCurrentRow(-1);
  EnabledWhenOpened(dialog.BlockListPopupMenu);
  dialog.MenuItem(TFilterMenuItem::BPOPMENU_DELETE)->trigger();
  EXPECT_EQ(Texts(dialog.ListBoxBlockList), (Strings{"1.2.3.4", "10.0.0.9"}));
}

// Right after the window opens nothing is selected, even once a list takes the focus and makes
// its first row current: every item that needs a selection is disabled and does nothing.
TEST_F(IPaddrFilterDialogTest, NothingSelectedAfterOpeningDisablesAndIgnoresTheSelectionCommands) {
  LoopbackPeer& peer = Connect("127.0.0.2");
  frm.IPaddrFilter().AddTempBlockIPaddr("192.168.1.10");
  dialog.Open();
  dialog.show();
  using M = TFilterMenuItem;
  struct Case {
    QListWidget* list;
    QMenu* menu;
    std::vector<bool> enabled;
    std::vector<M> needSelection;
  };
  const Case cases[] = {
      {dialog.ListBoxActiveList, dialog.ActiveListPopupMenu, {true, true, false, false, false},
       {M::APOPMENU_ADDTEMPLIST, M::APOPMENU_BLOCKLIST, M::APOPMENU_KICK}},
      {dialog.ListBoxTempList, dialog.TempBlockListPopupMenu, {true, true, true, false, false},
       {M::TPOPMENU_BLOCKLIST, M::TPOPMENU_DELETE}},
      {dialog.ListBoxBlockList, dialog.BlockListPopupMenu, {true, true, true, false, false},
       {M::BPOPMENU_ADDTEMPLIST, M::BPOPMENU_DELETE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list->toolTip().toStdString());
    // What the list view does when it gains the focus with no current row.
    QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(c.list, &focusIn);
    ASSERT_EQ(c.list->currentRow(), 0);
    EXPECT_EQ(EnabledWhenOpened(c.menu), c.enabled);
    for (M item : c.needSelection) {
      dialog.MenuItem(item)->trigger();
      actions.Execute(item);  // even when forwarded, a command without a selection does nothing
    }
  }
  EXPECT_TRUE(dialogs.Asked().empty());
  EXPECT_EQ(Texts(dialog.ListBoxActiveList), Strings{"127.0.0.2"});
  EXPECT_EQ(Texts(dialog.ListBoxTempList), Strings{"192.168.1.10"});
  EXPECT_EQ(Texts(dialog.ListBoxBlockList), (Strings{"1.2.3.4", "10.0.0.9"}));
  EXPECT_EQ(BlockFile(), "10.0.0.9\r\n1.2.3.4\r\n");
  EXPECT_TRUE(frm.IPaddrFilter().IsBlockedIPaddr("192.168.1.10"));
  // A kick closes the connection at once, before the command returns.
  loop.RunOnce(0);
  EXPECT_EQ(frm.ConnectedClients(), 1);
  EXPECT_FALSE(peer.Ended());
}

TEST_F(IPaddrFilterDialogTest, AddMoveAndDeleteUpdateTheWidgetsTheFilterAndTheFile) {
  dialog.Open();
  dialog.show();
  TIPaddrFilter& filter = frm.IPaddrFilter();

  // Adding by hand to the temporary list: the widget shows it, nothing is written.
  dialogs.AnswerInput("5.6.7.8");
  dialog.MenuItem(TFilterMenuItem::TPOPMENU_ADD)->trigger();
  EXPECT_EQ(Texts(dialog.ListBoxTempList), Strings{"5.6.7.8"});
  EXPECT_TRUE(filter.IsBlockedIPaddr("5.6.7.8"));
  EXPECT_EQ(BlockFile(), "10.0.0.9\r\n1.2.3.4\r\n");

  // A malformed address is refused with a message.
  dialogs.AnswerInput("5.6.7");
  dialog.MenuItem(TFilterMenuItem::TPOPMENU_ADD)->trigger();
  EXPECT_EQ(dialogs.Asked().back().text, "输入的地址格式错误！！！");
  EXPECT_EQ(Texts(dialog.ListBoxTempList), Strings{"5.6.7.8"});

  // Moving it to the permanent list saves the file at once.
  Select(dialog.ListBoxTempList, "5.6.7.8");
  EnabledWhenOpened(dialog.TempBlockListPopupMenu);
  dialog.MenuItem(TFilterMenuItem::TPOPMENU_BLOCKLIST)->trigger();
  EXPECT_EQ(Texts(dialog.ListBoxTempList), Strings{});
  EXPECT_EQ(Texts(dialog.ListBoxBlockList), (Strings{"1.2.3.4", "10.0.0.9", "5.6.7.8"}));
  EXPECT_EQ(BlockFile(), "10.0.0.9\r\n1.2.3.4\r\n5.6.7.8\r\n");

  // And back to the temporary list: out of the file, into the temporary widget.
  Select(dialog.ListBoxBlockList, "10.0.0.9");
  EnabledWhenOpened(dialog.BlockListPopupMenu);
  dialog.MenuItem(TFilterMenuItem::BPOPMENU_ADDTEMPLIST)->trigger();
  EXPECT_EQ(Texts(dialog.ListBoxTempList), Strings{"10.0.0.9"});
  EXPECT_EQ(Texts(dialog.ListBoxBlockList), (Strings{"1.2.3.4", "5.6.7.8"}));
  EXPECT_EQ(BlockFile(), "1.2.3.4\r\n5.6.7.8\r\n");
  EXPECT_TRUE(filter.IsBlockedIPaddr("10.0.0.9"));

  // Deleting from the permanent list; the selection ends with the item.
  Select(dialog.ListBoxBlockList, "1.2.3.4");
  EnabledWhenOpened(dialog.BlockListPopupMenu);
  dialog.MenuItem(TFilterMenuItem::BPOPMENU_DELETE)->trigger();
  EXPECT_EQ(Texts(dialog.ListBoxBlockList), Strings{"5.6.7.8"});
  EXPECT_EQ(dialog.ListBoxBlockList->currentRow(), -1);
  EXPECT_EQ(BlockFile(), "5.6.7.8\r\n");
  EXPECT_FALSE(filter.IsBlockedIPaddr("1.2.3.4"));

  // Adding by hand to the permanent list saves at once.
  dialogs.AnswerInput("9.9.9.9");
  dialog.MenuItem(TFilterMenuItem::BPOPMENU_ADD)->trigger();
  EXPECT_EQ(dialogs.Asked().back().title, "永久IP过滤");
  EXPECT_EQ(Texts(dialog.ListBoxBlockList), (Strings{"5.6.7.8", "9.9.9.9"}));
  EXPECT_EQ(BlockFile(), "5.6.7.8\r\n9.9.9.9\r\n");
}

TEST_F(IPaddrFilterDialogTest, BlockingFromTheActiveListClosesTheAddressesConnections) {
  LoopbackPeer& first = Connect("127.0.0.3");
  LoopbackPeer& other = Connect("127.0.0.2");
  LoopbackPeer& second = Connect("127.0.0.3");
  dialog.Open();
  dialog.show();
  ASSERT_EQ(Texts(dialog.ListBoxActiveList), (Strings{"127.0.0.2", "127.0.0.3", "127.0.0.3"}));

  Select(dialog.ListBoxActiveList, "127.0.0.3");
  EnabledWhenOpened(dialog.ActiveListPopupMenu);
  dialogs.AnswerMessage(TDialogResult::Ok);
  dialog.MenuItem(TFilterMenuItem::APOPMENU_ADDTEMPLIST)->trigger();
  EXPECT_EQ(dialogs.Asked().back().title, "确认信息 - 127.0.0.3");
  EXPECT_EQ(Texts(dialog.ListBoxTempList), Strings{"127.0.0.3"});
  // Refreshed at once: only the other address is left.
  EXPECT_EQ(Texts(dialog.ListBoxActiveList), Strings{"127.0.0.2"});
  EXPECT_TRUE(RunUntil(loop, [&] { return first.Ended() && second.Ended(); }));
  EXPECT_FALSE(other.Ended());

  // Kick the last one.
  Select(dialog.ListBoxActiveList, "127.0.0.2");
  EnabledWhenOpened(dialog.ActiveListPopupMenu);
  dialogs.AnswerMessage(TDialogResult::Ok);
  dialog.MenuItem(TFilterMenuItem::APOPMENU_KICK)->trigger();
  EXPECT_EQ(dialogs.Asked().back().text, "是否确认将此连接断开？");
  EXPECT_TRUE(RunUntil(loop, [&] { return other.Ended(); }));
  EXPECT_EQ(Texts(dialog.ListBoxActiveList), Strings{});
}

}  // namespace
}  // namespace kesh
