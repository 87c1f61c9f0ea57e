// A small shared library that carries its own copy of the platform layer, as the driver's DLL does:
// the module questions asked from inside it must name it, not the program that loaded it.

#include <cstdint>
#include <cstring>

#include "platform/Module.h"

extern "C" {

void* vnkm_probe_this_module() { return vnkm::platform::ThisModule(); }

// The module's file name, cut to the buffer; the length it needs.
int vnkm_probe_file_name(char* buffer, int size) {
  std::string name = vnkm::platform::ModuleFileName(vnkm::platform::ThisModule());
  if (buffer && size > 0) {
    size_t n = name.size() < static_cast<size_t>(size) ? name.size() : static_cast<size_t>(size) - 1;
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<int>(name.size());
}

int vnkm_probe_version(uint16_t* parts) {
  vnkm::platform::FileVersion version;
  if (!vnkm::platform::ModuleFileVersion(vnkm::platform::ThisModule(), version)) return 0;
  parts[0] = version.major;
  parts[1] = version.minor;
  parts[2] = version.release;
  parts[3] = version.build;
  return 1;
}
}
