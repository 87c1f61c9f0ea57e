#include "platform/Clock.h"

#include <new>

#include <ctime>

namespace vnkm::platform {
namespace {

class PosixClock : public IClock {
 public:
  uint64_t Ticks() override {
    // Counts from the start of the system, suspended time included, as the Windows tick count.
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  }

  void Sleep(uint32_t milliseconds) override {
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
  }

  LocalTime Now() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    LocalTime t;
    t.year = static_cast<uint16_t>(local.tm_year + 1900);
    t.month = static_cast<uint16_t>(local.tm_mon + 1);
    t.day = static_cast<uint16_t>(local.tm_mday);
    t.hour = static_cast<uint16_t>(local.tm_hour);
    t.minute = static_cast<uint16_t>(local.tm_min);
    t.second = static_cast<uint16_t>(local.tm_sec);
    t.millisecond = static_cast<uint16_t>(ts.tv_nsec / 1000000L);
    return t;
  }
};

}  // namespace

IClock& SystemClock() {
  // Never destroyed: the log may still stamp a line while the library unloads.
  // Off the heap, so that a module unloaded before its process ends leaves no leak behind.
  alignas(PosixClock) static unsigned char storage[sizeof(PosixClock)];
  static PosixClock* clock = new (storage) PosixClock;
  return *clock;
}

}  // namespace vnkm::platform
