#pragma once
// The module (DLL or shared library) that holds this code, not the host program.

#include <cstdint>
#include <string>

namespace vnkm::platform {

using ModuleHandle = void*;

ModuleHandle ThisModule();
// Full path of the module's file; empty on failure.
std::string ModuleFileName(ModuleHandle module);

struct FileVersion {
  uint16_t major = 0, minor = 0, release = 0, build = 0;
};
// The file version of the module's version resource; false when it has none. The posix build has
// no resources: its own module answers the version it was built as.
bool ModuleFileVersion(ModuleHandle module, FileVersion& version);

}  // namespace vnkm::platform
