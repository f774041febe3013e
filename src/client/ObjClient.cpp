#include "client/ObjClient.h"

#include <algorithm>

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/TickClock.h"
#include "net/SocketError.h"
#include "net/SocketSystem.h"
#include "protocol/Base64.h"

namespace kesh {
namespace {

std::string ExtensionInCapitals(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return ToUpperAscii(fileName.substr(dot));
}

// Back-to-back sends of at most kSendChunkBytes would each leave as a segment of its own, and a
// segment costs about the same to send (on loopback, also to receive) whatever its size. Corked
// for the length of one pump, the system joins them into full segments; the bytes, their order
// and the size of every send stay as they are, and uncorking sends the rest at once.
void SetCork(TCustomWinSocket* socket, bool on) {
  TSocket handle = socket->SocketHandle();
  if (handle == kInvalidSocket) return;
  SocketSetCork(static_cast<int>(handle), on);
}

// Request names arrive in GBK with backslashes; ours are UTF-8 paths with '/'. The backslashes are
// mapped after the conversion, where 0x5C can no longer be the second byte of a GBK character.
std::string RequestPath(const std::string& clientFolder, std::string gbkName) {
  if (gbkName.size() > TClientObject::kMaxFileNameBytes) gbkName.resize(TClientObject::kMaxFileNameBytes);
  std::string name = GbkToUtf8(gbkName);
  std::replace(name.begin(), name.end(), '\\', '/');
  return clientFolder + name;
}

}  // namespace

TClientObject::TClientObject(TCustomWinSocket* socket, const TClientServices& services)
    : m_Socket(socket),
      m_dwGhostTick(GetTickCount()),
      m_dwCheckCanSendTick(m_dwGhostTick),
      m_dwActiveTick(m_dwGhostTick),
      services_(services) {}

TClientObject::~TClientObject() = default;

void TClientObject::CloseSocket() {
  // Close fires the disconnect event before it returns; it may clear m_Socket.
  if (m_Socket != nullptr) m_Socket->Close();
}

// Everything waiting, as ReceiveText gives it, but without first asking the system how much is
// waiting when one receive into a small buffer takes it all: one call fewer per read, and most
// clients send one short request per read. Only a full buffer asks for the rest.
void TClientObject::ReceiveWaiting(TCustomWinSocket* socket) {
  constexpr int kReceiveChunkBytes = 4096;
  char chunk[kReceiveChunkBytes];
  // A failed receive closes the socket (it stays valid until a later event): nothing more then.
  int got = socket->ReceiveBuf(chunk, kReceiveChunkBytes);
  if (got <= 0) return;
  m_sReceiveText.append(chunk, static_cast<size_t>(got));
  if (got == kReceiveChunkBytes) m_sReceiveText += socket->ReceiveText();
}

void TClientObject::SocketRead(TCustomWinSocket* socket) {
  ReceiveWaiting(socket);
  if (m_boGhost || socket != m_Socket) {
    m_sReceiveText.clear();
    socket->Close();
    return;
  }
  m_sBufferText += m_sReceiveText;
  m_sReceiveText.clear();
  if (m_sBufferText.size() > kMaxPendingTextBytes) {
    // A peer that never ends its frames would otherwise grow this buffer for two minutes.
    AddLogLine("未处理数据超过" + std::to_string(kMaxPendingTextBytes) + "字节, 断开连接: " + socket->RemoteAddress());
    m_sBufferText.clear();
    socket->Close();
    return;
  }
  // Every message is handled even after a close inside the loop: a ghost's messages have no
  // effect, since it accepts no login and its requests are never answered.
  ProcessFrames(m_sBufferText, [this](std::string_view header, std::string_view body) {
    HandleMessage(header, body);
    return true;
  });
}

void TClientObject::HandleMessage(std::string_view header, std::string_view body) {
  std::optional<TRequestHeader> decoded = DecodeRequestHeader(header);
  if (!decoded) return;  // a header with a bad character is ignored
  switch (decoded->MessageId) {
    case kMessageLogin:
      if (m_boConnected || m_boGhost) {
        CloseSocket();
        return;
      }
      HandleLogin(body);
      break;
    case kMessageRequest:
      HandleRequest(*decoded, body);
      break;
    default:
      break;
  }
}

void TClientObject::HandleLogin(std::string_view body) {
  std::optional<std::string> password = DecodeLoginPassword(body);
  std::string expected = Utf8ToGbk(*services_.password);
  m_boConnected = password && EqualsIgnoreAsciiCase(*password, expected);
  auto reply = BuildReplyHeader(m_boConnected ? kReplyLoginAccepted : kReplyLoginRefused, 0, 0);
  SendSocket(*services_.data, reply.data(), reply.size());
}

void TClientObject::HandleRequest(const TRequestHeader& header, std::string_view body) {
  if (!m_boConnected) {
    CloseSocket();
    return;
  }
  auto record = std::make_unique<TUpdateData>();
  record->DataType = static_cast<TUpdateFileType>(header.DataType);
  record->Directory = static_cast<TUpdateDirectory>(header.Directory);
  record->nRecogId = header.RecogId;
  record->Index = header.Index();
  record->FileName = RequestPath(*services_.clientFolder, DecodeBody(body));
  record->ClientObject = this;

  TResourceList* target = nullptr;
  switch (header.DataType) {
    case utFiles:
      switch (header.Directory) {
        case dtData:
        case dtSelf: target = services_.data; break;
        case dtMap: target = services_.map; break;
        case dtWav: target = services_.wav; break;
        default: break;
      }
      break;
    case utImage:
    case utIndex: {
      std::string extension = ExtensionInCapitals(record->FileName);
      if (extension == ".WZL") target = services_.wzl;
      if (extension == ".PAK") target = services_.pak;
      break;
    }
    default:
      break;
  }
  if (target == nullptr) {
    CloseSocket();
    return;
  }
  target->Update(std::move(record));
}

TMemoryStreamEx& TClientObject::StreamFor(TSocketType type) {
  switch (type) {
    case stMap: return m_SendStreamMap;
    case stWav: return m_SendStreamWav;
    case stPak: return m_SendStreamPak;
    case stWzl: return m_SendStreamWzl;
    case stData:
    default: return m_SendStreamData;
  }
}

void TClientObject::SendSocket(TResourceList& list, const uint8_t* buffer, size_t count) {
  if (m_boGhost) return;  // a ghost's streams are gone; nothing queued for it would ever leave
  if (PendingBytes() + count > kMaxPendingSendBytes) {
    AddLogLine("待发送数据超过上限(" + std::to_string(kMaxPendingSendBytes) + "字节), 断开连接: " +
               (m_Socket != nullptr ? m_Socket->RemoteAddress() : std::string()));
    MakeGhost();  // gives the pending bytes back to the counters; the next Run closes the socket
    return;
  }
  list.AddPending(count);
  StreamFor(list.SocketType()).Write(buffer, static_cast<int64_t>(count));
  if (onWake_) onWake_();
}

void TClientObject::SetCanSend(bool value) {
  m_dwCheckCanSendTick = GetTickCount();
  m_boCanSend = value;
}

bool TClientObject::GetCanSend() {
  if (!m_boCanSend && TickDiff(GetTickCount(), m_dwCheckCanSendTick) > kCanSendRetryMs) m_boCanSend = true;
  return m_boCanSend;
}

void TClientObject::PumpStream(const StreamSlot& slot) {
  TMemoryStreamEx& stream = *slot.stream;
  // Most streams of most clients are empty: nothing to send, no clock to read.
  if (stream.Length() >= stream.Position()) {
    stream.SetPosition(0);
    stream.SetLength(0);
    return;
  }
  if (!GetCanSend() || m_boGhost || m_Socket == nullptr) return;
  const uint32_t start = GetTickCount();
  uint32_t now = start;  // read once per send: it times the slice and stamps the send
  while (stream.Length() < stream.Position()) {
    if (m_boGhost || m_Socket == nullptr || TickDiff(now, start) > kStreamSliceMs) break;
    int64_t pending = stream.Position() - stream.Length();
    int chunk = static_cast<int>(std::min<int64_t>(pending, kSendChunkBytes));
    int sent = m_Socket->SendBuf(stream.Memory() + stream.Length(), chunk);
    now = GetTickCount();
    if (sent < 0) {
      if (WSAGetLastError() == kWSAEWOULDBLOCK) {
        m_boCanSend = false;
        m_dwCheckCanSendTick = now;
      } else if (slot.closeOnError) {
        CloseSocket();
      } else {
        MakeGhost();
      }
      break;
    }
    if (sent > 0) {
      m_dwActiveTick = now;
      stream.SetLength(stream.Length() + sent);
      slot.provider->AddSent(static_cast<uint64_t>(sent));
    }
  }
  // MakeGhost may have cleared the stream meanwhile; then both are already 0.
  if (stream.Length() >= stream.Position()) {
    stream.SetPosition(0);
    stream.SetLength(0);
  }
}

void TClientObject::Run() {
  if (!m_boGhost && m_Socket != nullptr) {
    const StreamSlot slots[] = {
        {&m_SendStreamWzl, services_.wzl, true},  {&m_SendStreamPak, services_.pak, false},
        {&m_SendStreamMap, services_.map, false}, {&m_SendStreamWav, services_.wav, false},
        {&m_SendStreamData, services_.data, false},
    };
    // One send is all a short reply takes: corking pays only when several follow.
    TCustomWinSocket* corked = PendingBytes() > static_cast<uint64_t>(kSendChunkBytes) ? m_Socket : nullptr;
    if (corked != nullptr) SetCork(corked, true);
    for (const StreamSlot& slot : slots) PumpStream(slot);
    // A failed send may have closed the connection; its object stays valid until a later event.
    if (corked != nullptr && m_Socket == corked) SetCork(corked, false);
  }
  if (!m_boGhost && TickDiff(GetTickCount(), m_dwActiveTick) > kIdleTimeoutMs) MakeGhost();
  if (m_boGhost && m_Socket != nullptr) CloseSocket();
}

bool TClientObject::NeedsRun() const {
  if (m_Socket == nullptr) return false;
  return m_boGhost || PendingBytes() > 0;
}

void TClientObject::MakeGhost() {
  if (m_boGhost) return;
  m_dwGhostTick = GetTickCount();
  m_boGhost = true;
  if (onWake_) onWake_();  // the next Run closes the socket
  const std::pair<TMemoryStreamEx*, TResourceList*> order[] = {
      {&m_SendStreamWzl, services_.wzl}, {&m_SendStreamPak, services_.pak}, {&m_SendStreamData, services_.data},
      {&m_SendStreamMap, services_.map}, {&m_SendStreamWav, services_.wav},
  };
  for (const auto& [stream, provider] : order) {
    int64_t unsent = stream->Position() - stream->Length();
    if (unsent > 0) provider->DropPending(static_cast<uint64_t>(unsent));
  }
  for (const auto& [stream, provider] : order) stream->Clear();
}

uint64_t TClientObject::PendingBytes() const {
  uint64_t total = 0;
  for (const TMemoryStreamEx* stream :
       {&m_SendStreamWzl, &m_SendStreamPak, &m_SendStreamData, &m_SendStreamMap, &m_SendStreamWav}) {
    total += static_cast<uint64_t>(stream->Position() - stream->Length());
  }
  return total;
}

}  // namespace kesh
