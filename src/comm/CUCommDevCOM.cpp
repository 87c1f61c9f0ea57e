#include "comm/CUCommDevCOM.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/CodePage.h"
#include "platform/File.h"
#include "support/KdrStrUtils.h"
#include "support/cuErrors.h"

namespace vnkm {
namespace {

constexpr uint32_t kErrorSharingViolation = 32;

std::string Ru(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

[[noreturn]] void RaiseNoConnection(const std::string& message) {
  RaiseDriverError(CommonErrorText(err::NoConnection) + ". " + message, DriverErrorCode(err::NoConnection));
}

[[noreturn]] void RaiseAsyncNotSupported() {
  RaiseDriverError("Internal: Not supported in ASYNC mode", DriverErrorCode(err::Unknown));
}

std::string LastSystemMessage() { return platform::SystemErrorMessage(platform::LastErrorCode()); }

std::string TransferLine(const char* what, int32_t count, uint32_t moved, const void* buffer, uint32_t dumped) {
  return what + std::to_string(count) + "/" + std::to_string(moved) + ": " +
         BufToHex(static_cast<const uint8_t*>(buffer), dumped, ' ');
}

}  // namespace

void TCommDeviceCOMEventChars::Set(char& field, char c) {
  field = c;
  owner_.UpdateDCB();
}

void TCommDeviceCOMEventChars::SetXonChar(char c) { Set(xon_, c); }
void TCommDeviceCOMEventChars::SetXoffChar(char c) { Set(xoff_, c); }
void TCommDeviceCOMEventChars::SetErrorChar(char c) { Set(error_, c); }
void TCommDeviceCOMEventChars::SetEofChar(char c) { Set(eof_, c); }
void TCommDeviceCOMEventChars::SetEvtChar(char c) { Set(evt_, c); }

void TCommDeviceCOMEventChars::Assign(const TCommDeviceCOMEventChars& other) {
  xon_ = other.xon_;
  xoff_ = other.xoff_;
  error_ = other.error_;
  eof_ = other.eof_;
  evt_ = other.evt_;
}

TCommDeviceCOM::TCommDeviceCOM() : TCommDeviceBase(ptCOM) {
  updating_ = true;
  try {
    SetPortNumber(1001);
    SetReadTimeOut(1000);
    SetWriteTimeOut(1000);
    SetWriteTimeOutMultiplier(0);
    SetReadIntervalTimeout(100);
    SetInBufferSize(4096);
    SetOutBufferSize(4096);
    SetBaudRate(6);  // 9600 bit/s
    SetParity(0);
    SetStopBits(0);
    SetDataBits(4);  // 8 bits
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

TCommDeviceCOM::~TCommDeviceCOM() { Close(); }

std::string TCommDeviceCOM::Name() const {
  return PortTypeName(ptCOM) + std::to_string(PortNumberToComIndex(PortNumber()));
}

void TCommDeviceCOM::GetName(std::string& name) { name = Name(); }

void TCommDeviceCOM::CheckClosed() {
  if (port_.IsOpen()) RaiseCommError(CommonErrorText(err::PortUnavailable));
}

void TCommDeviceCOM::BeginChange(uint8_t category) {
  if (updating_) return;
  if (category == ccPortNumber || category == ccBufferSizes) CheckClosed();
}

void TCommDeviceCOM::EndChange(uint8_t category) {
  if (updating_) return;
  LogWrite(false, true, Ru("Обновление параметров порта"));
  if (category == ccTimeouts) {
    UpdateTimeouts();
  } else if (category == ccLineSettings) {
    UpdateDCB();
  }
}

bool TCommDeviceCOM::GetDeviceEnabled() { return port_.IsOpen(); }

void TCommDeviceCOM::GetProperties(uint8_t (&properties)[64]) {
  if (!port_.IsOpen()) return;
  if (!port_.GetProperties(properties)) RaiseLastOSError(platform::LastErrorCode());
}

void TCommDeviceCOM::Open(bool async) {
  CheckClosed();
  async_ = async;
  OpenHandle();
  if (!port_.IsOpen()) return;
  UpdateTimeouts();
  UpdateDCB();
  if (!port_.Setup(static_cast<uint32_t>(InBufferSize()), static_cast<uint32_t>(OutBufferSize()))) {
    RaiseCommError("Error initializing Read/Write Buffers: " + LastSystemMessage());
  }
}

void TCommDeviceCOM::OpenHandle() {
  LogWrite(true, true, Ru("Открываем порт ") + Name());
  if (port_.Open(PortNumberToComIndex(PortNumber()))) return;
  uint32_t code = platform::LastErrorCode();
  // Only a port that another program holds is busy; one this user may not open (access denied,
  // as a posix port outside the user's groups) is unavailable, with the reason.
  if (code == kErrorSharingViolation) {
    RaiseDriverError(CommonErrorText(err::PortBusy), DriverErrorCode(err::PortBusy));
  }
  RaiseCommError(CommonErrorText(err::PortUnavailable) + " (" + OSErrorMessage(code) + ")");
}

void TCommDeviceCOM::Close() {
  if (port_.IsOpen()) CloseHandle();
}

void TCommDeviceCOM::CloseHandle() {
  LogWrite(true, true, Ru("Закрываем порт ") + Name());
  port_.Close();
}

void TCommDeviceCOM::UpdateTimeouts() {
  char line[256];
  snprintf(line, sizeof line, "ReadIntervalTimeout = %u, ReadTimeOut = %u, WriteTimeOut = %u, WriteTimeOutMultiplier = %u",
           ReadIntervalTimeout(), ReadTimeOut(), WriteTimeOut(), WriteTimeOutMultiplier());
  // A closed port only keeps the values; the next opening applies them.
  if (!port_.IsOpen()) return;
  LogWrite(false, false, Ru("Обновление таймаутов: ") + line);
  platform::SerialTimeouts timeouts;
  timeouts.ReadIntervalTimeout = ReadIntervalTimeout();
  if (!async_) {
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = ReadTimeOut();
    timeouts.WriteTotalTimeoutMultiplier = WriteTimeOutMultiplier();
    timeouts.WriteTotalTimeoutConstant = WriteTimeOut();
  }
  if (!port_.SetTimeouts(timeouts)) RaiseLastOSError(platform::LastErrorCode());
}

void TCommDeviceCOM::UpdateDCB() {
  if (!port_.IsOpen()) return;
  // An index outside its table never reaches the line.
  if (BaudRate() >= std::size(BaudRateValues) || Parity() >= std::size(ParityValues) ||
      StopBits() >= std::size(StopBitsValues) || DataBits() >= std::size(DataBitsValues)) {
    RaiseIllegalValue(CommonErrorText(err::IllegalValue));
  }
  port_.GetState(dcb_);
  dcb_.BaudRate = BaudRateValues[BaudRate()];
  dcb_.Parity = ParityValues[Parity()];
  dcb_.StopBits = StopBitsValues[StopBits()];
  dcb_.ByteSize = DataBitsValues[DataBits()];
  dcb_.XonChar = eventChars_.XonChar();
  dcb_.XoffChar = eventChars_.XoffChar();
  dcb_.ErrorChar = eventChars_.ErrorChar();
  dcb_.EofChar = eventChars_.EofChar();
  dcb_.EvtChar = eventChars_.EvtChar();
  dcb_.XonLim = static_cast<uint16_t>(InBufferSize() / 4);
  dcb_.XoffLim = static_cast<uint16_t>(InBufferSize() / 4);
  dcb_.Flags = platform::kDcbBinary;
  for (int o = 0; o < kOptionCount; ++o) {
    if (options_ & SetOf(o)) {
      dcb_.Flags |= OptionMasks[o];
    } else {
      dcb_.Flags &= ~OptionMasks[o];
    }
  }
  uint8_t bytes[sizeof dcb_];
  memcpy(bytes, &dcb_, sizeof dcb_);
  LogWrite(false, true, "Update DCB: " + BufToHex(bytes, sizeof bytes, ' '));
  if (!port_.SetState(dcb_)) {
    RaiseCommError(Ru("Невозможно установить параметры порта: ") + LastSystemMessage());
  }
}

void TCommDeviceCOM::SetMonitorEvents(TCommDeviceCOMEventTypes events) {
  if (events == monitorEvents_) return;
  CheckClosed();
  monitorEvents_ = events;
}

void TCommDeviceCOM::SetOptions(TCommDeviceCOMOptions options) {
  if (options == options_) return;
  options_ = options;
  UpdateDCB();
}

TFlowControl TCommDeviceCOM::FlowControl() const {
  if (options_ & SetOf(coCTS)) return fcCTS;
  if (options_ & SetOf(coSoftware)) return fcSoftware;
  return fcNone;
}

void TCommDeviceCOM::SetFlowControl(TFlowControl flow) {
  options_ &= static_cast<TCommDeviceCOMOptions>(~(SetOf(coCTS) | SetOf(coDSR) | SetOf(coSoftware)));
  if (flow == fcCTS) options_ |= SetOf(coCTS);
  if (flow == fcSoftware) options_ |= SetOf(coSoftware);
  UpdateDCB();
}

void TCommDeviceCOM::PurgeInOut() {
  if (port_.IsOpen()) {
    port_.Purge(platform::kPurgeTxAbort | platform::kPurgeRxAbort | platform::kPurgeTxClear | platform::kPurgeRxClear);
  }
  LogWrite(false, true, "PurgeInOut");
}

void TCommDeviceCOM::PurgeIn() {
  if (port_.IsOpen()) port_.Purge(platform::kPurgeRxAbort | platform::kPurgeRxClear);
  LogWrite(false, true, "PurgeIn");
}

void TCommDeviceCOM::PurgeOut() {
  if (port_.IsOpen()) port_.Purge(platform::kPurgeTxAbort | platform::kPurgeTxClear);
  LogWrite(false, true, "PurgeOut");
}

int32_t TCommDeviceCOM::InQueue() {
  platform::SerialStatus status;
  if (!port_.IsOpen() || !port_.ClearError(status)) return -1;
  return static_cast<int32_t>(status.inQueue);
}

int32_t TCommDeviceCOM::OutQueue() {
  platform::SerialStatus status;
  if (!port_.IsOpen() || !port_.ClearError(status)) return -1;
  return static_cast<int32_t>(status.outQueue);
}

int32_t TCommDeviceCOM::Read(void* buffer, int32_t count) {
  if (async_) RaiseAsyncNotSupported();
  if (count < 0) count = 0;
  std::lock_guard<std::recursive_mutex> lock(ioLock_);
  uint32_t got = 0;
  bool ok = port_.IsOpen() && port_.Read(buffer, static_cast<uint32_t>(count), got);
  std::string failure;
  if (!ok) {
    uint32_t code = platform::LastErrorCode();
    platform::SerialStatus status;
    if (port_.IsOpen() && port_.ClearError(status) && status.errors != 0) {
      failure = Ru("Ошибка чтения из порта: ") + platform::SystemErrorMessage(code);
    }
  }
  // The line of the attempt is written before its error leaves.
  LogWrite(false, true, TransferLine("Read", count, got, buffer, got));
  if (!failure.empty()) RaiseNoConnection(failure);
  return static_cast<int32_t>(got);
}

int32_t TCommDeviceCOM::Write(const void* buffer, int32_t count) {
  if (async_) RaiseAsyncNotSupported();
  if (count < 0) count = 0;
  std::lock_guard<std::recursive_mutex> lock(ioLock_);
  uint32_t written = 0;
  bool ok = port_.IsOpen() && port_.Write(buffer, static_cast<uint32_t>(count), written);
  uint32_t code = ok ? 0 : (port_.IsOpen() ? platform::LastErrorCode() : 6);
  LogWrite(false, true, TransferLine("Write", count, written, buffer, static_cast<uint32_t>(count)));
  if (!ok) {
    std::string message = platform::SystemErrorMessage(code);
    // Access denied, general failure and device not connected mean the line went away; Wine says
    // "not ready" for the same.
    if (code == 5 || code == 21 || code == 31 || code == 1167) {
      throw EComPortDeviceError(CommonErrorText(err::NoConnection) + ". " + Ru("Ошибка записи в порт") + ": " + message,
                                DriverErrorCode(err::NoConnection));
    }
    RaiseNoConnection(Ru("Ошибка записи в порт: ") + message);
  }
  return static_cast<int32_t>(written);
}

}  // namespace vnkm
