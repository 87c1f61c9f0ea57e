#pragma once
// What the drivers that set socket options themselves need before they touch a socket: the
// once-per-process start of Windows Sockets, the text of a socket error, and the clean-up when the
// module unloads. Nothing here runs when the module loads; the start happens on the first call.

#include <cstdint>
#include <string>

#include "support/cuErrors.h"

namespace vnkm {

// Named in the drivers' exception handlers; nothing raises it.
class ESocketError : public EDriverError {
 public:
  using EDriverError::EDriverError;
  int32_t socketCode = 0;
};

// Starts Windows Sockets 2.0 once for the process; a failed start is error 3 with the reason, and
// the next call tries again.
void WinsockStartup();
// Whether WinsockStartup has started Windows Sockets (and WinsockCleanup not yet ended them).
bool WinsockStarted();
// At module unload: ends the start of WinsockStartup, when there was one, and the sockets' own.
void WinsockCleanup();

// Code in decimal, a blank and the system's text for it.
void SocketErrorText(int32_t code, std::string& s);
std::string SocketErrorText(int32_t code);

// The calls behind WinsockStartup and WinsockCleanup, for tests that must see a failed start or
// count the calls. Returns the calls it replaced; {} puts the system's back.
struct WinsockCalls {
  int (*startup)() = nullptr;
  void (*cleanup)() = nullptr;
};
WinsockCalls SetWinsockCalls(WinsockCalls calls);

}  // namespace vnkm
