/*
 * Gives blocking-style TCP and UDP over IPv4 with millisecond time limits, reporting failures as
 * Windows socket codes. Host names go through Resolve, and the resulting descriptor is kept in an
 * object's handle_, where -1 means closed. Reads, accepts and TCP writes first or on demand wait
 * in poll() against a Deadline, then make one attempt, and go back to waiting if it found nothing.
 * Failures store a code as the last error and then return false or -1, so callers read that code
 * right after the failed call. A socket must be opened, connected, bound or accepted before data
 * can move.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/File.h"
#include "platform/posix/Errors.h"
#include "platform/posix/PosixText.h"

namespace vnkm::platform {
namespace {

// Reads errno, so it must run before any other call that could change it, such as close().
bool Fail() { return posix::FailSocketErrno(); }

// The constant false lets a caller write `return Fail(code)`, or `return Fail(code), -1` where the
// result is a number.
bool Fail(uint32_t code) {
  posix::SetLastError(code);
  return false;
}

int Fd(intptr_t handle) { return static_cast<int>(handle); }

// A point in time that waits count down to; 0 ms with `endless` is no limit at all.
class Deadline {
 public:
  // The end is fixed at construction, so one Deadline passed through several waits limits their
  // total. With zeroIsEndless false, 0 ms means a single look without waiting. The steady clock
  // keeps changes of the system time from moving the end.
  Deadline(uint32_t timeoutMs, bool zeroIsEndless)
      : endless_(zeroIsEndless && timeoutMs == 0),
        end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)) {}

  // For poll(): -1 without limit, else the milliseconds left, rounded up so a wait never ends early.
  int PollMs() const {
    if (endless_) return -1;
    auto left = end_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }

 private:
  bool endless_;
  std::chrono::steady_clock::time_point end_;
};

// 1 when the socket is ready for the events, 0 when the deadline passed, -1 on failure.
int Wait(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // Recomputed each round, so signals can't stretch the wait: interrupted 300 ms into a 1000 ms
    // limit, the next poll() gets about 700.
    int ms = deadline.PollMs();
    int r = ::poll(&p, 1, ms);
    if (r > 0) return 1;
    if (r == 0) return 0;
    if (errno != EINTR) return Fail(), -1;
    // An interrupted poll that had no time left counts as a timeout instead of looping again.
    if (ms == 0) return 0;
  }
}

// Turns getaddrinfo() results, which are not errno values, into Windows codes. Only EAI_SYSTEM
// leaves its cause in errno, so this must be called straight after the lookup.
uint32_t AddressError(int eai) {
  switch (eai) {
    case EAI_NONAME: return sockerr::HostNotFound;
    case EAI_AGAIN: return 11002;     // WSATRY_AGAIN
    case EAI_FAIL: return 11003;      // WSANO_RECOVERY
#ifdef EAI_NODATA
    case EAI_NODATA: return 11004;    // WSANO_DATA
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return 11004;
#endif
    case EAI_SERVICE: return 10109;   // WSATYPE_NOT_FOUND
    case EAI_MEMORY: return 8;        // WSA_NOT_ENOUGH_MEMORY
    case EAI_FAMILY: return 10047;    // WSAEAFNOSUPPORT
    case EAI_SOCKTYPE: return 10044;  // WSAESOCKTNOSUPPORT
    case EAI_SYSTEM: return posix::SocketErrorFromErrno(errno);
    default: return sockerr::Invalid;
  }
}

// Fills address with the first IPv4 result; later results are not tried if that one can't be
// reached. The lookup blocks for as long as the resolver takes, outside any Deadline.
bool Resolve(const std::string& host, uint16_t port, int type, sockaddr_in& address) {
  if (host.empty()) return Fail(sockerr::DestAddressRequired);
  // c_str() would end at an embedded NUL, and a shortened, different name would be looked up.
  if (posix::HasNul(host)) return Fail(sockerr::HostNotFound);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = type;
  addrinfo* found = nullptr;
  // No service name is passed, so the port in the results is unset and is filled in below, in
  // network byte order.
  int r = ::getaddrinfo(Cp1251ToUtf8(host).c_str(), nullptr, &hints, &found);
  if (r != 0) return Fail(AddressError(r));
  bool ok = false;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      std::memcpy(&address, a->ai_addr, sizeof address);
      address.sin_port = htons(port);
      ok = true;
      break;
    }
  }
  ::freeaddrinfo(found);
  return ok || Fail(sockerr::HostNotFound);
}

// Asks the kernel, so after binding to port 0 it gives the port that was actually assigned.
// Returns 0 when closed or on failure, without touching the last error.
uint16_t LocalPortOf(intptr_t handle) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (handle < 0 || ::getsockname(Fd(handle), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

void CloseFd(intptr_t& handle) {
  if (handle >= 0) {
    ::close(Fd(handle));
    // Resetting the caller's handle makes a second close do nothing; otherwise it could hit an
    // unrelated descriptor that had reused the number.
    handle = -1;
  }
}

// A record cuts into Nagle's wait for the acknowledgement of the last one otherwise.
void SetNoDelay(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Reads the flags first and changes just O_NONBLOCK, keeping the others as they were.
bool SetBlocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Fail();
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0 || Fail();
}

// EINTR is included because the answer is the same: wait again and retry.
bool IsAgain(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// A datagram socket learns of a closed port from the ICMP answer to an earlier datagram: Windows
// reports it as a reset, Linux as a refusal.
bool FailDatagram() {
  posix::SetLastError(errno == ECONNREFUSED ? sockerr::ConnReset : posix::SocketErrorFromErrno(errno));
  return false;
}

// One datagram with its real size: a larger one than the buffer fails as on Windows.
int64_t ReceiveDatagram(int fd, void* buffer, uint32_t count, uint32_t timeoutMs, sockaddr_in* from) {
  Deadline deadline(timeoutMs, true);
  for (;;) {
    int w = Wait(fd, POLLIN, deadline);
    if (w < 0) return -1;
    if (w == 0) return Fail(sockerr::TimedOut), -1;
    // Set anew each round, because recvfrom() overwrites it with the size of the address it
    // stored.
    socklen_t length = sizeof(sockaddr_in);
    ssize_t n = ::recvfrom(fd, buffer, count, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(from),
                           from ? &length : nullptr);
    if (n >= 0) {
      // MSG_TRUNC makes recvfrom() return the full datagram size. A 1500-byte datagram read into
      // 512 bytes gives 1500, so the call fails; the first 512 bytes are in the buffer and the
      // rest is lost.
      if (static_cast<size_t>(n) > count) return Fail(sockerr::MessageSize), -1;
      return n;
    }
    if (!IsAgain(errno)) return FailDatagram(), -1;
  }
}

// What has arrived of a stream, waiting until the deadline for the first of it.
int64_t ReadWithin(intptr_t handle, void* buffer, uint32_t count, const Deadline& deadline) {
  if (handle < 0) return Fail(sockerr::NotSocket), -1;
  // Answered before waiting, so a result of 0 for a nonzero count means the peer has ended the
  // stream.
  if (count == 0) return 0;
  for (;;) {
    int w = Wait(Fd(handle), POLLIN, deadline);
    if (w < 0) return -1;
    if (w == 0) return Fail(sockerr::TimedOut), -1;
    ssize_t n = ::recv(Fd(handle), buffer, count, MSG_DONTWAIT);
    if (n >= 0) return n;
    if (!IsAgain(errno)) return Fail(), -1;
  }
}

}  // namespace

// POSIX sockets need no process-wide set-up or tear-down, so these three have nothing to do.
int SocketsStartup() { return 0; }
void SocketsCleanup() {}
void ReleaseSockets() {}

bool IsConnectionDropped(uint32_t code) {
  if (code == sockerr::NetnameDeleted || code == sockerr::NetReset || code == sockerr::ConnAborted ||
      code == sockerr::ConnReset) {
    return true;
  }
  // Runs the errno values through the same translation Fail() uses, so a code stored by a failed
  // read or write is recognised whatever it maps to.
  for (int error : {EPIPE, ECONNRESET, ECONNABORTED, ENETRESET}) {
    if (code == posix::SocketErrorFromErrno(error)) return true;
  }
  return false;
}

// --- TCP ---

TcpSocket::~TcpSocket() { Close(); }

TcpSocket::TcpSocket(TcpSocket&& other) noexcept
    : handle_(other.handle_), receiveTimeoutMs_(other.receiveTimeoutMs_), sendTimeoutMs_(other.sendTimeoutMs_) {
  // Ownership moves with the handle; the emptied source must not close it in its destructor.
  other.handle_ = -1;
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    // The connection held so far is closed before its handle is overwritten, or the descriptor
    // would leak.
    Close();
    handle_ = other.handle_;
    receiveTimeoutMs_ = other.receiveTimeoutMs_;
    sendTimeoutMs_ = other.sendTimeoutMs_;
    other.handle_ = -1;
  }
  return *this;
}

// Any earlier connection is closed first, so a failed Connect leaves the object closed. The time
// limit starts after the name lookup, and 0 ms allows no waiting for the handshake.
bool TcpSocket::Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) {
  Close();
  sockaddr_in address{};
  if (!Resolve(host, port, SOCK_STREAM, address)) return false;
  Deadline deadline(timeoutMs, false);
  // Non-blocking so that connect() returns at once and the wait below, not the kernel's own limit,
  // decides how long to try.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Fail();
  SetNoDelay(fd);
  bool ok = true;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // An interrupted connect goes on in the background, as one in progress does.
    if (errno != EINPROGRESS && errno != EINTR) {
      ok = Fail();
    } else {
      int w = Wait(fd, POLLOUT, deadline);
      if (w < 0) {
        ok = false;
      } else if (w == 0) {
        ok = Fail(sockerr::TimedOut);
      } else {
        // Becoming writable only says the attempt is over; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
          ok = Fail();
        } else if (error != 0) {
          ok = Fail(posix::SocketErrorFromErrno(error));
        }
      }
    }
  }
  if (ok) ok = SetBlocking(fd, true);
  if (!ok) {
    ::close(fd);
    return false;
  }
  // Stored only once everything worked, so handle_ never refers to a half-made connection.
  handle_ = fd;
  return true;
}

void TcpSocket::Close() { CloseFd(handle_); }

void TcpSocket::Abort() {
  if (handle_ < 0) return;
  // Lingering on with zero seconds makes close() drop unsent data and reset the connection instead
  // of ending it in order.
  linger l{1, 0};
  ::setsockopt(Fd(handle_), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  Close();
}

bool TcpSocket::IsOpen() const { return handle_ >= 0; }

uint16_t TcpSocket::LocalPort() const { return LocalPortOf(handle_); }

int TcpSocket::WaitForData(uint32_t timeoutMs) {
  if (!IsOpen()) return Fail(sockerr::NotSocket), -1;
  // Gives 1 for data but also when the peer has closed, in which case the next Read returns 0. A
  // timeout gives 0 and sets no error.
  return Wait(Fd(handle_), POLLIN, Deadline(timeoutMs, false));
}

// Uses the stored limit, where 0 waits forever; in the overload below, 0 takes only what has
// already arrived.
int64_t TcpSocket::Read(void* buffer, uint32_t count) {
  return ReadWithin(handle_, buffer, count, Deadline(receiveTimeoutMs_, true));
}

int64_t TcpSocket::Read(void* buffer, uint32_t count, uint32_t timeoutMs) {
  return ReadWithin(handle_, buffer, count, Deadline(timeoutMs, false));
}

// Tries to send everything within one limit for the whole call. On timeout it returns what was
// sent, with TimedOut as the last error: 4096 of 10000 bytes gives 4096, so callers must compare
// the result with count. Other failures give -1 even after part has gone out.
int64_t TcpSocket::Write(const void* buffer, uint32_t count) {
  if (!IsOpen()) return Fail(sockerr::NotSocket), -1;
  const char* p = static_cast<const char*>(buffer);
  Deadline deadline(sendTimeoutMs_, false);
  uint32_t done = 0;
  while (done < count) {
    // MSG_NOSIGNAL turns a write to a broken connection into an EPIPE error instead of a SIGPIPE
    // that could end the process.
    ssize_t n = ::send(Fd(handle_), p + done, count - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && !IsAgain(errno)) return Fail(), -1;
    int w = Wait(Fd(handle_), POLLOUT, deadline);
    if (w < 0) return -1;
    if (w == 0) {
      Fail(sockerr::TimedOut);
      break;
    }
  }
  return done;
}

bool TcpSocket::SetKeepAlive(bool on) {
  if (!IsOpen()) return Fail(sockerr::NotSocket);
  int value = on ? 1 : 0;
  return ::setsockopt(Fd(handle_), SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value) == 0 || Fail();
}

bool TcpSocket::SetReceiveTimeout(uint32_t timeoutMs) {
  if (!IsOpen()) return Fail(sockerr::NotSocket);
  // Only remembered here; the limit is applied by the wait in Read, not by a socket option.
  receiveTimeoutMs_ = timeoutMs;
  return true;
}

void TcpSocket::SetSendTimeout(uint32_t timeoutMs) {
  // Zero selects the default rather than no limit, and no open socket is needed.
  sendTimeoutMs_ = timeoutMs == 0 ? kDefaultSendTimeoutMs : timeoutMs;
}

TcpListener::~TcpListener() { Close(); }

bool TcpListener::Listen(const std::string& host, uint16_t port, int backlog) {
  Close();
  sockaddr_in address{};
  if (!Resolve(host, port, SOCK_STREAM, address)) return false;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail();
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) {
    // The error is recorded before close(), which may change errno.
    Fail();
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

void TcpListener::Close() { CloseFd(handle_); }

bool TcpListener::IsOpen() const { return handle_ >= 0; }

uint16_t TcpListener::Port() const { return LocalPortOf(handle_); }

bool TcpListener::Accept(TcpSocket& connection, uint32_t timeoutMs) {
  if (!IsOpen()) return Fail(sockerr::NotSocket);
  Deadline deadline(timeoutMs, false);
  for (;;) {
    int w = Wait(Fd(handle_), POLLIN, deadline);
    if (w < 0) return false;
    if (w == 0) return Fail(sockerr::TimedOut);
    int fd = ::accept4(Fd(handle_), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // The peer may have given up between the wait and the accept.
      if (IsAgain(errno) || errno == ECONNABORTED) continue;
      return Fail();
    }
    SetNoDelay(fd);
    if (!SetBlocking(fd, true)) {
      ::close(fd);
      return false;
    }
    // The old connection is given up only once a new one is ready, so a timeout or failure leaves
    // it intact. Its timeout settings carry over to the new one.
    connection.Close();
    connection.handle_ = fd;
    return true;
  }
}

// --- UDP ---

UdpSocket::~UdpSocket() { Close(); }

// A datagram socket connected (Open) or bound (Bind) to the address.
bool UdpSocket::Attach(const std::string& host, uint16_t port, bool bindIt) {
  Close();
  sockaddr_in address{};
  if (!Resolve(host, port, SOCK_DGRAM, address)) return false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail();
  const auto* target = reinterpret_cast<const sockaddr*>(&address);
  // Connecting a datagram socket sends nothing; it fixes the peer, so Send needs no address and
  // datagrams from others are filtered out.
  if ((bindIt ? ::bind(fd, target, sizeof address) : ::connect(fd, target, sizeof address)) != 0) {
    Fail();
    ::close(fd);
    return false;
  }
  handle_ = fd;
  // Each Open or Bind returns to waiting without limit, so SetReceiveTimeout must be called
  // afterwards.
  receiveTimeoutMs_ = 0;
  return true;
}

bool UdpSocket::Open(const std::string& host, uint16_t port) { return Attach(host, port, false); }
bool UdpSocket::Bind(const std::string& host, uint16_t port) { return Attach(host, port, true); }

void UdpSocket::Close() { CloseFd(handle_); }

bool UdpSocket::IsOpen() const { return handle_ >= 0; }

uint16_t UdpSocket::LocalPort() const { return LocalPortOf(handle_); }

bool UdpSocket::SetReceiveTimeout(uint32_t timeoutMs) {
  if (!IsOpen()) return Fail(sockerr::NotSocket);
  receiveTimeoutMs_ = timeoutMs;
  return true;
}

int64_t UdpSocket::Send(const void* buffer, uint32_t count) {
  if (!IsOpen()) return Fail(sockerr::NotSocket), -1;
  ssize_t n;
  do {
    n = ::send(Fd(handle_), buffer, count, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return FailDatagram(), -1;
  return n;
}

int64_t UdpSocket::SendTo(const void* buffer, uint32_t count, const std::string& host, uint16_t port) {
  if (!IsOpen()) return Fail(sockerr::NotSocket), -1;
  sockaddr_in address{};
  // The name is looked up for each datagram, so a send can block on the resolver.
  if (!Resolve(host, port, SOCK_DGRAM, address)) return -1;
  ssize_t n;
  do {
    n = ::sendto(Fd(handle_), buffer, count, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return FailDatagram(), -1;
  return n;
}

int64_t UdpSocket::Receive(void* buffer, uint32_t count) {
  if (!IsOpen()) return Fail(sockerr::NotSocket), -1;
  return ReceiveDatagram(Fd(handle_), buffer, count, receiveTimeoutMs_, nullptr);
}

int64_t UdpSocket::ReceiveFrom(void* buffer, uint32_t count, std::string* host, uint16_t* port) {
  if (!IsOpen()) return Fail(sockerr::NotSocket), -1;
  sockaddr_in from{};
  int64_t n = ReceiveDatagram(Fd(handle_), buffer, count, receiveTimeoutMs_, &from);
  // An oversized datagram still fills in its sender, because the address was stored before the
  // size check. The last error is consulted only after a failure, so an older code can't mislead.
  // Either output pointer may be null.
  if (n >= 0 || LastErrorCode() == sockerr::MessageSize) {
    char text[INET_ADDRSTRLEN] = {0};
    if (host) *host = ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text) ? text : "";
    if (port) *port = ntohs(from.sin_port);
  }
  return n;
}

int UdpSocket::Discard() {
  if (!IsOpen()) return 0;
  // Bounded: a peer that sends without pause must not keep the caller here.
  constexpr int kMost = 4096;
  int dropped = 0;
  for (int i = 0; i < kMost; ++i) {
    char byte;
    // One byte is enough, as the kernel drops the rest of a datagram once it is read. Empty
    // datagrams give 0 and are counted too.
    ssize_t n = ::recv(Fd(handle_), &byte, 1, MSG_DONTWAIT | MSG_TRUNC);
    if (n >= 0) {
      ++dropped;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      break;
    }
    // Any other failure is a network error reported once (a refused earlier datagram): gone now.
  }
  return dropped;
}

}  // namespace vnkm::platform
