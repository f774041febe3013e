/*
 * Implements the blocking client side of the wire and a bounded zlib inflater. Connect opens a TCP
 * socket with send and receive timeouts; SendText pushes whole frames; ReadReply appends received
 * bytes to pending_ until CutReplyBlock yields a complete block. Each failure records its text
 * through Fail and returns false. Close drops the socket and any buffered bytes, and Connect calls
 * it first, so one client can be reconnected.
 */
#include "client/MicroClient.h"

#include <zlib.h>

#include <algorithm>

#include "net/SocketSystem.h"
#include "platform/CodePage.h"
#include "protocol/ClientFrames.h"
#include "resources/Resources.h"

namespace kesh {

// Inflates in 64 KiB chunks, appending each chunk's output until zlib reports the stream's end.
std::optional<std::vector<uint8_t>> InflateZlib(const std::vector<uint8_t>& packed, size_t limit) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  std::vector<uint8_t> out;
  uint8_t chunk[65536];
  stream.next_in = const_cast<uint8_t*>(packed.data());
  stream.avail_in = static_cast<uInt>(packed.size());
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    size_t produced = sizeof chunk - stream.avail_out;
    // The limit is checked before appending, so out never exceeds it: with limit 100000, chunks of
    // 65536 and then 40000 give 105536 and fail. Z_OK with no output and no input left means a
    // truncated stream.
    if ((result != Z_OK && result != Z_STREAM_END) || out.size() + produced > limit ||
        (result == Z_OK && produced == 0 && stream.avail_in == 0)) {
      inflateEnd(&stream);
      return std::nullopt;
    }
    out.insert(out.end(), chunk, chunk + produced);
  }
  // Input left after Z_STREAM_END is data past the stream's end, so the whole result is refused.
  bool trailing = stream.avail_in != 0;
  inflateEnd(&stream);
  if (trailing) return std::nullopt;
  return out;
}

TMicroClient::~TMicroClient() { Close(); }

void TMicroClient::Close() {
  if (fd_ >= 0) SocketClose(fd_);
  fd_ = -1;
  pending_.clear();
}

// Stores the reason and returns false, so callers can write return Fail(...).
bool TMicroClient::Fail(const std::string& what) {
  error_ = what;
  return false;
}

bool TMicroClient::Connect(const std::string& host, int port, int timeoutMs) {
  // A reused client drops its old socket and any buffered reply bytes first.
  Close();
  peerClosed_ = false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int lookup = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (lookup != 0) return Fail("cannot resolve " + host + ": " + SocketLookupErrorText(lookup));
  fd_ = SocketOpenTcp(false);
  if (fd_ < 0) {
    freeaddrinfo(found);
    return Fail("socket: " + SocketErrorText(SocketLastError()));
  }
  SocketSetTimeouts(fd_, timeoutMs);
  SocketSetIntOption(fd_, IPPROTO_TCP, TCP_NODELAY, 1);
  int connected = connect(fd_, found->ai_addr, static_cast<int>(found->ai_addrlen));
  // The error is taken right after connect, before freeaddrinfo runs.
  int error = SocketLastError();
  freeaddrinfo(found);
  if (connected != 0) {
    Close();
    return Fail("cannot connect to " + host + ":" + std::to_string(port) + ": " + SocketErrorText(error));
  }
  return true;
}

bool TMicroClient::SendText(const std::string& text) {
  if (fd_ < 0) return Fail("not connected");
  size_t sent = 0;
  while (sent < text.size()) {
    long n = SocketSendWaiting(fd_, text.data() + sent, text.size() - sent);
    if (n < 0) {
      const int error = SocketLastError();
      // A would-block that is not a timeout is treated as an interrupted call and retried; a
      // timeout fails the send.
      if (SocketWouldBlock(error) && !SocketTimedOut(error)) continue;  // interrupted
      return Fail("send: " + SocketErrorText(error));
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool TMicroClient::SendLogin(const std::string& password) { return SendText(BuildLoginFrame(Utf8ToGbk(password))); }

bool TMicroClient::SendRequest(TUpdateFileType dataType, TUpdateDirectory directory, int32_t index,
                               const std::string& name) {
  std::string windowsName = name;
  // Separators are swapped while the name is still UTF-8, before the conversion to GBK.
  std::replace(windowsName.begin(), windowsName.end(), '/', '\\');
  return SendText(BuildRequestFrame(dataType, directory, index, Utf8ToGbk(windowsName)));
}

bool TMicroClient::ReadReply(TFetchedReply& reply) {
  if (fd_ < 0) return Fail("not connected");
  while (true) {
    TReplyBlock block;
    // pending_ may already hold a complete block from an earlier receive, so it is cut before
    // reading more.
    switch (CutReplyBlock(pending_.data(), pending_.size(), block)) {
      case TReplyCut::kComplete:
        reply.Header = block.Header;
        reply.Body.assign(block.Body.begin(), block.Body.end());
        reply.ChecksumOk = BodyChecksum(reply.Body.data(), reply.Body.size()) == reply.Header.Checksum;
        // Only this block's bytes are removed; any bytes after it stay for the next call.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(block.BlockSize));
        return true;
      case TReplyCut::kBadSignature:
        return Fail("reply stream out of step (bad signature)");
      case TReplyCut::kTooLong:
        return Fail("reply announces an oversized body");
      case TReplyCut::kIncomplete:
        break;
    }
    uint8_t buffer[65536];
    long n = SocketReceiveWaiting(fd_, buffer, sizeof buffer);
    // A zero-byte receive is end of stream; PeerClosed then reports it.
    if (n == 0) {
      peerClosed_ = true;
      return Fail("connection closed by the server");
    }
    if (n < 0) {
      const int error = SocketLastError();
      if (SocketTimedOut(error)) return Fail("timed out waiting for a reply");
      if (SocketWouldBlock(error)) continue;  // interrupted
      return Fail("recv: " + SocketErrorText(error));
    }
    pending_.insert(pending_.end(), buffer, buffer + n);
  }
}

uint16_t TMicroClient::Login(const std::string& password) {
  TFetchedReply reply;
  if (!SendLogin(password) || !ReadReply(reply)) return 0;
  return reply.Header.Code;
}

}  // namespace kesh
