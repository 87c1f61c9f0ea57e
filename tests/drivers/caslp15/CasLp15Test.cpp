// The CAS-LP v.1.5 driver end to end: the driver object on a serial port whose far end is the
// emulated scale, every byte checked on the scale's side.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <thread>

#include "common/LogFixture.h"
#include "core/VNObject.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/caslp15/vnScale_CASLP15.h"
#include "emulators/caslp15/CasLp15Emulator.h"

namespace vnkm {
namespace {

using emu::CasLp15Emulator;
using emu::Fault;
using emu::FaultKind;
using test::Ru;

// Runs the driver's operations over a serial line and compares the exact bytes the scale received,
// the records it stored and the values the driver reads back. The emulator opens the far end of
// port kCom while the driver is given 1000 + kCom, so both must be built from this one constant.
// Received() empties the log of driver bytes each time, which lets a test check one request at a
// time or prove that nothing was sent. Faulty replies are queued on the emulator ahead of the
// operation, and the shortened read time-out bounds how long each failure may take.
constexpr int kCom = 120;
constexpr uint32_t kReadTimeOutMs = 400;

// Takes byte values as ints, so zero bytes and values above 0x7F can be listed freely; a string
// literal passed as a C string would end at the first zero.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Gives exactly width bytes: a shorter text is filled with blanks and a longer one is cut.
// Field("Tea", 5) is "Tea" and two blanks.
std::string Field(const std::string& text, size_t width) {
  std::string f = text;
  f.resize(width, ' ');
  return f;
}

class CasLp15 : public test::ProcessLogTest {
 protected:
  void SetUp() override {
    test::ProcessLogTest::SetUp();
    scale_ = std::make_unique<CasLp15Emulator>(emu::MakeSerialPeerLink(kCom));
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 150;
    scale_->Start();
    obj_ = std::make_unique<TVNObj>(nullptr);
    UseModel(0);
    obj_->SetPortNumber(1000 + kCom);
    obj_->SetEnabled(-1);
    ASSERT_TRUE(obj_->GetEnabled());
  }

  // The driver object is destroyed while the far end of its line still exists; the emulator
  // follows, and the base class is torn down last.
  void TearDown() override {
    obj_.reset();
    scale_.reset();
    test::ProcessLogTest::TearDown();
  }

  // Selects the model and then sets the read time-out on the driver now in use, because the
  // time-out belongs to that driver and not to TVNObj. A failed assertion leaves this helper only,
  // not the test that called it.
  void UseModel(int model) {
    obj_->SetModel(model);
    auto* driver = dynamic_cast<TCASLP15*>(&obj_->GetScale());
    ASSERT_NE(driver, nullptr);
    driver->ReadTimeOutMs = kReadTimeOutMs;
  }

  // Returns a reference to the object's own record, which WriteWare sends and ReadWare fills, so a
  // test that keeps it sees the values change under it.
  TVNCustomWareRec& Goods() { return obj_->GetWare().Rec(); }

  // What the scale received since the last call.
  std::string Received() {
    std::string all = scale_->Log().FromDriver();
    scale_->Log().Clear();
    return all;
  }

  // Lets the scale give up a request the driver abandoned, as a real one would before the next.
  void LetTheScaleSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(scale_->PartWaitMs + 100)); }

  // Declared before obj_, so the driver object would be destroyed first even without the resets in
  // TearDown.
  std::unique_ptr<CasLp15Emulator> scale_;
  std::unique_ptr<TVNObj> obj_;
};

// The call must fail with error N; the text is checked when one is given.
void ExpectError(int number, const std::string& text, const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "succeeded where error " << number << " was due";
  } catch (const EDriverError& e) {
    // 0x80041000 does not fit a signed 32-bit integer, so both sides are compared as unsigned.
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041000u + static_cast<uint32_t>(number)) << e.Message();
    if (!text.empty()) {
      EXPECT_EQ(e.Message(), text);
    }
  }
}

TEST_F(CasLp15, WrittenRecordArrivesAsTheLayoutSaysAndReadsBackEqual) {
  TVNCustomWareRec& rec = Goods();
  rec.PLU = 258;
  rec.ItemCode = 0x01E240;  // 123456
  rec.Name1 = Ru("Молоко");
  rec.Name2 = "Long second line, longer than the field";
  rec.Price = 49.9;
  rec.Tare = 0.25;
  rec.ShelfLife = 7;
  rec.GroupCode = 3;
  rec.MessageNumber = 12;
  rec.PackageType = 4;  // not sent
  obj_->WriteWare();

  // Numbers go high byte first. The record is 4 bytes of item code, 28 for each name, 4 of price,
  // then 2 each for shelf life, tare, group and message: 4 + 56 + 4 + 8 = 72. A price of 49.9 goes
  // as 4990 hundredths, 0x137E, and a tare of 0.25 as 250 grams, 0x00FA.
  std::string record = Bytes({0x00, 0x01, 0xE2, 0x40}) +
                       Field(Bytes({0x8C, 0xAE, 0xAB, 0xAE, 0xAA, 0xAE}), 28) +  // OEM 866
                       "Long second line, longer tha" + Bytes({0x00, 0x00, 0x13, 0x7E}) +  // 4990
                       Bytes({0x00, 0x07, 0x00, 0xFA, 0x00, 0x03, 0x00, 0x0C});
  ASSERT_EQ(record.size(), 72u);
  // PLU 258 is 0x0102 and goes ahead of the record as 01 02; it is not part of the 72 bytes the
  // scale stores.
  EXPECT_EQ(emu::Hex(Received()), emu::Hex(Bytes({0xA5, 0x02, 0x01, 0x02}) + record));
  auto stored = scale_->Plu(258);
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::string(stored->begin(), stored->end()), record);

  // rec refers to the object's own record, so the values sent are copied out before Clear wipes
  // them.
  TVNCustomWareRec sent = rec;
  obj_->GetWare().Clear();
  rec.PLU = 258;
  // Set to a wrong value on purpose: the 0 expected below must then come from the read.
  rec.Model = 5;
  obj_->ReadWare();
  EXPECT_EQ(emu::Hex(Received()), "A5 05 01 02");
  EXPECT_EQ(rec.PLU, 258);
  EXPECT_EQ(rec.Model, 0);
  EXPECT_EQ(rec.PackageType, 0);
  EXPECT_EQ(rec.ItemCode, sent.ItemCode);
  EXPECT_EQ(rec.Name1, sent.Name1);  // blanks trimmed
  EXPECT_EQ(rec.Name2, "Long second line, longer tha");
  EXPECT_EQ(rec.Price, sent.Price);
  EXPECT_EQ(rec.Tare, sent.Tare);
  EXPECT_EQ(rec.ShelfLife, sent.ShelfLife);
  EXPECT_EQ(rec.GroupCode, sent.GroupCode);
  EXPECT_EQ(rec.MessageNumber, sent.MessageNumber);
}

// The write command takes any acknowledgement but 0, and any closing byte, as the scale's yes.
TEST_F(CasLp15, WriteTakesAnyNonZeroAcknowledgementAndAnyClosingByte) {
  const struct {
    const char* ack;
    const char* close;
  } cases[] = {{"02", "00"}, {"FF", "01"}, {"10", "FF"}};
  uint16_t plu = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("ack ") + c.ack + ", close " + c.close);
    const std::string script = std::string("write.ack value ") + c.ack + "\nwrite.close value " + c.close;
    std::vector<Fault> faults;
    std::string error;
    ASSERT_TRUE(emu::ParseFaults(script, faults, error)) << error;
    scale_->AddFaults(faults);
    Goods() = TVNCustomWareRec{};
    // The number rises before each write, giving 101 to 103, so a record found under it cannot be
    // left from an earlier round.
    Goods().PLU = ++plu;
    Goods().Name1 = "Tea";
    obj_->WriteWare();
    // Shows that both altered replies were really used; otherwise the write might have passed on
    // ordinary ones.
    EXPECT_EQ(scale_->PendingFaults(), 0u);
    auto stored = scale_->Plu(plu);
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(stored->begin() + 4, stored->begin() + 7), "Tea");
  }
}

TEST_F(CasLp15, FieldLimitsAndHalvesGoOutExactly) {
  TVNCustomWareRec& rec = Goods();
  rec.PLU = 65535;
  rec.ItemCode = -2;
  // In hundredths this is 4294967295, or 0xFFFFFFFF. The tare below is likewise 65535 grams, so
  // bytes 60 to 71 of the record all become FF.
  rec.Price = 42949672.95;  // the largest price the field holds
  rec.Tare = 65.535;
  rec.ShelfLife = 65535;
  rec.GroupCode = 65535;
  rec.MessageNumber = 65535;
  obj_->WriteWare();
  auto stored = scale_->Plu(65535);
  ASSERT_TRUE(stored);
  EXPECT_EQ(emu::Hex(std::string(stored->begin(), stored->begin() + 4)), "FF FF FF FE");
  EXPECT_EQ(emu::Hex(std::string(stored->begin() + 60, stored->end())), "FF FF FF FF FF FF FF FF FF FF FF FF");
  EXPECT_EQ(std::string(stored->begin() + 4, stored->begin() + 60), std::string(56, ' '));

  TVNCustomWareRec sent = rec;
  obj_->GetWare().Clear();
  obj_->ReadWare();
  EXPECT_EQ(rec.ItemCode, -2);
  EXPECT_EQ(rec.Price, sent.Price);  // read unsigned
  EXPECT_EQ(rec.Tare, sent.Tare);
  EXPECT_EQ(rec.ShelfLife, 65535);
  EXPECT_EQ(rec.Name1, "");

  // Exact halves of a hundredth go to the even neighbour.
  for (auto [price, hundredths] : {std::pair{0.125, 12}, {0.375, 38}}) {
    rec.PLU = 1;
    rec.Price = price;
    obj_->WriteWare();
    auto p = scale_->Plu(1);
    ASSERT_TRUE(p);
    // The price takes bytes 60 to 63, so 63 is its lowest byte. Both prices are exact in binary,
    // so 12.5 must become 12 and 37.5 become 38 by the rounding rule alone.
    EXPECT_EQ((*p)[63], hundredths) << price;
  }
}

// Each case spoils one field of an otherwise blank record for PLU 258. The limits are tight:
// 42949672.96 is 2^32 hundredths, one more than the field holds, and 70 kg is 70000 grams against
// 65535.
TEST_F(CasLp15, ValuesThatDoNotFitTheirFieldsAreRefusedBeforeAnyByteIsSent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::function<void(TVNCustomWareRec&)> change;
    int error;
  } cases[] = {
      {"PLU above 16 bits", [](auto& r) { r.PLU = 65536 + 258; }, err::PluOutOfRange},
      {"negative PLU", [](auto& r) { r.PLU = -1; }, err::PluOutOfRange},
      {"price beyond 32 bits", [](auto& r) { r.Price = 42949672.96; }, err::BadPrice},
      {"negative price", [](auto& r) { r.Price = -0.01; }, err::BadPrice},
      {"price NaN", [nan](auto& r) { r.Price = nan; }, err::BadPrice},
      {"price infinite", [inf](auto& r) { r.Price = inf; }, err::BadPrice},
      {"tare of 70 kg", [](auto& r) { r.Tare = 70; }, err::IllegalValue},
      {"negative tare", [](auto& r) { r.Tare = -0.001; }, err::IllegalValue},
      {"tare NaN", [nan](auto& r) { r.Tare = nan; }, err::IllegalValue},
      {"shelf life", [](auto& r) { r.ShelfLife = 65536; }, err::BadShelfLife},
      {"group", [](auto& r) { r.GroupCode = -1; }, err::IllegalValue},
      {"message number", [](auto& r) { r.MessageNumber = 70000; }, err::BadMessageNumber},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Goods() = TVNCustomWareRec{};
    Goods().PLU = 258;
    c.change(Goods());
    ExpectError(c.error, ErrorText(c.error), [this] { obj_->WriteWare(); });
    EXPECT_EQ(Received(), "");
  }
  // 65536 + 258 cut to 16 bits is 258, so a PLU that was truncated instead of refused would have
  // left a record here.
  EXPECT_FALSE(scale_->Plu(258));

  Goods().PLU = 65536 + 258;
  ExpectError(err::PluOutOfRange, Ru("ПЛУ вне диапазона"), [this] { obj_->ReadWare(); });
  obj_->GetMessage().Number = 65536;
  ExpectError(err::BadMessageNumber, Ru("Неверный Номер Сообщения"), [this] { obj_->WriteMessage(); });
  EXPECT_EQ(Received(), "");
}

// The emulator is set in grams and hundredths: 1234 must read as 1.234 and 12345 as 123.45. The
// second round shows that the sign survives, down to a single gram below zero.
TEST_F(CasLp15, WeightReadsSignedGramsAndHundredths) {
  scale_->SetWeight(1234, 12345, 15234);
  obj_->ReadWeight();
  EXPECT_EQ(emu::Hex(Received()), "A5 06");
  EXPECT_EQ(obj_->GetWeight(), 1.234);
  EXPECT_EQ(obj_->GetUnitPrice(), 123.45);
  EXPECT_EQ(obj_->GetTotalPrice(), 152.34);
  scale_->SetWeight(-1, -250, 0);
  obj_->ReadWeight();
  EXPECT_EQ(obj_->GetWeight(), -0.001);
  EXPECT_EQ(obj_->GetUnitPrice(), -2.5);
}

TEST_F(CasLp15, MessageSendsEightPaddedOemLines) {
  TVNCustomMessage& m = obj_->GetMessage();
  // The two bytes differ, so 01 07 in the request proves that the high byte goes first.
  m.Number = 0x0107;
  for (int i = 1; i <= 12; ++i) m.SetLine(i, "line " + std::to_string(i));
  m.SetLine(2, Ru("Сыр"));
  m.SetLine(3, "");
  // Fills the 50-byte field exactly, the case where no blanks are added.
  m.SetLine(4, std::string(50, 'x'));
  obj_->WriteMessage();
  std::string got = Received();
  ASSERT_EQ(got.size(), 1u + 1 + 2 + 8 * 50);  // lines 9 to 12 stay behind
  EXPECT_EQ(emu::Hex(got.substr(0, 4)), "A5 00 01 07");
  auto text = scale_->MessageText(0x0107);
  ASSERT_TRUE(text);
  EXPECT_EQ((*text)[0], Field("line 1", 50));
  EXPECT_EQ((*text)[1], Field(Bytes({0x91, 0xEB, 0xE0}), 50));  // OEM 866
  EXPECT_EQ((*text)[2], std::string(50, ' '));
  EXPECT_EQ((*text)[3], std::string(50, 'x'));
  EXPECT_EQ((*text)[7], Field("line 8", 50));
}

TEST_F(CasLp15, StatusIsTheHandshakeAlone) {
  obj_->GetStatus();
  EXPECT_EQ(emu::Hex(Received()), "A5");
  EXPECT_EQ(emu::Hex(scale_->Log().ToDriver()), "");
}

TEST_F(CasLp15, MetricsOnlyForTheSecondModelWhichReadsAsTheFirst) {
  // Start at -1, a value none of the checks expects, so an output left unfilled would show.
  int32_t p = -1, t = -1, mo = -1, md = -1, ma = -1, mi = -1, cp = -1, b = -1;
  std::u16string d;
  ExpectError(err::NotSupported, "", [&] { obj_->GetDeviceMetrics(p, t, mo, md, ma, mi, cp, b, d); });
  EXPECT_EQ(Received(), "");

  UseModel(1);
  obj_->SetEnabled(-1);
  std::string description = Field(Bytes({0x82, 0xA5, 0xE1, 0xEB}), 22);  // "Весы" in OEM 866
  // 0x12 and 0x34 must read as 12 and 34, and 0x20 0x17 as 2017, because these bytes carry decimal
  // digits; the 15, 2, 3 and 4 before them are plain binary.
  scale_->SetMetrics(Bytes({0, 15, 2, 3, 4, 0, 0x12, 0x34, 1, 0x20, 0x17}) + description);
  obj_->GetDeviceMetrics(p, t, mo, md, ma, mi, cp, b, d);
  EXPECT_EQ(emu::Hex(Received()), "A5 80");
  EXPECT_EQ(p, 15);
  EXPECT_EQ(t, 2);
  EXPECT_EQ(mo, 3);
  EXPECT_EQ(md, 4);
  EXPECT_EQ(ma, 12);
  EXPECT_EQ(mi, 34);
  EXPECT_EQ(cp, 1);
  EXPECT_EQ(b, 2017);
  EXPECT_EQ(d, u"Весы" + std::u16string(18, u' '));  // not trimmed

  Goods().PLU = 9;
  Goods().Model = 1;
  obj_->ReadWare();
  EXPECT_EQ(Goods().Model, 0);
}

// Each failure of the dialogue ends within its time-out with its error, and the next operation
// starts clean.
TEST_F(CasLp15, FailuresEndWithTheirErrorWithinTheTimeOut) {
  const std::string noLink = Ru("Нет связи");
  const std::string badPlu = Ru("Неверный номер PLU");
  // A whole reply for PLU 9 where PLU 8 was asked for.
  std::string otherPlu = Bytes({0x00, 0x09}) + std::string(72, '\0');
  struct Case {
    const char* script;
    const char* operation;
    int error;
    // Refers to noLink or badPlu, which are declared before the table and outlive it.
    const std::string& text;
    std::string bytes = {};  // a value fault's reply, where the script has none
  } cases[] = {
      {"handshake silence", "status", err::NoConnection, noLink},
      {"handshake garbage", "write", err::NoConnection, noLink},
      {"handshake short", "weight", err::NoConnection, noLink},
      {"write.ack value 00", "write", err::NoConnection, noLink},
      {"write.echo wrong", "write", err::BadPlu, badPlu},
      {"write.close silence", "write", err::NoConnection, noLink},
      {"read.ack value 02", "read", err::NoConnection, noLink},
      {"read.echo wrong", "read", err::BadPlu, badPlu},
      {"read.record short", "read", err::NoConnection, noLink},
      {"read.record gap", "read", err::NoConnection, noLink},
      {"read.close wrong", "read", err::NoConnection, noLink},
      {"read.record value", "read", err::BadPlu, badPlu, otherPlu},
      {"weight.weight short", "weight", err::NoConnection, noLink},
      {"message.ack value 00", "message", err::NoConnection, noLink},
      {"message.echo wrong", "message", err::NoConnection, noLink},
      {"message.close silence", "message", err::NoConnection, noLink},
  };
  // Keyed by the operation names in the table; at() below throws if a case names an operation that
  // is not here.
  std::map<std::string, std::function<void()>> operations = {
      {"status", [this] { obj_->GetStatus(); }},     {"write", [this] { obj_->WriteWare(); }},
      {"read", [this] { obj_->ReadWare(); }},        {"weight", [this] { obj_->ReadWeight(); }},
      {"message", [this] { obj_->WriteMessage(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<Fault> faults;
    std::string error;
    if (c.bytes.empty()) {
      ASSERT_TRUE(emu::ParseFaults(c.script, faults, error)) << error;
    } else {
      // A single 00 satisfies the parser, and its bytes are then replaced by the whole reply: 2
      // for the PLU and 72 for the record.
      ASSERT_TRUE(emu::ParseFaults(std::string(c.script) + " 00", faults, error)) << error;
      faults[0].bytes = c.bytes;
    }
    scale_->AddFaults(faults);
    Goods() = TVNCustomWareRec{};
    Goods().PLU = 8;
    obj_->GetMessage().Number = 3;
    auto start = std::chrono::steady_clock::now();
    ExpectError(c.error, c.text, operations.at(c.operation));
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Two read time-outs plus a second of slack, 1800 ms in all.
    EXPECT_LT(elapsed, std::chrono::milliseconds(2 * kReadTimeOutMs + 1000));
    // A fault left unused would strike the status request below or the next case.
    EXPECT_EQ(scale_->PendingFaults(), 0u);
    // Must come before the status request: a scale still waiting for the rest of the abandoned
    // request could take the new handshake byte as part of it.
    LetTheScaleSettle();
    obj_->GetStatus();  // the next operation's purge and handshake start afresh
    Received();
  }
}

TEST_F(CasLp15, HangUpIsNoConnectionNeverSuccess) {
  for (const char* script : {"write.echo hangup"}) {
    std::vector<Fault> faults;
    std::string error;
    ASSERT_TRUE(emu::ParseFaults(script, faults, error)) << error;
    scale_->AddFaults(faults);
    Goods().PLU = 5;
    auto start = std::chrono::steady_clock::now();
    ExpectError(err::NoConnection, "", [this] { obj_->WriteWare(); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2 * kReadTimeOutMs + 1000));
    // The hang-up outlasts the failed write: the next operation must report no connection too.
    ExpectError(err::NoConnection, "", [this] { obj_->GetStatus(); });
  }
  // The line went at the echo, before the write was complete, so no record may have been stored.
  EXPECT_FALSE(scale_->Plu(5));
}

}  // namespace
}  // namespace vnkm
