#pragma once
// What a host of the automation server needs to load it by path: the module, its exports, and the
// thread's error information after a failed call (oleaut32's on Windows, the module's own on
// posix, where each module keeps its own).

#include <string>

#include "platform/Com.h"

namespace vnkm::platform {

class ComLibrary {
 public:
  ComLibrary() = default;
  ~ComLibrary();
  ComLibrary(const ComLibrary&) = delete;
  ComLibrary& operator=(const ComLibrary&) = delete;

  // The path as the system names files (Windows-1251 on Windows); false with Error() set.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  const std::string& Error() const { return error_; }
  void* Symbol(const char* name) const;

  // The pending error information of the calling thread, handed over (S_FALSE when none).
  HRESULT GetErrorInfo(IErrorInfo** info) const;

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace vnkm::platform
