#pragma once
// What the thread classes need of the system beyond the standard library: the thread's own id and
// its scheduling priority, in the Windows steps.

#include <cstdint>

namespace vnkm::platform {

// The calling thread's id, as the system numbers its threads.
uint32_t CurrentThreadId();

// Windows thread priorities: -15 idle, -2 lowest, -1 below normal, 0 normal, 1 above normal,
// 2 highest, 15 time critical. Posix gives the thread the nice value of the same step (19, 10, 5,
// 0, -5, -10, -20); raising it needs the right to (CAP_SYS_NICE), without which the call fails
// with access denied. False on failure with LastErrorCode() set.
bool SetThreadPriority(uint32_t threadId, int priority);
bool GetThreadPriority(uint32_t threadId, int& priority);

}  // namespace vnkm::platform
