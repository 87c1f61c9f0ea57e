#pragma once
// The process's environment and its standard folders. Texts are Windows-1251.

#include <string>

namespace vnkm::platform {

// The process's own variable (the Windows environment block, not a runtime copy); empty when unset.
std::string GetEnvironmentVar(const std::string& name);
// An empty value removes the variable.
bool SetEnvironmentVar(const std::string& name, const std::string& value);

// The application-data folder of the current user (common = false) or of all users, created when
// missing; no trailing separator; empty when the system cannot name it.
std::string ApplicationDataFolder(bool common);
// The temporary folder, with a trailing separator.
std::string TemporaryFolder();
// The command line of the process as one text.
std::string ProcessCommandLine();

}  // namespace vnkm::platform
