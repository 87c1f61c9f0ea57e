#pragma once
// Ticks, sleeping and local time. Everything that waits or stamps goes through Clock(), so tests
// can put a clock of their own in its place.

#include <cstdint>

namespace vnkm::platform {

struct LocalTime {
  uint16_t year = 0, month = 0, day = 0;
  uint16_t hour = 0, minute = 0, second = 0, millisecond = 0;
};

class IClock {
 public:
  virtual ~IClock() = default;
  // Milliseconds since the system started.
  virtual uint64_t Ticks() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
  virtual LocalTime Now() = 0;
};

IClock& SystemClock();
// The clock in use: the system clock unless a test has set another.
IClock& Clock();
// Puts a clock in place (nullptr: the system clock again); returns the one it replaced.
IClock* SetClock(IClock* clock);

}  // namespace vnkm::platform
