#include "platform/SerialPort.h"

#include <cstring>
#include <string>

#include "platform/Event.h"
#include "platform/win32/Errors.h"
#include "platform/win32/WinText.h"

namespace vnkm::platform {
namespace {

static_assert(sizeof(DCB) == sizeof(SerialDcb), "SerialDcb is the Win32 DCB");
static_assert(sizeof(COMMTIMEOUTS) == sizeof(SerialTimeouts), "SerialTimeouts is COMMTIMEOUTS");
static_assert(sizeof(COMMPROP) == 64, "COMMPROP is 64 bytes");

bool Fail() { return win32::FailLastError(); }
bool Fail(DWORD code) { return win32::FailWith(code); }

}  // namespace

struct SerialPort::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;
  // Wine opens a COM port as often as asked, whatever the share mode: a named object per port
  // keeps it to one holder among the programs of this system, as Windows keeps it to one.
  HANDLE holder = nullptr;
  bool overlapped = false;
  // The records of the overlapped calls live as long as the calls: the system writes into them
  // (and into eventMask) until each call has ended.
  OVERLAPPED readOv{};
  OVERLAPPED writeOv{};
  OVERLAPPED eventOv{};
  DWORD eventMask = 0;
  bool eventPending = false;

  // Waits up to waitMs for an overlapped transfer; one still running is cancelled and its end
  // awaited, since the buffer and the record must not be written to after the call returns.
  bool Finish(OVERLAPPED& ov, uint32_t waitMs, uint32_t& done, bool& timedOut) {
    DWORD n = 0;
    if (WaitForSingleObject(ov.hEvent, waitMs) != WAIT_OBJECT_0) {
      timedOut = true;
      CancelIoEx(handle, &ov);
      // A cancelled transfer ends at once; the wait returns as soon as it has.
      GetOverlappedResult(handle, &ov, &n, TRUE);
      done = n;
      return true;
    }
    BOOL ok = GetOverlappedResult(handle, &ov, &n, FALSE);
    done = n;
    return ok ? true : Fail();
  }
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() { Close(); }

std::string SerialDevicePath(int comNumber) { return "\\\\.\\COM" + std::to_string(comNumber); }

bool SerialPort::Open(int comNumber, bool overlapped) {
  Close();
  HANDLE h = CreateFileW(win32::Wide(SerialDevicePath(comNumber)).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                         nullptr, OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Windows refuses a COM port that another program holds with "access denied", Wine with a
    // sharing violation; the layer reports the latter for both.
    DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? Fail(ERROR_SHARING_VIOLATION) : Fail();
  }
  std::wstring name = L"Local\\vnkm-serial-COM" + std::to_wstring(comNumber);
  HANDLE holder = CreateMutexW(nullptr, FALSE, name.c_str());
  DWORD error = GetLastError();
  if ((holder && error == ERROR_ALREADY_EXISTS) || (!holder && error == ERROR_ACCESS_DENIED)) {
    if (holder) CloseHandle(holder);
    CloseHandle(h);
    return Fail(ERROR_SHARING_VIOLATION);
  }
  impl_->handle = h;
  impl_->holder = holder;
  impl_->overlapped = overlapped;
  impl_->eventPending = false;
  return true;
}

void SerialPort::Close() {
  if (impl_->handle != INVALID_HANDLE_VALUE) {
    CancelEventWait();
    CloseHandle(impl_->handle);
    impl_->handle = INVALID_HANDLE_VALUE;
  }
  if (impl_->holder) {
    CloseHandle(impl_->holder);
    impl_->holder = nullptr;
  }
}

bool SerialPort::IsOpen() const { return impl_->handle != INVALID_HANDLE_VALUE; }

bool SerialPort::Overlapped() const { return impl_->overlapped; }

intptr_t SerialPort::NativeHandle() const { return reinterpret_cast<intptr_t>(impl_->handle); }

// A closed port must not reach the system: the invalid handle value is the current process.
bool SerialPort::GetState(SerialDcb& dcb) {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  DCB d{};
  d.DCBlength = sizeof d;
  if (!GetCommState(impl_->handle, &d)) return Fail();
  std::memcpy(static_cast<void*>(&dcb), &d, sizeof dcb);
  return true;
}

bool SerialPort::SetState(const SerialDcb& dcb) {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  DCB d;
  std::memcpy(&d, static_cast<const void*>(&dcb), sizeof d);
  if (!SetCommState(impl_->handle, &d)) return Fail();
  return true;
}

bool SerialPort::SetTimeouts(const SerialTimeouts& timeouts) {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  COMMTIMEOUTS t;
  std::memcpy(&t, static_cast<const void*>(&timeouts), sizeof t);
  if (!SetCommTimeouts(impl_->handle, &t)) return Fail();
  return true;
}

bool SerialPort::GetTimeouts(SerialTimeouts& timeouts) {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  COMMTIMEOUTS t{};
  if (!GetCommTimeouts(impl_->handle, &t)) return Fail();
  std::memcpy(static_cast<void*>(&timeouts), &t, sizeof t);
  return true;
}

bool SerialPort::Setup(uint32_t inQueueSize, uint32_t outQueueSize) {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  if (!SetupComm(impl_->handle, inQueueSize, outQueueSize)) return Fail();
  return true;
}

bool SerialPort::Purge(uint32_t flags) {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  if (!PurgeComm(impl_->handle, flags)) return Fail();
  return true;
}

bool SerialPort::ClearError(SerialStatus& status) {
  status = SerialStatus{};
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  DWORD errors = 0;
  COMSTAT stat{};
  if (!ClearCommError(impl_->handle, &errors, &stat)) return Fail();
  status.errors = errors;
  status.inQueue = stat.cbInQue;
  status.outQueue = stat.cbOutQue;
  return true;
}

bool SerialPort::GetProperties(uint8_t (&properties)[64]) {
  std::memset(properties, 0, sizeof properties);
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  COMMPROP p{};
  p.wPacketLength = sizeof p;
  if (!GetCommProperties(impl_->handle, &p)) return Fail();
  std::memcpy(properties, &p, sizeof properties);
  return true;
}

bool SerialPort::Read(void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  // A synchronous call on an overlapped handle would have no record to complete.
  if (impl_->overlapped) return Fail(ERROR_INVALID_PARAMETER);
  DWORD got = 0;
  BOOL ok = ReadFile(impl_->handle, buffer, count, &got, nullptr);
  done = got;
  if (!ok) return Fail();
  return true;
}

bool SerialPort::Write(const void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  if (impl_->overlapped) return Fail(ERROR_INVALID_PARAMETER);
  DWORD written = 0;
  BOOL ok = WriteFile(impl_->handle, buffer, count, &written, nullptr);
  done = written;
  if (!ok) return Fail();
  return true;
}

bool SerialPort::ReadOverlapped(void* buffer, uint32_t count, Event& event, uint32_t waitMs, uint32_t& done,
                                bool& timedOut) {
  done = 0;
  timedOut = false;
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  if (!impl_->overlapped) return Fail(ERROR_INVALID_PARAMETER);
  OVERLAPPED& ov = impl_->readOv;
  ov = OVERLAPPED{};
  ov.hEvent = reinterpret_cast<HANDLE>(event.Handle());
  if (!ReadFile(impl_->handle, buffer, count, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) return Fail();
  return impl_->Finish(ov, waitMs, done, timedOut);
}

bool SerialPort::WriteOverlapped(const void* buffer, uint32_t count, Event& event, uint32_t waitMs, uint32_t& done,
                                 bool& timedOut) {
  done = 0;
  timedOut = false;
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  if (!impl_->overlapped) return Fail(ERROR_INVALID_PARAMETER);
  OVERLAPPED& ov = impl_->writeOv;
  ov = OVERLAPPED{};
  ov.hEvent = reinterpret_cast<HANDLE>(event.Handle());
  if (!WriteFile(impl_->handle, buffer, count, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) return Fail();
  return impl_->Finish(ov, waitMs, done, timedOut);
}

bool SerialPort::SetEventMask(uint32_t mask) {
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  if (!SetCommMask(impl_->handle, mask)) return Fail();
  return true;
}

bool SerialPort::StartEventWait(Event& event, uint32_t& mask) {
  mask = 0;
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  if (!impl_->overlapped || impl_->eventPending) return Fail(ERROR_INVALID_PARAMETER);
  OVERLAPPED& ov = impl_->eventOv;
  ov = OVERLAPPED{};
  ov.hEvent = reinterpret_cast<HANDLE>(event.Handle());
  ResetEvent(ov.hEvent);
  impl_->eventMask = 0;
  if (WaitCommEvent(impl_->handle, &impl_->eventMask, &ov)) {
    mask = impl_->eventMask;
    return true;
  }
  DWORD error = GetLastError();
  impl_->eventPending = error == ERROR_IO_PENDING;
  return Fail(error);
}

SerialPort::EventWait SerialPort::FinishEventWait(Event& event, uint32_t waitMs, uint32_t& mask) {
  mask = 0;
  if (!impl_->eventPending) {
    Fail(ERROR_INVALID_PARAMETER);
    return EventWait::Failed;
  }
  OVERLAPPED& ov = impl_->eventOv;
  if (WaitForSingleObject(ov.hEvent, waitMs) != WAIT_OBJECT_0) return EventWait::TimedOut;
  for (int look = 0; look < 2; ++look) {
    DWORD n = 0;
    if (GetOverlappedResult(impl_->handle, &ov, &n, FALSE)) {
      impl_->eventPending = false;
      mask = impl_->eventMask;
      return EventWait::Done;
    }
    DWORD error = GetLastError();
    if (error != ERROR_IO_INCOMPLETE) {
      impl_->eventPending = false;
      Fail(error);
      return EventWait::Failed;
    }
    // Set by someone else. Reset, then look once more: the wait may have ended in between,
    // and its setting of the event would be lost with the reset.
    if (look == 0) event.Reset();
  }
  return EventWait::Woken;
}

void SerialPort::CancelEventWait() {
  if (!impl_->eventPending) return;
  CancelIoEx(impl_->handle, &impl_->eventOv);
  DWORD n = 0;
  GetOverlappedResult(impl_->handle, &impl_->eventOv, &n, TRUE);
  impl_->eventPending = false;
}

}  // namespace vnkm::platform
