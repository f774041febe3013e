/*
 * Reads CPU time and memory figures for kesh-bench from getrusage and Linux /proc text files,
 * reading each file whole into a string on every call and parsing it with string streams. The
 * per-process readings first widen the pid list through WithChildren, then sum one figure per
 * process; a process whose file yields no text parses as nothing and adds 0.
 */
#include "ProcStats.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kesh::bench {
namespace {

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

double TimevalSeconds(const timeval& value) {
  return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
}

}  // namespace

double OwnCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return TimevalSeconds(usage.ru_utime) + TimevalSeconds(usage.ru_stime);
}

// The command name in parentheses can hold spaces or ')', so fields are counted after the last
// ')': for "7 (a) b) S 1 ..." the scan starts at " S", field 3, and the loop skips fields 3 to 13
// (eleven words) so the next two reads are utime and stime.
bool ParseStatTimes(const std::string& statLine, uint64_t& utime, uint64_t& stime) {
  size_t close = statLine.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(statLine.substr(close + 1));
  std::string field;
  // After the name: state is field 3, so utime (14) is the 12th field here.
  for (int i = 3; i <= 13; ++i) {
    if (!(fields >> field)) return false;
  }
  return static_cast<bool>(fields >> utime >> stime);
}

// Order is kept: the given pids first, each followed by its new children, and a pid already
// present is never added again. Only the children listed for each process's main thread are read,
// and grandchildren are not followed.
std::vector<int> WithChildren(const std::vector<int>& pids) {
  std::vector<int> all;
  for (int pid : pids) {
    if (std::find(all.begin(), all.end(), pid) == all.end()) all.push_back(pid);
    std::istringstream children(ReadSmallFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    int child = 0;
    while (children >> child) {
      if (std::find(all.begin(), all.end(), child) == all.end()) all.push_back(child);
    }
  }
  return all;
}

double ProcessCpuSeconds(const std::vector<int>& pids) {
  // Static, so sysconf runs once and later calls reuse the tick rate that turns clock ticks into
  // seconds.
  static const double kTicksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
  double total = 0;
  for (int pid : WithChildren(pids)) {
    uint64_t utime = 0, stime = 0;
    if (ParseStatTimes(ReadSmallFile("/proc/" + std::to_string(pid) + "/stat"), utime, stime)) {
      total += static_cast<double>(utime + stime) / kTicksPerSecond;
    }
  }
  return total;
}

namespace {

// The sum of one "Name:   N kB" field of /proc/PID/status over the processes.
uint64_t StatusKilobytes(const std::vector<int>& pids, const std::string& field) {
  uint64_t total = 0;
  for (int pid : WithChildren(pids)) {
    std::istringstream status(ReadSmallFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
      // rfind with position 0 is a prefix test: it matches only where the line starts with the
      // field name, and the first match ends the search in that file.
      if (line.rfind(field, 0) == 0) {
        total += std::stoull(line.substr(field.size())) * 1024;  // reported in kB
        break;
      }
    }
  }
  return total;
}

}  // namespace

uint64_t ProcessRssBytes(const std::vector<int>& pids) { return StatusKilobytes(pids, "VmRSS:"); }

uint64_t ProcessPeakRssBytes(const std::vector<int>& pids) { return StatusKilobytes(pids, "VmHWM:"); }

uint64_t TcpBufferBytes() {
  std::istringstream sockstat(ReadSmallFile("/proc/net/sockstat"));
  std::string line;
  while (std::getline(sockstat, line)) {
    if (line.rfind("TCP:", 0) != 0) continue;
    size_t at = line.find(" mem ");
    if (at == std::string::npos) return 0;
    // The "mem" figure of the TCP line counts pages, so it is scaled by the page size, e.g. "mem
    // 3" with 4096-byte pages gives 12288; at + 5 steps past " mem ".
    return std::stoull(line.substr(at + 5)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  }
  return 0;
}

uint64_t KernelSlabBytes() {
  std::istringstream meminfo(ReadSmallFile("/proc/meminfo"));
  std::string line;
  while (std::getline(meminfo, line)) {
    // The "Slab:" line gives kilobytes, e.g. "Slab:  2048 kB" gives 2097152 bytes; stoull skips
    // the leading spaces and stops at " kB".
    if (line.rfind("Slab:", 0) == 0) return std::stoull(line.substr(5)) * 1024;  // reported in kB
  }
  return 0;
}

}  // namespace kesh::bench
