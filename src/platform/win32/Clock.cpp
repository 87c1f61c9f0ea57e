#include "platform/Clock.h"

#include <new>

#include "platform/win32/WinText.h"

namespace vnkm::platform {
namespace {

class WindowsClock : public IClock {
 public:
  // 64 bits: the 32-bit tick count wraps after 49.7 days.
  uint64_t Ticks() override { return GetTickCount64(); }

  // The largest value would be INFINITE; every wait here has an end.
  void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds == INFINITE ? INFINITE - 1 : milliseconds); }

  LocalTime Now() override {
    SYSTEMTIME st;
    GetLocalTime(&st);
    LocalTime t;
    t.year = st.wYear;
    t.month = st.wMonth;
    t.day = st.wDay;
    t.hour = st.wHour;
    t.minute = st.wMinute;
    t.second = st.wSecond;
    t.millisecond = st.wMilliseconds;
    return t;
  }
};

}  // namespace

IClock& SystemClock() {
  // Never destroyed: the log still reads the clock while the module unloads.
  // Off the heap, so that a module unloaded before its process ends leaves no leak behind.
  alignas(WindowsClock) static unsigned char storage[sizeof(WindowsClock)];
  static WindowsClock* clock = new (storage) WindowsClock;
  return *clock;
}

}  // namespace vnkm::platform
