// The stand-in Aclas SDK by itself, called as the SDK is called: the look-up answers only for the
// addresses a test declares, a file task leaves a copy of its file, the progress routine is called
// with the task's own value (or late, or never), and task errors come as a test sets them.

#include <gtest/gtest.h>

#include <vector>

#include "common/TestSupport.h"
#include "platform/Library.h"
#include "vendor/StandInRecord.h"
#include "vendor/aclas/AclasStandIn.h"

namespace vnkm {
namespace {

namespace sdk = standin::aclas;

using ExecFn = int32_t(VNKM_STDCALL*)(uint32_t, uint32_t, uint32_t, int32_t, int32_t, const char*, sdk::ProgressFn,
                                       uint32_t);

std::vector<std::pair<uint32_t, uint32_t>> reports;  // status, user
void VNKM_STDCALL Progress(uint32_t status, uint32_t, uint32_t, uint32_t user) { reports.emplace_back(status, user); }

class AclasStandIn : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    lib_ = platform::LoadLibraryAt(std::string(VNKM_ACLAS_STANDINS) + "/genuine/AclasSDK.dll", error);
    ASSERT_NE(lib_, nullptr) << error;
    reports.clear();
  }
  void TearDown() override { platform::FreeLibraryHandle(lib_); }
  template <class F>
  F Entry(const char* name) {
    return reinterpret_cast<F>(platform::LibrarySymbol(lib_, name));
  }

  test::TempFolder folder_;
  test::ScopedEnvironmentVar record_{sdk::kRecordVariable, folder_.File("record.txt")};
  test::ScopedEnvironmentVar copies_{sdk::kCopiesVariable, folder_.Path().substr(0, folder_.Path().size() - 1)};
  test::ScopedEnvironmentVar devices_{sdk::kDevicesVariable, "192.168.0.10"};
  platform::LibraryHandle lib_ = nullptr;
};

TEST_F(AclasStandIn, FindsOnlyTheDeclaredScale) {
  auto info = Entry<int32_t(VNKM_STDCALL*)(void*, uint32_t, int32_t, int32_t)>("AclasSDK_GetDeviceInfo");
  ASSERT_NE(info, nullptr);
  uint32_t block[64] = {};
  info(block, 0xC0A8000A, 0, 0);
  EXPECT_EQ(block[0], sdk::kFoundD0);
  EXPECT_EQ(block[1], 0xC0A8000Au);
  uint32_t other[64] = {};
  info(other, 0xC0A8000B, 0, 0);
  EXPECT_EQ(other[0], 0u);
}

TEST_F(AclasStandIn, AFileTaskCopiesItsFileAndReportsToItsOwnValue) {
  auto exec = Entry<ExecFn>("AclasSDK_ExecTaskA");
  auto wait = Entry<int32_t(VNKM_STDCALL*)(int32_t)>("AclasSDK_WaitForTask");
  auto error = Entry<int32_t(VNKM_STDCALL*)()>("AclasSDK_GetLastTaskError");
  ASSERT_TRUE(exec && wait && error);
  test::WriteFileBytes(folder_.File("plu.txt"), "ID\r\n");
  const int32_t first = exec(1, 2, 3, 0, 0, folder_.File("plu.txt").c_str(), &Progress, 77);
  ASSERT_GT(first, 0);
  wait(first);
  EXPECT_EQ(error(), 0);
  EXPECT_EQ(test::ReadFileBytes(folder_.File(std::to_string(first) + ".txt")), "ID\r\n");
  EXPECT_EQ(reports, (std::vector<std::pair<uint32_t, uint32_t>>{{sdk::kRunning, 77}, {sdk::kDone, 77}}));

  // Late: the first task's end comes in the second one's wait, and the second's never.
  reports.clear();
  test::ScopedEnvironmentVar late(sdk::kProgressVariable, "late");
  test::ScopedEnvironmentVar failing(sdk::kTaskErrorVariable, "5");
  const int32_t second = exec(1, 2, 3, 0, 12, folder_.File("gone.txt").c_str(), &Progress, 78);
  wait(second);
  EXPECT_EQ(error(), 5);
  EXPECT_EQ(reports, (std::vector<std::pair<uint32_t, uint32_t>>{{sdk::kDone, 77}}));
  auto lines = standin::ReadLines(folder_.File("record.txt"));
  ASSERT_FALSE(lines.empty());
  bool missing = false;
  for (const auto& l : lines) missing = missing || (l[0] == "execA" && l.back() == "missing");
  EXPECT_TRUE(missing);
}

}  // namespace
}  // namespace vnkm
