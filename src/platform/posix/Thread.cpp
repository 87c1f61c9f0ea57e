#include "platform/Thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/Errors.h"

namespace vnkm::platform {
namespace {

struct Step {
  int priority;
  int nice;
};

constexpr Step kSteps[] = {{-15, 19}, {-2, 10}, {-1, 5}, {0, 0}, {1, -5}, {2, -10}, {15, -20}};

}  // namespace

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

// On Linux a thread's nice value is its own, set through its id.
bool SetThreadPriority(uint32_t threadId, int priority) {
  for (const auto& s : kSteps) {
    if (s.priority != priority) continue;
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), s.nice) != 0) return posix::FailErrno();
    return true;
  }
  posix::SetLastError(87);
  return false;
}

bool GetThreadPriority(uint32_t threadId, int& priority) {
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(threadId));
  if (nice == -1 && errno != 0) return posix::FailErrno();
  // The nearest step: a nice value set by someone else need not be one of ours.
  const Step* best = &kSteps[0];
  for (const auto& s : kSteps) {
    if (std::abs(s.nice - nice) < std::abs(best->nice - nice)) best = &s;
  }
  priority = best->priority;
  return true;
}

}  // namespace vnkm::platform
