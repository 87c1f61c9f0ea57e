// The Tiger drivers over lines in memory, on a clock that only moves when told: the frames and
// records byte for byte, the pauses each version keeps before an answer, and every failure of the
// dialogue with its number and text, within its time-out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <utility>

#include "comm/CUComm.h"
#include "common/LogFixture.h"
#include "common/memory/MemoryLines.h"
#include "core/VNObject.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/tiger/vnScale_TOLEDO2_TCP.h"
#include "drivers/tiger/vnScale_Toledo1_TCP.h"
#include "emulators/tiger/TigerEmulator.h"
#include "platform/CodePage.h"
#include "platform/Socket.h"

namespace vnkm {
namespace {

using test::MemoryPeer;
using test::Ru;
using Kind = TToledoCst::FrameKind;

// These model numbers choose the driver through SetModel and are also the test parameters: 8 makes
// a TToledo1_TCP, 9 a TTOLEDO2_TCP.
constexpr int kX01 = 8, kX02 = 9;
// Length of one wait for an answer. A silent scale costs three of them, so 3 * 2000 = 6000 ms on
// the tests' clock.
constexpr uint64_t kAnswerWaitMs = 2000;

// Bytes from hex text: "02 0C 00".
std::string H(const std::string& hex) {
  // Reading by whitespace lets a record be written in groups with double spaces between its
  // fields. Text that is not hex makes std::stoi throw, which fails the test.
  std::istringstream in(hex);
  std::string out, pair;
  while (in >> pair) out += static_cast<char>(std::stoi(pair, nullptr, 16));
  return out;
}

// Turns the byte arrays and vectors of the driver into a std::string, so the tests can cut and
// compare them. The range constructor keeps zero bytes, which a constructor from a C string would
// stop at.
template <class Container>
std::string Str(const Container& c) {
  return std::string(c.begin(), c.end());
}

// Pairs are in upper case with one space between them and none at the end, so expected texts that
// join pieces must add the space themselves.
std::string Hex(const std::string& bytes) { return emu::Hex(bytes); }

// The scale's text is in code page 866, one byte a character: a three-letter Cyrillic word is 6
// bytes in UTF-8 but 3 here. Field widths in these tests count these bytes.
std::string Oem(const char* utf8) { return platform::Utf16ToCp866(platform::Utf8ToUtf16(utf8)); }

// The call must fail with error N and, when one is given, that text.
void ExpectError(int number, const std::string& text, const std::function<void()>& call) {
  // Only EDriverError is caught. An exception of another type leaves the helper and fails the
  // test, so an error of the wrong kind cannot pass for the right one.
  try {
    call();
    ADD_FAILURE() << "succeeded where error " << number << " was due";
  } catch (const EDriverError& e) {
    // The host sees error N as 0x80041000 + N, so error 1 is 0x80041001. Both sides are cast to
    // unsigned because the code has its top bit set and would be negative as a signed number.
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041000u + static_cast<uint32_t>(number)) << e.Message();
    EXPECT_EQ(e.Message(), text);
  }
}

// Any model but 8 gets the X.02 description, so callers must pass one of the two constants.
const TToledoVersion& VersionOf(int model) { return model == kX01 ? TToledo1_TCP::kVersion : TTOLEDO2_TCP::kVersion; }

// --- the codec ---

TEST(TigerCodec, CheckValuesAndTheConstantFrames) {
  // The usual check input for CRC routines; 0x31C3 is the known result of the XMODEM variant. It
  // pins the algorithm apart from any frame, so a wrong frame below points to the header or
  // payload instead.
  const std::string check = "123456789";
  EXPECT_EQ(TToledoCst::CRC16(std::span(reinterpret_cast<const uint8_t*>(check.data()), check.size())), 0x31C3);
  // A frame is 15 bytes of header, the payload and 2 check bytes, here 15 + 4 + 2 = 21. The
  // payload size stands low byte first at offset 5.
  EXPECT_EQ(Hex(Str(TToledoCst::Frame(Kind::Status, std::array<uint8_t, 4>{}))),
            "02 0C 00 01 00 04 00 00 DA 00 00 00 01 00 01 00 00 00 00 DC 06");
  // The clear shares byte CF at offset 8 with the goods frame and differs by the 08 at offset 10.
  // KindName below relies on that difference.
  EXPECT_EQ(Hex(Str(TToledoCst::Frame(Kind::Clear, std::array<uint8_t, 45>{}))),
            "02 35 00 01 00 2D 00 00 CF 00 08 00 01 00 00 " + Hex(std::string(45, '\0')) + " 6B C0");
}

TEST(TigerCodec, HeaderOfEveryFrame) {
  struct Case {
    Kind kind;
    size_t payload;
    const char* header;
    // Whole size, payload + 17: 68 gives 85 and 100 gives 117. The failure tests quote these same
    // sizes in their error texts.
    size_t frame;
  } cases[] = {
      {Kind::Plu, 68, "02 4C 00 01 00 44 00 00 CF 00 00 00 01 00 00", 85},
      {Kind::Plu, 100, "02 6C 00 01 00 64 00 00 CF 00 00 00 01 00 00", 117},
      {Kind::OfferPrice, 24, "02 20 00 01 00 18 00 00 E0 00 00 00 01 00 00", 41},
      {Kind::OfferText, 53, "02 3D 00 01 00 35 00 00 DF 00 00 00 00 00 01", 70},
      {Kind::Message, 202, "02 D2 00 01 00 CA 00 00 D1 00 00 00 01 00 02", 219},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    // A constant filler shows that the header depends on the kind and the size alone, and makes a
    // shifted payload visible at once.
    std::vector<uint8_t> payload(c.payload, 0x41);
    std::string frame = Str(TToledoCst::Frame(c.kind, payload));
    // Asserted, not just expected, because the lines below index from the end of the frame and
    // would run out of range on a short one.
    ASSERT_EQ(frame.size(), c.frame);
    EXPECT_EQ(Hex(frame.substr(0, 15)), c.header);
    EXPECT_EQ(frame.substr(15, c.payload), std::string(c.payload, 'A'));
    // The check covers everything after the 02, high byte first.
    uint16_t crc = emu::TigerEmulator::Crc16(frame.substr(1, frame.size() - 3));
    // The expected check comes from the emulator's own routine over size - 3 bytes, which leaves
    // out the leading 02 and the two check bytes: 82 of 85. The casts matter because char may be
    // signed, and a byte above 7F would then compare as negative.
    EXPECT_EQ(static_cast<uint8_t>(frame[frame.size() - 2]), crc >> 8);
    EXPECT_EQ(static_cast<uint8_t>(frame[frame.size() - 1]), crc & 0xFF);
  }
}

// A name of 35 characters: the records keep the first 28 (Name2: 30).
const std::string kName35 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678";
// Shares no character with kName35, so a byte taken from the wrong name shows up in the
// comparison.
const std::string kName2_35 = "abcdefghijklmnopqrstuvwxyz#$%&'()*+,";

// Goods with known bytes: 12.34 goes as 1234 hundredths, D2 04 00 00; group 0 goes as 1; shelf
// life 10 is 0A 00 and message 7 is 07 00. The package type, option flags and offer price keep the
// record's defaults, so a test that needs them sets them afterwards.
TVNCustomWareRec Sample(int32_t plu) {
  TVNCustomWareRec rec;
  rec.PLU = plu;
  rec.ItemCode = 123;
  rec.Name1 = kName35;
  rec.Name2 = kName2_35;
  rec.Price = 12.34;
  rec.GroupCode = 0;
  rec.ShelfLife = 10;
  rec.MessageNumber = 7;
  return rec;
}

TEST(TigerCodec, GoodsRecordOfEachVersion) {
  TVNCustomWareRec x01 = Sample(1);
  x01.PackageType = 3;
  x01.OptionFlag1 = -1;
  // 4 bytes of PLU, 13 digits of item code, a name field of 29 (28 characters and a blank) and 22
  // bytes from the price on make 68. Name2 is set in the sample but has no place in this version's
  // record.
  const std::string record01 = H("01 00 00 00") + "0000000000123" + kName35.substr(0, 28) + " " +
                               H("D2 04 00 00  00 00 00 00  00 00 00 00  01 00  21 05  0A 00  00 00  07 00");
  std::string frame = Str(TToledoCst::Frame(Kind::Plu, TToledoCst::EncodePLU(x01, TToledo1_TCP::kVersion)));
  // Offset 15 skips the header. The record ends at 15 + 68 = 83, where the two check bytes begin.
  EXPECT_EQ(Hex(frame.substr(15, 68)), Hex(record01));
  EXPECT_EQ(Hex(frame.substr(83)), "7E 23");

  TVNCustomWareRec x02 = Sample(2);
  x02.PackageType = 2;  // bit 0 clear
  x02.OptionFlag2 = -1;
  // Here the name fields are 30 and 31 bytes wide, so the price starts at 4 + 13 + 30 + 31 = 78
  // instead of 46, and the record is 78 + 22 = 100 bytes.
  const std::string record02 = H("02 00 00 00") + "0000000000123" + kName35.substr(0, 28) + "  " +
                               kName2_35.substr(0, 30) + " " +
                               H("D2 04 00 00  00 00 00 00  00 00 00 00  01 00  02 00  0A 00  00 00  07 00");
  frame = Str(TToledoCst::Frame(Kind::Plu, TToledoCst::EncodePLU(x02, TTOLEDO2_TCP::kVersion)));
  EXPECT_EQ(Hex(frame.substr(15, 100)), Hex(record02));
  EXPECT_EQ(Hex(frame.substr(115)), "DE B6");
}

// One field at a time, on both versions: the bytes it goes as.
TEST(TigerCodec, FieldsAtTheirLimits) {
  struct Case {
    const char* what;
    std::function<void(TVNCustomWareRec&)> change;
    // Fields after the names move with the version's name widths, so they are given from the
    // price. As 0 already means the start of the record, -1 is the price itself and -13 lies 12
    // bytes after it.
    int at;  // from the start of the record, or (negative) from the price
    // Prices go as hundredths in 32 bits: 42949672.95 is 4294967295, FF FF FF FF, and 0.125 is
    // 12.5, which rounds to the even 12, 0C. The shelf life case also takes in the two bytes
    // behind it, to show that the largest value does not spill over.
    std::string bytes;
  } cases[] = {
      {"largest PLU", [](auto& r) { r.PLU = INT32_MAX; }, 0, H("FF FF FF 7F")},
      {"PLU 0", [](auto& r) { r.PLU = 0; }, 0, H("00 00 00 00")},
      {"largest item code", [](auto& r) { r.ItemCode = INT32_MAX; }, 4, "0002147483647"},
      {"item code 0", [](auto& r) { r.ItemCode = 0; }, 4, "0000000000000"},
      {"Cyrillic name in OEM", [](auto& r) { r.Name1 = Ru("Молоко"); }, 17, Oem("Молоко") + "      "},
      {"largest price", [](auto& r) { r.Price = 42949672.95; }, -1, H("FF FF FF FF")},
      {"price half to even", [](auto& r) { r.Price = 0.125; }, -1, H("0C 00 00 00")},
      {"price 0", [](auto& r) { r.Price = 0; }, -1, H("00 00 00 00")},
      {"largest group", [](auto& r) { r.GroupCode = 65535; }, -13, H("FF FF")},
      {"group 1", [](auto& r) { r.GroupCode = 1; }, -13, H("01 00")},
      {"no flags", [](auto& r) { r.PackageType = 0; }, -15, H("00")},
      {"PackageType 1", [](auto& r) { r.PackageType = 1; }, -15, H("01")},
      {"every flag", [](auto& r) { r.PackageType = 5, r.OptionFlag1 = -1, r.OptionFlag2 = -1; }, -15, H("23")},
      {"largest shelf life", [](auto& r) { r.ShelfLife = 65535; }, -17, H("FF FF 00 00")},
      {"largest message number", [](auto& r) { r.MessageNumber = 65535; }, -21, H("FF FF")},
  };
  for (int model : {kX01, kX02}) {
    const TToledoVersion& v = VersionOf(model);
    // 17 is the PLU (4) and the item code (13). The price is at 46 on X.01 and 78 on X.02.
    const size_t priceAt = 17 + v.Name1Width + v.Name2Width;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " on " + v.ClassName);
      // A fresh sample for each case, so one change cannot hide or cause the result of another.
      TVNCustomWareRec rec = Sample(5);
      c.change(rec);
      std::string record = Str(TToledoCst::EncodePLU(rec, v));
      ASSERT_EQ(record.size(), v.PluSize);
      // Group on X.01: -13 becomes 46 + 13 - 1 = 58. On X.02 the same case gives 78 + 12 = 90.
      size_t at = c.at >= 0 ? static_cast<size_t>(c.at) : priceAt + static_cast<size_t>(-c.at - 1);
      EXPECT_EQ(Hex(record.substr(at, c.bytes.size())), Hex(c.bytes));
    }
  }
}

TEST(TigerCodec, SpecialOfferAndMessageRecords) {
  // 70000 is 0x00011170 and does not fit 16 bits, so the expected 70 11 01 00 proves that the PLU
  // keeps its full width in the offer price record.
  TVNCustomWareRec rec = Sample(70000);
  rec.SpecialOfferPrice = 0.375;  // 37.5 hundredths: to the even neighbour
  EXPECT_EQ(Hex(Str(TToledoCst::EncodeOfferPrice(rec))),
            "01 00 00 00 70 11 01 00 26 00 00 00 " + Hex(std::string(12, '\0')));

  TSpecialOffers offer;
  // Longer than the field on purpose: 40 characters go and the other 10 are dropped.
  offer.Name = std::string(50, 'N');
  // A leap day, to show that the date check knows leap years; the same day of 2023 is refused
  // further down.
  ASSERT_TRUE(TryEncodeOfferTime({29, 2, 2024, 8, 5}, offer.Start));
  ASSERT_TRUE(TryEncodeOfferTime({31, 12, 1899, 23, 59}, offer.Stop));  // before the library's day 0
  // Each moment goes as day, month, year within the century, hour and minute: 1D 02 18 08 05 is
  // 29.02.24 08:05. The year 1899 goes as 99 (63), just as 2099 would. In all 2 + 40 + 5 + 5 + 1 =
  // 53 bytes.
  EXPECT_EQ(Hex(Str(TToledoCst::EncodeOfferText(offer))),
            "01 00 " + Hex(std::string(40, 'N')) + " 1D 02 18 08 05 1F 0C 63 17 3B 00");
  TVNScale::OfferTime bad{29, 2, 2023, 0, 0};
  TDateTime ignored = 0;
  EXPECT_FALSE(TryEncodeOfferTime(bad, ignored));

  TVNCustomMessage message;
  message.Number = 65535;
  message.SetLine(1, std::string(50, 'x'));
  // Eight lines are joined by seven 10 bytes even when they are empty, and blanks fill the rest:
  // 50 + 7 + 143 = 200 after the two bytes of the number.
  EXPECT_EQ(Hex(Str(TToledoCst::EncodeMessage(message))),
            "FF FF " + Hex(std::string(50, 'x') + std::string(7, '\x10') + std::string(143, ' ')));
  // Eight full lines do not fit: the text is cut to 200 characters; lines 9 to 12 never go.
  for (int i = 1; i <= 12; ++i) message.SetLine(i, std::string(50, static_cast<char>('a' + i)));
  // A short line among full ones shows that lines are not padded to a width: 50 + 1 + 3 + 1 + 50 +
  // 1 + 50 + 1 = 157, which leaves 43 characters of the fifth line.
  message.SetLine(2, Ru("Сыр"));
  std::string text = Str(TToledoCst::EncodeMessage(message)).substr(2);
  EXPECT_EQ(text, std::string(50, 'b') + "\x10" + Oem("Сыр") + "\x10" + std::string(50, 'd') + "\x10" +
                      std::string(50, 'e') + "\x10" + std::string(43, 'f'));
}

// --- the dialogue, over lines in memory ---

// What the drivers did, in order: "write <frame>", "sleep <ms>", "read <bytes>".
struct Events {
  // The clock, the line and the fixture all append here. One shared list is what lets a test check
  // that a pause fell between a write and its read.
  std::vector<std::string> list;
  // The next write goes out with only this many bytes; -1: whole.
  int64_t cutNextWrite = -1;
  // The next write meets a connection the peer has reset.
  bool failNextWrite = false;
};

// The clock of the tests: a sleep moves it and is recorded.
class EventClock : public test::ManualClock {
 public:
  explicit EventClock(Events& events) : events_(events) {}
  void Sleep(uint32_t ms) override {
    // A sleep of 0 leaves no entry, so the expected lists name just the pauses that take time. It
    // is still passed on to the base clock.
    if (ms > 0) events_.list.push_back("sleep " + std::to_string(ms));
    ManualClock::Sleep(ms);
  }

 private:
  Events& events_;
};

// A TCP line in memory that records what it reads and can cut a write short.
class EventLine : public TTcpLine {
 public:
  // Passes everything to a memory line and steps in at three places: Read and Write record or
  // disturb the traffic, and LastError explains a failed write. Both references must outlive the
  // line.
  EventLine(MemoryPeer& peer, Events& events) : inner_(peer), events_(events) {}
  bool Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) override {
    return inner_.Connect(host, port, timeoutMs);
  }
  void Close() override { inner_.Close(); }
  bool IsOpen() const override { return inner_.IsOpen(); }
  intptr_t Handle() const override { return inner_.Handle(); }
  int WaitForData(uint32_t timeoutMs) override { return inner_.WaitForData(timeoutMs); }
  int64_t Read(void* buffer, uint32_t count, uint32_t timeoutMs) override {
    // The pretended reset lasts until the next read or write. After that LastError speaks for the
    // inner line again.
    reset_ = false;
    int64_t n = inner_.Read(buffer, count, timeoutMs);
    // Logs the bytes that came, not the count asked for. A read that brings nothing or fails
    // leaves no entry.
    if (n > 0) events_.list.push_back("read " + Hex(std::string(static_cast<char*>(buffer), static_cast<size_t>(n))));
    return n;
  }
  int64_t Write(const void* buffer, uint32_t count) override {
    // Copying the flag also ends an earlier reset when this write is a normal one.
    reset_ = events_.failNextWrite;
    if (reset_) {
      // Cleared on use, so one write fails and the next goes through. The bytes do not reach the
      // inner line, so the peer sees no frame and no queued answer is spent.
      events_.failNextWrite = false;
      return -1;
    }
    if (events_.cutNextWrite >= 0) {
      // The caller learns of the cut from the smaller count returned. A limit above the frame's
      // size changes nothing, and 0 is a real limit, which is why -1 stands for none.
      count = std::min(count, static_cast<uint32_t>(events_.cutNextWrite));
      events_.cutNextWrite = -1;
    }
    return inner_.Write(buffer, count);
  }
  bool SetKeepAlive(bool on) override { return inner_.SetKeepAlive(on); }
  void SetSendTimeout(uint32_t timeoutMs) override { inner_.SetSendTimeout(timeoutMs); }
  uint32_t LastError() const override { return reset_ ? platform::sockerr::ConnReset : inner_.LastError(); }

 private:
  test::MemoryTcpLine inner_;
  bool reset_ = false;
  Events& events_;
};

// Handed to the driver object as its source of lines. Every line it makes talks to the same peer,
// which is how connections can be counted across reconnects; the TCP line alone records events.
class EventLines : public TLines {
 public:
  EventLines(MemoryPeer& peer, Events& events) : peer_(peer), events_(events) {}
  std::unique_ptr<TCommDeviceBase> MakeSerialDevice() override { return std::make_unique<test::MemoryDevice>(peer_); }
  std::unique_ptr<TTcpLine> MakeTcpLine() override { return std::make_unique<EventLine>(peer_, events_); }
  std::unique_ptr<TUdpLine> MakeUdpLine() override { return std::make_unique<test::MemoryUdpLine>(peer_); }

 private:
  MemoryPeer& peer_;
  Events& events_;
};

// The frame's kind by its command and operation; "part" for a frame that did not come whole.
std::string KindName(const std::string& frame) {
  // Must come first: the bytes at offsets 5 to 10 are read below and a cut frame may not have
  // them.
  if (frame.size() < 15) return "part";
  // The size is low byte first. Each byte is made unsigned before it is shifted or joined,
  // otherwise CA of the 202-byte message could turn negative.
  const size_t length = static_cast<uint8_t>(frame[5]) | static_cast<size_t>(static_cast<uint8_t>(frame[6])) << 8;
  // 15 of header and 2 of check around the payload: a status is 17 + 4 = 21. The match is exact,
  // so extra bytes count as "part" too.
  if (frame.size() != 17 + length) return "part";
  switch (static_cast<uint8_t>(frame[8])) {
    case 0xDA: return "status";
    case 0xCF: return frame[10] == 0x08 ? "clear" : "plu";
    case 0xE0: return "price";
    case 0xDF: return "offer";
    case 0xD1: return "message";
    default: return "unknown";
  }
}

// The driver object on model 8 or 9 over a scale in memory that acknowledges every whole frame,
// unless the test has queued other answers: each queued answer serves one frame.
class TigerLine : public test::ProcessLogTest, public testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    test::ProcessLogTest::SetUp();
    // In place before the object is made and switched on, so any pause of the driver runs on this
    // clock and not in real time.
    clock_ = std::make_unique<EventClock>(events_);
    peer_.OnWrite = [this](const std::string& bytes) { OnFrame(bytes); };
    obj_ = std::make_unique<TVNObj>(nullptr, nullptr, &lines_);
    obj_->SetModel(GetParam());
    // Model and address have to be set before SetEnabled, because switching on already connects.
    obj_->SetPortNumber(99);
    obj_->SetScaleAddress("10.0.0.5:3001");
    obj_->SetEnabled(-1);
    ASSERT_TRUE(obj_->GetEnabled());
    // Drops whatever switching on recorded, so each test starts with an empty list.
    events_.list.clear();
  }

  // Undone in reverse order: the object goes while the clock and the lines it works with still
  // exist.
  void TearDown() override {
    obj_.reset();
    clock_.reset();
    test::ProcessLogTest::TearDown();
  }

  void OnFrame(const std::string& bytes) {
    // Kept even when cut short, so a test can see what reached the scale. A partial frame returns
    // below without using up a queued answer.
    frames_.push_back(bytes);
    std::string kind = KindName(bytes);
    events_.list.push_back("write " + kind);
    if (kind == "part") return;  // the scale waits for the rest, which never comes
    if (answers_.empty()) {
      peer_.Reply("\x06");
      return;
    }
    auto answer = std::move(answers_.front());
    // Taken off the queue before it runs, so what the answer does cannot serve the same entry
    // twice.
    answers_.pop_front();
    // The check lets an empty function stand for silence; calling one would throw.
    if (answer) answer();
  }

  // Answers for the next frames, one each; an empty one sends nothing.
  void Answer(std::function<void()> answer) { answers_.push_back(std::move(answer)); }
  void AnswerBytes(const std::string& bytes) {
    // The bytes are captured by copy because the answer runs later, when the caller's string may
    // be gone.
    Answer([this, bytes] { peer_.Reply(bytes); });
  }

  bool X01() const { return GetParam() == kX01; }
  // Casting to a reference throws if the object holds another kind of scale, so a wrong model
  // fails the test here.
  TToledoCst& Driver() { return dynamic_cast<TToledoCst&>(obj_->GetScale()); }
  // The object's own record, not a copy: what a test changes here is what the next WriteWare
  // sends, and what WriteWare changes can be read back.
  TVNCustomWareRec& Goods() { return obj_->GetWare().Rec(); }
  // Hands over the list and leaves an empty one, so the next call sees just what happened since.
  std::vector<std::string> TakeEvents() { return std::exchange(events_.list, {}); }
  std::vector<std::string> TakeFrames() { return std::exchange(frames_, {}); }

  // The object has one set of date parts, which the start or stop call copies into the offer. Both
  // moments therefore need two full calls, one after the other.
  void SetOffer(int day, int month, int year, int hour, int minute, bool start) {
    obj_->SetDay(day), obj_->SetMonth(month), obj_->SetYear(year), obj_->SetHour(hour), obj_->SetMinute(minute);
    try {
      start ? obj_->SpecialOfferStart() : obj_->SpecialOfferStop();
    } catch (const Exception&) {
      // Parts that are no date are copied all the same.
    }
  }

  Events events_;
  MemoryPeer peer_;
  // Declared after the peer and the events it refers to and before the object that gets its
  // address. Changing this order would break their construction or destruction.
  EventLines lines_{peer_, events_};
  std::unique_ptr<EventClock> clock_;
  std::unique_ptr<TVNObj> obj_;
  std::deque<std::function<void()>> answers_;
  std::vector<std::string> frames_;
};

INSTANTIATE_TEST_SUITE_P(Versions, TigerLine, testing::Values(kX01, kX02),
                         [](const testing::TestParamInfo<int>& info) {
                           return info.param == kX01 ? std::string("X01") : std::string("X02");
                         });

TEST_P(TigerLine, TheFactoryMakesEachVersionsClass) {
  // Checks the class by name and by type, both ways, so neither driver can pass for the other.
  TVNScale& scale = obj_->GetScale();
  EXPECT_EQ(scale.ClassName(), X01() ? "TToledo1_TCP" : "TTOLEDO2_TCP");
  EXPECT_EQ(X01(), dynamic_cast<TToledo1_TCP*>(&scale) != nullptr);
  EXPECT_EQ(!X01(), dynamic_cast<TTOLEDO2_TCP*>(&scale) != nullptr);
  EXPECT_EQ(peer_.Connects(), 1);  // switching on connects
}

// Each frame goes in one write; the pause the version keeps comes between the write and the
// reading of its answer.
TEST_P(TigerLine, EachVersionKeepsItsPausesBeforeTheAnswers) {
  using List = std::vector<std::string>;
  // X.01 waits 500 ms after the goods and not after the price; X.02 does the reverse, with 250 ms
  // after the price. The price is written only after the goods have been answered.
  const List plu = X01() ? List{"write plu", "sleep 500", "read 06", "write price", "read 06"}
                         : List{"write plu", "read 06", "write price", "sleep 250", "read 06"};
  const List offer = X01() ? List{"write offer", "read 06"} : List{"write offer", "sleep 1000", "read 06"};
  struct Case {
    const char* what;
    std::function<void()> call;
    List events;
  } cases[] = {
      {"goods", [this] { obj_->WriteWare(); }, plu},
      {"offer", [this] { obj_->WriteSpecialOffer(); }, offer},
      {"clear", [this] { obj_->ClearPLU(); }, {"write clear", "sleep 1000", "read 06"}},
      {"status", [this] { obj_->GetStatus(); }, {"write status", "read 06"}},
      {"weight", [this] { obj_->ReadWeight(); }, {"write status", "read 06"}},
      {"message", [this] { obj_->WriteMessage(); }, {"write message", "read 06"}},
  };
  // The offer is refused when a moment is no valid date, so both are set before the cases run.
  SetOffer(1, 3, 2024, 8, 0, true);
  SetOffer(31, 12, 2099, 23, 59, false);
  Goods() = Sample(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Throws away leftovers, so the comparison covers this one call.
    TakeEvents();
    c.call();
    EXPECT_EQ(TakeEvents(), c.events);
  }
  EXPECT_EQ(peer_.Connects(), 1);
}

TEST_P(TigerLine, GoodsGoWithTheirSpecialOfferPrice) {
  Goods() = Sample(1);
  // An offer price of 0 stands for no price of its own: the price frame then carries the normal
  // one, and WriteWare writes it back into the record.
  Goods().SpecialOfferPrice = 0;
  obj_->WriteWare();
  auto frames = TakeFrames();
  ASSERT_EQ(frames.size(), 2u);
  // Header 15, then PLU and item code 17, then the names: the price is at 61 in the X.01 frame and
  // at 93 in the X.02 frame.
  const size_t priceAt = 15 + 17 + VersionOf(GetParam()).Name1Width + VersionOf(GetParam()).Name2Width;
  EXPECT_EQ(Hex(frames[0].substr(priceAt, 4)), "D2 04 00 00");
  EXPECT_EQ(Hex(frames[0].substr(priceAt + 12, 2)), "01 00");  // group 0 goes as 1
  // Encoding the record again gives the same frame because it now holds 12.34 as its offer price.
  EXPECT_EQ(Hex(frames[1]), Hex(Str(TToledoCst::Frame(Kind::OfferPrice, TToledoCst::EncodeOfferPrice(Goods())))));
  EXPECT_EQ(Hex(frames[1].substr(15, 12)), "01 00 00 00 01 00 00 00 D2 04 00 00");
  // The goods object keeps the price it took.
  EXPECT_EQ(obj_->GetWare().GetSpecialOfferPrice(), 12.34);

  Goods().SpecialOfferPrice = 9.99;
  obj_->WriteWare();
  frames = TakeFrames();
  ASSERT_EQ(frames.size(), 2u);
  // Offset 23 is the header and the 8 bytes ahead of the price. 9.99 goes as 999, 0x3E7, so E7 03
  // 00 00.
  EXPECT_EQ(Hex(frames[1].substr(23, 4)), "E7 03 00 00");
}

TEST_P(TigerLine, SpecialOfferTextGoesWithItsMoments) {
  SetOffer(1, 3, 2024, 8, 0, true);
  SetOffer(31, 12, 2099, 23, 59, false);
  struct Case {
    std::string name;
    // The name as its 40-byte field. An empty or blank name is replaced by a 16-character default
    // and 24 blanks, while " A " keeps its own blanks and is filled up with 37 more.
    std::string sent;
  } cases[] = {
      {"", Oem("СПЕЦ.ПРЕДЛОЖЕНИЕ") + std::string(24, ' ')},
      {"    ", Oem("СПЕЦ.ПРЕДЛОЖЕНИЕ") + std::string(24, ' ')},
      {" A ", " A " + std::string(37, ' ')},
      {std::string(50, 'N'), std::string(40, 'N')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    obj_->SetSpecialOfferName(c.name);
    obj_->WriteSpecialOffer();
    auto frames = TakeFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Hex(frames[0].substr(0, 15)), "02 3D 00 01 00 35 00 00 DF 00 00 00 00 00 01");
    // The record is 2 + 40 + 11 bytes: 01 03 18 08 00 is 01.03.24 08:00, 1F 0C 63 17 3B is
    // 31.12.99 23:59, and a zero closes it.
    EXPECT_EQ(Hex(frames[0].substr(15, 53)), Hex(H("01 00") + c.sent + H("01 03 18 08 00 1F 0C 63 17 3B 00")));
    if (c.name.empty()) {
      EXPECT_EQ(Hex(frames[0].substr(68)), "4A 05");
    }
  }
}

// What does not fit its field is refused before anything is sent; the connection stays usable.
TEST_P(TigerLine, ValuesThatDoNotFitAreRefusedWithNothingSent) {
  // Comparisons with NaN are false, so a range test that looks for values too small or too large
  // lets it through. That is why it has cases of its own.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Values just past a limit, picked so that cutting them down would give something plausible:
  // 65536 + 5 would become group 5, and 42949672.96 is 2^32 hundredths, which would become 0.
  struct Case {
    const char* what;
    std::function<void(TVNCustomWareRec&)> change;
    int error;
  } cases[] = {
      {"negative PLU", [](auto& r) { r.PLU = -1; }, err::PluOutOfRange},
      {"negative item code", [](auto& r) { r.ItemCode = -1; }, err::BadItemCode},
      {"price beyond 32 bits", [](auto& r) { r.Price = 42949672.96; }, err::BadPrice},
      {"negative price", [](auto& r) { r.Price = -0.01; }, err::BadPrice},
      {"price NaN", [nan](auto& r) { r.Price = nan; }, err::BadPrice},
      {"price infinite", [inf](auto& r) { r.Price = inf; }, err::BadPrice},
      {"offer price beyond 32 bits", [](auto& r) { r.SpecialOfferPrice = 42949672.96; }, err::BadPrice},
      {"offer price NaN", [nan](auto& r) { r.SpecialOfferPrice = nan; }, err::BadPrice},
      {"group above 16 bits", [](auto& r) { r.GroupCode = 65536 + 5; }, err::IllegalValue},
      {"negative group", [](auto& r) { r.GroupCode = -1; }, err::IllegalValue},
      {"shelf life above 16 bits", [](auto& r) { r.ShelfLife = 65536 + 10; }, err::BadShelfLife},
      {"negative shelf life", [](auto& r) { r.ShelfLife = -1; }, err::BadShelfLife},
      {"message number above 16 bits", [](auto& r) { r.MessageNumber = 65536 + 7; }, err::BadMessageNumber},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Goods() = Sample(1);
    c.change(Goods());
    ExpectError(c.error, ErrorText(c.error), [this] { obj_->WriteWare(); });
    // No frame at all, even when just the offer price is bad: both prices are checked before the
    // goods go, so the scale is not left with half of the operation.
    EXPECT_TRUE(TakeFrames().empty());
  }
  obj_->GetMessage().Number = 65536 + 1;
  ExpectError(err::BadMessageNumber, ErrorText(err::BadMessageNumber), [this] { obj_->WriteMessage(); });
  obj_->GetMessage().Number = -1;
  ExpectError(err::BadMessageNumber, ErrorText(err::BadMessageNumber), [this] { obj_->WriteMessage(); });
  // An offer moment that is no date: 31 February.
  SetOffer(31, 2, 2024, 8, 0, true);
  // First a bad start with a good stop, then the reverse with hour 24, so each of the two moments
  // is seen to be checked.
  SetOffer(1, 3, 2024, 8, 0, false);
  ExpectError(err::IllegalValue, ErrorText(err::IllegalValue), [this] { obj_->WriteSpecialOffer(); });
  SetOffer(1, 3, 2024, 8, 0, true);
  SetOffer(1, 3, 2024, 24, 0, false);
  ExpectError(err::IllegalValue, ErrorText(err::IllegalValue), [this] { obj_->WriteSpecialOffer(); });
  EXPECT_TRUE(TakeFrames().empty());
  obj_->GetStatus();
  // A refused value costs no reconnect, because nothing had gone out on the line.
  EXPECT_EQ(peer_.Connects(), 1);
}

// Every failure of the dialogue, with its number and text, within its time-out; the next frame
// goes whole and is answered, on a new connection where the old one could not be trusted.
TEST_P(TigerLine, FailuresEndWithTheirErrorWithinTheTimeOut) {
  const std::string noLink = Ru("Нет связи");
  const std::string notReady = Ru("Весы не готовы к обмену информацией");
  // Sizes of the whole goods frame, 68 + 17 and 100 + 17, which the error text quotes.
  const std::string pluFrame = X01() ? "85" : "117";
  const std::string written = Ru(" байт записано");
  struct Case {
    const char* what;
    const char* operation;
    std::function<void()> arrange;
    int error;
    std::string text;
    // Whether the next frame must open a connection. A wrong answer still leaves both sides in
    // step, so the line is kept. After silence, a hang-up or a cut write they may not be, so the
    // line is given up.
    bool newConnection;
  };
  const std::function<void()> nak = [this] { AnswerBytes("\x15"); };
  // A queued answer that sends nothing. Without it the scale would acknowledge the frame by
  // default.
  const std::function<void()> none = [this] { Answer([] {}); };
  const Case cases[] = {
      {"NAK to the status", "status", nak, err::NoConnection, noLink, false},
      {"another byte", "message", [this] { AnswerBytes(std::string(1, '\0')); }, err::NoConnection, noLink, false},
      {"no answer", "status", none, err::ScaleNotReady, notReady, true},
      {"no answer to the clear", "clear", none, err::ScaleNotReady, notReady, true},
      {"the scale closes", "status", [this] { Answer([this] { peer_.Push(MemoryPeer::Kind::Close); }); },
       err::ScaleNotReady, notReady, true},
      {"the connection drops", "offer", [this] { Answer([this] { peer_.Push(MemoryPeer::Kind::Drop); }); },
       err::ScaleNotReady, notReady, true},
      {"a write that fails", "message", [this] { events_.failNextWrite = true; }, err::ScaleNotReady,
       "219" + written, true},
      {"short status", "status", [this] { events_.cutNextWrite = 20; }, err::ScaleNotReady,
       Ru("Не передано 21 байт"), true},
      {"short message", "message", [this] { events_.cutNextWrite = 0; }, err::ScaleNotReady, "219" + written, true},
      {"short goods", "goods", [this] { events_.cutNextWrite = 84; }, err::ScaleNotReady, pluFrame + written, true},
      {"short offer price", "goods",
       [this] {
         // The cut has to hit the second write of the operation. Setting it inside the answer to
         // the goods does that: the price frame then goes with 40 of its 41 bytes. Set any
         // earlier, it would cut the goods frame.
         Answer([this] {
           peer_.Reply("\x06");
           events_.cutNextWrite = 40;
         });
       },
       err::ScaleNotReady, "41" + written, true},
      {"short offer text", "offer", [this] { events_.cutNextWrite = 69; }, err::ScaleNotReady, "70" + written, true},
      {"short clear", "clear", [this] { events_.cutNextWrite = 1; }, err::ScaleNotReady, "", true},
      {"NAK to the goods", "goods", nak, err::NoConnection, noLink, false},
      {"NAK to the offer price", "goods", [this] { AnswerBytes("\x06"), AnswerBytes("\x15"); }, err::NoConnection,
       noLink, false},
  };
  std::map<std::string, std::function<void()>> operations = {
      {"status", [this] { obj_->GetStatus(); }},           {"message", [this] { obj_->WriteMessage(); }},
      {"goods", [this] { obj_->WriteWare(); }},            {"offer", [this] { obj_->WriteSpecialOffer(); }},
      {"clear", [this] { obj_->ClearPLU(); }},
  };
  SetOffer(1, 3, 2024, 8, 0, true);
  SetOffer(31, 12, 2099, 23, 59, false);
  int connects = peer_.Connects();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Renewed for each case, since writing the goods can change the offer price in the record.
    Goods() = Sample(1);
    answers_.clear();
    c.arrange();
    const uint64_t start = clock_->Ticks();
    ExpectError(c.error, c.text, operations.at(c.operation));
    // Three waits and the longest pause, 1000 ms: an unanswered clear takes 1000 + 6000 = 7000 ms,
    // right at the limit.
    EXPECT_LE(clock_->Ticks() - start, 3 * kAnswerWaitMs + 1000);
    EXPECT_TRUE(obj_->GetEnabled());
    // Answers the failed operation did not reach must go, or the status below would get one of
    // them instead of the default ACK.
    answers_.clear();
    TakeFrames();
    obj_->GetStatus();
    auto frames = TakeFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(KindName(frames[0]), "status");
    // Counted after the status, because the lost connection is replaced when the next frame needs
    // it, not at the failure.
    connects += c.newConnection ? 1 : 0;
    EXPECT_EQ(peer_.Connects(), connects);
  }
}

TEST_P(TigerLine, SilentScaleEndsAfterThreeWaitsOfTwoSeconds) {
  Answer([] {});
  const uint64_t start = clock_->Ticks();
  ExpectError(err::ScaleNotReady, Ru("Весы не готовы к обмену информацией"), [this] { obj_->GetStatus(); });
  // Exact equality works because the clock moves only when told and a status has no pause of its
  // own.
  EXPECT_EQ(clock_->Ticks() - start, 3 * kAnswerWaitMs);
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "Toledo: Read 0"), 3);
  // Matching the end of the line finds the entry with no bytes after the colon: three empty reads,
  // then one empty result.
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "Toledo: Read Data: "), 1);
}

// An answer in two steps of which the first brings nothing: the second wait still takes it.
TEST_P(TigerLine, AnswerAfterASilenceIsTaken) {
  // The silence uses up the first wait and the ACK comes in the second, so the log shows one read
  // of 0 and one of 1.
  Answer([this] {
    peer_.Push(MemoryPeer::Kind::Silence);
    peer_.Reply("\x06");
  });
  obj_->GetStatus();
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "Toledo: Read 0"), 1);
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "Toledo: Read 1"), 1);
}

// Bytes left on the line from before never answer a later frame: a stale ACK before a NAK.
TEST_P(TigerLine, StaleBytesNeverAnswerTheNextFrame) {
  // Two ACKs wait on the line before the frame is written. If they were not dropped first, the
  // driver would take one for the answer and miss the NAK.
  peer_.Push(MemoryPeer::Kind::Stale, "\x06\x06");
  AnswerBytes("\x15");
  ExpectError(err::NoConnection, Ru("Нет связи"), [this] { obj_->GetStatus(); });
  // A second byte after an answer stays behind and is dropped before the next frame.
  AnswerBytes("\x06\x06");
  AnswerBytes("\x15");
  obj_->GetStatus();
  ExpectError(err::NoConnection, Ru("Нет связи"), [this] { obj_->GetStatus(); });
  // The first drop was of two bytes, so its line ends in "06 06 " and does not match. The one
  // match is the spare ACK of the second exchange.
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "Toledo: Discarded 06 "), 1);
  EXPECT_EQ(peer_.Connects(), 1);
}

// A failed goods frame leaves the offer price unsent; a failed price frame is the host's error
// too, though the goods went.
TEST_P(TigerLine, FailedGoodsFrameSendsNoPriceAndAFailedPriceIsReported) {
  Goods() = Sample(1);
  AnswerBytes("\x15");
  ExpectError(err::NoConnection, Ru("Нет связи"), [this] { obj_->WriteWare(); });
  auto frames = TakeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(KindName(frames[0]), "plu");

  // One answer for each frame: the goods are taken and the price is refused.
  AnswerBytes("\x06");
  AnswerBytes("\x15");
  ExpectError(err::NoConnection, Ru("Нет связи"), [this] { obj_->WriteWare(); });
  frames = TakeFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(KindName(frames[1]), "price");
}

// Operations between BeginAdd and EndAdd, or in a report, leave the line usable for what follows,
// even one that had to give its connection up.
TEST_P(TigerLine, BatchAndReportGoOnAfterAFailedOperation) {
  obj_->BeginAdd();
  Goods() = Sample(1);
  obj_->WriteWare();  // sent at once
  // The unanswered status makes the driver give up its connection, so the goods written next need
  // a second one.
  Answer([] {});
  ExpectError(err::ScaleNotReady, Ru("Весы не готовы к обмену информацией"), [this] { obj_->GetStatus(); });
  Goods() = Sample(2);
  obj_->WriteWare();
  obj_->EndAdd();
  obj_->BeginReport();
  // The scale hangs up on the clear, and the weight request that follows opens the third
  // connection.
  Answer([this] { peer_.Push(MemoryPeer::Kind::Close); });
  ExpectError(err::ScaleNotReady, Ru("Весы не готовы к обмену информацией"), [this] { obj_->ClearPLU(); });
  obj_->ReadWeight();
  obj_->EndReport();
  std::vector<std::string> kinds;
  for (const auto& f : TakeFrames()) kinds.push_back(KindName(f));
  // The failed status and clear are in the list because they left whole; it was their answers that
  // went wrong.
  EXPECT_EQ(kinds, (std::vector<std::string>{"plu", "price", "status", "plu", "price", "clear", "status"}));
  EXPECT_EQ(peer_.Connects(), 3);
}

TEST_P(TigerLine, NoScaleAtTheAddressIsNoConnection) {
  obj_->SetEnabled(0);
  peer_.RefuseConnects = -1;
  const uint64_t start = clock_->Ticks();
  try {
    obj_->SetEnabled(-1);
    ADD_FAILURE() << "switched on without a scale";
  } catch (const EDriverError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041001u);
    EXPECT_EQ(e.Message(), Ru("Нет связи (Не открыто соединение)"));
  }
  // The socket's error event swallows the failure: one attempt, then the wait for the connection.
  EXPECT_EQ(clock_->Ticks() - start, 2000u);
  // Failing to connect leaves the object off, so the next operation is stopped by that state
  // before the line is touched.
  EXPECT_FALSE(obj_->GetEnabled());
  ExpectError(err::DeviceNotEnabled, ErrorText(err::DeviceNotEnabled), [this] { obj_->GetStatus(); });
  EXPECT_TRUE(TakeFrames().empty());

  // A scale that went away after switching on: the next frame's connection fails with its reason.
  peer_.RefuseConnects = 0;
  obj_->SetEnabled(-1);
  // Silence makes the driver drop its connection while the scale still accepts new ones. The
  // refusal set next then meets the reconnect of the following frame.
  Answer([] {});
  ExpectError(err::ScaleNotReady, Ru("Весы не готовы к обмену информацией"), [this] { obj_->GetStatus(); });
  peer_.RefuseConnects = -1;
  try {
    obj_->GetStatus();
    ADD_FAILURE() << "a status without a scale";
  } catch (const EDriverError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041001u);
  }
  // Losing the scale later does not switch the object off: once connections are accepted again,
  // the next status works without enabling it anew.
  EXPECT_TRUE(obj_->GetEnabled());
  peer_.RefuseConnects = 0;
  obj_->GetStatus();
}

TEST_P(TigerLine, AddressGoesToTheSocketAndReconnectsOnlyAConnectedOne) {
  std::string s;
  obj_->GetScaleAddress(s);
  EXPECT_EQ(s, "10.0.0.5:3001");
  obj_->SetScaleAddress("10.0.0.6:3002");
  obj_->GetScaleAddress(s);
  EXPECT_EQ(s, "10.0.0.6:3002");
  // Changing the address while connected reconnects at once: one connection from switching on and
  // one for the new address.
  EXPECT_EQ(peer_.Connects(), 2);
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "TCPConnect 10.0.0.6:3002"), 1);

  obj_->SetEnabled(0);
  obj_->SetScaleAddress("10.0.0.5:3001");
  EXPECT_EQ(peer_.Connects(), 2);
  // 70000 is above the largest port, 65535, and the next line tries a port that is no number. Both
  // are refused before the address is stored, as the read below shows.
  ExpectError(err::IllegalValue, ErrorText(err::IllegalValue), [this] { Driver().SetScaleAddress("10.0.0.5:70000"); });
  EXPECT_THROW(Driver().SetScaleAddress("10.0.0.5:port"), Exception);
  obj_->GetScaleAddress(s);
  EXPECT_EQ(s, "10.0.0.5:3001");
  obj_->SetEnabled(-1);
  obj_->InitTransmission();
  // Two from before, one for switching on and one for InitTransmission, which connects anew but
  // sends no frame.
  EXPECT_EQ(peer_.Connects(), 4);
  EXPECT_TRUE(TakeFrames().empty());
}

// What the family lacks answers error 12 and sends nothing; the rest of the base does nothing.
TEST_P(TigerLine, OperationsTheScaleLacks) {
  const std::string notSupported = ErrorText(err::NotSupported);
  ExpectError(err::NotSupported, notSupported, [this] { obj_->ReadWare(); });
  ExpectError(err::NotSupported, notSupported, [this] { obj_->ReadGrandTotal(); });
  ExpectError(err::NotSupported, notSupported, [this] { obj_->ClearAllTotal(); });
  ExpectError(err::NotSupported, notSupported, [this] { obj_->ClearPLUTotal(); });
  ExpectError(err::NotSupported, notSupported, [this] { obj_->SetDate(); });
  ExpectError(err::NotSupported, notSupported, [this] { obj_->SetTime(); });
  int32_t v[8];
  std::u16string d;
  ExpectError(err::NotSupported, notSupported, [&] { Driver().GetDeviceMetrics(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], d); });
  // Starting from -1 shows that the call leaves the weight alone; a zero could not be told from a
  // result.
  double w = -1, p = -1;
  int32_t q = -1;
  Driver().ReadPLUTotal(1, w, p, q);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(Driver().WriteWareList(), 0);
  obj_->ClearOutput();
  EXPECT_TRUE(TakeFrames().empty());
  // The weight is a status and zeros.
  obj_->ReadWeight();
  // The scale's reply to a status is a bare ACK with no weight in it, so the weight stays 0
  // although the request succeeds.
  EXPECT_EQ(obj_->GetWeight(), 0);
  EXPECT_EQ(TakeFrames().size(), 1u);
}

TEST_P(TigerLine, EveryFrameAndAnswerIsLogged) {
  SetOffer(1, 3, 2024, 8, 0, true);
  SetOffer(31, 12, 2099, 23, 59, false);
  Goods() = Sample(1);
  obj_->WriteWare();
  obj_->WriteSpecialOffer();
  auto frames = TakeFrames();
  ASSERT_EQ(frames.size(), 3u);
  std::vector<std::string> got;
  for (const auto& line : test::SplitLines(LogContent())) {
    // "Write SO" matches both the price and the text entries. Cutting each line at the mark drops
    // whatever the log puts before it.
    for (const char* mark : {"Toledo: ", "Write SO"}) {
      size_t at = line.find(mark);
      if (at != std::string::npos) got.push_back(line.substr(at));
    }
  }
  // Three groups in order of sending. The goods frame appears here just by the lines of its
  // answer, while the price and text frames are each dumped ahead of theirs.
  const std::vector<std::string> expected = {
      "Toledo: Reading 1",
      "Toledo: Read 1",
      "Toledo: Read Data: 06 ",
      "Write SO: " + Hex(frames[1]) + " ",
      "Toledo: Reading 1",
      "Toledo: Read 1",
      "Toledo: Read Data: 06 ",
      "Write SO text: " + Hex(frames[2]) + " ",
      "Toledo: Reading 1",
      "Toledo: Read 1",
      "Toledo: Read Data: 06 ",
  };
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace vnkm
