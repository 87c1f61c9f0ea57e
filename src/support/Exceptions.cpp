/*
 * Words a system error code, with a fixed sentence for code 0, and throws both together as an
 * EOSError.
 */
#include "support/Exceptions.h"

#include "platform/File.h"

namespace vnkm {

std::string OSErrorMessage(uint32_t code) {
  if (code == 0) return "A call to an OS function failed";
  return "System Error.  Code: " + std::to_string(code) + ".\r\n" + platform::SystemErrorMessage(code);
}

void RaiseLastOSError(uint32_t code) { throw EOSError(OSErrorMessage(code), code); }

}  // namespace vnkm
