#pragma once
// The posix build reports failures with the Windows error codes, so that the system's tests and
// texts see the same numbers on both builds. The message of a code is the system's text for the
// errno it stands for.

#include <cstdint>

namespace vnkm::platform::posix {

void SetLastError(uint32_t code);
// The Windows code for an errno of a file or device call, and of a socket call.
uint32_t ErrorFromErrno(int error);
uint32_t SocketErrorFromErrno(int error);
// The errno a Windows code stands for.
int ErrnoFromError(uint32_t code);

// Records errno as the last error; returns false for the caller's convenience.
bool FailErrno();
bool FailSocketErrno();

}  // namespace vnkm::platform::posix
