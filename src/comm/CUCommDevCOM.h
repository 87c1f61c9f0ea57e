#pragma once
// The serial-port device: synchronous reads and writes of exact counts within the port's
// time-outs, each logged as a hex dump under the device's lock.
//
// Opened asynchronously it works with overlapped transfers instead, and a comm-event thread
// watches the line: its events reach the handlers through CommEvent on the thread that owns the
// sync queue, and a line that goes away is reopened until it is back.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "comm/CUComm.h"
#include "comm/CUCommCOMtypes.h"
#include "comm/CUCommIpcSyncObjs.h"
#include "comm/CUThread.h"
#include "platform/SerialPort.h"

namespace vnkm {

class TCommDeviceCOM;

// Watches the line of an asynchronously opened device and hands each event mask to OnEvent
// through Synchronize. A line that has gone away is reopened through the device's ReOpen, once a
// second until it is back or the thread is terminated.
class TCommDeviceCOMEventThread : public TCustomThread {
 public:
  using TEventHandler = std::function<void(TCommDeviceCOMEventThread& sender, uint32_t mask)>;

  // Starts running, with its handler and sync queue in place (none: the module's).
  TCommDeviceCOMEventThread(TCommDeviceCOM& device, TCommDeviceCOMEventTypes events, TEventHandler onEvent,
                            TThreadSyncQueue* syncQueue);
  ~TCommDeviceCOMEventThread() override;
  void Terminate() override;

  // The last mask received.
  uint32_t EventMask() const { return received_; }

 protected:
  void Execute() override;

 private:
  void ProcessPortDisconnect();
  void SetMask();
  // Waits ms unless terminated first; whether it was.
  bool Pause(uint32_t ms);

  TCommDeviceCOM& device_;
  TSimpleEvent event_;
  std::atomic<uint32_t> received_{0};
  uint32_t watch_;
  TEventHandler onEvent_;
};

using TCommNotifyEvent = std::function<void(TCommDeviceCOM& sender)>;
using TCommDeviceCOMErrorEvent = std::function<void(TCommDeviceCOM& sender, int32_t errors)>;

// The five special characters of the line settings; a change reapplies them to an open port.
class TCommDeviceCOMEventChars {
 public:
  explicit TCommDeviceCOMEventChars(TCommDeviceCOM& owner) : owner_(owner) {}

  char XonChar() const { return xon_; }
  char XoffChar() const { return xoff_; }
  char ErrorChar() const { return error_; }
  char EofChar() const { return eof_; }
  char EvtChar() const { return evt_; }
  void SetXonChar(char c);
  void SetXoffChar(char c);
  void SetErrorChar(char c);
  void SetEofChar(char c);
  void SetEvtChar(char c);
  void Assign(const TCommDeviceCOMEventChars& other);

 private:
  void Set(char& field, char c);

  TCommDeviceCOM& owner_;
  char xon_ = 17;
  char xoff_ = 19;
  char error_ = 0;
  char eof_ = 0;
  char evt_ = 0;
};

class TCommDeviceCOM : public TCommDeviceBase {
 public:
  TCommDeviceCOM();
  ~TCommDeviceCOM() override;

  void BeginChange(uint8_t category) override;
  void EndChange(uint8_t category) override;
  bool GetDeviceEnabled() override;
  void GetProperties(uint8_t (&properties)[64]) override;
  void GetName(std::string& name) override;
  TPortType GetDevicePortType() override { return ptCOM; }
  // Async: overlapped, with the comm-event thread; only the interval time-out applies.
  void Open(bool async) override;
  // Ends the comm-event thread, then closes the port.
  void Close() override;
  void PurgeInOut() override;
  void PurgeIn() override;
  void PurgeOut() override;
  // Drops what is waiting, at most 64 blocks of 1024 bytes (a peer that never stops sending
  // does not hold it), with read time-outs that return at once; never raises.
  void ClearInput() override;
  bool WaitForData(uint32_t timeoutMs) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  // Count bytes by synchronous reads; error 1 when a read brings nothing.
  void ReadStr(std::string& s, int32_t count) override;
  // Asynchronous mode only; each waits 1500 ms for its transfer, else answers -1. A write that
  // cannot start is error 1; a read that cannot start answers 0. ReadAsyncStr keeps in s what
  // came.
  int32_t ReadAsync(void* buffer, int32_t count) override;
  int32_t ReadAsyncStr(std::string& s, int32_t count) override;
  int32_t WriteAsync(const void* buffer, int32_t count) override;
  bool GetAsync() override { return async_; }

  // Asynchronous mode: closes and opens the port again (without a new event thread), then
  // OnReconnect. What fails is dropped: the port stays closed.
  void ReOpen();
  // The events of one mask, in the order of the masks, to their handlers.
  virtual void CommEvent(TCommDeviceCOMEventThread& sender, uint32_t mask);
  bool HasEventThread() const { return eventThread_ != nullptr; }
  // Where the comm-event thread runs its handlers: this queue's owner (none: the module's queue).
  TThreadSyncQueue* SyncQueue() const { return syncQueue_; }
  void SetSyncQueue(TThreadSyncQueue* queue) { syncQueue_ = queue; }

  TCommNotifyEvent OnBreak;
  TCommNotifyEvent OnCts;
  TCommNotifyEvent OnDsr;
  TCommDeviceCOMErrorEvent OnError;
  TCommNotifyEvent OnRing;
  TCommNotifyEvent OnRlsd;
  TCommNotifyEvent OnRxFlag;
  TCommNotifyEvent OnTxEmpty;
  TCommNotifyEvent OnReconnect;

  TCommDeviceCOMEventTypes MonitorEvents() const { return monitorEvents_; }
  void SetMonitorEvents(TCommDeviceCOMEventTypes events);
  TCommDeviceCOMOptions Options() const { return options_; }
  virtual void SetOptions(TCommDeviceCOMOptions options);
  TFlowControl FlowControl() const;
  void SetFlowControl(TFlowControl flow);
  TCommDeviceCOMEventChars& EventChars() { return eventChars_; }

  virtual void UpdateTimeouts();
  virtual void UpdateDCB();
  // Bytes waiting in the driver's queues; -1 when closed or unknown.
  virtual int32_t InQueue();
  virtual int32_t OutQueue();

  // The line settings last read from and written to the port.
  const platform::SerialDcb& DCB() const { return dcb_; }

 protected:
  virtual void OpenHandle();
  virtual void CloseHandle();

 private:
  friend class TCommDeviceCOMEventThread;
  void CheckClosed();
  void DoOpen(bool async, bool withEventThread);
  void StartEventThread();
  std::string Name() const;

  platform::SerialDcb dcb_;
  TSimpleEvent ioEvent_;
  TCriticalSection ioLock_;
  TCommDeviceCOMEventTypes monitorEvents_ = kAllEventTypes;
  TCommDeviceCOMEventChars eventChars_{*this};
  TCommDeviceCOMOptions options_ = 0;
  platform::SerialPort port_;
  bool updating_ = false;
  bool async_ = false;
  TThreadSyncQueue* syncQueue_ = nullptr;
  std::unique_ptr<TCommDeviceCOMEventThread> eventThread_;
};

}  // namespace vnkm
