#pragma once
// Texts of the log header.

#include <string>

#include "platform/Module.h"

namespace vnkm {

std::string GetOSVersionString();
std::string GetCPUString();
std::string GetMemoryInfoString();
// major.minor.release.build of the module's version resource; empty when it has none.
std::string GetModuleVersion(platform::ModuleHandle module);
// The folder of this module's file, with a trailing separator.
std::string GetModulePath();

}  // namespace vnkm
