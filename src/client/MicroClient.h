// TMicroClient: the micro client's side of the wire on a plain blocking socket, for our tools
// (kesh-fetch), the end-to-end tests and quick checks of a live server: connect, log in, send
// requests, read reply blocks and check their body checksum, inflate packed bodies.
// Owns its socket and its receive buffer. Not for use on the server's event loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/Messages.h"
#include "protocol/UpdateTypes.h"

namespace kesh {

struct TFetchedReply {
  TReplyHeader Header;
  std::vector<uint8_t> Body;
  bool ChecksumOk = false;  // the header's checksum matches the body (0 for an empty body)
};

// Inflates one zlib stream; nullopt when it is not one, has bytes after its end, or would
// inflate to more than `limit` bytes.
std::optional<std::vector<uint8_t>> InflateZlib(const std::vector<uint8_t>& packed, size_t limit = size_t{1} << 30);

class TMicroClient {
 public:
  static constexpr int kDefaultTimeoutMs = 10000;

  TMicroClient() = default;
  ~TMicroClient();
  TMicroClient(const TMicroClient&) = delete;
  TMicroClient& operator=(const TMicroClient&) = delete;

  // Connects to an IPv4 address or host name; each later send or receive waits at most
  // `timeoutMs`.
  bool Connect(const std::string& host, int port, int timeoutMs = kDefaultTimeoutMs);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Sends raw text as it is (frames built by protocol/ClientFrames.h, or garbage for tests).
  bool SendText(const std::string& text);
  // Sends the login frame; the password is UTF-8 and travels as GBK.
  bool SendLogin(const std::string& password);
  // Sends one request; the name is relative to the client folder, UTF-8, with '\' or '/'.
  bool SendRequest(TUpdateFileType dataType, TUpdateDirectory directory, int32_t index, const std::string& name);
  // Reads the next reply block. False on timeout, a closed connection or a stream out of step.
  bool ReadReply(TFetchedReply& reply);
  // Logs in and returns the reply code (204, 205), or 0 when no reply came.
  uint16_t Login(const std::string& password);

  // Why the last call failed.
  const std::string& Error() const { return error_; }
  // True once the server has closed the connection (a read returned end of stream).
  bool PeerClosed() const { return peerClosed_; }

 private:
  bool Fail(const std::string& what);

  int fd_ = -1;
  std::vector<uint8_t> pending_;
  std::string error_;
  bool peerClosed_ = false;
};

}  // namespace kesh
