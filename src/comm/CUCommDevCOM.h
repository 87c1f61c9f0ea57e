#pragma once
// The serial-port device: synchronous reads and writes of exact counts within the port's
// time-outs, each logged as a hex dump under the device's lock.

#include <cstdint>
#include <mutex>
#include <string>

#include "comm/CUComm.h"
#include "comm/CUCommCOMtypes.h"
#include "platform/SerialPort.h"

namespace vnkm {

class TCommDeviceCOM;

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
  void Open(bool async) override;
  void Close() override;
  void PurgeInOut() override;
  void PurgeIn() override;
  void PurgeOut() override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  bool GetAsync() override { return async_; }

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
  void CheckClosed();
  std::string Name() const;

  platform::SerialDcb dcb_;
  std::recursive_mutex ioLock_;
  TCommDeviceCOMEventTypes monitorEvents_ = kAllEventTypes;
  TCommDeviceCOMEventChars eventChars_{*this};
  TCommDeviceCOMOptions options_ = 0;
  platform::SerialPort port_;
  bool updating_ = false;
  bool async_ = false;
};

}  // namespace vnkm
