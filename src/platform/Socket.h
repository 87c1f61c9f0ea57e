#pragma once
// Blocking TCP and UDP sockets over IPv4 for the network scales, and the listening side that the
// tests and emulators use. Errors are Windows Sockets codes on both builds (10060 time-out, 10061
// refused, 10054 reset, ...), in LastErrorCode(); their texts come from SystemErrorMessage().
// Every wait is bounded by the time-out given; every TCP socket sends with TCP_NODELAY and never
// raises SIGPIPE.

#include <cstdint>
#include <string>

namespace vnkm::platform {

// The codes this layer reports itself (the system reports others as well).
namespace sockerr {
constexpr uint32_t NetnameDeleted = 64;  // ERROR_NETNAME_DELETED: the class library's dropped link
constexpr uint32_t NotSocket = 10038;     // a closed socket
constexpr uint32_t DestAddressRequired = 10039;  // no host given
constexpr uint32_t MessageSize = 10040;   // a datagram larger than the buffer
constexpr uint32_t Invalid = 10022;
constexpr uint32_t NetReset = 10052;
constexpr uint32_t ConnAborted = 10053;
constexpr uint32_t ConnReset = 10054;
constexpr uint32_t TimedOut = 10060;
constexpr uint32_t ConnRefused = 10061;
constexpr uint32_t HostNotFound = 11001;
}  // namespace sockerr

// WSAStartup(2.0) / WSACleanup on Windows, counted by the system: each 0 from SocketsStartup needs
// one SocketsCleanup. Nothing to do on posix (0).
int SocketsStartup();
void SocketsCleanup();
// The sockets below start Windows Sockets on their first use, once per process; this undoes that
// start when the module unloads. Nothing on posix.
void ReleaseSockets();

// A connection that the peer or the network dropped: Windows 64 and the resets and aborts.
bool IsConnectionDropped(uint32_t code);

class TcpSocket {
 public:
  static constexpr uint32_t kDefaultSendTimeoutMs = 5000;

  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;

  // host: an IPv4 address or a name. Never waits past the time-out (10060 then).
  bool Connect(const std::string& host, uint16_t port, uint32_t timeoutMs);
  void Close();
  // Closes with a reset instead of an orderly close: the peer sees the connection dropped.
  void Abort();
  bool IsOpen() const;
  intptr_t Handle() const { return handle_; }
  uint16_t LocalPort() const;

  // 1 when data (or the peer's close) is there, 0 after the time-out (0 ms: no wait), -1 on failure.
  int WaitForData(uint32_t timeoutMs);
  // Bytes received (at most count, whatever has arrived), 0 when the peer has closed, -1 on failure
  // or when nothing came within the receive time-out (10060).
  int64_t Read(void* buffer, uint32_t count);
  // The same within timeoutMs, whatever the receive time-out; 0 ms takes only what is there.
  int64_t Read(void* buffer, uint32_t count, uint32_t timeoutMs);
  // Sends until every byte is out: the count. When the send time-out passes first, the bytes that
  // did go out (fewer than count, with 10060); -1 when the system call fails.
  int64_t Write(const void* buffer, uint32_t count);

  bool SetKeepAlive(bool on);
  // 0: wait without end. Fails on a closed socket, as the socket option would.
  bool SetReceiveTimeout(uint32_t timeoutMs);
  uint32_t ReceiveTimeout() const { return receiveTimeoutMs_; }
  // 0: kDefaultSendTimeoutMs; a write never waits without end.
  void SetSendTimeout(uint32_t timeoutMs);
  uint32_t SendTimeout() const { return sendTimeoutMs_; }

 private:
  friend class TcpListener;
  intptr_t handle_ = -1;
  uint32_t receiveTimeoutMs_ = 0;
  uint32_t sendTimeoutMs_ = kDefaultSendTimeoutMs;
};

class TcpListener {
 public:
  TcpListener() = default;
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // port 0: any free port, see Port().
  bool Listen(const std::string& host, uint16_t port, int backlog);
  void Close();
  bool IsOpen() const;
  uint16_t Port() const;
  // The next connection, within the time-out (10060 then).
  bool Accept(TcpSocket& connection, uint32_t timeoutMs);

 private:
  intptr_t handle_ = -1;
};

class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // A datagram socket connected to the peer: datagrams from anyone else never arrive.
  bool Open(const std::string& host, uint16_t port);
  // An unconnected socket on a local address (port 0: any free port), for a peer that answers
  // whoever sent.
  bool Bind(const std::string& host, uint16_t port);
  void Close();
  bool IsOpen() const;
  intptr_t Handle() const { return handle_; }
  uint16_t LocalPort() const;

  // 0: wait without end. Fails on a closed socket.
  bool SetReceiveTimeout(uint32_t timeoutMs);
  uint32_t ReceiveTimeout() const { return receiveTimeoutMs_; }

  // A datagram to a port where nothing listens makes the next call fail with 10054, the number
  // Windows gives (posix: ECONNREFUSED).

  // The bytes sent (a datagram goes whole), or -1.
  int64_t Send(const void* buffer, uint32_t count);
  int64_t SendTo(const void* buffer, uint32_t count, const std::string& host, uint16_t port);
  // One datagram: its size, or -1 on failure or time-out (10060). A datagram larger than count is
  // -1 with 10040 on both builds, with its first count bytes in the buffer.
  int64_t Receive(void* buffer, uint32_t count);
  // As Receive, with the sender's address.
  int64_t ReceiveFrom(void* buffer, uint32_t count, std::string* host, uint16_t* port);
  // Drops every datagram already waiting (and a pending network error); the number dropped.
  int Discard();

 private:
  bool Attach(const std::string& host, uint16_t port, bool bindIt);

  intptr_t handle_ = -1;
  uint32_t receiveTimeoutMs_ = 0;
};

}  // namespace vnkm::platform
