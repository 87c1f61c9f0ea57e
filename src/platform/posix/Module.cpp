#include "platform/Module.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "Version.h"
#include "platform/posix/PosixText.h"

namespace vnkm::platform {
namespace {

// An address inside this module's own image, whatever program loaded it.
const char kAnchor = 0;

struct Search {
  uintptr_t address = 0;
  uintptr_t pageSize = 4096;
  bool found = false;
  bool mainProgram = false;
  std::string name;
};

// The loaded object whose segments hold the address (a module's handle is its base address).
int FindObject(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    // The base address is the start of the page that holds the first segment.
    uintptr_t pageStart = start & ~(search->pageSize - 1);
    if (search->address >= pageStart && search->address < start + segment.p_memsz) {
      search->found = true;
      search->mainProgram = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
      search->name = search->mainProgram ? std::string() : info->dlpi_name;
      return 1;
    }
  }
  return 0;
}

std::string ExecutablePath() {
  char buffer[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

ModuleHandle ThisModule() {
  Dl_info info{};
  if (dladdr(&kAnchor, &info) == 0) return nullptr;
  return info.dli_fbase;
}

std::string ModuleFileName(ModuleHandle module) {
  std::string path;
  if (module == nullptr) {
    // As on Windows: no handle names the program itself.
    path = ExecutablePath();
  } else {
    long page = sysconf(_SC_PAGESIZE);
    Search search;
    search.address = reinterpret_cast<uintptr_t>(module);
    search.pageSize = static_cast<uintptr_t>(page > 0 ? page : 4096);
    dl_iterate_phdr(FindObject, &search);
    if (!search.found) return std::string();
    path = search.mainProgram ? ExecutablePath() : search.name;
  }
  if (path.empty()) return std::string();
  if (path[0] != '/') {
    // The loader may keep the name as it was asked for; a name with no file (the vDSO) has none.
    char* full = realpath(path.c_str(), nullptr);
    if (!full) return std::string();
    path = full;
    free(full);
  }
  return posix::FromNative(path);
}

bool ModuleFileVersion(ModuleHandle module, FileVersion& version) {
  // No version resources here: this module knows the version it was built as, and nothing else.
  if (module == nullptr || module != ThisModule()) return false;
  version.major = VNKM_VERSION_MAJOR;
  version.minor = VNKM_VERSION_MINOR;
  version.release = VNKM_VERSION_PATCH;
  version.build = VNKM_VERSION_TWEAK;
  return true;
}

}  // namespace vnkm::platform
