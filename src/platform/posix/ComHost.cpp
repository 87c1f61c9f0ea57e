/*
 * Holds one shared library at a time through dlopen and looks up its symbols; Open closes the one
 * held before, and on failure leaves none held and the reason in error_.
 */
#include "platform/ComHost.h"

#include <dlfcn.h>

namespace vnkm::platform {

ComLibrary::~ComLibrary() { Close(); }

bool ComLibrary::Open(const std::string& path) {
  Close();
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* text = dlerror();
    error_ = text ? text : "dlopen failed";
    return false;
  }
  error_.clear();
  return true;
}

void ComLibrary::Close() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

void* ComLibrary::Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

HRESULT ComLibrary::GetErrorInfo(IErrorInfo** info) const {
  using Fn = HRESULT (*)(ULONG, IErrorInfo**);
  // A closed library and one that lacks the export both end in E_NOTIMPL.
  auto fn = reinterpret_cast<Fn>(Symbol("VnkmGetErrorInfo"));
  if (fn == nullptr) {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  return fn(0, info);
}

}  // namespace vnkm::platform
