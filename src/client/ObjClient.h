// TClientObject: one accepted client connection's state: the text it sent and not yet cut into
// messages, its login, and five send queues (one per provider kind) with the pump that writes
// them into the socket without blocking.
// Owns its five streams; a stream holds references to shared reply blocks, copies only of what
// was built for this client alone, and slots for replies still being built. Borrows its connection (owned by the socket layer; the controller sets it
// to none when the connection ends), the providers and the settings it reads (owned by the
// controller's context, which outlives every client object).
// Called by the controller (socket events, main timer) and by the providers (SendSocket, MakeGhost).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "net/JSocket.h"
#include "protocol/Messages.h"
#include "client/SendQueue.h"
#include "resources/Resources.h"

namespace kesh {

// What a client object reaches besides its own state; all borrowed from the controller.
struct TClientServices {
  TResourceList* data = nullptr;  // also carries login replies
  TResourceList* map = nullptr;
  TResourceList* wav = nullptr;
  TResourceList* wzl = nullptr;
  TResourceList* pak = nullptr;
  const std::string* password = nullptr;      // login password, UTF-8
  const std::string* clientFolder = nullptr;  // KeshFilePath, ends with '/'
};

class TClientObject final : public IResourceClient {
 public:
  static constexpr uint32_t kIdleTimeoutMs = 120000;     // no byte taken by the socket for this long
  static constexpr uint32_t kCanSendRetryMs = 100;       // would-block pause without a write event
  static constexpr uint32_t kStreamSliceMs = 30;         // sending time per stream per tick
  // Largest single send: as much as a socket buffer takes at once, so a large reply costs few
  // calls; the size of a send is not visible on the wire.
  static constexpr size_t kSendChunkBytes = 512 * 1024;
  static constexpr size_t kMaxFileNameBytes = 255;       // request names are cut after this many bytes
  // A client that asks for more than it reads is dropped at either bound rather than growing the
  // server's memory for its two minutes of grace. Shared replies (cached blocks) cost the server
  // once however many clients queue them, so they count by number; what was built for this
  // client alone counts by bytes.
  static constexpr size_t kMaxQueuedReplies = 4096;
  static constexpr uint64_t kMaxPendingSendBytes = 64ull * 1024 * 1024;

  TClientObject(TCustomWinSocket* socket, const TClientServices& services);
  ~TClientObject();
  TClientObject(const TClientObject&) = delete;
  TClientObject& operator=(const TClientObject&) = delete;

  // A read event of `socket`: takes the waiting text and handles every whole message in it.
  void SocketRead(TCustomWinSocket* socket);
  void SendSocket(TResourceList& list, const uint8_t* buffer, size_t count) override;
  void SendReply(TResourceList& list, const TSharedReply& reply) override;
  std::shared_ptr<TReplySlot> ReserveReply(TResourceList& list) override;
  void FillReply(TReplySlot& slot, TSharedReply reply) override;
  void SetCanSend(bool value);
  bool GetCanSend();
  void MakeGhost() override;
  // Every tick: the send pump, the idle timeout, and the close of a ghost that still has a socket.
  void Run();
  // Whether the next Run has more to do than the idle check: bytes to pump, or a ghost's socket to
  // close. The controller runs the others only when their idle timeout may be due.
  bool NeedsRun() const;
  // Called when the object gets work for the next Run (a reply queued, or it became a ghost), so
  // the controller need not visit every idle client on every tick. Set by the controller.
  void SetOnWake(std::function<void()> onWake) { onWake_ = std::move(onWake); }
  bool HasOnWake() const { return static_cast<bool>(onWake_); }
  // Last time the socket took bytes (creation time before that).
  uint32_t ActiveTick() const { return m_dwActiveTick; }

  bool GetGhost() const override { return m_boGhost; }
  bool HasSocket() const override { return m_Socket != nullptr; }
  TCustomWinSocket* GetSocket() const { return m_Socket; }
  void SetSocket(TCustomWinSocket* socket) { m_Socket = socket; }
  bool LoggedIn() const { return m_boConnected; }
  uint32_t GhostTick() const { return m_dwGhostTick; }
  // Bytes of finished replies queued and not yet sent, over all five streams.
  uint64_t PendingBytes() const;
  // Of those, the bytes of replies built for this client alone (what its cap counts).
  uint64_t AloneBytes() const;
  // Replies queued over all five streams, those still being built included.
  size_t QueuedReplies() const;

 private:
  struct StreamSlot {
    TSendQueue* stream;
    TResourceList* provider;
    bool closeOnError;  // a send error on the library stream closes at once; others make a ghost
  };

  void ReceiveWaiting(TCustomWinSocket* socket);
  void HandleMessage(std::string_view header, std::string_view body);
  void HandleLogin(std::string_view body);
  void HandleRequest(const TRequestHeader& header, std::string_view body);
  void CloseSocket();
  void PumpStream(const StreamSlot& slot);
  TSendQueue& StreamFor(TSocketType type);
  // Whether one more reply (of `aloneBytes` held by this client alone) fits the bounds; if not,
  // logs and makes the client a ghost.
  bool Admit(uint64_t aloneBytes);

  std::string m_sReceiveText;
  std::string m_sBufferText;
  TCustomWinSocket* m_Socket;
  TSendQueue m_SendStreamWzl;
  TSendQueue m_SendStreamPak;
  TSendQueue m_SendStreamData;
  TSendQueue m_SendStreamMap;
  TSendQueue m_SendStreamWav;
  bool m_boGhost = false;
  uint32_t m_dwGhostTick;
  bool m_boConnected = false;
  bool m_boCanSend = true;
  uint32_t m_dwCheckCanSendTick;
  uint32_t m_dwActiveTick;
  TClientServices services_;
  std::function<void()> onWake_;
};

}  // namespace kesh
