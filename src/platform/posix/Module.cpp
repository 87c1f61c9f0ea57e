#include "platform/Module.h"

namespace vnkm::platform {
ModuleHandle ThisModule() { return nullptr; }
std::string ModuleFileName(ModuleHandle) { return {}; }
bool ModuleFileVersion(ModuleHandle, FileVersion&) { return false; }
}  // namespace vnkm::platform
