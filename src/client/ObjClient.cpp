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

// Back-to-back sends from several streams would each end in a segment of its own, and a segment
// costs about the same to send (on loopback, also to receive) whatever its size. Corked for the
// length of one pump, the system joins them into full segments; the bytes and their order stay as
// they are, and uncorking sends the rest at once.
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

// The same name with its own GBK bytes, as a folder copied from Windows stores it on disk, '\'
// as '/' only where 0x5C is a character of its own (never the second byte of a GBK pair). Empty
// for a plain ASCII name, which both paths spell alike.
std::string RawGbkRequestPath(const std::string& clientFolder, std::string gbkName) {
  if (gbkName.size() > TClientObject::kMaxFileNameBytes) gbkName.resize(TClientObject::kMaxFileNameBytes);
  bool ascii = true;
  for (size_t i = 0; i < gbkName.size(); ++i) {
    const auto byte = static_cast<unsigned char>(gbkName[i]);
    if (byte >= 0x81 && byte <= 0xFE && i + 1 < gbkName.size()) {
      ascii = false;
      ++i;  // the pair's second byte stays as it is
    } else if (byte == '\\') {
      gbkName[i] = '/';
    } else if (byte >= 0x80) {
      ascii = false;
    }
  }
  return ascii ? std::string() : clientFolder + gbkName;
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
  const std::string wireName = DecodeBody(body);
  record->FileName = RequestPath(*services_.clientFolder, wireName);
  record->FileNameGbk = RawGbkRequestPath(*services_.clientFolder, wireName);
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

TSendQueue& TClientObject::StreamFor(TSocketType type) {
  switch (type) {
    case stMap: return m_SendStreamMap;
    case stWav: return m_SendStreamWav;
    case stPak: return m_SendStreamPak;
    case stWzl: return m_SendStreamWzl;
    case stData:
    default: return m_SendStreamData;
  }
}

bool TClientObject::Admit(uint64_t aloneBytes) {
  const std::string address = m_Socket != nullptr ? m_Socket->RemoteAddress() : std::string();
  if (QueuedReplies() + 1 > kMaxQueuedReplies) {
    AddLogLine("待发送回复超过上限(" + std::to_string(kMaxQueuedReplies) + "个), 断开连接: " + address);
    MakeGhost();  // gives the pending bytes back to the counters; the next Run closes the socket
    return false;
  }
  if (AloneBytes() + aloneBytes > kMaxPendingSendBytes) {
    AddLogLine("待发送数据超过上限(" + std::to_string(kMaxPendingSendBytes) + "字节), 断开连接: " + address);
    MakeGhost();
    return false;
  }
  return true;
}

void TClientObject::SendSocket(TResourceList& list, const uint8_t* buffer, size_t count) {
  if (m_boGhost) return;  // a ghost's streams are gone; nothing queued for it would ever leave
  if (!Admit(count)) return;
  list.AddPending(count);
  StreamFor(list.SocketType()).Push(this, &list, MakeSharedReply(TReplyBytes(buffer, buffer + count)), true);
  if (onWake_) onWake_();
}

void TClientObject::SendReply(TResourceList& list, const TSharedReply& reply) {
  if (m_boGhost) return;
  if (!Admit(0)) return;
  list.AddPending(reply->size());
  StreamFor(list.SocketType()).Push(this, &list, reply, false);
  if (onWake_) onWake_();
}

std::shared_ptr<TReplySlot> TClientObject::ReserveReply(TResourceList& list) {
  if (m_boGhost || !Admit(0)) return nullptr;
  return StreamFor(list.SocketType()).Reserve(this, &list);
}

void TClientObject::FillReply(TReplySlot& slot, TSharedReply reply) {
  // Only a live client holds slots: MakeGhost dropped them with its streams.
  if (m_boGhost || slot.reply != nullptr || slot.list == nullptr) return;
  slot.reply = std::move(reply);
  StreamFor(slot.list->SocketType()).Filled(slot);
  slot.list->AddPending(slot.reply->size());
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
  TSendQueue& stream = *slot.stream;
  // Most streams of most clients are empty, or wait for a reply being built: no clock to read.
  if (!stream.CanSend()) return;
  if (!GetCanSend() || m_boGhost || m_Socket == nullptr) return;
  const uint32_t start = GetTickCount();
  uint32_t now = start;  // read once per send: it times the slice and stamps the send
  TCustomWinSocket::SendPiece pieces[TCustomWinSocket::kMaxSendPieces];
  while (stream.CanSend()) {
    if (m_boGhost || m_Socket == nullptr || TickDiff(now, start) > kStreamSliceMs) break;
    // Short replies queued back to back leave in one call; a long one in calls of the chunk size.
    int count = stream.Gather(pieces, TCustomWinSocket::kMaxSendPieces, kSendChunkBytes);
    int64_t sent = m_Socket->SendPieces(pieces, count);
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
      // MakeGhost inside the send (a nested event) has emptied the stream already.
      if (!m_boGhost) stream.Consume(static_cast<uint64_t>(sent));
      slot.provider->AddSent(static_cast<uint64_t>(sent));
    }
  }
}

void TClientObject::Run() {
  if (!m_boGhost && m_Socket != nullptr) {
    const StreamSlot slots[] = {
        {&m_SendStreamWzl, services_.wzl, true},  {&m_SendStreamPak, services_.pak, false},
        {&m_SendStreamMap, services_.map, false}, {&m_SendStreamWav, services_.wav, false},
        {&m_SendStreamData, services_.data, false},
    };
    // Several streams with bytes to send would each leave a short last segment; corked for the
    // length of one pump the system joins them. One stream alone gains nothing from it.
    int sending = 0;
    for (const StreamSlot& slot : slots) sending += slot.stream->CanSend() ? 1 : 0;
    TCustomWinSocket* corked = sending > 1 ? m_Socket : nullptr;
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
  if (m_boGhost) return true;
  for (const TSendQueue* stream :
       {&m_SendStreamWzl, &m_SendStreamPak, &m_SendStreamData, &m_SendStreamMap, &m_SendStreamWav}) {
    if (stream->CanSend()) return true;
  }
  return false;
}

void TClientObject::MakeGhost() {
  if (m_boGhost) return;
  m_dwGhostTick = GetTickCount();
  m_boGhost = true;
  if (onWake_) onWake_();  // the next Run closes the socket
  const std::pair<TSendQueue*, TResourceList*> order[] = {
      {&m_SendStreamWzl, services_.wzl}, {&m_SendStreamPak, services_.pak}, {&m_SendStreamData, services_.data},
      {&m_SendStreamMap, services_.map}, {&m_SendStreamWav, services_.wav},
  };
  for (const auto& [stream, provider] : order) {
    uint64_t unsent = stream->PendingBytes();
    if (unsent > 0) provider->DropPending(unsent);
  }
  // Slots of replies still being built go too: their builders hold only weak references.
  for (const auto& [stream, provider] : order) stream->Clear();
}

uint64_t TClientObject::PendingBytes() const {
  uint64_t total = 0;
  for (const TSendQueue* stream :
       {&m_SendStreamWzl, &m_SendStreamPak, &m_SendStreamData, &m_SendStreamMap, &m_SendStreamWav}) {
    total += stream->PendingBytes();
  }
  return total;
}

uint64_t TClientObject::AloneBytes() const {
  uint64_t total = 0;
  for (const TSendQueue* stream :
       {&m_SendStreamWzl, &m_SendStreamPak, &m_SendStreamData, &m_SendStreamMap, &m_SendStreamWav}) {
    total += stream->AloneBytes();
  }
  return total;
}

size_t TClientObject::QueuedReplies() const {
  size_t total = 0;
  for (const TSendQueue* stream :
       {&m_SendStreamWzl, &m_SendStreamPak, &m_SendStreamData, &m_SendStreamMap, &m_SendStreamWav}) {
    total += stream->Count();
  }
  return total;
}

}  // namespace kesh
