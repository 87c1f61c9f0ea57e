#pragma once
// Which build this is, for the few places outside the platform layer (tests mostly) that must know.

namespace vnkm::platform {

#ifdef _WIN32
inline constexpr bool kIsWindows = true;
#else
inline constexpr bool kIsWindows = false;
#endif

}  // namespace vnkm::platform
