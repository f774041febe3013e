// Fixtures shared by the control suites (tests/control and tests/app): a small client folder with
// archives made by our own writer, and a non-blocking Unix-socket peer that a test drives while
// pumping a server's event loop on the same thread.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "resources/PakFormat.h"
#include "support/TempDir.h"

namespace kesh::test {

inline constexpr const char* kGoodPakPassword = "right-one";
inline constexpr const char* kBadPakPassword = "not-this-one";
// Rounds of a bounded wait: each round pumps the loop (or sleeps) a few milliseconds.
inline constexpr int kMaxPumpRounds = 4000;

inline std::string SmallArchive(int generation, const std::string& password) {
  TPakWriteOptions options;
  options.generation = generation;
  options.password = password;
  TPakWriteEntry entry;
  entry.kind = TPakEntryKind::Stored;
  entry.data = std::vector<uint8_t>(64, 7);
  entry.info.PixelFormat = pf8bit;
  entry.info.nWidth = 8;
  entry.info.nHeight = 8;
  entry.fileType = ptImage;
  std::vector<uint8_t> bytes = BuildPakArchive(options, {entry});
  return std::string(bytes.begin(), bytes.end());
}

// Config.ini on loopback (port 0 unless given), one file in each of Data, Map and Wav, a
// generation-2 archive whose password Pak.txt gives right and a generation-3 archive whose
// password Pak.txt gives wrong.
inline void WriteClientFolder(const TempDir& home, int port = 0) {
  home.Write("Config.ini", "[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=" + std::to_string(port) +
                               "\r\nShowSetPakPassword=0\r\n");
  home.Write("Data/readme.txt", "hello\r\n");
  home.Write("Map/m1.map", "map one");
  home.Write("Wav/w1.wav", "wav one");
  home.Write("Resources/Data/good.pak", SmallArchive(2, kGoodPakPassword));
  home.Write("Resources/Data/bad.pak", SmallArchive(3, kGoodPakPassword));
  std::string base = home.path().string() + "/Resources/Data/";
  home.Write("Pak.txt", base + "good.pak|" + kGoodPakPassword + "\r\n" + base + "bad.pak|" + kBadPakPassword + "\r\n");
}

// A Unix-socket peer of a control server, every call non-blocking.
class ControlPeer {
 public:
  ControlPeer() = default;
  ~ControlPeer() { Close(); }
  ControlPeer(const ControlPeer&) = delete;
  ControlPeer& operator=(const ControlPeer&) = delete;

  bool Connect(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    return connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  bool Send(const std::string& text) {
    return send(fd_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(text.size());
  }
  // Takes what has arrived; sets Ended() at the end of the stream (or a reset).
  void Take() {
    char buffer[65536];
    while (fd_ >= 0 && !ended_) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        received_.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        ended_ = true;
      } else {
        return;
      }
    }
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int Fd() const { return fd_; }
  bool Ended() const { return ended_; }
  const std::string& Received() const { return received_; }

 private:
  int fd_ = -1;
  bool ended_ = false;
  std::string received_;
};

// Pumps `loop` until `done` holds, at most kMaxPumpRounds rounds; returns whether it held.
inline bool PumpUntil(TEventLoop& loop, const std::function<bool()>& done) {
  for (int round = 0; round < kMaxPumpRounds; ++round) {
    if (done()) return true;
    loop.RunOnce(2);
  }
  return done();
}

// Pumps until the peer's stream has ended; returns what it received.
inline std::string AnswerOf(TEventLoop& loop, ControlPeer& peer) {
  PumpUntil(loop, [&] {
    peer.Take();
    return peer.Ended();
  });
  return peer.Received();
}

}  // namespace kesh::test
