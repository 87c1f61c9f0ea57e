#include <random>

#include "platform/Environment.h"
#include "platform/File.h"
#include "platform/win32/WinText.h"

namespace vnkm::platform {

std::string MakePrivateFolder(const std::string& prefix) {
  // The user's own temporary folder keeps other users out; a name that exists is never taken.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    const unsigned value = static_cast<unsigned>(random()) ^ (GetCurrentProcessId() << 8) ^ GetTickCount();
    for (int i = 0; i < 8; ++i) suffix[i] = "0123456789abcdef"[(value >> (i * 4)) & 15];
    suffix[8] = '\0';
    const std::string path = TemporaryFolder() + prefix + suffix;
    if (CreateDirectoryW(win32::WidePath(path).c_str(), nullptr)) return path + "\\";
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
  }
  return std::string();
}

bool RemoveEmptyFolder(const std::string& path) { return RemoveDirectoryW(win32::WidePath(path).c_str()) != 0; }

}  // namespace vnkm::platform
