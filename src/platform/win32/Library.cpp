/*
 * Loads libraries by full path only, so that the search order never decides which file is meant,
 * and hands out their symbols.
 */
#include "platform/Library.h"

#include "platform/File.h"
#include "platform/win32/WinText.h"

namespace vnkm::platform {

bool IsFullPath(const std::string& path) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  // Accepts "C:\x.dll" but not "C:x.dll", which depends on the drive's current folder.
  if (path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
      path[1] == ':' && separator(path[2])) {
    return true;
  }
  // Network and device paths begin with two separators.
  return path.size() >= 3 && separator(path[0]) && separator(path[1]);
}

LibraryHandle LoadLibraryAt(const std::string& path, std::string& error) {
  error.clear();
  if (!IsFullPath(path) || path.find('\0') != std::string::npos) {
    error = "not a full path";
    return nullptr;
  }
  // The libraries it needs are looked for in its own folder first; no dialog box for a missing one.
  DWORD previous = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
  HMODULE module = LoadLibraryExW(win32::WidePath(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  // Read the code before the error mode is restored, since that call could overwrite it.
  const DWORD code = module ? 0 : GetLastError();
  // The mode belongs to the thread, which the caller goes on using.
  SetThreadErrorMode(previous, nullptr);
  if (!module) error = SystemErrorMessage(code);
  return module;
}

void* LibrarySymbol(LibraryHandle library, const char* name) {
  if (!library || !name) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeLibraryHandle(LibraryHandle library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace vnkm::platform
