// The ВПМ codec with literal bytes: the fixed frames, the check, the goods record and its
// refusals, the goods file and its packets, and the decoders of what the scale sends back.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "drivers/vpm/VpmTestSupport.h"
#include "drivers/vpm/unt_CU_MASSAK_VPM.h"

namespace vnkm {
namespace {

using vpmtest::ExpectError;
using vpmtest::ToHex;
using vpmtest::X;

// The check covers a frame's body only, not the F8 55 CE prefix or the two length bytes, so
// callers here pass just the body.
uint16_t Crc(const std::string& body) { return VPMCRC16(vpm::Span(body)); }

// Base record for the field tests, which change one field at a time. kAbRecord holds its expected
// bytes, so changing a value here means changing them too.
TVNCustomWareRec Ab() {
  TVNCustomWareRec r;
  r.PLU = 1;
  r.PackageType = 1;
  r.Price = 10.0;
  r.LabelFont = 1;
  r.Name1 = "AB";
  return r;
}

std::string Record(const TVNCustomWareRec& r) {
  std::string s;
  VPMWareRecord(r, s);
  return s;
}

// Numbers are stored low byte first. Bytes 0-3 hold the PLU, 4-5 the length, 11-14 the price in
// hundredths, 15-18 the tare in thousandths, 19-22 the item code, 29-32 the shelf life in minutes,
// 35-38 the extra text and 39-40 the group. From 43 come the font, the name's length, the name, a
// seven-byte ending and a one-byte sum. The length leaves out the PLU and itself: 55 - 6 = 49 =
// 0x31. The price 10.0 becomes 1000, E8 03.
const std::string kAbRecord =
    "01 00 00 00 31 00 02 00 01 01 00 E8 03 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "20 20 20 20 00 00 00 00 01 02 41 42 0D 00 00 0D 00 00 0D 1C";

TEST(VpmDriverCodec, FixedFramesAreTheKnownBytes) {
  std::string f;
  // After the prefix come the body length, the body and the check, with the length and check low
  // byte first. Here the length is 1, the body 80 and the check 0x0080.
  VPMStatusFrame(f);
  EXPECT_EQ(ToHex(f), "F8 55 CE 01 00 80 80 00");
  VPMClearFrame(f);
  EXPECT_EQ(ToHex(f), "F8 55 CE 05 00 81 01 00 00 00 5B 3F");
  // The argument fills the last two body bytes, low byte first, so the two requests differ only
  // there and in the check.
  VPMFileRequestFrame(1, f);
  EXPECT_EQ(ToHex(f), "F8 55 CE 06 00 85 01 00 00 01 00 4D 57");
  VPMFileRequestFrame(2, f);
  EXPECT_EQ(ToHex(f), "F8 55 CE 06 00 85 01 00 00 02 00 4D 54");
  VPMPresenceFrame(f);
  EXPECT_EQ(ToHex(f), "F8 55 CE 01 00 00 00 00");
  EXPECT_EQ(ToHex(VPMWordToStr(0x1234)), "34 12");
}

// Not CRC-16/XMODEM: the byte enters after the table look-up.
TEST(VpmDriverCodec, CheckValues) {
  EXPECT_EQ(Crc("abc"), 0x1EE4);
  EXPECT_EQ(Crc("123456789"), 0xBEEF);
  // With a start of zero, the look-up adds nothing for the first byte, so 80 lands unchanged in
  // the low half. It would take two more bytes for it to pass through the table.
  EXPECT_EQ(Crc(X("80")), 0x0080);
  EXPECT_EQ(Crc(""), 0x0000);
  // The table's first and last rows come out of a byte followed by two zeros.
  EXPECT_EQ(Crc(X("01 00 00")), 0x1021);
  EXPECT_EQ(Crc(X("FF 00 00")), 0x1EF0);
  // An explicit second argument of zero must give the same result as leaving it out.
  EXPECT_EQ(VPMCRC16(vpm::Span(std::string("abc")), 0), 0x1EE4);
}

TEST(VpmDriverCodec, GoodsRecordAndItsFrame) {
  EXPECT_EQ(ToHex(Record(Ab())), kAbRecord);
  std::string f;
  // The body is an eight-byte head plus the record, 8 + 55 = 63 = 0x3F. The head's last two bytes
  // carry the record's size, 0x37.
  VPMWareFrame(Ab(), f);
  EXPECT_EQ(ToHex(f), "F8 55 CE 3F 00 82 65 00 00 00 00 37 00 " + kAbRecord + " 9B DF");
}

TEST(VpmDriverCodec, RecordWithSecondNameAndEveryField) {
  TVNCustomWareRec r;
  r.PLU = 0x01020304;
  r.Price = 1234.56;
  r.Tare = 0.25;
  r.ItemCode = -2;
  r.ShelfLife = 3;
  r.ExtraText = "ABCDEF";
  r.GroupCode = 65535;
  r.LabelFont = 7;
  r.Name1 = "X";
  r.Name2 = "YZ";
  const std::string rec = Record(r);
  // 44 bytes run through the font and the names take 1 + 2. The other 12 are two name lengths, the
  // 0C separator, the second font, the seven-byte ending and the sum.
  ASSERT_EQ(rec.size(), 44u + 1 + 2 + 12);
  // 1234.56 becomes 123456 = 0x1E240, and three days become 3 * 1440 = 4320 = 0x10E0 minutes. Only
  // the first four characters of the extra text fit its field.
  EXPECT_EQ(ToHex(rec.substr(0, 43)),
            "04 03 02 01 35 00 00 00 01 01 00 40 E2 01 00 FA 00 00 00 FE FF FF FF "
            "00 00 00 00 00 00 E0 10 00 00 00 00 41 42 43 44 FF FF 00 00");
  // A second name follows the first after 0C, with the font repeated and a length of its own.
  EXPECT_EQ(ToHex(rec.substr(43, 15)), "07 01 58 0C 07 02 59 5A 0D 00 00 0D 00 00 0D");
  uint8_t sum = 0;
  // The sum is kept to eight bits and leaves out the last byte, which holds it. Starting at 5
  // takes in the high byte of the length, which is zero for a record this short.
  for (size_t i = 5; i + 1 < rec.size(); ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(rec[i]));
  EXPECT_EQ(static_cast<uint8_t>(rec.back()), sum);
}

TEST(VpmDriverCodec, FieldMappings) {
  struct Case {
    const char* what;
    void (*set)(TVNCustomWareRec&);
    size_t at;
    const char* bytes;
  };
  // The limits sit exactly on the field's edge: 2982616 * 1440 = 4294967040 = 0xFFFFFF00, the last
  // whole day that fits 32 unsigned bits. 0.125 and 0.375 are exact in binary, so 12.5 and 37.5
  // are true ties and go to 12 and 38.
  const Case cases[] = {
      {"package 1 is 2", [](TVNCustomWareRec& r) { r.PackageType = 1; }, 6, "02 00"},
      {"package 0 is 0", [](TVNCustomWareRec& r) { r.PackageType = 0; }, 6, "00 00"},
      {"package 2 is 0", [](TVNCustomWareRec& r) { r.PackageType = 2; }, 6, "00 00"},
      {"package 7 is 0", [](TVNCustomWareRec& r) { r.PackageType = 7; }, 6, "00 00"},
      {"empty extra text", [](TVNCustomWareRec& r) { r.ExtraText.clear(); }, 35, "20 20 20 20"},
      {"short extra text", [](TVNCustomWareRec& r) { r.ExtraText.assign(1, 'Q'); }, 35, "51 20 20 20"},
      {"shelf life 3", [](TVNCustomWareRec& r) { r.ShelfLife = 3; }, 29, "E0 10 00 00"},
      {"largest shelf life", [](TVNCustomWareRec& r) { r.ShelfLife = 2982616; }, 29, "00 FF FF FF"},
      {"price 0.125 to even", [](TVNCustomWareRec& r) { r.Price = 0.125; }, 11, "0C 00 00 00"},
      {"price 0.375 to even", [](TVNCustomWareRec& r) { r.Price = 0.375; }, 11, "26 00 00 00"},
      {"largest price", [](TVNCustomWareRec& r) { r.Price = 21474836.47; }, 11, "FF FF FF 7F"},
      {"negative tare", [](TVNCustomWareRec& r) { r.Tare = -0.001; }, 15, "FF FF FF FF"},
      {"largest PLU", [](TVNCustomWareRec& r) { r.PLU = 2147483647; }, 0, "FF FF FF 7F"},
      {"font 255", [](TVNCustomWareRec& r) { r.LabelFont = 255; }, 43, "FF"},
  };
  for (const Case& c : cases) {
    TVNCustomWareRec r = Ab();
    c.set(r);
    // Used only for its size, which says how many bytes to compare from the field's offset.
    const std::string want = X(c.bytes);
    EXPECT_EQ(ToHex(Record(r).substr(c.at, want.size())), c.bytes) << c.what;
  }
}

// A value that does not fit is refused, never cut to its low bits.
TEST(VpmDriverCodec, ValuesThatDoNotFitAreRefused) {
  struct Case {
    const char* what;
    void (*set)(TVNCustomWareRec&);
    int error;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Static because a lambda must capture nothing to convert to the plain function pointer in Case,
  // and it can use a static variable without capturing it.
  static double nan = std::nan("");
  (void)inf;
  // These values lie just past the edge: 21474836.48 would be 2147483648 hundredths, one above the
  // signed 32-bit maximum, and 2982617 days would be 4294968480 minutes, above 4294967295.
  const Case cases[] = {
      {"negative PLU", [](TVNCustomWareRec& r) { r.PLU = -1; }, 2022},
      {"price beyond the field", [](TVNCustomWareRec& r) { r.Price = 21474836.48; }, 2028},
      {"price below the field", [](TVNCustomWareRec& r) { r.Price = -21474836.49; }, 2028},
      {"price not a number", [](TVNCustomWareRec& r) { r.Price = nan; }, 2028},
      {"price infinite", [](TVNCustomWareRec& r) { r.Price = std::numeric_limits<double>::infinity(); }, 2028},
      {"tare beyond the field", [](TVNCustomWareRec& r) { r.Tare = 2147483.648; }, 6},
      {"tare not a number", [](TVNCustomWareRec& r) { r.Tare = nan; }, 6},
      {"negative shelf life", [](TVNCustomWareRec& r) { r.ShelfLife = -1; }, 2024},
      {"shelf life whose minutes overflow", [](TVNCustomWareRec& r) { r.ShelfLife = 2982617; }, 2024},
      {"group above 16 bits", [](TVNCustomWareRec& r) { r.GroupCode = 65536; }, 6},
      {"negative group", [](TVNCustomWareRec& r) { r.GroupCode = -1; }, 6},
      {"font above 8 bits", [](TVNCustomWareRec& r) { r.LabelFont = 256; }, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TVNCustomWareRec r = Ab();
    c.set(r);
    // A preset value shows that a refused record leaves the caller's string alone, with no
    // half-built bytes in it.
    std::string out = "untouched";
    ExpectError(c.error, "", [&] { VPMWareRecord(r, out); });
    EXPECT_EQ(out, "untouched");
    // AddWare must refuse with the same code and add nothing to the file.
    TVPMFile file;
    ExpectError(c.error, "", [&] { file.AddWare(r); });
    EXPECT_EQ(file.PacketCount(), 0);
  }
}

// A record of 53 + n bytes for a name of n characters.
TVNCustomWareRec OfLength(size_t bytes, int32_t plu = 1) {
  TVNCustomWareRec r;
  r.PLU = plu;
  // The 53 are 44 bytes through the font, one for the name's length, seven for the ending and one
  // for the sum. Pass at least 53, since the unsigned subtraction would wrap round below that.
  r.Name1 = std::string(bytes - 53, 'n');
  return r;
}

TEST(VpmDriverCodec, GoodsFilePackets) {
  TVPMFile file;
  EXPECT_EQ(file.PacketCount(), 0);
  std::string frame = "kept";
  // A packet number beyond the count leaves the output as it was; an empty file has no packet 1.
  file.GetPacket(1, frame);
  EXPECT_EQ(frame, "kept");

  // Four records of 256 fill one 1024-byte packet exactly, so no empty second packet may appear.
  for (int i = 0; i < 4; ++i) file.AddWare(OfLength(256, i + 1));
  ASSERT_EQ(file.Data().size(), 1024u);
  EXPECT_EQ(file.PacketCount(), 1);
  file.GetPacket(1, frame);
  // The frame length is 8 + 1024 = 1032 = 0x0408. The packet head gives the packet total, the
  // number counted from 1 and the data size, whose two bytes are checked together on the next
  // line.
  EXPECT_EQ(ToHex(frame.substr(0, 12)), "F8 55 CE 08 04 82 01 01 00 01 00 00");
  EXPECT_EQ(ToHex(frame.substr(11, 2)), "00 04");

  file.Clear();
  for (int i = 0; i < 3; ++i) file.AddWare(OfLength(256));
  // One byte more than a packet holds, so the second packet carries a single data byte.
  file.AddWare(OfLength(257));
  ASSERT_EQ(file.Data().size(), 1025u);
  EXPECT_EQ(file.PacketCount(), 2);
  file.GetPacket(2, frame);
  EXPECT_EQ(ToHex(frame), ToHex(VPMFrame(X("82 01 02 00 02 00 01 00") + file.Data().substr(1024))));
  frame = "kept";
  file.GetPacket(3, frame);
  EXPECT_EQ(frame, "kept");
}

TEST(VpmDriverCodec, TwoThousandBytesGoAsTwoPackets) {
  TVPMFile file;
  // The file is cut by bytes, not by records: the fifth record covers bytes 1000 to 1249 and is
  // split at 1024. The second packet holds 2000 - 1024 = 976 = 0x03D0 bytes.
  for (int i = 0; i < 8; ++i) file.AddWare(OfLength(250, i + 1));
  ASSERT_EQ(file.Data().size(), 2000u);
  std::string first, second;
  file.GetPacket(1, first);
  file.GetPacket(2, second);
  EXPECT_EQ(first, VPMFrame(X("82 01 02 00 01 00 00 04") + file.Data().substr(0, 1024)));
  EXPECT_EQ(second, VPMFrame(X("82 01 02 00 02 00 D0 03") + file.Data().substr(1024)));
}

TEST(VpmDriverCodec, ParseText) {
  struct Case {
    const char* text;
    const char* name1;
    const char* name2;
    int32_t font;
  };
  // The text is font, length and name, with 0C before a second such group. A name cut by the end
  // keeps the characters that are there, while a font and length with nothing after them give the
  // default font 1.
  const Case cases[] = {
      {"", "", "", 1},
      {"05 01", "", "", 1},
      {"03 02 41 42 0D 00 00 0D 00 00 0D", "AB", "", 3},
      {"03 02 41 42 0C 03 01 43 0D", "AB", "C", 3},
      {"03 05 41 42", "AB", "", 3},            // the first name cut by the end
      {"03 01 41 0C 03 04 43", "A", "C", 3},   // the second name cut by the end
      {"03 01 41 0C 03", "A", "", 3},          // ends before the second length
      {"03 01 41 0C", "A", "", 3},
  };
  for (const Case& c : cases) {
    // Preset values that no case expects, so an output the parser failed to set would show.
    std::string n1 = "x", n2 = "y";
    int32_t font = 0;
    const std::string text = X(c.text);
    VPMParseText(vpm::Span(text), n1, n2, font);
    EXPECT_EQ(n1, c.name1) << c.text;
    EXPECT_EQ(n2, c.name2) << c.text;
    EXPECT_EQ(font, c.font) << c.text;
  }
}

TEST(VpmDriverCodec, DecodeFileReadsWhatWasWritten) {
  TVNCustomWareRec a = Ab();
  a.Tare = 0.125;
  a.ItemCode = -7;
  a.ShelfLife = 30;
  a.GroupCode = 65535;
  a.ExtraText = "E";
  a.Name2 = "CD";
  a.LabelFont = 4;
  TVNCustomWareRec b = Ab();
  b.PLU = 99;
  b.PackageType = 0;
  b.Price = 0.01;
  TVPMFile file;
  file.AddWare(a);
  file.AddWare(b);
  const std::string data = file.Data() + "\x00";  // one byte over is not a record
  const auto records = vpm::DecodeFile(vpm::Span(data));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].PLU, 1);
  // The decoder returns the stored value and does not map it back: package type 1 was written as
  // 2.
  EXPECT_EQ(records[0].PackageType, 2);
  EXPECT_DOUBLE_EQ(records[0].Price, 10.0);
  EXPECT_DOUBLE_EQ(records[0].Tare, 0.125);
  EXPECT_EQ(records[0].ItemCode, -7);
  EXPECT_EQ(records[0].ShelfLife, 30);
  EXPECT_EQ(records[0].GroupCode, 65535);
  // The padding to four characters stays on after reading.
  EXPECT_EQ(records[0].ExtraText, "E   ");
  EXPECT_EQ(records[0].Name1, "AB");
  EXPECT_EQ(records[0].Name2, "CD");
  EXPECT_EQ(records[0].LabelFont, 4);
  EXPECT_EQ(records[1].PLU, 99);
  EXPECT_EQ(records[1].PackageType, 0);
  EXPECT_DOUBLE_EQ(records[1].Price, 0.01);
  EXPECT_TRUE(vpm::DecodeFile({}).empty());
}

TEST(VpmDriverCodec, DecodeFileShelfLifeInWholeDays) {
  std::string rec = X(kAbRecord);
  // 1441 / 1440 is cut down to one day. The record's last byte keeps its earlier sum, and the
  // record is still expected to decode.
  rec.replace(29, 4, X("A1 05 00 00"));  // 1441 minutes
  const auto records = vpm::DecodeFile(vpm::Span(rec));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].ShelfLife, 1);
}

// Whatever the data, the decoder reads nothing past it: a record cut short or with a length that
// cannot hold its head is a receive error.
TEST(VpmDriverCodec, DecodeFileRefusesShortOrBadRecords) {
  const std::string whole = X(kAbRecord);
  // Starts above zero because empty data is no error; it decodes to an empty list.
  for (size_t cut = 2; cut < whole.size(); ++cut) {
    const std::string data = whole.substr(0, cut);
    ExpectError(2012, "Ошибка при получении данных", [&] { vpm::DecodeFile(vpm::Span(data)); });
  }
  // The length counts from byte 6, and bytes 6 to 43, through the font, are already 38.
  std::string shortR = whole;
  shortR.replace(4, 2, X("25 00"));  // 37: below the head
  ExpectError(2012, "", [&] { vpm::DecodeFile(vpm::Span(shortR)); });
  std::string longR = whole;
  longR.replace(4, 2, X("FF FF"));
  ExpectError(2012, "", [&] { vpm::DecodeFile(vpm::Span(longR)); });
}

TEST(VpmDriverCodec, FilePacketReply) {
  // The reply is 45, the file code, then the packet total, the number and the data size in two
  // bytes each, and then the data.
  const std::string good = X("45 01 03 00 02 00 02 00 AA BB");
  const auto p = vpm::ParseFilePacket(vpm::Span(good));
  EXPECT_EQ(p.total, 3);
  EXPECT_EQ(p.number, 2);
  EXPECT_EQ(p.fileCode, 1);
  EXPECT_EQ(ToHex(std::string(p.data.begin(), p.data.end())), "AA BB");
  const std::string bad[] = {
      X("45 01 03 00 02 00 03 00 AA BB"),  // more data than the body holds
      X("45 01 03 00 02"),                 // the head cut short
      X("45 01 03 00 02 00 01 04") + std::string(1025, 'x'),  // more than a packet
  };
  for (const std::string& b : bad) ExpectError(2012, "", [&] { vpm::ParseFilePacket(vpm::Span(b)); });
  // A full packet of 1024 bytes is still accepted; the refused case above is one byte larger.
  const std::string full = X("45 01 01 00 01 00 00 04") + std::string(1024, 'x');
  EXPECT_EQ(vpm::ParseFilePacket(vpm::Span(full)).data.size(), 1024u);
}

std::string PresenceReply() {
  // The body is 27 = 0x1B bytes, making a frame of 5 + 27 + 2 = 34. Index 33 is therefore the last
  // check byte, and a cut to 33 bytes drops just that one.
  std::string body = X("01") + std::string(26, '\x11');
  return X("F8 55 CE 1B 00") + body + VPMWordToStr(Crc(body));
}

TEST(VpmDriverCodec, PresenceReply) {
  EXPECT_TRUE(vpm::IsPresenceReply(vpm::Span(PresenceReply())));
  std::string wrongCode = PresenceReply();
  wrongCode[5] = 0x02;
  std::string wrongCheck = PresenceReply();
  wrongCheck[33] ^= 1;
  const std::string cut = PresenceReply().substr(0, 33);
  for (const std::string& d : {wrongCode, wrongCheck, cut, std::string()})
    EXPECT_FALSE(vpm::IsPresenceReply(vpm::Span(d))) << ToHex(d);
}

}  // namespace
}  // namespace vnkm
