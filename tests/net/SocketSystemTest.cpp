// The socket seam's gather send on this system: the buffers leave in order, empty ones included,
// as one stream of bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/SocketSystem.h"

namespace kesh {
namespace {

TEST(SocketSystem, GatherSendDeliversTheBuffersInOrderAsOneStream) {
  // Receives that find nothing yet are retried this many times (a loopback send is visible to the
  // peer at once on both systems; the retries only cover a scheduler's hiccup).
  constexpr int kMaxEmptyReceives = 100000;
  int pair[2] = {-1, -1};
  ASSERT_TRUE(SocketPair(pair));
  const std::vector<std::string> pieces = {"head:", "", std::string(3000, 'b'), "|", "tail"};
  std::vector<SocketBuffer> buffers;
  std::string expected;
  for (const std::string& piece : pieces) {
    buffers.push_back({piece.data(), piece.size()});
    expected += piece;
  }
  const long sent = SocketSendBuffers(pair[1], buffers.data(), static_cast<int>(buffers.size()));
  ASSERT_EQ(sent, static_cast<long>(expected.size()));
  std::string received;
  char chunk[1024];
  for (int empty = 0; received.size() < expected.size() && empty < kMaxEmptyReceives;) {
    const long got = SocketReceive(pair[0], chunk, sizeof chunk, false);
    if (got > 0) {
      received.append(chunk, static_cast<size_t>(got));
    } else {
      ++empty;
    }
  }
  EXPECT_EQ(received, expected);
  SocketClose(pair[0]);
  SocketClose(pair[1]);
}

}  // namespace
}  // namespace kesh
