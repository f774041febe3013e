#include "client/GateLink.h"

#include <exception>

#include "platform/CodePage.h"
#include "platform/Log.h"
#include "platform/TickClock.h"

namespace kesh {

TGateLink::TGateLink(TEventLoop& loop) : m_ClientSocket(loop) {
  m_ClientSocket.SetAddress("127.0.0.1");
  m_ClientSocket.SetPort(9000);
  m_ClientSocket.OnConnect = [this](TCustomSocket*, TCustomWinSocket* socket) { ClientSocketConnect(socket); };
  m_ClientSocket.OnDisconnect = [this](TCustomSocket*, TCustomWinSocket* socket) { ClientSocketDisconnect(socket); };
  m_ClientSocket.OnError = [this](TCustomSocket*, TCustomWinSocket* socket, TErrorEvent, int& errorCode) {
    ClientSocketError(socket, errorCode);
  };
  m_ClientSocket.OnRead = [this](TCustomSocket*, TCustomWinSocket* socket) { ClientSocketRead(socket); };
}

TGateLink::~TGateLink() = default;

std::string TGateLink::AnnounceText(TSocket handle, const std::string& serverHost, int serverPort) {
  return "%O" + std::to_string(handle) + "/" + serverHost + "/" + std::to_string(serverPort) + "$";
}

std::string TGateLink::CountText(int connectedClients) { return "%-" + std::to_string(connectedClients) + "$"; }

std::string TGateLink::GoodbyeText(TSocket handle) { return "%X" + std::to_string(handle) + "$"; }

void TGateLink::SendGbk(TCustomWinSocket& socket, const std::string& text) { socket.SendText(Utf8ToGbk(text)); }

void TGateLink::GatewayTick(int connectedClients, const TGateLinkSettings& settings) {
  const uint32_t now = GetTickCount();
  if (!m_boGateConnected) {
    if (TickDiff(now, m_dwCheckTick) > kRetryIntervalMs) {
      m_dwCheckTick = now;
      // An attempt still pending (Active while connecting) is left to finish or fail.
      if (!m_ClientSocket.Active()) {
        m_sServerHost = settings.ServerHost;
        m_nServerPort = settings.ServerPort;
        try {
          m_ClientSocket.SetAddress(settings.GateAddr);
          m_ClientSocket.SetPort(settings.GatePort);
          m_ClientSocket.SetActive(true);
        } catch (const std::exception& error) {
          // Only a local failure gets here (no socket could be made); an unreachable gateway
          // ends in the error event, silently. The next period tries again.
          AddLogLine(error.what());
        }
      }
    }
  }
  // Checked again: the attempt above may have connected synchronously in a nested event.
  if (m_boGateConnected && TickDiff(now, m_dwReportTick) > kReportIntervalMs) {
    m_dwReportTick = now;
    SendGbk(m_ClientSocket.Socket(), CountText(connectedClients));
  }
}

void TGateLink::Deactivate() { m_ClientSocket.SetActive(false); }

void TGateLink::ClientSocketConnect(TCustomWinSocket* socket) {
  m_boGateConnected = true;
  m_dwReportTick = GetTickCount();
  SendGbk(*socket, AnnounceText(socket->SocketHandle(), m_sServerHost, m_nServerPort));
  AddLogLine("微端网关连接成功...");
}

void TGateLink::ClientSocketDisconnect(TCustomWinSocket* socket) {
  if (!m_boGateConnected) return;  // a failed attempt ends here: nothing was announced
  m_boGateConnected = false;
  // The socket is still open while this event runs, so the goodbye still goes out.
  SendGbk(*socket, GoodbyeText(socket->SocketHandle()));
  AddLogLine("微端网关连接断开...");
}

void TGateLink::ClientSocketError(TCustomWinSocket* socket, int& errorCode) {
  socket->Close();
  errorCode = 0;
}

void TGateLink::ClientSocketRead(TCustomWinSocket* socket) {
  char scrap[kDrainChunkBytes];
  for (int i = 0; i < kMaxDrainReadsPerEvent; ++i) {
    // A short read means nothing more is waiting; what remains past the bound is reported
    // again on the next pass of the loop.
    if (socket->ReceiveBuf(scrap, kDrainChunkBytes) < kDrainChunkBytes) return;
  }
}

}  // namespace kesh
