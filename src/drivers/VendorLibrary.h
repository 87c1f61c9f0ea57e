#pragma once
// A closed vendor library that a driver loads when the device is switched on: always from the
// driver module's own folder by full path, so the module itself loads and every other model works
// where the library is absent, and no library of the same name elsewhere is ever taken.

#include <string>

#include "platform/Library.h"

namespace vnkm {

class TVendorLibrary {
 public:
  TVendorLibrary() = default;
  ~TVendorLibrary() { Free(); }
  TVendorLibrary(const TVendorLibrary&) = delete;
  TVendorLibrary& operator=(const TVendorLibrary&) = delete;

  // The folder of the driver module's file, with a trailing separator.
  static std::string ModuleFolder();

  // Loads folder + fileName (freeing what was loaded before); false with Error() set.
  bool Load(const std::string& folder, const std::string& fileName);
  void Free();
  bool Loaded() const { return handle_ != nullptr; }
  // The entry point, null when the library lacks it (or none is loaded).
  void* Symbol(const char* name) const { return platform::LibrarySymbol(handle_, name); }
  template <class Function>
  Function Entry(const char* name) const {
    return reinterpret_cast<Function>(Symbol(name));
  }
  // The full path of the last Load.
  const std::string& Path() const { return path_; }
  const std::string& Error() const { return error_; }

 private:
  platform::LibraryHandle handle_ = nullptr;
  std::string path_;
  std::string error_;
};

}  // namespace vnkm
