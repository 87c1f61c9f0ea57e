#include "platform/Environment.h"

#include <shlobj.h>

#include <vector>

#include "platform/win32/WinText.h"

namespace vnkm::platform {
namespace {

// A name the environment block cannot hold: a NUL would cut it, '=' ends it.
bool ValidName(const std::string& name) {
  return !name.empty() && name.find_first_of(std::string("=\0", 2)) == std::string::npos;
}

}  // namespace

std::string GetEnvironmentVar(const std::string& name) {
  if (!ValidName(name)) return std::string();
  std::wstring wideName = win32::Wide(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    DWORD n = GetEnvironmentVariableW(wideName.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::string();
    // Another thread may have made the value longer meanwhile: ask again with the size it needs.
    if (n < buffer.size()) return win32::Narrow(std::wstring_view(buffer.data(), n));
    buffer.resize(n + 1);
  }
}

bool SetEnvironmentVar(const std::string& name, const std::string& value) {
  if (!ValidName(name)) return false;
  std::wstring wideName = win32::Wide(name);
  if (value.empty()) {
    // Removing a variable that is not there leaves the environment as asked.
    return SetEnvironmentVariableW(wideName.c_str(), nullptr) || GetLastError() == ERROR_ENVVAR_NOT_FOUND;
  }
  return SetEnvironmentVariableW(wideName.c_str(), win32::Wide(value).c_str()) != 0;
}

std::string ApplicationDataFolder(bool common) {
  wchar_t buffer[MAX_PATH + 1] = {0};
  int folder = (common ? CSIDL_COMMON_APPDATA : CSIDL_APPDATA) | CSIDL_FLAG_CREATE;
  if (SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK) return std::string();
  std::string path = win32::Narrow(buffer);
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

std::string TemporaryFolder() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  if (n == 0 || n >= buffer.size()) return std::string();
  std::string path = win32::Narrow(std::wstring_view(buffer.data(), n));
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  return path;
}

std::string ProcessCommandLine() {
  const wchar_t* line = GetCommandLineW();
  return line ? win32::Narrow(line) : std::string();
}

}  // namespace vnkm::platform
