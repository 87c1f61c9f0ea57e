/*
 * Pins down the helpers that turn numbers and text into field bytes and back. The conversion and
 * buffer helpers refuse bad input with a plain exception, or quietly return 0 for bad hex, while
 * the range checks raise a driver error whose number the caller passes in. Buffers are prefilled
 * with 0xEE and integers with 7 where a test must show that something was left untouched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/LogFixture.h"
#include "core/vnError.h"
#include "drivers/DriverBufUtils.h"
#include "drivers/DriverConvUtils.h"
#include "drivers/DriverRange.h"
#include "support/Exceptions.h"

namespace vnkm {
namespace {

using Bytes = std::vector<uint8_t>;

// Requires the plain exception with its fixed text; a driver error counts as a failure even though
// the call was refused.
void ExpectRefused(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "accepted";
  } catch (const EDriverError&) {
    ADD_FAILURE() << "a driver error instead of the plain one";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Not valid value");
  }
}

TEST(ConvUtils, BcdBytesAndTheirEdges) {
  EXPECT_EQ(ByteToBCD(0), 0x00);
  EXPECT_EQ(ByteToBCD(42), 0x42);
  EXPECT_EQ(ByteToBCD(99), 0x99);
  // Two decimal digits fill the byte, so 99 is the largest value that fits.
  ExpectRefused([] { ByteToBCD(100); });
  ExpectRefused([] { ByteToBCD(255); });
  EXPECT_EQ(BCDToByte(0x59), 59);
  // Each half-byte is weighted as it stands: 15 * 10 + 15 = 165.
  EXPECT_EQ(BCDToByte(0xFF), 165);  // no digit check
  for (int b = 0; b <= 99; ++b) EXPECT_EQ(BCDToByte(ByteToBCD(static_cast<uint8_t>(b))), b);
}

TEST(ConvUtils, HexText) {
  // Bad text yields 0 instead of an exception, so a caller cannot tell "G" from "0". One leading $
  // is accepted, and eight digits fill all 32 bits, which makes FFFFFFFF equal -1.
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {{"1F", 31},     {"1f", 31},        {"$1F", 31},        {"", 0},          {"G", 0},
               {"1F ", 0},     {"FFFFFFFF", -1},  {"7FFFFFFF", 0x7FFFFFFF}, {"123456789", 0}, {"$", 0},
               {"0", 0},       {"$$1", 0},        {"80000000", std::numeric_limits<int32_t>::min()}};
  for (const auto& c : cases) EXPECT_EQ(HexToInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(ConvUtils, DecimalText) {
  struct Case {
    const char* text;
    int32_t value;
  } good[] = {{"5", 5}, {"255", 255}, {"-7", -7}, {"+7", 7}, {"007", 7}, {"2147483647", 2147483647},
              {"-2147483648", std::numeric_limits<int32_t>::min()}};
  for (const auto& c : good) EXPECT_EQ(StrToInt(c.text), c.value) << '"' << c.text << '"';
  // Spaces are refused on either side, and the two ten-digit numbers lie one step outside the
  // 32-bit range.
  for (const char* bad : {"", "x", "-", "1 ", " 1", "1.5", "2147483648", "-2147483649", "99999999999999999999"}) {
    try {
      StrToInt(bad);
      ADD_FAILURE() << '"' << bad << "\" accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), std::string("'") + bad + "' is not a valid integer value");
    }
  }
}

TEST(ConvUtils, WordsAndLongs) {
  // The low part comes first in the argument list.
  EXPECT_EQ(MakeWord(0x34, 0x12), 0x1234);
  EXPECT_EQ(MakeLong(0x5678, 0x1234), 0x12345678);
  EXPECT_EQ(MakeLong(0xFFFF, 0xFFFF), -1);
  uint16_t lo = 0, hi = 0;
  SplitLong(0x12345678, lo, hi);
  EXPECT_EQ(lo, 0x5678);
  EXPECT_EQ(hi, 0x1234);
  // The split works on the bit pattern: -2 is 0xFFFFFFFE.
  SplitLong(-2, lo, hi);
  EXPECT_EQ(lo, 0xFFFE);
  EXPECT_EQ(hi, 0xFFFF);
}

TEST(ConvUtils, PadLeftFill) {
  // Spaces inside the text are replaced too, so "1 2" becomes "102". Text that is too long loses
  // its right end, and empty text stays empty instead of becoming "000".
  struct Case {
    const char* text;
    int32_t len;
    const char* result;
  } cases[] = {{"7", 3, "007"}, {"12345", 3, "123"}, {" 5", 3, "005"}, {"", 3, ""},
               {"1 2", 3, "102"}, {"12", 0, ""},     {"12", -1, ""},   {"123", 3, "123"}};
  for (const auto& c : cases) EXPECT_EQ(PadLeftFill(c.text, c.len, '0'), c.result) << '"' << c.text << '"';
}

TEST(BufUtils, PackedBcdNumbers) {
  Bytes b(3, 0xEE);
  // Digits are aligned to the right, so 1234 in three bytes gets a leading 0x00.
  EXPECT_EQ(IntToBCDBytes(1234, b, 3), 3);
  EXPECT_EQ(b, (Bytes{0x00, 0x12, 0x34}));
  Bytes two(2);
  IntToBCDBytes(123456, two, 2);  // the top digits are dropped
  EXPECT_EQ(two, (Bytes{0x34, 0x56}));
  Bytes one(1);
  // The result for -1 is 0xFF, which is no pair of decimal digits; the zero count below leaves it
  // in place.
  IntToBCDBytes(-1, one, 1);
  EXPECT_EQ(one[0], 0xFF);
  EXPECT_EQ(IntToBCDBytes(5, one, 0), 0);
  EXPECT_EQ(one[0], 0xFF);

  EXPECT_EQ(BCDToInt(Bytes{0x01, 0x23, 0x45}, 3), 12345);
  // 1 * 10 + 10 = 20.
  EXPECT_EQ(BCDToInt(Bytes{0x1A}, 1), 20);  // no digit check
  EXPECT_EQ(BCDToInt(Bytes{0x12}, 0), 0);
  int32_t v = 7;
  BCDBytesToInt(v, Bytes{0x99, 0x99, 0x99, 0x99}, 4);
  EXPECT_EQ(v, 99999999);
}

TEST(BufUtils, IntegersInBothByteOrders) {
  Bytes b(4, 0xEE);
  // A count of 3 takes the low three bytes, dropping 0x12, and leaves the fourth buffer byte
  // alone.
  EXPECT_EQ(IntToBytesLE(0x12345678, b, 3), 3);
  EXPECT_EQ(b, (Bytes{0x78, 0x56, 0x34, 0xEE}));
  EXPECT_EQ(IntToBytesBE(0x12345678, b, 3), 3);
  EXPECT_EQ(b, (Bytes{0x34, 0x56, 0x78, 0xEE}));
  IntToBytesBE(0x00012345, b, 2);
  EXPECT_EQ(b[0], 0x23);
  EXPECT_EQ(b[1], 0x45);
  // A negative count is returned unchanged and nothing is written.
  EXPECT_EQ(IntToBytesLE(1, b, -1), -1);
  EXPECT_EQ(b[0], 0x23);

  int32_t v = 0;
  BytesToIntLE(v, Bytes{0xFF, 0xFF}, 2);
  EXPECT_EQ(v, 65535);  // no sign extension
  BytesToIntBE(v, Bytes{0x01, 0x02}, 2);
  EXPECT_EQ(v, 258);
  // Four bytes reach the sign bit, so all ones read as -1, unlike the two-byte case above.
  BytesToIntBE(v, Bytes{0xFF, 0xFF, 0xFF, 0xFF}, 4);
  EXPECT_EQ(v, -1);
  // A zero count still assigns the result, replacing the previous -1 with 0.
  BytesToIntLE(v, Bytes{0x01}, 0);
  EXPECT_EQ(v, 0);
}

TEST(BufUtils, CountsBeyondTheIntegerOrTheBufferAreRefusedAndTouchNothing) {
  Bytes small(2, 0xEE);
  Bytes big(8, 0xEE);
  int32_t v = 7;
  // Five bytes exceed a 32-bit integer although the buffer has room for eight.
  ExpectRefused([&] { IntToBytesLE(1, big, 5); });
  ExpectRefused([&] { IntToBytesBE(1, small, 3); });
  ExpectRefused([&] { BytesToIntLE(v, big, 5); });
  ExpectRefused([&] { BytesToIntBE(v, small, 3); });
  ExpectRefused([&] { IntToBCDBytes(1, small, 3); });
  ExpectRefused([&] { BCDBytesToInt(v, small, 3); });
  ExpectRefused([&] { StrToBuf("ABC", small, 3, ' '); });
  // Length 0 means the string's own length, so three characters still do not fit in two bytes.
  ExpectRefused([&] { StrToBuf("ABC", small, 0, ' '); });
  std::string s;
  ExpectRefused([&] { BufToStr(s, small, 3); });
  EXPECT_EQ(small, Bytes(2, 0xEE));
  EXPECT_EQ(big, Bytes(8, 0xEE));
  EXPECT_EQ(v, 7);
}

TEST(BufUtils, Strings) {
  Bytes b(6, 0xEE);
  EXPECT_EQ(StrToBuf("AB", b, 4, ' '), 4);
  EXPECT_EQ(b, (Bytes{'A', 'B', ' ', ' ', 0xEE, 0xEE}));
  // A full field gets no terminator: the text is cut after D and the fill byte is not used.
  EXPECT_EQ(StrToBuf("ABCDEF", b, 4, 0), 4);
  EXPECT_EQ(b, (Bytes{'A', 'B', 'C', 'D', 0xEE, 0xEE}));
  EXPECT_EQ(StrToBuf("XYZ", b, 0, ' '), 3);  // unpadded
  EXPECT_EQ(b, (Bytes{'X', 'Y', 'Z', 'D', 0xEE, 0xEE}));

  std::string s = "old";
  // Reading stops at the first zero byte, even though the count covers the C behind it.
  BufToStr(s, Bytes{'A', 'B', 0, 'C'}, 4);
  EXPECT_EQ(s, "AB");
  BufToStr(s, Bytes{'A', 'B', 0, 'C'}, 1);
  EXPECT_EQ(s, "A");
  BufToStr(s, Bytes{'A'}, 0);
  EXPECT_EQ(s, "");
}

class FieldRange : public test::ProcessLogTest {};

// The expected code is the base plus the number, so number 3 gives 0x80041003; the message must be
// that number's standard text.
void ExpectError(int number, const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "accepted";
  } catch (const EDriverError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041000u + static_cast<uint32_t>(number));
    EXPECT_EQ(e.Message(), ErrorText(number));
  }
}

TEST_F(FieldRange, RoundsHalvesToTheEvenNeighbour) {
  // 0.125 * 100 is 12.5 and goes down to 12, while 0.375 * 100 is 37.5 and goes up to 38. The last
  // row needs a 64-bit result, as 4294967295 exceeds int32_t.
  struct Case {
    double value, factor;
    int64_t result;
  } cases[] = {{0.125, 100, 12}, {0.375, 100, 38}, {0.5, 1, 0},     {1.5, 1, 2},          {2.5, 1, 2},
               {3.5, 1, 4},      {-2.5, 1, -2},    {-3.5, 1, -4},   {1.2344, 1000, 1234}, {12.345678, 100, 1235},
               {42949672.95, 100, 4294967295}};
  for (const auto& c : cases) {
    EXPECT_EQ(RoundToField(c.value, c.factor, -100, 0xFFFFFFFF, err::BadPrice), c.result) << c.value;
  }
}

// A price the host wrote with a half in its last place is scaled in double precision on both
// builds, so the product sits on the half the host meant (extended precision would land below it).
TEST_F(FieldRange, HalvesTheHostWroteRoundAlikeOnBothBuilds) {
  // 0.995 is stored slightly below its decimal value, but the double product rounds to 99.5, and
  // that half goes to the even 100.
  const struct {
    double value;
    int64_t hundredths;
  } cases[] = {{0.995, 100}, {2.675, 268}, {1.115, 112}};
  for (const auto& c : cases) EXPECT_EQ(RoundToField(c.value, 100, 0, 0xFFFFFFFF, err::BadPrice), c.hundredths) << c.value;
}

TEST_F(FieldRange, RefusesWhatDoesNotFitWithTheFieldsError) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN compares false with both limits, so a test for "below or above" alone would let it
  // through. 65.536 scales to 65536, one too many, and -0.0006 rounds to -1.
  for (double bad : {nan, inf, -inf, 65.536, -0.0006, 1e300}) {
    ExpectError(err::BadPrice, [bad] { RoundToField(bad, 1000, 0, 65535, err::BadPrice); });
  }
  // The limits apply after rounding: 65535.4 becomes 65535 and fits.
  EXPECT_EQ(RoundToField(65.5354, 1000, 0, 65535, err::BadPrice), 65535);
  EXPECT_EQ(RoundToField(-0.0004, 1000, 0, 65535, err::BadPrice), 0);  // rounds to zero: fits
  ExpectError(err::PluOutOfRange, [] { CheckField(65536, 0, 65535, err::PluOutOfRange); });
  ExpectError(err::BadShelfLife, [] { CheckField(-1, 0, 65535, err::BadShelfLife); });
  EXPECT_EQ(CheckField(65535, 0, 65535, err::PluOutOfRange), 65535);
  // Error 6 travels as an illegal value, as the driver object raises it.
  EXPECT_THROW(CheckField(70000, 0, 65535, err::IllegalValue), EDriverErrorIllegal);
  test::ExpectIllegal([nan] { RoundToField(nan, 1, 0, 1, err::IllegalValue); });
}

}  // namespace
}  // namespace vnkm
