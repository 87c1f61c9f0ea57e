/*
 * Wraps a Win32 event whose failures are recorded as the layer's last error; a failed creation
 * shows through Valid.
 */
#include "platform/Event.h"

#include "platform/win32/Errors.h"
#include "platform/win32/WinText.h"

namespace vnkm::platform {
namespace {

HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

// Manual reset, initially unset: a successful wait does not clear the event, so IsSet can poll it
// without taking the signal from other waiters.
Event::Event() : handle_(reinterpret_cast<intptr_t>(CreateEventW(nullptr, TRUE, FALSE, nullptr))) {
  if (handle_ == 0) win32::FailLastError();
}

Event::~Event() {
  if (handle_ != 0) CloseHandle(H(handle_));
}

bool Event::Valid() const { return handle_ != 0; }

bool Event::Set() { return SetEvent(H(handle_)) ? true : win32::FailLastError(); }

bool Event::Reset() { return ResetEvent(H(handle_)) ? true : win32::FailLastError(); }

bool Event::IsSet() { return Wait(0) == Signaled; }

Event::WaitResult Event::Wait(uint32_t timeoutMs) {
  // A failed creation leaves 0 here, reported without asking the system.
  if (handle_ == 0) {
    win32::FailWith(ERROR_INVALID_HANDLE);
    return Failed;
  }
  switch (WaitForSingleObject(H(handle_), timeoutMs)) {
    case WAIT_OBJECT_0: return Signaled;
    case WAIT_TIMEOUT: return TimedOut;
    case WAIT_ABANDONED: return Abandoned;
    default:
      win32::FailLastError();
      return Failed;
  }
}

}  // namespace vnkm::platform
