// The CL5000 text protocol as bytes: the requests and their field blocks, each value at its
// limits and the values refused before anything goes, and the scale's replies as the decoders
// read them.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "common/LogFixture.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/cl5000/Cl5000Codec.h"
#include "drivers/cl5000/Cl5000TestSupport.h"

namespace vnkm {
namespace {

using namespace cl5000test;
using cl5000::ReplyKind;
using namespace std::string_literals;

// Checks the protocol codec against expected bytes that are mostly spelled out as literals, so a
// change in layout, byte order or rounding shows up as a mismatch. On the way out, a ware record
// becomes a run of field blocks, which the write request frames with a PLU, a body length and a
// check byte. On the way in, ReplyEnd finds where a reply is complete, CheckRecordReply decides
// whether it answers the question asked, DecodeRecordReply parses the raw fields and ApplyRecord
// scales them into a ware. The cases share no state: each starts from a fresh Sample() record or a
// reply built on the spot.
class Cl5000Wire : public test::ProcessLogTest {};

// A valid record from which the other tests change one or a few fields. Its values make the
// encoding visible: 12.34 goes as 1234 hundredths (0x04D2, bytes D2 04 00 00), 0.015 as 15
// thousandths (0x0F), and item code 0x1234 shows the low byte going first. Name2 stays unset,
// which gives a block of length 00.
TVNCustomWareRec Sample() {
  TVNCustomWareRec r;
  r.PLU = 1;
  r.PackageType = 1;
  r.Price = 12.34;
  r.ItemCode = 0x1234;
  r.GroupCode = 7;
  r.ShelfLife = 10;
  r.Tare = 0.015;
  r.Name1 = "AB";
  r.MessageNumber = 2;
  return r;
}

TEST_F(Cl5000Wire, AreTheBytesTheScaleTakes) {
  EXPECT_EQ(cl5000::ReadRequest(1), "R13F01000001,00\n");
  EXPECT_EQ(cl5000::ReadRequest(255), "R13F010000FF,00\n");
  // The PLU takes six hexadecimal digits here: 999999 is 0x0F423F.
  EXPECT_EQ(cl5000::ReadRequest(999999), "R13F010F423F,00\n");
  EXPECT_EQ(cl5000::StatusRequest(), "R45F04,00\n");
  EXPECT_EQ(cl5000::ClearRequest(), "C00A02\n");
  EXPECT_EQ(cl5000::ClearRequest().size(), 7u);
}

TEST_F(Cl5000Wire, WriteCarriesTheTenBlocksInOrderWithTheirCheck) {
  // The s suffix is needed because the blocks hold zero bytes; a plain literal would end at the
  // first one. Splitting the literal after each value also stops a \x escape from swallowing the F
  // of the next block.
  const std::string blocks =
      "F=04.4D,01:\x02"
      "F=06.4C,04:\xD2\x04\x00\x00"
      "F=02.04,04:\x01\x00\x00\x00"
      "F=0B.4C,04:\x34\x12\x00\x00"
      "F=09.57,02:\x07\x00"
      "F=10.4C,04:\x0A\x00\x00\x00"
      "F=0D.4C,04:\x0F\x00\x00\x00"
      "F=0A.53,02:AB"
      "F=1E.53,00:"
      "F=19.57,02:\x02\x00"s;
  EXPECT_EQ(cl5000::FieldBlocks(Sample()), blocks);
  // The announced length covers the blocks but not the check byte: ten headers of 11 bytes plus 27
  // bytes of data make 137, or 0x89.
  EXPECT_EQ(cl5000::WriteRequest(Sample()), "W02A0001,01L0089:" + blocks + "\x80");

  TVNCustomWareRec big = Sample();
  // The write header pads the PLU to four digits (0001 above) but grows to five for larger ones,
  // so the length does not sit at a fixed offset in a request.
  big.PLU = 0xABCDE;
  EXPECT_EQ(cl5000::WriteRequest(big).substr(0, 17), "W02AABCDE,01L0089");
}

TEST_F(Cl5000Wire, PackageTypeGoesOneUpForOneAndTwo) {
  // Types 2 and 3 both go out as 3, so the mapping cannot be undone for every value; 255 stays 255
  // instead of overflowing its single byte.
  const std::pair<int32_t, char> cases[] = {{0, 0}, {1, 2}, {2, 3}, {3, 3}, {255, '\xFF'}};
  for (const auto& [type, wire] : cases) {
    TVNCustomWareRec r = Sample();
    r.PackageType = type;
    // Twelve characters are the 11-byte block header and the one data byte. Appending a char to a
    // std::string keeps a zero byte.
    EXPECT_EQ(cl5000::FieldBlocks(r).substr(0, 12), "F=04.4D,01:"s + wire) << type;
  }
}

TEST_F(Cl5000Wire, NamesAreCutToFortyBytes) {
  TVNCustomWareRec r = Sample();
  r.Name1 = std::string(45, 'N');
  r.Name2 = std::string(40, 'M');
  const std::string blocks = cl5000::FieldBlocks(r);
  // 28 is hexadecimal for 40. Matching the start of the following block as well proves that the
  // 45-byte name was really cut, not just announced as shorter.
  EXPECT_NE(blocks.find("F=0A.53,28:" + std::string(40, 'N') + "F=1E.53,28:" + std::string(40, 'M') + "F=19.57"),
            std::string::npos);
}

TEST_F(Cl5000Wire, EachFieldAtItsLimits) {
  TVNCustomWareRec r = Sample();
  r.PLU = 999999;
  r.Price = 21474836.47;
  r.ItemCode = std::numeric_limits<int32_t>::max();
  r.GroupCode = 65535;
  r.ShelfLife = std::numeric_limits<int32_t>::max();
  r.Tare = 2147483.647;
  r.MessageNumber = 65535;
  const std::string blocks = cl5000::FieldBlocks(r);
  // The largest signed 32-bit value, low byte first. Price reaches it at 21474836.47 in hundredths
  // and tare at 2147483.647 in thousandths; one more unit of either is refused in the next test.
  const std::string max4 = "\xFF\xFF\xFF\x7F";
  EXPECT_NE(blocks.find("F=06.4C,04:" + max4 + "F=02.04,04:\x3F\x42\x0F\x00"s + "F=0B.4C,04:" + max4 +
                        "F=09.57,02:\xFF\xFF" + "F=10.4C,04:" + max4 + "F=0D.4C,04:" + max4),
            std::string::npos);
  EXPECT_NE(blocks.find("F=19.57,02:\xFF\xFF"), std::string::npos);

  r = Sample();
  // 0.125 is 12.5 hundredths and becomes 12 (0x0C); a tare of 0.0005 is half a thousandth and
  // becomes 0.
  r.Price = 0.125;  // a half goes to the even neighbour
  r.Tare = 0.0005;
  const std::string halves = cl5000::FieldBlocks(r);
  EXPECT_NE(halves.find("F=06.4C,04:\x0C\x00\x00\x00"s), std::string::npos);
  EXPECT_NE(halves.find("F=0D.4C,04:\x00\x00\x00\x00"s), std::string::npos);
}

TEST_F(Cl5000Wire, ValuesThatDoNotFitAreRefused) {
  // NaN compares false with everything, so a range check that only asks "below the minimum or
  // above the maximum" would let it through to the integer conversion.
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::function<void(TVNCustomWareRec&)> set;
    int error;
  };
  // Each case spoils one field of an otherwise valid record, so the error code can only come from
  // that field.
  const Case cases[] = {
      {"PLU 0", [](auto& r) { r.PLU = 0; }, err::PluOutOfRange},
      {"PLU 1000000", [](auto& r) { r.PLU = 1000000; }, err::PluOutOfRange},
      {"PLU -1", [](auto& r) { r.PLU = -1; }, err::PluOutOfRange},
      {"price -0.01", [](auto& r) { r.Price = -0.01; }, err::BadPrice},
      {"price above 4 bytes", [](auto& r) { r.Price = 21474836.48; }, err::BadPrice},
      {"price NaN", [nan](auto& r) { r.Price = nan; }, err::BadPrice},
      {"price infinite", [inf](auto& r) { r.Price = inf; }, err::BadPrice},
      {"item code -1", [](auto& r) { r.ItemCode = -1; }, err::BadItemCode},
      {"group 65536", [](auto& r) { r.GroupCode = 65536; }, err::IllegalValue},
      {"group -1", [](auto& r) { r.GroupCode = -1; }, err::IllegalValue},
      {"shelf life -1", [](auto& r) { r.ShelfLife = -1; }, err::BadShelfLife},
      {"tare -0.001", [](auto& r) { r.Tare = -0.001; }, err::IllegalValue},
      {"tare NaN", [nan](auto& r) { r.Tare = nan; }, err::IllegalValue},
      {"tare above 4 bytes", [](auto& r) { r.Tare = 2147483.648; }, err::IllegalValue},
      {"message 65536", [](auto& r) { r.MessageNumber = 65536; }, err::BadMessageNumber},
      {"message -1", [](auto& r) { r.MessageNumber = -1; }, err::BadMessageNumber},
      {"package type 256", [](auto& r) { r.PackageType = 256; }, err::IllegalValue},
      {"package type -1", [](auto& r) { r.PackageType = -1; }, err::IllegalValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TVNCustomWareRec r = Sample();
    c.set(r);
    ExpectError(c.error, "", [&] { cl5000::WriteRequest(r); });
  }
  ExpectError(err::PluOutOfRange, "", [] { cl5000::ReadRequest(0); });
  // 16777216 is 0x1000000, seven digits where the read request has room for six.
  ExpectError(err::PluOutOfRange, "", [] { cl5000::ReadRequest(16777216); });
}

TEST_F(Cl5000Wire, MessageIsItsFirstFourLines) {
  TVNCustomMessage empty;
  empty.Number = 1;
  // Four empty lines are joined by three line ends, hence D=003. The outer length 009 adds the six
  // characters of "D=003." to them, and the last byte is the XOR of those nine: 0x6E.
  EXPECT_EQ(cl5000::MessageRequest(empty), "W30F01,0001L009:D=003.\n\n\n\x6E");

  TVNCustomMessage m;
  m.Number = 0x1F;
  m.SetLine(1, "Milk");
  m.SetLine(2, "1 l");
  m.SetLine(5, "not sent");
  EXPECT_EQ(cl5000::MessageRequest(m), "W30F01,001FL010:D=00A.Milk\n1 l\n\n\x42");

  for (int32_t number : {-1, 65536}) {
    m.Number = number;
    ExpectError(err::BadMessageNumber, "", [&] { cl5000::MessageRequest(m); });
  }
  m.Number = 65535;
  EXPECT_EQ(cl5000::MessageRequest(m).substr(0, 12), "W30F01,FFFFL");
}

TEST_F(Cl5000Wire, WhereEachKindEnds) {
  struct Case {
    ReplyKind kind;
    std::string received;
    size_t end;
  };
  const std::string body = "F=04.4D,01:\x03"s;
  const std::string record = RecordReply(5, body);
  // An end of 0 means the reply is not complete yet and more bytes are needed. Otherwise the end
  // counts from the start of the buffer, noise before the marker included: 6 bytes of "noise\n"
  // plus 8 of the reply give 14. A record is measured by its announced length and takes in one
  // line end after it, but not the start of another reply.
  const Case cases[] = {
      {ReplyKind::Write, "W02:O01\n", 8},
      {ReplyKind::Write, "W02:O01", 0},
      {ReplyKind::Write, "noise\nW02:E99\nmore", 8 + 6},
      {ReplyKind::Write, "W30:O0001\n", 0},
      {ReplyKind::Message, "W30:O0001\n", 10},
      {ReplyKind::Status, "W=3E8.w=3\n", 10},
      {ReplyKind::Status, "S=1\n", 0},
      {ReplyKind::Record, record, record.size()},
      {ReplyKind::Record, record.substr(0, record.size() - 1), 0},
      {ReplyKind::Record, record + "W02:O01\n", record.size()},
      {ReplyKind::Record, record + "\n", record.size() + 1},
      {ReplyKind::Record, "xx" + record, record.size() + 2},
      {ReplyKind::Record, "W02A00005,00L00", 0},
      {ReplyKind::Record, "W02A:E01\n", 9},
      {ReplyKind::Record, "W02A:E01", 0},
      // A header that does not read, or a body longer than any reply: no waiting for the rest.
      {ReplyKind::Record, "W02A0000G,00L0001:", 18},
      {ReplyKind::Record, "W02A00005,00LFFFF:", 18},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cl5000::ReplyEnd(c.kind, c.received), c.end) << Printable(c.received);
  }
}

TEST_F(Cl5000Wire, RecordReadsBack) {
  // Literal bytes: PackageType 3, Name1 "Brea", price 2.50.
  const std::string reply = "W02A00005,01L002A:F=04.4D,01:\x03" "F=0A.53,04:BreaF=06.4C,04:\xFA\x00\x00\x00\xFD"s;
  // The announced 0x2A is 42 bytes: three 11-byte block headers and 1 + 4 + 4 bytes of data. The
  // final 0xFD is their XOR.
  EXPECT_EQ(cl5000::ReplyEnd(ReplyKind::Record, reply), reply.size());
  cl5000::CheckRecordReply(reply, 5);
  // One line end after the check byte is tolerated; RecordRefusals shows that two are not.
  EXPECT_EQ(cl5000::DecodeRecordReply(reply + "\n").name1, "Brea");
  TVNCustomWare ware;
  ware.SetPLU(5);
  ware.SetItemCode(77);  // absent from the body: read back as 0
  ware.SetName2("old");
  // Applying a record overwrites fields whose blocks are absent, so the old Name2 and item code
  // must not survive. The PLU is left as the caller set it.
  cl5000::ApplyRecord(cl5000::DecodeRecordReply(reply), ware);
  EXPECT_EQ(ware.GetPackageType(), 2);
  EXPECT_EQ(ware.GetName1(), "Brea");
  EXPECT_EQ(ware.GetName2(), "");
  EXPECT_DOUBLE_EQ(ware.GetPrice(), 2.5);
  EXPECT_EQ(ware.GetItemCode(), 0);
  EXPECT_EQ(ware.GetPLU(), 5);

  // Every block a write sends reads back as it went.
  TVNCustomWareRec r = Sample();
  r.PLU = 5;
  r.Name2 = "Z";
  TVNCustomWare back;
  // RecordReply frames the same blocks as a reply, so this ties the encoder to the decoder:
  // package type 1 goes out as 2 and comes back as 1.
  cl5000::ApplyRecord(cl5000::DecodeRecordReply(RecordReply(5, cl5000::FieldBlocks(r))), back);
  EXPECT_EQ(back.GetPackageType(), 1);
  EXPECT_DOUBLE_EQ(back.GetPrice(), 12.34);
  EXPECT_EQ(back.GetItemCode(), 0x1234);
  EXPECT_EQ(back.GetGroupCode(), 7);
  EXPECT_EQ(back.GetShelfLife(), 10);
  EXPECT_DOUBLE_EQ(back.GetTare(), 0.015);
  EXPECT_EQ(back.GetName1(), "AB");
  EXPECT_EQ(back.GetName2(), "Z");
  EXPECT_EQ(back.GetMessageNumber(), 2);
}

TEST_F(Cl5000Wire, PackageTypeReadsOneDown) {
  // Wire values 0 and 1 both read as 0, since the step down stops there. The wire byte is taken as
  // unsigned: 0xFF gives 254, not a negative type. A type written as 3 therefore reads back as 2,
  // and 255 as 254.
  const std::pair<char, int32_t> cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {'\xFF', 254}};
  for (const auto& [wire, type] : cases) {
    const auto f = cl5000::DecodeRecordReply(RecordReply(5, "F=04.4D,01:"s + wire));
    TVNCustomWare ware;
    cl5000::ApplyRecord(f, ware);
    EXPECT_EQ(ware.GetPackageType(), type) << int(wire);
  }
}

TEST_F(Cl5000Wire, BlockLengthsAreCheckedAgainstTheBody) {
  // A length of 0 or not hexadecimal is an empty block; one that reaches past the body, or more
  // than four bytes for a number, is refused.
  EXPECT_EQ(cl5000::DecodeRecordReply(RecordReply(5, "F=06.4C,00:F=0A.53,ZZ:abc")).price, 0);
  EXPECT_EQ(cl5000::DecodeRecordReply(RecordReply(5, "F=06.4C,00:F=0A.53,ZZ:abc")).name1, "");
  // A number may be shorter than four bytes: 10 01 is 0x0110. The decoded price is still the raw
  // integer; scaling to currency happens in ApplyRecord.
  EXPECT_EQ(cl5000::DecodeRecordReply(RecordReply(5, "F=06.4C,02:\x10\x01")).price, 0x110);
  // The third body has a dash where the colon after the length belongs, which is refused like a
  // bad length.
  for (const std::string& body : {"F=0A.53,05:abc"s, "F=06.4C,05:\x01\x02\x03\x04\x05"s, "F=06.4C,04-abcd"s,
                                 "F=0A.53,FF:x"s}) {
    ExpectError(err::ReceiveError, Ru("Ошибка при получении данных"),
                [&] { cl5000::DecodeRecordReply(RecordReply(5, body)); });
  }
}

TEST_F(Cl5000Wire, RecordRefusals) {
  struct Case {
    const char* what;
    std::string reply;
    // Set when CheckRecordReply itself throws; the decoder is then not run for that case.
    int inAttempt;  // 0: taken, then refused after the attempts
    int after;
  };
  const std::string good = RecordReply(5, "F=04.4D,01:\x02"s);
  std::string badCheck = good;
  // Flipping one bit is enough to break the XOR while the length stays right.
  badCheck.back() ^= 1;
  // 0xF4240 is 1000000, one above the largest PLU; a record under that number or under zero
  // reports a missing ware instead of counting as another PLU's record. Damage to length, header
  // or check passes the first stage and is caught only by the decoder.
  const Case cases[] = {
      {"not stored", RecordReply(0xF4240, ""), err::BadPlu, 0},
      {"not stored, the zero PLU", "W02A00000,00L0006:N=0000" + std::string(1, cl5000::Check("N=0000")), err::BadPlu, 0},
      {"no marker", "W30:O0001\n", err::ScaleNotReady, 0},
      {"empty", "", err::ScaleNotReady, 0},
      {"the scale's error marker", "W02A:E01\n", err::ScaleNotReady, 0},
      {"another PLU's record", RecordReply(6, "F=04.4D,01:\x02"s), err::ScaleNotReady, 0},
      {"19 bytes", good.substr(0, 19), 0, err::ReceiveError},
      {"wrong check", badCheck, 0, err::ReceiveError},
      {"shorter than announced", good.substr(0, good.size() - 1) + "", 0, err::ReceiveError},
      {"longer than announced", good + "x", 0, err::ReceiveError},
      {"longer by two line ends", good + "\n\n", 0, err::ReceiveError},
      {"header that does not read", "W02A00005,00L00G1:F=04.4D,01:\x02\x00"s, 0, err::ReceiveError},
      {"body without blocks", RecordReply(5, "N=0000"), 0, err::BadPlu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.inAttempt != 0) {
      ExpectError(c.inAttempt, "", [&] { cl5000::CheckRecordReply(c.reply, 5); });
      continue;
    }
    // Must not throw here: the refusal has to come from the decode step below.
    cl5000::CheckRecordReply(c.reply, 5);
    ExpectError(c.after, "", [&] { cl5000::DecodeRecordReply(c.reply); });
  }
}

TEST_F(Cl5000Wire, WriteAndMessageResults) {
  struct Case {
    bool message;
    std::string reply;
    int error;  // 0: taken
  };
  // The code decides, not the letter before it: O99 means a full memory just as E99 does. Message
  // replies carry four digits after O but two after E, so "W30:O00" is too short and counts as no
  // answer, as does a write reply without its line end.
  const Case cases[] = {
      {false, "W02:O01\n", 0},
      {false, "noise\nW02:O01\n", 0},
      {false, "W02:E99\n", err::ScaleMemoryFull},
      {false, "W02:E82\n", err::PluOutOfRange},
      {false, "W02:EFE\n", err::ScaleNotReady},
      {false, "W02:E10\n", err::UnknownHardwareError},
      {false, "W02:E00\n", err::UnknownHardwareError},
      {false, "W02:EZZ\n", err::UnknownHardwareError},
      {false, "W02:O99\n", err::ScaleMemoryFull},
      {false, "W02:O01", err::ScaleNotReady},
      {false, "W02:\n", err::ScaleNotReady},
      {false, "", err::ScaleNotReady},
      {false, "garbage\n", err::ScaleNotReady},
      {false, "W30:O0001\n", err::ScaleNotReady},
      {true, "W30:O0001\n", 0},
      {true, "W30:O0082\n", err::PluOutOfRange},
      {true, "W30:O0099\n", err::ScaleMemoryFull},
      {true, "W30:O00FE\n", err::ScaleNotReady},
      {true, "W30:EFE\n", err::ScaleNotReady},
      {true, "W30:E05\n", err::UnknownHardwareError},
      {true, "W30:O00\n", err::ScaleNotReady},
      {true, "", err::ScaleNotReady},
      {true, "W02:O01\n", err::ScaleNotReady},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Printable(c.reply));
    auto check = [&] { c.message ? cl5000::CheckMessageReply(c.reply) : cl5000::CheckWriteReply(c.reply); };
    if (c.error == 0) {
      EXPECT_NO_THROW(check());
    } else {
      ExpectError(c.error, "", check);
    }
  }
}

TEST_F(Cl5000Wire, WeightOfAStatusReply) {
  // The digits after W= are hexadecimal and w= gives the number of decimals: 3E8 is 1000, with
  // three decimals 1.0; 1F4 is 500, with one decimal 50.0. An unreadable or missing digit after w=
  // counts as three, while a reply without w= at all gives 0. Eight digits are read as a signed
  // 32-bit number, so FFFFFFFF is -1, and nine digits give 0.
  const std::pair<std::string, double> cases[] = {
      {"W=3E8.w=3\n", 1.0},  {"W=3E8.w=X\n", 1.0},    {"W=3E8\n", 0.0},    {"S=0,W=1F4.w=1\n", 50.0},
      {"W=ZZ.w=2\n", 0.0},   {"W=.w=2\n", 0.0},       {"W=3E8.w=", 1.0},   {"W=123456789.w=0\n", 0.0},
      {"W=0.w=3\n", 0.0},    {"W=FFFFFFFF.w=0\n", -1.0},
  };
  for (const auto& [reply, weight] : cases) {
    EXPECT_DOUBLE_EQ(cl5000::WeightOf(reply), weight) << Printable(reply);
  }
  // WeightOf returns 0 for this same reply, so a zero alone does not tell whether a weight was
  // sent; HasWeight looks for the capital W= marker.
  EXPECT_TRUE(cl5000::HasWeight("W=3E8\n"));
  EXPECT_FALSE(cl5000::HasWeight("w=3E8\n"));
}

}  // namespace
}  // namespace vnkm
