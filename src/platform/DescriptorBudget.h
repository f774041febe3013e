// How many descriptors the providers may keep open between requests (image libraries, archives):
// the process's limit of open files less a reserve for the listener, the clients and the control
// socket, so that a client folder with more libraries than the limit cannot keep the server from
// accepting. Plain files hold none (they are opened only while a reply is built).
// Shared replies kept in memory files (see MemoryFile.h) draw on the same budget, up to a quarter
// of it and at most 8192, and quietly: without one a reply is simply kept on the heap.
// One process-wide count. Threads: providers hold and release on the loop thread (they open files
// at Initialize there); reply files are held and released on any thread.
#pragma once

#include <string>

namespace kesh {

// Descriptors kept for everything but the providers: the 3000 clients, the listener, the control
// socket and its connections, the gateway link and the files the workers open for a moment.
inline constexpr int kReservedDescriptors = 3100;

// Takes `count` descriptors for `path` from the budget; false (and, once until the budget has room
// again, a log line) when they would eat into the reserve. The reserve is at most half the limit,
// so a low limit still leaves the providers something.
bool HoldProviderDescriptors(int count, const std::string& path);
void ReleaseProviderDescriptors(int count);
int HeldProviderDescriptors();
// One descriptor for a reply's memory file; false when reply files have their share already.
bool HoldReplyFileDescriptor();
void ReleaseReplyFileDescriptor();
int HeldReplyFileDescriptors();
// For tests: the limit to use instead of the process's own (0: the process's again).
void SetDescriptorLimitForTests(int limit);

}  // namespace kesh
