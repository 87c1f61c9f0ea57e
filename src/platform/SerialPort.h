#pragma once
// A serial port in the manner of the Win32 communications API: the same line-settings record, the
// same time-out rules and the same error codes on both builds. The Windows build calls the API;
// the posix build follows it over termios.

#include <cstdint>
#include <memory>
#include <string>

namespace vnkm::platform {

class Event;

// The Win32 DCB, byte for byte (28 bytes): the log shows it as a hex dump.
struct SerialDcb {
  uint32_t DCBlength = sizeof(SerialDcb);
  uint32_t BaudRate = 0;
  uint32_t Flags = 0;  // the kDcb bits below
  uint16_t wReserved = 0;
  uint16_t XonLim = 0;
  uint16_t XoffLim = 0;
  uint8_t ByteSize = 8;
  uint8_t Parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t StopBits = 0;  // 0 one, 1 one and a half, 2 two
  char XonChar = 0;
  char XoffChar = 0;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
  uint16_t wReserved1 = 0;
};
static_assert(sizeof(SerialDcb) == 28, "the DCB is 28 bytes");

constexpr uint32_t kDcbBinary = 0x0001;
constexpr uint32_t kDcbParity = 0x0002;
constexpr uint32_t kDcbOutxCtsFlow = 0x0004;
constexpr uint32_t kDcbOutxDsrFlow = 0x0008;
constexpr uint32_t kDcbDtrControlEnable = 0x0010;
constexpr uint32_t kDcbDtrControlHandshake = 0x0020;
constexpr uint32_t kDcbDsrSensitivity = 0x0040;
constexpr uint32_t kDcbTXContinueOnXoff = 0x0080;
constexpr uint32_t kDcbOutX = 0x0100;
constexpr uint32_t kDcbInX = 0x0200;
constexpr uint32_t kDcbErrorChar = 0x0400;
constexpr uint32_t kDcbNull = 0x0800;
constexpr uint32_t kDcbRtsControlEnable = 0x1000;
constexpr uint32_t kDcbRtsControlHandshake = 0x2000;
constexpr uint32_t kDcbAbortOnError = 0x4000;

// COMMTIMEOUTS, with the Win32 meaning: a read ends when the count has arrived, when the total
// time-out (constant + multiplier x count) has passed, or, after the first byte, when no further
// byte came for the interval; zero time-outs mean no time-out of that kind.
struct SerialTimeouts {
  uint32_t ReadIntervalTimeout = 0;
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 0;
};

// PurgeComm flags.
constexpr uint32_t kPurgeTxAbort = 0x1;
constexpr uint32_t kPurgeRxAbort = 0x2;
constexpr uint32_t kPurgeTxClear = 0x4;
constexpr uint32_t kPurgeRxClear = 0x8;

// Line events (EV_*), as SetCommMask and WaitCommEvent have them.
constexpr uint32_t kEvRxChar = 0x0001;
constexpr uint32_t kEvRxFlag = 0x0002;
constexpr uint32_t kEvTxEmpty = 0x0004;
constexpr uint32_t kEvCts = 0x0008;
constexpr uint32_t kEvDsr = 0x0010;
constexpr uint32_t kEvRlsd = 0x0020;
constexpr uint32_t kEvBreak = 0x0040;
constexpr uint32_t kEvErr = 0x0080;
constexpr uint32_t kEvRing = 0x0100;

// What ClearCommError reports.
struct SerialStatus {
  uint32_t errors = 0;  // CE_* line errors
  uint32_t inQueue = 0;
  uint32_t outQueue = 0;
};

// Every call answers false on failure with LastErrorCode() set to the Windows code: 2 for a port
// that does not exist, 32 (sharing violation) for a port that another program holds, 5 (access
// denied) for one that this user may not open at all (posix: not in the port's group), 31 or 1167
// for a line that has gone away.
class SerialPort {
 public:
  SerialPort();
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens COMn for reading and writing, exclusively (\\.\COMn on Windows); overlapped, for the
  // transfers and line-event waits below instead of the synchronous ones.
  bool Open(int comNumber, bool overlapped = false);
  void Close();
  bool IsOpen() const;
  bool Overlapped() const;
  // The system's handle (Windows) or descriptor (posix); -1 while closed.
  intptr_t NativeHandle() const;

  bool GetState(SerialDcb& dcb);
  bool SetState(const SerialDcb& dcb);
  bool SetTimeouts(const SerialTimeouts& timeouts);
  bool GetTimeouts(SerialTimeouts& timeouts);
  bool Setup(uint32_t inQueueSize, uint32_t outQueueSize);
  bool Purge(uint32_t flags);
  bool ClearError(SerialStatus& status);
  // COMMPROP, 64 bytes.
  bool GetProperties(uint8_t (&properties)[64]);

  // Synchronous transfers within the time-outs; done is what was moved, also on failure. A
  // time-out is not a failure: it moves fewer bytes. A write returns once its bytes have left
  // the port (on a pseudo-terminal: once the far end's queue took them); what has not left at
  // the write time-out is dropped and not counted.
  bool Read(void* buffer, uint32_t count, uint32_t& done);
  bool Write(const void* buffer, uint32_t count, uint32_t& done);

  // Overlapped transfers (a port opened overlapped; one of each at a time), ended by the port's
  // time-outs as the synchronous ones, and by waitMs: a transfer still running then is cancelled
  // and its end awaited, so that nothing lands in the buffer afterwards, and timedOut is set. The
  // event is set when the transfer ends (Windows: its completion event). False when it could not
  // start or failed, with done what was moved.
  bool ReadOverlapped(void* buffer, uint32_t count, Event& event, uint32_t waitMs, uint32_t& done, bool& timedOut);
  bool WriteOverlapped(const void* buffer, uint32_t count, Event& event, uint32_t waitMs, uint32_t& done,
                       bool& timedOut);

  // Line events of an overlapped port: the mask to watch (SetCommMask), then one wait at a time.
  // StartEventWait answers true with the events when some are there at once; false with
  // LastErrorCode() 997 when the wait is pending (event is set when it ends), or the failure: 5,
  // 21 or 1167 for a line that has gone away, 87 or 50 for what the port cannot watch.
  //
  // Posix sees what poll() and the line's ioctls show: received bytes (RXCHAR), the output
  // drained after a write (TXEMPTY), and, on a line that has them, modem-line changes (CTS, DSR,
  // RING, RLSD) and the driver's break and error counters (BREAK, ERR). It cannot see the event
  // character arrive (RXFLAG) without taking it off the queue, and a pseudo-terminal has neither
  // modem lines nor counters. A line that hangs up fails the wait with 1167.
  bool SetEventMask(uint32_t mask);
  bool StartEventWait(Event& event, uint32_t& mask);
  enum class EventWait { Done, Woken, TimedOut, Failed };
  // The pending wait, for at most waitMs: Done with the events, Failed with LastErrorCode(), or
  // Woken when someone else set the event (it is reset; the wait stays pending) or TimedOut.
  EventWait FinishEventWait(Event& event, uint32_t waitMs, uint32_t& mask);
  // Ends a pending wait and awaits its end.
  void CancelEventWait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Where COMn lives on this system: "\\.\COMn" on Windows. On posix, the link or device "comN" in
// the folder named by the environment variable OvekSerialPorts when it is set (as Wine's
// dosdevices), else /dev/ttyS<n-1>.
std::string SerialDevicePath(int comNumber);

}  // namespace vnkm::platform
