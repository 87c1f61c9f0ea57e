#pragma once
// What the master side of a pseudo-terminal shows of the framing its slave is set to (the two ends
// share one termios on Linux), as a letter of LineParity.h. A pseudo-terminal moves bytes, not
// bits: this is the setting at the moment of the call, which is the byte's framing as long as the
// sender waits for an answer before it changes the setting again.
// Header only: the native serial broker, built on its own, includes it by relative path.

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "../LineParity.h"

namespace vnkm::test {

// Whether this system's pseudo-terminals keep the parity enable bit (Linux clears it on every
// setting, and keeps PARODD and CMSPAR).
inline bool PtyKeepsParityEnable() {
  static const bool keeps = [] {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
    termios t{};
    bool kept = false;
    if (tcgetattr(slave, &t) == 0) {
      t.c_cflag |= PARENB;
      kept = tcsetattr(slave, TCSANOW, &t) == 0 && tcgetattr(slave, &t) == 0 && (t.c_cflag & PARENB) != 0;
    }
    close(slave);
    close(master);
    return kept;
  }();
  return keeps;
}

inline char PtyParity(int master) {
  termios t{};
  if (tcgetattr(master, &t) != 0) return parity::kUnknown;
  bool odd = (t.c_cflag & PARODD) != 0;
  bool stick = (t.c_cflag & CMSPAR) != 0;
  if (PtyKeepsParityEnable() && !(t.c_cflag & PARENB)) return parity::kNone;
  if (stick) return odd ? parity::kMark : parity::kSpace;
  if (odd) return parity::kOdd;
  return PtyKeepsParityEnable() ? parity::kEven : parity::kNoneOrEven;
}

}  // namespace vnkm::test
