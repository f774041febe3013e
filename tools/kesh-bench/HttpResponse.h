// The head of an HTTP/1.1 response as kesh-bench reads it from a keep-alive connection: status
// code, Content-Length and whether the server will close. Pure function over borrowed bytes;
// nothing is kept. Used by the engine's HTTP mode.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kesh::bench {

// A response head larger than this is treated as garbage rather than buffered further.
inline constexpr size_t kMaxHttpHeadBytes = 64 * 1024;

enum class THttpCut {
  kIncomplete,  // no blank line yet; read more
  kComplete,    // the head is whole; the body follows
  kBad,         // not an HTTP/1.x response, a head too large, or a body we cannot delimit
};

struct THttpHead {
  int status = 0;
  size_t headBytes = 0;      // up to and including the blank line
  uint64_t contentLength = 0;
  bool close = false;        // "Connection: close"
};

// Looks at the front of data (length bytes, never more). Only bodies with a Content-Length are
// delimited (chunked bodies are kBad): static servers send whole files that way.
THttpCut CutHttpHead(const char* data, size_t length, THttpHead& head);

}  // namespace kesh::bench
