// Readings of CPU time and memory for kesh-bench: the generator's own (getrusage) and the
// server's, from /proc, for the given process ids and their children (nginx workers), plus the
// kernel's TCP buffer memory. Plain values; nothing is kept open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kesh::bench {

// This process's user + system CPU seconds so far.
double OwnCpuSeconds();

// User + system CPU seconds of `pids` and each one's direct children, summed; processes that
// have gone count 0.
double ProcessCpuSeconds(const std::vector<int>& pids);
// Resident memory in bytes of the same processes, summed.
uint64_t ProcessRssBytes(const std::vector<int>& pids);
// The peak resident memory since each process started (VmHWM), summed.
uint64_t ProcessPeakRssBytes(const std::vector<int>& pids);
// The pids with their direct children added (each once).
std::vector<int> WithChildren(const std::vector<int>& pids);

// Memory the kernel holds in TCP socket buffers, system-wide, in bytes (/proc/net/sockstat).
uint64_t TcpBufferBytes();
// The kernel's slab memory, system-wide, in bytes (/proc/meminfo "Slab:"): where socket, file and
// epoll structures live, which no process's resident size shows.
uint64_t KernelSlabBytes();

// Fields 14 and 15 (utime, stime) of a /proc/PID/stat line, in clock ticks; false when the line
// does not parse. The command name may hold spaces and parentheses: fields count from its last ')'.
bool ParseStatTimes(const std::string& statLine, uint64_t& utime, uint64_t& stime);

}  // namespace kesh::bench
