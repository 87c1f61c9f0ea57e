#pragma once
// The communication device: a port number, line settings, time-outs and buffer sizes, and the
// operations to open, close, purge, read and write. Drivers exchange their frames through
// ReadExact and WriteExact.
//
// A device can also be watched by a wait thread, which polls it for data and hands what it finds
// to OnData. Each poll runs under the wait lock: a caller that must not meet a poll holds it
// (LockWait / UnlockWait).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "comm/CUCommIpcSyncObjs.h"
#include "comm/CUCommTypes.h"
#include "comm/CUThread.h"
#include "platform/OleAuto.h"
#include "support/Exceptions.h"

namespace vnkm {

class TCommDeviceBase;

// A re-entrant lock that knows how often its holder has taken it.
class TCriticalSectionEx {
 public:
  void Enter();
  // Only the holder leaves; anyone else's call does nothing.
  void Leave();
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  // Times the calling thread holds it (0 when it does not).
  int RecursionCount() const;

 private:
  std::recursive_mutex mutex_;
  std::atomic<uint32_t> owner_{0};
  int count_ = 0;  // changed only by the holder
};

// The wait thread: polls its device under the wait lock until it is terminated.
class TCommNewEventThread : public TCustomThread {
 public:
  // Starts running.
  explicit TCommNewEventThread(TCommDeviceBase& device);
  ~TCommNewEventThread() override;
  void Terminate() override;

 protected:
  void Execute() override;

 private:
  TCommDeviceBase& device_;
};

using TCommDataEvent = std::function<void(TCommDeviceBase& sender)>;
using TCommWaitErrorEvent = std::function<void(TCommDeviceBase& sender, HResult code, const std::string& message)>;
// Count by reference, and a value the handler may fill; it is cleared afterwards.
using TCommRxCharEvent = std::function<void(TCommDeviceBase& sender, int32_t& count, VARIANT& data)>;

// Change categories of the settings: what a device must do when one of them changes.
enum TChangeCategory : uint8_t {
  ccTimeouts = 0,
  ccBufferSizes = 1,
  ccLineSettings = 2,
  ccSpare = 3,
  ccPortNumber = 4,
};

class TCommDeviceBase {
 public:
  virtual ~TCommDeviceBase();
  TCommDeviceBase(const TCommDeviceBase&) = delete;
  TCommDeviceBase& operator=(const TCommDeviceBase&) = delete;

  // Settings. A new value goes through BeginChange and EndChange of its category; a device that
  // refuses it raises in BeginChange and the old value stays.
  int32_t PortNumber() const { return portNumber_; }
  void SetPortNumber(int32_t value);  // logs "PortNumber := <n>" on every call
  uint8_t BaudRate() const { return baudRate_; }
  void SetBaudRate(uint8_t value);
  uint8_t Parity() const { return parity_; }
  void SetParity(uint8_t value);
  uint8_t StopBits() const { return stopBits_; }
  void SetStopBits(uint8_t value);
  uint8_t DataBits() const { return dataBits_; }
  void SetDataBits(uint8_t value);
  uint32_t ReadTimeOut() const { return readTimeOut_; }
  void SetReadTimeOut(uint32_t value);
  uint32_t ReadIntervalTimeout() const { return readIntervalTimeout_; }
  void SetReadIntervalTimeout(uint32_t value);
  uint32_t WriteTimeOut() const { return writeTimeOut_; }
  void SetWriteTimeOut(uint32_t value);
  uint32_t WriteTimeOutMultiplier() const { return writeTimeOutMultiplier_; }
  void SetWriteTimeOutMultiplier(uint32_t value);
  int32_t InBufferSize() const { return inBufferSize_; }
  void SetInBufferSize(int32_t value);
  int32_t OutBufferSize() const { return outBufferSize_; }
  void SetOutBufferSize(int32_t value);
  virtual int32_t ExtraParam1() const { return extraParam1_; }
  virtual int32_t ExtraParam2() const { return extraParam2_; }
  virtual void SetExtraParam1(int32_t value);
  virtual void SetExtraParam2(int32_t value);

  // A text the driver object keeps with the device; nothing reads it.
  std::string ClientName;
  // Bytes that the dumps of reads and writes show as "**" each (a driver's access password).
  std::string DumpSecret;

  virtual void BeginChange(uint8_t category) {}
  virtual void EndChange(uint8_t category) {}
  virtual void DoRxChar(TCommDeviceBase& sender, int32_t count);

  TCommRxCharEvent OnRxChar;

  virtual bool GetDeviceEnabled() = 0;
  // Logs "DeviceEnabled := 1|0" and opens or closes when the state changes.
  virtual void SetDeviceEnabled(bool value);
  virtual void GetProperties(uint8_t (&properties)[64]);
  virtual void SignalWait();
  // Whether data came within about timeoutMs; the base only sleeps.
  virtual bool WaitForData(uint32_t timeoutMs);
  virtual void GetName(std::string& name) = 0;
  virtual TPortType GetDevicePortType() = 0;
  virtual void Open(bool async) {}
  virtual void Close() = 0;
  virtual void PurgeInOut();
  virtual void PurgeIn() {}
  virtual void PurgeOut() {}
  virtual void ClearInput();
  // The overlapped transfers of a device opened asynchronously: the bytes moved, -1 when the
  // transfer did not end within its wait.
  virtual int32_t ReadAsync(void* buffer, int32_t count);
  virtual int32_t ReadAsyncStr(std::string& s, int32_t count);
  virtual int32_t WriteAsync(const void* buffer, int32_t count);
  // Bytes moved within the time-outs.
  virtual int32_t Read(void* buffer, int32_t count);
  // Exactly count bytes, or error 1 "Нет связи"; what did arrive stays in the buffer.
  void ReadExact(void* buffer, int32_t count);
  virtual void ReadStr(std::string& s, int32_t count);
  virtual int32_t Write(const void* buffer, int32_t count);
  void WriteExact(const void* buffer, int32_t count);
  virtual void Idle() {}
  virtual bool GetAsync() { return false; }
  virtual void GetInfoText(std::string& text) { text.clear(); }
  virtual int32_t GetState() { return 0; }

  // The wait thread. Start stops the one there is, if any, and starts a new one with the
  // handlers; Stop terminates it and waits for it, releasing every hold the caller has on the wait
  // lock meanwhile (taken back afterwards), and clears the handlers. Neither from the handlers.
  virtual void StartWaitThread(TCommDataEvent onData, TCommWaitErrorEvent onError);
  void StopWaitThread();
  bool HasWaitThread() const { return waitThread_ != nullptr; }
  void LockWait(bool signal);
  void UnlockWait();
  // Leaves the wait lock as often as the calling thread holds it; that count.
  int ReleaseWaitLock();
  void ReacquireWaitLock(int count);
  // One poll of the wait thread: WaitForData and, when data came, OnData.
  void PollData(uint32_t timeoutMs);
  void DoData();
  // OnWaitError (what it raises is dropped), then a pause before the next poll.
  void DoWaitError(HResult code, const std::string& message);
  TCriticalSectionEx& WaitLock() { return waitLock_; }
  TSimpleEvent& WaitEvent() { return waitEvent_; }

 protected:
  // The device's kind fixes the name in the creation and destruction lines: a constructor and a
  // destructor cannot ask the derived class for it.
  explicit TCommDeviceBase(TPortType type);
  std::string LogName() const;

 private:
  template <typename T>
  void Change(T& field, T value, uint8_t category);

  TPortType type_;
  int32_t portNumber_ = 0;
  uint8_t baudRate_ = 0;
  uint8_t parity_ = 0;
  uint8_t stopBits_ = 0;
  uint8_t dataBits_ = 0;
  uint32_t readTimeOut_ = 0;
  uint32_t readIntervalTimeout_ = 0;
  uint32_t writeTimeOut_ = 0;
  uint32_t writeTimeOutMultiplier_ = 0;
  int32_t inBufferSize_ = 0;
  int32_t outBufferSize_ = 0;
  int32_t extraParam1_ = 0;
  int32_t extraParam2_ = 0;
  TCriticalSectionEx waitLock_;
  TSimpleEvent waitEvent_;
  bool waitFlag_ = false;
  std::unique_ptr<TCommNewEventThread> waitThread_;
  // Read by the wait thread under the wait lock.
  TCommDataEvent onData_;
  TCommWaitErrorEvent onWaitError_;
};

}  // namespace vnkm
