/*
 * Checks environment variables, the standard folders and the command line against the live
 * process. Names and values pass as Windows-1251 bytes, and an empty value stands for a variable
 * that is not there. The variables are set through scoped helpers.
 */
#include "platform/Environment.h"

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "platform/CodePage.h"
#include "platform/File.h"

namespace vnkm::platform {
namespace {

bool EndsWithSeparator(const std::string& path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

TEST(Environment, VariablesRoundTripInWindows1251AndEmptyRemoves) {
  const std::string name = "VnkmPlatformTestVar";
  const std::string value = Utf8ToCp1251("C:\\Данные\\Весы №1");
  {
    // The inner scope starts from a known value; after it the name must read as empty again, which
    // the check behind the block confirms.
    test::ScopedEnvironmentVar scoped(name, "before");
    EXPECT_EQ(GetEnvironmentVar(name), "before");
    EXPECT_TRUE(SetEnvironmentVar(name, value));
    EXPECT_EQ(GetEnvironmentVar(name), value);

    // Longer than any first guess at a buffer.
    std::string longValue(5000, 'x');
    // A Cyrillic letter at the very end shows both that the tail was not cut and that it was
    // converted.
    longValue += "\xC6";
    EXPECT_TRUE(SetEnvironmentVar(name, longValue));
    EXPECT_EQ(GetEnvironmentVar(name), longValue);

    EXPECT_TRUE(SetEnvironmentVar(name, ""));
    EXPECT_EQ(GetEnvironmentVar(name), "");
    EXPECT_TRUE(SetEnvironmentVar(name, ""));  // removing what is not there is no failure
  }
  EXPECT_EQ(GetEnvironmentVar(name), "");

  const std::string cyrillicName = Utf8ToCp1251("ВесыПуть");
  test::ScopedEnvironmentVar scoped(cyrillicName, value);
  EXPECT_EQ(GetEnvironmentVar(cyrillicName), value);
}

TEST(Environment, NamesTheEnvironmentCannotHoldAreRefused) {
  EXPECT_FALSE(SetEnvironmentVar("", "x"));
  // An equals sign separates name from value in the environment, so it cannot be part of this
  // name. The read of Vnkm below shows that the refused call did not set the part before the sign.
  EXPECT_FALSE(SetEnvironmentVar("Vnkm=Bad", "x"));
  EXPECT_EQ(GetEnvironmentVar(""), "");
  EXPECT_EQ(GetEnvironmentVar("Vnkm"), "");
}

TEST(Environment, StandardFoldersExist) {
  for (bool common : {false, true}) {
    SCOPED_TRACE(common ? "all users" : "this user");
    std::string folder = ApplicationDataFolder(common);
    ASSERT_FALSE(folder.empty());
    EXPECT_FALSE(EndsWithSeparator(folder)) << folder;
    EXPECT_TRUE(DirectoryExists(folder)) << folder;
  }

  std::string temp = TemporaryFolder();
  // Unlike the application data folder, this one ends with a separator, so the probe's name can be
  // appended directly.
  ASSERT_TRUE(EndsWithSeparator(temp)) << temp;
  EXPECT_TRUE(DirectoryExists(temp)) << temp;
  // Usable, not only named.
  std::string probe = temp + "vnkm-platform-probe.tmp";
  File file;
  ASSERT_TRUE(file.Open(probe, Disposition::CreateAlways, AccessWrite, 0));
  // Opened with no sharing, so it has to be closed before Windows lets it be removed.
  file.Close();
  EXPECT_TRUE(RemoveFile(probe));
}

TEST(Environment, CommandLineNamesTheProgram) {
  std::string line = ProcessCommandLine();
  EXPECT_NE(line.find("vnkm_platform_tests"), std::string::npos) << line;
  // A counted terminator, or arguments still parted by NULs, would show here.
  EXPECT_EQ(line.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace vnkm::platform
