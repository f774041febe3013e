// TGateLink: the outgoing connection to the micro-client gateway. While the service runs it
// connects (one attempt at a time, retried after a pause), announces our address and port,
// reports the connected-client count at intervals and says goodbye when the link ends.
// Owns its client socket component and the link's state; borrows the event loop (which outlives
// it). The controller calls GatewayTick from its 1000 ms statistics timer while the service runs
// and Deactivate when the service stops; everything runs on the loop's thread.
#pragma once

#include <cstdint>
#include <string>

#include "net/JSocket.h"

namespace kesh {

// The settings the link reads, copied from the server's settings at each tick.
struct TGateLinkSettings {
  std::string GateAddr = "127.0.0.1";   // where the gateway listens
  int GatePort = 9000;
  std::string ServerHost = "127.0.0.1"; // what we announce: our address (UTF-8)
  int ServerPort = 8888;                // and our listening port
};

class TGateLink {
 public:
  // A new attempt, and a new report, come once more than this has passed since the last one;
  // with a 1000 ms tick that is every fourth tick.
  static constexpr uint32_t kRetryIntervalMs = 3000;
  static constexpr uint32_t kReportIntervalMs = 3000;
  // Whatever the gateway sends is received and thrown away, at most this much per read event,
  // so a chatty gateway neither fills a buffer nor holds up the loop.
  static constexpr int kDrainChunkBytes = 4096;
  static constexpr int kMaxDrainReadsPerEvent = 16;

  explicit TGateLink(TEventLoop& loop);
  // Closes the link without any event (and so without a goodbye).
  ~TGateLink();
  TGateLink(const TGateLink&) = delete;
  TGateLink& operator=(const TGateLink&) = delete;

  // One statistics tick: starts a connection attempt when none is pending and the pause has
  // passed, or reports `connectedClients` when the link is up and the report period has passed.
  // Address and port changes take effect at the next attempt.
  void GatewayTick(int connectedClients, const TGateLinkSettings& settings);
  // The service stops: closes the link (a goodbye goes out first when it was up) or abandons a
  // pending attempt.
  void Deactivate();

  bool GatewayConnected() const { return m_boGateConnected; }
  TClientSocket& ClientSocket() { return m_ClientSocket; }

  // The three messages, as text before the conversion to the wire code page.
  static std::string AnnounceText(TSocket handle, const std::string& serverHost, int serverPort);
  static std::string CountText(int connectedClients);
  static std::string GoodbyeText(TSocket handle);

 private:
  void ClientSocketConnect(TCustomWinSocket* socket);
  void ClientSocketDisconnect(TCustomWinSocket* socket);
  void ClientSocketError(TCustomWinSocket* socket, int& errorCode);
  void ClientSocketRead(TCustomWinSocket* socket);
  // Sends text in the system's single-byte code page; a failure closes the link through the
  // socket layer's error handling.
  static void SendGbk(TCustomWinSocket& socket, const std::string& text);

  TClientSocket m_ClientSocket;
  bool m_boGateConnected = false;
  uint32_t m_dwCheckTick = 0;   // when an attempt was last considered
  uint32_t m_dwReportTick = 0;  // when the count was last reported, or the link came up
  // What the announce carries: the settings in force at the attempt that is connecting.
  std::string m_sServerHost;
  int m_nServerPort = 0;
};

}  // namespace kesh
