#pragma once
// What a suite of host tests shares: a private log folder, named before the module's first call
// (the module opens its log then), and the module kept loaded for the whole suite, as a host that
// holds its server would.

#include <memory>

#include "common/TestSupport.h"
#include "platform/ComHost.h"

namespace vnkm::host {

class HostSuite {
 public:
  // False, with the reason in error, when the module does not load.
  bool Start(const char* modulePath, std::string& error);
  void Stop();
  // The module's log so far (Windows-1251).
  std::string Log() const;

 private:
  std::unique_ptr<test::TempFolder> folder_;
  std::unique_ptr<test::ScopedEnvironmentVar> logEnv_;
  std::unique_ptr<platform::ComLibrary> pin_;
};

}  // namespace vnkm::host
