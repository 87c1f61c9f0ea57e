#pragma once
// The scale's end of a line in the emulators: a serial peer on a pseudo-terminal master, or a TCP
// or UDP peer on loopback. A link moves bytes; the emulator above it keeps the scale's state.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/LineParity.h"

namespace vnkm::emu {

class Link {
 public:
  virtual ~Link() = default;
  virtual bool Ready() const = 0;
  virtual std::string Error() const = 0;
  // Up to count bytes within timeoutMs (a UDP link: one datagram, cut to count).
  virtual std::string Receive(size_t count, uint32_t timeoutMs) = 0;
  // The same, with the parity the driver's port was set to as each byte came: one letter of
  // common/LineParity.h a byte in parity. A line that does not show it gives test::parity::kUnknown.
  virtual std::string ReceiveFramed(size_t count, uint32_t timeoutMs, std::string& parity) {
    std::string got = Receive(count, timeoutMs);
    parity.assign(got.size(), test::parity::kUnknown);
    return got;
  }
  // What has come, up to count bytes, as soon as there is at least one within timeoutMs: for a
  // scale that finds the end of a request in its bytes, not in a count. One byte at a time here.
  virtual std::string ReceiveSome(size_t count, uint32_t timeoutMs) {
    return Receive(count == 0 ? 0 : 1, timeoutMs);
  }
  virtual bool Send(const std::string& bytes) = 0;
  // The line goes away: the driver's next transfer fails.
  virtual void HangUp() = 0;
  // Where the driver finds the other end: the port link, or "127.0.0.1:<port>".
  virtual std::string Address() const = 0;
  // Connections taken so far, on a line that takes them one after another (TCP); 0 elsewhere.
  virtual int Connections() const { return 0; }
  // The bytes to the driver from another sender on this machine (UDP: a socket of another port,
  // to the last sender); false where the line has no such sender.
  virtual bool SendForeign(const std::string&) { return false; }
};

// COMn for the code under test in this process, through the tests' serial peer (a pty of its own
// on the posix build, the native broker under Wine).
std::unique_ptr<Link> MakeSerialPeerLink(int comNumber);
// A pseudo-terminal whose slave is linked at linkPath (a port link of OvekSerialPorts, or Wine's
// dosdevices/comN), for a native emulator that serves another process. Posix builds only.
std::unique_ptr<Link> MakePtyLink(const std::string& linkPath);
// A loopback listener on port (0: a free one) that serves one client at a time. It drops the
// client with a reset when it goes, so a fixed port is free again at once (no TIME_WAIT).
std::unique_ptr<Link> MakeTcpLink(uint16_t port);
// The same on a fixed port that another process, or a connection not yet gone, may still hold:
// tries again until waitMs have passed.
std::unique_ptr<Link> MakeTcpLink(uint16_t port, uint32_t waitMs);
// A loopback datagram socket on port (0: a free one); replies go to the last sender.
std::unique_ptr<Link> MakeUdpLink(uint16_t port);
// A serial line at baud bit/s, bitsPerByte bits a byte (10 for 8N1, 11 with a parity bit), over a
// serial link that moves bytes at once: each byte the scale sends goes out when the one before it
// would have left the line, and a byte from the driver is handed to the scale only when it would
// have arrived, with the framing it was taken with. Both directions run at
// once, as on a real line; for benchmarks, where an unpaced pty would hide the line's cost.
// The inner link is read on a thread of its own while the scale sends: a pty link, or the serial
// peer of the posix build (the loopback links and the broker's peer under Wine do not allow it).
// transit, the pty's own delay for a byte (up to a byte's time), is counted inside each byte's
// time on the line instead of on top of it, as a wire's is.
std::unique_ptr<Link> MakePacedLink(std::unique_ptr<Link> inner, uint32_t baud,
                                    std::chrono::microseconds transit = std::chrono::microseconds(0),
                                    uint32_t bitsPerByte = 10);

}  // namespace vnkm::emu
