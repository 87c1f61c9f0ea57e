/*
 * Puts the platform's TCP and UDP sockets behind the line interfaces and hands them out, with the
 * serial device, through one factory. A line owns its socket and passes calls straight to it; when
 * a result means failure, the system's error code is copied into the line. A success does not
 * clear that code, so LastError tells something only right after a failed call.
 */
#include "comm/CUCommLines.h"

#include "comm/CUCommDevCOM.h"
#include "platform/File.h"
#include "platform/Socket.h"

namespace vnkm {
namespace {

// The code of a failure is taken right after the call, before anything else can change it.
class SystemTcpLine : public TTcpLine {
 public:
  bool Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) override {
    return Check(socket_.Connect(host, port, timeoutMs));
  }
  void Close() override { socket_.Close(); }
  bool IsOpen() const override { return socket_.IsOpen(); }
  intptr_t Handle() const override { return socket_.Handle(); }
  int WaitForData(uint32_t timeoutMs) override {
    int ready = socket_.WaitForData(timeoutMs);
    // A time-out answers 0 and is no failure here, so the code kept from before stays.
    if (ready < 0) Failed();
    return ready;
  }
  int64_t Read(void* buffer, uint32_t count, uint32_t timeoutMs) override {
    return Checked(socket_.Read(buffer, count, timeoutMs));
  }
  int64_t Write(const void* buffer, uint32_t count) override {
    // Of 10 bytes, a result of 4 and one of -1 both record a code, yet the caller still gets the 4
    // or the -1 itself.
    int64_t n = socket_.Write(buffer, count);
    // A write cut short by its time-out leaves the code too.
    if (n < static_cast<int64_t>(count)) Failed();
    return n;
  }
  bool SetKeepAlive(bool on) override { return Check(socket_.SetKeepAlive(on)); }
  void SetSendTimeout(uint32_t timeoutMs) override { socket_.SetSendTimeout(timeoutMs); }
  uint32_t LastError() const override { return lastError_; }

 private:
  void Failed() { lastError_ = platform::LastErrorCode(); }
  bool Check(bool ok) {
    if (!ok) Failed();
    return ok;
  }
  // Zero passes as a success: for Read it is the peer's close, which records no code.
  int64_t Checked(int64_t n) {
    if (n < 0) Failed();
    return n;
  }

  platform::TcpSocket socket_;
  uint32_t lastError_ = 0;
};

class SystemUdpLine : public TUdpLine {
 public:
  bool Open(const std::string& host, uint16_t port) override { return Check(socket_.Open(host, port)); }
  void Close() override { socket_.Close(); }
  bool IsOpen() const override { return socket_.IsOpen(); }
  intptr_t Handle() const override { return socket_.Handle(); }
  bool SetReceiveTimeout(uint32_t timeoutMs) override { return Check(socket_.SetReceiveTimeout(timeoutMs)); }
  uint32_t ReceiveTimeout() const override { return socket_.ReceiveTimeout(); }
  // Unlike the TCP write, only a negative result records a code here; a short count does not.
  int64_t Send(const void* buffer, uint32_t count) override { return Checked(socket_.Send(buffer, count)); }
  int64_t Receive(void* buffer, uint32_t count) override { return Checked(socket_.Receive(buffer, count)); }
  int Discard() override { return socket_.Discard(); }
  uint32_t LastError() const override { return lastError_; }

 private:
  bool Check(bool ok) {
    if (!ok) lastError_ = platform::LastErrorCode();
    return ok;
  }
  int64_t Checked(int64_t n) {
    if (n < 0) lastError_ = platform::LastErrorCode();
    return n;
  }

  platform::UdpSocket socket_;
  uint32_t lastError_ = 0;
};

class SystemLinesImpl : public TLines {
 public:
  // Each call makes a new object that the caller owns, so drivers share no line.
  std::unique_ptr<TCommDeviceBase> MakeSerialDevice() override { return std::make_unique<TCommDeviceCOM>(); }
  std::unique_ptr<TTcpLine> MakeTcpLine() override { return std::make_unique<SystemTcpLine>(); }
  std::unique_ptr<TUdpLine> MakeUdpLine() override { return std::make_unique<SystemUdpLine>(); }
};

}  // namespace

TLines& SystemLines() {
  // Built on the first call, which the language makes safe between threads; it has no fields, so
  // callers can share it.
  static SystemLinesImpl lines;
  return lines;
}

}  // namespace vnkm
