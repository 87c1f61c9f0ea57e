#include "platform/SerialPort.h"

#include <cstring>
#include <string>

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
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() { Close(); }

std::string SerialDevicePath(int comNumber) { return "\\\\.\\COM" + std::to_string(comNumber); }

bool SerialPort::Open(int comNumber) {
  Close();
  HANDLE h = CreateFileW(win32::Wide(SerialDevicePath(comNumber)).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                         nullptr, OPEN_EXISTING, 0, nullptr);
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
  return true;
}

void SerialPort::Close() {
  if (impl_->handle != INVALID_HANDLE_VALUE) {
    CloseHandle(impl_->handle);
    impl_->handle = INVALID_HANDLE_VALUE;
  }
  if (impl_->holder) {
    CloseHandle(impl_->holder);
    impl_->holder = nullptr;
  }
}

bool SerialPort::IsOpen() const { return impl_->handle != INVALID_HANDLE_VALUE; }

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
  DWORD got = 0;
  BOOL ok = ReadFile(impl_->handle, buffer, count, &got, nullptr);
  done = got;
  if (!ok) return Fail();
  return true;
}

bool SerialPort::Write(const void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (!IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  DWORD written = 0;
  BOOL ok = WriteFile(impl_->handle, buffer, count, &written, nullptr);
  done = written;
  if (!ok) return Fail();
  return true;
}

}  // namespace vnkm::platform
