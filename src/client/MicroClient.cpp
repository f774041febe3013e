#include "client/MicroClient.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/CodePage.h"
#include "protocol/ClientFrames.h"
#include "resources/Resources.h"

namespace kesh {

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
    if ((result != Z_OK && result != Z_STREAM_END) || out.size() + produced > limit ||
        (result == Z_OK && produced == 0 && stream.avail_in == 0)) {
      inflateEnd(&stream);
      return std::nullopt;
    }
    out.insert(out.end(), chunk, chunk + produced);
  }
  bool trailing = stream.avail_in != 0;
  inflateEnd(&stream);
  if (trailing) return std::nullopt;
  return out;
}

TMicroClient::~TMicroClient() { Close(); }

void TMicroClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  pending_.clear();
}

bool TMicroClient::Fail(const std::string& what) {
  error_ = what;
  return false;
}

bool TMicroClient::Connect(const std::string& host, int port, int timeoutMs) {
  Close();
  peerClosed_ = false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int lookup = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (lookup != 0) return Fail("cannot resolve " + host + ": " + gai_strerror(lookup));
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    freeaddrinfo(found);
    return Fail(std::string("socket: ") + std::strerror(errno));
  }
  timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int connected = connect(fd_, found->ai_addr, found->ai_addrlen);
  int error = errno;
  freeaddrinfo(found);
  if (connected != 0) {
    Close();
    return Fail("cannot connect to " + host + ":" + std::to_string(port) + ": " + std::strerror(error));
  }
  return true;
}

bool TMicroClient::SendText(const std::string& text) {
  if (fd_ < 0) return Fail("not connected");
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("send: ") + std::strerror(errno));
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool TMicroClient::SendLogin(const std::string& password) { return SendText(BuildLoginFrame(Utf8ToGbk(password))); }

bool TMicroClient::SendRequest(TUpdateFileType dataType, TUpdateDirectory directory, int32_t index,
                               const std::string& name) {
  std::string windowsName = name;
  std::replace(windowsName.begin(), windowsName.end(), '/', '\\');
  return SendText(BuildRequestFrame(dataType, directory, index, Utf8ToGbk(windowsName)));
}

bool TMicroClient::ReadReply(TFetchedReply& reply) {
  if (fd_ < 0) return Fail("not connected");
  while (true) {
    TReplyBlock block;
    switch (CutReplyBlock(pending_.data(), pending_.size(), block)) {
      case TReplyCut::kComplete:
        reply.Header = block.Header;
        reply.Body.assign(block.Body.begin(), block.Body.end());
        reply.ChecksumOk = BodyChecksum(reply.Body.data(), reply.Body.size()) == reply.Header.Checksum;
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
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n == 0) {
      peerClosed_ = true;
      return Fail("connection closed by the server");
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Fail("timed out waiting for a reply");
      return Fail(std::string("recv: ") + std::strerror(errno));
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
