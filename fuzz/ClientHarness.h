// The world of the client-message targets: the five real providers over the fixture client
// folder (written once per process into the scratch folder), and for each input one client object
// on one end of a local socket pair, fed the input as received text while the other end reads the
// replies back and checks them as a micro client would. No network and no event loop dispatch:
// the harness calls what the controller's socket events and main timer would call.
// Owns the providers, the password list and, per input, the client object and both descriptors.
// Used by FuzzClientGuest.cpp and FuzzClientSession.cpp.
//
// An input is one flag byte, then the received text:
//   bits 0-2  how the text is cut into reads: 1, 5, 64, 700 or 32768 bytes (value modulo 5)
//   bit 3     the text is received 48 times over, in reads of 700 bytes or more (reaches the
//             bound on unprocessed text)
//   bit 4     a main-timer tick after every read, not only after the whole text
//   bit 5     the peer reads nothing until the end (sends that would block)
//   bit 6     two idle minutes pass at the end (the idle timeout)
#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "client/ObjClient.h"
#include "FuzzFixtures.h"
#include "FuzzSupport.h"
#include "net/JSocket.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/TickClock.h"
#include "protocol/ClientFrames.h"
#include "protocol/Frame.h"
#include "resources/PakPasswords.h"
#include "resources/ResourcesFile.h"
#include "resources/ResourcesPak.h"
#include "resources/ResourcesWzl.h"

namespace kesh::fuzz {

// A connected endpoint on an already open descriptor; its disconnect event calls onDisconnect,
// as the controller's handler does for a client connection.
class TFuzzSocket final : public TCustomWinSocket {
 public:
  TFuzzSocket(TEventLoop& loop, int fd)
      : TCustomWinSocket(loop, AsyncStyleBit(asRead) | AsyncStyleBit(asWrite) | AsyncStyleBit(asClose)) {
    AttachHandle(fd);
    SetConnected();
    SetPeer(htonl(INADDR_LOOPBACK), 40000);
  }
  ~TFuzzSocket() override = default;

  std::function<void()> onDisconnect;

 private:
  bool DoEvent(TSocketEvent event) override {
    if (event == seDisconnect && onDisconnect) onDisconnect();
    return true;
  }
  void DoError(TErrorEvent, int& errorCode) override { errorCode = 0; }
};

class TClientWorld {
 public:
  static TClientWorld& Get() {
    static TClientWorld* world = new TClientWorld;  // never freed: providers outlive every input
    return *world;
  }

  // Runs one input; `logIn` first sends a correct login, as a session would have.
  void RunInput(const uint8_t* data, size_t size, bool logIn);

 private:
  // Main-timer ticks between the reads up to the idle timeout; more would only repeat themselves.
  static constexpr int kFinalTicks = 6;
  static constexpr size_t kReadSizes[] = {1, 5, 64, 700, 32768};
  static constexpr int kRepeats = 48;
  // Replies are checked block by block while every tick's replies fit the socket buffer, so that
  // no send can have blocked half-way through a block (streams then legitimately interleave).
  static constexpr uint64_t kCheckedPendingBytes = 64 * 1024;

  struct Peer {
    int fd = -1;
    std::string unread;       // received and not yet cut into blocks
    uint64_t received = 0;    // every byte read
    bool checking = true;
    uint64_t replies = 0;
  };

  TClientWorld();
  TClientServices Services();
  void ResetCounters();
  void Tick(TClientObject* client, Peer& peer, bool peerReads);
  void Drain(Peer& peer);
  void CheckCounters(const TClientObject& client);
  size_t Queued();

  std::string clientFolder_;
  std::string password_{kLoginPassword};
  TEventLoop loop_;
  TResourceFileList wav_{stWav};
  TResourceFileList map_{stMap};
  TResourceFileList data_{stData};
  TResourceWzlList wzl_;
  TResourcePakList pak_;
  TPakPasswordList passwords_;
};

inline TClientWorld::TClientWorld() {
  SetTestTickCount(1000);  // before any provider stores a tick
  const std::string root = ScratchFolder::Path();
  clientFolder_ = root + "client/";
  for (const char* folder : {"client", "client/Data", "client/Map", "client/Wav"}) {
    if (mkdir((root + folder).c_str(), 0755) != 0) Fail("cannot make the client folder");
  }
  // The same routing as the controller's folder scan.
  for (const TFixtureFile& file : ClientFolderFiles()) {
    const std::string full = clientFolder_ + file.relative;
    WriteWholeFile(full, file.bytes);
    const std::string extension = ToUpperAscii(full.substr(full.find_last_of('.')));
    if (file.relative.starts_with("Map/")) {
      map_.Add(full);
    } else if (file.relative.starts_with("Wav/")) {
      wav_.Add(full);
    } else if (extension == ".WZL") {
      wzl_.Add(full);
    } else if (extension == ".PAK") {
      pak_.Add(full);
    } else if (extension != ".WZX") {
      data_.Add(full);
    }
  }
  passwords_.SetFileName(root + kPakPasswordFileName);
  passwords_.SetLines({clientFolder_ + "Data/Objects.pak|" + std::string(kArchivePassword3)});
  data_.SetPasswordList(&passwords_.Lines());
  pak_.SetPasswords(&passwords_);
  pak_.Initialize();
  wzl_.Initialize();
  data_.Initialize();
  map_.Initialize();
  wav_.Initialize();
  TakeLogLines();
}

inline TClientServices TClientWorld::Services() {
  TClientServices services;
  services.data = &data_;
  services.map = &map_;
  services.wav = &wav_;
  services.wzl = &wzl_;
  services.pak = &pak_;
  services.password = &password_;
  services.clientFolder = &clientFolder_;
  return services;
}

inline void TClientWorld::ResetCounters() {
  for (TResourceList* list : {static_cast<TResourceList*>(&pak_), static_cast<TResourceList*>(&wzl_),
                              static_cast<TResourceList*>(&data_), static_cast<TResourceList*>(&map_),
                              static_cast<TResourceList*>(&wav_)}) {
    list->SetSendBlockSize(0);
    list->SetRestSendBlockSize(0);
    list->SetCheckSendBlockSize(0);
  }
}

inline size_t TClientWorld::Queued() {
  return pak_.QueuedCount() + wzl_.QueuedCount() + data_.QueuedCount() + map_.QueuedCount() + wav_.QueuedCount();
}

// The counters of the only client: what it holds unsent is what the providers count as pending,
// and none once it is a ghost.
inline void TClientWorld::CheckCounters(const TClientObject& client) {
  uint64_t rest = 0;
  for (TResourceList* list : {static_cast<TResourceList*>(&pak_), static_cast<TResourceList*>(&wzl_),
                              static_cast<TResourceList*>(&data_), static_cast<TResourceList*>(&map_),
                              static_cast<TResourceList*>(&wav_)}) {
    rest += list->GetRestSendBlockSize();
    Check(list->GetSendBlockSize() == list->GetCheckSendBlockSize(), "sent and checked counters agree");
  }
  Check(client.AloneBytes() <= TClientObject::kMaxPendingSendBytes, "bytes held alone within their bound");
  Check(client.QueuedReplies() <= TClientObject::kMaxQueuedReplies, "queued replies within their bound");
  Check(rest == (client.GetGhost() ? 0 : client.PendingBytes()), "pending counters match the client's streams");
}

inline void TClientWorld::Drain(Peer& peer) {
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) break;
    peer.received += static_cast<uint64_t>(got);
    if (!peer.checking) continue;
    peer.unread.append(buffer, static_cast<size_t>(got));
  }
  size_t at = 0;
  while (peer.checking) {
    TReplyBlock block;
    TReplyCut cut = CutReplyBlock(reinterpret_cast<const uint8_t*>(peer.unread.data()) + at, peer.unread.size() - at,
                                  block, UINT32_MAX);
    if (cut == TReplyCut::kIncomplete) break;
    Check(cut == TReplyCut::kComplete, "the reply stream is a sequence of blocks");
    CheckReplyBlock(block);
    ++peer.replies;
    at += block.BlockSize;
  }
  peer.unread.erase(0, at);
}

// One main-timer tick: the providers in the controller's order, then the client's Run.
inline void TClientWorld::Tick(TClientObject* client, Peer& peer, bool peerReads) {
  pak_.Run();
  wzl_.Run();
  data_.Run();
  map_.Run();
  wav_.Run();
  if (client != nullptr) {
    if (!peerReads || client->PendingBytes() > kCheckedPendingBytes) peer.checking = false;
    client->Run();
    CheckCounters(*client);
  }
  if (peerReads) {
    Drain(peer);
    // The write event that follows once the peer has made room.
    if (client != nullptr) client->SetCanSend(true);
  }
  AdvanceTestTickCount(1);
}

inline void TClientWorld::RunInput(const uint8_t* data, size_t size, bool logIn) {
  if (size == 0) return;
  const uint8_t flags = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const int repeats = (flags & 0x08) ? kRepeats : 1;
  // Repeated text in tiny reads would only make an input slow, not reach more.
  const size_t readSize =
      std::max(kReadSizes[(flags & 0x07) % std::size(kReadSizes)], repeats > 1 ? kReadSizes[3] : size_t{1});
  const bool tickEachRead = (flags & 0x10) != 0;
  const bool peerReads = (flags & 0x20) == 0;
  const bool idleAtEnd = (flags & 0x40) != 0;

  ResetCounters();
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) Fail("socketpair");
  Peer peer;
  peer.fd = fds[1];
  auto socket = std::make_unique<TFuzzSocket>(loop_, fds[0]);
  auto client = std::make_unique<TClientObject>(socket.get(), Services());
  TClientObject* current = client.get();
  // The controller's disconnect handler: the client loses its socket and becomes a ghost.
  socket->onDisconnect = [current] {
    current->SetSocket(nullptr);
    current->MakeGhost();
  };

  // Everything sent to the server end arrives there as one read event's text.
  auto receive = [&](std::string_view piece) {
    if (!socket->Connected()) return;  // a closed connection gets no more read events
    if (send(peer.fd, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) {
      Fail("the peer could not send a read's text");
    }
    client->SocketRead(socket.get());
    if (!client->LoggedIn()) Check(Queued() == 0, "no request is queued before a login");
  };

  if (logIn) {
    receive(BuildLoginFrame(password_));
    Check(client->LoggedIn(), "the fixture login is accepted");
    Tick(client.get(), peer, true);
  }
  size_t received = 0;
  for (int round = 0; round < repeats && socket->Connected(); ++round) {
    for (size_t at = 0; at < text.size() && socket->Connected(); at += readSize) {
      receive(text.substr(at, readSize));
      received += std::min(readSize, text.size() - at);
      if (tickEachRead) Tick(client.get(), peer, peerReads);
    }
  }
  // Text without a single frame end is never cut, so all of it waits: past the bound, the
  // connection must have been dropped.
  if (text.find(kFrameEnd) == std::string_view::npos && received > kMaxPendingTextBytes) {
    Check(!socket->Connected(), "unprocessed text stays within its bound");
  }
  for (int tick = 0; tick < kFinalTicks; ++tick) Tick(client.get(), peer, peerReads);
  if (idleAtEnd) {
    // A client that still has replies to take stays active while the peer takes them.
    const bool idle = !peerReads || client->PendingBytes() == 0;
    AdvanceTestTickCount(TClientObject::kIdleTimeoutMs + 1);
    Tick(client.get(), peer, peerReads);
    if (idle) Check(!socket->Connected(), "an idle client is dropped");
  }

  // The end of the connection, then one more tick: the providers drop what was queued for the
  // ghost before it is freed (the controller keeps ghosts far longer than a tick).
  socket->Close();
  Check(client->GetGhost() && !client->HasSocket(), "a closed client is a ghost without a socket");
  Tick(client.get(), peer, true);
  Check(Queued() == 0, "nothing stays queued for a ghost");
  Drain(peer);
  uint64_t sent = 0;
  for (TResourceList* list : {static_cast<TResourceList*>(&pak_), static_cast<TResourceList*>(&wzl_),
                              static_cast<TResourceList*>(&data_), static_cast<TResourceList*>(&map_),
                              static_cast<TResourceList*>(&wav_)}) {
    sent += list->GetSendBlockSize();
  }
  Check(sent == peer.received, "every byte counted as sent reached the peer");
  if (peer.checking) Check(peer.unread.empty(), "the peer got whole reply blocks only");
  client.reset();
  socket.reset();
  close(peer.fd);
  TakeLogLines();
}

}  // namespace kesh::fuzz
