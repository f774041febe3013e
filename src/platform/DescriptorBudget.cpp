#include "platform/DescriptorBudget.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "platform/Files.h"
#include "platform/Log.h"

namespace kesh {
namespace {

std::atomic<int> gHeld{0};
std::atomic<int> gReplyFiles{0};
std::atomic<int> gTestLimit{0};
bool gRefusalLogged = false;
// Each reply file is also a memory mapping, and a process has a bounded number of those (65530 by
// default on Linux) that its heap and threads need too.
constexpr int kMaxReplyFiles = 8192;

int LimitInForce() {
  if (gTestLimit > 0) return gTestLimit;
  const std::optional<uint64_t> limit = OpenFilesLimit();
  if (!limit) return INT_MAX;
  return static_cast<int>(std::min<uint64_t>(*limit, INT_MAX));
}

// What is kept for everything but the providers and reply files.
int ReserveOf(int limit) { return std::min(kReservedDescriptors, limit / 2); }

}  // namespace

bool HoldProviderDescriptors(int count, const std::string& path) {
  const int limit = LimitInForce();
  const int reserve = ReserveOf(limit);
  if (gHeld + gReplyFiles + count > limit - reserve) {
    if (!gRefusalLogged) {
      gRefusalLogged = true;
      AddLogLine("打开文件数已达上限(" + std::to_string(limit) + ", 为连接保留" + std::to_string(reserve) +
                 "个), 未打开: " + path);
    }
    return false;
  }
  gHeld += count;
  return true;
}

void ReleaseProviderDescriptors(int count) {
  gHeld = std::max(0, gHeld - count);
  gRefusalLogged = false;  // a later refusal is a new episode
}

int HeldProviderDescriptors() { return gHeld; }

bool HoldReplyFileDescriptor() {
  const int limit = LimitInForce();
  const int budget = limit - ReserveOf(limit);
  int held = gReplyFiles.load();
  do {
    if (held + 1 > std::min(budget / 4, kMaxReplyFiles) || gHeld + held + 1 > budget) return false;
  } while (!gReplyFiles.compare_exchange_weak(held, held + 1));
  return true;
}

void ReleaseReplyFileDescriptor() { --gReplyFiles; }

int HeldReplyFileDescriptors() { return gReplyFiles; }

void SetDescriptorLimitForTests(int limit) { gTestLimit = limit; }

}  // namespace kesh
