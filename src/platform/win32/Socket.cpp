/*
 * Opens, reads, writes and closes IPv4 TCP and UDP sockets through Winsock, with time limits kept
 * by select() and not by socket options. Opening by host name takes one path in each class: close
 * the old handle, start Winsock if this layer has not yet, resolve the host, create the socket,
 * and store the handle only once the rest has worked. A handle of -1 means closed and is tested
 * before the socket is used. Failures go through Fail, which records the code and yields false.
 * The started flag is shared by the whole process under a mutex.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/Socket.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/File.h"
#include "platform/win32/Errors.h"
#include "platform/win32/WinText.h"

namespace vnkm::platform {
namespace {

bool Fail() { return win32::FailWith(static_cast<uint32_t>(WSAGetLastError())); }
bool Fail(uint32_t code) { return win32::FailWith(code); }

SOCKET Sock(intptr_t handle) { return static_cast<SOCKET>(handle); }

// The layer's own start of Windows Sockets, on the first socket of the process (never when the
// module loads), undone by ReleaseSockets.
std::mutex g_startLock;
bool g_started = false;

bool EnsureStarted() {
  std::lock_guard<std::mutex> lock(g_startLock);
  if (g_started) return true;
  WSADATA data;
  int r = WSAStartup(MAKEWORD(2, 2), &data);
  // WSAStartup returns its error code directly, as WSAGetLastError cannot be relied on before a
  // start has succeeded. The flag stays false, so the next socket tries again.
  if (r != 0) return Fail(static_cast<uint32_t>(r));
  g_started = true;
  return true;
}

// A point in time that waits count down to; 0 ms with `endless` is no limit at all.
class Deadline {
 public:
  // With zeroIsEndless false, 0 ms is a deadline already reached, which makes Wait a single poll.
  // The steady clock keeps a change of the system time from stretching or cutting the wait.
  Deadline(uint32_t timeoutMs, bool zeroIsEndless)
      : endless_(zeroIsEndless && timeoutMs == 0),
        end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)) {}

  bool Endless() const { return endless_; }
  // The milliseconds left, rounded up so a wait never ends early.
  long LeftMs() const {
    auto left = end_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    // With 0.2 ms left this gives 1, not 0, since Wait takes 0 as expired.
    return static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }

 private:
  bool endless_;
  std::chrono::steady_clock::time_point end_;
};

// 1 when the socket is ready (or failed: a refused connect shows in the error set), 0 when the
// deadline passed, -1 on failure. select() may return early; the wait goes on to the deadline.
int Wait(SOCKET s, bool forWrite, const Deadline& deadline) {
  for (;;) {
    fd_set ready;
    fd_set errors;
    FD_ZERO(&ready);
    FD_ZERO(&errors);
    FD_SET(s, &ready);
    FD_SET(s, &errors);
    timeval tv{};
    timeval* limit = nullptr;
    long ms = 0;
    if (!deadline.Endless()) {
      // 2500 ms becomes 2 s and 500000 us. For an endless deadline limit stays null, which makes
      // select() block until something happens.
      ms = deadline.LeftMs();
      tv.tv_sec = ms / 1000;
      tv.tv_usec = (ms % 1000) * 1000;
      limit = &tv;
    }
    int r = ::select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &errors, limit);
    if (r == SOCKET_ERROR) return Fail(), -1;
    if (r > 0) return 1;
    if (ms == 0 || deadline.LeftMs() == 0) return 0;
  }
}

// Takes the first IPv4 result and fills in the port itself, as the lookup gets no service name.
// address is written only when a result is found.
bool Resolve(const std::string& host, uint16_t port, int type, sockaddr_in& address) {
  if (host.empty()) return Fail(sockerr::DestAddressRequired);
  // c_str() would end at an embedded NUL and look up a shorter name than the caller gave.
  if (host.find('\0') != std::string::npos) return Fail(sockerr::HostNotFound);
  ADDRINFOW hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = type;
  ADDRINFOW* found = nullptr;
  int r = ::GetAddrInfoW(win32::Wide(host).c_str(), nullptr, &hints, &found);
  if (r != 0) return Fail(static_cast<uint32_t>(r));
  bool ok = false;
  for (ADDRINFOW* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      std::memcpy(&address, a->ai_addr, sizeof address);
      address.sin_port = htons(port);
      ok = true;
      break;
    }
  }
  ::FreeAddrInfoW(found);
  return ok || Fail(sockerr::HostNotFound);
}

uint16_t LocalPortOf(intptr_t handle) {
  sockaddr_in address{};
  int length = sizeof address;
  if (handle == -1 || ::getsockname(Sock(handle), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

void CloseSocket(intptr_t& handle) {
  if (handle != -1) {
    ::closesocket(Sock(handle));
    handle = -1;
  }
}

// A record cuts into Nagle's wait for the acknowledgement of the last one otherwise.
void SetNoDelay(SOCKET s) {
  BOOL on = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

bool SetBlocking(SOCKET s, bool blocking) {
  u_long nonBlocking = blocking ? 0 : 1;
  return ::ioctlsocket(s, FIONBIO, &nonBlocking) == 0 || Fail();
}

// Winsock lengths are int: 3000000000 becomes 2147483647 instead of a negative number. Write loops
// for the rest; the other callers make one call and return what it took.
int Clamp(uint32_t count) { return static_cast<int>(std::min<uint32_t>(count, INT_MAX)); }

// The answer that nothing listens on a datagram's port: Windows reports it as a reset; Wine, as the
// system under it does, as a refusal, which Windows never gives for a datagram socket.
bool FailDatagram() {
  uint32_t code = static_cast<uint32_t>(WSAGetLastError());
  return Fail(code == sockerr::ConnRefused ? sockerr::ConnReset : code);
}

int64_t ReceiveDatagram(SOCKET s, void* buffer, uint32_t count, uint32_t timeoutMs, sockaddr_in* from) {
  Deadline deadline(timeoutMs, true);
  int w = Wait(s, false, deadline);
  if (w < 0) return -1;
  if (w == 0) return Fail(sockerr::TimedOut), -1;
  int length = sizeof(sockaddr_in);
  // A datagram larger than the buffer fails with WSAEMSGSIZE, its first bytes in the buffer.
  int n = ::recvfrom(s, static_cast<char*>(buffer), Clamp(count), 0, reinterpret_cast<sockaddr*>(from),
                     from ? &length : nullptr);
  if (n == SOCKET_ERROR) return FailDatagram(), -1;
  return n;
}

// What has arrived of a stream, waiting until the deadline for the first of it.
int64_t ReadWithin(intptr_t handle, void* buffer, uint32_t count, const Deadline& deadline) {
  if (handle == -1) return Fail(sockerr::NotSocket), -1;
  if (count == 0) return 0;
  int w = Wait(Sock(handle), false, deadline);
  if (w < 0) return -1;
  if (w == 0) return Fail(sockerr::TimedOut), -1;
  int n = ::recv(Sock(handle), static_cast<char*>(buffer), Clamp(count), 0);
  if (n == SOCKET_ERROR) return Fail(), -1;
  return n;
}

}  // namespace

// Separate from EnsureStarted: Winsock counts successful starts, so each success here needs its
// own SocketsCleanup and leaves g_started alone. Returns WSAStartup's code, 0 for success.
int SocketsStartup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 0), &data);
}

void SocketsCleanup() { WSACleanup(); }

// Gives back only the start made by EnsureStarted and does nothing if there was none. Sockets
// still open stop working once the last start is undone; a later Connect, Listen or Attach starts
// Winsock again.
void ReleaseSockets() {
  std::lock_guard<std::mutex> lock(g_startLock);
  if (g_started) {
    WSACleanup();
    g_started = false;
  }
}

bool IsConnectionDropped(uint32_t code) {
  return code == sockerr::NetnameDeleted || code == sockerr::NetReset || code == sockerr::ConnAborted ||
         code == sockerr::ConnReset;
}

// --- TCP ---

TcpSocket::~TcpSocket() { Close(); }

TcpSocket::TcpSocket(TcpSocket&& other) noexcept
    : handle_(other.handle_), receiveTimeoutMs_(other.receiveTimeoutMs_), sendTimeoutMs_(other.sendTimeoutMs_) {
  other.handle_ = -1;
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    receiveTimeoutMs_ = other.receiveTimeoutMs_;
    sendTimeoutMs_ = other.sendTimeoutMs_;
    other.handle_ = -1;
  }
  return *this;
}

// Connects in non-blocking mode so the deadline can end the attempt, then returns the socket to
// blocking mode. The old connection is closed first, so a failure leaves the object closed. The
// receive and send timeouts are kept.
bool TcpSocket::Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) {
  Close();
  if (!EnsureStarted()) return false;
  sockaddr_in address{};
  if (!Resolve(host, port, SOCK_STREAM, address)) return false;
  // Starts after the name lookup, whose time is therefore not counted in timeoutMs.
  Deadline deadline(timeoutMs, false);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return Fail();
  SetNoDelay(s);
  bool ok = SetBlocking(s, false);
  if (ok && ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      ok = Fail();
    } else {
      int w = Wait(s, true, deadline);
      if (w < 0) {
        ok = false;
      } else if (w == 0) {
        ok = Fail(sockerr::TimedOut);
      } else {
        // Readiness only says that the attempt has ended; SO_ERROR tells how, with 0 for connected
        // and otherwise the code to report.
        int error = 0;
        int length = sizeof error;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
          ok = Fail();
        } else if (error != 0) {
          ok = Fail(static_cast<uint32_t>(error));
        }
      }
    }
  }
  if (ok) ok = SetBlocking(s, true);
  if (!ok) {
    ::closesocket(s);
    return false;
  }
  handle_ = static_cast<intptr_t>(s);
  return true;
}

void TcpSocket::Close() { CloseSocket(handle_); }

// Linger switched on with a time of 0 makes closesocket drop unsent data and reset the connection,
// where a plain Close lets the system go on sending what is queued.
void TcpSocket::Abort() {
  if (handle_ == -1) return;
  linger l{};
  l.l_onoff = 1;
  l.l_linger = 0;
  ::setsockopt(Sock(handle_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  Close();
}

bool TcpSocket::IsOpen() const { return handle_ != -1; }

uint16_t TcpSocket::LocalPort() const { return LocalPortOf(handle_); }

// Returns 1 for ready, 0 when time ran out and -1 on failure; 0 records no error code. Ready
// includes a connection the peer has closed, which the next Read reports as 0.
int TcpSocket::WaitForData(uint32_t timeoutMs) {
  if (!IsOpen()) return Fail(sockerr::NotSocket), -1;
  return Wait(Sock(handle_), false, Deadline(timeoutMs, false));
}

int64_t TcpSocket::Read(void* buffer, uint32_t count) {
  return ReadWithin(handle_, buffer, count, Deadline(receiveTimeoutMs_, true));
}

int64_t TcpSocket::Read(void* buffer, uint32_t count, uint32_t timeoutMs) {
  return ReadWithin(handle_, buffer, count, Deadline(timeoutMs, false));
}

// Sends until count bytes are taken or the one deadline for the whole call passes. On a timeout it
// returns the bytes sent so far, with TimedOut recorded: 6000 of 10000 gives 6000, so callers must
// compare the result with count. Another failure gives -1 even when part has gone out.
int64_t TcpSocket::Write(const void* buffer, uint32_t count) {
  if (!IsOpen()) return Fail(sockerr::NotSocket), -1;
  SOCKET s = Sock(handle_);
  // Non-blocking for the loop, so that a full send buffer meets the deadline instead of a block.
  if (!SetBlocking(s, false)) return -1;
  const char* p = static_cast<const char*>(buffer);
  Deadline deadline(sendTimeoutMs_, false);
  uint32_t done = 0;
  bool failed = false;
  while (done < count) {
    int n = ::send(s, p + done, Clamp(count - done), 0);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) {
      Fail();
      failed = true;
      break;
    }
    int w = Wait(s, true, deadline);
    if (w < 0) {
      failed = true;
      break;
    }
    if (w == 0) {
      Fail(sockerr::TimedOut);
      break;
    }
  }
  // SetBlocking records a code of its own if it fails, so the code from the loop is saved and put
  // back.
  uint32_t code = LastErrorCode();
  SetBlocking(s, true);
  win32::SetLastError(code);
  return failed ? int64_t{-1} : int64_t{done};
}

bool TcpSocket::SetKeepAlive(bool on) {
  if (!IsOpen()) return Fail(sockerr::NotSocket);
  BOOL value = on ? TRUE : FALSE;
  return ::setsockopt(Sock(handle_), SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&value),
                      sizeof value) == 0 ||
         Fail();
}

// Kept in the object and applied by Read through its deadline; no socket option is set. 0 means no
// limit.
bool TcpSocket::SetReceiveTimeout(uint32_t timeoutMs) {
  if (!IsOpen()) return Fail(sockerr::NotSocket);
  receiveTimeoutMs_ = timeoutMs;
  return true;
}

// 0 selects the default rather than no limit, since Write would take 0 as a deadline already
// passed.
void TcpSocket::SetSendTimeout(uint32_t timeoutMs) {
  sendTimeoutMs_ = timeoutMs == 0 ? kDefaultSendTimeoutMs : timeoutMs;
}

TcpListener::~TcpListener() { Close(); }

bool TcpListener::Listen(const std::string& host, uint16_t port, int backlog) {
  Close();
  if (!EnsureStarted()) return false;
  sockaddr_in address{};
  if (!Resolve(host, port, SOCK_STREAM, address)) return false;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return Fail();
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(s, backlog) != 0) {
    // Recorded before closesocket, which could replace Winsock's last error.
    Fail();
    ::closesocket(s);
    return false;
  }
  handle_ = static_cast<intptr_t>(s);
  return true;
}

void TcpListener::Close() { CloseSocket(handle_); }

bool TcpListener::IsOpen() const { return handle_ != -1; }

uint16_t TcpListener::Port() const { return LocalPortOf(handle_); }

bool TcpListener::Accept(TcpSocket& connection, uint32_t timeoutMs) {
  if (!IsOpen()) return Fail(sockerr::NotSocket);
  int w = Wait(Sock(handle_), false, Deadline(timeoutMs, false));
  if (w < 0) return false;
  if (w == 0) return Fail(sockerr::TimedOut);
  SOCKET s = ::accept(Sock(handle_), nullptr, nullptr);
  if (s == INVALID_SOCKET) return Fail();
  SetNoDelay(s);
  // The old connection is closed only now, so a timeout or failed accept leaves it as it was. Its
  // timeouts stay and apply to the new one.
  connection.Close();
  connection.handle_ = static_cast<intptr_t>(s);
  return true;
}

// --- UDP ---

UdpSocket::~UdpSocket() { Close(); }

// A datagram socket connected (Open) or bound (Bind) to the address.
bool UdpSocket::Attach(const std::string& host, uint16_t port, bool bindIt) {
  Close();
  if (!EnsureStarted()) return false;
  sockaddr_in address{};
  if (!Resolve(host, port, SOCK_DGRAM, address)) return false;
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return Fail();
  const auto* target = reinterpret_cast<const sockaddr*>(&address);
  // connect on a datagram socket sends nothing: it fixes the peer for Send and lets only that
  // peer's datagrams in.
  if ((bindIt ? ::bind(s, target, sizeof address) : ::connect(s, target, sizeof address)) != 0) {
    Fail();
    ::closesocket(s);
    return false;
  }
  handle_ = static_cast<intptr_t>(s);
  // A timeout belongs to one opening: SetReceiveTimeout has to be called after Open or Bind, and
  // again after each reopening.
  receiveTimeoutMs_ = 0;
  return true;
}

bool UdpSocket::Open(const std::string& host, uint16_t port) { return Attach(host, port, false); }
bool UdpSocket::Bind(const std::string& host, uint16_t port) { return Attach(host, port, true); }

void UdpSocket::Close() { CloseSocket(handle_); }

bool UdpSocket::IsOpen() const { return handle_ != -1; }

uint16_t UdpSocket::LocalPort() const { return LocalPortOf(handle_); }

bool UdpSocket::SetReceiveTimeout(uint32_t timeoutMs) {
  if (!IsOpen()) return Fail(sockerr::NotSocket);
  receiveTimeoutMs_ = timeoutMs;
  return true;
}

int64_t UdpSocket::Send(const void* buffer, uint32_t count) {
  if (!IsOpen()) return Fail(sockerr::NotSocket), -1;
  int n = ::send(Sock(handle_), static_cast<const char*>(buffer), Clamp(count), 0);
  if (n == SOCKET_ERROR) return FailDatagram(), -1;
  return n;
}

int64_t UdpSocket::SendTo(const void* buffer, uint32_t count, const std::string& host, uint16_t port) {
  if (!IsOpen()) return Fail(sockerr::NotSocket), -1;
  sockaddr_in address{};
  if (!Resolve(host, port, SOCK_DGRAM, address)) return -1;
  int n = ::sendto(Sock(handle_), static_cast<const char*>(buffer), Clamp(count), 0,
                   reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (n == SOCKET_ERROR) return FailDatagram(), -1;
  return n;
}

int64_t UdpSocket::Receive(void* buffer, uint32_t count) {
  if (!IsOpen()) return Fail(sockerr::NotSocket), -1;
  return ReceiveDatagram(Sock(handle_), buffer, count, receiveTimeoutMs_, nullptr);
}

int64_t UdpSocket::ReceiveFrom(void* buffer, uint32_t count, std::string* host, uint16_t* port) {
  if (!IsOpen()) return Fail(sockerr::NotSocket), -1;
  sockaddr_in from{};
  int64_t n = ReceiveDatagram(Sock(handle_), buffer, count, receiveTimeoutMs_, &from);
  // An oversized datagram returns -1, yet its sender is known and is given out as well; after
  // other failures host and port keep their old values.
  if (n >= 0 || LastErrorCode() == sockerr::MessageSize) {
    const auto* b = reinterpret_cast<const unsigned char*>(&from.sin_addr);
    if (host) {
      *host = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
              std::to_string(b[3]);
    }
    if (port) *port = ntohs(from.sin_port);
  }
  return n;
}

// Empties the receive queue without waiting and returns how many datagrams were dropped, not
// bytes: with three queued it returns 3, and a closed socket gives 0.
int UdpSocket::Discard() {
  if (!IsOpen()) return 0;
  // Bounded: a peer that sends without pause must not keep the caller here.
  constexpr int kMost = 4096;
  int dropped = 0;
  for (int i = 0; i < kMost; ++i) {
    if (Wait(Sock(handle_), false, Deadline(0, false)) != 1) break;
    char byte;
    int n = ::recv(Sock(handle_), &byte, 1, 0);
    // The rest of a larger datagram goes with it (WSAEMSGSIZE); another failure is a network
    // error reported once (a refused earlier datagram): gone now as well.
    if (n >= 0 || WSAGetLastError() == WSAEMSGSIZE) ++dropped;
  }
  return dropped;
}

}  // namespace vnkm::platform
