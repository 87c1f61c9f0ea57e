/*
 * Keeps one flag, under one lock, for whether Windows Sockets has been started, so that a start, a
 * query and a clean-up see each other's outcome. The start and the end go through a replaceable
 * pair of calls, and a start counts only once its call has returned 0.
 */
#include "comm/CUCommDevTCPClient.h"

#include <mutex>

#include "platform/File.h"
#include "platform/Socket.h"

namespace vnkm {
namespace {

// The host calls in on one thread, but a lock costs nothing here and keeps the start single.
std::mutex g_lock;
bool g_started = false;
WinsockCalls g_calls{};

// A null pointer in g_calls picks the platform's call, so either of the pair can be replaced
// alone.
int Startup() { return g_calls.startup ? g_calls.startup() : platform::SocketsStartup(); }
void Cleanup() {
  if (g_calls.cleanup) {
    g_calls.cleanup();
  } else {
    platform::SocketsCleanup();
  }
}

std::string StartupErrorText(int result) {
  switch (result) {
    case 10091:
      return "WSAStartup return error: The underlying network subsystem is not ready for network communication";
    case 10092:
      return "WSAStartup return error: The version of Windows Sockets support requested is not provided by this "
             "particular Windows Sockets implementation";
    case 10036:
      return "WSAStartup return error: A blocking Windows Sockets 1.1 operation is in progress";
    case 10067:
      return "WSAStartup return error: A limit on the number of tasks supported by the Windows Sockets "
             "implementation has been reached";
    case 10014:
      return "WSAStartup return error: The lpWSAData parameter is not a valid pointer";
    default:
      return "WSAStartup return error code " + std::to_string(result);
  }
}

}  // namespace

void WinsockStartup() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (g_started) return;
  int result = Startup();
  // Raised before the flag is set, so the state stays not started; the guard frees the lock as the
  // exception leaves.
  if (result != 0) RaiseDriverError(StartupErrorText(result), DriverErrorCode(err::PortUnavailable));
  g_started = true;
}

bool WinsockStarted() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_started;
}

void WinsockCleanup() {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    // Clearing the flag here keeps a second clean-up from ending the same start twice.
    if (g_started) {
      Cleanup();
      g_started = false;
    }
  }
  // The socket classes start Windows Sockets on their own first use; that ends here too.
  platform::ReleaseSockets();
}

void SocketErrorText(int32_t code, std::string& s) {
  s = std::to_string(code) + " " + platform::SystemErrorMessage(static_cast<uint32_t>(code));
}

std::string SocketErrorText(int32_t code) {
  std::string s;
  SocketErrorText(code, s);
  return s;
}

WinsockCalls SetWinsockCalls(WinsockCalls calls) {
  std::lock_guard<std::mutex> lock(g_lock);
  WinsockCalls previous = g_calls;
  // g_started is left as it is: calls put in after a start are the ones its clean-up uses.
  g_calls = calls;
  return previous;
}

}  // namespace vnkm
