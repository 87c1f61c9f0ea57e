/*
 * Provides the shared part of a communication device: a polling thread, the lock that guards it,
 * settings that announce their changes, and default transfers that raise an error. The thread
 * repeatedly takes the wait lock and calls PollData, which passes waiting data to the onData_
 * callback; errors go to onWaitError_. Other threads keep polling out by holding the same lock
 * through LockWait and UnlockWait. Stopping the thread means giving up every hold first, because
 * the thread needs the lock once more to end.
 */
#include "comm/CUComm.h"

#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Thread.h"
#include "support/cuErrors.h"

namespace vnkm {
namespace {

// Being noreturn lets the value-returning defaults below end without a return statement.
[[noreturn]] void RaiseNotSupportedByDevice() {
  RaiseDriverError(platform::Utf8ToCp1251("Internal: Не поддерживается этим классом устройства (Comm)"),
                   DriverErrorCode(err::Unknown));
}

}  // namespace

// Owner and count are written only once the mutex is held. The same thread may enter repeatedly;
// count_ holds the depth.
void TCriticalSectionEx::Enter() {
  mutex_.lock();
  owner_ = platform::CurrentThreadId();
  ++count_;
}

// A call from a thread that does not own the lock is ignored. With a count of 2 the owner stays;
// at 0 it is cleared before the unlock, since afterwards another thread may already have written
// its own id.
void TCriticalSectionEx::Leave() {
  if (owner_ != platform::CurrentThreadId()) return;
  if (--count_ == 0) owner_ = 0;
  mutex_.unlock();
}

int TCriticalSectionEx::RecursionCount() const { return owner_ == platform::CurrentThreadId() ? count_ : 0; }

// Polling starts from the constructor, so the device must be ready for it and must outlive the
// thread.
TCommNewEventThread::TCommNewEventThread(TCommDeviceBase& device) : device_(device) { Resume(); }

TCommNewEventThread::~TCommNewEventThread() { TerminateAndWait(); }

void TCommNewEventThread::Terminate() {
  LogWrite(false, true, "NewEventThread.Terminate");
  TCustomThread::Terminate();
}

void TCommNewEventThread::Execute() {
  LogWrite(false, true, "NewEventThread.Started");
  bool held = false;
  // Whatever ends the thread, the lock goes with it: StopWaitThread waits for the lock.
  struct Release {
    TCommDeviceBase& device;
    bool& held;
    ~Release() {
      if (held) device.UnlockWait();
    }
  } release{device_, held};
  while (!Terminated()) {
    // Gives up the time slice while the lock is free, so that a caller waiting for it gets a
    // chance between two polls.
    platform::Clock().Sleep(0);
    device_.LockWait(false);
    held = true;
    // Termination may have been requested while this thread waited for the lock. The break leaves
    // held true, and the code after the loop unlocks.
    if (Terminated()) break;
    try {
      device_.PollData(100);
    } catch (const EDriverError& e) {
      device_.DoWaitError(e.ErrorCode(), e.Message());
    } catch (const std::exception& e) {
      LogWrite(true, true, std::string("NewEventThread: Exception: ") + e.what());
      device_.DoWaitError(DriverErrorCode(err::Unknown), e.what());
    } catch (...) {
      // The poll's handler may raise anything; the thread goes on polling.
      LogWrite(true, true, "NewEventThread: Exception.");
    }
    device_.UnlockWait();
    // Must follow the unlock at once, or the guard would release the lock a second time.
    held = false;
  }
  if (held) device_.UnlockWait();
  held = false;
  LogWrite(false, true, "NewEventThread.Completed");
}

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

// Replaces a running thread. The callbacks are set after StopWaitThread because that clears them.
// The new thread blocks in LockWait until the unlock here, so it cannot poll before waitThread_ is
// assigned.
void TCommDeviceBase::StartWaitThread(TCommDataEvent onData, TCommWaitErrorEvent onError) {
  LockWait(true);
  try {
    LogWriteLevel("Comm.StartWaitThread...", 1);
    StopWaitThread();
    onData_ = std::move(onData);
    onWaitError_ = std::move(onError);
    waitThread_ = std::make_unique<TCommNewEventThread>(*this);
  } catch (...) {
    UnlockWait();
    throw;
  }
  UnlockWait();
}

void TCommDeviceBase::StopWaitThread() {
  LogWriteLevel("Comm.StopWaitThread...", 1);
  if (!waitThread_) {
    onData_ = nullptr;
    onWaitError_ = nullptr;
    return;
  }
  LockWait(true);
  LogWriteLevel("Comm.Terminating WaitThread...", 1);
  onData_ = nullptr;
  onWaitError_ = nullptr;
  // Requested before the lock is released: the thread then finds the flag as soon as it gets the
  // lock and skips the poll.
  waitThread_->Terminate();
  // The thread's last poll needs the lock; every hold of this caller goes until it has ended.
  int held = ReleaseWaitLock();
  waitThread_->WaitFor();
  waitThread_.reset();
  // One hold was this method's own. Called from StartWaitThread, held is 2, so 1 is taken back for
  // its UnlockWait; called without a hold, held is 1 and nothing is taken back.
  ReacquireWaitLock(held - 1);
}

// The signal comes before Enter, as it is meant for the current holder; after Enter that holder
// would already be gone.
void TCommDeviceBase::LockWait(bool signal) {
  if (signal) SignalWait();
  waitLock_.Enter();
  waitFlag_ = signal;
}

void TCommDeviceBase::UnlockWait() { waitLock_.Leave(); }

int TCommDeviceBase::ReleaseWaitLock() {
  int held = waitLock_.RecursionCount();
  for (int i = 0; i < held; ++i) waitLock_.Leave();
  return held;
}

void TCommDeviceBase::ReacquireWaitLock(int count) {
  for (int i = 0; i < count; ++i) LockWait(false);
}

void TCommDeviceBase::SignalWait() { waitEvent_.SetEvent(); }

void TCommDeviceBase::PollData(uint32_t timeoutMs) {
  if (WaitForData(timeoutMs)) DoData();
}

void TCommDeviceBase::DoData() {
  if (onData_) onData_(*this);
}

// The pause follows with or without a callback and keeps a lasting error from turning the polling
// loop into a busy one.
void TCommDeviceBase::DoWaitError(HResult code, const std::string& message) {
  if (onWaitError_) {
    try {
      onWaitError_(*this, code, message);
    } catch (...) {
      // The thread reports its errors here and nowhere else; a failing report ends nothing.
    }
  }
  platform::Clock().Sleep(100);
}

void TCommDeviceBase::DoRxChar(TCommDeviceBase& sender, int32_t count) {
  if (!OnRxChar) return;
  VARIANT data;
  VariantInit(&data);
  OnRxChar(sender, count, data);
  VariantClear(&data);
}

// Setting an equal value does nothing. Otherwise the write sits between BeginChange and EndChange,
// which get the category of the setting; if BeginChange throws, the old value stays.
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

// The default never reports data, so PollData does not reach DoData. The sleep keeps the polling
// thread from spinning.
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
int32_t TCommDeviceBase::ReadAsync(void*, int32_t) { RaiseNotSupportedByDevice(); }
int32_t TCommDeviceBase::ReadAsyncStr(std::string&, int32_t) { RaiseNotSupportedByDevice(); }
int32_t TCommDeviceBase::WriteAsync(const void*, int32_t) { RaiseNotSupportedByDevice(); }
void TCommDeviceBase::ReadStr(std::string&, int32_t) { RaiseNotSupportedByDevice(); }

// A short transfer counts as a lost connection: if 10 bytes are asked for and Read returns 7,
// NoConnection is raised. WriteExact applies the same rule.
void TCommDeviceBase::ReadExact(void* buffer, int32_t count) {
  if (Read(buffer, count) != count) RaiseDriverError(CommonErrorText(err::NoConnection), DriverErrorCode(err::NoConnection));
}

void TCommDeviceBase::WriteExact(const void* buffer, int32_t count) {
  if (Write(buffer, count) != count) RaiseDriverError(CommonErrorText(err::NoConnection), DriverErrorCode(err::NoConnection));
}

}  // namespace vnkm
