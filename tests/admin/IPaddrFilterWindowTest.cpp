// The filter window's commands without a toolkit, against a real listener on loopback with
// clients from several 127.x addresses, scripted operator answers and a real BlockIPList.txt.
#include "admin/IPaddrFilterWindow.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "support/TempDir.h"

namespace kesh {
namespace {

// RunUntil gives up after this many passes; with each pass waiting at most kPassWaitMs, 200 passes
// × 10 bounds a wait in which nothing arrives.
constexpr int kMaxWaitPasses = 200;  // about two seconds of loop passes
// Passed to RunOnce as the longest wait of one pass, so a pass ends early as soon as the loop has
// something to handle.
constexpr int kPassWaitMs = 10;

// Handles what is ready now, a few times over, waiting for nothing.
void RunIdlePasses(TEventLoop& loop, int passes = 20) {
  // Used where the test expects nothing to happen: there is no condition to wait for, so a fixed
  // number of short passes gives any pending close a chance to show.
  for (int i = 0; i < passes; ++i) loop.RunOnce(1);
}

// Checks the condition before each pass and once more after the loop, so a condition met during
// the last pass still counts; false means it timed out, which callers wrap in EXPECT_TRUE or
// ASSERT_TRUE.
template <typename Pred>
bool RunUntil(TEventLoop& loop, Pred done) {
  for (int i = 0; i < kMaxWaitPasses && !done(); ++i) loop.RunOnce(kPassWaitMs);
  return done();
}

// A blocking client on loopback that connects from a chosen 127.x source address; the listener's
// backlog completes the connect without the loop.
class LoopbackPeer {
 public:
  // Binding before connecting makes the kernel use the chosen 127.x address as the source, which
  // is what the server then sees as the remote address; bind and connect failures are reported
  // through EXPECT with errno, not thrown.
  LoopbackPeer(const std::string& source, int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    // sin_port is left zero, so the kernel picks the source port; getsockname reads it back below.
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << errno;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote), 0) << errno;
    socklen_t length = sizeof local;
    // The source port is what tells apart several connections from the same address, matching the
    // remotePort of the window's list rows.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
  }
  // Clearing the fixture's peers therefore closes every client.
  ~LoopbackPeer() { Close(); }
  // A copy would close the same descriptor a second time.
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  int Port() const { return port_; }
  // Setting fd_ to -1 makes a second Close, including the destructor's, do nothing instead of
  // closing a descriptor number that may have been reused.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Whether the server has closed this connection (checked without waiting).
  bool Ended() {
    // A connection this side has closed counts as ended.
    if (fd_ < 0) return true;
    char byte;
    // MSG_PEEK leaves any byte unread and MSG_DONTWAIT returns at once; 0 is the server's orderly
    // close, an error other than would-block (such as a reset) also ends it, and EAGAIN means
    // still open with nothing to read.
    const ssize_t got = recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  // -1 once closed.
  int fd_;
  // The local source port read back after connecting.
  int port_ = 0;
};

// Scripted answers plus a hook that runs while a message box is open, as the service keeps
// running under a modal dialog.
class ModalDialogs : public TScriptedDialogs {
 public:
  // Empty means plain scripted answers; when set, it runs before the answer is taken, while the
  // window waits between asking and acting.
  std::function<void()> whileOpen;
  TDialogResult MessageBox(const std::string& text, const std::string& title, TDialogButtons buttons) override {
    // Changes made here land after the window has chosen its target and before it acts on the
    // answer.
    if (whileOpen) whileOpen();
    return TScriptedDialogs::MessageBox(text, title, buttons);
  }
};

// Walks from First through Next, so keys come in the list's insertion order and a duplicate key
// appears once per entry.
std::vector<std::string> Keys(const THashList& list) {
  std::vector<std::string> keys;
  for (THashItem* item = list.First(); item != nullptr; item = list.Next(item)) keys.push_back(item->Key());
  return keys;
}

using Strings = std::vector<std::string>;

// Members are destroyed in reverse order, so peers, declared last, close their clients before the
// window, server and loop go away.
class IPaddrFilterWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port, read later through BoundPort; SetUp does not
    // start listening, so tests can run with the service stopped.
    server.SetAddress("127.0.0.1");
    server.SetPort(0);
  }

  void Listen() {
    // Fails the test at once if the listener could not start, since every connect would fail after
    // it.
    server.SetActive(true);
    ASSERT_TRUE(server.Active());
  }

  // A client from `source`, accepted by the listener before this returns.
  LoopbackPeer& Connect(const std::string& source) {
    // The backlog finishes the client's connect, but the server object learns of it only when the
    // loop runs, so the count is taken first and then waited for to grow by one.
    const int before = server.Socket().ActiveConnections();
    // unique_ptr keeps each peer at a fixed address, so the returned reference stays valid as the
    // vector grows.
    peers.push_back(std::make_unique<LoopbackPeer>(source, server.BoundPort()));
    EXPECT_TRUE(RunUntil(loop, [&] { return server.Socket().ActiveConnections() == before + 1; }));
    return *peers.back();
  }

  // The controller's CloseConnect: closes every connection from the address.
  void CloseConnect(const std::string& address) {
    // Recorded so tests can check whether and with which address the window asked for connections
    // to be closed.
    closeConnectCalls.push_back(address);
    TServerWinSocket& listener = server.Socket();
    // After each close the scan starts over from index 0, so it does not depend on how Close
    // changes the listener's list; it ends when a whole scan closes nothing.
    for (bool closed = true; closed;) {
      closed = false;
      for (int i = 0; i < listener.ActiveConnections() && !closed; ++i) {
        if (listener.Connections(i)->RemoteAddress() == address) {
          listener.Connections(i)->Close();
          closed = true;
        }
      }
    }
  }

  // A port of 0 matches any port; otherwise text and port must both match. Without a match it
  // records a failure and returns -1, which SetItemIndex takes as no selection.
  int IndexOf(const TFilterListBox& listBox, const std::string& text, int port = 0) {
    for (int i = 0; i < listBox.Count(); ++i) {
      if (listBox.Items(i).text == text && (port == 0 || listBox.Items(i).remotePort == port)) return i;
    }
    ADD_FAILURE() << text << " is not listed";
    return -1;
  }

  std::string File() const { return dir.File("BlockIPList.txt"); }

  test::TempDir dir;
  THashList block{256};
  THashList temp{256};
  // The folder is given with its trailing slash, as the filter file's tests do.
  TIPaddrFilter filter{block, temp, dir.path().string() + "/"};
  TEventLoop loop;
  TServerSocket server{loop};
  ModalDialogs dialogs;
  Strings closeConnectCalls;
  // The window gets CloseConnect as its callback, so closing by address goes through the fixture's
  // recorder.
  TIPaddrFilterActions window{filter, server, dialogs, [this](const std::string& a) { CloseConnect(a); }};
  std::vector<std::unique_ptr<LoopbackPeer>> peers;
};

TEST(FilterListBox, KeepsTextOrderAndTheSelectionOnItsItem) {
  TFilterListBox box;
  for (const char* text : {"9.0.0.1", "10.0.0.1", "$A.0.0.1", "$a.0.0.1", "1.1.1.1", "10.0.0.1"}) box.Add(text);
  EXPECT_EQ(box.Texts(), (Strings{"$A.0.0.1", "$a.0.0.1", "1.1.1.1", "10.0.0.1", "10.0.0.1", "9.0.0.1"}));

  box.SetItemIndex(3);  // the first 10.0.0.1
  EXPECT_TRUE(box.HasSelection());
  // Add returns the new item's index; inserting at 0, before the selected item, moves the
  // selection from 3 to 4 so it stays on the same 10.0.0.1.
  EXPECT_EQ(box.Add("$0.0.0.0"), 0);
  EXPECT_EQ(box.ItemIndex(), 4);
  EXPECT_EQ(box.Items(box.ItemIndex()).text, "10.0.0.1");
  box.Add("99.0.0.0");
  EXPECT_EQ(box.ItemIndex(), 4);

  // Deleting leaves no selection here, although the deleted item was not the selected one.
  box.Delete(0);
  EXPECT_FALSE(box.HasSelection());
  box.SetItemIndex(box.Count());  // past the end is no selection
  EXPECT_FALSE(box.HasSelection());
  box.Delete(box.Count());  // ignored
  // Six items, plus two added, minus one deleted, make 7.
  EXPECT_EQ(box.Count(), 7);
  box.Clear();
  EXPECT_EQ(box.Count(), 0);
  EXPECT_EQ(box.ItemIndex(), -1);
}

TEST_F(IPaddrFilterWindowTest, WithTheServiceStoppedTheActiveListStaysEmpty) {
  filter.AddTempBlockIPaddr("9.9.9.9");
  filter.AddTempBlockIPaddr("10.1.1.1");
  filter.AddBlockIPaddr("3.3.3.3");
  filter.AddBlockIPaddr("1.1.1.1");
  window.FormShow();
  EXPECT_EQ(window.ListBoxActiveList.Count(), 0);
  EXPECT_EQ(window.ListBoxTempList.Texts(), (Strings{"10.1.1.1", "9.9.9.9"}));
  EXPECT_EQ(window.ListBoxBlockList.Texts(), (Strings{"1.1.1.1", "3.3.3.3"}));
  // A refresh with the service stopped finds nothing either.
  window.Execute(TFilterMenuItem::APOPMENU_REFLIST);
  EXPECT_EQ(window.ListBoxActiveList.Count(), 0);
}

TEST_F(IPaddrFilterWindowTest, MenuItemsAreEnabledByItemsAndSelection) {
  Listen();
  Connect("127.0.0.2");
  filter.AddTempBlockIPaddr("9.9.9.9");
  window.FormShow();
  struct Case {
    TFilterMenuItem item;
    const char* caption;
    bool enabledNow;    // active and temporary lists filled, nothing selected, permanent list empty
    bool whenSelected;  // after selecting the first item of the active and temporary lists
  };
  // The permanent list is empty, so its sort and selection commands stay disabled even after
  // selecting index 0.
  const Case cases[] = {
      {TFilterMenuItem::APOPMENU_REFLIST, "刷新(&R)", true, true},
      {TFilterMenuItem::APOPMENU_SORT, "排序(&S)", true, true},
      {TFilterMenuItem::APOPMENU_ADDTEMPLIST, "加入动态过滤列表(&A)", false, true},
      {TFilterMenuItem::APOPMENU_BLOCKLIST, "加入永久过滤列表(&D)", false, true},
      {TFilterMenuItem::APOPMENU_KICK, "踢除下线(&K)", false, true},
      {TFilterMenuItem::TPOPMENU_REFLIST, "刷新(&R)", true, true},
      {TFilterMenuItem::TPOPMENU_SORT, "排序(&S)", true, true},
      {TFilterMenuItem::TPOPMENU_ADD, "增加(&A)", true, true},
      {TFilterMenuItem::TPOPMENU_BLOCKLIST, "加入永久过滤列表(&D)", false, true},
      {TFilterMenuItem::TPOPMENU_DELETE, "删除(&D)", false, true},
      {TFilterMenuItem::BPOPMENU_REFLIST, "刷新(&R)", true, true},
      {TFilterMenuItem::BPOPMENU_SORT, "排序(&S)", false, false},
      {TFilterMenuItem::BPOPMENU_ADD, "增加(&A)", true, true},
      {TFilterMenuItem::BPOPMENU_ADDTEMPLIST, "加入动态过滤列表(&A)", false, false},
      {TFilterMenuItem::BPOPMENU_DELETE, "删除(&D)", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(FilterMenuCaption(c.item), c.caption);
    EXPECT_EQ(window.MenuItemEnabled(c.item), c.enabledNow) << c.caption;
  }
  window.ListBoxActiveList.SetItemIndex(0);
  window.ListBoxTempList.SetItemIndex(0);
  window.ListBoxBlockList.SetItemIndex(0);  // index 0 of an empty list box selects nothing
  for (const Case& c : cases) EXPECT_EQ(window.MenuItemEnabled(c.item), c.whenSelected) << c.caption;

  // Without a selection the selection commands do nothing and ask nothing.
  window.ListBoxActiveList.SetItemIndex(-1);
  // Index 5 in a one-item box is past the end and selects nothing.
  window.ListBoxTempList.SetItemIndex(5);
  for (const Case& c : cases) {
    // Runs each command that was disabled without a selection; BPOPMENU_SORT is left out, as it is
    // disabled because its list is empty, not for lack of a selection.
    if (c.enabledNow || c.item == TFilterMenuItem::BPOPMENU_SORT) continue;
    window.Execute(c.item);
  }
  // Every effect is checked as absent: no question, temporary list and box unchanged, the
  // connection open, and no file.
  EXPECT_TRUE(dialogs.Asked().empty());
  EXPECT_EQ(Keys(temp), (Strings{"9.9.9.9"}));
  EXPECT_EQ(window.ListBoxTempList.Count(), 1);
  EXPECT_EQ(server.Socket().ActiveConnections(), 1);
  EXPECT_FALSE(FileExists(File()));
}

TEST_F(IPaddrFilterWindowTest, AddingFromTheActiveListClosesEveryConnectionOfTheAddress) {
  struct Case {
    TFilterMenuItem item;
    const char* question;
    bool permanent;
  };
  const Case cases[] = {
      {TFilterMenuItem::APOPMENU_ADDTEMPLIST, kAddTempFromActiveQuestion, false},
      {TFilterMenuItem::APOPMENU_BLOCKLIST, kAddBlockFromActiveQuestion, true},
  };
  // One listener serves both cases; each case starts from no connections and empty lists.
  Listen();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    peers.clear();
    // Waits until the server has seen the previous case's clients close, so Connect's counts start
    // from zero.
    RunUntil(loop, [&] { return server.Socket().ActiveConnections() == 0; });
    block.Clear();
    temp.Clear();
    closeConnectCalls.clear();
    LoopbackPeer& first = Connect("127.0.0.3");
    LoopbackPeer& other = Connect("127.0.0.2");
    LoopbackPeer& second = Connect("127.0.0.3");
    window.FormShow();
    ASSERT_EQ(window.ListBoxActiveList.Texts(), (Strings{"127.0.0.2", "127.0.0.3", "127.0.0.3"}));
    window.ListBoxActiveList.SetItemIndex(IndexOf(window.ListBoxActiveList, "127.0.0.3"));

    // Cancel changes nothing.
    const size_t askedBefore = dialogs.Asked().size();
    // Each scripted answer is taken by the next message box, here the one that Execute opens.
    dialogs.AnswerMessage(TDialogResult::Cancel);
    window.Execute(c.item);
    ASSERT_EQ(dialogs.Asked().size(), askedBefore + 1);
    const TDialogQuestion asked = dialogs.Asked().back();
    EXPECT_EQ(asked.text, c.question);
    EXPECT_EQ(asked.title, "确认信息 - 127.0.0.3");
    EXPECT_EQ(asked.buttons, TDialogButtons::OkCancel);
    EXPECT_TRUE(closeConnectCalls.empty());
    EXPECT_FALSE(filter.IsBlockedIPaddr("127.0.0.3"));

    dialogs.AnswerMessage(TDialogResult::Ok);
    window.Execute(c.item);
    // One Ok leads to a single CloseConnect with the address, not one call per connection.
    EXPECT_EQ(closeConnectCalls, (Strings{"127.0.0.3"}));
    EXPECT_EQ(Keys(c.permanent ? block : temp), (Strings{"127.0.0.3"}));
    EXPECT_EQ(Keys(c.permanent ? temp : block), Strings{});
    EXPECT_EQ((c.permanent ? window.ListBoxBlockList : window.ListBoxTempList).Texts(), (Strings{"127.0.0.3"}));
    // Refreshed at once: closed connections are still listed by the listener but show no address.
    EXPECT_EQ(window.ListBoxActiveList.Texts(), (Strings{"127.0.0.2"}));
    // The clients see the close only after the loop has run.
    EXPECT_TRUE(RunUntil(loop, [&] { return first.Ended() && second.Ended(); }));
    EXPECT_FALSE(other.Ended());
    // Adding from the active list does not write the file.
    EXPECT_FALSE(FileExists(File()));
  }
}

TEST_F(IPaddrFilterWindowTest, KickClosesOnlyTheSelectedConnection) {
  Listen();
  LoopbackPeer& first = Connect("127.0.0.3");
  LoopbackPeer& second = Connect("127.0.0.3");
  window.FormShow();
  window.ListBoxActiveList.SetItemIndex(IndexOf(window.ListBoxActiveList, "127.0.0.3", second.Port()));

  dialogs.AnswerMessage(TDialogResult::Cancel);
  window.Execute(TFilterMenuItem::APOPMENU_KICK);
  // Gives a close, had there been one, time to reach the client before checking it did not.
  RunIdlePasses(loop);
  EXPECT_FALSE(second.Ended());

  dialogs.AnswerMessage(TDialogResult::Ok);
  window.Execute(TFilterMenuItem::APOPMENU_KICK);
  ASSERT_EQ(dialogs.Asked().size(), 2u);
  EXPECT_EQ(dialogs.Asked()[1].text, kKickQuestion);
  EXPECT_EQ(dialogs.Asked()[1].title, "确认信息 - 127.0.0.3");
  EXPECT_EQ(dialogs.Asked()[1].buttons, TDialogButtons::OkCancel);
  EXPECT_TRUE(RunUntil(loop, [&] { return second.Ended(); }));
  EXPECT_FALSE(first.Ended());
  ASSERT_EQ(window.ListBoxActiveList.Count(), 1);
  EXPECT_EQ(window.ListBoxActiveList.Items(0).remotePort, first.Port());
  // The kick closes the one connection itself rather than through CloseConnect by address.
  EXPECT_TRUE(closeConnectCalls.empty());
  EXPECT_FALSE(filter.IsBlockedIPaddr("127.0.0.3"));
}

// The listed connection goes away while the question is open, its object is released, and a new
// client from the same address arrives (its object may even take the old one's memory): the kick
// finds nothing to close and leaves the newcomer alone.
TEST_F(IPaddrFilterWindowTest, KickOnAConnectionReleasedMeanwhileTouchesNothing) {
  Listen();
  LoopbackPeer& leaving = Connect("127.0.0.3");
  window.FormShow();
  window.ListBoxActiveList.SetItemIndex(0);
  LoopbackPeer* newcomer = nullptr;
  // The hook runs while the question is open: the listed client leaves, the server drops it, and a
  // new client from the same address is accepted before the answer is given.
  dialogs.whileOpen = [&] {
    leaving.Close();
    // An ASSERT here returns only from the lambda; the check on newcomer after Execute stops the
    // test if the hook did not get that far.
    ASSERT_TRUE(RunUntil(loop, [&] { return server.Socket().ActiveConnections() == 0; }));
    newcomer = &Connect("127.0.0.3");
  };
  dialogs.AnswerMessage(TDialogResult::Ok);
  window.Execute(TFilterMenuItem::APOPMENU_KICK);
  ASSERT_NE(newcomer, nullptr);
  RunIdlePasses(loop);
  EXPECT_FALSE(newcomer->Ended());
  // The active list is rebuilt after the kick, so it shows the newcomer's connection.
  ASSERT_EQ(window.ListBoxActiveList.Count(), 1);  // refreshed: the newcomer
  EXPECT_EQ(window.ListBoxActiveList.Items(0).remotePort, newcomer->Port());
}

TEST_F(IPaddrFilterWindowTest, AddingToTheTemporaryListByHand) {
  Listen();
  LoopbackPeer& peer = Connect("127.0.0.2");
  window.FormShow();

  // Three answers for three runs of the command; the malformed one adds an error message, so four
  // questions are asked in all.
  dialogs.AnswerInput(std::nullopt);  // cancelled
  dialogs.AnswerInput("1.2.3");       // malformed
  dialogs.AnswerInput("127.0.0.2");
  for (int i = 0; i < 3; ++i) window.Execute(TFilterMenuItem::TPOPMENU_ADD);

  const std::vector<TDialogQuestion>& asked = dialogs.Asked();
  ASSERT_EQ(asked.size(), 4u);
  // Questions 0, 1 and 3 are the input prompts; 2 is the error shown between the second and third.
  for (int i : {0, 1, 3}) {
    EXPECT_EQ(asked[i].kind, TDialogKind::Input);
    EXPECT_EQ(asked[i].title, kTempAddCaption);
    EXPECT_EQ(asked[i].text, "请输入一个新的IP地址: ");
    EXPECT_EQ(asked[i].value, "");
  }
  EXPECT_EQ(asked[2].kind, TDialogKind::Message);
  EXPECT_EQ(asked[2].text, "输入的地址格式错误！！！");
  EXPECT_EQ(asked[2].title, "错误信息");
  EXPECT_EQ(asked[2].buttons, TDialogButtons::Ok);

  EXPECT_EQ(window.ListBoxTempList.Texts(), (Strings{"127.0.0.2"}));
  EXPECT_EQ(Keys(temp), (Strings{"127.0.0.2"}));
  // Current connections from the address stay open; the file is not touched.
  EXPECT_TRUE(closeConnectCalls.empty());
  RunIdlePasses(loop);
  EXPECT_FALSE(peer.Ended());
  EXPECT_FALSE(FileExists(File()));
}

// No file exists, so the never-loaded rule does not stop the save; the service need not be running
// either.
TEST_F(IPaddrFilterWindowTest, AddingToThePermanentListByHandSavesAtOnce) {
  dialogs.AnswerInput(std::nullopt);
  dialogs.AnswerInput("5.6.7.8");
  // The cancelled input adds nothing and saves nothing.
  window.Execute(TFilterMenuItem::BPOPMENU_ADD);
  EXPECT_FALSE(FileExists(File()));
  window.Execute(TFilterMenuItem::BPOPMENU_ADD);
  EXPECT_EQ(dir.Read("BlockIPList.txt"), "5.6.7.8\r\n");
  EXPECT_EQ(window.ListBoxBlockList.Texts(), (Strings{"5.6.7.8"}));
  ASSERT_EQ(dialogs.Asked().size(), 2u);
  EXPECT_EQ(dialogs.Asked()[0].title, "永久IP过滤");
  EXPECT_EQ(dialogs.Asked()[0].text, "请输入一个新的IP地址: ");

  // Malformed: asked whether to add; No stops, Yes shows the line but the list and the file
  // refuse it, and the next refresh drops it.
  dialogs.AnswerInput("1.2.3");
  // Queued in order for two runs: input then No, and input then Yes.
  dialogs.AnswerMessage(TDialogResult::No);
  dialogs.AnswerInput("1.2.3");
  dialogs.AnswerMessage(TDialogResult::Yes);
  window.Execute(TFilterMenuItem::BPOPMENU_ADD);
  EXPECT_EQ(window.ListBoxBlockList.Texts(), (Strings{"5.6.7.8"}));
  window.Execute(TFilterMenuItem::BPOPMENU_ADD);
  // Two earlier questions plus an input and a message from each of the two runs.
  ASSERT_EQ(dialogs.Asked().size(), 6u);
  EXPECT_EQ(dialogs.Asked()[3].text, "输入的地址格式不完整，是否添加？");
  EXPECT_EQ(dialogs.Asked()[3].title, "错误信息");
  EXPECT_EQ(dialogs.Asked()[3].buttons, TDialogButtons::YesNo);
  // The box shows "1.2.3" while the list, whose add ignores malformed addresses, and so the saved
  // file, do not have it.
  EXPECT_EQ(window.ListBoxBlockList.Texts(), (Strings{"1.2.3", "5.6.7.8"}));
  EXPECT_EQ(Keys(block), (Strings{"5.6.7.8"}));
  EXPECT_EQ(dir.Read("BlockIPList.txt"), "5.6.7.8\r\n");
  window.Execute(TFilterMenuItem::BPOPMENU_REFLIST);
  EXPECT_EQ(window.ListBoxBlockList.Texts(), (Strings{"5.6.7.8"}));
}

TEST_F(IPaddrFilterWindowTest, MovingBetweenTheListsSavesTheFileAtOnce) {
  filter.AddTempBlockIPaddr("2.2.2.2");
  filter.AddTempBlockIPaddr("1.1.1.1");
  filter.AddBlockIPaddr("9.9.9.9");
  window.FormShow();

  window.ListBoxTempList.SetItemIndex(IndexOf(window.ListBoxTempList, "2.2.2.2"));
  window.Execute(TFilterMenuItem::TPOPMENU_BLOCKLIST);
  EXPECT_EQ(Keys(temp), (Strings{"1.1.1.1"}));
  EXPECT_EQ(Keys(block), (Strings{"9.9.9.9", "2.2.2.2"}));
  EXPECT_EQ(window.ListBoxTempList.Texts(), (Strings{"1.1.1.1"}));
  EXPECT_EQ(window.ListBoxBlockList.Texts(), (Strings{"2.2.2.2", "9.9.9.9"}));
  EXPECT_EQ(dir.Read("BlockIPList.txt"), "9.9.9.9\r\n2.2.2.2\r\n");

  window.ListBoxBlockList.SetItemIndex(IndexOf(window.ListBoxBlockList, "9.9.9.9"));
  // The moved address goes to the end of the temporary list, and the file is rewritten without it.
  window.Execute(TFilterMenuItem::BPOPMENU_ADDTEMPLIST);
  EXPECT_EQ(Keys(temp), (Strings{"1.1.1.1", "9.9.9.9"}));
  EXPECT_EQ(Keys(block), (Strings{"2.2.2.2"}));
  EXPECT_EQ(window.ListBoxTempList.Texts(), (Strings{"1.1.1.1", "9.9.9.9"}));
  EXPECT_EQ(window.ListBoxBlockList.Texts(), (Strings{"2.2.2.2"}));
  EXPECT_EQ(dir.Read("BlockIPList.txt"), "2.2.2.2\r\n");
  EXPECT_TRUE(dialogs.Asked().empty());  // moves ask nothing
}

TEST_F(IPaddrFilterWindowTest, DeletingOneOfTwoEqualLinesKeepsTheOtherInWindowListAndFile) {
  // Loading keeps the duplicate line as two entries of the same key.
  dir.Write("BlockIPList.txt", "1.2.3.4\r\n5.5.5.5\r\n1.2.3.4\r\n");
  filter.LoadBlockIPList();
  filter.AddTempBlockIPaddr("1.2.3.4");
  window.FormShow();
  ASSERT_EQ(window.ListBoxBlockList.Texts(), (Strings{"1.2.3.4", "1.2.3.4", "5.5.5.5"}));

  // Index 0 is one of the two equal rows.
  window.ListBoxBlockList.SetItemIndex(0);
  window.Execute(TFilterMenuItem::BPOPMENU_DELETE);
  EXPECT_EQ(window.ListBoxBlockList.Texts(), (Strings{"1.2.3.4", "5.5.5.5"}));
  // Three entries less the one deleted; the key is still present through its other entry.
  EXPECT_EQ(block.Count(), 2);
  EXPECT_TRUE(block.Exists("1.2.3.4"));
  // The list drops its newer entry of the key.
  const std::string saved = dir.Read("BlockIPList.txt");
  EXPECT_EQ(saved, "1.2.3.4\r\n5.5.5.5\r\n");

  // The temporary list's delete writes nothing, and the address is still blocked by the other list.
  window.ListBoxTempList.SetItemIndex(0);
  window.Execute(TFilterMenuItem::TPOPMENU_DELETE);
  EXPECT_EQ(window.ListBoxTempList.Count(), 0);
  EXPECT_EQ(temp.Count(), 0);
  EXPECT_TRUE(filter.IsBlockedIPaddr("1.2.3.4"));
  EXPECT_EQ(dir.Read("BlockIPList.txt"), saved);

  // Refresh rebuilds each list box from its list.
  window.ListBoxTempList.Add("7.7.7.7");
  window.ListBoxBlockList.Add("7.7.7.7");
  window.Execute(TFilterMenuItem::TPOPMENU_REFLIST);
  window.Execute(TFilterMenuItem::BPOPMENU_REFLIST);
  EXPECT_EQ(window.ListBoxTempList.Count(), 0);
  EXPECT_EQ(window.ListBoxBlockList.Texts(), (Strings{"1.2.3.4", "5.5.5.5"}));
}

}  // namespace
}  // namespace kesh
