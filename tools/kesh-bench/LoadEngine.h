// The load engine of kesh-bench: one thread, one epoll set, N non-blocking connections. It logs
// every connection in first (wire mode), then keeps `pipeline` requests in flight on each, closed
// loop, and measures only the window after the warm-up: replies, bytes, latency, reply codes,
// checksum failures, disconnects, its own CPU time and the server's (from /proc).
// Owns its sockets and buffers; borrows the configuration's mix, which must outlive Run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "LatencyHistogram.h"
#include "RequestMix.h"

namespace kesh::bench {

struct TEngineConfig {
  std::string address = "127.0.0.1";
  int port = 8888;
  std::string password = "VostRiNel";  // wire mode login, UTF-8
  bool http = false;                    // plain HTTP/1.1 keep-alive instead of the wire protocol
  int connections = 1;
  int pipeline = 1;            // requests in flight per connection; 0 holds the connections idle
  double warmupSeconds = 1;
  double durationSeconds = 5;
  uint64_t maxRequests = 0;    // stop once this many replies were measured (0: no limit)
  int verifyEvery = 1;         // check the body checksum of every n-th reply of a connection
  double connectTimeoutSeconds = 30;
  // Large replies over loopback: the receiving side's TCP work and wake-ups are charged to the
  // sender. Polling (epoll_wait with timeout 0) keeps the generator from sleeping, and discarding
  // lets the kernel drop reply bodies without copying them out (MSG_TRUNC), so the server's CPU
  // time is its own. Discarded bodies are not checked; replies already whole in the buffer are.
  bool busyPoll = false;
  bool discardBodies = false;
  std::vector<int> serverPids;  // CPU and memory read from /proc for these (and children)
  const std::vector<TMixItem>* mix = nullptr;
};

struct TEngineResult {
  bool ok = false;
  std::string error;            // why the run could not start or was cut short
  int connected = 0;            // connections logged in (wire) or open (HTTP) at the start
  double connectSeconds = 0;    // from the first connect until all were ready
  double windowSeconds = 0;     // measured time
  uint64_t replies = 0;
  uint64_t bodyBytes = 0;       // reply bodies (HTTP: Content-Length)
  uint64_t wireBytes = 0;       // everything received, headers included
  TLatencyHistogram latency;
  std::map<int, uint64_t> codes;  // reply code (HTTP: status) -> count
  uint64_t checksumFailures = 0;
  uint64_t protocolErrors = 0;  // a reply out of step, or an unparsable HTTP head
  uint64_t disconnects = 0;     // connections the server closed (or that failed) after start
  double ownCpuSeconds = 0;     // the generator, over the window
  double ownBusySeconds = 0;    // of that, time not spent in polls that found nothing
  double serverCpuSeconds = 0;  // the server processes, over the window (0 without pids)
  uint64_t serverRssBefore = 0; // before the first connect
  uint64_t serverRssAfter = 0;  // at the end of the window
  uint64_t serverRssPeak = 0;   // the server's peak since it started, read at the end
  uint64_t tcpBufferBefore = 0;
  uint64_t tcpBufferAfter = 0;
  uint64_t slabBefore = 0;      // kernel slab, system-wide (both ends of every connection)
  uint64_t slabAfter = 0;
};

TEngineResult RunLoad(const TEngineConfig& config);

}  // namespace kesh::bench
