#pragma once
// The last error of the platform layer, kept per thread as the calls of this layer leave it.

#include <cstdint>

namespace vnkm::platform::win32 {

void SetLastError(uint32_t code);
// Records GetLastError(); returns false for the caller's convenience.
bool FailLastError();
bool FailWith(uint32_t code);

}  // namespace vnkm::platform::win32
