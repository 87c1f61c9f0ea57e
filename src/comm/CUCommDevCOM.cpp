/*
 * Implements a serial port as a communication device with two modes chosen by Open: plain
 * transfers through Read and Write, or overlapped ones through ReadAsync and WriteAsync. Opening
 * takes the handle first, then applies time-outs, line settings and buffer sizes; later changes of
 * a setting reach an open line through EndChange. An asynchronous opening also starts an event
 * thread, which waits for line events and passes each mask through Synchronize to CommEvent, where
 * it is split among the handlers. When the line goes away, that thread has the port reopened until
 * it is back or the thread ends. Transfers and reopening share ioLock_.
 */
#include "comm/CUCommDevCOM.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <span>

#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/File.h"
#include "support/KdrStrUtils.h"
#include "support/cuErrors.h"

namespace vnkm {
namespace {

constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorNotReady = 21;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorIoPending = 997;
constexpr uint32_t kErrorDeviceNotConnected = 1167;
constexpr uint32_t kMaxDword = 0xFFFFFFFF;

// How long an overlapped transfer is waited for.
constexpr uint32_t kAsyncWaitMs = 1500;
// A pending line-event wait is looked at this often for the thread's end.
constexpr uint32_t kEventSliceMs = 250;
// Between two attempts to reopen a line that went away.
constexpr uint32_t kReconnectPauseMs = 1000;
constexpr uint32_t kPurgeAll =
    platform::kPurgeTxAbort | platform::kPurgeRxAbort | platform::kPurgeTxClear | platform::kPurgeRxClear;

// Literals here are UTF-8, while messages and log lines are handed on in code page 1251, so
// Russian text has to pass through this first.
std::string Ru(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

[[noreturn]] void RaiseNoConnection(const std::string& message) {
  RaiseDriverError(CommonErrorText(err::NoConnection) + ". " + message, DriverErrorCode(err::NoConnection));
}

[[noreturn]] void RaiseAsyncNotSupported() {
  RaiseDriverError("Internal: Not supported in ASYNC mode", DriverErrorCode(err::Unknown));
}

[[noreturn]] void RaiseSyncNotSupported() {
  RaiseDriverError("Internal: Not supported in SYNC mode", DriverErrorCode(err::Unknown));
}

// Lowest byte first, as the mask lies in memory on a little-endian machine: 0x0180 is dumped as 80
// 01 00 00.
std::string MaskDump(uint32_t mask) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8),
                            static_cast<uint8_t>(mask >> 16), static_cast<uint8_t>(mask >> 24)};
  return BufToHex(bytes, sizeof bytes, ' ');
}

std::string LastSystemMessage() { return platform::SystemErrorMessage(platform::LastErrorCode()); }

// The bytes moved and the bytes dumped are separate because Write shows everything it was asked to
// send, even when less went out. A read of 10 that got 2 starts with "Read10/2: ".
std::string TransferLine(const char* what, int32_t count, uint32_t moved, const void* buffer, uint32_t dumped,
                         const std::string& secret) {
  return what + std::to_string(count) + "/" + std::to_string(moved) + ": " +
         BufToHexMasked(std::span(static_cast<const uint8_t*>(buffer), dumped), secret, ' ');
}

}  // namespace

TCommDeviceCOMEventThread::TCommDeviceCOMEventThread(TCommDeviceCOM& device, TCommDeviceCOMEventTypes events,
                                                     TEventHandler onEvent, TThreadSyncQueue* syncQueue)
    : device_(device), watch_(EventTypesToMask(events)), onEvent_(std::move(onEvent)) {
  SetSyncQueue(syncQueue);
  // Started last, because Execute uses the device, the mask, the handler and the sync queue as
  // soon as it runs.
  Resume();
}

// The thread is waited for here and not left to the base class: Execute still uses event_ and
// other members that are gone once this destructor has finished.
TCommDeviceCOMEventThread::~TCommDeviceCOMEventThread() {
  LogWriteLevel("TCommDeviceCOMEventThread.Destroy...", 1);
  TerminateAndWait();
  LogWriteLevel("TCommDeviceCOMEventThread.Destroyed successfully.", 1);
}

// The flag goes up before the event, so a wait that the event cuts short finds Terminated()
// already true.
void TCommDeviceCOMEventThread::Terminate() {
  TCustomThread::Terminate();
  event_.SetEvent();
}

// Waits up to ms between two attempts and returns true when the thread has to end; Terminate cuts
// the wait short.
bool TCommDeviceCOMEventThread::Pause(uint32_t ms) {
  // The event may still be set by the last wait's end; a Terminate after the reset sets it again.
  event_.ResetEvent();
  // A Terminate that came before the reset has lost its signal, but its flag is already up and is
  // seen here. Without this check the thread would sleep the full time.
  if (Terminated()) return true;
  event_.WaitFor(ms);
  return Terminated();
}

// The mask belongs to the open handle, so it is set at the thread's start and again after each
// successful reopening.
void TCommDeviceCOMEventThread::SetMask() {
  platform::SerialPort& port = device_.port_;
  LogWrite(true, true, "SetCommMask(" + std::to_string(port.NativeHandle()) + ", " + std::to_string(watch_) + ");");
  port.SetEventMask(watch_);
}

void TCommDeviceCOMEventThread::Execute() {
  platform::SerialPort& port = device_.port_;
  SetMask();
  while (!Terminated()) {
    uint32_t mask = 0;
    // True means that an event was already there and mask is filled. False with code 997 is the
    // normal case: the wait goes on in the background and is finished below.
    bool got = port.StartEventWait(event_.Native(), mask);
    if (!got) {
      uint32_t code = platform::LastErrorCode();
      LogWrite(false, true, "WaitCommEvent returned error: " + std::to_string(code));
      if (code == kErrorIoPending) {
        // In slices, so that the thread's end is seen while nothing happens on the line.
        for (;;) {
          auto outcome = port.FinishEventWait(event_.Native(), kEventSliceMs, mask);
          if (outcome == platform::SerialPort::EventWait::Done) {
            got = true;
            break;
          }
          if (outcome == platform::SerialPort::EventWait::Failed) {
            // The wait's own end can fail as its start does.
            code = platform::LastErrorCode();
            LogWrite(false, true, "WaitCommEvent returned error: " + std::to_string(code));
            break;
          }
          if (Terminated()) break;
        }
        if (Terminated()) break;
      }
      // The code is that of the failed start or, after a pending wait, that of its end. A lost
      // line is reopened and a new wait begun; other failures fall back on polling or on a pause.
      if (!got) {
        // Wine says "not ready" for a line that went away, as it does to a write.
        if (code == kErrorAccessDenied || code == kErrorNotReady || code == kErrorDeviceNotConnected) {
          ProcessPortDisconnect();
          continue;
        }
        // A wait refused as an invalid parameter is replaced by a look at the queue every 10 ms.
        // The mask is made up without regard to watch_: 3 bytes waiting give both flags, while an
        // empty queue, or the -1 of a failed query, gives transmit-empty alone.
        if (code == kErrorInvalidParameter) {
          if (Pause(10)) break;
          mask = platform::kEvTxEmpty | (device_.InQueue() > 0 ? platform::kEvRxChar : 0);
          got = true;
        } else if (Pause(100)) {
          break;
        }
      }
    }
    // A wait that ended with nothing (its mask changed) has nothing to report.
    if (got && mask != 0 && !Terminated()) {
      received_ = mask;
      Synchronize([this, mask] {
        // Asked again at the moment of the call, since the thread may have been told to end while
        // the call waited for its turn.
        if (Terminated()) return;
        // A handler may close the device, which frees this thread: it runs from a copy.
        TEventHandler handler = onEvent_;
        if (handler) handler(*this, mask);
      });
    }
    // Still set from the finished wait, the event would make the next wait look complete at once.
    event_.ResetEvent();
  }
  // The loop can be left with a wait still pending, so it is called off while event_ and the port
  // still exist.
  port.CancelEventWait();
  // Ending the thread also empties both queues, so input that nobody has read by then is lost.
  port.Purge(kPurgeAll);
}

// Tries at once, then about every second, until the port is open or the thread ends. ReOpen
// swallows its errors, so GetDeviceEnabled is the only sign of success.
void TCommDeviceCOMEventThread::ProcessPortDisconnect() {
  LogWrite(true, true, "ProcessPortDisconnect");
  bool open = false;
  while (!Terminated()) {
    // The result is written to a local variable by reference and read right afterwards, so this
    // relies on Synchronize returning only after the call has run.
    Synchronize([this, &open] {
      if (!Terminated()) device_.ReOpen();
      open = device_.GetDeviceEnabled();
    });
    if (open || Pause(kReconnectPauseMs)) break;
  }
  if (open && !Terminated()) SetMask();
}

// Each single change is sent to an open line at once, even when the character stays the same.
// Assign only copies, so its values wait for the next UpdateDCB.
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
  // While this is set, BeginChange and EndChange return at once, so the defaults are stored
  // without a check, a log line or an update per setting.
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

// The wait thread polls this class's own operations: it stops before they go.
TCommDeviceCOM::~TCommDeviceCOM() {
  if (HasWaitThread()) StopWaitThread();
  // Called here because the base destructor can no longer reach this class's Close, and the event
  // thread has to stop before the port it uses is destroyed.
  Close();
}

std::string TCommDeviceCOM::Name() const {
  return PortTypeName(ptCOM) + std::to_string(PortNumberToComIndex(PortNumber()));
}

void TCommDeviceCOM::GetName(std::string& name) { name = Name(); }

// Guards what may change only on a closed port, and also keeps DoOpen from opening twice.
void TCommDeviceCOM::CheckClosed() {
  if (port_.IsOpen()) RaiseCommError(CommonErrorText(err::PortUnavailable));
}

void TCommDeviceCOM::BeginChange(uint8_t category) {
  if (updating_) return;
  // The port number selects the handle, and the buffer sizes are passed to the port only while
  // opening, so neither could take effect on an open port.
  if (category == ccPortNumber || category == ccBufferSizes) CheckClosed();
}

// Port number and buffer sizes need no action here, because the next opening reads them. Time-outs
// and line settings are applied at once if the port is open.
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
  // On a closed port the caller's array is left as it was, without an error.
  if (!port_.IsOpen()) return;
  if (!port_.GetProperties(properties)) RaiseLastOSError(platform::LastErrorCode());
}

void TCommDeviceCOM::Open(bool async) { DoOpen(async, true); }

// ReOpen passes false for withEventThread: it runs on behalf of the existing event thread, and
// starting another would destroy the one that is waiting for this very call.
void TCommDeviceCOM::DoOpen(bool async, bool withEventThread) {
  CheckClosed();
  // Set before the handle is opened, since OpenHandle opens it for overlapped use or not according
  // to this flag, and UpdateTimeouts depends on it too.
  async_ = async;
  OpenHandle();
  if (!port_.IsOpen()) return;
  if (async_ && withEventThread) StartEventThread();
  UpdateTimeouts();
  UpdateDCB();
  if (!port_.Setup(static_cast<uint32_t>(InBufferSize()), static_cast<uint32_t>(OutBufferSize()))) {
    RaiseCommError("Error initializing Read/Write Buffers: " + LastSystemMessage());
  }
}

void TCommDeviceCOM::OpenHandle() {
  LogWrite(true, true, Ru("Открываем порт ") + Name());
  if (port_.Open(PortNumberToComIndex(PortNumber()), async_)) return;
  uint32_t code = platform::LastErrorCode();
  // Only a port that another program holds is busy; one this user may not open (access denied,
  // as a posix port outside the user's groups) is unavailable, with the reason.
  if (code == kErrorSharingViolation) {
    RaiseDriverError(CommonErrorText(err::PortBusy), DriverErrorCode(err::PortBusy));
  }
  RaiseCommError(CommonErrorText(err::PortUnavailable) + " (" + OSErrorMessage(code) + ")");
}

// The events to watch are fixed when the thread is created, which is why SetMonitorEvents refuses
// a change on an open port.
void TCommDeviceCOM::StartEventThread() {
  eventThread_ = std::make_unique<TCommDeviceCOMEventThread>(
      *this, monitorEvents_, [this](TCommDeviceCOMEventThread& sender, uint32_t mask) { CommEvent(sender, mask); },
      syncQueue_);
}

// Also when the port is already closed (a line that went away and did not come back): the
// thread must not outlive the device.
void TCommDeviceCOM::Close() {
  // The thread goes first: as it ends, it cancels its wait and purges through the port, which
  // therefore must still be open.
  eventThread_.reset();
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
  // In asynchronous mode the total time-outs keep their defaults, and kAsyncWaitMs limits the
  // transfer instead. In synchronous mode a write may take multiplier * bytes + constant: 2 and
  // 1000 with 100 bytes give 1200 ms. A read may take ReadTimeOut in total, and less once the gap
  // between two bytes exceeds the interval.
  if (!async_) {
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = ReadTimeOut();
    timeouts.WriteTotalTimeoutMultiplier = WriteTimeOutMultiplier();
    timeouts.WriteTotalTimeoutConstant = WriteTimeOut();
  }
  if (!port_.SetTimeouts(timeouts)) RaiseLastOSError(platform::LastErrorCode());
}

// Rebuilds the whole line state from the stored settings. A closed port returns before the range
// check, so a bad index stored while closed raises only at the next opening.
void TCommDeviceCOM::UpdateDCB() {
  if (!port_.IsOpen()) return;
  // An index outside its table never reaches the line.
  if (BaudRate() >= std::size(BaudRateValues) || Parity() >= std::size(ParityValues) ||
      StopBits() >= std::size(StopBitsValues) || DataBits() >= std::size(DataBitsValues)) {
    RaiseIllegalValue(CommonErrorText(err::IllegalValue));
  }
  // The current state is read first, so that fields not set below go back to the driver as they
  // were.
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
  // Both limits are a quarter of the input buffer: 1024 bytes for the default 4096.
  dcb_.XonLim = static_cast<uint16_t>(InBufferSize() / 4);
  dcb_.XoffLim = static_cast<uint16_t>(InBufferSize() / 4);
  dcb_.Flags = platform::kDcbBinary;
  // The masks share bits, so a later option decides over an earlier one. With coCTS set and
  // coRTSControl not, 0x1004 is added and then 0x1000 removed, which leaves 0x0004.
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
  // Setting the same events again is accepted even on an open port; a real change needs it closed.
  if (events == monitorEvents_) return;
  CheckClosed();
  monitorEvents_ = events;
}

void TCommDeviceCOM::SetOptions(TCommDeviceCOMOptions options) {
  if (options == options_) return;
  options_ = options;
  UpdateDCB();
}

// CTS takes precedence when both flags are set, and DSR flow alone reads as fcNone.
TFlowControl TCommDeviceCOM::FlowControl() const {
  if (options_ & SetOf(coCTS)) return fcCTS;
  if (options_ & SetOf(coSoftware)) return fcSoftware;
  return fcNone;
}

void TCommDeviceCOM::SetFlowControl(TFlowControl flow) {
  // All three flow options are dropped first, so the modes exclude each other: coCTS and coDSR
  // followed by fcSoftware leave coSoftware alone. Other options are untouched.
  options_ &= static_cast<TCommDeviceCOMOptions>(~(SetOf(coCTS) | SetOf(coDSR) | SetOf(coSoftware)));
  if (flow == fcCTS) options_ |= SetOf(coCTS);
  if (flow == fcSoftware) options_ |= SetOf(coSoftware);
  UpdateDCB();
}

// Aborts transfers in progress as well as clearing the queues. On a closed port only the log line
// is written.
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

// Sleeps at most 15 ms whatever the time-out, and does not look again afterwards: bytes that
// arrive during the sleep are reported by the next poll.
bool TCommDeviceCOM::WaitForData(uint32_t timeoutMs) {
  if (InQueue() > 0) return true;
  platform::Clock().Sleep(std::min<uint32_t>(timeoutMs, 15));
  return false;
}

// Returns -1 when the port is closed or the query fails, so callers test for > 0 and not for != 0.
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

// A closed port, or a failure without a line error, is not raised here: the bytes obtained so far
// are returned, often 0. ReadStr turns such a 0 into a no-connection error.
int32_t TCommDeviceCOM::Read(void* buffer, int32_t count) {
  if (async_) RaiseAsyncNotSupported();
  if (count < 0) count = 0;
  std::lock_guard<TCriticalSection> lock(ioLock_);
  uint32_t got = 0;
  bool ok = port_.IsOpen() && port_.Read(buffer, static_cast<uint32_t>(count), got);
  std::string failure;
  if (!ok) {
    // Fetched before ClearError, which is a system call of its own and could replace the code.
    uint32_t code = platform::LastErrorCode();
    platform::SerialStatus status;
    if (port_.IsOpen() && port_.ClearError(status) && status.errors != 0) {
      failure = Ru("Ошибка чтения из порта: ") + platform::SystemErrorMessage(code);
    }
  }
  // The line of the attempt is written before its error leaves.
  LogWrite(false, true, TransferLine("Read", count, got, buffer, got, DumpSecret));
  if (!failure.empty()) RaiseNoConnection(failure);
  return static_cast<int32_t>(got);
}

// A write that succeeds with fewer bytes than asked returns that smaller number, so the caller has
// to compare it with count.
int32_t TCommDeviceCOM::Write(const void* buffer, int32_t count) {
  if (async_) RaiseAsyncNotSupported();
  if (count < 0) count = 0;
  std::lock_guard<TCriticalSection> lock(ioLock_);
  uint32_t written = 0;
  bool ok = port_.IsOpen() && port_.Write(buffer, static_cast<uint32_t>(count), written);
  // A closed port made no system call that could explain the failure, so a fixed code is used. It
  // is not among the lost-line codes below and ends in the plain no-connection error.
  uint32_t code = ok ? 0 : (port_.IsOpen() ? platform::LastErrorCode() : 6);
  LogWrite(false, true, TransferLine("Write", count, written, buffer, static_cast<uint32_t>(count), DumpSecret));
  if (!ok) {
    std::string message = platform::SystemErrorMessage(code);
    // Access denied, general failure and device not connected mean the line went away; Wine says
    // "not ready" for the same.
    if (code == 5 || code == 21 || code == 31 || code == 1167) {
      // The separate exception type lets a caller tell a lost line from other write failures,
      // although both carry the no-connection code.
      throw EComPortDeviceError(CommonErrorText(err::NoConnection) + ". " + Ru("Ошибка записи в порт") + ": " + message,
                                DriverErrorCode(err::NoConnection));
    }
    RaiseNoConnection(Ru("Ошибка записи в порт: ") + message);
  }
  return static_cast<int32_t>(written);
}

// Collects the count from as many reads as needed: if 4 of 10 bytes come first, the next read asks
// for 6. One read without data ends it with an error, and s then keeps what had arrived. A count
// of zero or less gives an empty string.
void TCommDeviceCOM::ReadStr(std::string& s, int32_t count) {
  s.clear();
  if (count <= 0) return;
  const size_t wanted = static_cast<size_t>(count);
  for (int attempt = 0; attempt < 60000 && s.size() < wanted; ++attempt) {
    std::string piece(wanted - s.size(), '\0');
    int32_t got = Read(piece.data(), static_cast<int32_t>(piece.size()));
    if (got <= 0) RaiseDriverError(CommonErrorText(err::NoConnection), DriverErrorCode(err::NoConnection));
    // Guards the append: a length beyond the piece would mean the reported number cannot be relied
    // on.
    if (static_cast<size_t>(got) > piece.size()) {
      RaiseDriverError(Ru("Неопознанная ошибка"), DriverErrorCode(err::NoConnection));
    }
    s.append(piece, 0, static_cast<size_t>(got));
    platform::Clock().Sleep(0);
  }
  if (s.size() < wanted) RaiseDriverError(CommonErrorText(err::NoConnection), DriverErrorCode(err::NoConnection));
}

int32_t TCommDeviceCOM::WriteAsync(const void* buffer, int32_t count) {
  if (!async_) RaiseSyncNotSupported();
  if (count < 0) count = 0;
  LogWrite(false, true, "WriteAsync(" + std::to_string(count) + ");");
  int32_t result = 0;
  {
    std::lock_guard<TCriticalSection> lock(ioLock_);
    uint32_t done = 0;
    bool timedOut = false;
    bool ok = port_.WriteOverlapped(buffer, static_cast<uint32_t>(count), ioEvent_.Native(), kAsyncWaitMs, done,
                                    timedOut);
    // Saved before the event is reset, as that call may change the last error. The reset readies
    // the shared event for the next transfer, also when this one failed.
    uint32_t code = ok ? 0 : platform::LastErrorCode();
    ioEvent_.ResetEvent();
    if (!ok) RaiseNoConnection(Ru("Ошибка записи в порт: ") + platform::SystemErrorMessage(code));
    result = timedOut ? -1 : static_cast<int32_t>(done);
  }
  LogWrite(false, true,
           "Write async " + std::to_string(result) + ": " +
               BufToHexMasked(std::span(static_cast<const uint8_t*>(buffer), static_cast<size_t>(std::max(result, 0))),
                              DumpSecret, ' '));
  return result;
}

// Unlike WriteAsync, a failed transfer does not raise but returns 0, while one that did not end
// within the wait returns -1.
int32_t TCommDeviceCOM::ReadAsync(void* buffer, int32_t count) {
  if (!async_) RaiseSyncNotSupported();
  if (count < 0) count = 0;
  LogWrite(false, true, "ReadAsync(" + std::to_string(count) + ");");
  int32_t result = 0;
  {
    std::lock_guard<TCriticalSection> lock(ioLock_);
    uint32_t done = 0;
    bool timedOut = false;
    bool ok = port_.ReadOverlapped(buffer, static_cast<uint32_t>(count), ioEvent_.Native(), kAsyncWaitMs, done,
                                   timedOut);
    ioEvent_.ResetEvent();
    result = !ok ? 0 : timedOut ? -1 : static_cast<int32_t>(done);
  }
  LogWrite(false, true,
           "Read async " + std::to_string(result) + ": " +
               BufToHexMasked(std::span(static_cast<const uint8_t*>(buffer), static_cast<size_t>(std::max(result, 0))),
                              DumpSecret, ' '));
  return result;
}

// A time-out gives an empty string and -1, so the return value has to be checked to tell it from a
// read of 0 bytes. With 5 of 16 bytes read, s shrinks to 5.
int32_t TCommDeviceCOM::ReadAsyncStr(std::string& s, int32_t count) {
  s.assign(static_cast<size_t>(std::max(count, 0)), '\0');
  int32_t got = ReadAsync(s.data(), count);
  s.resize(static_cast<size_t>(std::max(got, 0)));
  return got;
}

void TCommDeviceCOM::ClearInput() {
  platform::SerialTimeouts saved;
  if (!port_.GetTimeouts(saved)) return;
  // Held throughout so that no other transfer runs with the temporary time-outs. Read takes the
  // same lock again, so it has to be re-entrant.
  std::lock_guard<TCriticalSection> lock(ioLock_);
  platform::SerialTimeouts atOnce = saved;
  // The largest interval with both totals at zero makes a read return at once with what is already
  // buffered.
  atOnce.ReadIntervalTimeout = kMaxDword;
  atOnce.ReadTotalTimeoutMultiplier = 0;
  atOnce.ReadTotalTimeoutConstant = 0;
  port_.SetTimeouts(atOnce);
  LogWrite(false, true, Ru("Очистка входного буфера..."));
  try {
    uint8_t block[1024];
    // A block that is not full means the buffer is empty. The limit of 64 blocks, 65536 bytes,
    // keeps a sender that does not pause from holding the loop forever.
    for (int i = 0; i < 64 && Read(block, sizeof block) == static_cast<int32_t>(sizeof block); ++i) {
    }
  } catch (...) {
    // Clearing is done on a best effort; what is left is read as any other input.
  }
  // Reached after an error as well, so the caller's time-outs come back in either case.
  port_.SetTimeouts(saved);
}

void TCommDeviceCOM::ReOpen() {
  LogWrite(false, true, "ReOpen");
  if (!async_) return;
  try {
    std::lock_guard<TCriticalSection> lock(ioLock_);
    // Only the handle is closed. Close would also destroy the event thread, which is waiting for
    // this call to return.
    if (port_.IsOpen()) CloseHandle();
    DoOpen(true, false);
    // Runs under ioLock_, so other threads' transfers wait until the handler is done. What it
    // raises is dropped too, and the port stays open.
    if (OnReconnect) OnReconnect(*this);
  } catch (...) {
    // The line is not back yet: the event thread tries again.
  }
}

// One mask can carry several events, which are reported in this fixed order: 0x81 calls OnError
// first and then DoRxChar.
void TCommDeviceCOM::CommEvent(TCommDeviceCOMEventThread&, uint32_t mask) {
  LogWrite(false, true, "CommEvent. Status: " + MaskDump(mask));
  platform::SerialStatus status;
  // Read once before the handlers, so the count given to DoRxChar is from this moment; an earlier
  // handler that reads input makes it too high.
  port_.ClearError(status);
  if ((mask & platform::kEvBreak) && OnBreak) OnBreak(*this);
  if ((mask & platform::kEvCts) && OnCts) OnCts(*this);
  if ((mask & platform::kEvDsr) && OnDsr) OnDsr(*this);
  if ((mask & platform::kEvErr) && OnError) OnError(*this, static_cast<int32_t>(status.errors));
  if ((mask & platform::kEvRing) && OnRing) OnRing(*this);
  if ((mask & platform::kEvRlsd) && OnRlsd) OnRlsd(*this);
  if (mask & platform::kEvRxChar) DoRxChar(*this, static_cast<int32_t>(status.inQueue));
  if ((mask & platform::kEvRxFlag) && OnRxFlag) OnRxFlag(*this);
  if ((mask & platform::kEvTxEmpty) && OnTxEmpty) OnTxEmpty(*this);
}

}  // namespace vnkm
