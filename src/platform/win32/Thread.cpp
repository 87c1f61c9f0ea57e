/*
 * Reads and sets the priority of a thread named by its id, opening a handle for each call and
 * closing it before returning.
 */
#include "platform/Thread.h"

#include "platform/win32/Errors.h"
#include "platform/win32/WinText.h"

namespace vnkm::platform {

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

bool SetThreadPriority(uint32_t threadId, int priority) {
  HANDLE thread = OpenThread(THREAD_SET_INFORMATION | THREAD_QUERY_INFORMATION, FALSE, threadId);
  if (!thread) return win32::FailLastError();
  // The error is recorded before CloseHandle, which could replace the system's last error.
  bool ok = ::SetThreadPriority(thread, priority) ? true : win32::FailLastError();
  CloseHandle(thread);
  return ok;
}

bool GetThreadPriority(uint32_t threadId, int& priority) {
  HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, threadId);
  if (!thread) return win32::FailLastError();
  int value = ::GetThreadPriority(thread);
  bool ok = value != THREAD_PRIORITY_ERROR_RETURN ? true : win32::FailLastError();
  CloseHandle(thread);
  // On failure priority keeps its old value.
  if (ok) priority = value;
  return ok;
}

}  // namespace vnkm::platform
