/*
 * Checks how a module is found from its own code, named and asked for its version. The program and
 * a separate probe library each answer for themselves, and the library's answers are compared with
 * what the program sees through the library's handle.
 */
#include "platform/Module.h"

#include <gtest/gtest.h>

#include <memory>

#include "Version.h"
#include "platform/File.h"

// The probe library (probe/ModuleProbe.cpp) holds its own copy of the platform layer.
extern "C" {
void* vnkm_probe_this_module();
int vnkm_probe_file_name(char* buffer, int size);
// Fills four parts, so the caller passes room for four; 1 means success.
int vnkm_probe_version(uint16_t* parts);
}

namespace vnkm::platform {
namespace {

// Accepts a leading slash or a drive letter with colon and backslash, such as C:\.
bool IsAbsolute(const std::string& path) {
  return (!path.empty() && path[0] == '/') || (path.size() > 2 && path[1] == ':' && path[2] == '\\');
}

std::string ProbeFileName() {
  char buffer[4096];
  int n = vnkm_probe_file_name(buffer, sizeof buffer);
  // A count that fills the buffer is refused like a failure; the empty result then fails the name
  // checks.
  return n > 0 && n < static_cast<int>(sizeof buffer) ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST(Module, ThisModuleIsTheFileThatHoldsTheCode) {
  ModuleHandle self = ThisModule();
  ASSERT_NE(self, nullptr);
  std::string name = ModuleFileName(self);
  EXPECT_TRUE(IsAbsolute(name)) << name;
  EXPECT_TRUE(FileExists(name)) << name;
  // Searching backwards from position 0 can match only at the start, so an extension may follow.
  EXPECT_EQ(ExtractFileName(name).rfind("vnkm_platform_tests", 0), 0u) << name;
  // Linked into the program, so the same file as the program's.
  EXPECT_EQ(ModuleFileName(nullptr), name);
}

TEST(Module, ALibraryNamesItselfNotItsHost) {
  ModuleHandle probe = vnkm_probe_this_module();
  ASSERT_NE(probe, nullptr);
  EXPECT_NE(probe, ThisModule());
  std::string name = ProbeFileName();
  EXPECT_NE(name.find("vnkm_module_probe"), std::string::npos) << name;
  EXPECT_TRUE(IsAbsolute(name)) << name;
  EXPECT_TRUE(FileExists(name)) << name;
  // Both copies of the layer must agree on the library's path.
  EXPECT_EQ(ModuleFileName(probe), name);
}

TEST(Module, FileVersionIsTheBuiltVersion) {
  FileVersion version;
  ASSERT_TRUE(ModuleFileVersion(ThisModule(), version));
  EXPECT_EQ(version.major, VNKM_VERSION_MAJOR);
  EXPECT_EQ(version.minor, VNKM_VERSION_MINOR);
  EXPECT_EQ(version.release, VNKM_VERSION_PATCH);
  EXPECT_EQ(version.build, VNKM_VERSION_TWEAK);

  uint16_t parts[4] = {};
  ASSERT_EQ(vnkm_probe_version(parts), 1);
  EXPECT_EQ(parts[0], VNKM_VERSION_MAJOR);
  EXPECT_EQ(parts[1], VNKM_VERSION_MINOR);
  EXPECT_EQ(parts[2], VNKM_VERSION_PATCH);
  EXPECT_EQ(parts[3], VNKM_VERSION_TWEAK);
}

TEST(Module, AnAddressOutsideEveryModuleHasNoNameAndNoVersion) {
  // Heap memory, so the address lies in no loaded module.
  auto block = std::make_unique<char[]>(64);
  ModuleHandle bogus = block.get();
  EXPECT_EQ(ModuleFileName(bogus), "");
  FileVersion version;
  EXPECT_FALSE(ModuleFileVersion(bogus, version));
  // The failed query leaves the version at its zero start.
  EXPECT_EQ(version.major, 0);
}

}  // namespace
}  // namespace vnkm::platform
