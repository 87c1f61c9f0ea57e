// The emulated Tiger scales on their own, before any driver: frames go to them as raw bytes over
// loopback, and their answers, memory and record of arrivals are checked byte for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "emulators/tiger/TigerEmulator.h"
#include "platform/Socket.h"

namespace vnkm {
namespace {

using emu::Hex;
using emu::TigerEmulator;
using Version = TigerEmulator::Version;
using Plu = TigerEmulator::Plu;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bytes from hex text: "02 0C 00".
std::string H(const std::string& hex) {
  std::istringstream in(hex);
  std::string out, pair;
  while (in >> pair) out += static_cast<char>(std::stoi(pair, nullptr, 16));
  return out;
}

std::string Repeat(const std::string& bytes, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += bytes;
  return out;
}

const std::string kStatus = "02 0C 00 01 00 04 00 00 DA 00 00 00 01 00 01 00 00 00 00 DC 06";
const std::string kClear = "02 35 00 01 00 2D 00 00 CF 00 08 00 01 00 00 " + Hex(std::string(45, '\0')) + " 6B C0";
const std::string kX01PluHeader = "02 4C 00 01 00 44 00 00 CF 00 00 00 01 00 00";
const std::string kX02PluHeader = "02 6C 00 01 00 64 00 00 CF 00 00 00 01 00 00";
const std::string kPriceHeader = "02 20 00 01 00 18 00 00 E0 00 00 00 01 00 00";
const std::string kOfferHeader = "02 3D 00 01 00 35 00 00 DF 00 00 00 00 00 01";
const std::string kMessageHeader = "02 D2 00 01 00 CA 00 00 D1 00 00 00 01 00 02";

// A name of 35 characters: the record keeps the first 28.
const std::string kName35 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678";
const std::string kName2_35 = "abcdefghijklmnopqrstuvwxyz#$%&'()*+,";

// The X.01 record of PLU 1: item code 123, the name of 35 characters, price 12.34, group 0 sent
// as 1, PackageType 3 and OptionFlag1 (flags 21), shelf life 10, message 7.
std::string X01Record() {
  return H("01 00 00 00") + "0000000000123" + kName35.substr(0, 28) + " " +
         H("D2 04 00 00  00 00 00 00  00 00 00 00  01 00  21 05  0A 00  00 00  07 00");
}
const std::string kX01Crc = "7E 23";

// The X.02 record of PLU 2: the same, with Name2 of 35 characters and OptionFlag2 (flags 02).
std::string X02Record() {
  return H("02 00 00 00") + "0000000000123" + kName35.substr(0, 28) + "  " + kName2_35.substr(0, 30) + " " +
         H("D2 04 00 00  00 00 00 00  00 00 00 00  01 00  02 00  0A 00  00 00  07 00");
}
const std::string kX02Crc = "DE B6";

// "СПЕЦ.ПРЕДЛОЖЕНИЕ" in OEM, from 01.03.24 08:00 to 31.12.99 23:59.
const std::string kOfferName = H("91 8F 85 96 2E 8F 90 85 84 8B 8E 86 85 8D 88 85");
std::string OfferRecord() {
  return H("01 00") + kOfferName + std::string(24, ' ') + H("01 03 18 08 00  1F 0C 63 17 3B  00");
}
const std::string kOfferCrc = "4A 05";

class Tiger : public testing::Test {
 protected:
  void SetUp() override { Open(Version::X01); }

  void TearDown() override {
    client_.Close();
    scale_.reset();
  }

  void Open(Version version) {
    client_.Close();
    scale_.reset();
    scale_ = std::make_unique<TigerEmulator>(emu::MakeTcpLink(0), version);
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 150;
    scale_->Start();
    ASSERT_TRUE(Connect());
  }

  bool Connect() {
    client_.Close();
    std::string address = scale_->Address();
    return client_.Connect("127.0.0.1", static_cast<uint16_t>(std::stoi(address.substr(address.find(':') + 1))), 2000);
  }

  // Up to count bytes, or what came within waitMs.
  std::string Read(size_t count, uint32_t waitMs = 1000) {
    std::string got;
    auto deadline = Clock::now() + milliseconds(waitMs);
    while (got.size() < count) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || client_.WaitForData(static_cast<uint32_t>(left)) <= 0) break;
      char buffer[4096];
      int64_t n = client_.Read(buffer, static_cast<uint32_t>(std::min(sizeof buffer, count - got.size())));
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  void Send(const std::string& bytes) {
    EXPECT_EQ(client_.Write(bytes.data(), static_cast<uint32_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
  }

  // The answer to a frame, with a short wait after it for bytes that should not be there.
  std::string Ask(const std::string& frame, uint32_t waitMs = 1000) {
    Send(frame);
    std::string got = Read(1, waitMs);
    got += Read(1, 60);
    return Hex(got);
  }

  std::string Frame(const std::string& request, const std::string& payload) {
    return TigerEmulator::Seal(TigerEmulator::Header(request, scale_->ScaleVersion()) + payload);
  }

  // The scale has ended the connection: the next read finds it closed or reset.
  bool Gone() {
    char c;
    return client_.WaitForData(1000) == 1 && client_.Read(&c, 1) <= 0;
  }

  void AddFaults(const std::string& script) {
    std::vector<emu::Fault> faults;
    std::string error;
    ASSERT_TRUE(emu::ParseFaults(script, faults, error)) << error;
    scale_->AddFaults(faults);
  }

  std::unique_ptr<TigerEmulator> scale_;
  platform::TcpSocket client_;
};

TEST_F(Tiger, CheckValuesAndTheConstantFrames) {
  EXPECT_EQ(TigerEmulator::Crc16("123456789"), 0x31C3);
  EXPECT_EQ(Ask(H(kStatus)), "06");
  EXPECT_EQ(Ask(H(kClear)), "06");
  EXPECT_EQ(scale_->Statuses(), 1);

  // The scale's own frame builder gives the same bytes.
  EXPECT_EQ(Hex(Frame("status", std::string(4, '\0'))), kStatus);
  EXPECT_EQ(Hex(Frame("clear", std::string(45, '\0'))), kClear);
  auto arrivals = scale_->Arrivals();
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_EQ(arrivals[0].request, "status");
  EXPECT_EQ(Hex(arrivals[0].frame), kStatus);
  EXPECT_TRUE(arrivals[0].checkOk);
  EXPECT_EQ(arrivals[0].answer, TigerEmulator::kAck);
  EXPECT_EQ(arrivals[1].request, "clear");
  EXPECT_TRUE(arrivals[1].checkOk);
}

TEST_F(Tiger, HeadersOfEveryFrame) {
  struct Case {
    const char* request;
    Version version;
    std::string header;
    size_t frameSize;
  } cases[] = {
      {"status", Version::X01, "02 0C 00 01 00 04 00 00 DA 00 00 00 01 00 01", 21},
      {"plu", Version::X01, kX01PluHeader, 85},
      {"plu", Version::X02, kX02PluHeader, 117},
      {"clear", Version::X02, "02 35 00 01 00 2D 00 00 CF 00 08 00 01 00 00", 62},
      {"price", Version::X01, kPriceHeader, 41},
      {"offer", Version::X02, kOfferHeader, 70},
      {"message", Version::X01, kMessageHeader, 219},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    std::string header = TigerEmulator::Header(c.request, c.version);
    EXPECT_EQ(Hex(header), c.header);
    // L1 counts from offset 7 to the end of the payload.
    EXPECT_EQ(static_cast<uint8_t>(header[1]) + 7u + 2u, c.frameSize);
  }
  EXPECT_EQ(TigerEmulator::Header("unknown", Version::X01), "");
}

TEST_F(Tiger, PluRecordOfEachVersion) {
  struct Case {
    Version version;
    std::string header, record, crc;
    Plu expected;
  } cases[] = {
      {Version::X01, kX01PluHeader, X01Record(), kX01Crc,
       {.plu = 1, .itemCode = 123, .name1 = kName35.substr(0, 28), .price = 1234, .group = 1, .packed = true,
        .option1 = true, .shelfLife = 10, .message = 7}},
      {Version::X02, kX02PluHeader, X02Record(), kX02Crc,
       {.plu = 2, .itemCode = 123, .name1 = kName35.substr(0, 28), .name2 = kName2_35.substr(0, 30), .price = 1234,
        .group = 1, .option2 = true, .shelfLife = 10, .message = 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version == Version::X01 ? "X.01" : "X.02");
    Open(c.version);
    std::string frame = H(c.header) + c.record + H(c.crc);
    EXPECT_EQ(Ask(frame), "06");
    EXPECT_EQ(scale_->RawPlu(c.expected.plu), c.record);
    EXPECT_EQ(scale_->PluRecord(c.expected.plu), c.expected);
    EXPECT_EQ(Hex(TigerEmulator::EncodePlu(c.expected, c.version)), Hex(c.record));
    EXPECT_EQ(Hex(Frame("plu", c.record)), Hex(frame));
    // The other version's record is a frame this scale does not know.
    Version other = c.version == Version::X01 ? Version::X02 : Version::X01;
    Plu p = c.expected;
    ++p.plu;
    EXPECT_EQ(Ask(TigerEmulator::Seal(TigerEmulator::Header("plu", other) + TigerEmulator::EncodePlu(p, other))),
              "15");
    EXPECT_EQ(scale_->Arrivals().back().request, "unknown");
    EXPECT_EQ(scale_->PluCount(), 1u);
  }
}

TEST_F(Tiger, PluFieldsAtTheirLimits) {
  const Plu largest{.plu = 0xFFFFFFFF, .itemCode = 9999999999999, .name1 = std::string(28, '\xFF'),
                    .name2 = std::string(30, '\x80'), .price = 0xFFFFFFFF, .group = 0xFFFF, .packed = true,
                    .option1 = true, .option2 = true, .shelfLife = 0xFFFF, .message = 0xFFFF};
  const Plu smallest{.plu = 0, .group = 1};
  for (Version version : {Version::X01, Version::X02}) {
    SCOPED_TRACE(version == Version::X01 ? "X.01" : "X.02");
    Open(version);
    for (Plu p : {largest, smallest}) {
      if (version == Version::X01) p.name2.clear();
      std::string record = TigerEmulator::EncodePlu(p, version);
      EXPECT_EQ(Ask(Frame("plu", record)), "06");
      EXPECT_EQ(scale_->PluRecord(p.plu), p);
    }
    // Flags, the version mark and the 16-bit fields at their offsets.
    std::string raw = *scale_->RawPlu(0xFFFFFFFF);
    size_t at = version == Version::X01 ? 46 : 78;
    EXPECT_EQ(Hex(raw.substr(0, 17)), "FF FF FF FF " + Hex("9999999999999"));
    EXPECT_EQ(Hex(raw.substr(at)), version == Version::X01
                                       ? "FF FF FF FF 00 00 00 00 00 00 00 00 FF FF 23 05 FF FF 00 00 FF FF"
                                       : "FF FF FF FF 00 00 00 00 00 00 00 00 FF FF 23 00 FF FF 00 00 FF FF");
    // Empty names are all blanks.
    EXPECT_EQ(scale_->RawPlu(0)->substr(17, at - 17), std::string(at - 17, ' '));
  }
}

TEST_F(Tiger, FramesAndRecordsTheScaleRefuses) {
  const std::string x01 = X01Record();
  auto patched = [&](size_t at, const std::string& bytes) { return std::string(x01).replace(at, bytes.size(), bytes); };
  auto offer = [](const std::string& tail) { return H("01 00") + std::string(40, ' ') + H(tail); };
  struct Case {
    const char* what;
    std::string frame;
    const char* request;
  } cases[] = {
      {"item code not in digits", Frame("plu", patched(10, "A")), "plu"},
      {"item code with a blank", Frame("plu", patched(4, " ")), "plu"},
      {"group 0", Frame("plu", patched(58, H("00 00"))), "plu"},
      {"a flag the scale does not know", Frame("plu", patched(60, H("25"))), "plu"},
      {"version mark of X.02", Frame("plu", patched(61, H("00"))), "plu"},
      {"the first zero field", Frame("plu", patched(50, H("01"))), "plu"},
      {"the second zero field", Frame("plu", patched(57, H("01"))), "plu"},
      {"the zero field after the shelf life", Frame("plu", patched(65, H("01"))), "plu"},
      {"check of a payload bit", TigerEmulator::Seal(H(kX01PluHeader) + x01).replace(20, 1, "\x31"), "plu"},
      {"check's low byte", H(kX01PluHeader) + x01 + H("7E 22"), "plu"},
      {"check's bytes swapped", H(kX01PluHeader) + x01 + H("23 7E"), "plu"},
      {"check of the status frame", H("02 0C 00 01 00 04 00 00 DA 00 00 00 01 00 01 00 00 00 00 06 DC"), "status"},
      {"L1 one too many", TigerEmulator::Seal(H("02 4D 00 01 00 44 00 00 CF 00 00 00 01 00 00") + x01), "unknown"},
      {"version field 2", TigerEmulator::Seal(H("02 4C 00 02 00 44 00 00 CF 00 00 00 01 00 00") + x01), "unknown"},
      {"unknown command", TigerEmulator::Seal(H("02 0C 00 01 00 04 00 00 DB 00 00 00 01 00 01 00 00 00 00")),
       "unknown"},
      {"status with a payload byte", Frame("status", H("00 00 01 00")), "status"},
      {"clear with a payload byte", Frame("clear", std::string(44, '\0') + "\x01"), "clear"},
      {"offer price of group 0", Frame("price", TigerEmulator::EncodeOfferPrice(1, {.group = 0, .price = 5})), "price"},
      {"offer price with its zero bytes set",
       Frame("price", TigerEmulator::EncodeOfferPrice(1, {.price = 5}).replace(23, 1, "\x01")), "price"},
      {"offer without 01 00", Frame("offer", offer("01 01 18 00 00  01 01 18 00 00  00").replace(0, 1, "\x02")),
       "offer"},
      {"offer's last byte", Frame("offer", offer("01 01 18 00 00  01 01 18 00 00  01")), "offer"},
      {"offer from 31 February", Frame("offer", offer("1F 02 18 00 00  01 03 18 00 00  00")), "offer"},
      {"offer to 29 February 23", Frame("offer", offer("01 02 17 00 00  1D 02 17 00 00  00")), "offer"},
      {"offer from day 0", Frame("offer", offer("00 01 18 00 00  01 03 18 00 00  00")), "offer"},
      {"offer to month 13", Frame("offer", offer("01 01 18 00 00  01 0D 18 00 00  00")), "offer"},
      {"offer at hour 24", Frame("offer", offer("01 01 18 18 00  01 03 18 00 00  00")), "offer"},
      {"offer at minute 60", Frame("offer", offer("01 01 18 00 00  01 03 18 00 3C  00")), "offer"},
      {"offer in year 100", Frame("offer", offer("01 01 64 00 00  01 03 18 00 00  00")), "offer"},
      {"message of nine lines", Frame("message", H("01 00") + std::string(8, '\x10') + std::string(192, ' ')),
       "message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scale_->ClearArrivals();
    EXPECT_EQ(Ask(c.frame), "15");
    auto arrivals = scale_->Arrivals();
    ASSERT_EQ(arrivals.size(), 1u);
    EXPECT_EQ(arrivals[0].request, c.request);
    EXPECT_EQ(arrivals[0].answer, TigerEmulator::kNak);
  }
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_FALSE(scale_->RawOfferPrice(1));
  EXPECT_FALSE(scale_->RawOffer());
  EXPECT_EQ(scale_->MessageCount(), 0u);
  EXPECT_EQ(scale_->Statuses(), 0);
  // The connection still serves, and the PLU record of those cases was good as it stood.
  EXPECT_EQ(Ask(H(kX01PluHeader) + x01 + H(kX01Crc)), "06");
}

TEST_F(Tiger, SpecialOfferPriceAndText) {
  // The price record of PLU 1 at 12.34, group 0 sent as 1.
  EXPECT_EQ(Ask(H(kPriceHeader + " 01 00 00 00 01 00 00 00 D2 04 00 00 " + Hex(std::string(12, '\0')) + " 85 C5")),
            "06");
  EXPECT_EQ(scale_->PluOfferPrice(1), (TigerEmulator::OfferPrice{.group = 1, .price = 1234}));
  EXPECT_FALSE(scale_->PluOfferPrice(0));

  std::string offer = OfferRecord();
  ASSERT_EQ(offer.size(), 53u);
  EXPECT_EQ(Ask(H(kOfferHeader) + offer + H(kOfferCrc)), "06");
  TigerEmulator::Offer expected{.name = kOfferName, .start = {1, 3, 24, 8, 0}, .stop = {31, 12, 99, 23, 59}};
  EXPECT_EQ(scale_->SpecialOffer(), expected);
  EXPECT_EQ(scale_->RawOffer(), offer);
  EXPECT_EQ(Hex(TigerEmulator::EncodeOffer(expected)), Hex(offer));

  // A name with blanks in it, and the leap days of years 00 and 96: the last offer stands.
  TigerEmulator::Offer next{.name = std::string(" A B") + std::string(36, 'x'), .start = {29, 2, 0, 0, 0},
                            .stop = {29, 2, 96, 0, 0}};
  EXPECT_EQ(Ask(Frame("offer", TigerEmulator::EncodeOffer(next))), "06");
  EXPECT_EQ(scale_->SpecialOffer(), next);
  EXPECT_NE(scale_->Describe().find("Special offer: \" A Bxxx"), std::string::npos) << scale_->Describe();
}

TEST_F(Tiger, MessageLinesAreJoinedWithTen) {
  // A first line of 50 characters, the others empty: seven 10 bytes, then blanks to 200.
  std::string record = H("01 00") + std::string(50, 'M') + std::string(7, '\x10') + std::string(143, ' ');
  EXPECT_EQ(Ask(H(kMessageHeader) + record + H("E0 40")), "06");
  TigerEmulator::Message expected{.number = 1, .lines = {std::string(50, 'M'), "", "", "", "", "", "", ""}};
  EXPECT_EQ(scale_->MessageText(1), expected);
  EXPECT_EQ(scale_->RawMessage(1), record);
  EXPECT_EQ(Hex(TigerEmulator::EncodeMessage(expected)), Hex(record));

  // Message 65535 of eight lines of 30 characters: the text is cut at 200, inside line 7.
  TigerEmulator::Message full{.number = 0xFFFF};
  for (char c = 'a'; c < 'a' + 8; ++c) full.lines.push_back(std::string(30, c));
  std::string cut = TigerEmulator::EncodeMessage(full);
  EXPECT_EQ(Hex(cut.substr(0, 2)), "FF FF");
  EXPECT_EQ(Ask(Frame("message", cut)), "06");
  auto got = scale_->MessageText(0xFFFF);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->lines.size(), 7u);
  EXPECT_EQ(got->lines[6], std::string(200 - 6 * 31, 'g'));
  // One line only, with no 10 at all.
  EXPECT_EQ(Ask(Frame("message", H("02 00") + Repeat(" ", 200))), "06");
  EXPECT_EQ(scale_->MessageText(2)->lines, std::vector<std::string>{""});
  EXPECT_EQ(scale_->MessageCount(), 3u);
}

TEST_F(Tiger, ClearEmptiesThePluMemoryAndItsOfferPrices) {
  scale_->SetPlu({.plu = 5, .name1 = "A"});
  scale_->SetPlu({.plu = 6, .name1 = "B"});
  scale_->SetOfferPrice(5, {.price = 100});
  scale_->SetMessage({.number = 3, .lines = {"hello"}});
  EXPECT_EQ(Ask(H(kOfferHeader) + OfferRecord() + H(kOfferCrc)), "06");
  EXPECT_EQ(Ask(H(kStatus)), "06");
  EXPECT_EQ(scale_->PluCount(), 2u);
  EXPECT_EQ(Ask(H(kClear)), "06");
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_FALSE(scale_->PluOfferPrice(5));
  EXPECT_EQ(scale_->MessageText(3)->lines, std::vector<std::string>{"hello"});
  EXPECT_TRUE(scale_->SpecialOffer());
}

TEST_F(Tiger, ArrivalsShowThePausesBetweenFrames) {
  EXPECT_EQ(Ask(H(kStatus)), "06");
  std::this_thread::sleep_for(milliseconds(240));
  // A frame in two parts, 100 ms apart (within the scale's wait for a frame's next part): its
  // first and last bytes are stamped. A stamp comes when the scale reads the byte, which on a busy
  // machine may be a little after it arrived, so the gaps are checked with room for that.
  std::string frame = H(kClear);
  Send(frame.substr(0, 20));
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(Ask(frame.substr(20)), "06");
  auto arrivals = scale_->Arrivals();
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_GE(arrivals[1].firstByte - arrivals[0].lastByte, milliseconds(120));
  EXPECT_GE(arrivals[1].lastByte - arrivals[1].firstByte, milliseconds(50));
  EXPECT_LT(arrivals[0].lastByte - arrivals[0].firstByte, milliseconds(60));
  std::string text = scale_->Describe();
  EXPECT_NE(text.find("Frames: 2\n  +0 ms  status  check ok  06\n  +"), std::string::npos) << text;
  EXPECT_NE(text.find(" ms  clear  check ok  06\n"), std::string::npos) << text;
}

TEST_F(Tiger, BytesBeforeAFrameArePassedOver) {
  EXPECT_EQ(Ask(H("00 FF 15 06 " + kStatus)), "06");
  EXPECT_EQ(scale_->Statuses(), 1);
  ASSERT_EQ(scale_->Arrivals().size(), 1u);
  EXPECT_EQ(Hex(scale_->Arrivals()[0].frame), kStatus);
}

TEST_F(Tiger, FaultsAtTheAnswer) {
  struct Case {
    const char* script;
    std::string frame;
    std::string answer;
  } cases[] = {
      {"clear.ack value 00", H(kClear), "00"},
      {"plu.ack silence", H(kX01PluHeader) + X01Record() + H(kX01Crc), ""},
      {"plu.ack short", H(kX01PluHeader) + X01Record() + H(kX01Crc), ""},
      {"plu.ack wrong", H(kX01PluHeader) + X01Record() + H(kX01Crc), "07"},
      {"plu.ack garbage", H(kX01PluHeader) + X01Record() + H(kX01Crc), "A3"},
      {"plu.ack value 15", H(kX01PluHeader) + X01Record() + H(kX01Crc), "15"},
      {"status.ack silence", H(kStatus), ""},
      // A fault for another request waits for its own.
      {"message.ack silence\nstatus.ack wrong", H(kStatus), "07"},
      {"any.ack value 06", H(kPriceHeader) + TigerEmulator::EncodeOfferPrice(1, {}) + H("00 00"), "06"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    AddFaults(c.script);
    EXPECT_EQ(Ask(c.frame, 300), c.answer);
  }
  EXPECT_EQ(scale_->PendingFaults(), 1u);
  // The scale did what it was asked, whatever its answer: the refused frame above left nothing.
  EXPECT_TRUE(scale_->PluRecord(1));
  EXPECT_FALSE(scale_->RawOfferPrice(1));
  EXPECT_EQ(scale_->Statuses(), 2);
  EXPECT_EQ(scale_->Arrivals().back().answer, TigerEmulator::kNak);
}

TEST_F(Tiger, SplitAnswerComesLate) {
  scale_->GapMs = 300;
  AddFaults("status.ack gap");
  auto start = Clock::now();
  Send(H(kStatus));
  EXPECT_EQ(Read(1, 150), "");
  EXPECT_EQ(Hex(Read(1, 1000)), "06");
  EXPECT_GE(Clock::now() - start, milliseconds(280));
}

// An answer with a byte too many: on the kept connection it is waiting before the next answer.
TEST_F(Tiger, StaleByteBeforeTheNextAnswer) {
  AddFaults("status.ack value 06 06");
  Send(H(kStatus));
  EXPECT_EQ(Hex(Read(1)), "06");
  std::this_thread::sleep_for(milliseconds(50));
  AddFaults("clear.ack value 15");
  Send(H(kClear));
  EXPECT_EQ(Hex(Read(2)), "06 15");
}

TEST_F(Tiger, OverLongLengthIsDrainedAndRefused) {
  // L2 of 65535 and no frame behind it that long: what follows is not taken for a frame.
  std::string header = H("02 07 00 01 00 FF FF 00 CF 00 00 00 01 00 00");
  EXPECT_EQ(Ask(header + H(kStatus)), "15");
  EXPECT_EQ(scale_->Statuses(), 0);
  ASSERT_EQ(scale_->Arrivals().size(), 1u);
  EXPECT_EQ(scale_->Arrivals().back().request, "unknown");
  EXPECT_FALSE(scale_->Arrivals().back().checkOk);
  // A length the scale reads, with a header it does not know.
  std::string longer = TigerEmulator::Seal(H("02 34 01 00 01 2C 01 00 CF 00 00 00 01 00 00") + std::string(300, '\0'));
  EXPECT_EQ(Ask(longer), "15");
  EXPECT_TRUE(scale_->Arrivals().back().checkOk);
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_EQ(Ask(H(kStatus)), "06");
}

TEST_F(Tiger, FrameThatStopsShortGetsNoAnswer) {
  std::string frame = H(kX01PluHeader) + X01Record() + H(kX01Crc);
  EXPECT_EQ(Ask(frame.substr(0, frame.size() - 10), 400), "");
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_TRUE(scale_->Arrivals().empty());
  EXPECT_EQ(Ask(frame), "06");
}

TEST_F(Tiger, DropsInTheMiddleOfATransfer) {
  std::string frame = H(kX01PluHeader) + X01Record() + H(kX01Crc);
  // After the header: the record never comes in.
  scale_->DropAt("plu", "frame");
  Send(frame);
  EXPECT_TRUE(Gone());
  EXPECT_EQ(scale_->PluCount(), 0u);
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Ask(H(kStatus)), "06");
  EXPECT_EQ(scale_->Connections(), 2);

  // Instead of the answer: the record is in, the driver never hears so.
  scale_->DropAt("plu", "ack");
  Send(frame);
  EXPECT_TRUE(Gone());
  EXPECT_TRUE(scale_->PluRecord(1));
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Ask(H(kClear)), "06");
  EXPECT_EQ(scale_->Connections(), 3);
}

TEST_F(Tiger, HangUpEndsTheScale) {
  AddFaults("clear.ack hangup");
  Send(H(kClear));
  EXPECT_TRUE(Gone());
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Ask(H(kStatus), 300), "");
}

}  // namespace
}  // namespace vnkm
