/*
 * Checks the system clock with loose bounds on real time, and the shared current clock that a test
 * clock replaces while it lives.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include "common/TestSupport.h"

namespace vnkm::platform {
namespace {

TEST(Clock, SystemClockTicksInMillisecondsAndSleeps) {
  IClock& clock = SystemClock();
  uint64_t before = clock.Ticks();
  EXPECT_GT(before, 0u);
  clock.Sleep(60);
  uint64_t slept = clock.Ticks() - before;
  // The Windows tick moves in steps of up to 16 ms.
  EXPECT_GE(slept, 40u);
  EXPECT_LT(slept, 5000u);
  clock.Sleep(0);
}

TEST(Clock, LocalTimeFieldsAreInRange) {
  LocalTime t = SystemClock().Now();
  EXPECT_GE(t.year, 2024);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12) << t.month;
  EXPECT_TRUE(t.day >= 1 && t.day <= 31) << t.day;
  EXPECT_LE(t.hour, 23);
  EXPECT_LE(t.minute, 59);
  // 60 leaves room for a leap second.
  EXPECT_LE(t.second, 60);
  EXPECT_LE(t.millisecond, 999);
}

TEST(Clock, ATestClockStandsInUntilItGoes) {
  EXPECT_EQ(&Clock(), &SystemClock());
  {
    test::ManualClock manual(500);
    EXPECT_EQ(&Clock(), &manual);
    // Sleeping on the manual clock moves its ticks instead: 500 + 1000 = 1500.
    Clock().Sleep(1000);
    EXPECT_EQ(Clock().Ticks(), 1500u);
  }
  EXPECT_EQ(&Clock(), &SystemClock());
  // A null answer shows that the manual clock left no replacement installed.
  EXPECT_EQ(SetClock(nullptr), nullptr);
}

}  // namespace
}  // namespace vnkm::platform
