/*
 * Pins down the string helpers that replace text, read hexadecimal, write zero-padded decimals and
 * dump bytes. The larger tests walk tables of inputs and expected results and print the input on a
 * mismatch, so a new case is one more row. Refusals are checked as exceptions: EAbort from
 * HexStrToInt, Exception from IntToStrZ. The tests share no state and can run in any order.
 */
#include "support/KdrStrUtils.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/Exceptions.h"

namespace vnkm {
namespace {

TEST(ReplaceAll, ReplacesEveryOccurrenceWithoutRescanning) {
  // In the first row the new text contains the dot it replaces, so a search that went back over
  // its own output would never end. In "aaaa" the matches start at 0 and 2 and leave "aa"; a
  // second pass would shrink it to "a".
  struct Case {
    std::string src, oldText, newText, expected;
  } cases[] = {
      {"a.b.log", ".", "_old.", "a_old.b_old.log"},  // the log's rotation name
      {"aaa", "a", "aa", "aaaaaa"},                  // grows, yet ends
      {"abab", "ab", "b", "bb"},
      {"aaaa", "aa", "a", "aa"},  // no overlapping matches
      {"xyz", "q", "Q", "xyz"},
      {"Abc abc", "abc", "-", "Abc -"},  // case counts
      {"..", ".", "", ""},
      {"", ".", "x", ""},
      {std::string("a\0b\0", 4), std::string("\0", 1), "|", "a|b|"},
      {"\xC2\xE5\xF1\xFB", "\xE5", "\xC5", "\xC2\xC5\xF1\xFB"},  // 1251 bytes as they are
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceAll(c.src, c.oldText, c.newText), c.expected) << c.src << " / " << c.oldText;
  }
}

// An empty pattern matches everywhere and has no length to step over, so it needs its own way out.
TEST(ReplaceAll, EmptyPatternChangesNothing) { EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc"); }

TEST(HexStrToInt, ParsesDigitsOfBothCases) {
  struct Case {
    std::string text;
    // Both bounds are inclusive and count characters, leading zeros included.
    int minLen, maxLen;
    // Eight digits fill all 32 bits and are read as two's complement, so FFFFFFFF is -1.
    int32_t expected;
  } cases[] = {
      {"1f", 1, 2, 31},
      {"1F", 1, 2, 31},
      {"0", 1, 8, 0},
      {"", 0, 2, 0},
      {"aBcD", 4, 4, 0xABCD},
      {"09AF", 1, 8, 0x09AF},
      {"7FFFFFFF", 1, 8, 0x7FFFFFFF},
      {"FFFFFFFF", 1, 8, -1},
      {"80000000", 8, 8, INT32_MIN},
      {"0000000001", 1, 10, 1},  // leading zeros beyond eight digits still fit
  };
  for (const Case& c : cases) EXPECT_EQ(HexStrToInt(c.text, c.minLen, c.maxLen), c.expected) << c.text;
}

TEST(HexStrToInt, AbortsOnBadDigitLengthOrSize) {
  struct Case {
    std::string text;
    int minLen, maxLen;
  } cases[] = {
      {"1G", 1, 2},   {"abc", 1, 2},       {"", 1, 2},           {"-1", 1, 2},     {"1 ", 1, 2},
      {" 1", 1, 2},   {"0x1", 1, 8},       {"\xC0", 1, 2},       {"12", 3, 2},     {"1", 2, 8},
      {std::string("1\0", 2), 1, 2},       {"100000000", 1, 9},  // beyond 32 bits
  };
  for (const Case& c : cases) {
    // Caught by hand because the message is checked as well as the type.
    try {
      HexStrToInt(c.text, c.minLen, c.maxLen);
      ADD_FAILURE() << "no abort for " << c.text;
    } catch (const EAbort& e) {
      EXPECT_STREQ(e.what(), "Operation aborted");
    }
  }
}

TEST(IntToStrZ, PadsOrCutsToWidth) {
  struct Case {
    int32_t value;
    // Zero means as many digits as needed; otherwise the width is exact and the low digits stay,
    // so 1234 at width 2 gives "34".
    int width;
    std::string expected;
  } cases[] = {
      {0, 0, "0"},          {0, 4, "0000"},
      {7, 3, "007"},        {1234, 2, "34"},
      {1234, 4, "1234"},    {1234, 0, "1234"},
      {10100, 6, "010100"},  // a shelf-life date DDMMYY
      {311299, 6, "311299"}, {INT32_MAX, 0, "2147483647"},
      {INT32_MAX, 12, "002147483647"}, {5, 1, "5"},
      {1000, 3, "000"},
  };
  for (const Case& c : cases) EXPECT_EQ(IntToStrZ(c.value, c.width), c.expected) << c.value << "/" << c.width;
}

TEST(IntToStrZ, RefusesNegatives) {
  EXPECT_THROW(IntToStrZ(-1, 0), Exception);
  EXPECT_THROW(IntToStrZ(-1, 3), Exception);
  EXPECT_THROW(IntToStrZ(1, -1), Exception);
}

TEST(BufToHex, TwoUpperCaseDigitsAndSeparatorPerByte) {
  const uint8_t bytes[] = {0x01, 0xAB, 0x00, 0xFF, 0x5C};
  EXPECT_EQ(BufToHex(bytes, 2, ' '), "01 AB ");
  EXPECT_EQ(BufToHex(bytes, 5, '-'), "01-AB-00-FF-5C-");
  EXPECT_EQ(BufToHex(bytes, 0, ' '), "");
  EXPECT_EQ(BufToHex(nullptr, 0, ' '), "");
  // Each byte equals its index, so the text of byte b starts at 3 * b.
  std::vector<uint8_t> all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  const std::string dump = BufToHex(all, ' ');
  ASSERT_EQ(dump.size(), 3 * 256u);
  EXPECT_EQ(dump.substr(3 * 0x9F, 3), "9F ");
  EXPECT_EQ(dump.substr(3 * 0xE0, 3), "E0 ");
}

}  // namespace
}  // namespace vnkm
