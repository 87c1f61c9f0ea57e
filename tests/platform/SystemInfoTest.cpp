/*
 * Checks the operating system, processor and memory facts that the platform layer reports about
 * the machine running the tests. The real values differ between machines, so they are held against
 * bounds, against each other and against fixed platform names.
 */
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

#include "platform/Platform.h"

namespace vnkm::platform {
namespace {

bool HasControlCharacters(const std::string& text) {
  for (char c : text) {
    // Without the cast a byte of 0x80 or above is negative where char is signed, so 0xC2 would
    // pass as less than 0x20 and count as a control character.
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

TEST(SystemInfo, OSVersionNamesAKnownPlatform) {
  OSVersion version = GetOSVersion();
  if (kIsWindows) {
    EXPECT_EQ(version.platform, "Win NT ");  // every system the driver runs on
    EXPECT_GE(version.major, 5u);
    EXPECT_GT(version.build, 0u);
  } else {
    EXPECT_EQ(version.platform, "Linux ");
    EXPECT_GE(version.major, 2u);
  }
  // The header holds one line per fact.
  EXPECT_FALSE(HasControlCharacters(version.servicePack)) << version.servicePack;
}

TEST(SystemInfo, CpuDescriptionIsFoundOnAnNtPlatform) {
  CpuDescription cpu = GetCpuDescription();
  ASSERT_TRUE(cpu.found);
  EXPECT_TRUE(cpu.nt);
  // Off Windows one of the two texts is enough; the block below asks for more where the registry
  // supplies them.
  EXPECT_FALSE(cpu.processorName.empty() && cpu.vendorIdentifier.empty());
  EXPECT_FALSE(HasControlCharacters(cpu.processorName)) << cpu.processorName;
  if (kIsWindows) {
    // Wine and Windows both keep the full description in the registry.
    EXPECT_FALSE(cpu.processorName.empty());
    EXPECT_FALSE(cpu.vendorIdentifier.empty());
    EXPECT_FALSE(cpu.identifier.empty());
  }
}

TEST(SystemInfo, MemoryStatusIsConsistent) {
  MemoryStatus memory;
  ASSERT_TRUE(GetMemoryStatus(memory));
  EXPECT_GT(memory.totalPhys, uint64_t{16} << 20);
  EXPECT_LE(memory.availPhys, memory.totalPhys);
  EXPECT_GE(memory.totalPageFile, memory.totalPhys);
  EXPECT_LE(memory.availPageFile, memory.totalPageFile);
  EXPECT_GT(memory.totalVirtual, 0u);
  EXPECT_GT(memory.availVirtual, 0u);  // this program runs in it
  EXPECT_LT(memory.availVirtual, memory.totalVirtual);
  if (sizeof(void*) == 4) {
    // The 64-bit operand is needed, since 4 << 30 is 4294967296, one more than 32 bits can hold.
    EXPECT_LE(memory.totalVirtual, uint64_t{4} << 30);
  }
}

}  // namespace
}  // namespace vnkm::platform
