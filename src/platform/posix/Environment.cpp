/*
 * Reads and sets environment variables and finds the data folder, the temporary folder and the
 * command line of the process. Names and values to look up or set go through Cp1251ToUtf8, and
 * results come back through posix::FromNative. GetEnvironmentVar answers an unset variable and an
 * empty one alike, with an empty string.
 */
#include "platform/Environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/posix/PosixText.h"

namespace vnkm::platform {

std::string GetEnvironmentVar(const std::string& name) {
  if (posix::HasNul(name)) return std::string();
  const char* value = getenv(Cp1251ToUtf8(name).c_str());
  return value ? posix::FromNative(value) : std::string();
}

bool SetEnvironmentVar(const std::string& name, const std::string& value) {
  if (name.empty() || posix::HasNul(name) || posix::HasNul(value) || name.find('=') != std::string::npos) return false;
  std::string n = Cp1251ToUtf8(name);
  // An empty value removes the variable; removing one that is not set also succeeds.
  if (value.empty()) return unsetenv(n.c_str()) == 0;
  return setenv(n.c_str(), Cp1251ToUtf8(value).c_str(), 1) == 0;
}

std::string ApplicationDataFolder(bool common) {
  // The XDG data folders stand for the Windows application-data folders.
  std::string folder;
  if (common) {
    folder = "/var/lib";
  } else {
    const char* xdg = getenv("XDG_DATA_HOME");
    const char* home = getenv("HOME");
    if (xdg && *xdg == '/') {
      folder = xdg;
    } else if (home && *home == '/') {
      folder = std::string(home) + "/.local/share";
    } else {
      return std::string();
    }
    std::string partial;
    std::stringstream parts(folder);
    for (std::string part; std::getline(parts, part, '/');) {
      if (part.empty()) continue;
      partial += "/" + part;
      // The result is ignored because the upper folders normally exist already; the stat below
      // decides.
      mkdir(partial.c_str(), 0700);
    }
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
  return posix::FromNative(folder);
}

std::string TemporaryFolder() {
  const char* tmp = getenv("TMPDIR");
  std::string folder = (tmp && *tmp) ? tmp : "/tmp";
  if (folder.back() != '/') folder += '/';
  return posix::FromNative(folder);
}

std::string ProcessCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::ostringstream raw;
  raw << in.rdbuf();
  std::string text = raw.str();
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // The kernel separates arguments with NULs, so a blank inside an argument looks like a separator
  // afterwards.
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return posix::FromNative(text);
}

}  // namespace vnkm::platform
