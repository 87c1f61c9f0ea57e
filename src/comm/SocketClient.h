#pragma once
// The socket components that the network drivers are written against: a blocking TCP client with
// a stream over its connection, and a blocking UDP socket connected to one peer. Failures carry
// their Windows Sockets code; callers test the number (platform::IsConnectionDropped), never the
// text.

#include <cstdint>
#include <functional>
#include <string>

#include <memory>

#include "comm/CUCommLines.h"
#include "platform/Socket.h"
#include "support/Exceptions.h"

namespace vnkm {

// A failed socket call: "Windows socket error: <system message> (<code>), on API '<api>'".
class EWinSocketError : public Exception {
 public:
  EWinSocketError(uint32_t code, std::string api);
  uint32_t Code() const noexcept { return code_; }
  const std::string& Api() const noexcept { return api_; }
  // The peer or the network dropped the connection.
  bool IsConnectionDropped() const noexcept { return platform::IsConnectionDropped(code_); }

 private:
  uint32_t code_;
  std::string api_;
};

enum class TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept, eeLookup };

// Sees a failure of the client before it is raised; setting the code to 0 swallows it.
using TSocketErrorHandler = std::function<void(TErrorEvent event, uint32_t& errorCode)>;

class TClientSocket {
 public:
  static constexpr uint32_t kDefaultConnectTimeoutMs = 5000;

  // line: the connection to use; the platform's socket when null.
  explicit TClientSocket(std::unique_ptr<TTcpLine> line = nullptr);
  TClientSocket(const TClientSocket&) = delete;
  TClientSocket& operator=(const TClientSocket&) = delete;

  // An IPv4 address or a name; takes effect at the next Open.
  const std::string& Host() const { return host_; }
  void SetHost(const std::string& host) { host_ = host; }
  uint16_t Port() const { return port_; }
  void SetPort(uint16_t port) { port_ = port; }
  uint32_t ConnectTimeout() const { return connectTimeoutMs_; }
  void SetConnectTimeout(uint32_t timeoutMs) { connectTimeoutMs_ = timeoutMs; }

  // Called for the failures of Open; the stream raises its own whatever the handler does, so that
  // a dropped connection is always seen.
  void SetOnError(TSocketErrorHandler handler) { onError_ = std::move(handler); }

  // Connects (closing an open connection first), within the connect time-out. A failure raises
  // EWinSocketError unless the error handler swallows it; then the result is false.
  bool Open();
  void Close();
  bool Active() const { return line_->IsOpen(); }
  bool Connected() const { return line_->IsOpen(); }
  intptr_t Handle() const { return line_->Handle(); }
  // SO_KEEPALIVE on the open connection; false (and the code in LastError) when it fails.
  bool SetKeepAlive(bool on);
  // The code of the last failure of this socket or its stream, 0 when there was none.
  uint32_t LastError() const { return lastError_; }

 private:
  friend class TWinSocketStream;
  // Raises the failure of api unless the handler swallows it; returns false then.
  bool Failed(TErrorEvent event, const char* api);

  std::string host_;
  uint16_t port_ = 0;
  uint32_t connectTimeoutMs_ = kDefaultConnectTimeoutMs;
  TSocketErrorHandler onError_;
  std::unique_ptr<TTcpLine> line_;
  uint32_t lastError_ = 0;
};

// A stream over the client's connection, whichever it is at the time of each call. Made with the
// client (before it connects) and used for every connection the client makes.
class TWinSocketStream {
 public:
  TWinSocketStream(TClientSocket& socket, uint32_t timeoutMs) : socket_(socket), timeoutMs_(timeoutMs) {}
  TWinSocketStream(const TWinSocketStream&) = delete;
  TWinSocketStream& operator=(const TWinSocketStream&) = delete;

  uint32_t TimeOut() const { return timeoutMs_; }
  void SetTimeOut(uint32_t timeoutMs) { timeoutMs_ = timeoutMs; }

  // Whether data (or the peer's close) is there within the time.
  bool WaitForData(uint32_t timeoutMs);
  // What has arrived, up to count, waiting at most the stream's time-out: 0 after the time-out and
  // when the peer has closed. One read is not a whole reply: a reply comes in pieces.
  int32_t Read(void* buffer, int32_t count);
  // Sends the bytes, waiting at most the stream's time-out: the count, or the bytes that went out
  // before the time-out (0 when none did).
  int32_t Write(const void* buffer, int32_t count);

 private:
  [[noreturn]] void Raise(const char* api);
  [[noreturn]] void Raise(const char* api, uint32_t code);

  TClientSocket& socket_;
  uint32_t timeoutMs_;
};

// A datagram socket connected to one peer. Its failures raise nothing: Open reports them in its
// result and the connected state, the transfers in -1, and the code stays in LastError.
class TUdpSocket {
 public:
  // line: the socket to use; the platform's when null.
  explicit TUdpSocket(std::unique_ptr<TUdpLine> line = nullptr);
  TUdpSocket(const TUdpSocket&) = delete;
  TUdpSocket& operator=(const TUdpSocket&) = delete;

  const std::string& RemoteHost() const { return remoteHost_; }
  void SetRemoteHost(const std::string& host) { remoteHost_ = host; }
  // The port as the host gave it; Open takes a decimal number of 0 to 65535.
  const std::string& RemotePort() const { return remotePort_; }
  void SetRemotePort(const std::string& port) { remotePort_ = port; }

  // Opens a socket connected to RemoteHost:RemotePort (closing an open one first); datagrams from
  // any other sender are dropped by the system.
  bool Open();
  void Close();
  bool Active() const { return line_->IsOpen(); }
  bool Connected() const { return line_->IsOpen(); }
  intptr_t Handle() const { return line_->Handle(); }

  // The receive time-out (SO_RCVTIMEO's meaning: 0 waits without end); fails when not open.
  bool SetReceiveTimeout(uint32_t timeoutMs);
  // 0 when not open, as a failed read of the option counts.
  uint32_t ReceiveTimeout() const { return line_->IsOpen() ? line_->ReceiveTimeout() : 0; }

  // Bytes sent, or -1.
  int32_t SendBuf(const void* buffer, int32_t count);
  // One datagram: its size, or -1 on failure, time-out (10060) or a datagram larger than count
  // (10040).
  int32_t ReceiveBuf(void* buffer, int32_t count);
  // Drops the datagrams already waiting, so that a late answer never answers the next request.
  int Discard();
  uint32_t LastError() const { return lastError_; }

 private:
  int32_t Failed();

  std::string remoteHost_;
  std::string remotePort_;
  std::unique_ptr<TUdpLine> line_;
  uint32_t lastError_ = 0;
};

}  // namespace vnkm
