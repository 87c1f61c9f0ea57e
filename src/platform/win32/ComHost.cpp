/*
 * Holds one dynamically loaded library at a time, looks up its exports and releases it on Close,
 * on reopening or on destruction.
 */
#include "platform/ComHost.h"

#include "platform/win32/WinText.h"

namespace vnkm::platform {

ComLibrary::~ComLibrary() { Close(); }

bool ComLibrary::Open(const std::string& path) {
  // The old library goes first, so a failed Open leaves none loaded and Symbol then returns null.
  Close();
  HMODULE module = LoadLibraryExW(win32::WidePath(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    error_ = "LoadLibrary failed: " + std::to_string(GetLastError());
    return false;
  }
  handle_ = module;
  error_.clear();
  return true;
}

void ComLibrary::Close() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

void* ComLibrary::Symbol(const char* name) const {
  return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}

HRESULT ComLibrary::GetErrorInfo(IErrorInfo** info) const { return ::GetErrorInfo(0, info); }

}  // namespace vnkm::platform
