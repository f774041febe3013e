// The priority of background threads. Workers that pack files share cores with the loop thread
// that answers every client; at a lower priority, a long pack yields the core to the loop as soon
// as the loop has work, so cached replies are not delayed behind it. Any thread, for itself.
#pragma once

namespace kesh {

// Lowers the calling thread's priority a few steps below the process's (best effort: nothing
// happens where the system refuses).
void LowerThisThreadPriority();

}  // namespace kesh
