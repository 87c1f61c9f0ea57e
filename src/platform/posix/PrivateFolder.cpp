/*
 * Makes a fresh folder under the temporary one, and removes folders that are already empty.
 */
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "platform/Environment.h"
#include "platform/File.h"
#include "platform/posix/PosixText.h"

namespace vnkm::platform {

std::string MakePrivateFolder(const std::string& prefix) {
  std::string native = posix::NativePath(TemporaryFolder() + prefix) + "XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> name(native.begin(), native.end());
  name.push_back('\0');
  // Mode 0700, under a name no one had.
  if (!mkdtemp(name.data())) return std::string();
  return posix::FromNative(name.data()) + "/";
}

// False while the folder still holds anything.
bool RemoveEmptyFolder(const std::string& path) { return rmdir(posix::NativePath(path).c_str()) == 0; }

}  // namespace vnkm::platform
