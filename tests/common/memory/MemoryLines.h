#pragma once
// Lines in memory for the drivers: a serial device, TCP connections and UDP sockets whose far end
// is a script of steps (reply bytes, silences, a close, a drop) and, optionally, a responder that
// answers each write. Nothing waits: a silence moves the clock in place by the time it stands for,
// so tests and fuzz targets put a clock of their own in place first.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "comm/CUComm.h"
#include "comm/CUCommLines.h"

namespace vnkm::test {

class MemoryPeer {
 public:
  enum class Kind {
    Data,     // reply bytes; one TCP read takes at most one step's bytes
    Stale,    // bytes that were on the line before the request: a purge or discard drops them
    Silence,  // one read that sees nothing within its time-out
    Close,    // the peer closes the connection (TCP); nothing (serial)
    Drop,     // the connection or line fails: the next read or write fails with it
  };
  struct Step {
    Kind kind;
    std::string bytes;
  };

  void Push(Kind kind, std::string bytes = {});
  void Reply(std::string bytes) { Push(Kind::Data, std::move(bytes)); }
  // Every byte the driver wrote, in order.
  const std::string& Written() const { return written_; }
  void ClearWritten() { written_.clear(); }
  bool Idle() const { return steps_.empty(); }

  // Answers each write (the bytes of that one write call); may push steps.
  std::function<void(const std::string& written)> OnWrite;
  // Connection attempts to refuse before one succeeds; -1: refuse every one.
  int RefuseConnects = 0;
  int Connects() const { return connects_; }

 private:
  friend class MemoryDevice;
  friend class MemoryTcpLine;
  friend class MemoryUdpLine;
  void Wrote(const void* buffer, size_t count);
  bool Connect();
  void DropStale();

  std::deque<Step> steps_;
  std::string written_;
  int connects_ = 0;
};

// The serial device over a memory peer.
class MemoryDevice : public TCommDeviceBase {
 public:
  explicit MemoryDevice(MemoryPeer& peer);
  ~MemoryDevice() override;

  bool GetDeviceEnabled() override { return open_; }
  void GetName(std::string& name) override { name = "MEM"; }
  TPortType GetDevicePortType() override { return ptCOM; }
  void Open(bool async) override { open_ = true; }
  void Close() override { open_ = false; }
  void PurgeIn() override;
  // What arrives within the read time-out: the data steps in front, up to count.
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;

 private:
  MemoryPeer& peer_;
  bool open_ = false;
};

class MemoryTcpLine : public TTcpLine {
 public:
  explicit MemoryTcpLine(MemoryPeer& peer) : peer_(peer) {}
  bool Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) override;
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  intptr_t Handle() const override { return open_ ? 1 : -1; }
  int WaitForData(uint32_t timeoutMs) override;
  int64_t Read(void* buffer, uint32_t count, uint32_t timeoutMs) override;
  int64_t Write(const void* buffer, uint32_t count) override;
  bool SetKeepAlive(bool) override { return open_; }
  void SetSendTimeout(uint32_t) override {}
  uint32_t LastError() const override { return lastError_; }

 private:
  int64_t Fail(uint32_t code);

  MemoryPeer& peer_;
  bool open_ = false;
  bool peerClosed_ = false;
  uint32_t lastError_ = 0;
};

class MemoryUdpLine : public TUdpLine {
 public:
  explicit MemoryUdpLine(MemoryPeer& peer) : peer_(peer) {}
  bool Open(const std::string& host, uint16_t port) override;
  void Close() override { open_ = false; }
  bool IsOpen() const override { return open_; }
  intptr_t Handle() const override { return open_ ? 1 : -1; }
  bool SetReceiveTimeout(uint32_t timeoutMs) override;
  uint32_t ReceiveTimeout() const override { return timeoutMs_; }
  int64_t Send(const void* buffer, uint32_t count) override;
  int64_t Receive(void* buffer, uint32_t count) override;
  int Discard() override;
  uint32_t LastError() const override { return lastError_; }

 private:
  int64_t Fail(uint32_t code);

  MemoryPeer& peer_;
  bool open_ = false;
  uint32_t timeoutMs_ = 0;
  uint32_t lastError_ = 0;
};

// Every line a driver object makes goes to the one peer.
class MemoryLines : public TLines {
 public:
  explicit MemoryLines(MemoryPeer& peer) : peer_(peer) {}
  std::unique_ptr<TCommDeviceBase> MakeSerialDevice() override;
  std::unique_ptr<TTcpLine> MakeTcpLine() override;
  std::unique_ptr<TUdpLine> MakeUdpLine() override;

 private:
  MemoryPeer& peer_;
};

}  // namespace vnkm::test
