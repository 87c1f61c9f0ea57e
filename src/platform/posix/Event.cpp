/*
 * An event that stays set until it is reset, built on an eventfd. Set adds to the counter, Wait
 * polls the descriptor until it is readable, and Reset drains it. As a wait takes nothing from the
 * counter, one Set is seen by all who wait before the next Reset.
 */
#include "platform/Event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/Errors.h"

namespace vnkm::platform {
namespace {

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

// The counter is the state: non-zero is set. Waits only look; Reset reads it back to zero.
Event::Event() : handle_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (handle_ < 0) posix::FailErrno();
}

Event::~Event() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool Event::Valid() const { return handle_ >= 0; }

bool Event::Set() {
  if (handle_ < 0) return posix::FailErrno();
  uint64_t one = 1;
  // A full counter is set already.
  if (write(static_cast<int>(handle_), &one, sizeof one) < 0 && errno != EAGAIN) return posix::FailErrno();
  return true;
}

bool Event::Reset() {
  if (handle_ < 0) return posix::FailErrno();
  uint64_t value = 0;
  // EAGAIN means the counter was zero already, which is the state asked for.
  if (read(static_cast<int>(handle_), &value, sizeof value) < 0 && errno != EAGAIN) return posix::FailErrno();
  return true;
}

bool Event::IsSet() { return Wait(0) == Signaled; }

Event::WaitResult Event::Wait(uint32_t timeoutMs) {
  if (handle_ < 0) {
    posix::SetLastError(6);
    return Failed;
  }
  int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    int timeout = -1;
    if (timeoutMs != kWaitInfinite) {
      // Worked out anew on each pass, so a signal that interrupts poll does not lengthen the wait:
      // 100 ms interrupted after 30 goes on with about 70.
      int64_t left = deadline - NowMs();
      timeout = left > 0 ? static_cast<int>(left < 0x7FFFFFFF ? left : 0x7FFFFFFF) : 0;
    }
    pollfd p{static_cast<int>(handle_), POLLIN, 0};
    int n = poll(&p, 1, timeout);
    if (n > 0) return Signaled;
    if (n == 0) return TimedOut;
    if (errno != EINTR) {
      posix::FailErrno();
      return Failed;
    }
  }
}

}  // namespace vnkm::platform
