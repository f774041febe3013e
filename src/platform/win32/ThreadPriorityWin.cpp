/*
 * Lowers the calling thread's scheduling priority below normal on Windows.
 */
#include <windows.h>

#include "platform/ThreadPriority.h"

namespace kesh {

void LowerThisThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

}  // namespace kesh
