#include "comm/CUComm.h"

#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "support/cuErrors.h"

namespace vnkm {
namespace {

[[noreturn]] void RaiseNotSupportedByDevice() {
  RaiseDriverError(platform::Utf8ToCp1251("Internal: Не поддерживается этим классом устройства (Comm)"),
                   DriverErrorCode(err::Unknown));
}

}  // namespace

TCommDeviceBase::TCommDeviceBase(TPortType type) : type_(type) {
  LogWrite(true, true, platform::Utf8ToCp1251("Создание объекта \"") + LogName() + "\"");
}

TCommDeviceBase::~TCommDeviceBase() {
  // A device closes its port in its own destructor, before this one runs.
  LogWriteLevel("Comm.Destroy...", 1);
  StopWaitThread();
  LogWriteLevel("Comm.WaitThread stopped", 1);
  LogWriteLevel("Comm.Closed", 1);
  LogWrite(true, true, platform::Utf8ToCp1251("Объект \"") + LogName() + platform::Utf8ToCp1251("\" разрушен"));
}

std::string TCommDeviceBase::LogName() const {
  return PortTypeName(type_) + std::to_string(PortNumberToComIndex(portNumber_));
}

void TCommDeviceBase::StopWaitThread() {
  // The system starts no wait thread; the line stays for the log's readers.
  LogWriteLevel("Comm.StopWaitThread...", 1);
}

template <typename T>
void TCommDeviceBase::Change(T& field, T value, uint8_t category) {
  if (field == value) return;
  BeginChange(category);
  field = value;
  EndChange(category);
}

void TCommDeviceBase::SetPortNumber(int32_t value) {
  LogWrite(false, true, "PortNumber := " + std::to_string(value));
  Change(portNumber_, value, ccPortNumber);
}

void TCommDeviceBase::SetBaudRate(uint8_t value) { Change(baudRate_, value, ccLineSettings); }
void TCommDeviceBase::SetParity(uint8_t value) { Change(parity_, value, ccLineSettings); }
void TCommDeviceBase::SetStopBits(uint8_t value) { Change(stopBits_, value, ccLineSettings); }
void TCommDeviceBase::SetDataBits(uint8_t value) { Change(dataBits_, value, ccLineSettings); }
void TCommDeviceBase::SetReadTimeOut(uint32_t value) { Change(readTimeOut_, value, ccTimeouts); }
void TCommDeviceBase::SetReadIntervalTimeout(uint32_t value) { Change(readIntervalTimeout_, value, ccTimeouts); }
void TCommDeviceBase::SetWriteTimeOut(uint32_t value) { Change(writeTimeOut_, value, ccTimeouts); }
void TCommDeviceBase::SetWriteTimeOutMultiplier(uint32_t value) { Change(writeTimeOutMultiplier_, value, ccTimeouts); }
void TCommDeviceBase::SetInBufferSize(int32_t value) { Change(inBufferSize_, value, ccBufferSizes); }
void TCommDeviceBase::SetOutBufferSize(int32_t value) { Change(outBufferSize_, value, ccBufferSizes); }
void TCommDeviceBase::SetExtraParam1(int32_t value) { Change(extraParam1_, value, ccSpare); }
void TCommDeviceBase::SetExtraParam2(int32_t value) { Change(extraParam2_, value, ccSpare); }

void TCommDeviceBase::SetDeviceEnabled(bool value) {
  if (value == GetDeviceEnabled()) return;
  LogWrite(true, true, std::string("DeviceEnabled := ") + (value ? "1" : "0"));
  if (value) {
    Open(GetAsync());
  } else {
    Close();
  }
}

void TCommDeviceBase::GetProperties(uint8_t (&properties)[64]) {
  for (auto& b : properties) b = 0;
}

bool TCommDeviceBase::WaitForData(uint32_t) {
  platform::Clock().Sleep(100);
  return false;
}

void TCommDeviceBase::PurgeInOut() {
  PurgeIn();
  PurgeOut();
}

void TCommDeviceBase::ClearInput() { PurgeIn(); }

int32_t TCommDeviceBase::Read(void*, int32_t) { RaiseNotSupportedByDevice(); }
int32_t TCommDeviceBase::Write(const void*, int32_t) { RaiseNotSupportedByDevice(); }

void TCommDeviceBase::ReadExact(void* buffer, int32_t count) {
  if (Read(buffer, count) != count) RaiseDriverError(CommonErrorText(err::NoConnection), DriverErrorCode(err::NoConnection));
}

void TCommDeviceBase::WriteExact(const void* buffer, int32_t count) {
  if (Write(buffer, count) != count) RaiseDriverError(CommonErrorText(err::NoConnection), DriverErrorCode(err::NoConnection));
}

}  // namespace vnkm
