// The DIGI SM frames and reply decoders as plain functions, byte for byte: the worked examples,
// each field at its limits, the values that must be refused, and replies that cannot be read.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

#include "common/LogFixture.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/digi/vnScale_DIGI300_TCP.h"
#include "emulators/Emulator.h"

namespace vnkm {
namespace {

using test::Ru;
using Frame = TDIGI300_TCP::Frame;

// Bytes from hex text: "F1 25 00".
std::string H(const std::string& hex) {
  std::istringstream in(hex);
  std::string out, pair;
  while (in >> pair) out += static_cast<char>(std::stoi(pair, nullptr, 16));
  return out;
}

std::string Hex(const Frame& frame) { return emu::Hex(std::string(frame.begin(), frame.end())); }

std::span<const uint8_t> Span(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

void ExpectError(int number, const std::string& text, const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "succeeded where error " << number << " was due";
  } catch (const EDriverError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041000u + static_cast<uint32_t>(number)) << e.Message();
    EXPECT_EQ(e.Message(), text);
  }
}

// PLU 123, price 1.50, no group, item 12345, Name1 "AB".
TVNCustomWareRec Example() {
  TVNCustomWareRec r;
  r.PLU = 123;
  r.Price = 1.50;
  r.ItemCode = 12345;
  r.Name1 = "AB";
  return r;
}

const char* const kExampleFrame =
    "F1 25 00 00 01 23 00 1C 7C 00 08 20 00 00 00 01 50 FF 12 34 50 00 00 00 00 02 41 42 0C 00";

TEST(DigiCodec, WorkedExamples) {
  EXPECT_EQ(Hex(TDIGI300_TCP::EncodePLU(Example())), kExampleFrame);

  TVNCustomWareRec r = Example();
  r.ShelfLife = 30;
  r.Tare = 0.25;
  r.MessageNumber = 7;
  EXPECT_EQ(Hex(TDIGI300_TCP::EncodePLU(r)),
            "F1 25 00 00 01 23 00 23 7C 00 48 22 05 00 00 01 50 FF 12 34 50 00 00 00 00 30 00 30 02 50 07 00 02 41 42 "
            "0C 00");

  TVNCustomMessage m;
  m.Number = 5;
  m.SetLine(1, "A");
  m.SetLine(2, "BC");
  EXPECT_EQ(Hex(TDIGI300_TCP::EncodeMessage(m)), "F1 3B 00 00 00 05 00 11 00 00 02 01 41 0D 02 02 42 43 0C");

  for (int i = 1; i <= 8; ++i) m.SetLine(i, std::string(50, static_cast<char>('a' + i - 1)));
  m.SetLine(9, "not sent");
  Frame eight = TDIGI300_TCP::EncodeMessage(m);
  ASSERT_EQ(eight.size(), 434u);
  EXPECT_EQ(Hex(Frame(eight.begin() + 6, eight.begin() + 8)), "01 B0");  // L = 432
  EXPECT_EQ(eight.back(), 0x0C);

  auto request = TDIGI300_TCP::ReadRequest(0x25, 1);
  EXPECT_EQ(Hex(Frame(request.begin(), request.end())), "F7 25 00 00 00 00");
  request = TDIGI300_TCP::ReadRequest(0x26, 12345678);
  EXPECT_EQ(Hex(Frame(request.begin(), request.end())), "F7 26 12 34 56 77");
}

// One field at a time: the bytes of the frame from offset 8 on (after the key and L).
TEST(DigiCodec, FieldsAtTheirLimits) {
  struct Case {
    const char* what;
    std::function<void(TVNCustomWareRec&)> change;
    const char* frame;
  } cases[] = {
      {"largest of everything, both names",
       [](auto& r) {
         r.PLU = 99999999, r.Price = 999999.99, r.GroupCode = 99, r.ItemCode = 99999, r.ShelfLife = 9999;
         r.Tare = 9.999, r.MessageNumber = 99, r.LabelFont = 255, r.PackageType = 1;
         r.Name1 = std::string("N1");
         r.Name2 = Ru("Сыр");
       },
       "F1 25 99 99 99 99 00 29 7D 00 48 22 05 99 99 99 99 99 99 99 90 00 00 00 99 99 99 99 99 99 99 FF 02 4E 31 "
       "0D FF 03 91 EB E0 0C 00"},
      {"smallest: PLU 1, group 1, item 1, price 0.01, shelf life 1, tare 1 g, message 1",
       [](auto& r) {
         r.PLU = 1, r.Price = 0.01, r.GroupCode = 1, r.ItemCode = 1, r.ShelfLife = 1, r.Tare = 0.001;
         r.MessageNumber = 1;
         r.Name1 = std::string(1, 'x');
       },
       "F1 25 00 00 00 01 00 22 7C 00 48 22 05 00 00 00 01 01 00 00 10 00 00 00 00 01 00 01 00 01 01 00 01 78 0C 00"},
      {"price half to the even neighbour",
       [](auto& r) { r.Price = 0.125; }, "F1 25 00 00 01 23 00 1C 7C 00 08 20 00 00 00 00 12 FF 12 34 50 00 00 00 00 02 41 42 0C 00"},
      {"group 0 goes as FF, item codes digit by digit", [](auto& r) { r.ItemCode = 90807; },
       "F1 25 00 00 01 23 00 1C 7C 00 08 20 00 00 00 01 50 FF 90 80 70 00 00 00 00 02 41 42 0C 00"},
      {"package type and font as their low byte",
       [](auto& r) { r.PackageType = 0x83, r.LabelFont = 7; },
       "F1 25 00 00 01 23 00 1C FF 00 08 20 00 00 00 01 50 FF 12 34 50 00 00 00 07 02 41 42 0C 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TVNCustomWareRec r = Example();
    c.change(r);
    Frame frame = TDIGI300_TCP::EncodePLU(r);
    EXPECT_EQ(Hex(frame), c.frame);
    EXPECT_EQ(frame[6] << 8 | frame[7], static_cast<int>(frame.size()) - 2);
  }
}

// The frame keeps its length in one byte: 255 bytes go, 256 are refused and nothing is cut.
TEST(DigiCodec, LongestFrameGoesAndOneByteMoreIsRefused) {
  TVNCustomWareRec r = Example();
  r.ShelfLife = 1, r.Tare = 1, r.MessageNumber = 1;
  r.Name1 = std::string(200, 'a');
  r.Name2 = std::string(17, 'b');  // 217 for both names
  Frame frame = TDIGI300_TCP::EncodePLU(r);
  EXPECT_EQ(frame.size(), 255u);
  EXPECT_EQ(frame.end()[-3], 'b');
  r.Name2 += 'b';
  test::ExpectIllegal([&] { TDIGI300_TCP::EncodePLU(r); });

  r = Example();
  r.Name1 = std::string(227, 'a');
  EXPECT_EQ(TDIGI300_TCP::EncodePLU(r).size(), 255u);
  r.Name1 += 'a';
  test::ExpectIllegal([&] { TDIGI300_TCP::EncodePLU(r); });
}

// Decisions 1 and 2: what does not fit its field is refused with the field's error, never cut.
TEST(DigiCodec, ValuesThatDoNotFitAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::function<void(TVNCustomWareRec&)> change;
    int error;
  } cases[] = {
      {"PLU 0 (a read of it would ask for -1)", [](auto& r) { r.PLU = 0; }, err::PluOutOfRange},
      {"PLU of nine digits", [](auto& r) { r.PLU = 100000000; }, err::PluOutOfRange},
      {"price beyond 999999.99", [](auto& r) { r.Price = 1000000.00; }, err::BadPrice},
      {"negative price", [](auto& r) { r.Price = -0.01; }, err::BadPrice},
      {"price NaN", [nan](auto& r) { r.Price = nan; }, err::BadPrice},
      {"price infinite", [inf](auto& r) { r.Price = inf; }, err::BadPrice},
      {"group 100", [](auto& r) { r.GroupCode = 100; }, err::IllegalValue},
      {"negative group", [](auto& r) { r.GroupCode = -1; }, err::IllegalValue},
      {"item code of six digits", [](auto& r) { r.ItemCode = 100000; }, err::BadItemCode},
      {"negative item code", [](auto& r) { r.ItemCode = -1; }, err::BadItemCode},
      {"shelf life of five digits", [](auto& r) { r.ShelfLife = 10000; }, err::BadShelfLife},
      {"negative shelf life", [](auto& r) { r.ShelfLife = -1; }, err::BadShelfLife},
      {"tare of 10 kg", [](auto& r) { r.Tare = 10.0; }, err::IllegalValue},
      {"negative tare", [](auto& r) { r.Tare = -0.001; }, err::IllegalValue},
      {"tare NaN", [nan](auto& r) { r.Tare = nan; }, err::IllegalValue},
      {"message number 100", [](auto& r) { r.MessageNumber = 100; }, err::BadMessageNumber},
      {"negative message number", [](auto& r) { r.MessageNumber = -1; }, err::BadMessageNumber},
      {"label font beyond a byte", [](auto& r) { r.LabelFont = 256; }, err::IllegalValue},
      {"package type beyond a byte", [](auto& r) { r.PackageType = 256 + 1; }, err::IllegalValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TVNCustomWareRec r = Example();
    c.change(r);
    ExpectError(c.error, ErrorText(c.error), [&] { TDIGI300_TCP::EncodePLU(r); });
  }

  TVNCustomMessage m;
  m.SetLine(1, "A");
  for (int32_t number : {-1, 100000000}) {
    m.Number = number;
    ExpectError(err::BadMessageNumber, ErrorText(err::BadMessageNumber), [&] { TDIGI300_TCP::EncodeMessage(m); });
  }
  m.Number = 99999999;
  EXPECT_EQ(Hex(TDIGI300_TCP::EncodeMessage(m)), "F1 3B 99 99 99 99 00 0C 00 00 02 01 41 0C");
  for (int32_t plu : {0, -5, 100000000}) {
    ExpectError(err::PluOutOfRange, ErrorText(err::PluOutOfRange), [&] { TDIGI300_TCP::ReadRequest(0x25, plu); });
  }
}

TEST(DigiCodec, MessageLinesUpToTheFirstEmptyOne) {
  TVNCustomMessage m;
  m.Number = 1;
  EXPECT_TRUE(TDIGI300_TCP::EncodeMessage(m).empty());
  m.SetLine(2, "after an empty first line");
  EXPECT_TRUE(TDIGI300_TCP::EncodeMessage(m).empty());
  m.SetLine(1, Ru("Сыр"));
  m.SetLine(3, "");
  m.SetLine(4, "not sent");
  EXPECT_EQ(Hex(TDIGI300_TCP::EncodeMessage(m)),
            "F1 3B 00 00 00 01 00 2A 00 00 02 03 91 EB E0 0D 02 19 " +
                emu::Hex("after an empty first line") + " 0C");
}

// The data part the scale keeps for the example, as a read reply carries it.
const char* const kExampleData = "7C 00 08 20 00 00 00 01 50 FF 12 34 50 00 00 00 00 02 41 42 0C 00";

TEST(DigiCodec, RecordReadsIntoTheWare) {
  TVNCustomWare ware;
  TDIGI300_TCP::DecodePLU(Span(H(kExampleData)), ware);
  TVNCustomWareRec expected;
  expected.Price = 1.50;
  expected.ItemCode = 12345;
  expected.Name1 = "AB";
  expected.LabelFont = 0;
  EXPECT_EQ(ware.Rec(), expected);

  // Every field set, both names, names kept with their blanks, group 42.
  TDIGI300_TCP::DecodePLU(Span(H("7D 00 48 22 05 12 34 56 78 42 98 76 50 00 00 00 00 30 00 31 02 50 07 09 03 41 20 "
                                 "20 0D 04 03 91 EB E0 0C 00")),
                          ware);
  expected.PackageType = 1;
  expected.Price = 123456.78;
  expected.GroupCode = 42;
  expected.ItemCode = 98765;
  expected.ShelfLife = 30;
  expected.Tare = 0.25;
  expected.MessageNumber = 7;
  expected.LabelFont = 9;
  expected.Name1 = "A  ";
  expected.Name2 = Ru("Сыр");
  EXPECT_EQ(ware.Rec(), expected);
}

// Status 5 says which shelf-life fields follow: the first that comes is taken, and only when bit
// 01 is set.
TEST(DigiCodec, ShelfLifeFields) {
  struct Case {
    const char* status5;
    const char* fields;
    int32_t shelfLife;
  } cases[] = {
      {"00", "", 0},
      {"04", "00 30", 0},
      {"01", "00 31", 31},
      {"05", "00 30 00 31", 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status5);
    TVNCustomWare ware;
    ware.SetShelfLife(-1);
    std::string data = std::string("7C 00 08 20 ") + c.status5 + " 00 00 01 50 FF 12 34 50 00 00 00 " + c.fields +
                       " 00 02 41 42 0C 00";
    TDIGI300_TCP::DecodePLU(Span(H(data)), ware);
    EXPECT_EQ(ware.GetShelfLife(), c.shelfLife);
    EXPECT_EQ(ware.GetName1(), "AB");
  }
}

// A reply the driver cannot read leaves the ware as it was: unknown status bytes are error 2030,
// a field that runs past the data is error 2012.
TEST(DigiCodec, RecordsThatCannotBeReadLeaveTheWareAlone) {
  const std::string unexpected = Ru("Неожиданное значение статусных байтов");
  const std::string receive = Ru("Ошибка при получении данных");
  struct Case {
    const char* what;
    std::string data;
    int error;
    std::string text;
  } cases[] = {
      {"status 1", "7E 00 08 20 00 00 00 01 50 FF 12 34 50 00 00 00 00 02 41 42 0C 00", err::UnexpectedStatus,
       unexpected},
      {"status 2", "7C 01 08 20 00 00 00 01 50 FF 12 34 50 00 00 00 00 02 41 42 0C 00", err::UnexpectedStatus,
       unexpected},
      {"status 3", "7C 00 09 20 00 00 00 01 50 FF 12 34 50 00 00 00 00 02 41 42 0C 00", err::UnexpectedStatus,
       unexpected},
      {"status 4", "7C 00 08 21 00 00 00 01 50 FF 12 34 50 00 00 00 00 02 41 42 0C 00", err::UnexpectedStatus,
       unexpected},
      {"status 5", "7C 00 08 20 02 00 00 01 50 FF 12 34 50 00 00 00 00 02 41 42 0C 00", err::UnexpectedStatus,
       unexpected},
      {"nothing", "", err::ReceiveError, receive},
      {"fixed fields cut", "7C 00 08 20 00 00 00 01 50 FF 12 34 50 00 00", err::ReceiveError, receive},
      {"announced tare missing", "7C 00 48 20 00 00 00 01 50 FF 12 34 50 00 00 00 00", err::ReceiveError, receive},
      {"Name1 longer than the data", "7C 00 08 20 00 00 00 01 50 FF 12 34 50 00 00 00 00 05 41 42 0C 00",
       err::ReceiveError, receive},
      {"nothing after Name1", "7C 00 08 20 00 00 00 01 50 FF 12 34 50 00 00 00 00 02 41 42", err::ReceiveError,
       receive},
      {"Name2 longer than the data", "7C 00 08 20 00 00 00 01 50 FF 12 34 50 00 00 00 00 02 41 42 0D 00 09 43 0C 00",
       err::ReceiveError, receive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TVNCustomWare ware;
    ware.SetName1("kept");
    ware.SetPrice(9.99);
    const TVNCustomWareRec before = ware.Rec();
    ExpectError(c.error, c.text, [&] { TDIGI300_TCP::DecodePLU(Span(H(c.data)), ware); });
    EXPECT_EQ(ware.Rec(), before);
  }
}

TEST(DigiCodec, HeaderTotalsAndStatus) {
  const std::string header = H("07 01 23 10 00");
  auto h = std::span<const uint8_t, TDIGI300_TCP::kHeaderSize>(Span(header).first<TDIGI300_TCP::kHeaderSize>());
  EXPECT_EQ(TDIGI300_TCP::HeaderPLU(h), 123);  // byte 0 is not looked at
  EXPECT_EQ(TDIGI300_TCP::HeaderLength(h), 0x1000u);

  std::string totals(48, '\0');
  totals.replace(28, 4, H("00 12 34 56"));
  totals.replace(32, 4, H("00 00 00 12"));  // not used
  totals.replace(38, 4, H("00 00 78 90"));
  auto t = TDIGI300_TCP::DecodeTotals(Span(totals));
  EXPECT_EQ(t.TotalPrice, 1234.56);
  EXPECT_EQ(t.Weight, 7.89);
  EXPECT_EQ(TDIGI300_TCP::DecodeTotals(Span(totals.substr(0, 42))).Weight, 7.89);
  ExpectError(err::ReceiveError, Ru("Ошибка при получении данных"),
              [&] { TDIGI300_TCP::DecodeTotals(Span(totals.substr(0, 41))); });

  struct Case {
    const char* reply;
    size_t tail;
    int error;
  } cases[] = {
      {"00 00 00 00 00 10", 10, 0},   {"00 00 00 00 00 06", 0, 0},
      {"00 00 00 00 00 02", 0, 0},    {"00 FF FF FF 0F A6", 4000, 0},
      {"00 00 00 00 0F A7", 0, err::ReceiveError}, {"01 00 00 00 00 06", 0, err::UnknownHardwareError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const std::string reply = H(c.reply);
    auto r = std::span<const uint8_t, TDIGI300_TCP::kStatusSize>(Span(reply).first<TDIGI300_TCP::kStatusSize>());
    if (c.error == 0) {
      EXPECT_EQ(TDIGI300_TCP::StatusTail(r), c.tail);
    } else {
      ExpectError(c.error, ErrorText(c.error), [&] { TDIGI300_TCP::StatusTail(r); });
    }
  }
}

}  // namespace
}  // namespace vnkm
