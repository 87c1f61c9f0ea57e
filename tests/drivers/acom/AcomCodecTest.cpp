// The ACOM NETS record text, frames and reply decoders as literal bytes: the worked examples, every
// field at the edges of its width on both alignments, the values that must be refused, and what
// the decoders take from a reply of any length.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "common/LogFixture.h"
#include "core/vnWare.h"
#include "drivers/acom/AcomNetsCodec.h"
#include "emulators/Emulator.h"
#include "drivers/acom/AcomTestSupport.h"

namespace vnkm {
namespace {

using namespace acomtest;
using acom::Align;
using emu::Hex;
using test::Ru;

std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

std::span<const uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// PLU 1 of group 12: price 1.15, item 123456, 30 days, tare 0.25 kg, package 1, "Сыр", no Name2.
TVNCustomWareRec Cheese() {
  TVNCustomWareRec r;
  r.GroupCode = 12;
  r.PLU = 1;
  r.Price = 1.15;
  r.ItemCode = 123456;
  r.ShelfLife = 30;
  r.Tare = 0.25;
  r.PackageType = 1;
  r.Name1 = Ru("Сыр");
  return r;
}

const std::string kCheeseRight = std::string("12") + "       1" + "     115" + "123456" + "000" + " 30" + "  " + "0" +
                                 "  250" + "1" + "0" + Padded(Ru("Сыр"), 28) + std::string(28, ' ');
const std::string kCheeseLeft = std::string("12") + "1       " + "115     " + "123456" + "000" + "30 " + "  " + "0" +
                                "250  " + "1" + "0" + Padded(Ru("Сыр"), 28) + std::string(28, ' ');

class AcomCodec : public test::ProcessLogTest {};

TEST_F(AcomCodec, FramesOfBothWiresByteForByte) {
  ASSERT_EQ(kCheeseRight.size(), 96u);
  EXPECT_EQ(acom::RecordText(Cheese(), Align::Right), kCheeseRight);
  EXPECT_EQ(acom::RecordText(Cheese(), Align::Left), kCheeseLeft);
  // The clear and end frames as they are written out; the check of "0100000000" is 1, of "00" 0.
  EXPECT_EQ(Hex(acom::EthernetClearFrame()), Hex(STX + "010" + "13" + "0100000000" + "  1" + ETX + CR));
  EXPECT_EQ(Hex(acom::EthernetEndFrame()), Hex(STX + "002" + "18" + "00" + "  0" + ETX + CR));
  EXPECT_EQ(Hex(acom::EthernetWriteFrame(Cheese())), Hex(STX + "098" + "02" + "01" + kCheeseRight + "238" + ETX + CR));
  EXPECT_EQ(Hex(acom::EthernetReadRequest(1)), Hex(STX + "018" + "16" + "00" + "       1" + "       1" + "  0" + ETX + CR));
  EXPECT_EQ(Hex(acom::EthernetReadRequest(12345678)),
            Hex(STX + "018" + "16" + "00" + "12345678" + "12345678" + "  0" + ETX + CR));
  const std::string serialWrite = acom::SerialWriteFrame(Cheese());
  EXPECT_EQ(Hex(serialWrite), Hex(ESC + "00" + " 96" + kCheeseLeft + "87" + CR));
  // PLU 1 at frame offsets 8 to 15, after ESC, "00", " 96" and the group.
  EXPECT_EQ(serialWrite.substr(8, 8), "1       ");
  // The read request's PLU is right-aligned even on the serial line.
  EXPECT_EQ(Hex(acom::SerialReadRequest(1)), Hex(ESC + "50" + "       1" + "       1" + CR + LF));
  EXPECT_EQ(Hex(acom::SerialClearFrame()), Hex(ESC + "08" + CR));
  EXPECT_EQ(acom::EthernetWriteFrame(Cheese()).size(), acom::kEthernetWriteSize);
  EXPECT_EQ(acom::EthernetReadRequest(1).size(), acom::kEthernetReadSize);
  EXPECT_EQ(acom::EthernetClearFrame().size(), acom::kEthernetClearSize);
  EXPECT_EQ(acom::EthernetEndFrame().size(), acom::kEthernetEndSize);
  EXPECT_EQ(serialWrite.size(), acom::kSerialWriteSize);
  EXPECT_EQ(acom::SerialReadRequest(1).size(), acom::kSerialReadSize);
  EXPECT_EQ(acom::SerialClearFrame().size(), acom::kSerialClearSize);
}

TEST_F(AcomCodec, ChecksAtTheirEdges) {
  EXPECT_EQ(acom::EthernetCheck(""), "  0");
  EXPECT_EQ(acom::EthernetCheck("\x30\x3A"), " 10");
  EXPECT_EQ(acom::EthernetCheck("\xF0\x0F"), "255");
  // The sum modulo 100 in two characters, or one digit and a zero byte.
  EXPECT_EQ(Hex(acom::SerialCheck("")), "30 00");
  EXPECT_EQ(Hex(acom::SerialCheck("\x09")), "39 00");
  EXPECT_EQ(acom::SerialCheck("\x0A"), "10");
  EXPECT_EQ(acom::SerialCheck("\x63"), "99");
  EXPECT_EQ(acom::SerialCheck("\xFF\xFF"), "10");  // 510
  // PLU 106 makes the record's sum end in 3: the frame keeps its length with the zero byte.
  TVNCustomWareRec r;
  r.PLU = 106;
  const std::string frame = acom::SerialWriteFrame(r);
  ASSERT_EQ(frame.size(), acom::kSerialWriteSize);
  EXPECT_EQ(Hex(frame.substr(102)), "33 00 0D");
}

// One field at a time, on both alignments: its characters in the record.
TEST_F(AcomCodec, EveryFieldAtTheEdgesOfItsWidth) {
  struct Case {
    const char* what;
    std::function<void(TVNCustomWareRec&)> change;
    size_t at;
    std::string right, left;
  } cases[] = {
      {"largest PLU", [](auto& r) { r.PLU = 99999999; }, 2, "99999999", "99999999"},
      {"smallest PLU", [](auto& r) { r.PLU = -9999999; }, 2, "-9999999", "-9999999"},
      {"PLU 0", [](auto& r) { r.PLU = 0; }, 2, "       0", "0       "},
      {"price 0", [](auto& r) { r.Price = 0; }, 10, "       0", "0       "},
      {"largest price", [](auto& r) { r.Price = 999999.99; }, 10, "99999999", "99999999"},
      {"smallest price", [](auto& r) { r.Price = -99999.99; }, 10, "-9999999", "-9999999"},
      // The small addition before rounding: 12.345 and 1.005 round up as written, a half cent too.
      {"price 12.345", [](auto& r) { r.Price = 12.345; }, 10, "    1235", "1235    "},
      {"price 1.005", [](auto& r) { r.Price = 1.005; }, 10, "     101", "101     "},
      {"price 0.125", [](auto& r) { r.Price = 0.125; }, 10, "      13", "13      "},
      {"largest item code", [](auto& r) { r.ItemCode = 999999; }, 18, "999999", "999999"},
      {"smallest item code", [](auto& r) { r.ItemCode = -99999; }, 18, "-99999", "-99999"},
      {"largest shelf life", [](auto& r) { r.ShelfLife = 999; }, 27, "999", "999"},
      {"smallest shelf life", [](auto& r) { r.ShelfLife = -99; }, 27, "-99", "-99"},
      {"largest group", [](auto& r) { r.GroupCode = 99; }, 0, "99", "99"},
      {"smallest group", [](auto& r) { r.GroupCode = -9; }, 0, "-9", "-9"},
      {"group 0", [](auto& r) { r.GroupCode = 0; }, 0, " 0", "0 "},
      {"largest tare", [](auto& r) { r.Tare = 99.999; }, 33, "99999", "99999"},
      {"smallest tare", [](auto& r) { r.Tare = -9.999; }, 33, "-9999", "-9999"},
      // Tare has no addition: exact halves go to the even neighbour.
      {"tare 2.5 g", [](auto& r) { r.Tare = 0.0025; }, 33, "    2", "2    "},
      {"tare 3.5 g", [](auto& r) { r.Tare = 0.0035; }, 33, "    4", "4    "},
      {"package 9", [](auto& r) { r.PackageType = 9; }, 38, "9", "9"},
      {"package 0", [](auto& r) { r.PackageType = 0; }, 38, "0", "0"},
      {"a name of 30 characters keeps 28", [](auto& r) { r.Name1 = std::string(29, 'N') + "Z"; }, 40,
       std::string(28, 'N'), std::string(28, 'N')},
      {"an empty Name2 is blanks", [](auto& r) { r.Name2 = ""; }, 68, std::string(28, ' '), std::string(28, ' ')},
      {"Name2 as it stands", [](auto& r) { r.Name2 = Ru("Молоко 3,2%"); }, 68, Padded(Ru("Молоко 3,2%"), 28),
       Padded(Ru("Молоко 3,2%"), 28)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TVNCustomWareRec r = Cheese();
    c.change(r);
    for (auto [align, expected] : {std::pair{Align::Right, c.right}, {Align::Left, c.left}}) {
      std::string text = acom::RecordText(r, align);
      ASSERT_EQ(text.size(), 96u);
      EXPECT_EQ(text.substr(c.at, expected.size()), expected);
      // The fixed characters stay where they belong.
      EXPECT_EQ(text.substr(24, 3), "000");
      EXPECT_EQ(text.substr(30, 3), "  0");
      EXPECT_EQ(text.substr(39, 1), "0");
    }
  }
}

// A number is refused rather than cut to its first digits, a double that is not finite rather than
// converted: each with its field's error, before any frame exists.
TEST_F(AcomCodec, ValuesThatDoNotFitTheirTextAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::function<void(TVNCustomWareRec&)> change;
    int error;
  } cases[] = {
      {"PLU of nine digits", [](auto& r) { r.PLU = 123456789; }, err::PluOutOfRange},
      {"PLU of eight digits and a sign", [](auto& r) { r.PLU = -10000000; }, err::PluOutOfRange},
      {"price of nine digits", [](auto& r) { r.Price = 1000000.00; }, err::BadPrice},
      {"price that rounds to nine digits", [](auto& r) { r.Price = 999999.995; }, err::BadPrice},
      {"negative price of eight digits", [](auto& r) { r.Price = -100000.00; }, err::BadPrice},
      {"price NaN", [nan](auto& r) { r.Price = nan; }, err::BadPrice},
      {"price infinite", [inf](auto& r) { r.Price = inf; }, err::BadPrice},
      {"item code of seven digits", [](auto& r) { r.ItemCode = 1000000; }, err::BadItemCode},
      {"item code of six digits and a sign", [](auto& r) { r.ItemCode = -100000; }, err::BadItemCode},
      {"shelf life of four digits", [](auto& r) { r.ShelfLife = 1000; }, err::BadShelfLife},
      {"shelf life a date", [](auto& r) { r.ShelfLife = 311224; }, err::BadShelfLife},
      {"shelf life -100", [](auto& r) { r.ShelfLife = -100; }, err::BadShelfLife},
      {"group of three digits", [](auto& r) { r.GroupCode = 100; }, err::IllegalValue},
      {"group -10", [](auto& r) { r.GroupCode = -10; }, err::IllegalValue},
      {"tare of six digits", [](auto& r) { r.Tare = 100.0; }, err::IllegalValue},
      {"tare that rounds to six digits", [](auto& r) { r.Tare = 99.9995; }, err::IllegalValue},
      {"tare -10 kg", [](auto& r) { r.Tare = -10.0; }, err::IllegalValue},
      {"tare NaN", [nan](auto& r) { r.Tare = nan; }, err::IllegalValue},
      {"tare infinite", [inf](auto& r) { r.Tare = -inf; }, err::IllegalValue},
      {"package type of two digits", [](auto& r) { r.PackageType = 10; }, err::IllegalValue},
      {"negative package type", [](auto& r) { r.PackageType = -1; }, err::IllegalValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TVNCustomWareRec r = Cheese();
    c.change(r);
    ExpectError(c.error, "", [&] { acom::EthernetWriteFrame(r); });
    ExpectError(c.error, "", [&] { acom::SerialWriteFrame(r); });
  }
  for (int32_t plu : {100000000, -10000000, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(plu);
    ExpectError(err::PluOutOfRange, Ru("ПЛУ вне диапазона"), [&] { acom::EthernetReadRequest(plu); });
    ExpectError(err::PluOutOfRange, Ru("ПЛУ вне диапазона"), [&] { acom::SerialReadRequest(plu); });
  }
}

TEST_F(AcomCodec, NumbersAndLengthsAsTheScaleSendsThem) {
  struct {
    std::string text;
    int32_t value;
  } good[] = {{"12", 12},         {"   115  ", 115},  {"\x03 42\r\0", 42}, {"-5", -5},
              {"+7", 7},          {"00000096", 96},   {"2147483647", INT32_MAX},
              {"-2147483648", INT32_MIN}};
  for (const auto& g : good) {
    SCOPED_TRACE(Hex(g.text));
    EXPECT_EQ(acom::TextNumber(Span(g.text)), g.value);
  }
  struct {
    std::string text, shown;
  } bad[] = {{"", ""}, {"        ", ""}, {"1 2", "1 2"}, {"-", "-"}, {"12a", "12a"}, {"$1F", "$1F"},
             {"2147483648", "2147483648"}, {"0x10", "0x10"}};
  for (const auto& b : bad) {
    SCOPED_TRACE(Hex(b.text));
    ExpectNotANumber(b.shown, [&] { acom::TextNumber(Span(b.text)); });
  }
  // A length beyond what the buffer holds, or below zero, is the receive error.
  EXPECT_EQ(acom::PayloadLength(Span("696"), acom::kEthernetMaxPayload), 696);
  EXPECT_EQ(acom::PayloadLength(Span(" 96"), acom::kSerialMaxPayload), 96);
  EXPECT_EQ(acom::PayloadLength(Span("253"), acom::kSerialMaxPayload), 253);
  EXPECT_EQ(acom::PayloadLength(Span("000"), acom::kEthernetMaxPayload), 0);
  ExpectError(err::ReceiveError, Ru("Ошибка при получении данных"),
              [] { acom::PayloadLength(Span("697"), acom::kEthernetMaxPayload); });
  ExpectError(err::ReceiveError, "", [] { acom::PayloadLength(Span("254"), acom::kSerialMaxPayload); });
  ExpectError(err::ReceiveError, "", [] { acom::PayloadLength(Span("999"), acom::kEthernetMaxPayload); });
  ExpectError(err::ReceiveError, "", [] { acom::PayloadLength(Span("-01"), acom::kEthernetMaxPayload); });
  ExpectNotANumber("", [] { acom::PayloadLength(Span("   "), acom::kSerialMaxPayload); });
}

// What a reply's payload gives, on each wire, whatever its length.
TEST_F(AcomCodec, RepliesDecodeTheFieldsTheDriversRead) {
  // The numbers as the serial record has them, and a group the Ethernet driver does not read.
  acom::RecordFields f = acom::DecodeSerialReply(Span(kCheeseLeft));
  EXPECT_EQ(f.group, 12);
  EXPECT_EQ(f.price, 115);
  EXPECT_EQ(f.itemCode, 123456);
  EXPECT_EQ(f.shelfLife, 30);
  EXPECT_EQ(f.tare, 250);
  EXPECT_EQ(f.name1, Ru("Сыр"));
  EXPECT_EQ(f.name2, "");
  f = acom::DecodeEthernetReply(Span("00" + std::string(kCheeseRight).replace(0, 2, "xx")));
  EXPECT_EQ(f.group, 0);
  EXPECT_EQ(f.price, 115);
  EXPECT_EQ(f.tare, 250);

  // The price comes from record positions 10 to 17, where the write puts it (payload 12 to 19).
  std::string priced = "00" + kCheeseRight;
  priced.replace(12, 8, "   98765");
  EXPECT_EQ(acom::DecodeEthernetReply(Span(priced)).price, 98765);

  // A payload of 60 characters: Name1 cut after its 18th character, no Name2.
  std::string full = "00" + kCheeseRight;
  full.replace(42, 28, "ABCDEFGHIJKLMNOPQRSTUVWXYZab");
  full.replace(70, 28, Padded("second name", 28));
  f = acom::DecodeEthernetReply(Span(full.substr(0, 60)));
  EXPECT_EQ(f.name1, "ABCDEFGHIJKLMNOPQR");
  EXPECT_EQ(f.name2, "");
  // Longer than a record: the names stay in their 28 characters.
  f = acom::DecodeSerialReply(Span(full.substr(2) + std::string(100, 'x')));
  EXPECT_EQ(f.name1, "ABCDEFGHIJKLMNOPQRSTUVWXYZab");
  EXPECT_EQ(f.name2, "second name");
  // Names are trimmed of blanks and control bytes at both ends, not inside.
  std::string spaced = kCheeseLeft;
  spaced.replace(40, 28, Padded(std::string("\x01  two  words\0", 14), 28));
  EXPECT_EQ(acom::DecodeSerialReply(Span(spaced)).name1, "two  words");

  // Too short for the tare (record positions 33 to 37): nothing of it is guessed.
  ExpectError(err::ReceiveError, "", [] { acom::DecodeSerialReply(Span(kCheeseLeft.substr(0, 37))); });
  EXPECT_EQ(acom::DecodeSerialReply(Span(kCheeseLeft.substr(0, 38))).tare, 250);
  ExpectError(err::ReceiveError, "", [] { acom::DecodeEthernetReply(Span("00" + kCheeseRight.substr(0, 37))); });
  ExpectError(err::ReceiveError, "", [] { acom::DecodeEthernetReply(Span("0")); });
  // A number field of blanks, or of letters, is the conversion error.
  ExpectNotANumber("", [] { acom::DecodeSerialReply(Span(std::string(kCheeseLeft).replace(10, 8, 8, ' '))); });
  ExpectNotANumber("1X5", [] { acom::DecodeEthernetReply(Span("00" + std::string(kCheeseRight).replace(15, 3, "1X5"))); });
  ExpectNotANumber("xx", [] { acom::DecodeSerialReply(Span(std::string(kCheeseLeft).replace(0, 2, "xx"))); });
}

TEST_F(AcomCodec, FieldsGoIntoTheGoodsRecord) {
  TVNCustomWare ware;
  ware.SetGroupCode(77);
  acom::RecordFields f;
  f.group = 5;
  f.price = 115;
  f.itemCode = 42;
  f.shelfLife = 7;
  f.tare = 250;
  f.name1 = "A";
  f.name2 = "B";
  acom::ApplyRecord(f, ware, false);
  EXPECT_EQ(ware.GetGroupCode(), 77);
  EXPECT_EQ(ware.GetPrice(), 1.15);
  EXPECT_EQ(ware.GetTare(), 0.25);
  EXPECT_EQ(ware.GetItemCode(), 42);
  EXPECT_EQ(ware.GetShelfLife(), 7);
  EXPECT_EQ(ware.GetName1(), "A");
  EXPECT_EQ(ware.GetName2(), "B");
  acom::ApplyRecord(f, ware, true);
  EXPECT_EQ(ware.GetGroupCode(), 5);
}

}  // namespace
}  // namespace vnkm
