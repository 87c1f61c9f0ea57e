/*
 * Holds at most one loaded library at a time and releases it before loading another.
 */
#include "drivers/VendorLibrary.h"

#include "support/KdrUtils.h"

namespace vnkm {

std::string TVendorLibrary::ModuleFolder() { return GetModulePath(); }

bool TVendorLibrary::Load(const std::string& folder, const std::string& fileName) {
  // Entry points taken from the earlier library are invalid from here on, even if the new load
  // fails.
  Free();
  path_ = folder + fileName;
  handle_ = platform::LoadLibraryAt(path_, error_);
  return handle_ != nullptr;
}

void TVendorLibrary::Free() {
  if (!handle_) return;
  platform::FreeLibraryHandle(handle_);
  // Cleared so that a second Free, such as the destructor's, does nothing.
  handle_ = nullptr;
}

}  // namespace vnkm
