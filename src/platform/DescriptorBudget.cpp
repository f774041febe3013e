#include "platform/DescriptorBudget.h"

#include <sys/resource.h>

#include <algorithm>
#include <climits>

#include "platform/Log.h"

namespace kesh {
namespace {

int gHeld = 0;
int gTestLimit = 0;
bool gRefusalLogged = false;

int OpenFilesLimit() {
  if (gTestLimit > 0) return gTestLimit;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT_MAX;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
}

}  // namespace

bool HoldProviderDescriptors(int count, const std::string& path) {
  const int limit = OpenFilesLimit();
  const int reserve = std::min(kReservedDescriptors, limit / 2);
  if (gHeld + count > limit - reserve) {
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

void SetDescriptorLimitForTests(int limit) { gTestLimit = limit; }

}  // namespace kesh
