// The МАССА-К driver: its codec on literal bytes; its dialogue over a serial line in memory on a
// clock that moves only when the driver waits, every failure with its number and text; and the
// driver object against the emulated scales on a real serial port, which check the parity each
// byte came with.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <thread>

#include "common/LogFixture.h"
#include "common/memory/MemoryLines.h"
#include "core/VNObject.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/massak/vnScale_MassaK.h"
#include "emulators/massak/MassaKEmulator.h"

namespace vnkm {
namespace {

using emu::Hex;
using emu::MassaKEmulator;
using test::Ru;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The scale's end of the line is made on this number and the driver opens 1000 plus it (see
// Start), so here the driver's port is 1201.
constexpr int kCom = 201;
// The line with two scales has a number of its own, so it never shares a port with the
// single-scale tests.
constexpr int kSharedLineCom = 202;

// Takes ints so that values above 0x7F need no cast at the call, and appends byte by byte, so a 00
// in the middle is kept where a string literal would end.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Fits text to exactly width bytes: shorter text is filled with blanks, longer text is cut. The
// width is counted in bytes, so it suits OEM text, where a Cyrillic letter is one byte.
std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

// Turns the codec's fixed arrays (3-byte requests, 48-byte lines, 61-byte records) into strings,
// so that they can be compared with Bytes() and printed by Hex.
template <size_t N>
std::string Str(const std::array<uint8_t, N>& a) {
  return std::string(a.begin(), a.end());
}

// Only a view: the string must outlive the call that gets the span. No copy is made, and zero
// bytes count towards the length.
std::span<const uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The call must fail with error N and its text.
void ExpectError(int number, const std::string& text, const std::function<void()>& call) {
  // An exception of another type is not caught here and reaches gtest, which fails the test. Codes
  // are compared as unsigned because they have the top bit set: error 1 is 0x80041001, which is
  // negative in a signed 32-bit value.
  try {
    call();
    ADD_FAILURE() << "succeeded where error " << number << " was due";
  } catch (const EDriverError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041000u + static_cast<uint32_t>(number)) << e.Message();
    EXPECT_EQ(e.Message(), text);
  }
}

// Takes the text from the driver's own table, so the message must be exactly the table's entry for
// that number, with nothing added.
void ExpectError(int number, const std::function<void()>& call) { ExpectError(number, ErrorText(number), call); }

// "Молоко" in OEM 866.
const std::string kMilkOem = Bytes({0x8C, 0xAE, 0xAB, 0xAE, 0xAA, 0xAE});

// A goods record and the 61 bytes it goes out as: package 1, group 3, item 123456, price 49.90,
// tare 250 g, shelf life 7 days, the zero byte, two names of 24 OEM bytes.
TVNCustomWareRec Milk() {
  // Values are chosen so that each field has its own recognisable bytes: item 123456 is 0x01E240
  // and goes out as 40 E2 01, price 49.90 is 4990 hundredths, 0x137E, and goes out as 7E 13 00.
  // Name2 is longer than its field, so each packing also shows the cut at 24 bytes.
  TVNCustomWareRec r;
  r.PLU = 300;
  r.PackageType = 1;
  r.GroupCode = 3;
  r.ItemCode = 123456;
  r.Price = 49.9;
  r.Tare = 0.25;
  r.ShelfLife = 7;
  r.Name1 = Ru("Молоко");
  r.Name2 = "Pasteurised, 3.2% fat, one litre";
  r.MessageNumber = 9;  // not sent
  r.ExtraCode = 5;      // not sent
  return r;
}
// Built from kMilkOem, so it must stay below it: globals in one source file are initialised from
// top to bottom. The offsets the tests use are 0 package, 1 group, 2 item, 5 price, 8 tare, 10
// shelf life, 12 zero byte, 13 and 37 the names.
const std::string kMilkRecord = Bytes({0x01, 0x03, 0x40, 0xE2, 0x01, 0x7E, 0x13, 0x00, 0xFA, 0x00, 0x07, 0x00, 0x00}) +
                                Padded(kMilkOem, 24) + "Pasteurised, 3.2% fat, o";

// ---------------------------------------------------------------------------------------------
// The codec

TEST(MassaKCodec, RecordGoesOutAsItsLayout) {
  // 13 bytes of numbers plus two names of 24 make 61. Checked first because the tests below patch
  // this text by offset and rely on its length.
  ASSERT_EQ(kMilkRecord.size(), TMASSAK::kRecordSize);
  EXPECT_EQ(Hex(Str(TMASSAK::PackRecord(Milk()))), Hex(kMilkRecord));
}

// Each case changes one field of Milk() and compares only the bytes from its offset. Halves round
// to the even neighbour: 0.375 is 37.5 hundredths and becomes 38, while 0.125 is 12.5 and becomes
// 12, where rounding halves up would give 13.
TEST(MassaKCodec, EachFieldAtItsLimits) {
  struct Case {
    const char* what;
    std::function<void(TVNCustomWareRec&)> change;
    size_t at;
    std::string bytes;
  } cases[] = {
      {"widest package type", [](auto& r) { r.PackageType = 255; }, 0, Bytes({0xFF})},
      {"widest group", [](auto& r) { r.GroupCode = 255; }, 1, Bytes({0xFF})},
      {"widest item code", [](auto& r) { r.ItemCode = 0xFFFFFF; }, 2, Bytes({0xFF, 0xFF, 0xFF})},
      {"largest price", [](auto& r) { r.Price = 167772.15; }, 5, Bytes({0xFF, 0xFF, 0xFF})},
      {"a half up to even", [](auto& r) { r.Price = 0.375; }, 5, Bytes({38, 0, 0})},
      {"a half down to even", [](auto& r) { r.Price = 0.125; }, 5, Bytes({12, 0, 0})},
      {"largest tare", [](auto& r) { r.Tare = 65.535; }, 8, Bytes({0xFF, 0xFF})},
      {"a gram", [](auto& r) { r.Tare = 0.001; }, 8, Bytes({0x01, 0x00})},
      {"longest shelf life", [](auto& r) { r.ShelfLife = 65535; }, 10, Bytes({0xFF, 0xFF})},
      {"zeros", [](auto& r) { r = TVNCustomWareRec{}; }, 0, std::string(13, '\0') + std::string(48, ' ')},
      {"a name of exactly 24", [](auto& r) { r.Name1 = std::string(24, 'N'); }, 13, std::string(24, 'N')},
      {"a character OEM lacks", [](auto& r) { r.Name2 = Ru("€ 5"); }, 37, Padded("? 5", 24)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TVNCustomWareRec r = Milk();
    c.change(r);
    // The number of expected bytes sets how much is compared: one byte for a group, but all 61 in
    // the case of zeros, which also shows that empty names go out as blanks, not as zero bytes.
    EXPECT_EQ(Hex(Str(TMASSAK::PackRecord(r)).substr(c.at, c.bytes.size())), Hex(c.bytes));
  }
}

TEST(MassaKCodec, RequestsAndAddress) {
  EXPECT_EQ(Hex(Str(TMASSAK::PluRequest(300))), "2C 01 21");
  EXPECT_EQ(Hex(Str(TMASSAK::PluRequest(0))), "00 00 21");
  EXPECT_EQ(Hex(Str(TMASSAK::PluRequest(65535))), "FF FF 21");
  EXPECT_EQ(Hex(Str(TMASSAK::LineRequest(0x0107, 12))), "07 01 0C");
  EXPECT_EQ(Hex(Str(TMASSAK::LineRequest(65535, 1))), "FF FF 01");
  EXPECT_EQ(TMASSAK::AddressByte(1), 0x01);
  EXPECT_EQ(TMASSAK::AddressByte(98), 0x62);
  EXPECT_EQ(TMASSAK::AddressByte(256), 0x00);

  // A message line is always 48 bytes: converted to OEM, filled with blanks or cut. An empty line
  // is 48 blanks and so overwrites whatever the scale held there.
  EXPECT_EQ(Hex(Str(TMASSAK::PackLine(Ru("Сыр")))), Hex(Padded(Bytes({0x91, 0xEB, 0xE0}), 48)));
  EXPECT_EQ(Str(TMASSAK::PackLine(std::string(50, 'x'))), std::string(48, 'x'));
  EXPECT_EQ(Str(TMASSAK::PackLine("")), std::string(48, ' '));
}

// A value the record cannot hold (or no number at all) is refused, never cut to its low bits.
TEST(MassaKCodec, ValuesThatDoNotFitAreRefused) {
  // Every comparison with NaN is false, so a range test of the form "below zero or above the
  // limit" lets it through. It needs a case of its own.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The limit applies to the rounded number, not to the one given: 167772.156 is 16777215.6
  // hundredths, which rounds to 16777216, one more than 24 bits hold. Likewise a tare of 65.5356
  // kg rounds to 65536 g, one more than 16 bits hold.
  struct Case {
    const char* what;
    std::function<void(TVNCustomWareRec&)> change;
    int error;
  } cases[] = {
      {"price of 24 bits and a hundredth", [](auto& r) { r.Price = 167772.16; }, err::BadPrice},
      {"price that rounds past 24 bits", [](auto& r) { r.Price = 167772.156; }, err::BadPrice},
      {"negative price", [](auto& r) { r.Price = -0.01; }, err::BadPrice},
      {"price NaN", [nan](auto& r) { r.Price = nan; }, err::BadPrice},
      {"price infinite", [inf](auto& r) { r.Price = inf; }, err::BadPrice},
      {"tare above 65.535 kg", [](auto& r) { r.Tare = 65.536; }, err::IllegalValue},
      {"tare that rounds past 16 bits", [](auto& r) { r.Tare = 65.5356; }, err::IllegalValue},
      {"negative tare", [](auto& r) { r.Tare = -0.001; }, err::IllegalValue},
      {"tare infinite", [inf](auto& r) { r.Tare = -inf; }, err::IllegalValue},
      {"item code above 24 bits", [](auto& r) { r.ItemCode = 0x1000000; }, err::BadItemCode},
      {"negative item code", [](auto& r) { r.ItemCode = -1; }, err::BadItemCode},
      {"shelf life above 16 bits", [](auto& r) { r.ShelfLife = 65536; }, err::BadShelfLife},
      {"negative shelf life", [](auto& r) { r.ShelfLife = -1; }, err::BadShelfLife},
      {"group above a byte", [](auto& r) { r.GroupCode = 256; }, err::IllegalValue},
      {"negative group", [](auto& r) { r.GroupCode = -1; }, err::IllegalValue},
      {"package type above a byte", [](auto& r) { r.PackageType = 256; }, err::IllegalValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TVNCustomWareRec r = Milk();
    c.change(r);
    ExpectError(c.error, [&] { TMASSAK::PackRecord(r); });
  }
  // Cut to 16 bits, 65836 would become PLU 300 and -1 would become 65535, so the operation would
  // reach a different, valid record without any error.
  for (int32_t plu : {65536 + 300, -1}) {
    SCOPED_TRACE(plu);
    ExpectError(err::PluOutOfRange, [&] { TMASSAK::PluRequest(plu); });
  }
  // The same trap for messages: 65543 cut to 16 bits is message 7.
  for (int32_t number : {65536 + 7, -1}) {
    SCOPED_TRACE(number);
    ExpectError(err::BadMessageNumber, [&] { TMASSAK::LineRequest(number, 1); });
  }
}

// A goods object with earlier contents that differ from kMilkRecord, so a field the decoder fails
// to set, or sets when it should refuse, can be told from a decoded one.
TVNCustomWare Marked() {
  TVNCustomWare w;
  w.SetPLU(300);
  w.SetName1("before");
  w.SetGroupCode(42);
  return w;
}

TEST(MassaKCodec, RecordReadsBackWithTheScalesRanges) {
  TVNCustomWare w = Marked();
  TMASSAK::DecodeRecord(Span(kMilkRecord), w);
  EXPECT_EQ(w.GetPLU(), 300);
  EXPECT_EQ(w.GetPackageType(), 1);
  EXPECT_EQ(w.GetGroupCode(), 3);
  EXPECT_EQ(w.GetItemCode(), 123456);
  // Exact equality is meant. 4990 divided by 100 gives the double nearest to 49.9, the same as the
  // literal, whereas multiplying by 0.01 may differ in the last bit.
  EXPECT_EQ(w.GetPrice(), 49.9);
  EXPECT_EQ(w.GetTare(), 0.25);
  EXPECT_EQ(w.GetShelfLife(), 7);
  EXPECT_EQ(w.GetName1(), Ru("Молоко"));
  EXPECT_EQ(w.GetName2(), "Pasteurised, 3.2% fat, o");
  EXPECT_EQ(w.GetMessageNumber(), 300);  // the PLU, whatever the record

  // Reading is narrower than writing: PackRecord takes a group of 255 or an item of 0xFFFFFF, but
  // DecodeRecord gives 0 for a group above 99, an item above 999999, a price above 9999.99, a tare
  // above 5 kg or a shelf life above 999. Cases come in pairs, the last value kept and the first
  // one zeroed, and an out-of-range field is not an error.
  struct Case {
    const char* what;
    size_t at;
    std::string bytes;
    std::function<void(const TVNCustomWare&)> check;
  } cases[] = {
      {"package type 2", 0, Bytes({2}), [](auto& w) { EXPECT_EQ(w.GetPackageType(), 0); }},
      {"group 99", 1, Bytes({99}), [](auto& w) { EXPECT_EQ(w.GetGroupCode(), 99); }},
      {"group 100", 1, Bytes({100}), [](auto& w) { EXPECT_EQ(w.GetGroupCode(), 0); }},
      {"item 999999", 2, Bytes({0x3F, 0x42, 0x0F}), [](auto& w) { EXPECT_EQ(w.GetItemCode(), 999999); }},
      {"item 1000000", 2, Bytes({0x40, 0x42, 0x0F}), [](auto& w) { EXPECT_EQ(w.GetItemCode(), 0); }},
      {"price 9999.99", 5, Bytes({0x3F, 0x42, 0x0F}), [](auto& w) { EXPECT_EQ(w.GetPrice(), 9999.99); }},
      {"price 10000.00", 5, Bytes({0x40, 0x42, 0x0F}), [](auto& w) { EXPECT_EQ(w.GetPrice(), 0); }},
      {"tare 5000 g", 8, Bytes({0x88, 0x13}), [](auto& w) { EXPECT_EQ(w.GetTare(), 5.0); }},
      {"tare 5001 g", 8, Bytes({0x89, 0x13}), [](auto& w) { EXPECT_EQ(w.GetTare(), 0); }},
      {"shelf life 999", 10, Bytes({0xE7, 0x03}), [](auto& w) { EXPECT_EQ(w.GetShelfLife(), 999); }},
      {"shelf life 1000", 10, Bytes({0xE8, 0x03}), [](auto& w) { EXPECT_EQ(w.GetShelfLife(), 0); }},
      {"the spare byte is not read", 12, Bytes({0xFF}), [](auto& w) { EXPECT_EQ(w.GetShelfLife(), 7); }},
      {"controls and blanks trimmed at the ends only", 13, Bytes({0x09, ' ', 'A', 0x01, 'B', 0x00, 0x1F, ' '}),
       [](auto& w) { EXPECT_EQ(w.GetName1(), "A\x01" "B"); }},
      {"a name of nothing but blanks", 37, std::string(24, ' '), [](auto& w) { EXPECT_EQ(w.GetName2(), ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The patch replaces as many bytes as it brings, so the record stays 61 long. In the trimming
    // case its eight bytes cover all six letters of the first name, and only blanks are left after
    // them.
    std::string record = kMilkRecord;
    record.replace(c.at, c.bytes.size(), c.bytes);
    TVNCustomWare ware = Marked();
    TMASSAK::DecodeRecord(Span(record), ware);
    c.check(ware);
  }

  // A record of another length is refused and the goods object keeps what it had.
  for (size_t size : {size_t{60}, size_t{62}, size_t{0}}) {
    // The extra "x" makes a 62-byte record possible; the sizes are one short, one over and empty.
    SCOPED_TRACE(size);
    std::string record = (kMilkRecord + "x").substr(0, size);
    TVNCustomWare ware = Marked();
    ExpectError(err::ReceiveError, [&] { TMASSAK::DecodeRecord(Span(record), ware); });
    // Compares the whole record, so a partial decode before the length check would show in any
    // field.
    EXPECT_EQ(ware.Rec(), Marked().Rec());
  }
}

TEST(MassaKCodec, WeightIsSignedGramsInThreeBytes) {
  // The three bytes are a 24-bit two's complement number, low byte first. 10 27 00 is 0x2710,
  // 10000 g or 10 kg; FF FF FF is -1 g, which without sign extension would come out as 16777.215
  // kg.
  struct {
    std::string reply;
    double kg;
  } cases[] = {
      {Bytes({0xFF, 0xFF, 0xFF}), -0.001}, {Bytes({0x10, 0x27, 0x00}), 10.0},  {Bytes({0, 0, 0}), 0.0},
      {Bytes({0xFF, 0xFF, 0x7F}), 8388.607}, {Bytes({0x00, 0x00, 0x80}), -8388.608},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.reply));
    // Starts at a value no case expects, so the zero weight proves that the decoder wrote it.
    double kg = 99;
    TMASSAK::DecodeWeight(Span(c.reply), kg);
    EXPECT_EQ(kg, c.kg);
  }
  for (const std::string& reply : {Bytes({1, 2}), Bytes({1, 2, 3, 4})}) {
    double kg = 99;
    ExpectError(err::ReceiveError, [&] { TMASSAK::DecodeWeight(Span(reply), kg); });
    // A reply of the wrong length must leave the caller's weight as it was.
    EXPECT_EQ(kg, 99);
  }
}

// ---------------------------------------------------------------------------------------------
// The dialogue over a line in memory: the scale's answer to each write in turn, on a clock that
// moves only by the driver's waits.

struct Say {
  // Data answers the write it stands for, Silence leaves that write unanswered, and Drop makes the
  // write itself fail.
  enum Kind { Data, Silence, Drop } kind = Data;
  std::string bytes;
};
Say D(const std::string& bytes) { return {Say::Data, bytes}; }
const Say kSilence{Say::Silence, {}};
const Say kDrop{Say::Drop, {}};

// The one-byte answers of the protocol: "w" to an address, 01 for an accepted command or request,
// 00 for a refusal, 10 for a record or line taken whole. The same 00 means different errors
// depending on the step it answers.
const std::string W = "w";
const std::string A = Bytes({0x01});
const std::string Z = Bytes({0x00});
const std::string E = Bytes({0x10});

std::vector<Say> operator+(std::vector<Say> a, const std::vector<Say>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Joins copies of one exchange, for messages that take one exchange a line; zero times gives an
// empty script.
std::vector<Say> Repeat(const std::vector<Say>& part, int times) {
  std::vector<Say> all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A whole line of a message, acknowledged.
const std::vector<Say> kLineTaken = {D(W), D(A), D(A), D(E)};

// Runs the real driver object over a line in memory. Each write the driver makes is recorded in
// written_ together with the port's parity at that moment, and then answered by the next entry of
// the script, so a script has one entry for each expected write.
class MassaKMemory : public test::ProcessLogTest {
 protected:
  // One entry for each write call, not for each byte, so the tests can also check how the driver
  // groups its bytes.
  struct Written {
    std::string bytes;
    uint8_t parity;
  };

  void SetUp() override {
    test::ProcessLogTest::SetUp();
    // Runs inside the driver's write, the only moment when the parity those bytes go out with can
    // be seen; after the operation the port is already back at none. It uses obj_, which is null
    // until it is created below, so nothing may write before then.
    peer_.OnWrite = [this](const std::string& bytes) {
      written_.push_back({bytes, obj_->GetDevice().Parity()});
      // Writes beyond the end of the script are still recorded but get no answer, which lets the
      // tests notice a driver that sends too much.
      if (next_ < says_.size()) {
        const Say& s = says_[next_++];
        if (s.kind == Say::Data) peer_.Reply(s.bytes);
        if (s.kind == Say::Silence) peer_.Push(test::MemoryPeer::Kind::Silence);
      }
      // A drop has to be in place before the write it is to fail, so it is armed as soon as the
      // previous write has been answered.
      DropNextWrite();
    };
    // The third argument puts the line in memory in place of the machine's ports. Model 3 is the
    // one whose scale object is a TMASSAK, which the check on Driver() confirms.
    obj_ = std::make_unique<TVNObj>(nullptr, nullptr, &lines_);
    obj_->SetModel(3);
    obj_->SetPortNumber(1);
    obj_->SetEnabled(-1);
    ASSERT_TRUE(obj_->GetEnabled());
    ASSERT_NE(Driver(), nullptr);
  }

  void TearDown() override {
    obj_.reset();
    test::ProcessLogTest::TearDown();
  }

  TMASSAK* Driver() { return dynamic_cast<TMASSAK*>(&obj_->GetScale()); }
  TVNCustomWareRec& Goods() { return obj_->GetWare().Rec(); }

  // What the scale says to each of the driver's next writes in turn; a drop fails the write it
  // stands for (which the scale then never sees).
  void Script(std::vector<Say> says) {
    // Starts a new dialogue: the position and the record of writes go back to empty, so Parities()
    // and AllWritten() cover only what follows. The last step arms a drop that stands first,
    // before any write could do so.
    says_ = std::move(says);
    next_ = 0;
    written_.clear();
    DropNextWrite();
  }

  // next_ moves on here because a failed write never reaches OnWrite. Only one drop is armed at a
  // time: the second of two in a row would wait for a write that succeeds.
  void DropNextWrite() {
    if (next_ < says_.size() && says_[next_].kind == Say::Drop) {
      peer_.Push(test::MemoryPeer::Kind::Drop);
      ++next_;
    }
  }

  std::string AllWritten() const {
    std::string all;
    for (const auto& w : written_) all += w.bytes;
    return all;
  }

  // One letter a byte the driver wrote: the parity the port had (M mark, S space, N none).
  std::string Parities() const {
    // The letter is repeated for each byte of the write, so the text lines up with AllWritten().
    // Any parity other than mark, space or none shows as a question mark and fails the comparison.
    std::string letters;
    for (const auto& w : written_) {
      char c = w.parity == 3 ? 'M' : w.parity == 4 ? 'S' : w.parity == 0 ? 'N' : '?';
      letters += std::string(w.bytes.size(), c);
    }
    return letters;
  }

  // Time on the test's clock, not real time: it counts the driver's waits, so limits can be exact
  // and a silent case costs no real delay.
  uint64_t SleptSince(uint64_t before) const { return clock_.Slept() - before; }

  test::MemoryPeer peer_;
  // Refers to peer_, so it must be declared after it; obj_ uses lines_ and comes after both, and
  // is therefore destroyed before them.
  test::MemoryLines lines_{peer_};
  std::unique_ptr<TVNObj> obj_;
  std::vector<Say> says_;
  // Index of the next entry of says_ to be used. Once it equals the size, the whole script has
  // been played.
  size_t next_ = 0;
  std::vector<Written> written_;
};

TEST_F(MassaKMemory, WriteWareSelectsByParityThenSendsRequestAndRecord) {
  Goods() = Milk();
  // One answer for each of the four writes: "w" to the address, 01 to the command, 01 to the PLU
  // request, 10 to the record.
  Script({D(W), D(A), D(A), D(E)});
  obj_->WriteWare();
  // 01 is the address, 05 the write command and 2C 01 21 the request for PLU 300, before the 61
  // bytes of the record.
  EXPECT_EQ(Hex(AllWritten()), Hex(Bytes({0x01, 0x05, 0x2C, 0x01, 0x21}) + kMilkRecord));
  EXPECT_EQ(Parities(), "MSSSS" + std::string(61, 'S'));
  EXPECT_EQ(obj_->GetDevice().Parity(), 0);
  // The driver's own read time-out, which is the limit the failure cases below hold it to.
  EXPECT_EQ(obj_->GetDevice().ReadTimeOut(), 2000u);
  EXPECT_EQ(written_.size(), 4u);  // address, command, request, record: one write each
}

TEST_F(MassaKMemory, ReadWareFillsTheGoodsAndSetsTheModel) {
  obj_->GetWare().SetPLU(300);
  // Cleared so that the 3 expected afterwards can only come from the read.
  obj_->GetWare().SetModel(0);
  // The request is the driver's last write, so the acknowledgement, the record and the end byte,
  // 63 bytes in all, come as one answer that the driver has to take apart itself.
  Script({D(W), D(A), D(A + kMilkRecord + E)});
  obj_->ReadWare();
  EXPECT_EQ(Hex(AllWritten()), "01 06 2C 01 21");
  EXPECT_EQ(Parities(), "MSSSS");
  // What a write and a read do not preserve: the second name comes back cut to 24 bytes, the
  // message number becomes the PLU, and the extra code, which the record has no place for, is
  // cleared.
  TVNCustomWareRec expected = Milk();
  expected.Name2 = "Pasteurised, 3.2% fat, o";
  expected.MessageNumber = 300;
  expected.ExtraCode = 0;
  expected.Model = 3;
  expected.LabelFont = Goods().LabelFont;  // the driver object clears it to its default; the driver leaves it
  EXPECT_EQ(Goods(), expected);
  EXPECT_EQ(obj_->GetDevice().Parity(), 0);
}

TEST_F(MassaKMemory, WeightStatusAndTheAddressOfTheDeviceNumber) {
  Script({D(W), D(A + Bytes({0xFF, 0xFF, 0xFF}))});
  obj_->ReadWeight();
  EXPECT_EQ(Hex(AllWritten()), "01 09");
  EXPECT_EQ(Parities(), "MS");
  EXPECT_EQ(obj_->GetWeight(), -0.001);
  // The reply carries a weight only, so both prices are zero.
  EXPECT_EQ(obj_->GetUnitPrice(), 0);
  EXPECT_EQ(obj_->GetTotalPrice(), 0);

  obj_->SetDeviceNumber(98);
  // Device number 98 is 0x62. The reply is 10 kg, different from the weight already held, so a
  // status that stored it would show below.
  Script({D(W), D(A + Bytes({0x10, 0x27, 0x00}))});
  obj_->GetStatus();
  EXPECT_EQ(Hex(AllWritten()), "62 09");
  EXPECT_EQ(obj_->GetWeight(), -0.001);  // a status reads the weight and drops it

  // The driver object allows 0..98; a driver given 256 addresses scale 0.
  Driver()->DeviceNumber = 256;
  Script({D(W), D(A + Bytes({0x10, 0x27, 0x00}))});
  obj_->ReadWeight();
  EXPECT_EQ(Hex(AllWritten()), "00 09");
  EXPECT_EQ(obj_->GetWeight(), 10.0);
  EXPECT_EQ(obj_->GetDevice().Parity(), 0);
}

TEST_F(MassaKMemory, MessageGoesLineByLineUntilTheScaleRefusesOne) {
  TVNCustomMessage& m = obj_->GetMessage();
  // Both bytes of the number differ and neither is zero, so a swapped order would show in the
  // request.
  m.Number = 0x0107;
  for (int i = 1; i <= 12; ++i) m.SetLine(i, "line " + std::to_string(i));
  m.SetLine(2, Ru("Сыр"));
  m.SetLine(3, std::string(50, 'x'));
  // Each line is a whole exchange of four writes, which makes 48 writes for twelve lines.
  Script(Repeat(kLineTaken, 12));
  obj_->WriteMessage();
  ASSERT_EQ(written_.size(), 48u);
  for (int line = 1; line <= 12; ++line) {
    SCOPED_TRACE(line);
    const auto* w = &written_[static_cast<size_t>(4 * (line - 1))];
    EXPECT_EQ(Hex(w[0].bytes + w[1].bytes + w[2].bytes), Hex(Bytes({0x01, 0x05, 0x07, 0x01, line})));
    EXPECT_EQ(w[0].parity, 3);
    EXPECT_EQ(w[1].parity, 4);
    EXPECT_EQ(w[3].parity, 4);
  }
  EXPECT_EQ(written_[3].bytes, Padded("line 1", 48));
  EXPECT_EQ(Hex(written_[7].bytes), Hex(Padded(Bytes({0x91, 0xEB, 0xE0}), 48)));
  EXPECT_EQ(written_[11].bytes, std::string(48, 'x'));
  EXPECT_EQ(written_[47].bytes, Padded("line 12", 48));

  // A scale of eight lines refuses the ninth: the rest stay behind and the message is taken.
  Script(Repeat(kLineTaken, 8) + std::vector<Say>{D(W), D(A), D(Z)});
  obj_->WriteMessage();
  // Eight full lines make 32 writes; the ninth stops after address, command and request, as its
  // text must not follow a refusal.
  EXPECT_EQ(written_.size(), 8u * 4 + 3);
  EXPECT_EQ(Hex(written_.back().bytes), "07 01 09");
  // Even the first line refused ends the message as taken.
  Script({D(W), D(A), D(Z)});
  obj_->WriteMessage();
  EXPECT_EQ(written_.size(), 3u);
  EXPECT_EQ(obj_->GetDevice().Parity(), 0);
}

TEST_F(MassaKMemory, ValuesThatDoNotFitAreRefusedWithNothingSent) {
  // An empty script: nothing is answered, but any write would still be recorded and show in
  // AllWritten().
  Script({});
  Goods() = Milk();
  Goods().Price = 167772.16;
  ExpectError(err::BadPrice, [this] { obj_->WriteWare(); });
  Goods() = Milk();
  // PackRecord has no place for the PLU, so this is caught when the request is built, and that has
  // to happen before the address goes out.
  Goods().PLU = 65536 + 300;
  ExpectError(err::PluOutOfRange, [this] { obj_->WriteWare(); });
  Goods().PLU = -1;
  ExpectError(err::PluOutOfRange, [this] { obj_->ReadWare(); });
  obj_->GetMessage().Number = 65536;
  ExpectError(err::BadMessageNumber, [this] { obj_->WriteMessage(); });
  EXPECT_EQ(AllWritten(), "");
  EXPECT_EQ(obj_->GetDevice().Parity(), 0);

  // Asked both through the driver object and of the driver directly, as each must refuse by itself
  // and without touching the line.
  int32_t p = -1, t = -1, mo = -1, md = -1, ma = -1, mi = -1, cp = -1, b = -1;
  std::u16string d;
  ExpectError(err::NotSupported, [&] { obj_->GetDeviceMetrics(p, t, mo, md, ma, mi, cp, b, d); });
  ExpectError(err::NotSupported, [&] { Driver()->GetDeviceMetrics(p, t, mo, md, ma, mi, cp, b, d); });
  EXPECT_EQ(AllWritten(), "");
}

// Every failure of the dialogue: its number and text, within one wait of the read time-out, never
// a success; nothing is sent past the point that failed, the port is back at no parity, and the
// next operation starts clean.
TEST_F(MassaKMemory, EveryFailureHasItsNumberAndTextWithinTheTimeOut) {
  const std::string record = kMilkRecord;
  // The last entry of says is the one that fails. Silence, a short reply or a failed write is
  // NoConnection; 00 to the command is ScaleNotReady; 00 in place of the end byte is ReceiveError;
  // other unexpected bytes are UnknownHardwareError, as is 00 to a PLU request. A wrong answer to
  // the address counts as NoConnection, since no scale has been reached yet.
  struct Case {
    const char* what;
    const char* operation;
    std::vector<Say> says;
    int error;
  } cases[] = {
      {"no answer to the address", "status", {kSilence}, err::NoConnection},
      {"another byte for the address", "weight", {D(Bytes({0x78}))}, err::NoConnection},
      {"an acknowledgement for the address", "write", {D(A)}, err::NoConnection},
      {"the address's write fails", "read", {kDrop}, err::NoConnection},
      {"weight refused: not ready", "weight", {D(W), D(Z)}, err::ScaleNotReady},
      {"status refused: not ready", "status", {D(W), D(Z)}, err::ScaleNotReady},
      {"read refused: not ready", "read", {D(W), D(Z)}, err::ScaleNotReady},
      {"write refused: not ready", "write", {D(W), D(Z)}, err::ScaleNotReady},
      {"message refused: not ready", "message", {D(W), D(Z)}, err::ScaleNotReady},
      {"command answered 02", "write", {D(W), D(Bytes({0x02}))}, err::UnknownHardwareError},
      {"command answered w", "weight", {D(W), D(W)}, err::UnknownHardwareError},
      {"no answer to the command", "read", {D(W), kSilence}, err::NoConnection},
      {"the command's write fails", "weight", {D(W), kDrop}, err::NoConnection},
      {"PLU refused on read", "read", {D(W), D(A), D(Z)}, err::UnknownHardwareError},
      {"PLU refused on write", "write", {D(W), D(A), D(Z)}, err::UnknownHardwareError},
      {"PLU answered 10", "write", {D(W), D(A), D(E)}, err::UnknownHardwareError},
      {"no answer to the PLU", "write", {D(W), D(A), kSilence}, err::NoConnection},
      {"line answered FF", "message", {D(W), D(A), D(Bytes({0xFF}))}, err::UnknownHardwareError},
      {"record not taken", "write", {D(W), D(A), D(A), D(Z)}, err::ReceiveError},
      {"record answered 11", "write", {D(W), D(A), D(A), D(Bytes({0x11}))}, err::UnknownHardwareError},
      {"record answered 01", "write", {D(W), D(A), D(A), D(A)}, err::UnknownHardwareError},
      {"no end to the record", "write", {D(W), D(A), D(A), kSilence}, err::NoConnection},
      {"the record's write fails", "write", {D(W), D(A), D(A), kDrop}, err::NoConnection},
      {"read record ends with 00", "read", {D(W), D(A), D(A + record + Z)}, err::ReceiveError},
      {"read record ends with 77", "read", {D(W), D(A), D(A + record + W)}, err::UnknownHardwareError},
      {"read record without its end", "read", {D(W), D(A), D(A + record)}, err::NoConnection},
      {"read record a byte short", "read", {D(W), D(A), D(A + record.substr(0, 60))}, err::NoConnection},
      {"weight two bytes short", "weight", {D(W), D(A + Bytes({0x10}))}, err::NoConnection},
      {"status a byte short", "status", {D(W), D(A + Bytes({0, 0}))}, err::NoConnection},
      {"fifth line not taken", "message", Repeat(kLineTaken, 4) + std::vector<Say>{D(W), D(A), D(A), D(Z)},
       err::ReceiveError},
      {"fifth line without its end", "message", Repeat(kLineTaken, 4) + std::vector<Say>{D(W), D(A), D(A), kSilence},
       err::NoConnection},
      {"fifth line's write fails", "message", Repeat(kLineTaken, 4) + std::vector<Say>{D(W), D(A), D(A), kDrop},
       err::NoConnection},
  };
  // Looked up with at(), so a misspelt operation name throws instead of passing as an empty call.
  const std::map<std::string, std::function<void()>> operations = {
      {"status", [this] { obj_->GetStatus(); }},   {"weight", [this] { obj_->ReadWeight(); }},
      {"read", [this] { obj_->ReadWare(); }},      {"write", [this] { obj_->WriteWare(); }},
      {"message", [this] { obj_->WriteMessage(); }},
  };
  obj_->GetMessage().Number = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set again for each case, because a read that fails at its end byte has already changed the
    // fields.
    Goods() = Milk();
    Script(c.says);
    const uint64_t before = clock_.Slept();
    ExpectError(c.error, operations.at(c.operation));
    // The bound is one time-out for the whole operation, so a driver that tried again after a
    // silence would exceed it.
    EXPECT_LE(SleptSince(before), 2000u);
    EXPECT_EQ(next_, c.says.size());
    // A dropped write is in the script but not in written_. When the record's write fails, the
    // script has four entries and three writes were recorded; a driver that went on would make it
    // four and break the sum.
    const size_t failedWrites = c.says.back().kind == Say::Drop ? 1 : 0;
    EXPECT_EQ(written_.size() + failedWrites, c.says.size()) << "sent on past the failure";
    EXPECT_EQ(obj_->GetDevice().Parity(), 0);

    // A full exchange on the same object after each failure: 05 00 00 is 5 g, and the parities
    // show that it begins at mark again.
    Script({D(W), D(A + Bytes({0x05, 0x00, 0x00}))});
    obj_->ReadWeight();
    EXPECT_EQ(obj_->GetWeight(), 0.005);
    EXPECT_EQ(Parities(), "MS");
  }
}

// The answer to the address is read afresh each time: a scale that answered once and then went
// silent is no connection, and nothing after the address goes to it.
TEST_F(MassaKMemory, ASilentScaleIsNoConnectionEvenAfterAGoodAnswer) {
  // Here the address is answered and the command is not; in the next script even the address gets
  // no answer.
  Script({D(W), kSilence});
  ExpectError(err::NoConnection, [this] { obj_->ReadWeight(); });
  Script({kSilence});
  ExpectError(err::NoConnection, [this] { obj_->ReadWeight(); });
  EXPECT_EQ(Hex(AllWritten()), "01");
}

// A failing record leaves the fields it read, as the scale sent them; the host is told it failed.
TEST_F(MassaKMemory, AFailedEndLeavesTheFieldsReadButNeverSucceeds) {
  // The PLU to ask for, and a model of 0 that must survive the failed read.
  obj_->GetWare().SetPLU(300);
  obj_->GetWare().SetModel(0);
  Script({D(W), D(A), D(A + kMilkRecord + Z)});
  ExpectError(err::ReceiveError, [this] { obj_->ReadWare(); });
  EXPECT_EQ(Goods().ItemCode, 123456);
  EXPECT_EQ(Goods().Model, 0);  // set only once the record is whole
}

// Bytes left on the line by an earlier exchange go with the purge: they never answer the next.
TEST_F(MassaKMemory, StaleInputNeverAnswersALaterRequest) {
  // A complete set of answers to a weight request, worth 10 kg. If the driver read them, the
  // silent scale below would seem to answer.
  const std::string staleAnswers = W + A + Bytes({0x10, 0x27, 0x00});
  peer_.Push(test::MemoryPeer::Kind::Stale, staleAnswers);
  Script({kSilence});
  ExpectError(err::NoConnection, [this] { obj_->ReadWeight(); });
  EXPECT_EQ(obj_->GetWeight(), 0);

  peer_.Push(test::MemoryPeer::Kind::Stale, staleAnswers);
  // The fresh answers say 5 g and the stale ones 10 kg, so the result shows which were read.
  Script({D(W), D(A + Bytes({0x05, 0x00, 0x00}))});
  obj_->ReadWeight();
  EXPECT_EQ(obj_->GetWeight(), 0.005);

  // Stale answers to a whole read of the milk record. The scale's real answer is a record of
  // zeros, so an item code of 123456 would mean that the old bytes were used.
  peer_.Push(test::MemoryPeer::Kind::Stale, W + A + A + kMilkRecord + E);
  obj_->GetWare().SetPLU(300);
  Script({D(W), D(A), D(A + std::string(61, '\0') + E)});
  obj_->ReadWare();
  EXPECT_EQ(Goods().ItemCode, 0);
  EXPECT_EQ(Goods().Name1, "");
}

// ---------------------------------------------------------------------------------------------
// The driver object against the emulated scales on a real serial port.

constexpr uint32_t kReadTimeOutMs = 300;

// Runs the driver object against MassaKEmulator over a real serial port and in real time. Unlike
// the line in memory, the emulator keeps records and judges the framing of each byte itself.
class MassaK : public test::ProcessLogTest {
 protected:
  // Called by each test rather than from SetUp, since the port and the addresses differ. A failed
  // ASSERT leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as
  // well.
  void Start(int com, const std::vector<uint8_t>& addresses = {1}) {
    scale_ = std::make_unique<MassaKEmulator>(emu::MakeSerialPeerLink(com), addresses);
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 200;
    scale_->Start();
    obj_ = std::make_unique<TVNObj>(nullptr);
    obj_->SetModel(3);
    auto* driver = dynamic_cast<TMASSAK*>(&obj_->GetScale());
    ASSERT_NE(driver, nullptr);
    // Replaces the driver's 2000 ms, so that each silent case ends after 300 ms of real time.
    driver->ReadTimeOutMs = kReadTimeOutMs;
    obj_->SetPortNumber(1000 + com);
    obj_->SetEnabled(-1);
    ASSERT_TRUE(obj_->GetEnabled());
  }

  void TearDown() override {
    // The driver object goes first, so its port is closed while the other end of the line still
    // exists.
    obj_.reset();
    scale_.reset();
    test::ProcessLogTest::TearDown();
  }

  TVNCustomWareRec& Goods() { return obj_->GetWare().Rec(); }

  // What the scale received since the last call, and the parity of each byte.
  std::string Received(std::string* parity = nullptr) {
    // Both logs are read before Clear empties them, so a caller that wants the parity has to ask
    // in the same call. Calling it without using the result simply discards what has come so far.
    std::string all = scale_->Log().FromDriver();
    if (parity) *parity = scale_->Log().FromDriverParity();
    scale_->Log().Clear();
    return all;
  }

  void AddFaults(const std::string& script) {
    std::vector<emu::Fault> faults;
    std::string error;
    // An empty script must parse too: the cases that prepare the scale through setUp pass one and
    // add no fault.
    ASSERT_TRUE(emu::ParseFaults(script, faults, error)) << error;
    scale_->AddFaults(faults);
  }

  std::unique_ptr<MassaKEmulator> scale_;
  std::unique_ptr<TVNObj> obj_;
};

TEST_F(MassaK, GoodsLandByteForByteAndReadBackWithEveryByteFramedAsTheLineWants) {
  ASSERT_NO_FATAL_FAILURE(Start(kCom));
  Goods() = Milk();
  obj_->WriteWare();
  std::string parity;
  EXPECT_EQ(Hex(Received(&parity)), Hex(Bytes({0x01, 0x05, 0x2C, 0x01, 0x21}) + kMilkRecord));
  EXPECT_EQ(parity, "MSSSS" + std::string(61, 'S'));
  auto stored = scale_->Plu(300);
  ASSERT_TRUE(stored);
  EXPECT_EQ(Hex(Str(*stored)), Hex(kMilkRecord));

  // Emptied so that the values checked below can only come from the scale; the PLU has to be set
  // again because the clear takes it as well.
  obj_->GetWare().Clear();
  Goods().PLU = 300;
  obj_->ReadWare();
  EXPECT_EQ(Hex(Received(&parity)), "01 06 2C 01 21");
  EXPECT_EQ(parity, "MSSSS");
  EXPECT_EQ(Goods().Name1, Ru("Молоко"));
  EXPECT_EQ(Goods().ItemCode, 123456);
  EXPECT_EQ(Goods().Price, 49.9);
  EXPECT_EQ(Goods().Tare, 0.25);
  EXPECT_EQ(Goods().MessageNumber, 300);
  EXPECT_EQ(Goods().Model, 3);

  scale_->SetWeight(-1234);
  obj_->ReadWeight();
  EXPECT_EQ(obj_->GetWeight(), -1.234);
  obj_->GetStatus();
  EXPECT_EQ(Hex(Received(&parity)), "01 09 01 09");
  EXPECT_EQ(parity, "MSMS");
  EXPECT_TRUE(scale_->Misframed().empty());
  // The write, the read, the weight and the status, each carried through to its end.
  EXPECT_EQ(scale_->Completed(), 4);

  // Each exchange rewrites the line settings three times, each a new parity: mark, space, none.
  auto count = [](const std::string& log, const std::string& text) {
    // Counts lines that contain the text, so a line with two matches counts once.
    int n = 0;
    for (const auto& line : test::SplitLines(log)) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  };
  const std::string updated = Ru("Обновление параметров порта"), dcb = "Update DCB: ";
  // The log already holds the earlier exchanges, so only the growth between the two counts belongs
  // to this status.
  const std::string before = LogContent();
  obj_->GetStatus();
  const std::string after = LogContent();
  EXPECT_EQ(count(after, updated) - count(before, updated), 3);
  EXPECT_EQ(count(after, dcb) - count(before, dcb), 3);
  EXPECT_EQ(obj_->GetDevice().Parity(), 0);
}

TEST_F(MassaK, MessageLinesReachTheScaleAndALineItLacksEndsTheMessage) {
  ASSERT_NO_FATAL_FAILURE(Start(kCom));
  TVNCustomMessage& m = obj_->GetMessage();
  m.Number = 7;
  for (int i = 1; i <= 12; ++i) m.SetLine(i, "line " + std::to_string(i));
  m.SetLine(1, Ru("Хранить при +2..+6"));
  obj_->WriteMessage();
  // OEM 866.
  EXPECT_EQ(scale_->MessageLine(7, 1), Padded(Bytes({0x95, 0xE0, 0xA0, 0xAD, 0xA8, 0xE2, 0xEC, ' ', 0xAF, 0xE0, 0xA8}) +
                                                  " +2..+6", 48));
  EXPECT_EQ(scale_->MessageLine(7, 12), Padded("line 12", 48));
  std::string parity, lines;
  // Called for the parity, but it also empties the log, so that the offset used after the second
  // message counts from that message's first byte.
  Received(&parity);
  // 5 bytes of address, command and request and 48 of text for each line, with mark parity only on
  // the address.
  for (int i = 0; i < 12; ++i) lines += "MSSSS" + std::string(48, 'S');
  EXPECT_EQ(parity, lines);

  scale_->SetMessageLines(8);
  // A new number, so that a ninth line left by the first message cannot be mistaken for one of
  // this message.
  m.Number = 8;
  obj_->WriteMessage();
  EXPECT_EQ(scale_->MessageLine(8, 8), Padded("line 8", 48));
  EXPECT_FALSE(scale_->MessageLine(8, 9));
  // Skips the eight full lines, 8 times 53 or 424 bytes. What is left is the ninth line's request
  // with nothing sent after it.
  EXPECT_EQ(Hex(Received().substr(8 * (5 + 48))), "01 05 08 00 09");
  EXPECT_TRUE(scale_->Misframed().empty());
}

TEST_F(MassaK, TwoScalesOnOneLineEachReadBackOnlyTheirOwnRecords) {
  ASSERT_NO_FATAL_FAILURE(Start(kSharedLineCom, {1, 2}));
  // Both scales get PLU 300 under different names and only scale 1 gets PLU 5, so a record that
  // went to the wrong scale shows in a name or in the counts.
  const struct {
    int32_t device;
    int32_t plu;
    const char* name;
  } writes[] = {{1, 300, "first's 300"}, {2, 300, "second's 300"}, {1, 5, "first's 5"}};
  for (const auto& w : writes) {
    // The device number changes between operations on a port that stays open; each exchange takes
    // its address from the current value.
    obj_->SetDeviceNumber(w.device);
    Goods() = Milk();
    Goods().PLU = w.plu;
    Goods().Name1 = w.name;
    obj_->WriteWare();
  }
  EXPECT_EQ(scale_->PluCount(1), 2u);
  EXPECT_EQ(scale_->PluCount(2), 1u);

  // Read in another order than written, so that an answer cannot be right merely because it
  // repeats the last write. The PLU that scale 2 lacks is read without an error and gives an empty
  // name and item 0.
  const struct {
    int32_t device;
    int32_t plu;
    std::string name;  // empty: a PLU the scale never got, which it reads as zeros
  } reads[] = {{2, 300, "second's 300"}, {1, 300, "first's 300"}, {2, 5, ""}, {1, 5, "first's 5"}};
  for (const auto& r : reads) {
    SCOPED_TRACE(std::to_string(r.device) + ": " + std::to_string(r.plu));
    obj_->SetDeviceNumber(r.device);
    obj_->GetWare().Clear();
    Goods().PLU = r.plu;
    obj_->ReadWare();
    EXPECT_EQ(Goods().Name1, r.name);
    EXPECT_EQ(Goods().ItemCode, r.name.empty() ? 0 : 123456);
  }
  std::string parity;
  Received(&parity);
  // No byte went out without parity, even where the address changed between exchanges.
  EXPECT_EQ(parity.find_first_not_of("MS"), std::string::npos) << parity;
  EXPECT_TRUE(scale_->Misframed().empty());

  // A device number no scale has: no answer.
  obj_->SetDeviceNumber(3);
  ExpectError(err::NoConnection, [this] { obj_->GetStatus(); });
}

// A failure ends within the time-out and leaves the port at no parity; the next exchange is framed
// as it should be and answered.
TEST_F(MassaK, FailuresOnTheLineEndWithinTheTimeOutAndTheNextExchangeIsClean) {
  ASSERT_NO_FATAL_FAILURE(Start(kCom));
  scale_->SetPlu(300, MassaKEmulator::Record{});
  // A scale that refuses says 00 and nothing more; the script's faults change one reply.
  const std::function<void(MassaKEmulator&)> notReady = [](MassaKEmulator& s) { s.SetReady(false); };
  // One below the PLU of Milk(), so the scale accepts the command and refuses at the request,
  // which is another error than not being ready.
  const std::function<void(MassaKEmulator&)> smallMemory = [](MassaKEmulator& s) { s.SetPluLimit(299); };
  struct Case {
    const char* script;
    const char* operation;
    int error;
    std::function<void(MassaKEmulator&)> setUp = {};
  } cases[] = {
      {"select silence", "status", err::NoConnection},
      {"select garbage", "weight", err::NoConnection},
      {"", "weight", err::ScaleNotReady, notReady},
      {"", "read", err::UnknownHardwareError, smallMemory},
      {"read.record short", "read", err::NoConnection},
      {"read.end value 00", "read", err::ReceiveError},
      {"write.end wrong", "write", err::UnknownHardwareError},
      {"message.end silence", "message", err::NoConnection},
      {"weight.weight short", "weight", err::NoConnection},
  };
  const std::map<std::string, std::function<void()>> operations = {
      {"status", [this] { obj_->GetStatus(); }},   {"weight", [this] { obj_->ReadWeight(); }},
      {"read", [this] { obj_->ReadWare(); }},      {"write", [this] { obj_->WriteWare(); }},
      {"message", [this] { obj_->WriteMessage(); }},
  };
  obj_->GetMessage().Number = 3;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + ": " + c.script);
    ASSERT_NO_FATAL_FAILURE(AddFaults(c.script));
    if (c.setUp) c.setUp(*scale_);
    // Restores the PLU and the values that an earlier failed read may have overwritten.
    Goods() = Milk();
    auto start = Clock::now();
    ExpectError(c.error, operations.at(c.operation));
    // Real time, so 700 ms are allowed on top of the 300 ms time-out. Two time-outs in a row would
    // still fit; the strict bound is kept by the test on the line in memory.
    EXPECT_LT(Clock::now() - start, milliseconds(kReadTimeOutMs + 700));
    EXPECT_EQ(scale_->PendingFaults(), 0u);
    EXPECT_EQ(obj_->GetDevice().Parity(), 0);
    // Undone after each case, whichever setUp ran, so that the status below must be answered.
    scale_->SetReady(true);
    scale_->SetPluLimit(0xFFFF);
    // Discards the bytes of the failed exchange, leaving only those of the status for the
    // comparison.
    Received();
    obj_->GetStatus();
    std::string parity;
    EXPECT_EQ(Hex(Received(&parity)), "01 09");
    EXPECT_EQ(parity, "MS");
  }
  // The only byte a scale did not take as it wanted: the next address, where the exchange the
  // driver gave up still waited for data.
  for (const auto& m : scale_->Misframed()) {
    EXPECT_TRUE(m.byte == 0x01 && m.seen == 'M') << Hex(std::string(1, static_cast<char>(m.byte))) << " " << m.seen;
  }
}

// A pause inside a reply shorter than the line's interval time-out is waited out; a longer one
// ends the read, and what comes late is gone before the next exchange.
TEST_F(MassaK, PausesInsideAReply) {
  ASSERT_NO_FATAL_FAILURE(Start(kCom));
  MassaKEmulator::Record record{};
  // Fills the record exactly: both have 61 bytes, and a longer text would run past the end of the
  // array.
  std::copy(kMilkRecord.begin(), kMilkRecord.end(), record.begin());
  scale_->SetPlu(300, record);
  // Pauses for 15 ms after the first 30 bytes of the record.
  scale_->SplitAt("read", "record", 30, 15);
  Goods().PLU = 300;
  obj_->ReadWare();
  EXPECT_EQ(Goods().ItemCode, 123456);

  // 250 ms is still below the read time-out of 300 ms, so what ends this read is the limit on the
  // gap between two bytes.
  scale_->SplitAt("read", "record", 30, 250);
  obj_->GetWare().Clear();
  Goods().PLU = 300;
  ExpectError(err::NoConnection, [this] { obj_->ReadWare(); });
  // Waits until the rest of the record has arrived, so that the weight request really starts with
  // old input on the line.
  std::this_thread::sleep_for(milliseconds(300));
  scale_->SetWeight(42);
  obj_->ReadWeight();
  EXPECT_EQ(obj_->GetWeight(), 0.042);
}

TEST_F(MassaK, AHangUpIsNoConnectionNeverSuccess) {
  ASSERT_NO_FATAL_FAILURE(Start(kCom));
  // Hangs up where the PLU request should be acknowledged, before a single byte of the answer. The
  // record has not been sent by then, so the scale holds nothing.
  scale_->DropAt("write", "request", 0);
  Goods() = Milk();
  ExpectError(err::NoConnection, [this] { obj_->WriteWare(); });
  EXPECT_FALSE(scale_->Plu(300));
  EXPECT_EQ(obj_->GetDevice().Parity(), 0);
  // The line stays gone: the next exchange fails setting its parity or sending its address.
  try {
    obj_->GetStatus();
    ADD_FAILURE() << "a status answered on a line that is gone";
  } catch (const EDriverError& e) {
    const auto code = static_cast<uint32_t>(e.ErrorCode());
    // Two numbers are accepted because the step that notices the loss first is not fixed.
    EXPECT_TRUE(code == 0x80041001u || code == 0x80041003u) << e.Message();
  }
  // The driver's own record of the parity returns to none even when the port can no longer be set.
  EXPECT_EQ(obj_->GetDevice().Parity(), 0);
}

// Operations inside a batch or a report leave the line usable for what follows.
TEST_F(MassaK, OperationsInsideABatchOrAReportLeaveTheLineUsable) {
  ASSERT_NO_FATAL_FAILURE(Start(kCom));
  // The batch is opened inside the report and closed before it, so the writes below happen inside
  // both, and PLU 302 inside the report alone.
  obj_->BeginReport();
  obj_->BeginAdd();
  Goods() = Milk();
  obj_->WriteWare();
  obj_->ReadWeight();
  // A failure in the middle of the batch, with the batch left open: the message and the write
  // after it must still go through.
  AddFaults("select silence");
  ExpectError(err::NoConnection, [this] { obj_->GetStatus(); });
  obj_->GetMessage().Number = 2;
  obj_->WriteMessage();
  Goods().PLU = 301;
  obj_->WriteWare();
  obj_->EndAdd();
  Goods().PLU = 302;
  obj_->WriteWare();
  obj_->EndReport();
  EXPECT_TRUE(scale_->Plu(300) && scale_->Plu(301) && scale_->Plu(302));
  // No line of this message was given a text, yet the twelfth is there, because empty lines are
  // sent as blanks.
  EXPECT_TRUE(scale_->MessageLine(2, 12));
  EXPECT_TRUE(scale_->Misframed().empty());
  EXPECT_EQ(obj_->GetDevice().Parity(), 0);
}

}  // namespace
}  // namespace vnkm
