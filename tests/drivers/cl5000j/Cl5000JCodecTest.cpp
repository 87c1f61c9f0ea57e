// The CAS CL5000J frames, record, message body and reply decoders as literal bytes: the fixed
// frames, each record field at its offset and at the edges of its width, the values that must be
// refused, the decimals that scale prices and tares, and what the decoders make of any reply.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>

#include "common/LogFixture.h"
#include "core/vnWare.h"
#include "drivers/cl5000j/CasCl5000JCodec.h"
#include "drivers/cl5000j/Cl5000JTestSupport.h"

namespace vnkm {
namespace {

using namespace cl5000jtest;
using cl5000j::Decimals;
using test::Ru;

// The tests hand goods records, messages and hand-built replies to the codec's functions and
// compare the outcome with values worked out by hand. Going out, they check the bare record and
// then the frame around it; coming in, separate functions judge a reply's length, check byte,
// letter and body. Cheese() and CheeseRecord() are two views of the same goods, so a change to one
// must be matched in the other. A Span only points into its string, so a temporary wrapped in one
// must be used within the same full expression.
std::span<const uint8_t> Span(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// PLU 42, department 3: "Сыр" / "Российский", 12.34 a kilogram, tare 0.15 kg.
TVNCustomWareRec Cheese() {
  // A record the codec accepts, so a test can change one field and know that the outcome comes
  // from it. The numbers all differ, which makes two swapped fields visible.
  TVNCustomWareRec r;
  r.KeyPrefix = 3;
  r.PLU = 42;
  r.PackageType = 2;
  r.Name1 = Ru("Сыр");
  r.Name2 = Ru("Российский");
  r.GroupCode = 7;
  r.ItemCode = 2000042;
  r.Price = 12.34;
  r.Tare = 0.15;
  r.BarcodeType = 5;
  r.ShelfLife = 30;
  r.MessageNumber = 9;
  return r;
}

// The same record written out by hand, field by field.
std::string CheeseRecord(int32_t price, int32_t tare) {
  // Starting from zeros asserts the gaps too: a byte the codec leaves in an unnamed offset fails
  // the comparison. Each replace must put in as many bytes as it takes out, or the later fields
  // shift.
  std::string r(147, '\0');
  r.replace(0, 2, LE(3, 2));
  r.replace(2, 4, LE(42, 4));
  r[6] = 3;
  // Ru gives one byte a letter, so three letters fill three bytes; as UTF-8 they would take six
  // and push the rest of the record along.
  r.replace(7, 3, Ru("Сыр"));
  r.replace(47, 10, Ru("Российский"));
  r.replace(92, 2, LE(7, 2));
  r.replace(105, 4, LE(2000042, 4));
  r.replace(113, 4, LE(price, 4));
  r.replace(121, 4, LE(tare, 4));
  r.replace(126, 2, LE(5, 2));
  r.replace(135, 4, LE(30, 4));
  r.replace(140, 2, LE(9, 2));
  return r;
}

class Cl5000JCodec : public test::ProcessLogTest {};

// A frame is two letters, four zeros, a comma, the body length low byte first, a colon, the body,
// a colon, the check byte and 0D: 13 bytes around the body. The check byte is the low byte of the
// sum from the first zero to the second colon; for the status that is 2C + 3A + 3A = A0.
TEST_F(Cl5000JCodec, FixedFramesByteForByte) {
  EXPECT_EQ(Hex(cl5000j::StatusRequest()), "52 4E 00 00 00 00 2C 00 00 3A 3A A0 0D");
  EXPECT_EQ(Hex(cl5000j::ClearRequest()), "57 4C 00 00 00 00 2C 06 00 3A 00 00 00 00 00 00 3A A6 0D");
  // 2C + 04 + 3A + 01 + 3A = A5. With the largest PLU below, the sum is 0x420 and only 20 is sent.
  EXPECT_EQ(Hex(cl5000j::ReadRequest(1)), "52 4C 00 00 00 00 2C 04 00 3A 01 00 00 00 3A A5 0D");
  // The largest PLU the field holds, byte by byte; its sum wraps past 255.
  EXPECT_EQ(Hex(cl5000j::ReadRequest(0x7FFFFFFF)), "52 4C 00 00 00 00 2C 04 00 3A FF FF FF 7F 3A 20 0D");
}

TEST_F(Cl5000JCodec, RecordFieldsAtTheirOffsets) {
  // Decimals holds the weight's count first, then the price's: 12.34 * 100 = 1234 and 0.15 * 1000
  // = 150.
  EXPECT_EQ(Hex(cl5000j::PluRecord(Cheese(), {3, 2})), Hex(CheeseRecord(1234, 150)));
  // The same values in whole units and in thousandths: the scale's decimals decide.
  EXPECT_EQ(Hex(cl5000j::PluRecord(Cheese(), {0, 0})), Hex(CheeseRecord(12, 0)));
  // Unequal counts the other way round: 12.34 * 1000 = 12340 and 0.15 * 100 = 15. A codec that
  // mixed them up would send 1234 and 150.
  EXPECT_EQ(Hex(cl5000j::PluRecord(Cheese(), {2, 3})), Hex(CheeseRecord(12340, 15)));
}

// An empty LongText still sends its closing zero: 147 + 1 = 148, or 0x94, and 13 bytes of framing
// make 161.
TEST_F(Cl5000JCodec, WriteFrameCarriesRecordLongTextAndZero) {
  TVNCustomWareRec r = Cheese();
  std::string frame = cl5000j::WriteRequest(r, {3, 2});
  ASSERT_EQ(frame.size(), 161u);
  EXPECT_EQ(Hex(frame.substr(0, 10)), "57 4C 00 00 00 00 2C 94 00 3A");
  EXPECT_EQ(frame, ScaleFrame("WL", CheeseRecord(1234, 150) + std::string(1, '\0')));

  // Of these 500 bytes the first 299 go, 200 'a' and 99 'b', then the zero: 147 + 300 = 447, and
  // 460 with the framing.
  r.LongText = std::string(200, 'a') + std::string(300, 'b');
  frame = cl5000j::WriteRequest(r, {3, 2});
  ASSERT_EQ(frame.size(), 460u);
  EXPECT_EQ(Hex(frame.substr(7, 2)), "BF 01");  // 447
  EXPECT_EQ(frame, ScaleFrame("WL", CheeseRecord(1234, 150) + r.LongText.substr(0, 299) + std::string(1, '\0')));
}

// A name may fill all 40 bytes, with no closing zero; one byte more would land in the second name
// at offset 47. An empty name is zeros, not blanks.
TEST_F(Cl5000JCodec, TextsCutOrFilledToTheirFields) {
  TVNCustomWareRec r = Cheese();
  r.Name1 = std::string(20, 'x') + std::string(30, 'y');
  r.Name2.clear();
  const std::string record = cl5000j::PluRecord(r, {3, 2});
  EXPECT_EQ(record.substr(7, 40), std::string(20, 'x') + std::string(20, 'y'));
  EXPECT_EQ(record.substr(47, 40), std::string(40, '\0'));
}

TEST_F(Cl5000JCodec, KeyPrefixZeroGoesAsDepartmentOne) {
  TVNCustomWareRec r = Cheese();
  r.KeyPrefix = 0;
  EXPECT_EQ(Hex(cl5000j::PluRecord(r, {3, 2}).substr(0, 2)), "01 00");
  r.KeyPrefix = 65535;
  EXPECT_EQ(Hex(cl5000j::PluRecord(r, {3, 2}).substr(0, 2)), "FF FF");
}

// The byte is PackageType + 1, so -1 to 254 cover 0 to 255. A type of 255 would wrap to 0 and come
// back as -1, which is why it is refused further down.
TEST_F(Cl5000JCodec, PackageTypeTravelsOneHigher) {
  TVNCustomWareRec r = Cheese();
  for (auto [type, byte] : {std::pair{0, 1}, {-1, 0}, {254, 255}}) {
    r.PackageType = type;
    // Where char is signed, 0xFF would compare as -1 and not as 255 without the cast.
    EXPECT_EQ(static_cast<uint8_t>(cl5000j::PluRecord(r, {3, 2})[6]), byte) << type;
  }
}

// Halves go to the even neighbour, in both fields, at every count of decimals.
TEST_F(Cl5000JCodec, PricesAndTaresRoundHalfToEven) {
  struct Case {
    double value;
    int decimals;
    int32_t wire;
  };
  // 0.125 * 100 = 12.5 goes down to 12, while 0.375 * 100 = 37.5 goes up to 38. Both are exact in
  // binary, so these are true halves. The last case lands on the largest 32-bit value.
  for (const Case& c : {Case{0.125, 2, 12}, {0.375, 2, 38}, {2.5, 0, 2}, {3.5, 0, 4}, {0.0025, 3, 2}, {-1.5, 0, -2}, {21474836.47, 2, 2147483647}}) {
    TVNCustomWareRec r = Cheese();
    r.Price = c.value;
    r.Tare = c.value;
    const std::string record = cl5000j::PluRecord(r, {c.decimals, c.decimals});
    EXPECT_EQ(Hex(record.substr(113, 4)), Hex(LE(c.wire, 4))) << c.value << " with " << c.decimals;
    EXPECT_EQ(Hex(record.substr(121, 4)), Hex(LE(c.wire, 4))) << c.value << " with " << c.decimals;
  }
}

TEST_F(Cl5000JCodec, ValuesThatDoNotFitAreRefused) {
  // NaN makes every ordered comparison false, so a check for "too small or too large" alone would
  // let it through to an integer conversion that has no defined result.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::function<void(TVNCustomWareRec&)> change;
    Decimals decimals;
    int error;
  };
  // Limits hold after scaling: 21474836.48 * 100 = 2147483648 is one past the field, and 3000000
  // fits as it is but not times 1000. Price, PLU and message number have errors of their own; the
  // other fields share IllegalValue.
  const Case cases[] = {
      {"a negative PLU", [](auto& r) { r.PLU = -1; }, {3, 2}, err::PluOutOfRange},
      {"a price past 32 bits once scaled", [](auto& r) { r.Price = 21474836.48; }, {3, 2}, err::BadPrice},
      {"a price that fits only unscaled", [](auto& r) { r.Price = 3000000; }, {3, 3}, err::BadPrice},
      {"a price below the field", [](auto& r) { r.Price = -21474836.49; }, {3, 2}, err::BadPrice},
      {"a price that is not a number", [nan](auto& r) { r.Price = nan; }, {3, 2}, err::BadPrice},
      {"an infinite price", [inf](auto& r) { r.Price = inf; }, {3, 2}, err::BadPrice},
      {"a tare past 32 bits once scaled", [](auto& r) { r.Tare = 2147484.0; }, {3, 2}, err::IllegalValue},
      {"an infinite tare", [inf](auto& r) { r.Tare = -inf; }, {3, 2}, err::IllegalValue},
      {"a message number past 16 bits", [](auto& r) { r.MessageNumber = 65536; }, {3, 2}, err::BadMessageNumber},
      {"a negative message number", [](auto& r) { r.MessageNumber = -1; }, {3, 2}, err::BadMessageNumber},
      {"a KeyPrefix past 16 bits", [](auto& r) { r.KeyPrefix = 65536; }, {3, 2}, err::IllegalValue},
      {"a negative KeyPrefix", [](auto& r) { r.KeyPrefix = -1; }, {3, 2}, err::IllegalValue},
      {"a group past 16 bits", [](auto& r) { r.GroupCode = 65536; }, {3, 2}, err::IllegalValue},
      {"a barcode type past 16 bits", [](auto& r) { r.BarcodeType = 65536; }, {3, 2}, err::IllegalValue},
      {"a packing type whose byte wraps", [](auto& r) { r.PackageType = 255; }, {3, 2}, err::IllegalValue},
      {"a packing type below -1", [](auto& r) { r.PackageType = -2; }, {3, 2}, err::IllegalValue},
      {"price decimals the scale cannot have", [](auto&) {}, {3, 4}, err::IllegalValue},
      {"weight decimals the scale cannot have", [](auto&) {}, {-1, 2}, err::IllegalValue},
  };
  // A fresh record for each case keeps it to one bad value; with two, the error would depend on
  // the order of the codec's checks.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TVNCustomWareRec r = Cheese();
    c.change(r);
    ExpectError(c.error, "", [&] { cl5000j::WriteRequest(r, c.decimals); });
  }
  ExpectError(err::PluOutOfRange, "", [] { cl5000j::ReadRequest(-5); });
}

// The accepted side of the limits above: -21474836.48 * 100 = -2147483648 goes as 00 00 00 80, and
// 2147483.647 * 1000 = 2147483647 as FF FF FF 7F.
TEST_F(Cl5000JCodec, WidestValuesOfEachFieldPass) {
  TVNCustomWareRec r = Cheese();
  r.PLU = std::numeric_limits<int32_t>::max();
  r.ItemCode = std::numeric_limits<int32_t>::min();
  r.ShelfLife = -1;
  r.GroupCode = 65535;
  r.MessageNumber = 65535;
  r.BarcodeType = 65535;
  r.Price = -21474836.48;
  r.Tare = 2147483.647;
  const std::string record = cl5000j::PluRecord(r, {3, 2});
  EXPECT_EQ(Hex(record.substr(2, 4)), "FF FF FF 7F");
  EXPECT_EQ(Hex(record.substr(92, 2)), "FF FF");
  EXPECT_EQ(Hex(record.substr(105, 4)), "00 00 00 80");
  EXPECT_EQ(Hex(record.substr(113, 4)), "00 00 00 80");
  EXPECT_EQ(Hex(record.substr(121, 4)), "FF FF FF 7F");
  EXPECT_EQ(Hex(record.substr(126, 2)), "FF FF");
  EXPECT_EQ(Hex(record.substr(135, 4)), "FF FF FF FF");
  EXPECT_EQ(Hex(record.substr(140, 2)), "FF FF");
}

// Four bytes of number and 400 of text make 404, or 0x194, and 417 with the framing. Twelve lines
// of 50 are 600 bytes: the first eight fill the text and the rest is dropped without an error.
TEST_F(Cl5000JCodec, MessageBodyIsNumberAndFourHundredBytes) {
  TVNCustomMessage full;
  full.Number = 258;
  for (int i = 1; i <= 12; ++i) full.SetLine(i, std::string(50, static_cast<char>('a' + i - 1)));
  std::string frame = cl5000j::MessageRequest(full);
  ASSERT_EQ(frame.size(), 417u);
  EXPECT_EQ(Hex(frame.substr(0, 14)), "57 4D 00 00 00 00 2C 94 01 3A 02 01 00 00");
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += std::string(50, static_cast<char>('a' + i));
  EXPECT_EQ(frame.substr(14, 400), eight);

  TVNCustomMessage brief;
  brief.Number = 1;
  brief.SetLine(1, "Fresh");
  brief.SetLine(3, Ru("Хлеб"));
  frame = cl5000j::MessageRequest(brief);
  EXPECT_EQ(frame, ScaleFrame("WM", LE(1, 4) + "Fresh" + Ru("Хлеб") + std::string(391, '\0')));
}

TEST_F(Cl5000JCodec, ReplyLengthIsBoundedByTheBuffer) {
  // Nine bytes, up to the length, are enough to decide, so a bad length can be refused before its
  // body is read. The limit of 4083 plus 13 bytes of framing is a frame of 4096; F4 0F is 4084,
  // one too many.
  EXPECT_EQ(cl5000j::ReplyBodyLength(Span(Bytes("47 4C 00 00 00 00 2C F3 0F"))), 4083u);
  EXPECT_EQ(cl5000j::ReplyBodyLength(Span(Bytes("47 4C 00 00 00 00 2C 00 00"))), 0u);
  ExpectError(err::ReceiveError, Ru("Ошибка при получении данных"),
              [] { cl5000j::ReplyBodyLength(Span(Bytes("47 4C 00 00 00 00 2C F4 0F"))); });
  ExpectError(err::ReceiveError, "", [] { cl5000j::ReplyBodyLength(Span(Bytes("47 4C 00 00 00 00 2C FF FF"))); });
}

TEST_F(Cl5000JCodec, ReplyCheckByteCoversZerosToSecondColon) {
  uint8_t computed = 0, received = 0;
  const std::string good = ScaleFrame("GL", "");
  EXPECT_TRUE(cl5000j::ReplyCheckOk(Span(good), computed, received));
  std::string bad = good;
  // With an empty body the check byte is at index 11. Raising it from A0 to A1 must leave computed
  // one below received, so both are filled in on a mismatch too.
  bad[11] = static_cast<char>(bad[11] + 1);
  EXPECT_FALSE(cl5000j::ReplyCheckOk(Span(bad), computed, received));
  EXPECT_EQ(computed + 1, received);
  // The letters are not summed; the zeros are.
  std::string other = good;
  other[0] = 'X';
  EXPECT_TRUE(cl5000j::ReplyCheckOk(Span(other), computed, received));
  other[3] = 1;
  EXPECT_FALSE(cl5000j::ReplyCheckOk(Span(other), computed, received));
}

// The refusal code is the fifth byte of the body. Codes without a meaning of their own are shown
// in the text as a decimal number, as 65 for 'A'.
TEST_F(Cl5000JCodec, RefusalsNameTheirError) {
  struct Case {
    uint8_t code;
    int error;
    std::string text;
  };
  const Case cases[] = {
      {'R', err::BadPlu, Ru("Неверный номер PLU")},
      {'c', err::BadPlu, Ru("Неверный номер PLU")},
      {'Y', err::ScaleMemoryFull, Ru("Недостаточно памяти")},
      {'A', err::UnknownHardwareError, Ru("Неизвестная ошибка оборудования (65)")},
      {0, err::UnknownHardwareError, Ru("Неизвестная ошибка оборудования (0)")},
      {255, err::UnknownHardwareError, Ru("Неизвестная ошибка оборудования (255)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The code may be negative as a char, so the decoder has to take it back as unsigned to report
    // 255 and not -1.
    const std::string reply = ScaleFrame("NL", std::string(4, '\0') + static_cast<char>(c.code));
    ExpectError(c.error, c.text, [&] { cl5000j::CheckReplyLetter(Span(reply), 'G'); });
  }
  EXPECT_NO_THROW(cl5000j::CheckReplyLetter(Span(ScaleFrame("GL", "")), 'G'));
  EXPECT_NO_THROW(cl5000j::CheckReplyLetter(Span(ScaleFrame("WL", std::string(151, '\0'))), 'W'));
  // A refusal without its byte names nothing: the reply is not what the protocol allows.
  ExpectError(err::ReceiveError, "", [] { cl5000j::CheckReplyLetter(Span(ScaleFrame("NL", "abcd")), 'G'); });
  // The letter is judged against the request: the 'G' accepted above is no answer where 'W' is
  // expected, and its empty body has no code to name a refusal.
  ExpectError(err::ReceiveError, "", [] { cl5000j::CheckReplyLetter(Span(ScaleFrame("GL", "")), 'W'); });
}

TEST_F(Cl5000JCodec, StatusBlockDecodesSignedWeight) {
  double weight = 0, unit = 0, total = 0;
  // The weight is divided by its own decimals, both prices by the price's: 1500 / 1000 = 1.5 and
  // 12345 / 100 = 123.45. The total is unsigned; read as signed, 4294967295 would come out as
  // -0.01.
  cl5000j::StatusReading(cl5000j::DecodeStatus(Span(StatusBlock(3, 2, 1500, 12345, 4294967295u))), weight, unit,
                         total);
  EXPECT_DOUBLE_EQ(weight, 1.5);
  EXPECT_DOUBLE_EQ(unit, 123.45);
  EXPECT_DOUBLE_EQ(total, 42949672.95);
  cl5000j::StatusReading(cl5000j::DecodeStatus(Span(StatusBlock(3, 0, -250, 7, 0))), weight, unit, total);
  EXPECT_DOUBLE_EQ(weight, -0.25);
  EXPECT_DOUBLE_EQ(unit, 7);
  const cl5000j::Status s = cl5000j::DecodeStatus(Span(StatusBlock(1, 3, 0, 0, 0)));
  EXPECT_EQ(s.decimals.weight, 1);
  EXPECT_EQ(s.decimals.price, 3);
  // One bad count is enough to refuse the block. 255 is there because a signed byte would make it
  // -1 and slip under a check of the upper limit alone.
  for (const std::pair<int, int>& d : {std::pair{4, 2}, {3, 4}, {255, 0}}) {
    SCOPED_TRACE(testing::Message() << d.first << " " << d.second);
    ExpectError(err::ReceiveError, "", [&] { cl5000j::DecodeStatus(Span(StatusBlock(d.first, d.second, 0, 0, 0))); });
  }
  ExpectError(err::ReceiveError, "", [] { cl5000j::DecodeStatus(Span(std::string(29, '\0'))); });
}

TEST_F(Cl5000JCodec, ReadReplyGivesTheRecordBack) {
  std::string record = CheeseRecord(1234, 150);
  // Blanks and control bytes go from both ends of a name, not from inside it.
  record.replace(7, 40, std::string("  \t") + Ru("Сыр  твёрдый") + std::string(25, ' '));
  // Four bytes come before the record in a read reply. They are not zero here, so a decoder that
  // started too early would show it in the fields.
  const cl5000j::RecordFields f = cl5000j::DecodeReadReply(Span(std::string("\x01\x02\x03\x04", 4) + record));
  EXPECT_EQ(f.keyPrefix, 3);
  EXPECT_EQ(f.plu, 42);
  EXPECT_EQ(f.packageType, 2);
  EXPECT_EQ(f.name1, Ru("Сыр  твёрдый"));
  EXPECT_EQ(f.name2, Ru("Российский"));
  EXPECT_EQ(f.groupCode, 7);
  EXPECT_EQ(f.itemCode, 2000042);
  // The fields keep the wire integers; only ApplyRecord, given the decimals, turns 1234 into
  // 12.34.
  EXPECT_EQ(f.price, 1234);
  EXPECT_EQ(f.tare, 150);
  EXPECT_EQ(f.barcodeType, 5);
  EXPECT_EQ(f.messageNumber, 9);

  TVNCustomWare ware;
  ware.SetPLU(42);
  // The record carries a shelf life of 30, so 11 survives only if ApplyRecord leaves the goods'
  // own value alone.
  ware.SetShelfLife(11);
  cl5000j::ApplyRecord(f, {3, 2}, ware);
  EXPECT_DOUBLE_EQ(ware.GetPrice(), 12.34);
  EXPECT_DOUBLE_EQ(ware.GetTare(), 0.15);
  EXPECT_EQ(ware.GetKeyPrefix(), 3);
  EXPECT_EQ(ware.GetMessageNumber(), 9);
  EXPECT_EQ(ware.GetShelfLife(), 11);  // not read
}

TEST_F(Cl5000JCodec, ReadReplyEdges) {
  std::string record(147, '\0');
  record.replace(0, 2, Bytes("FF FF"));
  record.replace(2, 4, LE(5, 4));
  record.replace(92, 2, Bytes("FF FF"));
  record.replace(113, 4, Bytes("FF FF FF FF"));
  record.replace(121, 4, Bytes("00 00 00 80"));
  record[6] = static_cast<char>(0xFF);
  cl5000j::RecordFields f = cl5000j::DecodeReadReply(Span(std::string(4, '\0') + record));
  EXPECT_EQ(f.keyPrefix, 65535);  // unsigned
  EXPECT_EQ(f.groupCode, 65535);
  EXPECT_EQ(f.price, -1);  // signed
  EXPECT_EQ(f.tare, std::numeric_limits<int32_t>::min());
  // 0xFF - 1 = 254: the byte is widened as unsigned before one is taken off, or this would be -2.
  EXPECT_EQ(f.packageType, 254);
  record[6] = 0;
  EXPECT_EQ(cl5000j::DecodeReadReply(Span(std::string(4, '\0') + record)).packageType, -1);

  // A record cut short reads zeros behind what came; one without a whole PLU is refused.
  f = cl5000j::DecodeReadReply(Span(std::string(4, '\0') + record.substr(0, 20)));
  EXPECT_EQ(f.plu, 5);
  // The whole record holds -1 at offset 113; the cut one ends at byte 19, so the price must be
  // zero.
  EXPECT_EQ(f.price, 0);
  EXPECT_EQ(f.name2, "");
  // The PLU takes bytes 2 to 5 of the record, so five bytes leave it one short.
  ExpectError(err::ReceiveError, "", [&] { cl5000j::DecodeReadReply(Span(std::string(4, '\0') + record.substr(0, 5))); });
  // Bytes past the record are not read into it.
  f = cl5000j::DecodeReadReply(Span(std::string(4, '\0') + record + std::string(100, '\x7F')));
  EXPECT_EQ(f.messageNumber, 0);
}

}  // namespace
}  // namespace vnkm
