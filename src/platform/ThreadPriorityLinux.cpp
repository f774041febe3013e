#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ThreadPriority.h"

namespace kesh {

void LowerThisThreadPriority() {
  // Linux keeps a nice value per thread: PRIO_PROCESS with a thread id changes that thread alone.
  constexpr int kStepsBelow = 5;
  const auto thread = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, thread);
  if (current == -1 && errno != 0) return;
  setpriority(PRIO_PROCESS, thread, current + kStepsBelow);
}

}  // namespace kesh
