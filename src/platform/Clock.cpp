/*
 * Holds the process-wide clock override in one atomic pointer; null selects the system clock, and
 * callers keep ownership.
 */
#include "platform/Clock.h"

#include <atomic>

namespace vnkm::platform {
namespace {
std::atomic<IClock*> g_clock{nullptr};
}

IClock& Clock() {
  IClock* clock = g_clock.load(std::memory_order_acquire);
  return clock ? *clock : SystemClock();
}

IClock* SetClock(IClock* clock) {
  IClock* previous = g_clock.exchange(clock, std::memory_order_acq_rel);
  return previous;
}

}  // namespace vnkm::platform
