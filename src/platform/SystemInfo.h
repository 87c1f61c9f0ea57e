#pragma once
// System facts for the log header.

#include <cstdint>
#include <string>

namespace vnkm::platform {

struct OSVersion {
  std::string platform;  // "Win 3.1 ", "Win 9x ", "Win NT " or empty (posix: "Linux ")
  uint32_t major = 0, minor = 0, build = 0;
  std::string servicePack;
};
OSVersion GetOSVersion();

// The processor description as Windows keeps it under
// HKLM\HARDWARE\DESCRIPTION\System\CentralProcessor\0.
struct CpuDescription {
  bool found = false;  // the key could be opened
  bool nt = false;     // NT platform: name and MHz; otherwise vendor and identifier
  std::string processorName;
  uint32_t mhz = 0;
  std::string vendorIdentifier;
  std::string identifier;
};
CpuDescription GetCpuDescription();

struct MemoryStatus {
  uint64_t totalPhys = 0, availPhys = 0;
  uint64_t totalPageFile = 0, availPageFile = 0;
  uint64_t totalVirtual = 0, availVirtual = 0;
};
bool GetMemoryStatus(MemoryStatus& status);

// The decimal separator of the user's regional settings, in Windows-1251 ("." when there is none:
// posix has no such setting).
std::string UserDecimalSeparator();

}  // namespace vnkm::platform
