#pragma once
// The other end of a serial port in tests: SerialPeer(n) makes COMn appear for the code under test
// and plays the far side of its line. The posix build makes a pseudo-terminal itself and names it
// through OvekSerialPorts; the Windows build under Wine asks the native broker that the test
// wrapper starts (VNKM_SERIAL_BROKER), which links dosdevices/comN to a pseudo-terminal.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vnkm::test {

class SerialPeer {
 public:
  explicit SerialPeer(int comNumber);
  ~SerialPeer();  // the port goes away
  SerialPeer(const SerialPeer&) = delete;
  SerialPeer& operator=(const SerialPeer&) = delete;

  // Whether the port was made; Error() says why not.
  bool Ready() const;
  const std::string& Error() const;

  bool Send(const std::string& bytes);
  // Up to count bytes, waiting at most timeoutMs for them to arrive.
  std::string Receive(size_t count, uint32_t timeoutMs);
  // The same, with the parity the port was set to as each byte was taken off the line: one letter
  // of LineParity.h a byte in parity.
  std::string Receive(size_t count, uint32_t timeoutMs, std::string& parity);
  // The line goes away: the next write on the port fails.
  void HangUp();
  // The line goes away with its port name, as a device unplugged: the port neither works nor
  // opens until Replug.
  void Unplug();
  // A new line under the same port name, as a device plugged in again: the port opens anew.
  bool Replug();

  // Runs fn as a user without privileges would, with the port's permissions set to mode for that
  // time (0: nobody may open it; 0666: anyone may). A privileged test process gives up, on this
  // thread and for that time, what lets it past them: root's file-system identity and its right
  // to open a port that another holds exclusively. False (fn not run) where this cannot be
  // arranged; Windows ports have no such permissions.
  bool AsUnprivilegedUser(unsigned mode, const std::function<void()>& fn);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vnkm::test
