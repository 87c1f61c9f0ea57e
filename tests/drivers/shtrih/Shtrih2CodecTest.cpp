// The pieces of the second-generation Штрих-Принт drivers that need no line: the PLU record both
// ways with literal bytes, the values that must be refused, the device error texts, the check
// byte, the address of a holding host, the password setting and the masked dumps.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/LogFixture.h"
#include "common/TestSupport.h"
#include "core/vnWare.h"
#include "drivers/shtrih/ShtrihErrors.h"
#include "drivers/shtrih/ShtrihPluRecord.h"
#include "drivers/shtrih/ShtrihSettings.h"
#include "drivers/shtrih/Shtrih2TestSupport.h"
#include "drivers/shtrih/vnScale_ShtrihPrint2.h"
#include "emulators/Emulator.h"
#include "support/KdrStrUtils.h"

namespace vnkm {
namespace {

using namespace shtrih2test;
using emu::Hex;
using test::Ru;

std::string Bytes(const shtrih::Record& r) { return std::string(r.begin(), r.end()); }
// The span only views the string's bytes. A temporary, as in Span(H("02 01 12")), lives to the end
// of the full expression, so it serves as a call argument; a span kept in a variable needs a named
// string behind it.
std::span<const uint8_t> Span(const std::string& s) {
  return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Pads with blanks or cuts to exactly width bytes, so expected fields keep the offsets after them
// in place: the 3 bytes of Сыр get 25 blanks in a field of 28.
std::string Blanks(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

// A valid record near the edges of its fields: the largest int32 item code, the largest 16-bit
// group and a second name two bytes too long. The refusal test spoils one field of it at a time.
TVNCustomWareRec Cheese() {
  TVNCustomWareRec r;
  r.PLU = 4000;
  r.ItemCode = 0x7FFFFFFF;
  r.Name1 = Ru("Сыр");
  r.Name2 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // 30: its first 28 go
  r.Price = 123.45;
  r.ShelfLife = 999;
  r.Tare = 0.1;
  r.GroupCode = 65535;
  r.MessageNumber = 7;
  r.PackageType = 1;
  return r;
}

// All 82 bytes, numbers low byte first: 123.45 goes as 12345 hundredths, 0x3039, hence 39 30 00
// 00, and the tare of 0.1 kg as 100 grams, 64 00. The PLU takes offsets 0-1, the item code 2-5,
// the names 6-33 and 34-61, and the price starts at 62.
const std::string kCheeseRecord = H("A0 0F  FF FF FF 7F") + Blanks(Ru("Сыр"), 28) + "ABCDEFGHIJKLMNOPQRSTUVWXYZ01" +
                                  H("39 30 00 00  E7 03  64 00  FF FF  07 00  80  20 20 20 20  00 00 00");

TEST(Shtrih2Record, EncodesEveryFieldAtItsOffset) {
  EXPECT_EQ(Hex(Bytes(shtrih::EncodeRecord(Cheese()))), Hex(kCheeseRecord));
}

TEST(Shtrih2Record, RoundsHalvesToEvenAndTakesBitZeroOfThePackageType) {
  struct Case {
    double price, tare;
    int32_t packageType;
    std::string tail;  // price, shelf life, tare, group, message, flags
  };
  // 0.125, 0.375 and 0.0625 are exact in binary, so scaling gives true halves: 12.5 goes to 12
  // (0C), 37.5 to 38 (26) and 62.5 to 62 (3E). Rounding halves up would fail the first row,
  // cutting the fraction off the second. Package types 2 and 3 differ in bit 0 alone, which
  // becomes flag 80.
  const Case cases[] = {
      {0.125, 0.0625, 0, H("0C 00 00 00  00 00  3E 00  00 00  00 00  00")},
      {0.375, 0.0, 1, H("26 00 00 00  00 00  00 00  00 00  00 00  80")},
      {0.0, 65.535, 2, H("00 00 00 00  00 00  FF FF  00 00  00 00  00")},
      {42949672.95, 0.0, 3, H("FF FF FF FF  00 00  00 00  00 00  00 00  80")},
  };
  for (const Case& c : cases) {
    TVNCustomWareRec r;
    r.Price = c.price;
    r.Tare = c.tare;
    r.PackageType = c.packageType;
    // Offset 62 is the price and 74 the flags, so 13 bytes cover every field listed in tail.
    EXPECT_EQ(Hex(Bytes(shtrih::EncodeRecord(r)).substr(62, 13)), Hex(c.tail)) << c.price << " " << c.tare;
  }
}

TEST(Shtrih2Record, RefusesWhatDoesNotFitItsField) {
  struct Case {
    const char* what;
    std::function<void(TVNCustomWareRec&)> set;
    int error;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Most rows sit one step past a limit: 42949672.96 is 4294967296 hundredths, one more than 32
  // bits hold. NaN needs its own rows because every ordered comparison with it is false, so a
  // check written only as "too small or too large" would let it through.
  const Case cases[] = {
      {"PLU 65536", [](auto& r) { r.PLU = 65536; }, err::PluOutOfRange},
      {"PLU -1", [](auto& r) { r.PLU = -1; }, err::PluOutOfRange},
      {"item code -1", [](auto& r) { r.ItemCode = -1; }, err::BadItemCode},
      {"price 42949672.96", [](auto& r) { r.Price = 42949672.96; }, err::BadPrice},
      {"price -0.01", [](auto& r) { r.Price = -0.01; }, err::BadPrice},
      {"price NaN", [nan](auto& r) { r.Price = nan; }, err::BadPrice},
      {"price infinity", [inf](auto& r) { r.Price = inf; }, err::BadPrice},
      {"shelf life 65536", [](auto& r) { r.ShelfLife = 65536; }, err::BadShelfLife},
      {"shelf life -1", [](auto& r) { r.ShelfLife = -1; }, err::BadShelfLife},
      // 66 kg would go out as the low 16 bits of 66000 grams: 464 g.
      {"tare 66 kg", [](auto& r) { r.Tare = 66; }, err::IllegalValue},
      {"tare NaN", [nan](auto& r) { r.Tare = nan; }, err::IllegalValue},
      {"group 65536", [](auto& r) { r.GroupCode = 65536; }, err::IllegalValue},
      {"message 65536", [](auto& r) { r.MessageNumber = 65536; }, err::BadMessageNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh valid record, so the one changed field alone can cause the
    // error.
    TVNCustomWareRec r = Cheese();
    c.set(r);
    ExpectError(c.error, "", [&] { shtrih::EncodeRecord(r); });
  }
}

TEST(Shtrih2Record, TheLimitsThemselvesGo) {
  TVNCustomWareRec r;
  r.PLU = 65535;
  r.ShelfLife = 65535;
  r.MessageNumber = 65535;
  // 65535 must go out as FF FF, unsigned; the offsets are those of the PLU (0), shelf life (66)
  // and message number (72).
  EXPECT_EQ(Hex(Bytes(shtrih::EncodeRecord(r)).substr(0, 2)), "FF FF");
  EXPECT_EQ(Hex(Bytes(shtrih::EncodeRecord(r)).substr(66, 2)), "FF FF");
  EXPECT_EQ(Hex(Bytes(shtrih::EncodeRecord(r)).substr(72, 2)), "FF FF");
}

// The answer is the record without its two PLU bytes, 80 in all, so each offset is 2 less than in
// the record. The PLU and label font set beforehand are not in it and must survive decoding.
TEST(Shtrih2Record, DecodesTheAnswerOfARead) {
  TVNCustomWare ware;
  ware.Rec().PLU = 4000;
  ware.Rec().LabelFont = 5;
  // A name up to its first zero byte, its blanks kept; the package type is bit 7 of the flags.
  std::string answer = kCheeseRecord.substr(2);
  // The explicit length carries the text past its embedded zero. The literal's 27 characters and
  // its terminator make 28, so the field keeps its width and later offsets hold.
  answer.replace(32, 28, std::string("AB\0CDEFGHIJKLMNOPQRSTUVWXYZ", 28));
  // With every flag bit set the package type must still be 1, so the other seven bits may not leak
  // into it.
  answer[72] = static_cast<char>(0xFF);
  shtrih::DecodeAnswer(Span(answer), ware);
  const TVNCustomWareRec& r = ware.Rec();
  EXPECT_EQ(r.ItemCode, 0x7FFFFFFF);
  EXPECT_EQ(r.Name1, Blanks(Ru("Сыр"), 28));
  EXPECT_EQ(r.Name2, "AB");
  EXPECT_DOUBLE_EQ(r.Price, 123.45);
  EXPECT_EQ(r.ShelfLife, 999);
  EXPECT_DOUBLE_EQ(r.Tare, 0.1);
  EXPECT_EQ(r.GroupCode, 65535);
  EXPECT_EQ(r.MessageNumber, 7);
  EXPECT_EQ(r.PackageType, 1);
  EXPECT_EQ(r.PLU, 4000);
  EXPECT_EQ(r.LabelFont, 5);
}

TEST(Shtrih2Record, AnAnswerOfAnotherSizeIsAReceiveError) {
  // Nothing, one byte short and one byte long of the 80 expected. The name must stay as it was, so
  // the size has to be checked before any field is stored.
  for (size_t size : {0u, 79u, 81u}) {
    TVNCustomWare ware;
    ware.Rec().Name1 = "kept";
    const std::string answer(size, 'A');
    ExpectError(err::ReceiveError, Ru("Ошибка при получении данных"), [&] { shtrih::DecodeAnswer(Span(answer), ware); });
    EXPECT_EQ(ware.Rec().Name1, "kept");
  }
}

TEST(Shtrih2Errors, EveryCodeInOrderWithItsText) {
  const auto table = shtrih::ShtrihErrorTable();
  ASSERT_EQ(table.size(), 73u);
  // Strictly ascending codes also rule out duplicates.
  for (size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].Code, table[i].Code) << i;
  EXPECT_EQ(table.front().Code, 1);
  EXPECT_EQ(table.back().Code, 170);
  for (const auto& row : table) EXPECT_EQ(shtrih::ShtrihErrorText(row.Code), Ru(row.Text)) << int(row.Code);
  // Code 0 gives no text at all, unlike an unlisted code, which gets the general text checked
  // below.
  EXPECT_EQ(shtrih::ShtrihErrorText(0), "");
  EXPECT_EQ(shtrih::ShtrihErrorText(0x80), Ru("Неверный номер ПЛУ"));
  EXPECT_EQ(shtrih::ShtrihErrorText(0xAA), Ru("Исчерпан лимит попыток обращения с неверным паролем"));
  // Gaps inside the table, then 171 and 255 beyond its last code, 170.
  for (uint8_t gap : {7, 8, 21, 99, 116, 137, 166, 171, 255})
    EXPECT_EQ(shtrih::ShtrihErrorText(gap), Ru("Неизвестный код ошибки весов")) << int(gap);
}

TEST(Shtrih2Frames, CheckByteAndHoldingHost) {
  // The check byte is the XOR of everything after the leading 02: 01 ^ 12 = 13 and 05 ^ 12 = 17. A
  // lone 02 leaves nothing to combine, so it gives 0.
  EXPECT_EQ(TShtrihPrint2::ShtrihLRC(Span(H("02 01 12"))), 0x13);
  EXPECT_EQ(TShtrihPrint2::ShtrihLRC(Span(H("02 05 12 00 00 00 00"))), 0x17);
  EXPECT_EQ(TShtrihPrint2::ShtrihLRC(Span(H("02"))), 0);
  // After 0B each pair comes low byte first: A8 C0 is 192.168, 05 01 is 1.5, and 88 13 is 0x1388,
  // port 5000.
  EXPECT_EQ(TShtrihPrint2::FormatHostAddress(Span(H("0B A8 C0 05 01 88 13"))), "192.168.1.5:5000");
}

TEST(Shtrih2Settings, AddressWithAndWithoutColon) {
  struct Case {
    const char* text;
    const char* host;
    const char* port;
  };
  // The default port applies only when there is no colon; "scale:" yields an empty port, not the
  // default.
  const Case cases[] = {
      {"192.168.1.5:5000", "192.168.1.5", "5000"},
      {"192.168.1.5", "192.168.1.5", shtrih::kDefaultUdpPort},
      {"scale:", "scale", ""},
      {":7", "", "7"},
  };
  for (const Case& c : cases) {
    std::string host, port;
    shtrih::SplitAddress(c.text, host, port);
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

TEST(Shtrih2Settings, PasswordComesFromItsVariable) {
  {
    test::ScopedEnvironmentVar unset(shtrih::kPasswordVariable, "");
    EXPECT_EQ(shtrih::AccessPassword(), "7251");
  }
  {
    // Leading zeros must survive, so the password is handled as text and not as a number.
    test::ScopedEnvironmentVar set(shtrih::kPasswordVariable, "0042");
    EXPECT_EQ(shtrih::AccessPassword(), "0042");
  }
  // Exactly four digits are accepted: too few, too many, a letter and a leading blank are each
  // refused rather than trimmed or padded.
  for (const char* bad : {"123", "12345", "12a4", " 123"}) {
    test::ScopedEnvironmentVar set(shtrih::kPasswordVariable, bad);
    ExpectError(err::IllegalValue, "", [] { shtrih::AccessPassword(); });
  }
}

TEST(Shtrih2Settings, DumpsMaskEveryOccurrenceOfThePassword) {
  // Three leading bytes, the password twice back to back, then only its first two digits. Both
  // full copies are masked, eight bytes, while the partial 37 32 stays readable.
  const std::string bytes = H("02 05 39 37 32 35 31 37 32 35 31 37 32");
  EXPECT_EQ(BufToHexMasked(Span(bytes), "7251", ' '), "02 05 39 ** ** ** ** ** ** ** ** 37 32 ");
  EXPECT_EQ(BufToHexMasked(Span(bytes), "", ' '), BufToHex(Span(bytes), ' '));
  // A buffer shorter than the password cannot contain it and is dumped unchanged.
  EXPECT_EQ(BufToHexMasked(Span(H("37 32 35")), "7251", ' '), "37 32 35 ");
}

}  // namespace
}  // namespace vnkm
