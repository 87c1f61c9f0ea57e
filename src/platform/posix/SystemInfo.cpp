#include "platform/SystemInfo.h"

namespace vnkm::platform {
OSVersion GetOSVersion() { return {}; }
CpuDescription GetCpuDescription() { return {}; }
bool GetMemoryStatus(MemoryStatus&) { return false; }
}  // namespace vnkm::platform
