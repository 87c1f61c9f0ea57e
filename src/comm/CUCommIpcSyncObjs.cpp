/*
 * Passes waits and signals to the platform event, keeping the system's code when a wait fails.
 */
#include "comm/CUCommIpcSyncObjs.h"

#include "platform/File.h"

namespace vnkm {

TEvent::TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
  // The platform's results must be numbered as TWaitResult is.
  auto result = static_cast<TWaitResult>(event_.Wait(timeoutMs));
  if (result == wrError) lastError_ = platform::LastErrorCode();
  return result;
}

void TEvent::SetEvent() { event_.Set(); }

void TEvent::ResetEvent() { event_.Reset(); }

}  // namespace vnkm
