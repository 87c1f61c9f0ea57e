/*
 * Answers questions about the machine from four system sources: GetVersionExW, the registry key of
 * the first processor, the global memory status and the user's locale. The functions keep no state
 * between calls; VersionInfo and RegistryKey are helpers, the key being closed by its destructor.
 * Failures show in the result, as default or empty fields, false, or a fallback text.
 */
#include "platform/SystemInfo.h"

#include <vector>

#include "platform/CodePage.h"
#include "platform/win32/WinText.h"

namespace vnkm::platform {
namespace {

bool VersionInfo(OSVERSIONINFOW& info) {
  // GetVersionExW fails unless the size field is set first. From Windows 8.1 on it reports the
  // version that the program's manifest declares support for, which may be lower than the real
  // one.
  info = OSVERSIONINFOW{};
  info.dwOSVersionInfoSize = sizeof info;
  return GetVersionExW(&info) != 0;
}

class RegistryKey {
 public:
  explicit RegistryKey(const wchar_t* path) {
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~RegistryKey() {
    if (key_) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  bool IsOpen() const { return key_ != nullptr; }

  // A text value; empty when it is missing or not a text.
  std::string Text(const wchar_t* name) const {
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key_, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return std::string();
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::string();
    // One wchar_t more than reported covers an odd byte count: 11 bytes give 5 + 1 = 6 characters,
    // 12 bytes. A value that grew past that between the two queries fails the second and reads as
    // empty.
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) !=
        ERROR_SUCCESS) {
      return std::string();
    }
    // The stored text need not end with a NUL, or may hold several.
    size_t length = 0;
    size_t stored = bytes / sizeof(wchar_t);
    while (length < stored && buffer[length] != L'\0') ++length;
    return win32::Narrow(std::wstring_view(buffer.data(), length));
  }

  // 0 stands for a missing value, another type and a stored 0 alike.
  uint32_t Number(const wchar_t* name) const {
    DWORD type = 0;
    DWORD value = 0;
    DWORD bytes = sizeof value;
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD || bytes != sizeof value) {
      return 0;
    }
    return value;
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

OSVersion GetOSVersion() {
  OSVersion version;
  OSVERSIONINFOW info;
  if (!VersionInfo(info)) return version;
  switch (info.dwPlatformId) {
    case VER_PLATFORM_WIN32s: version.platform = "Win 3.1 "; break;
    case VER_PLATFORM_WIN32_WINDOWS: version.platform = "Win 9x "; break;
    case VER_PLATFORM_WIN32_NT: version.platform = "Win NT "; break;
    default: break;
  }
  version.major = info.dwMajorVersion;
  version.minor = info.dwMinorVersion;
  // The 9x family keeps the version numbers in the high word.
  version.build = info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS ? (info.dwBuildNumber & 0xFFFF) : info.dwBuildNumber;
  info.szCSDVersion[std::size(info.szCSDVersion) - 1] = L'\0';
  version.servicePack = win32::Narrow(info.szCSDVersion);
  return version;
}

CpuDescription GetCpuDescription() {
  CpuDescription cpu;
  RegistryKey key(L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0");
  if (!key.IsOpen()) return cpu;
  // found says only that the key opened; each value can still be empty or 0.
  cpu.found = true;
  OSVERSIONINFOW info;
  cpu.nt = VersionInfo(info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
  cpu.processorName = key.Text(L"ProcessorNameString");
  cpu.mhz = key.Number(L"~MHz");
  cpu.vendorIdentifier = key.Text(L"VendorIdentifier");
  cpu.identifier = key.Text(L"Identifier");
  return cpu;
}

bool GetMemoryStatus(MemoryStatus& status) {
  MEMORYSTATUSEX memory{};
  // The call fails unless dwLength is set first; on failure status keeps its old contents.
  memory.dwLength = sizeof memory;
  if (!GlobalMemoryStatusEx(&memory)) return false;
  status.totalPhys = memory.ullTotalPhys;
  status.availPhys = memory.ullAvailPhys;
  status.totalPageFile = memory.ullTotalPageFile;
  status.availPageFile = memory.ullAvailPageFile;
  status.totalVirtual = memory.ullTotalVirtual;
  status.availVirtual = memory.ullAvailVirtual;
  return true;
}

std::string UserDecimalSeparator() {
  wchar_t buffer[8] = {};
  const int got = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buffer, 8);
  // The count includes the closing NUL: a comma gives 2 and a text of length 1. 0 is a failure and
  // 1 an empty separator, both answered with a point.
  if (got <= 1) return ".";
  std::string text = Utf16ToCp1251(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(got - 1)));
  return text.empty() ? "." : text;
}

}  // namespace vnkm::platform
