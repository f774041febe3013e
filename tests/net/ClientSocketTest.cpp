// The outgoing client component over real loopback TCP against our own listener: connect,
// traffic both ways, the disconnect sequence, and failed connects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "net/JSocket.h"

namespace kesh {
namespace {

using test::RawPeer;
using test::RunIdlePasses;
using test::RunUntil;

// Fixture: a listener on an ephemeral loopback port and a client aimed at it. Every client event
// is appended to `events` in firing order, and each error's kind and code are kept alongside. The
// optional `onDisconnect` and `onError` hooks let a test act from inside those events.
class ClientSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.SetAddress("127.0.0.1");
    // Port 0 lets the system choose a free port. BoundPort reads the chosen port once the server
    // is active, which is why the client's port is set only after SetActive.
    server.SetPort(0);
    // `serverSide` keeps the accepted connection so tests can send from it or close it from the
    // server end.
    server.OnClientConnect = [this](TCustomSocket*, TCustomWinSocket* socket) { serverSide = socket; };
    server.OnClientRead = [this](TCustomSocket*, TCustomWinSocket* socket) { serverReceived += socket->ReceiveText(); };
    server.OnClientDisconnect = [this](TCustomSocket*, TCustomWinSocket*) { ++serverDisconnects; };
    server.SetActive(true);
    ASSERT_TRUE(server.Active());

    client.SetAddress("127.0.0.1");
    client.SetPort(server.BoundPort());
    client.OnConnecting = [this](TCustomSocket* sender, TCustomWinSocket*) {
      EXPECT_EQ(sender, &client);
      events.push_back("connecting");
    };
    client.OnConnect = [this](TCustomSocket*, TCustomWinSocket* socket) {
      EXPECT_EQ(socket, &client.Socket());
      events.push_back("connect");
    };
    client.OnDisconnect = [this](TCustomSocket*, TCustomWinSocket* socket) {
      events.push_back("disconnect");
      // Records Active() as seen inside the event. The field starts true, so reading false proves
      // the event ran after the flag had already dropped.
      activeInDisconnect = client.Active();
      if (onDisconnect) onDisconnect(socket);
    };
    client.OnRead = [this](TCustomSocket*, TCustomWinSocket* socket) { clientReceived += socket->ReceiveText(); };
    client.OnWrite = [this](TCustomSocket*, TCustomWinSocket*) { events.push_back("write"); };
    client.OnError = [this](TCustomSocket*, TCustomWinSocket*, TErrorEvent kind, int& code) {
      events.push_back("error");
      errorKinds.push_back(kind);
      errorCodes.push_back(code);
      // The code is passed by reference, so a hook can set it to 0. A nonzero code left behind is
      // raised, either through the loop's exception handler or as a thrown ESocketError.
      if (onError) onError(code);
    };
  }

  // Each match adds 1 because a bool converts to 0 or 1. For example, {"connecting", "connect",
  // "write"} gives Count("write") == 1.
  int Count(const std::string& event) const {
    int n = 0;
    for (const std::string& seen : events) n += seen == event;
    return n;
  }

  // The loop is declared before server and client, so it is destroyed after both; their teardown
  // can still reach it.
  TEventLoop loop;
  TServerSocket server{loop};
  TClientSocket client{loop};
  TCustomWinSocket* serverSide = nullptr;
  std::string serverReceived, clientReceived;
  int serverDisconnects = 0;
  std::vector<std::string> events;
  std::vector<TErrorEvent> errorKinds;
  std::vector<int> errorCodes;
  bool activeInDisconnect = true;
  std::function<void(TCustomWinSocket*)> onDisconnect;
  std::function<void(int&)> onError;
};

TEST_F(ClientSocketTest, ConnectsExchangesBytesAndSaysGoodbyeFromItsDisconnectEvent) {
  // Activation returns at once with only the connecting event. The connect itself finishes later
  // on the loop, and until then SendText returns 0.
  client.SetActive(true);
  EXPECT_TRUE(client.Active());  // at once, while still connecting
  EXPECT_FALSE(client.Socket().Connected());
  EXPECT_EQ(client.Socket().SendText("too early"), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"connecting"}));

  // The client's connect and the server's accept are separate events, possibly on different
  // passes, so the wait requires both.
  ASSERT_TRUE(RunUntil(loop, [&] { return Count("connect") == 1 && serverSide != nullptr; }));
  EXPECT_TRUE(client.Active());
  EXPECT_TRUE(client.Socket().Connected());
  EXPECT_EQ(client.Socket().RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(client.Socket().RemotePort(), server.BoundPort());
  // The server's view of the peer port equals the client's local port, which ties both ends to one
  // connection.
  EXPECT_EQ(serverSide->RemotePort(), client.Socket().LocalPort());
  EXPECT_NE(client.Socket().SocketHandle(), kInvalidSocket);

  // Exactly one write event after the connect, none while idle.
  ASSERT_TRUE(RunUntil(loop, [&] { return Count("write") == 1; }));
  // Twenty passes that wait for nothing show that a writable but idle socket does not produce
  // repeated write events.
  RunIdlePasses(loop, 20);
  EXPECT_EQ(Count("write"), 1);
#ifndef _WIN32
  EXPECT_FALSE(test::LoopHasReadyDescriptor(loop));  // (Windows: see LoopHasReadyDescriptor)
#endif
  EXPECT_EQ(events, (std::vector<std::string>{"connecting", "connect", "write"}));

  // SendText returns the number of bytes taken, here all 19 characters of the message.
  EXPECT_EQ(client.Socket().SendText("%O5/127.0.0.1/8888$"), 19);
  ASSERT_TRUE(RunUntil(loop, [&] { return serverReceived == "%O5/127.0.0.1/8888$"; }));
  EXPECT_EQ(serverSide->SendText("ack"), 3);
  ASSERT_TRUE(RunUntil(loop, [&] { return clientReceived == "ack"; }));

  // Deactivation: the disconnect event runs while the socket is still open, so its last
  // message goes out; Active already reads false inside it.
  int goodbye = -2;
  // `goodbye` starts at -2 so that "hook never ran" stays distinct from the 0 or -1 a failed send
  // would return.
  onDisconnect = [&](TCustomWinSocket* socket) { goodbye = socket->SendText("%X5$"); };
  // The disconnect event fires inside SetActive(false), so `goodbye` can be checked without
  // running the loop.
  client.SetActive(false);
  EXPECT_EQ(goodbye, 4);
  EXPECT_FALSE(activeInDisconnect);
  EXPECT_FALSE(client.Active());
  EXPECT_FALSE(client.Socket().Connected());
  EXPECT_EQ(client.Socket().SocketHandle(), kInvalidSocket);
  EXPECT_EQ(client.Socket().RemoteAddress(), "");
  ASSERT_TRUE(RunUntil(loop, [&] { return serverDisconnects == 1; }));
  // Both messages arriving back to back shows the farewell sent from inside the disconnect event
  // went out before the close.
  EXPECT_EQ(serverReceived, "%O5/127.0.0.1/8888$%X5$");
  EXPECT_EQ(Count("disconnect"), 1);
}

TEST_F(ClientSocketTest, ServerClosingTheConnectionMakesTheClientInactive) {
  client.SetActive(true);
  ASSERT_TRUE(RunUntil(loop, [&] { return Count("connect") == 1 && serverSide != nullptr; }));
  // An orderly close from the server end must reach the client as a disconnect with no error
  // event.
  serverSide->Close();
  ASSERT_TRUE(RunUntil(loop, [&] { return Count("disconnect") == 1; }));
  EXPECT_FALSE(client.Active());
  EXPECT_EQ(Count("error"), 0);
  // Ready for the next attempt.
  client.SetActive(true);
  ASSERT_TRUE(RunUntil(loop, [&] { return Count("connect") == 2; }));
}

TEST_F(ClientSocketTest, DeactivatingWhileStillConnectingAbandonsTheAttempt) {
  client.SetActive(true);
  // Deactivating mid-connect fires the disconnect event synchronously. The 20 passes that follow
  // prove no late connect arrives.
  client.SetActive(false);
  EXPECT_FALSE(client.Active());
  EXPECT_EQ(events, (std::vector<std::string>{"connecting", "disconnect"}));
  RunIdlePasses(loop, 20);
  EXPECT_EQ(Count("connect"), 0);
  EXPECT_FALSE(client.Active());
}

// A read event without a read handler must neither spin nor hide the peer's close.
TEST_F(ClientSocketTest, UnreadBytesFromThePeerDoNotHideItsClose) {
  // With no read handler, nobody takes the incoming bytes; the close queued behind them must still
  // be noticed.
  client.OnRead = nullptr;
  client.SetActive(true);
  ASSERT_TRUE(RunUntil(loop, [&] { return Count("connect") == 1 && serverSide != nullptr; }));
  EXPECT_EQ(serverSide->SendText("unsolicited"), 11);
  RunIdlePasses(loop, 5);
  serverSide->Close();
  ASSERT_TRUE(RunUntil(loop, [&] { return Count("disconnect") == 1; }));
  EXPECT_FALSE(client.Active());
}

// Nobody listens: the connect fails asynchronously with OnError (eeConnect), then OnDisconnect,
// and the component is inactive and ready for another attempt, however the handler reacts.
TEST_F(ClientSocketTest, FailedConnectReportsTheErrorThenTheDisconnect) {
  // Covers three ways an error handler may react. Each case runs two attempts, so the second
  // proves the first left the component reusable.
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
  // An asynchronous failure has no caller to throw to, so its message goes to the loop's exception
  // handler; `raised` captures it.
  loop.SetExceptionHandler([&](const std::string& message) { raised = message; });
  // The port was bound and then closed, so nothing listens there and the connect is refused.
  client.SetPort(test::ClosedLoopbackPort());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    onError = [&](int& code) {
      if (c.handlerClearsCode) code = 0;
      if (c.handlerCloses) client.Socket().Close();
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
      events.clear();
      errorKinds.clear();
      errorCodes.clear();
      raised.clear();
      client.SetActive(true);
      EXPECT_TRUE(client.Active());
      ASSERT_TRUE(RunUntil(loop, [&] { return Count("disconnect") == 1; }));
      EXPECT_EQ(events, (std::vector<std::string>{"connecting", "error", "disconnect"}));
      ASSERT_EQ(errorKinds.size(), 1u);
      EXPECT_EQ(errorKinds[0], eeConnect);
      EXPECT_EQ(errorCodes[0], SocketConnectionRefusedCode());
      // Clearing the code suppresses the raise. Leaving it produces the asynchronous message for
      // the refused code.
      EXPECT_EQ(raised, c.handlerClearsCode ? "" : AsyncSocketErrorMessage(SocketConnectionRefusedCode()));
      EXPECT_FALSE(client.Active());
      EXPECT_EQ(client.Socket().SocketHandle(), kInvalidSocket);
      RunIdlePasses(loop, 3);
      EXPECT_EQ(Count("connect"), 0);
    }
  }
}

// A connect refused before any packet leaves is a failed call: OnError with ErrorCode -1, the
// close, and (unhandled) "Windows socket error" naming 'connect' with the system's code.
TEST_F(ClientSocketTest, ConnectRefusedAtOnceIsAFailedCall) {
  struct Case {
    const char* name;
    std::string address;
    int port;
    // A systemCode of 0 means the expected message is built from WSAGetLastError at check time.
    int systemCode;  // 0: whatever the system says
  };
  // 70000 exceeds the 65535 maximum for a TCP port.
  const Case cases[] = {
      {"port out of range", "127.0.0.1", 70000, SocketInvalidArgumentCode()},
      {"not an address", "no.such.host", 9000, SocketAddressNotAvailableCode()},
      {"no route (the system refuses)", "255.255.255.255", 9000, 0},
  };
  for (const Case& c : cases) {
    for (bool handled : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (handled ? ", handled" : ", unhandled"));
      client.SetAddress(c.address);
      client.SetPort(c.port);
      events.clear();
      errorKinds.clear();
      errorCodes.clear();
      onError = [&](int& code) {
        if (handled) code = 0;
      };
      std::string message;
      // These failures happen inside the connect call itself, so an unhandled one is thrown from
      // SetActive rather than sent to the loop.
      try {
        client.SetActive(true);
      } catch (const ESocketError& error) {
        message = error.what();
      }
      ASSERT_EQ(errorCodes.size(), 1u);
      EXPECT_EQ(errorKinds[0], eeConnect);
      // -1 marks a failed call, unlike the system code that an asynchronous refusal reports.
      EXPECT_EQ(errorCodes[0], -1);
      EXPECT_EQ(events.back(), "disconnect");
      EXPECT_FALSE(client.Active());
      EXPECT_EQ(client.Socket().SocketHandle(), kInvalidSocket);
      if (handled) {
        EXPECT_EQ(message, "");
      } else if (c.systemCode != 0) {
        EXPECT_EQ(message, WindowsSocketErrorMessage(c.systemCode, "connect"));
      } else {
        // The message must start with the fixed prefix, name the 'connect' API, and match the last
        // socket error exactly.
        EXPECT_EQ(message.rfind("Windows socket error: ", 0), 0u) << message;
        EXPECT_NE(message.find("), on API 'connect'"), std::string::npos) << message;
        EXPECT_EQ(message, WindowsSocketErrorMessage(WSAGetLastError(), "connect"));
      }
    }
  }

  client.SetAddress("");
  // Without the hook, nothing clears the code, so the empty address must throw.
  onError = nullptr;
  try {
    client.SetActive(true);
    ADD_FAILURE() << "no exception";
  } catch (const ESocketError& error) {
    EXPECT_STREQ(error.what(), "No address specified");
  }
  EXPECT_FALSE(client.Active());
}

TEST_F(ClientSocketTest, DestroyingAConnectedClientFiresNothing) {
  {
    // This client is destroyed while still connected; its disconnect handler must not run.
    TClientSocket doomed(loop);
    doomed.SetAddress("127.0.0.1");
    doomed.SetPort(server.BoundPort());
    doomed.OnDisconnect = [&](TCustomSocket*, TCustomWinSocket*) { events.push_back("doomed disconnect"); };
    doomed.SetActive(true);
    ASSERT_TRUE(RunUntil(loop, [&] { return doomed.Socket().Connected() && serverSide != nullptr; }));
  }
  EXPECT_TRUE(events.empty());
  // The server still sees the connection end, so destruction really closed the socket.
  ASSERT_TRUE(RunUntil(loop, [&] { return serverDisconnects == 1; }));
}

}  // namespace
}  // namespace kesh
