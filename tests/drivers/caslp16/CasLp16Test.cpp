// The CAS-LP v.1.6 drivers end to end: the driver object on either transport, the emulated scale
// at the far end, every byte checked on the scale's side. One table serves both transports; where
// the two differ, the case says so.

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
#include "core/VN_Type.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/caslp16/vnScale_CASLP16_RS.h"
#include "drivers/caslp16/vnScale_CASLP16_TCP.h"
#include "emulators/caslp16/CasLp16Emulator.h"

namespace vnkm {
namespace {

using emu::CasLp16Emulator;
using emu::Fault;
using test::Ru;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

enum class Transport { Serial, Tcp };

constexpr int kCom = 160;
constexpr uint32_t kReadTimeOutMs = 300;  // the serial driver's wait for each read
constexpr uint32_t kRecvWaitMs = 200;     // each of the TCP driver's three waits

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

std::string Zeros(size_t n) { return std::string(n, '\0'); }

template <size_t N>
std::string Str(const std::array<uint8_t, N>& a) {
  return std::string(a.begin(), a.end());
}

// The call must fail with error N; the text is checked when one is given.
void ExpectError(int number, const std::string& text, const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "succeeded where error " << number << " was due";
  } catch (const EDriverError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041000u + static_cast<uint32_t>(number)) << e.Message();
    if (!text.empty()) {
      EXPECT_EQ(e.Message(), text);
    }
  }
}

class CasLp16 : public test::ProcessLogTest, public testing::WithParamInterface<Transport> {
 protected:
  void SetUp() override {
    test::ProcessLogTest::SetUp();
    auto link = Serial() ? emu::MakeSerialPeerLink(kCom) : emu::MakeTcpLink(0);
    scale_ = std::make_unique<CasLp16Emulator>(std::move(link));
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 150;
    scale_->Start();
    obj_ = std::make_unique<TVNObj>(nullptr);
    if (Serial()) {
      obj_->SetModel(2);
      obj_->SetPortNumber(1000 + kCom);
      ASSERT_NE(Rs(), nullptr);
      Rs()->ReadTimeOutMs = kReadTimeOutMs;
    } else {
      obj_->SetModel(4);
      obj_->SetPortNumber(99);
      obj_->SetScaleAddress(scale_->Address());
      ASSERT_NE(Tcp(), nullptr);
      Tcp()->RecvWaitMs = kRecvWaitMs;
    }
    obj_->SetEnabled(-1);
    ASSERT_TRUE(obj_->GetEnabled());
  }

  void TearDown() override {
    obj_.reset();
    scale_.reset();
    test::ProcessLogTest::TearDown();
  }

  static bool Serial() { return GetParam() == Transport::Serial; }
  TCASLP16_RS* Rs() { return dynamic_cast<TCASLP16_RS*>(&obj_->GetScale()); }
  TCASLP16_TCP* Tcp() { return dynamic_cast<TCASLP16_TCP*>(&obj_->GetScale()); }
  int32_t Model() { return ModelNumber(Serial() ? 2 : 4); }
  // The transport's error for a reply that did not come whole.
  static int NoReply() { return Serial() ? err::NoConnection : err::ScaleNotReady; }
  // The longest a failing operation may take on this transport.
  static milliseconds Bound() { return milliseconds(Serial() ? 2 * kReadTimeOutMs + 1000 : 3 * kRecvWaitMs + 1000); }

  TVNCustomWareRec& Goods() { return obj_->GetWare().Rec(); }

  // What the scale received since the last call.
  std::string Received() {
    std::string all = scale_->Log().FromDriver();
    scale_->Log().Clear();
    return all;
  }

  // Lets the scale give up a request the driver abandoned, as a real one would before the next.
  void LetTheScaleSettle() { std::this_thread::sleep_for(milliseconds(scale_->PartWaitMs + 100)); }

  void AddFaults(const std::string& script) {
    std::vector<Fault> faults;
    std::string error;
    ASSERT_TRUE(emu::ParseFaults(script, faults, error)) << error;
    scale_->AddFaults(faults);
  }

  std::unique_ptr<CasLp16Emulator> scale_;
  std::unique_ptr<TVNObj> obj_;
};

INSTANTIATE_TEST_SUITE_P(Transports, CasLp16, testing::Values(Transport::Serial, Transport::Tcp),
                         [](const testing::TestParamInfo<Transport>& info) {
                           return info.param == Transport::Serial ? std::string("Serial") : std::string("Tcp");
                         });

TEST_P(CasLp16, WrittenRecordArrivesByteForByteAndReadsBackWithItsTotals) {
  TVNCustomWareRec& rec = Goods();
  rec.PLU = 258;
  rec.ItemCode = 42;
  rec.Name1 = Ru("Молоко");
  rec.Name2 = "Y";
  rec.Price = 12.34;
  rec.ShelfLife = 311223;  // a date: 31.12.23
  rec.Tare = 0.001;        // odd grams go up to even
  rec.GroupCode = 907;
  rec.MessageNumber = 300;
  rec.ExtraCode = 5;
  rec.ExtraText = "ABCDEF";
  rec.PackageType = 4;  // not sent
  obj_->WriteWare();

  std::string name1 = Bytes({0x8C, 0xAE, 0xAB, 0xAE, 0xAA, 0xAE}) + Zeros(18) + Bytes({0x00, 0x05, 'B', 'D'});
  std::string name2 = "Y" + Zeros(23) + Bytes({0x00, 0x05, 'A', 'C'});
  std::string body = Bytes({2, 4, 0, 0, 0, 0}) + name1 + name2 + Bytes({0xD2, 0x04, 0x00, 0x00}) +
                     Bytes({0x31, 0x12, 0x23}) + Bytes({0x02, 0x00}) + Bytes({7, 0, 9, 0, 0, 0}) + Bytes({0x2C, 0x01});
  ASSERT_EQ(body.size(), 79u);
  EXPECT_EQ(emu::Hex(Received()), emu::Hex(Bytes({0x01, 0x82, 0x02, 0x01, 0x00, 0x00}) + body));
  auto stored = scale_->Plu(258);
  ASSERT_TRUE(stored);
  EXPECT_EQ(emu::Hex(Str(*stored)), emu::Hex(body));

  scale_->SetPluTotals(258, {123456, 7890, 0x010203});
  obj_->GetWare().Clear();
  rec.PLU = 258;
  rec.Model = 0;
  obj_->ReadWare();
  EXPECT_EQ(emu::Hex(Received()), "01 81 02 01 00 00");
  EXPECT_EQ(rec.Model, Model());
  EXPECT_EQ(rec.PackageType, 0);
  EXPECT_EQ(rec.ItemCode, 42);
  EXPECT_EQ(rec.Name1, Ru("Молоко"));
  EXPECT_EQ(rec.Name2, "Y");
  EXPECT_EQ(rec.ExtraCode, 5);
  EXPECT_EQ(rec.ExtraText, "ABCD");
  EXPECT_EQ(rec.Price, 12.34);
  EXPECT_EQ(rec.ShelfLife, 311223);
  EXPECT_EQ(rec.Tare, 0.002);
  EXPECT_EQ(rec.GroupCode, 907);
  EXPECT_EQ(rec.MessageNumber, 300);
  // The driver object asks for the PLU's totals right after the read: those of the reply.
  EXPECT_EQ(obj_->GetTotalPrice(), 1234.56);
  EXPECT_EQ(obj_->GetWeight(), 7.89);
  EXPECT_EQ(obj_->GetSalesQuantity(), 0x010203);
}

// One field at a time: the bytes it goes as, and what reads back.
TEST_P(CasLp16, FieldsGoOutAsTheirWireFormsAndReadBack) {
  struct Case {
    const char* what;
    std::function<void(TVNCustomWareRec&)> change;
    size_t at;  // offset in the body
    std::string bytes;
    std::function<void(const TVNCustomWareRec&)> check;
  } cases[] = {
      {"largest item code", [](auto& r) { r.ItemCode = 999999; }, 0, Bytes({9, 9, 9, 9, 9, 9}),
       [](auto& r) { EXPECT_EQ(r.ItemCode, 999999); }},
      {"tare 3 g", [](auto& r) { r.Tare = 0.003; }, 69, Bytes({4, 0}), [](auto& r) { EXPECT_EQ(r.Tare, 0.004); }},
      {"tare 2 g", [](auto& r) { r.Tare = 0.002; }, 69, Bytes({2, 0}), [](auto& r) { EXPECT_EQ(r.Tare, 0.002); }},
      {"largest tare", [](auto& r) { r.Tare = 65.533; }, 69, Bytes({0xFE, 0xFF}),
       [](auto& r) { EXPECT_EQ(r.Tare, 65.534); }},
      {"price half to even", [](auto& r) { r.Price = 0.125; }, 62, Bytes({12, 0, 0, 0}),
       [](auto& r) { EXPECT_EQ(r.Price, 0.12); }},
      {"largest price", [](auto& r) { r.Price = 42949672.95; }, 62, Bytes({0xFF, 0xFF, 0xFF, 0xFF}),
       [](auto& r) { EXPECT_EQ(r.Price, 42949672.95); }},
      {"999 days", [](auto& r) { r.ShelfLife = 999; }, 66, Bytes({0x00, 0x09, 0x99}),
       [](auto& r) { EXPECT_EQ(r.ShelfLife, 999); }},
      {"29 February of a leap year", [](auto& r) { r.ShelfLife = 290224; }, 66, Bytes({0x29, 0x02, 0x24}),
       [](auto& r) { EXPECT_EQ(r.ShelfLife, 290224); }},
      {"largest group", [](auto& r) { r.GroupCode = 999999; }, 71, Bytes({9, 9, 9, 9, 9, 9}),
       [](auto& r) { EXPECT_EQ(r.GroupCode, 999999); }},
      {"short extra text goes as blanks", [](auto& r) { r.ExtraCode = 5, r.ExtraText = "AB"; }, 30,
       Bytes({0, 5, ' ', ' '}),
       [](auto& r) {
         EXPECT_EQ(r.ExtraCode, 5);
         EXPECT_EQ(r.ExtraText, "");
       }},
      {"a full name without extras", [](auto& r) { r.Name1 = std::string(30, 'N'); }, 6, std::string(28, 'N'),
       [](auto& r) {
         EXPECT_EQ(r.Name1, std::string(28, 'N'));
         EXPECT_EQ(r.ExtraCode, 0);
         EXPECT_EQ(r.ExtraText, "");
       }},
      {"short names without extras", [](auto& r) { r.Name1 = "Tea", r.Name2 = std::string(24, 'T'); }, 34,
       std::string(24, 'T') + Zeros(4),
       [](auto& r) {
         EXPECT_EQ(r.Name1, "Tea");
         EXPECT_EQ(r.Name2, std::string(24, 'T'));
         EXPECT_EQ(r.ExtraCode, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Goods() = TVNCustomWareRec{};
    Goods().PLU = 7;
    c.change(Goods());
    obj_->WriteWare();
    auto stored = scale_->Plu(7);
    ASSERT_TRUE(stored);
    EXPECT_EQ(emu::Hex(Str(*stored).substr(c.at, c.bytes.size())), emu::Hex(c.bytes));
    obj_->GetWare().Clear();
    Goods().PLU = 7;
    obj_->ReadWare();
    c.check(Goods());
  }
}

TEST_P(CasLp16, ValuesThatDoNotFitAreRefusedBeforeAnyByteIsSent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string dateRefused = Ru("Неверный Срок Годности") + ": Invalid argument to date encode";
  struct Case {
    const char* what;
    std::function<void(TVNCustomWareRec&)> change;
    int error;
    std::string text;
  } cases[] = {
      {"PLU above 16 bits", [](auto& r) { r.PLU = 65536 + 258; }, err::PluOutOfRange, ""},
      {"negative PLU", [](auto& r) { r.PLU = -1; }, err::PluOutOfRange, ""},
      {"item code of seven digits", [](auto& r) { r.ItemCode = 1234567; }, err::BadItemCode, ""},
      {"negative item code", [](auto& r) { r.ItemCode = -1; }, err::BadItemCode, ""},
      {"price beyond 32 bits", [](auto& r) { r.Price = 42949672.96; }, err::BadPrice, ""},
      {"negative price", [](auto& r) { r.Price = -0.01; }, err::BadPrice, ""},
      {"price NaN", [nan](auto& r) { r.Price = nan; }, err::BadPrice, ""},
      {"tare that would wrap when made even", [](auto& r) { r.Tare = 65.535; }, err::IllegalValue, ""},
      {"negative tare", [](auto& r) { r.Tare = -0.002; }, err::IllegalValue, ""},
      {"tare NaN", [nan](auto& r) { r.Tare = nan; }, err::IllegalValue, ""},
      {"1000 days is day 0", [](auto& r) { r.ShelfLife = 1000; }, err::BadShelfLife, dateRefused},
      {"29 February of a common year", [](auto& r) { r.ShelfLife = 290223; }, err::BadShelfLife, dateRefused},
      {"month 00", [](auto& r) { r.ShelfLife = 310023; }, err::BadShelfLife, dateRefused},
      {"year 00", [](auto& r) { r.ShelfLife = 311200; }, err::BadShelfLife, dateRefused},
      {"shelf life of seven digits", [](auto& r) { r.ShelfLife = 1010124; }, err::BadShelfLife, ""},
      {"group of seven digits", [](auto& r) { r.GroupCode = 1000000; }, err::IllegalValue, ""},
      {"message number", [](auto& r) { r.MessageNumber = 65536; }, err::BadMessageNumber, ""},
      {"extra code beyond a byte", [](auto& r) { r.ExtraCode = 256 + 5; }, err::IllegalValue, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Goods() = TVNCustomWareRec{};
    Goods().PLU = 258;
    c.change(Goods());
    ExpectError(c.error, c.text.empty() ? ErrorText(c.error) : c.text, [this] { obj_->WriteWare(); });
    EXPECT_EQ(Received(), "");
  }
  EXPECT_FALSE(scale_->Plu(258));

  // Reads and clears never reach another PLU than the one asked for.
  Goods().PLU = 65536 + 1;
  ExpectError(err::PluOutOfRange, "", [this] { obj_->ReadWare(); });
  obj_->SetFirstRecord(65535);
  obj_->SetLastRecord(65536);
  ExpectError(err::PluOutOfRange, "", [this] { obj_->ClearPLUTotal(); });
  obj_->GetMessage().Number = 65536;
  ExpectError(err::BadMessageNumber, "", [this] { obj_->WriteMessage(); });
  // Clock parts of three digits would lose the first; only the year goes without its century.
  for (auto [day, hour] : {std::pair{-1, -1}, {123, 100}}) {
    obj_->SetDay(day);
    ExpectError(err::IllegalValue, "", [this] { obj_->SetDate(); });
    obj_->SetHour(hour);
    ExpectError(err::IllegalValue, "", [this] { obj_->SetTime(); });
  }
  EXPECT_EQ(Received(), "");
}

TEST_P(CasLp16, WeightStatusAndDeviceNumber) {
  scale_->SetWeight(-1234, 12345, -15234);
  obj_->ReadWeight();
  EXPECT_EQ(emu::Hex(Received()), "01 89");
  EXPECT_EQ(obj_->GetWeight(), -1.234);
  EXPECT_EQ(obj_->GetUnitPrice(), 123.45);
  EXPECT_EQ(obj_->GetTotalPrice(), -152.34);

  obj_->GetStatus();
  EXPECT_EQ(emu::Hex(Received()), "01");

  scale_->SetAddress(42);
  obj_->SetDeviceNumber(42);
  obj_->GetStatus();  // the scale answers only its own number
  EXPECT_EQ(emu::Hex(Received()), "2A");

  int32_t p = -1, t = -1, mo = -1, md = -1, ma = -1, mi = -1, cp = -1, b = -1;
  std::u16string d;
  ExpectError(err::NotSupported, "", [&] { obj_->GetDeviceMetrics(p, t, mo, md, ma, mi, cp, b, d); });
  EXPECT_EQ(Received(), "");
}

TEST_P(CasLp16, MessageSendsEightPaddedOemLines) {
  TVNCustomMessage& m = obj_->GetMessage();
  m.Number = 300;
  for (int i = 1; i <= 12; ++i) m.SetLine(i, "line " + std::to_string(i));
  m.SetLine(2, Ru("Сыр"));
  m.SetLine(3, std::string(50, 'x'));
  obj_->WriteMessage();
  std::string got = Received();
  ASSERT_EQ(got.size(), 1u + 1 + 2 + 8 * 50);  // lines 9 to 12 stay behind
  EXPECT_EQ(emu::Hex(got.substr(0, 4)), "01 84 2C 01");
  auto text = scale_->MessageText(300);
  ASSERT_TRUE(text);
  EXPECT_EQ((*text)[0], "line 1" + std::string(44, ' '));
  EXPECT_EQ((*text)[1], Bytes({0x91, 0xEB, 0xE0}) + std::string(47, ' '));  // OEM 866
  EXPECT_EQ((*text)[2], std::string(50, 'x'));
  EXPECT_EQ((*text)[7], "line 8" + std::string(44, ' '));
}

TEST_P(CasLp16, TotalsAreReadAndCleared) {
  scale_->SetGrandTotals({9876543, 123456, 0x0A0B0C});
  obj_->ReadGrandTotal();
  EXPECT_EQ(emu::Hex(Received()), "01 85");
  EXPECT_EQ(obj_->GetTotalPrice(), 98765.43);
  EXPECT_EQ(obj_->GetWeight(), 123.456);
  EXPECT_EQ(obj_->GetSalesQuantity(), 0x0A0B0C);

  for (uint16_t plu : {1, 2, 3, 4}) scale_->SetPluTotals(plu, {100, 200, 3});
  obj_->SetFirstRecord(1);
  obj_->SetLastRecord(3);
  obj_->ClearPLUTotal();
  EXPECT_EQ(emu::Hex(Received()), "01 92 01 00 00 00 01 92 02 00 00 00 01 92 03 00 00 00");
  EXPECT_EQ(scale_->PluTotals(3).count, 0u);
  EXPECT_EQ(scale_->PluTotals(4).count, 3u);

  obj_->SetFirstRecord(3);
  obj_->SetLastRecord(2);
  obj_->ClearPLUTotal();
  EXPECT_EQ(Received(), "");

  obj_->ClearAllTotal();
  EXPECT_EQ(emu::Hex(Received()), "01 86");
  EXPECT_EQ(scale_->PluTotals(4).count, 0u);
  EXPECT_EQ(scale_->GrandTotals().price, 0u);

  // The PLU totals kept by the driver start at zero.
  double w = -1, tp = -1;
  int32_t q = -1;
  obj_->GetScale().ReadPLUTotal(1, w, tp, q);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(tp, 0);
  EXPECT_EQ(q, 0);
}

// A refused PLU ends the range, and the host is told: the PLUs after it keep their totals.
TEST_P(CasLp16, RefusedPluEndsTheClearingWithAnError) {
  for (uint16_t plu : {1, 2, 3}) scale_->SetPluTotals(plu, {100, 200, 3});
  scale_->RefusePlu(2);
  obj_->SetFirstRecord(1);
  obj_->SetLastRecord(3);
  ExpectError(err::BadPlu, Ru("Неверный номер PLU (3)"), [this] { obj_->ClearPLUTotal(); });
  EXPECT_EQ(emu::Hex(Received()), "01 92 01 00 00 00 01 92 02 00 00 00");
  EXPECT_EQ(scale_->PluTotals(1).count, 0u);
  EXPECT_EQ(scale_->PluTotals(3).count, 3u);
}

TEST_P(CasLp16, ClockGoesAsDigitPairs) {
  obj_->SetDay(5);
  obj_->SetMonth(3);
  obj_->SetYear(2024);
  obj_->SetDate();
  EXPECT_EQ(emu::Hex(Received()), "01 99 00 05 00 03 02 04");
  obj_->SetHour(13);
  obj_->SetMinute(7);
  obj_->SetSecond(59);
  obj_->SetTime();
  EXPECT_EQ(emu::Hex(Received()), "01 9A 01 03 00 07 05 09");
  ASSERT_TRUE(scale_->Date() && scale_->Time());

  obj_->SetDay(45);
  ExpectError(err::BadDate, Ru("Неверная дата"), [this] { obj_->SetDate(); });
  obj_->SetHour(24);
  ExpectError(err::BadTime, Ru("Неверное время"), [this] { obj_->SetTime(); });
}

// Each failure of the dialogue ends within its time-out with its error, and the next operation
// starts clean.
TEST_P(CasLp16, FailuresEndWithTheirErrorWithinTheTimeOut) {
  const int clearAllRefused = Serial() ? err::ScaleNotReady : err::BadPlu;
  // A whole reply for PLU 9 where PLU 8 was asked for; one with a code byte that is no digit.
  std::string otherPlu = Bytes({0x09, 0x00}) + Zeros(98);
  std::string notDigit = Bytes({0x08, 0x00, 0, 0, 0x0A}) + Zeros(95);
  struct Case {
    const char* script;
    const char* operation;
    int error;
    std::string bytes = {};  // a value fault's reply, where the script has none
  } cases[] = {
      {"echo wrong", "status", err::NoConnection},
      {"ready value 00", "status", err::UnknownHardwareError},
      {"echo silence", "weight", NoReply()},
      {"ready short", "status", NoReply()},
      {"weight.ack value 00", "weight", err::UnknownHardwareError},
      {"weight.reply short", "weight", NoReply()},
      {"read.ack value 00", "read", err::BadPlu},
      {"read.reply short", "read", NoReply()},
      {"read.reply value", "read", err::BadPlu, otherPlu},
      {"read.reply value", "read", err::ReceiveError, notDigit},
      {"write.ack value 00", "write", err::UnknownHardwareError},
      {"write.ack silence", "write", NoReply()},
      {"message.ack value 00", "message", err::UnknownHardwareError},
      {"total.ack value 00", "total", err::BadPlu},
      {"total.reply short", "total", NoReply()},
      {"clearall.ack value 00", "clearall", clearAllRefused},
      {"clearplu.ack value 00", "clearplu", err::BadPlu},
      {"date.ack value 00", "date", err::BadDate},
      {"time.ack value 00", "time", err::BadTime},
  };
  std::map<std::string, std::function<void()>> operations = {
      {"status", [this] { obj_->GetStatus(); }},       {"weight", [this] { obj_->ReadWeight(); }},
      {"read", [this] { obj_->ReadWare(); }},          {"write", [this] { obj_->WriteWare(); }},
      {"message", [this] { obj_->WriteMessage(); }},   {"total", [this] { obj_->ReadGrandTotal(); }},
      {"clearall", [this] { obj_->ClearAllTotal(); }}, {"clearplu", [this] { obj_->ClearPLUTotal(); }},
      {"date", [this] { obj_->SetDate(); }},           {"time", [this] { obj_->SetTime(); }},
  };
  obj_->SetDay(1), obj_->SetMonth(2), obj_->SetYear(24);
  obj_->SetFirstRecord(8), obj_->SetLastRecord(8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    if (c.bytes.empty()) {
      AddFaults(c.script);
    } else {
      std::vector<Fault> faults;
      std::string error;
      ASSERT_TRUE(emu::ParseFaults(std::string(c.script) + " 00", faults, error)) << error;
      faults[0].bytes = c.bytes;
      scale_->AddFaults(faults);
    }
    Goods() = TVNCustomWareRec{};
    Goods().PLU = 8;
    Goods().Name1 = "kept";
    auto start = Clock::now();
    ExpectError(c.error, "", operations.at(c.operation));
    EXPECT_LT(Clock::now() - start, Bound());
    EXPECT_EQ(scale_->PendingFaults(), 0u);
    if (std::string(c.operation) == "read") {
      EXPECT_EQ(Goods().Name1, "");  // cleared by the driver object only
    }
    LetTheScaleSettle();
    obj_->GetStatus();  // the next request starts afresh
    Received();
  }
}

// A reply that comes after its request gave up never answers the next one.
TEST_P(CasLp16, LateReplyNeverAnswersTheNextRequest) {
  CasLp16Emulator::Body b{};
  b[6] = 'A';
  scale_->SetPlu(8, b);
  b[6] = 'B';
  scale_->SetPlu(9, b);
  // Half of PLU 8's reply, then the rest well after the driver has stopped waiting.
  scale_->GapMs = Serial() ? kReadTimeOutMs + 300 : 3 * kRecvWaitMs + 300;
  AddFaults("read.reply gap");
  Goods().PLU = 8;
  ExpectError(NoReply(), "", [this] { obj_->ReadWare(); });
  std::this_thread::sleep_for(milliseconds(scale_->GapMs));
  LetTheScaleSettle();
  Goods().PLU = 9;
  obj_->ReadWare();
  EXPECT_EQ(Goods().PLU, 9);
  EXPECT_EQ(Goods().Name1, "B");
}

// A reply in two pieces: the TCP driver gathers them; the serial line's interval time-out ends
// the read.
TEST_P(CasLp16, SplitReply) {
  scale_->GapMs = 100;
  AddFaults("read.reply gap");
  Goods().PLU = 8;
  if (Serial()) {
    ExpectError(err::NoConnection, "", [this] { obj_->ReadWare(); });
    return;
  }
  Tcp()->RecvWaitMs = 1000;
  obj_->ReadWare();
  EXPECT_EQ(Goods().PLU, 8);
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "CASLP16: Read 50"), 1);
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "CASLP16: Read 100"), 1);
}

using CasLp16Tcp = CasLp16;
INSTANTIATE_TEST_SUITE_P(Transport, CasLp16Tcp, testing::Values(Transport::Tcp),
                         [](const testing::TestParamInfo<Transport>&) { return std::string("Tcp"); });

// Every byte each way is logged: the writes and reads with the date-time column, the rest with
// the delta column only.
TEST_P(CasLp16Tcp, StatusLogsEveryTransfer) {
  obj_->GetStatus();
  std::vector<std::string> got;
  for (const auto& line : test::SplitLines(LogContent())) {
    size_t at = line.find("CASLP16: ");
    if (at != std::string::npos) got.push_back(line.substr(at));
  }
  std::vector<std::string> expected = {
      "CASLP16: Writing (1) : 01 ", "CASLP16: Written 1",        "CASLP16: Reading 1", "CASLP16: Read 1",
      "CASLP16: Read Data: 01 ",    "CASLP16: Reading 1",        "CASLP16: Read 1",    "CASLP16: Read Data: 80 ",
  };
  EXPECT_EQ(got, expected);
}

TEST_P(CasLp16Tcp, ConnectionOpensOnFirstUseAndStays) {
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "TCPConnect " + scale_->Address()), 0);
  obj_->GetStatus();
  obj_->ReadWeight();
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "TCPConnect " + scale_->Address()), 1);
  EXPECT_EQ(emu::Hex(Received()), "01 01 89");
}

TEST_P(CasLp16Tcp, SilentScaleEndsAfterThreeWaits) {
  AddFaults("echo silence");
  auto start = Clock::now();
  ExpectError(err::ScaleNotReady, Ru("Весы не готовы к обмену информацией"), [this] { obj_->GetStatus(); });
  auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, milliseconds(3 * kRecvWaitMs - 50));
  EXPECT_LT(elapsed, Bound());
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "CASLP16: Read 0"), 3);
}

// A connection that breaks half-way through a reply: the driver makes a new one, but the rest of
// the reply is not awaited on it; the request fails, and the next starts clean on the new one.
TEST_P(CasLp16Tcp, DroppedConnectionNeverCarriesATransferOver) {
  Tcp()->RecvWaitMs = 2000;
  for (auto [request, point, keep] : {std::tuple{"read", "reply", size_t{60}}, {"read", "ack", size_t{0}}}) {
    SCOPED_TRACE(std::string(request) + "." + point);
    scale_->DropAt(request, point, keep);
    Goods().PLU = 8;
    auto start = Clock::now();
    ExpectError(err::ScaleNotReady, "", [this] { obj_->ReadWare(); });
    EXPECT_LT(Clock::now() - start, milliseconds(1500));  // not one wait more for the rest
    EXPECT_TRUE(obj_->GetEnabled());
    Received();
    Goods().PLU = 8;
    obj_->ReadWare();
    EXPECT_EQ(emu::Hex(Received()), "01 81 08 00 00 00");
    EXPECT_EQ(Goods().PLU, 8);
  }
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "TCPConnect " + scale_->Address()), 3);
}

// A scale that closed the kept connection after answering gets a new one before the next request.
TEST_P(CasLp16Tcp, ConnectionClosedBetweenOperationsIsReopened) {
  scale_->SetWeight(5, 0, 0);
  scale_->DropAt("weight", "reply", 15);
  obj_->ReadWeight();
  EXPECT_EQ(obj_->GetWeight(), 0.005);
  std::this_thread::sleep_for(milliseconds(100));
  obj_->ReadWeight();
  EXPECT_EQ(obj_->GetWeight(), 0.005);
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "TCPConnect " + scale_->Address()), 2);
}

TEST_P(CasLp16Tcp, NoScaleOnTheAddress) {
  std::string address;
  {
    auto gone = emu::MakeTcpLink(0);
    address = gone->Address();
  }
  obj_->SetEnabled(0);
  obj_->SetScaleAddress(address);
  obj_->SetEnabled(-1);
  EXPECT_TRUE(obj_->GetEnabled());  // switching on sends nothing
  auto start = Clock::now();
  ExpectError(err::NoConnection, "", [this] { obj_->GetStatus(); });
  EXPECT_LT(Clock::now() - start, milliseconds(3000));
  // Clearing an empty range still needs the scale: its absence is no success.
  obj_->SetFirstRecord(3);
  obj_->SetLastRecord(2);
  ExpectError(err::NoConnection, "", [this] { obj_->ClearPLUTotal(); });
}

TEST_P(CasLp16Tcp, AddressGoesToTheSocket) {
  obj_->SetEnabled(0);
  obj_->SetScaleAddress("192.168.0.5:5001");
  std::string s;
  obj_->GetScaleAddress(s);
  EXPECT_EQ(s, "192.168.0.5:5001");
  // A port beyond 16 bits would name another port.
  ExpectError(err::IllegalValue, "", [this] { obj_->SetScaleAddress("192.168.0.5:70000"); });
  obj_->GetScaleAddress(s);
  EXPECT_EQ(s, "192.168.0.5:5001");

  // A new address on a switched-on driver closes the kept connection; the driver stays on.
  obj_->SetScaleAddress(scale_->Address());
  obj_->SetEnabled(-1);
  obj_->GetStatus();
  obj_->SetScaleAddress(scale_->Address().substr(0, scale_->Address().find(':')) + ":1");
  EXPECT_TRUE(obj_->GetEnabled());
  EXPECT_EQ(Received(), Bytes({0x01}));
}

// The network driver over lines in memory, whose far end is a scale that answers the selection
// of device 1 and acknowledges each record; its connection can be made to fail at a given write.
class CasLp16TcpMemory : public test::ProcessLogTest {
 protected:
  struct Sent {
    int connection;  // which connection, counted from 1
    std::string bytes;
  };

  void SetUp() override {
    test::ProcessLogTest::SetUp();
    peer_.OnWrite = [this](const std::string& bytes) { Answer(bytes); };
    obj_ = std::make_unique<TVNObj>(nullptr, nullptr, &lines_);
    obj_->SetModel(4);
    obj_->SetPortNumber(99);
    obj_->SetScaleAddress("10.0.0.5:5001");
    obj_->SetEnabled(-1);
  }

  void TearDown() override {
    obj_.reset();
    test::ProcessLogTest::TearDown();
  }

  void Answer(const std::string& bytes) {
    sent_.push_back({peer_.Connects(), bytes});
    if (bytes == Bytes({0x01})) {
      peer_.Reply(Bytes({0x01, 0x80}));
    } else if (bytes.size() == 5 && bytes[0] == '\x82' && dropAfterHeader_) {
      dropAfterHeader_ = false;
      peer_.Push(test::MemoryPeer::Kind::Drop);  // the body's write meets a broken connection
    } else if (bytes.size() == TCASLP16::kBodySize) {
      peer_.Reply(Bytes({0xAA}));
    }
  }

  TVNCustomWareRec& Goods() { return obj_->GetWare().Rec(); }

  test::MemoryPeer peer_;
  test::MemoryLines lines_{peer_};
  std::unique_ptr<TVNObj> obj_;
  std::vector<Sent> sent_;
  bool dropAfterHeader_ = false;
};

// A connection that breaks after the header, during the record's body: the record is not
// finished over a new connection, the write fails, and the next request goes whole on a new one.
TEST_F(CasLp16TcpMemory, WriteBrokenDuringTheBodyFailsAndTheNextRequestStartsClean) {
  Goods().PLU = 8;
  Goods().Name1 = "Old";
  dropAfterHeader_ = true;
  ExpectError(err::TransmitError, Ru("Ошибка при передаче данных(write)"), [this] { obj_->WriteWare(); });
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0].connection, 1);
  EXPECT_EQ(emu::Hex(sent_[0].bytes), "01");
  EXPECT_EQ(sent_[1].connection, 1);
  EXPECT_EQ(emu::Hex(sent_[1].bytes), "82 08 00 00 00");
  EXPECT_TRUE(obj_->GetEnabled());

  sent_.clear();
  Goods() = TVNCustomWareRec{};
  Goods().PLU = 9;
  Goods().Name1 = "New";
  const TCASLP16::Body body = TCASLP16::EncodePLU(Goods());
  obj_->WriteWare();
  std::string written;
  for (const auto& s : sent_) {
    EXPECT_EQ(s.connection, 2) << emu::Hex(s.bytes);
    written += s.bytes;
  }
  EXPECT_EQ(emu::Hex(written), emu::Hex(Bytes({0x01, 0x82, 0x09, 0x00, 0x00, 0x00}) + Str(body)));
  EXPECT_EQ(peer_.Connects(), 2);
}

}  // namespace
}  // namespace vnkm
