#include "platform/Library.h"

#include <dlfcn.h>

#include "platform/posix/PosixText.h"

namespace vnkm::platform {

bool IsFullPath(const std::string& path) { return !path.empty() && (path[0] == '/' || path[0] == '\\'); }

LibraryHandle LoadLibraryAt(const std::string& path, std::string& error) {
  error.clear();
  if (!IsFullPath(path) || posix::HasNul(path)) {
    error = "not a full path";
    return nullptr;
  }
  // A name with a slash in it is opened as it stands: dlopen searches nothing for it.
  void* handle = dlopen(posix::NativePath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    error = why ? posix::FromNative(why) : "dlopen failed";
  }
  return handle;
}

void* LibrarySymbol(LibraryHandle library, const char* name) {
  if (!library || !name) return nullptr;
  return dlsym(library, name);
}

void FreeLibraryHandle(LibraryHandle library) {
  if (library) dlclose(library);
}

}  // namespace vnkm::platform
