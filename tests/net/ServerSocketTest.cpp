// The listener and its accepted connections over real loopback TCP: events and their order,
// the close sequence and the deferred release, would-block pacing, resets, deactivation, and
// the activation failures.
#include "net/JSocket.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "NetTestSupport.h"

namespace kesh {
namespace {

using test::RawPeer;
using test::RunIdlePasses;
using test::RunUntil;

class ServerSocketTest : public ::testing::Test {
 protected:
  // Listens on an ephemeral loopback port and records every client event in `events`.
  void Listen() {
    server.SetAddress("127.0.0.1");
    server.SetPort(0);
    server.OnClientConnect = [this](TCustomSocket* sender, TCustomWinSocket* socket) {
      EXPECT_EQ(sender, &server);
      events.push_back("connect");
      accepted.push_back(socket);
      if (onConnect) onConnect(socket);
    };
    server.OnClientDisconnect = [this](TCustomSocket*, TCustomWinSocket* socket) {
      events.push_back("disconnect");
      if (onDisconnect) onDisconnect(socket);
    };
    server.OnClientRead = [this](TCustomSocket*, TCustomWinSocket* socket) {
      events.push_back("read");
      if (onRead) onRead(socket);
    };
    server.OnClientWrite = [this](TCustomSocket*, TCustomWinSocket*) { ++writeEvents; };
    server.OnClientError = [this](TCustomSocket*, TCustomWinSocket* socket, TErrorEvent kind, int& code) {
      events.push_back("error");
      errorKinds.push_back(kind);
      errorCodes.push_back(code);
      if (onError) onError(socket, code);
    };
    server.SetActive(true);
    ASSERT_TRUE(server.Active());
    port = server.BoundPort();
    ASSERT_GT(port, 0);
  }

  // Runs the loop until the listener has accepted `count` connections in all.
  void AwaitAccepted(size_t count) { ASSERT_TRUE(RunUntil(loop, [&] { return accepted.size() >= count; })); }

  int Count(const std::string& event) const {
    int n = 0;
    for (const std::string& seen : events) n += seen == event;
    return n;
  }

  TEventLoop loop;
  TServerSocket server{loop};
  int port = 0;
  std::vector<std::string> events;
  std::vector<TCustomWinSocket*> accepted;
  std::vector<TErrorEvent> errorKinds;
  std::vector<int> errorCodes;
  int writeEvents = 0;
  std::function<void(TCustomWinSocket*)> onConnect, onDisconnect, onRead;
  std::function<void(TCustomWinSocket*, int&)> onError;
};

TEST_F(ServerSocketTest, AcceptedConnectionIsCountedAddressedAndCarriesBytesBothWays) {
  int countInConnect = -1;
  std::string addressInConnect;
  int portInConnect = 0;
  onConnect = [&](TCustomWinSocket* socket) {
    countInConnect = server.Socket().ActiveConnections();
    addressInConnect = socket->RemoteAddress();
    portInConnect = socket->RemotePort();
    EXPECT_TRUE(socket->Connected());
    EXPECT_NE(socket->SocketHandle(), kInvalidSocket);
    EXPECT_EQ(socket->nIndex, 0);
  };
  std::string received;
  onRead = [&](TCustomWinSocket* socket) { received += socket->ReceiveText(); };
  Listen();
  EXPECT_TRUE(server.Socket().Connected());
  EXPECT_EQ(server.Socket().ASyncStyles(), AsyncStyleBit(asAccept));

  RawPeer peer(port);
  AwaitAccepted(1);
  EXPECT_EQ(countInConnect, 1);
  EXPECT_EQ(addressInConnect, "127.0.0.1");
  EXPECT_EQ(portInConnect, peer.LocalPort());
  TCustomWinSocket* connection = accepted[0];
  EXPECT_EQ(server.Socket().Connections(0), connection);
  EXPECT_EQ(connection->ASyncStyles(),
            AsyncStyleBit(asRead) | AsyncStyleBit(asWrite) | AsyncStyleBit(asConnect) | AsyncStyleBit(asClose));

  // Bytes in: split in two sends, they arrive whole and unchanged (no code-page conversion).
  const std::string inbound = std::string("#login\x00\xff\xc4\xe3", 10);
  peer.Send(inbound.substr(0, 4));
  peer.Send(inbound.substr(4));
  ASSERT_TRUE(RunUntil(loop, [&] { return received.size() >= inbound.size(); }));
  EXPECT_EQ(received, inbound);

  // Bytes out.
  const std::string outbound = std::string("\xaa\x55\xaa\x55reply\x00", 10);
  EXPECT_EQ(connection->SendText(outbound), static_cast<int>(outbound.size()));
  EXPECT_EQ(peer.ReadAtLeast(outbound.size()), outbound);

  // Nothing waiting: empty text, and no event is invented.
  EXPECT_EQ(connection->ReceiveText(), "");
  EXPECT_EQ(connection->ReceiveLength(), 0);
}

TEST_F(ServerSocketTest, PeerCloseBecomesOneDisconnectWhileTheAddressStillAnswers) {
  std::string addressInside;
  int countInside = -1;
  bool connectedInside = false;
  onDisconnect = [&](TCustomWinSocket* socket) {
    addressInside = socket->RemoteAddress();
    connectedInside = socket->Connected();
    countInside = server.Socket().ActiveConnections();
  };
  Listen();
  auto peer = std::make_unique<RawPeer>(port);
  AwaitAccepted(1);
  peer->Close();
  ASSERT_TRUE(RunUntil(loop, [&] { return Count("disconnect") == 1; }));
  EXPECT_EQ(addressInside, "127.0.0.1");
  EXPECT_TRUE(connectedInside);
  EXPECT_EQ(countInside, 1);
  RunIdlePasses(loop, 5);
  EXPECT_EQ(Count("disconnect"), 1);
  EXPECT_EQ(Count("read"), 0);
  EXPECT_EQ(server.Socket().ActiveConnections(), 0);
}

TEST_F(ServerSocketTest, DataSentJustBeforeThePeerClosesIsReadBeforeTheDisconnect) {
  std::string received;
  onRead = [&](TCustomWinSocket* socket) { received += socket->ReceiveText(); };
  Listen();
  auto peer = std::make_unique<RawPeer>(port);
  peer->Send("last words");
  peer->Close();
  ASSERT_TRUE(RunUntil(loop, [&] { return Count("disconnect") == 1; }));
  EXPECT_EQ(received, "last words");
  EXPECT_EQ(events.back(), "disconnect");
}

// A closed connection stays listed until the event after its close has been handled; a closed
// but listed entry answers with an empty address (the controller's address scans rely on it).
TEST_F(ServerSocketTest, CloseFromAHandlerFiresOnceAndTheObjectIsReleasedAfterTheEvent) {
  struct Seen {
    int countAfterClose = -1;
    bool listedAfterClose = false;
    std::string addressAfterClose = "unset";
    int portAfterClose = -1;
    bool connectedAfterClose = true;
    TSocket handleAfterClose = 0;
    int sendAfterClose = -2;
    std::string receiveAfterClose = "unset";
  } seen;
  std::string addressInDisconnect;
  onDisconnect = [&](TCustomWinSocket* socket) {
    addressInDisconnect = socket->RemoteAddress();
    socket->Close();  // nested close inside its own disconnect event: nothing more happens
  };
  onRead = [&](TCustomWinSocket* socket) {
    socket->Close();
    socket->Close();
    seen.countAfterClose = server.Socket().ActiveConnections();
    seen.listedAfterClose = seen.countAfterClose == 1 && server.Socket().Connections(0) == socket;
    seen.addressAfterClose = socket->RemoteAddress();
    seen.portAfterClose = socket->RemotePort();
    seen.connectedAfterClose = socket->Connected();
    seen.handleAfterClose = socket->SocketHandle();
    seen.sendAfterClose = socket->SendText("late");
    seen.receiveAfterClose = socket->ReceiveText();
  };
  Listen();
  RawPeer peer(port);
  AwaitAccepted(1);
  peer.Send("bye");
  ASSERT_TRUE(RunUntil(loop, [&] { return Count("read") == 1; }));

  EXPECT_EQ(Count("disconnect"), 1);
  EXPECT_EQ(addressInDisconnect, "127.0.0.1");
  EXPECT_EQ(seen.countAfterClose, 1);
  EXPECT_TRUE(seen.listedAfterClose);
  EXPECT_EQ(seen.addressAfterClose, "");
  EXPECT_EQ(seen.portAfterClose, 0);
  EXPECT_FALSE(seen.connectedAfterClose);
  EXPECT_EQ(seen.handleAfterClose, kInvalidSocket);
  EXPECT_EQ(seen.sendAfterClose, 0);
  EXPECT_EQ(seen.receiveAfterClose, "");
  EXPECT_EQ(Count("error"), 0);
  // The release ran right after the read event.
  EXPECT_EQ(server.Socket().ActiveConnections(), 0);
  EXPECT_TRUE(peer.WaitForEnd());
}

TEST_F(ServerSocketTest, CloseOutsideAnyEventIsReleasedAtTheNextDispatch) {
  Listen();
  RawPeer first(port), second(port);
  AwaitAccepted(2);
  TCustomWinSocket* closing = accepted[0];
  closing->Close();
  closing->Close();
  EXPECT_EQ(Count("disconnect"), 1);
  ASSERT_EQ(server.Socket().ActiveConnections(), 2);
  EXPECT_EQ(server.Socket().Connections(0)->RemoteAddress(), "");
  EXPECT_EQ(server.Socket().Connections(1)->RemoteAddress(), "127.0.0.1");
  loop.ProcessMessages();
  ASSERT_EQ(server.Socket().ActiveConnections(), 1);
  EXPECT_EQ(server.Socket().Connections(0), accepted[1]);
  EXPECT_TRUE(first.WaitForEnd());
}

TEST_F(ServerSocketTest, ClosingInsideOnClientConnectDisconnectsBeforeTheHandlerReturns) {
  int countAfterClose = -1;
  onConnect = [&](TCustomWinSocket* socket) {
    socket->Close();
    countAfterClose = server.Socket().ActiveConnections();
    events.push_back("connect returns");
  };
  Listen();
  RawPeer peer(port);
  AwaitAccepted(1);
  EXPECT_EQ(events, (std::vector<std::string>{"connect", "disconnect", "connect returns"}));
  EXPECT_EQ(countAfterClose, 1);
  EXPECT_EQ(server.Socket().ActiveConnections(), 0);
  EXPECT_TRUE(peer.WaitForEnd());
  RunIdlePasses(loop, 5);
  EXPECT_EQ(writeEvents, 0);
}

// The refusal of a blocked address closes every connection of that address from inside the
// new connection's connect event, scanning the list again after each close.
TEST_F(ServerSocketTest, ConnectHandlerMayCloseEveryConnectionOfItsAddress) {
  Listen();
  RawPeer first(port), second(port);
  AwaitAccepted(2);
  onConnect = [&](TCustomWinSocket* socket) {
    std::string address = socket->RemoteAddress();
    for (bool found = true; found;) {
      found = false;
      for (int i = 0; i < server.Socket().ActiveConnections(); ++i) {
        TCustomWinSocket* listed = server.Socket().Connections(i);
        if (listed->RemoteAddress() == address) {
          listed->Close();
          found = true;
          break;
        }
      }
    }
  };
  RawPeer third(port);
  AwaitAccepted(3);
  EXPECT_EQ(Count("disconnect"), 3);
  EXPECT_EQ(server.Socket().ActiveConnections(), 0);
  EXPECT_TRUE(first.WaitForEnd());
  EXPECT_TRUE(second.WaitForEnd());
  EXPECT_TRUE(third.WaitForEnd());
}

// A send that would block returns -1 with 10035 and does nothing else; the write event comes
// once the peer has made room, and an idle connection gets no write events at all.
TEST_F(ServerSocketTest, WouldBlockLeavesTheConnectionAloneAndAWriteEventFollowsOnceThereIsRoom) {
  constexpr int kSmallBuffer = 4096;
  Listen();
  RawPeer peer(port, kSmallBuffer);
  AwaitAccepted(1);
  TCustomWinSocket* connection = accepted[0];
  int small = kSmallBuffer;
  ASSERT_EQ(setsockopt(static_cast<int>(connection->SocketHandle()), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);

  // One write event after the connection is established, then none while idle.
  ASSERT_TRUE(RunUntil(loop, [&] { return writeEvents == 1; }));
  RunIdlePasses(loop, 20);
  EXPECT_EQ(writeEvents, 1);
  EXPECT_FALSE(test::LoopHasReadyDescriptor(loop));

  std::string pattern(65536, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7 + i / 251);
  std::string sent;
  int result = 0;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    result = connection->SendBuf(pattern.data(), static_cast<int>(pattern.size()));
    if (result < 0) break;
    sent += pattern.substr(0, static_cast<size_t>(result));
  }
  ASSERT_EQ(result, -1);
  EXPECT_EQ(WSAGetLastError(), kWSAEWOULDBLOCK);
  EXPECT_TRUE(connection->Connected());
  EXPECT_EQ(Count("error"), 0);
  EXPECT_EQ(Count("disconnect"), 0);
  RunIdlePasses(loop, 10);
  EXPECT_EQ(writeEvents, 1);  // the peer has not read yet
  EXPECT_FALSE(test::LoopHasReadyDescriptor(loop));

  std::string received;
  ASSERT_TRUE(RunUntil(loop, [&] {
    received += peer.ReadAvailable();
    return writeEvents == 2;
  }));
  // Room again: the next send is taken.
  int more = connection->SendBuf(pattern.data(), 1000);
  ASSERT_GT(more, 0);
  sent += pattern.substr(0, static_cast<size_t>(more));
  received += peer.ReadAtLeast(sent.size() - received.size());
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
}

// A read event whose handler receives nothing is not repeated until something receives (the
// loop does not spin on waiting data); a receive asks for the next one.
TEST_F(ServerSocketTest, UnansweredReadEventIsNotRepeatedUntilSomethingReceives) {
  Listen();
  RawPeer peer(port);
  AwaitAccepted(1);
  peer.Send("first");
  ASSERT_TRUE(RunUntil(loop, [&] { return Count("read") == 1; }));
  RunIdlePasses(loop, 20);
  EXPECT_EQ(Count("read"), 1);
  EXPECT_FALSE(test::LoopHasReadyDescriptor(loop));
  EXPECT_EQ(accepted[0]->ReceiveText(), "first");
  peer.Send("second");
  ASSERT_TRUE(RunUntil(loop, [&] { return Count("read") == 2; }));
}

// Without a read handler nobody would ever take the bytes; they are dropped, so the peer's
// close behind them is still noticed.
TEST_F(ServerSocketTest, WithoutAReadHandlerWaitingBytesDoNotHideThePeersClose) {
  Listen();
  server.OnClientRead = nullptr;
  auto peer = std::make_unique<RawPeer>(port);
  AwaitAccepted(1);
  peer->Send(std::string(100000, 'x'));
  RunIdlePasses(loop, 5);
  peer->Close();
  ASSERT_TRUE(RunUntil(loop, [&] { return Count("disconnect") == 1; }));
}

// A reset arrives as the error event with the close kind, then the disconnect event; the
// address still answers inside it although the system no longer knows the peer.
TEST_F(ServerSocketTest, PeerResetFiresTheErrorEventThenTheDisconnect) {
  struct Case {
    const char* name;
    bool handlerCloses;
    bool handlerClearsCode;
  };
  const Case cases[] = {
      {"handler closes and clears the code", true, true},
      {"handler only clears the code", false, true},
      {"handler leaves the code", false, false},
  };
  std::string raised;
  loop.SetExceptionHandler([&](const std::string& message) { raised = message; });
  std::string addressInDisconnect;
  onDisconnect = [&](TCustomWinSocket* socket) { addressInDisconnect = socket->RemoteAddress(); };
  Listen();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errorKinds.clear();
    errorCodes.clear();
    raised.clear();
    addressInDisconnect.clear();
    onError = [&](TCustomWinSocket* socket, int& code) {
      if (c.handlerClearsCode) code = 0;
      if (c.handlerCloses) socket->Close();
    };
    size_t before = accepted.size();
    RawPeer peer(port);
    AwaitAccepted(before + 1);
    events.clear();
    peer.Reset();
    ASSERT_TRUE(RunUntil(loop, [&] { return Count("disconnect") == 1; }));
    EXPECT_EQ(events, (std::vector<std::string>{"error", "disconnect"}));
    ASSERT_EQ(errorKinds.size(), 1u);
    EXPECT_EQ(errorKinds[0], eeDisconnect);
    EXPECT_EQ(errorCodes[0], ECONNRESET);
    EXPECT_EQ(addressInDisconnect, "127.0.0.1");
    EXPECT_EQ(raised, c.handlerClearsCode ? "" : AsyncSocketErrorMessage(ECONNRESET));
    RunIdlePasses(loop, 3);
    EXPECT_EQ(server.Socket().ActiveConnections(), 0);
  }
}

// Sending to a peer that has reset: the error event (eeSend), the close, -1 with the system's
// code as the last socket error, and no SIGPIPE (which would end this test program). Left
// unhandled, the failure is raised as the send's exception.
TEST_F(ServerSocketTest, FailedSendReportsClosesAndNeverRaisesSigpipe) {
  for (bool handled : {true, false}) {
    SCOPED_TRACE(handled ? "handled" : "unhandled");
    errorKinds.clear();
    errorCodes.clear();
    onError = [&](TCustomWinSocket*, int& code) {
      if (handled) code = 0;
    };
    if (!server.Active()) Listen();
    size_t before = accepted.size();
    RawPeer peer(port);
    AwaitAccepted(before + 1);
    TCustomWinSocket* connection = accepted.back();
    events.clear();
    int handle = static_cast<int>(connection->SocketHandle());
    peer.Reset();
    ASSERT_TRUE(test::WaitForHangUp(handle));
    if (handled) {
      EXPECT_EQ(connection->SendText("anyone there?"), -1);
      ASSERT_EQ(errorCodes.size(), 1u);
      EXPECT_EQ(WSAGetLastError(), errorCodes[0]);
    } else {
      try {
        connection->SendText("anyone there?");
        ADD_FAILURE() << "no exception";
      } catch (const ESocketError& error) {
        ASSERT_EQ(errorCodes.size(), 1u);
        EXPECT_EQ(std::string(error.what()), WindowsSocketErrorMessage(errorCodes[0], "send"));
      }
    }
    ASSERT_EQ(errorKinds.size(), 1u);
    EXPECT_EQ(errorKinds[0], eeSend);
    EXPECT_TRUE(errorCodes[0] == ECONNRESET || errorCodes[0] == EPIPE) << errorCodes[0];
    EXPECT_EQ(events, (std::vector<std::string>{"error", "disconnect"}));
    EXPECT_FALSE(connection->Connected());
    RunIdlePasses(loop, 3);
  }
}

TEST_F(ServerSocketTest, DeactivationDestroysConnectionsWithoutDisconnectEventsAndStaleReleasesStayHarmless) {
  Listen();
  RawPeer first(port), second(port), third(port);
  AwaitAccepted(3);
  accepted[1]->Close();  // its release is queued and still pending
  ASSERT_EQ(Count("disconnect"), 1);
  ASSERT_EQ(server.Socket().ActiveConnections(), 3);

  int disconnectsOfListener = 0;
  server.OnDisconnect = [&](TCustomSocket*, TCustomWinSocket* socket) {
    EXPECT_EQ(socket, &server.Socket());
    ++disconnectsOfListener;
  };
  server.SetActive(false);
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(disconnectsOfListener, 1);
  EXPECT_EQ(server.Socket().ActiveConnections(), 0);
  EXPECT_FALSE(server.Socket().Connected());
  EXPECT_EQ(server.Socket().SocketHandle(), kInvalidSocket);
  EXPECT_EQ(server.BoundPort(), 0);
  EXPECT_EQ(Count("disconnect"), 1);
  EXPECT_TRUE(first.WaitForEnd());
  EXPECT_TRUE(third.WaitForEnd());

  // Listening again on the same port (its connections sit in TIME_WAIT now); the stale release
  // of the destroyed connection comes due and must not touch the new one.
  server.SetPort(port);
  server.SetActive(true);
  ASSERT_TRUE(server.Active());
  RawPeer fourth(port);
  AwaitAccepted(4);
  RunIdlePasses(loop, 5);
  ASSERT_EQ(server.Socket().ActiveConnections(), 1);
  EXPECT_EQ(server.Socket().Connections(0), accepted[3]);
  EXPECT_EQ(Count("disconnect"), 1);
}

// Handlers may deactivate the server, destroying the very connection whose event is running.
TEST_F(ServerSocketTest, DeactivationFromInsideAConnectionsOwnEventsIsSafe) {
  onRead = [&](TCustomWinSocket* socket) {
    socket->ReceiveText();
    server.SetActive(false);
  };
  onDisconnect = [&](TCustomWinSocket*) { server.SetActive(false); };
  Listen();
  {
    RawPeer peer(port);
    AwaitAccepted(1);
    peer.Send("stop");
    ASSERT_TRUE(RunUntil(loop, [&] { return !server.Active(); }));
    EXPECT_EQ(server.Socket().ActiveConnections(), 0);
    EXPECT_TRUE(peer.WaitForEnd());
  }
  onRead = nullptr;
  server.SetActive(true);
  port = server.BoundPort();
  RawPeer peer(port);
  AwaitAccepted(2);
  accepted[1]->Close();  // its disconnect handler deactivates the server, destroying it
  EXPECT_FALSE(server.Active());
  RunIdlePasses(loop, 3);
  EXPECT_EQ(server.Socket().ActiveConnections(), 0);
}

TEST_F(ServerSocketTest, DestroyingTheServerWithOpenConnectionsAndAPendingReleaseIsSilent) {
  Listen();
  RawPeer first(port), second(port);
  AwaitAccepted(2);
  accepted[0]->Close();
  events.clear();
  server.OnDisconnect = [&](TCustomSocket*, TCustomWinSocket*) { events.push_back("listener disconnect"); };
  {
    TServerSocket doomed(loop);
    doomed.SetAddress("127.0.0.1");
    doomed.SetPort(0);
    doomed.OnClientDisconnect = [&](TCustomSocket*, TCustomWinSocket*) { events.push_back("doomed disconnect"); };
    doomed.SetActive(true);
    RawPeer third(doomed.BoundPort()), fourth(doomed.BoundPort());
    ASSERT_TRUE(RunUntil(loop, [&] { return doomed.Socket().ActiveConnections() == 2; }));
    doomed.Socket().Connections(0)->Close();  // queued release; the other one stays open
    ASSERT_EQ(events, (std::vector<std::string>{"doomed disconnect"}));
    events.clear();
  }
  loop.ProcessMessages();  // the destroyed server's queued release comes due
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(server.Socket().ActiveConnections(), 1);
}

// Out of descriptors, accepting fails for every waiting connection alike; the listener pauses
// instead of being woken for it on every pass, and takes the connection once it can.
TEST_F(ServerSocketTest, AcceptPausesWhenOutOfDescriptorsAndResumesLater) {
  Listen();
  RawPeer peer(port);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> fillers;
  {
    // Every descriptor number below the lowered limit is taken, so accept has none left.
    rlimit lowered = saved;
    lowered.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
  }
  RunIdlePasses(loop, 10);
  EXPECT_TRUE(accepted.empty());
  EXPECT_FALSE(test::LoopHasReadyDescriptor(loop));
  for (int fd : fillers) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  AwaitAccepted(1);
  EXPECT_EQ(accepted[0]->RemotePort(), peer.LocalPort());
}

TEST(ServerSocketActivation, PropertiesCannotChangeWhileActive) {
  TEventLoop loop;
  TServerSocket server(loop);
  server.SetAddress("127.0.0.1");
  server.SetPort(0);
  server.SetActive(true);
  ASSERT_TRUE(server.Active());
  try {
    server.SetPort(1234);
    ADD_FAILURE() << "no exception";
  } catch (const ESocketError& error) {
    EXPECT_STREQ(error.what(), "Can't change value while socket is active");
  }
  EXPECT_EQ(server.Port(), 0);
  EXPECT_THROW(server.SetAddress("0.0.0.0"), ESocketError);
  EXPECT_EQ(server.Address(), "127.0.0.1");
  // The value already held is no change.
  EXPECT_NO_THROW(server.SetPort(0));
  EXPECT_NO_THROW(server.SetAddress("127.0.0.1"));
  server.SetActive(false);
  EXPECT_NO_THROW(server.SetPort(1234));
  EXPECT_EQ(server.Port(), 1234);
}

// Activation failures raise ESocketError with the fixed texts, fire the listener's error event
// first, and leave the component inactive with no descriptor.
TEST(ServerSocketActivation, FailuresRaiseTheLayersMessagesAndLeaveTheServerInactive) {
  TEventLoop loop;
  TServerSocket holder(loop);
  holder.SetAddress("127.0.0.1");
  holder.SetPort(0);
  holder.SetActive(true);
  const int busyPort = holder.BoundPort();

  struct Case {
    const char* name;
    std::string address;
    int port;
    TErrorEvent kind;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"port in use", "127.0.0.1", busyPort, eeConnect, -1, WindowsSocketErrorMessage(EADDRINUSE, "bind")},
      {"no address", "", 0, eeLookup, kNoAddressErrorCode, "No address specified"},
      {"port out of range", "127.0.0.1", 70000, eeConnect, -1, WindowsSocketErrorMessage(EINVAL, "bind")},
      {"not an address", "no.such.host", 0, eeConnect, -1, WindowsSocketErrorMessage(EADDRNOTAVAIL, "bind")},
  };
  EXPECT_EQ(WindowsSocketErrorMessage(EADDRINUSE, "bind"),
            "Windows socket error: " + std::string(std::strerror(EADDRINUSE)) + " (" + std::to_string(EADDRINUSE) +
                "), on API 'bind'");
  for (const Case& c : cases) {
    for (bool handled : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (handled ? ", handled" : ", unhandled"));
      TServerSocket server(loop);
      server.SetAddress(c.address);
      server.SetPort(c.port);
      std::vector<std::pair<TErrorEvent, int>> errors;
      server.OnError = [&](TCustomSocket*, TCustomWinSocket* socket, TErrorEvent kind, int& code) {
        EXPECT_EQ(socket, &server.Socket());
        errors.emplace_back(kind, code);
        if (handled) code = 0;
      };
      if (handled) {
        EXPECT_NO_THROW(server.SetActive(true));
      } else {
        try {
          server.SetActive(true);
          ADD_FAILURE() << "no exception";
        } catch (const ESocketError& error) {
          EXPECT_EQ(std::string(error.what()), c.message);
        }
      }
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].first, c.kind);
      EXPECT_EQ(errors[0].second, c.code);
      EXPECT_FALSE(server.Active());
      EXPECT_EQ(server.Socket().SocketHandle(), kInvalidSocket);
    }
  }
  EXPECT_TRUE(holder.Active());
}

}  // namespace
}  // namespace kesh
