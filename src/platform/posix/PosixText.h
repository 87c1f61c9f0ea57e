#pragma once
// The posix build keeps file names and system texts in UTF-8; the system's own texts are 1251.

#include <string>

#include "platform/CodePage.h"

namespace vnkm::platform::posix {

// A 1251 path as the file system takes it: UTF-8, with '\' as '/'.
inline std::string NativePath(const std::string& path) {
  std::string p = path;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  return Cp1251ToUtf8(p);
}

// A text with a NUL in it would be cut short by the system: such names are refused.
inline bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

inline std::string FromNative(const std::string& text) { return Utf8ToCp1251(text); }

}  // namespace vnkm::platform::posix
