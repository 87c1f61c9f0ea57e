#pragma once
// Events and critical sections of the port machinery: an object with a system handle, a
// manual-reset event and a re-entrant lock.

#include <cstdint>
#include <mutex>

#include "platform/Event.h"

namespace vnkm {

class THandledObject {
 public:
  virtual ~THandledObject() = default;
  THandledObject(const THandledObject&) = delete;
  THandledObject& operator=(const THandledObject&) = delete;

  // The system's handle (0 for an object that has none).
  virtual intptr_t Handle() const { return 0; }
  uint32_t LastError() const { return lastError_; }

 protected:
  THandledObject() = default;
  uint32_t lastError_ = 0;
};

class TEvent : public THandledObject {
 public:
  enum TWaitResult : int { wrSignaled = 0, wrTimeout = 1, wrAbandoned = 2, wrError = 3 };

  intptr_t Handle() const override { return event_.Handle(); }
  // At most timeoutMs; wrError leaves the system's code in LastError().
  TWaitResult WaitFor(uint32_t timeoutMs);
  void SetEvent();
  void ResetEvent();
  platform::Event& Native() { return event_; }

 protected:
  TEvent() = default;

 private:
  platform::Event event_;
};

// Unnamed, manual reset, not set.
class TSimpleEvent : public TEvent {
 public:
  TSimpleEvent() = default;
};

// Re-entrant for the thread that holds it, as a Win32 critical section.
class TCriticalSection : public THandledObject {
 public:
  TCriticalSection() = default;
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  // For std::lock_guard.
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace vnkm
