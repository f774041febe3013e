/*
 * Records each reply a provider sends and offers a zlib inflater for checking packed bodies.
 * SendSocket accepts only a buffer whose length field matches its size, marks the bytes as pending
 * on the list, and keeps header, body and the list's socket type.
 */
#include "support/FakeClient.h"

#include <zlib.h>

#include <stdexcept>

namespace kesh::test {

void FakeClient::SendSocket(TResourceList& list, const uint8_t* buffer, size_t count) {
  std::optional<TReplyHeader> header = ParseReplyHeader(buffer, count);
  if (!header) throw std::runtime_error("reply shorter than its header");
  // The buffer must be exactly header plus body; a longer or a shorter one throws.
  if (count != kReplyHeaderSize + header->Length) throw std::runtime_error("reply length does not match its header");
  list.AddPending(count);
  replies.push_back({*header, std::vector<uint8_t>(buffer + kReplyHeaderSize, buffer + count), list.SocketType()});
}

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& packed) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw std::runtime_error("inflateInit");
  std::vector<uint8_t> out;
  uint8_t chunk[16384];
  stream.next_in = const_cast<uint8_t*>(packed.data());
  stream.avail_in = static_cast<uInt>(packed.size());
  int result;
  do {
    stream.next_out = chunk;
    stream.avail_out = sizeof chunk;
    result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) {
      inflateEnd(&stream);
      throw std::runtime_error("not a zlib stream");
    }
    // Keeps only what inflate produced: the chunk size minus the room left unused.
    out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
  } while (result != Z_STREAM_END);
  // Input left after the stream's end means junk or a second stream, so the call throws.
  bool trailing = stream.avail_in != 0;
  inflateEnd(&stream);
  if (trailing) throw std::runtime_error("bytes after the zlib stream");
  return out;
}

}  // namespace kesh::test
