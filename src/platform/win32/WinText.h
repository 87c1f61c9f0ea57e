#pragma once
// The Windows build talks to the system through the UTF-16 calls only; the system's own texts are
// 1251, converted by the fixed tables, whatever the system's ANSI page is.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/CodePage.h"

namespace vnkm::platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wchar_t expected");

inline std::wstring Wide(std::string_view text) {
  std::u16string wide = Cp1251ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

// A path for the file calls: both separators are accepted, the system gets '\'.
inline std::wstring WidePath(std::string_view path) {
  std::wstring wide = Wide(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

inline std::string Narrow(std::wstring_view text) {
  return Utf16ToCp1251(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace vnkm::platform::win32
