/*
 * Makes the log folder, points the environment variable at it and only then loads the module; Stop
 * undoes these steps in reverse.
 */
#include "e2e/HostSuite.h"

namespace vnkm::host {

bool HostSuite::Start(const char* modulePath, std::string& error) {
  folder_ = std::make_unique<test::TempFolder>();
  std::string logFolder = folder_->Path();
  logFolder.pop_back();
  logEnv_ = std::make_unique<test::ScopedEnvironmentVar>("OvekLogPath", logFolder);
  pin_ = std::make_unique<platform::ComLibrary>();
  if (pin_->Open(modulePath)) return true;
  error = pin_->Error();
  return false;
}

// Empty when there is no folder, before Start or after Stop.
std::string HostSuite::Log() const { return folder_ ? test::ReadFileBytes(folder_->File("VNKM.log")) : std::string(); }

void HostSuite::Stop() {
  pin_.reset();
  logEnv_.reset();
  folder_.reset();
}

}  // namespace vnkm::host
