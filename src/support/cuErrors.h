#pragma once
// The driver's errors and the process-wide log.
//
// Every failure of the driver travels as an EDriverError with the HRESULT 0x80041000 + N; creating
// one leaves the line "Исключение <text>" in the log. The log is written through LogWrite and
// LogWriteLevel, which never fail towards their caller.

#include <cstdint>
#include <string>

#include "support/Exceptions.h"

namespace vnkm {

class TKdrThreadLog;

constexpr HResult DriverErrorCode(int number) {
  return static_cast<HResult>(0x80041000u + static_cast<uint32_t>(number));
}

// The error numbers whose texts belong with this unit; the scale errors are in core/vnError.h.
namespace err {
constexpr int NoConnection = 1;
constexpr int PortUnavailable = 3;
constexpr int IllegalValue = 6;
constexpr int WrongSequence = 10;
constexpr int DeviceNotEnabled = 11;
constexpr int NotSupported = 12;
constexpr int PortBusy = 14;
constexpr int Unknown = 199;
}  // namespace err

// The standard text of one of the numbers above (Windows-1251); empty for any other.
const std::string& CommonErrorText(int number);

class EDriverError : public EOleSysError {
 public:
  // A code of 0 stands for 0x80041000. Writes "Исключение " + message to the log.
  EDriverError(const std::string& message, HResult code);
};

class EDriverErrorIllegal : public EDriverError {
 public:
  using EDriverError::EDriverError;
};

class EComPortDeviceError : public EDriverError {
 public:
  using EDriverError::EDriverError;
};

[[noreturn]] void RaiseDriverError(const std::string& message, HResult code);
[[noreturn]] void RaiseDriverErrorFmt(HResult code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] void RaiseIllegalValue(const std::string& message);
[[noreturn]] void RaiseNotSupported();
[[noreturn]] void RaiseUnknownError();

// The process-wide log.
void LogWrite(bool withTime, bool withDelta, const std::string& text) noexcept;
// Level 0: neither column; 1: the delta column; 2: both; any other level writes nothing.
void LogWriteLevel(const std::string& text, uint8_t level) noexcept;

// Opens the process-wide log (nothing when it is open): in the folder named by OvekLogPath, else
// in the user's application-data folder under OVEK\DRIVERS (and OvekLogPath is set to it), else
// in the temporary folder. A log that cannot be opened leaves the process without one.
void InitLog();
// Writes the closing line and closes the process-wide log.
void DoneLog();
// The process-wide log, or nullptr.
TKdrThreadLog* ProcessLog();

// The application-data folder (of all users when common) + "\OVEK\DRIVERS", each level created;
// empty when the system has no such folder.
void GetDriversFolder(bool common, std::string& path);

}  // namespace vnkm
