#include "platform/SerialPort.h"

// The kernel's own termios (termios2) takes any bit rate; glibc's <termios.h> would clash with it,
// so the line is driven with the ioctls alone.
#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/Environment.h"
#include "platform/Event.h"
#include "platform/posix/Errors.h"
#include "platform/posix/PosixText.h"

namespace vnkm::platform {
namespace {

constexpr uint32_t kMaxDword = 0xFFFFFFFF;

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorIoPending = 997;
constexpr uint32_t kErrorDeviceNotConnected = 1167;

constexpr uint32_t kDtrControlMask = kDcbDtrControlEnable | kDcbDtrControlHandshake;
constexpr uint32_t kRtsControlMask = kDcbRtsControlEnable | kDcbRtsControlHandshake;

bool Fail(uint32_t code) {
  posix::SetLastError(code);
  return false;
}

bool Fail() { return posix::FailErrno(); }

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The errno of a line whose other end has gone: a pty slave after its master closed, a device
// that was unplugged.
bool IsHangUp(int error) { return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE; }

struct Speed {
  uint32_t rate;
  tcflag_t code;
};

// The classic speed codes; any other rate goes as BOTHER with the rate itself.
constexpr Speed kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

void PutBaudRate(termios2& t, uint32_t rate) {
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  tcflag_t code = BOTHER;
  for (const auto& s : kSpeeds) {
    if (s.rate == rate) code = s.code;
  }
  t.c_cflag |= code;  // input speed 0 in CIBAUD: the same as the output speed
  t.c_ispeed = rate;
  t.c_ospeed = rate;
}

uint32_t TakeBaudRate(const termios2& t) {
  tcflag_t code = t.c_cflag & CBAUD;
  if (code == BOTHER) return t.c_ospeed;
  for (const auto& s : kSpeeds) {
    if (s.code == code) return s.rate;
  }
  return t.c_ospeed;
}

constexpr tcflag_t kFraming = CSIZE | PARENB | PARODD | CMSPAR;

void MakeRaw(termios2& t) {
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY | IUCLC | IMAXBEL);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag |= CLOCAL | CREAD;
  // Readiness is what poll() reports; one byte is enough for a read to return.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

}  // namespace

struct SerialPort::Impl {
  int fd = -1;
  // What termios has no place for: the fields last set, which GetState gives back.
  SerialDcb dcb;
  // The framing bits the line showed right after the last SetState (a pseudo-terminal forces
  // eight bits without parity whatever it is asked).
  tcflag_t framingAfterSet = 0;
  bool framingSet = false;
  SerialTimeouts timeouts;
  uint32_t inQueueSize = 4096;
  uint32_t outQueueSize = 4096;
  bool overlapped = false;

  // The line-event waits compare what the line shows with what they last reported. Bytes taken
  // off the input queue (read or purged) and bytes accepted for output are counted under
  // countLock, with the transfers, so that a wait never sees a read half done.
  std::mutex countLock;
  uint64_t consumed = 0;
  uint64_t written = 0;
  uint32_t eventMask = 0;
  bool eventPending = false;
  uint64_t rxReported = 0;
  uint64_t txReported = 0;
  bool hasModemLines = false;
  int modemLines = 0;
  bool hasCounters = false;
  serial_icounter_struct counters{};

  // The events of the mask that the line shows now; false when it has gone away. tick: whether a
  // later look could show more without the descriptor becoming readable.
  bool Look(uint32_t& events, bool& tick) {
    events = 0;
    tick = false;
    int in = 0;
    {
      std::lock_guard<std::mutex> lock(countLock);
      if (ioctl(fd, FIONREAD, &in) != 0) return false;
      uint64_t received = consumed + static_cast<uint64_t>(std::max(in, 0));
      if (received > rxReported) {
        if (eventMask & kEvRxChar) events |= kEvRxChar;
        rxReported = received;
      }
      if (written > txReported) {
        if (Unsent() == 0) {
          if (eventMask & kEvTxEmpty) events |= kEvTxEmpty;
          txReported = written;
        } else {
          tick = (eventMask & kEvTxEmpty) != 0;
        }
      }
    }
    // Bytes already reported keep the descriptor readable: further ones are seen by looking again.
    if (in > 0 && (eventMask & kEvRxChar)) tick = true;
    if (hasCounters) {
      serial_icounter_struct now{};
      if (ioctl(fd, TIOCGICOUNT, &now) == 0) {
        if (now.cts != counters.cts) events |= kEvCts;
        if (now.dsr != counters.dsr) events |= kEvDsr;
        if (now.rng != counters.rng) events |= kEvRing;
        if (now.dcd != counters.dcd) events |= kEvRlsd;
        if (now.brk != counters.brk) events |= kEvBreak;
        if (now.frame != counters.frame || now.overrun != counters.overrun || now.parity != counters.parity ||
            now.buf_overrun != counters.buf_overrun) {
          events |= kEvErr;
        }
        counters = now;
      }
      tick = tick || (eventMask & (kEvCts | kEvDsr | kEvRing | kEvRlsd | kEvBreak | kEvErr)) != 0;
    } else if (hasModemLines) {
      int now = 0;
      if (ioctl(fd, TIOCMGET, &now) == 0) {
        int changed = now ^ modemLines;
        if (changed & TIOCM_CTS) events |= kEvCts;
        if (changed & TIOCM_DSR) events |= kEvDsr;
        if (changed & TIOCM_RNG) events |= kEvRing;
        if (changed & TIOCM_CAR) events |= kEvRlsd;
        modemLines = now;
      }
      tick = tick || (eventMask & (kEvCts | kEvDsr | kEvRing | kEvRlsd)) != 0;
    }
    events &= eventMask;
    return true;
  }

  bool GetTermios(termios2& t) const {
    if (ioctl(fd, TCGETS2, &t) != 0) return Fail();
    return true;
  }

  // Sets or clears a modem line. A pty has none: that failure is not the caller's concern.
  void SetLine(int line, bool on) const {
    int bits = line;
    ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
  }

  // Bytes written but not yet on the wire: the driver's queue, and one more while the transmitter
  // still shifts out. A pseudo-terminal has neither: its bytes are gone once written.
  uint32_t Unsent() const {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
    unsigned int lineStatus = 0;
    bool shifting = ioctl(fd, TIOCSERGETLSR, &lineStatus) == 0 && !(lineStatus & TIOCSER_TEMT);
    return static_cast<uint32_t>(queued) + (shifting ? 1 : 0);
  }

  // How long count characters take on the line at its present settings, at least 1 ms.
  int64_t SendingMs(uint32_t count) const {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return 1;
    uint32_t rate = TakeBaudRate(t);
    if (rate == 0) return 1;
    uint32_t bits = 1 + ((t.c_cflag & PARENB) ? 1 : 0) + ((t.c_cflag & CSTOPB) ? 2 : 1);  // start, parity, stop
    switch (t.c_cflag & CSIZE) {
      case CS5: bits += 5; break;
      case CS6: bits += 6; break;
      case CS7: bits += 7; break;
      default: bits += 8; break;
    }
    int64_t ms = (static_cast<int64_t>(count) * bits * 1000 + rate - 1) / rate;
    return std::max<int64_t>(ms, 1);
  }

  // The transfers; giveUpAt (ms on NowMs(), -1: none) ends them early with timedOut set.
  bool ReadUntil(void* buffer, uint32_t count, int64_t giveUpAt, uint32_t& done, bool& timedOut);
  bool WriteUntil(const void* buffer, uint32_t count, int64_t giveUpAt, uint32_t& done, bool& timedOut);

  // Waits for the descriptor; -1 waits without end. Returns the poll() result.
  int Wait(short events, int64_t timeoutMs, short& revents) const {
    pollfd p{fd, events, 0};
    int timeout = timeoutMs < 0 ? -1 : static_cast<int>(std::min<int64_t>(timeoutMs, 0x7FFFFFFF));
    int n = ::poll(&p, 1, timeout);
    revents = p.revents;
    return n;
  }
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() { Close(); }

std::string SerialDevicePath(int comNumber) {
  std::string folder = GetEnvironmentVar("OvekSerialPorts");
  if (!folder.empty()) {
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return folder + "/com" + std::to_string(comNumber);
  }
  return "/dev/ttyS" + std::to_string(comNumber - 1);
}

bool SerialPort::Open(int comNumber, bool overlapped) {
  Close();
  if (comNumber < 1) return Fail(kErrorFileNotFound);
  std::string path = SerialDevicePath(comNumber);
  if (posix::HasNul(path)) return Fail(kErrorFileNotFound);
  // Non-blocking: the open must not wait for a carrier, and the transfers wait in poll().
  // A port the user may not open (EACCES, EPERM) is access denied; one that another program
  // holds exclusively (EBUSY) is a sharing violation.
  int fd = ::open(posix::NativePath(path).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Fail();
  // Exclusive as on Windows, also against root, whom TIOCEXCL does not stop.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    return Fail(error == EWOULDBLOCK ? kErrorSharingViolation : posix::ErrorFromErrno(error));
  }
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) {
    // Not a terminal: no serial port.
    int error = errno;
    ::close(fd);
    return Fail(error == ENOTTY ? kErrorFileNotFound : posix::ErrorFromErrno(error));
  }
  ioctl(fd, TIOCEXCL);
  MakeRaw(t);
  t.c_iflag &= ~(IXON | IXOFF | INPCK);
  t.c_cflag &= ~CRTSCTS;
  if (ioctl(fd, TCSETS2, &t) != 0) {
    int error = errno;
    ::close(fd);
    return Fail(posix::ErrorFromErrno(error));
  }
  impl_->fd = fd;
  impl_->framingSet = false;
  impl_->dcb = SerialDcb{};
  impl_->dcb.Flags = kDcbBinary | kDcbDtrControlEnable | kDcbRtsControlEnable;
  impl_->dcb.XonChar = 17;
  impl_->dcb.XoffChar = 19;
  impl_->timeouts = SerialTimeouts{};
  impl_->inQueueSize = 4096;
  impl_->outQueueSize = 4096;
  impl_->overlapped = overlapped;
  impl_->eventMask = 0;
  impl_->eventPending = false;
  return true;
}

void SerialPort::Close() {
  if (impl_->fd >= 0) {
    // The terminal stays exclusive while anyone else still has it open (a pseudo-terminal's far
    // end, a monitor): the next user of the port would find it busy.
    ioctl(impl_->fd, TIOCNXCL);
    ::close(impl_->fd);  // the lock goes with the descriptor
    impl_->fd = -1;
  }
}

bool SerialPort::IsOpen() const { return impl_->fd >= 0; }

bool SerialPort::Overlapped() const { return impl_->overlapped; }

intptr_t SerialPort::NativeHandle() const { return impl_->fd; }

bool SerialPort::GetState(SerialDcb& dcb) {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  termios2 t{};
  if (!impl_->GetTermios(t)) return false;
  SerialDcb d = impl_->dcb;
  d.DCBlength = sizeof(SerialDcb);
  d.wReserved = 0;
  d.wReserved1 = 0;
  d.BaudRate = TakeBaudRate(t);
  // A pseudo-terminal does not keep the framing: while the line shows what it showed right after
  // the last SetState, the data bits and parity are the ones set (a real line shows them anyway).
  bool framingAsSet = impl_->framingSet && (t.c_cflag & kFraming) == impl_->framingAfterSet;
  if (!framingAsSet) {
    switch (t.c_cflag & CSIZE) {
      case CS5: d.ByteSize = 5; break;
      case CS6: d.ByteSize = 6; break;
      case CS7: d.ByteSize = 7; break;
      default: d.ByteSize = 8; break;
    }
    if (!(t.c_cflag & PARENB)) {
      d.Parity = 0;
    } else if (t.c_cflag & CMSPAR) {
      d.Parity = (t.c_cflag & PARODD) ? 3 : 4;
    } else {
      d.Parity = (t.c_cflag & PARODD) ? 1 : 2;
    }
  }
  if (!(t.c_cflag & CSTOPB)) {
    d.StopBits = 0;
  } else {
    // Two stop bits with five data bits are one and a half on the wire.
    d.StopBits = d.ByteSize == 5 ? 1 : 2;
  }
  auto flag = [&d](uint32_t mask, bool on) { d.Flags = on ? (d.Flags | mask) : (d.Flags & ~mask); };
  flag(kDcbBinary, true);
  flag(kDcbParity, (t.c_iflag & INPCK) != 0);
  flag(kDcbOutxCtsFlow, (t.c_cflag & CRTSCTS) != 0);
  flag(kDcbOutX, (t.c_iflag & IXON) != 0);
  flag(kDcbInX, (t.c_iflag & IXOFF) != 0);
  d.XonChar = static_cast<char>(t.c_cc[VSTART]);
  d.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
  dcb = d;
  return true;
}

bool SerialPort::SetState(const SerialDcb& dcb) {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  // What the Windows serial driver refuses.
  if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > 4 || dcb.StopBits > 2) {
    return Fail(kErrorInvalidParameter);
  }
  if ((dcb.StopBits == 1 && dcb.ByteSize != 5) || (dcb.StopBits == 2 && dcb.ByteSize == 5)) {
    return Fail(kErrorInvalidParameter);
  }
  if (dcb.XonChar == dcb.XoffChar) return Fail(kErrorInvalidParameter);
  termios2 t{};
  if (!impl_->GetTermios(t)) return false;
  MakeRaw(t);
  PutBaudRate(t, dcb.BaudRate);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag = (t.c_cflag & ~CSIZE) | kSizes[dcb.ByteSize - 5];
  t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
  switch (dcb.Parity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  t.c_cflag = dcb.StopBits != 0 ? (t.c_cflag | CSTOPB) : (t.c_cflag & ~CSTOPB);
  t.c_cflag = (dcb.Flags & kDcbOutxCtsFlow) ? (t.c_cflag | CRTSCTS) : (t.c_cflag & ~CRTSCTS);
  t.c_iflag = (dcb.Flags & kDcbParity) ? (t.c_iflag | INPCK) : (t.c_iflag & ~INPCK);
  t.c_iflag = (dcb.Flags & kDcbOutX) ? (t.c_iflag | IXON) : (t.c_iflag & ~IXON);
  t.c_iflag = (dcb.Flags & kDcbInX) ? (t.c_iflag | IXOFF) : (t.c_iflag & ~IXOFF);
  t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  if (ioctl(impl_->fd, TCSETS2, &t) != 0) return Fail();
  termios2 after{};
  impl_->framingSet = impl_->GetTermios(after);
  impl_->framingAfterSet = after.c_cflag & kFraming;
  // Disabled drops the line; enabled and handshake raise it (the handshake itself is the driver's).
  impl_->SetLine(TIOCM_DTR, (dcb.Flags & kDtrControlMask) != 0);
  impl_->SetLine(TIOCM_RTS, (dcb.Flags & kRtsControlMask) != 0);
  impl_->dcb = dcb;
  return true;
}

bool SerialPort::SetTimeouts(const SerialTimeouts& timeouts) {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  impl_->timeouts = timeouts;
  return true;
}

bool SerialPort::GetTimeouts(SerialTimeouts& timeouts) {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  timeouts = impl_->timeouts;
  return true;
}

// Termios has no queue sizes: they are kept for GetProperties.
bool SerialPort::Setup(uint32_t inQueueSize, uint32_t outQueueSize) {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  impl_->inQueueSize = inQueueSize;
  impl_->outQueueSize = outQueueSize;
  return true;
}

bool SerialPort::Purge(uint32_t flags) {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  if (flags & ~(kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear)) return Fail(kErrorInvalidParameter);
  // The transfers are synchronous: there is never a pending one to abort.
  bool in = (flags & kPurgeRxClear) != 0;
  bool out = (flags & kPurgeTxClear) != 0;
  if (!in && !out) return true;
  int which = in && out ? TCIOFLUSH : in ? TCIFLUSH : TCOFLUSH;
  std::lock_guard<std::mutex> lock(impl_->countLock);
  int queued = 0;
  if (in && ioctl(impl_->fd, FIONREAD, &queued) == 0 && queued > 0) impl_->consumed += static_cast<uint64_t>(queued);
  if (ioctl(impl_->fd, TCFLSH, which) != 0) return Fail();
  return true;
}

bool SerialPort::ClearError(SerialStatus& status) {
  status = SerialStatus{};
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  int in = 0;
  int out = 0;
  if (ioctl(impl_->fd, FIONREAD, &in) != 0 || ioctl(impl_->fd, TIOCOUTQ, &out) != 0) {
    return Fail(IsHangUp(errno) ? kErrorDeviceNotConnected : posix::ErrorFromErrno(errno));
  }
  // Line errors (parity, framing, overrun) are not reported by termios without PARMRK marks in
  // the data; none are counted.
  status.inQueue = static_cast<uint32_t>(std::max(in, 0));
  status.outQueue = static_cast<uint32_t>(std::max(out, 0));
  return true;
}

bool SerialPort::GetProperties(uint8_t (&properties)[64]) {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  std::memset(properties, 0, sizeof properties);
  auto put16 = [&properties](size_t at, uint16_t v) { std::memcpy(properties + at, &v, sizeof v); };
  auto put32 = [&properties](size_t at, uint32_t v) { std::memcpy(properties + at, &v, sizeof v); };
  put16(0, 64);             // wPacketLength
  put16(2, 2);              // wPacketVersion
  put32(4, 0x00000001);     // dwServiceMask: SP_SERIALCOMM
  put32(20, 0x10000000);    // dwMaxBaud: BAUD_USER
  put32(24, 0x00000001);    // dwProvSubType: PST_RS232
  put32(28, 0x000000FB);    // dwProvCapabilities: DTR/DSR, RTS/CTS, parity check, XON/XOFF, settable
                            // XON/XOFF characters, total and interval time-outs
  put32(32, 0x0000003F);    // dwSettableParams: parity, baud, data bits, stop bits, handshaking,
                            // parity check
  put32(36, 0x1007FFFF);    // dwSettableBaud: every BAUD_* and BAUD_USER
  put16(40, 0x000F);        // wSettableData: 5 to 8 data bits
  put16(42, 0x1F07);        // wSettableStopParity: 1, 1.5, 2 stop bits; none, odd, even, mark, space
  put32(44, impl_->outQueueSize);  // dwCurrentTxQueue
  put32(48, impl_->inQueueSize);   // dwCurrentRxQueue
  return true;
}

// As on Windows, an overlapped port takes only overlapped transfers.
bool SerialPort::Read(void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (IsOpen() && impl_->overlapped) return Fail(kErrorInvalidParameter);
  bool timedOut = false;
  return impl_->ReadUntil(buffer, count, -1, done, timedOut);
}

bool SerialPort::ReadOverlapped(void* buffer, uint32_t count, Event& event, uint32_t waitMs, uint32_t& done,
                                bool& timedOut) {
  done = 0;
  timedOut = false;
  if (IsOpen() && !impl_->overlapped) return Fail(kErrorInvalidParameter);
  bool ok = impl_->ReadUntil(buffer, count, NowMs() + waitMs, done, timedOut);
  event.Set();
  return ok;
}

bool SerialPort::Impl::ReadUntil(void* buffer, uint32_t count, int64_t giveUpAt, uint32_t& done, bool& timedOut) {
  done = 0;
  timedOut = false;
  if (fd < 0) return Fail(kErrorInvalidHandle);
  if (count == 0) return true;
  const SerialTimeouts& to = timeouts;
  auto* p = static_cast<uint8_t*>(buffer);

  // The Windows rules: MAXDWORD interval with zero totals returns at once with what is there;
  // MAXDWORD interval and multiplier with a constant returns as soon as one byte is there, or
  // empty after the constant.
  bool immediate = to.ReadIntervalTimeout == kMaxDword && to.ReadTotalTimeoutMultiplier == 0 &&
                   to.ReadTotalTimeoutConstant == 0;
  bool anyByte = to.ReadIntervalTimeout == kMaxDword && to.ReadTotalTimeoutMultiplier == kMaxDword &&
                 to.ReadTotalTimeoutConstant != 0 && to.ReadTotalTimeoutConstant != kMaxDword;
  bool useInterval = !immediate && !anyByte && to.ReadIntervalTimeout != 0;
  int64_t total = 0;
  bool useTotal = false;
  if (anyByte) {
    total = to.ReadTotalTimeoutConstant;
    useTotal = true;
  } else if (!immediate && (to.ReadTotalTimeoutMultiplier != 0 || to.ReadTotalTimeoutConstant != 0)) {
    total = static_cast<int64_t>(to.ReadTotalTimeoutMultiplier) * count + to.ReadTotalTimeoutConstant;
    useTotal = true;
  }

  int64_t start = NowMs();
  int64_t deadline = start + total;
  int64_t lastByte = start;
  bool hungUp = false;
  for (;;) {
    ssize_t n;
    {
      std::lock_guard<std::mutex> lock(countLock);
      n = ::read(fd, p + done, count - done);
      if (n > 0) consumed += static_cast<uint64_t>(n);
    }
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      lastByte = NowMs();
      if (done == count || anyByte) return true;
      continue;
    }
    if (n == 0) return Fail(kErrorDeviceNotConnected);  // a hung-up terminal reads as the end
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return Fail(IsHangUp(errno) ? kErrorDeviceNotConnected : posix::ErrorFromErrno(errno));
    }
    // Hung up but not readable as the end: the line is gone all the same.
    if (hungUp) return Fail(kErrorDeviceNotConnected);
    if (immediate) return true;
    int64_t now = NowMs();
    int64_t wait = -1;
    if (useTotal) {
      wait = deadline - now;
      if (wait <= 0) return true;
    }
    if (useInterval && done > 0) {
      int64_t gap = lastByte + to.ReadIntervalTimeout - now;
      if (gap <= 0) return true;
      wait = wait < 0 ? gap : std::min(wait, gap);
    }
    if (giveUpAt >= 0) {
      int64_t left = giveUpAt - now;
      if (left <= 0) {
        timedOut = true;
        return true;
      }
      wait = wait < 0 ? left : std::min(wait, left);
    }
    short revents = 0;
    int r = Wait(POLLIN, wait, revents);
    if (r < 0 && errno != EINTR) return Fail();
    hungUp = r > 0 && (revents & (POLLHUP | POLLERR | POLLNVAL)) && !(revents & POLLIN);
  }
}

bool SerialPort::Write(const void* buffer, uint32_t count, uint32_t& done) {
  done = 0;
  if (IsOpen() && impl_->overlapped) return Fail(kErrorInvalidParameter);
  bool timedOut = false;
  return impl_->WriteUntil(buffer, count, -1, done, timedOut);
}

bool SerialPort::WriteOverlapped(const void* buffer, uint32_t count, Event& event, uint32_t waitMs, uint32_t& done,
                                 bool& timedOut) {
  done = 0;
  timedOut = false;
  if (IsOpen() && !impl_->overlapped) return Fail(kErrorInvalidParameter);
  bool ok = impl_->WriteUntil(buffer, count, NowMs() + waitMs, done, timedOut);
  event.Set();
  return ok;
}

bool SerialPort::Impl::WriteUntil(const void* buffer, uint32_t count, int64_t giveUpAt, uint32_t& done,
                                  bool& timedOut) {
  done = 0;
  timedOut = false;
  if (fd < 0) return Fail(kErrorInvalidHandle);
  const auto* p = static_cast<const uint8_t*>(buffer);
  // The port's write time-out, and the caller's own end of waiting when it has one.
  bool useTotal = timeouts.WriteTotalTimeoutMultiplier != 0 || timeouts.WriteTotalTimeoutConstant != 0;
  int64_t deadline = NowMs() + static_cast<int64_t>(timeouts.WriteTotalTimeoutMultiplier) * count +
                     timeouts.WriteTotalTimeoutConstant;
  if (giveUpAt >= 0 && (!useTotal || giveUpAt < deadline)) {
    deadline = giveUpAt;
    useTotal = true;
  }
  auto expired = [&](int64_t& left) {
    left = deadline - NowMs();
    if (left > 0) return false;
    timedOut = giveUpAt >= 0 && deadline == giveUpAt;
    return true;
  };
  uint32_t accepted = 0;
  bool stopped = false;
  while (accepted < count && !stopped) {
    ssize_t n;
    {
      std::lock_guard<std::mutex> lock(countLock);
      n = ::write(fd, p + accepted, count - accepted);
      if (n > 0) written += static_cast<uint64_t>(n);
    }
    if (n > 0) {
      accepted += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      done = accepted;
      return Fail(IsHangUp(errno) ? kErrorDeviceNotConnected : posix::ErrorFromErrno(errno));
    }
    int64_t wait = -1;
    if (useTotal && expired(wait)) {
      stopped = true;
      break;
    }
    short revents = 0;
    int r = Wait(POLLOUT, wait, revents);
    if (r < 0 && errno != EINTR) {
      done = accepted;
      return Fail();
    }
    if (r > 0 && (revents & (POLLHUP | POLLERR | POLLNVAL)) && !(revents & POLLOUT)) {
      done = accepted;
      return Fail(kErrorDeviceNotConnected);
    }
  }
  // As the Windows write, this one ends when the bytes have left the port, so that a reply's
  // time-out starts after them; within the write time-out all the same.
  while (!stopped) {
    uint32_t unsent = Unsent();
    if (unsent == 0) break;
    int64_t wait = SendingMs(unsent);
    int64_t left = 0;
    if (useTotal) {
      if (expired(left)) {
        stopped = true;
        break;
      }
      wait = std::min(wait, left);
    }
    ::poll(nullptr, 0, static_cast<int>(std::min<int64_t>(wait, 0x7FFFFFFF)));
  }
  if (stopped) {
    // A time-out is not a failure: fewer bytes went. The rest is dropped, as the Windows write
    // drops it, so that it cannot reach the scale after the caller has given up on it.
    // Only a queue the line reports is dropped: a pseudo-terminal's far end has what it took.
    uint32_t unsent = Unsent();
    if (unsent > 0) {
      accepted -= std::min(accepted, unsent);
      ioctl(fd, TCFLSH, TCOFLUSH);
    }
  }
  done = accepted;
  return true;
}

bool SerialPort::SetEventMask(uint32_t mask) {
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  Impl& d = *impl_;
  d.eventMask = mask;
  // What is there now is not news to the next wait.
  int in = 0;
  {
    std::lock_guard<std::mutex> lock(d.countLock);
    if (ioctl(d.fd, FIONREAD, &in) != 0) return Fail(IsHangUp(errno) ? kErrorDeviceNotConnected : posix::ErrorFromErrno(errno));
    d.rxReported = d.consumed + static_cast<uint64_t>(std::max(in, 0));
    d.txReported = d.written;
  }
  d.hasCounters = ioctl(d.fd, TIOCGICOUNT, &d.counters) == 0;
  d.hasModemLines = ioctl(d.fd, TIOCMGET, &d.modemLines) == 0;
  return true;
}

bool SerialPort::StartEventWait(Event& event, uint32_t& mask) {
  mask = 0;
  if (!IsOpen()) return Fail(kErrorInvalidHandle);
  if (!impl_->overlapped || impl_->eventPending) return Fail(kErrorInvalidParameter);
  bool tick = false;
  if (!impl_->Look(mask, tick)) return Fail(kErrorDeviceNotConnected);
  if (mask != 0) {
    event.Set();
    return true;
  }
  impl_->eventPending = true;
  return Fail(kErrorIoPending);
}

SerialPort::EventWait SerialPort::FinishEventWait(Event& event, uint32_t waitMs, uint32_t& mask) {
  mask = 0;
  Impl& d = *impl_;
  if (!IsOpen() || !d.eventPending) {
    Fail(kErrorInvalidParameter);
    return EventWait::Failed;
  }
  int64_t deadline = NowMs() + waitMs;
  for (;;) {
    bool tick = false;
    if (!d.Look(mask, tick)) {
      d.eventPending = false;
      Fail(kErrorDeviceNotConnected);
      return EventWait::Failed;
    }
    if (mask != 0) {
      d.eventPending = false;
      event.Set();
      return EventWait::Done;
    }
    int64_t left = waitMs == kWaitInfinite ? -1 : deadline - NowMs();
    if (waitMs != kWaitInfinite && left <= 0) return EventWait::TimedOut;
    // Readable means news only while no reported byte is waiting; a hang-up shows either way.
    constexpr int64_t kTickMs = 10;
    int64_t timeout = tick ? (left < 0 ? kTickMs : std::min(left, kTickMs)) : left;
    pollfd p[2] = {{d.fd, static_cast<short>(tick ? 0 : ((d.eventMask & kEvRxChar) ? POLLIN : 0)), 0},
                   {static_cast<int>(event.Handle()), POLLIN, 0}};
    int n = ::poll(p, 2, timeout < 0 ? -1 : static_cast<int>(std::min<int64_t>(timeout, 0x7FFFFFFF)));
    if (n < 0 && errno != EINTR) {
      Fail();
      return EventWait::Failed;
    }
    if (n > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
      d.eventPending = false;
      Fail(kErrorDeviceNotConnected);
      return EventWait::Failed;
    }
    if (n > 0 && (p[1].revents & POLLIN)) {
      event.Reset();
      return EventWait::Woken;
    }
  }
}

void SerialPort::CancelEventWait() { impl_->eventPending = false; }

}  // namespace vnkm::platform
