#pragma once
// The lines a driver talks over: the serial device, TCP connections and UDP sockets. A driver
// reaches its scale only through these, so the system's lines can be swapped for lines in memory
// (tests, fuzz targets) without touching the platform layer.

#include <cstdint>
#include <memory>
#include <string>

namespace vnkm {

class TCommDeviceBase;

// One TCP connection at a time, with the calls of the platform's socket. Failures answer false or
// -1 and leave their Windows Sockets code in LastError().
class TTcpLine {
 public:
  virtual ~TTcpLine() = default;
  virtual bool Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual intptr_t Handle() const = 0;
  // 1 when data (or the peer's close) is there, 0 after the time-out, -1 on failure.
  virtual int WaitForData(uint32_t timeoutMs) = 0;
  // What arrives within timeoutMs (at most count; 0 ms: only what is there), 0 when the peer has
  // closed, -1 on failure or when nothing came (10060).
  virtual int64_t Read(void* buffer, uint32_t count, uint32_t timeoutMs) = 0;
  // The bytes that went out within the send time-out, -1 on failure.
  virtual int64_t Write(const void* buffer, uint32_t count) = 0;
  virtual bool SetKeepAlive(bool on) = 0;
  virtual void SetSendTimeout(uint32_t timeoutMs) = 0;
  virtual uint32_t LastError() const = 0;
};

// A datagram socket connected to one peer.
class TUdpLine {
 public:
  virtual ~TUdpLine() = default;
  virtual bool Open(const std::string& host, uint16_t port) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual intptr_t Handle() const = 0;
  virtual bool SetReceiveTimeout(uint32_t timeoutMs) = 0;
  virtual uint32_t ReceiveTimeout() const = 0;
  virtual int64_t Send(const void* buffer, uint32_t count) = 0;
  // One datagram: its size, or -1 (10060 after the receive time-out, 10040 for one too large).
  virtual int64_t Receive(void* buffer, uint32_t count) = 0;
  // Drops what is waiting; the number of datagrams dropped.
  virtual int Discard() = 0;
  virtual uint32_t LastError() const = 0;
};

// Makes the lines of one driver object.
class TLines {
 public:
  virtual ~TLines() = default;
  virtual std::unique_ptr<TCommDeviceBase> MakeSerialDevice() = 0;
  virtual std::unique_ptr<TTcpLine> MakeTcpLine() = 0;
  virtual std::unique_ptr<TUdpLine> MakeUdpLine() = 0;
};

// The system's own: the serial port device and the platform's sockets.
TLines& SystemLines();

}  // namespace vnkm
