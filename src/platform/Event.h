#pragma once
// A manual-reset event: set, it stays set until reset, and every wait sees it. The Windows build
// has a Win32 event; the posix build an eventfd, so that a wait on a serial line can also watch it.

#include <cstdint>

namespace vnkm::platform {

constexpr uint32_t kWaitInfinite = 0xFFFFFFFF;

class Event {
 public:
  enum WaitResult : int { Signaled = 0, TimedOut = 1, Abandoned = 2, Failed = 3 };

  // Unnamed and not set. Valid() is false when the system had none to give (LastErrorCode()).
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  bool Valid() const;
  bool Set();
  bool Reset();
  bool IsSet();
  // At most timeoutMs (kWaitInfinite: until set); Failed leaves LastErrorCode() set.
  WaitResult Wait(uint32_t timeoutMs);
  // The system's handle (a HANDLE on Windows, a descriptor on posix).
  intptr_t Handle() const { return handle_; }

 private:
  intptr_t handle_;
};

}  // namespace vnkm::platform
