// Both ACOM NETS drivers through the driver object against the emulated scale: the Ethernet driver
// on loopback TCP (reaching the scale's port through the port variable), the serial driver on its
// line at even parity. Every byte is checked on the scale's side, which also finds fault with any
// frame it cannot take; the driver's pauses are read off the injected clock.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <thread>

#include "common/LogFixture.h"
#include "core/VNObject.h"
#include "core/VN_Type.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/acom/AcomNetsCodec.h"
#include "drivers/acom/AcomTestSupport.h"
#include "drivers/acom/vnScale_ACOM_NETS.h"
#include "drivers/acom/vnScale_ACOM_NETS_TCP.h"
#include "emulators/acom/AcomEmulator.h"

namespace vnkm {
namespace {

using namespace acomtest;
using emu::AcomEmulator;
using emu::Hex;
using test::Ru;
using Wire = AcomEmulator::Wire;
using Record = AcomEmulator::Record;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kCom = 221;
// The drivers' waits for the scale, lowered from their 4000 ms.
constexpr uint32_t kWaitMs = 300;
constexpr int32_t kBaud115200 = 18;

std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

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

Record CheeseHeld() {
  Record r;
  r.group = 12;
  r.plu = 1;
  r.price = 115;
  r.itemCode = 123456;
  r.shelfLife = 30;
  r.tare = 250;
  r.packageType = '1';
  r.name1 = Ru("Сыр");
  return r;
}

const std::string kCheeseRight = std::string("12") + "       1" + "     115" + "123456" + "000" + " 30" + "  " + "0" +
                                 "  250" + "1" + "0" + Padded(Ru("Сыр"), 28) + std::string(28, ' ');
const std::string kCheeseLeft = std::string("12") + "1       " + "115     " + "123456" + "000" + "30 " + "  " + "0" +
                                "250  " + "1" + "0" + Padded(Ru("Сыр"), 28) + std::string(28, ' ');

std::string WireName(const testing::TestParamInfo<Wire>& info) {
  return info.param == Wire::Ethernet ? "Ethernet" : "Serial";
}

class AcomDriver : public test::ProcessLogTest, public testing::WithParamInterface<Wire> {
 protected:
  void SetUp() override {
    test::ProcessLogTest::SetUp();
    scale_ = std::make_unique<AcomEmulator>(Ethernet() ? emu::MakeTcpLink(0) : emu::MakeSerialPeerLink(kCom),
                                            GetParam());
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 150;
    scale_->Start();
    obj_ = std::make_unique<TVNObj>(nullptr);
    if (Ethernet()) {
      const std::string address = scale_->Address();
      port_ = std::make_unique<test::ScopedEnvironmentVar>(TACOM_TCP::kPortVariable,
                                                           address.substr(address.find(':') + 1));
      obj_->SetModel(6);
      obj_->SetPortNumber(99);
      obj_->SetScaleAddress("127.0.0.1:5000");
      ASSERT_NE(Tcp(), nullptr);
      Tcp()->TimeOutMs = kWaitMs;
    } else {
      obj_->SetModel(7);
      obj_->SetPortNumber(1000 + kCom);
      obj_->SetBaudRate(kBaud115200);
      ASSERT_NE(Rs(), nullptr);
      Rs()->ReadTimeOutMs = kWaitMs;
    }
    obj_->SetEnabled(-1);
    ASSERT_TRUE(obj_->GetEnabled());
    pauses_.ClearPauses();
  }

  void TearDown() override {
    obj_.reset();
    scale_.reset();
    port_.reset();
    test::ProcessLogTest::TearDown();
  }

  static bool Ethernet() { return GetParam() == Wire::Ethernet; }
  TACOM_TCP* Tcp() { return dynamic_cast<TACOM_TCP*>(&obj_->GetScale()); }
  TACOM_RS* Rs() { return dynamic_cast<TACOM_RS*>(&obj_->GetScale()); }
  TVNCustomWareRec& Goods() { return obj_->GetWare().Rec(); }
  int32_t Model() const { return ModelNumber(Ethernet() ? 6 : 7); }

  // The frames of the exchanges with PLU 1 on this wire.
  static std::string WriteFrame() {
    return Ethernet() ? STX + "098" + "02" + "01" + kCheeseRight + "238" + ETX + CR
                      : ESC + "00" + " 96" + kCheeseLeft + "87" + CR;
  }
  static std::string ReadRequest(int32_t plu = 1) {
    return Ethernet() ? acom::EthernetReadRequest(plu) : acom::SerialReadRequest(plu);
  }
  static std::string ClearFrame() {
    return Ethernet() ? STX + "010" + "13" + "0100000000" + "  1" + ETX + CR : ESC + "08" + CR;
  }
  // The bytes of a whole read of a held PLU, from the driver.
  static std::string WholeRead(int32_t plu = 1) { return ENQ + ReadRequest(plu) + ACK + (Ethernet() ? EOT : ""); }

  // Until the scale has taken in all the driver sent: its transcript stands still for 50 ms.
  void AwaitQuiet() {
    std::string all = scale_->Log().FromDriver();
    for (int quiet = 0; quiet < 5;) {
      test::SleepMs(10);
      std::string now = scale_->Log().FromDriver();
      quiet = now == all ? quiet + 1 : 0;
      all = now;
    }
  }

  // What the scale received since the last call.
  std::string Received() {
    AwaitQuiet();
    std::string all = scale_->Log().FromDriver();
    scale_->Log().Clear();
    return all;
  }

  std::string AllComplaints() const {
    std::string all;
    for (const auto& c : scale_->Complaints()) all += c + "\n";
    return all;
  }

  // What the scale heard on a connection, by the names of its history.
  std::vector<std::string> Heard(int connection) {
    AwaitQuiet();
    std::vector<std::string> whats;
    for (const auto& h : scale_->History())
      if (h.connection == connection) whats.push_back(h.what);
    return whats;
  }

  void AddFaults(const std::string& script) {
    std::vector<emu::Fault> faults;
    std::string error;
    ASSERT_TRUE(emu::ParseFaults(script, faults, error)) << error;
    scale_->AddFaults(faults);
  }

  // Lets the scale give up an exchange the driver abandoned, as a real one would before the next.
  void LetTheScaleSettle() { std::this_thread::sleep_for(milliseconds(scale_->PartWaitMs + 100)); }

  PauseClock pauses_;
  std::unique_ptr<AcomEmulator> scale_;
  std::unique_ptr<test::ScopedEnvironmentVar> port_;
  std::unique_ptr<TVNObj> obj_;
};

INSTANTIATE_TEST_SUITE_P(Wires, AcomDriver, testing::Values(Wire::Ethernet, Wire::Serial), WireName);

class AcomEthernetDriver : public AcomDriver {};
INSTANTIATE_TEST_SUITE_P(Wire, AcomEthernetDriver, testing::Values(Wire::Ethernet), WireName);
class AcomSerialDriver : public AcomDriver {};
INSTANTIATE_TEST_SUITE_P(Wire, AcomSerialDriver, testing::Values(Wire::Serial), WireName);

TEST_P(AcomDriver, WrittenRecordArrivesByteForByteAndReadsBack) {
  Goods() = Cheese();
  obj_->WriteWare();
  EXPECT_EQ(Hex(Received()), Hex(ENQ + WriteFrame() + EOT));
  EXPECT_EQ(scale_->Plu(1), CheeseHeld());
  EXPECT_TRUE(pauses_.Pauses().empty());

  obj_->GetWare().Clear();
  Goods().PLU = 1;
  Goods().Model = 0;
  obj_->ReadWare();
  EXPECT_EQ(Hex(Received()), Hex(WholeRead()));
  const TVNCustomWareRec& r = Goods();
  EXPECT_EQ(r.Model, Model());
  EXPECT_EQ(r.PLU, 1);
  EXPECT_EQ(r.Price, 1.15);
  EXPECT_EQ(r.ItemCode, 123456);
  EXPECT_EQ(r.ShelfLife, 30);
  EXPECT_EQ(r.Tare, 0.25);
  EXPECT_EQ(r.Name1, Ru("Сыр"));
  EXPECT_EQ(r.Name2, "");
  // The serial driver reads the group back; neither reads the package type.
  EXPECT_EQ(r.GroupCode, Ethernet() ? 0 : 12);
  EXPECT_EQ(r.PackageType, 0);
  // The read's pauses: 100 ms at its end, and on the serial line 30 ms before the ACK.
  EXPECT_EQ(pauses_.Pauses(), (Ethernet() ? std::vector<uint32_t>{100} : std::vector<uint32_t>{30, 100}));
  EXPECT_EQ(AllComplaints(), "");
  EXPECT_EQ(scale_->Completed(), 2);
}

// Records at the edges of their fields land as the scale reads them and come back equal.
TEST_P(AcomDriver, RecordsAtTheirLimitsGoAndComeBackEqual) {
  TVNCustomWareRec full;
  full.GroupCode = 99;
  full.PLU = 99999999;
  full.Price = 999999.99;
  full.ItemCode = 999999;
  full.ShelfLife = 999;
  full.Tare = 99.999;
  full.PackageType = 9;
  full.Name1 = std::string(30, 'N');
  full.Name2 = Ru("Молоко пастеризованное, 3,2% жирности");
  TVNCustomWareRec low;
  low.GroupCode = -9;
  low.PLU = 0;
  low.Price = -99999.99;
  low.ItemCode = -99999;
  low.ShelfLife = -99;
  low.Tare = -9.999;
  scale_->SetPluRange(-9999999, 99999999);
  for (const auto& sent : {full, low}) {
    SCOPED_TRACE(sent.PLU);
    Goods() = sent;
    obj_->WriteWare();
    auto held = scale_->Plu(sent.PLU);
    ASSERT_TRUE(held) << AllComplaints();
    EXPECT_EQ(held->price, std::llround(sent.Price * 100));
    EXPECT_EQ(held->tare, std::llround(sent.Tare * 1000));
    obj_->GetWare().Clear();
    Goods().PLU = sent.PLU;
    obj_->ReadWare();
    EXPECT_EQ(Goods().Price, sent.Price);
    EXPECT_EQ(Goods().Tare, sent.Tare);
    EXPECT_EQ(Goods().ItemCode, sent.ItemCode);
    EXPECT_EQ(Goods().ShelfLife, sent.ShelfLife);
    EXPECT_EQ(Goods().GroupCode, Ethernet() ? 0 : sent.GroupCode);
    EXPECT_EQ(Goods().Name1, sent.Name1.substr(0, 28));
    EXPECT_EQ(Goods().Name2, sent.Name2.substr(0, 28));
  }
  EXPECT_EQ(AllComplaints(), "");
}

TEST_P(AcomDriver, ValuesThatDoNotFitAreRefusedBeforeAnyByteIsSent) {
  struct Case {
    const char* what;
    std::function<void(TVNCustomWareRec&)> change;
    int error;
  } cases[] = {
      {"a PLU of nine digits", [](auto& r) { r.PLU = 123456789; }, err::PluOutOfRange},
      {"a price of nine digits", [](auto& r) { r.Price = 1000000; }, err::BadPrice},
      {"an item code of seven digits", [](auto& r) { r.ItemCode = 1234567; }, err::BadItemCode},
      {"a shelf life of four digits", [](auto& r) { r.ShelfLife = 1000; }, err::BadShelfLife},
      {"a group of three digits", [](auto& r) { r.GroupCode = 100; }, err::IllegalValue},
      {"a tare of six digits", [](auto& r) { r.Tare = 100; }, err::IllegalValue},
      {"a package type of two digits", [](auto& r) { r.PackageType = 12; }, err::IllegalValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Goods() = Cheese();
    c.change(Goods());
    ExpectError(c.error, ErrorText(c.error), [this] { obj_->WriteWare(); });
    EXPECT_EQ(Received(), "");
  }
  // A read never asks for another PLU than the one the host named.
  Goods().PLU = 123456789;
  ExpectError(err::PluOutOfRange, Ru("ПЛУ вне диапазона"), [this] { obj_->ReadWare(); });
  EXPECT_EQ(Received(), "");
  EXPECT_EQ(scale_->PluCount(), 0u);
}

TEST_P(AcomDriver, ClearEmptiesTheScaleAndItsRefusalsAreErrors) {
  scale_->SetPlu(CheeseHeld());
  obj_->ClearPLU();
  EXPECT_EQ(Hex(Received()), Hex(ENQ + ClearFrame() + EOT));
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_EQ(scale_->Clears(), 1);
  struct {
    char answer;
    int error;
    std::string text;
  } refusals[] = {{'\x19', err::PluOutOfRange, Ru("ПЛУ вне диапазона")}, {'\x07', err::Unknown, Ru("Неопознанная ошибка")}};
  for (const auto& r : refusals) {
    SCOPED_TRACE(static_cast<int>(r.answer));
    scale_->SetAnswer("clear", r.answer);
    ExpectError(r.error, r.text, [this] { obj_->ClearPLU(); });
    // The exchange is closed whatever the answer.
    EXPECT_EQ(Hex(Received()), Hex(ENQ + ClearFrame() + EOT));
  }
  EXPECT_EQ(scale_->Clears(), 1);
  EXPECT_EQ(AllComplaints(), "");
}

// A status is the handshake and EOT; what the family lacks answers error 12 and sends nothing.
TEST_P(AcomDriver, StatusWeightAndWhatTheFamilyLacks) {
  obj_->GetStatus();
  EXPECT_EQ(Hex(Received()), Hex(ENQ + EOT));
  obj_->ReadWeight();
  EXPECT_EQ(Hex(Received()), Hex(ENQ + EOT));
  EXPECT_EQ(obj_->GetWeight(), 0);
  EXPECT_EQ(obj_->GetUnitPrice(), 0);
  EXPECT_EQ(obj_->GetTotalPrice(), 0);

  obj_->GetMessage().Number = 1;
  obj_->GetMessage().SetLine(1, "text");
  if (Ethernet()) {
    ExpectError(err::NotSupported, "", [this] { obj_->WriteMessage(); });
  } else {
    obj_->WriteMessage();  // taken, and nothing goes to the scale
  }
  int32_t v[8];
  std::u16string d;
  ExpectError(err::NotSupported, "", [&] { obj_->GetDeviceMetrics(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], d); });
  ExpectError(err::NotSupported, "", [&] { obj_->GetScale().GetDeviceMetrics(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], d); });
  const std::pair<const char*, std::function<void()>> lacking[] = {
      {"WriteSpecialOffer", [this] { obj_->WriteSpecialOffer(); }},
      {"ReadGrandTotal", [this] { obj_->ReadGrandTotal(); }},
      {"ClearAllTotal", [this] { obj_->ClearAllTotal(); }},
      {"ClearPLUTotal", [this] { obj_->ClearPLUTotal(); }},
      {"SetDate", [this] { obj_->SetDate(); }},
      {"SetTime", [this] { obj_->SetTime(); }},
  };
  for (const auto& [name, call] : lacking) {
    SCOPED_TRACE(name);
    ExpectError(err::NotSupported, Ru("Не поддерживается в данной версии оборудования"), call);
  }
  obj_->InitTransmission();
  obj_->ClearOutput();
  obj_->BeginReport();
  obj_->EndReport();
  EXPECT_EQ(Received(), "");
  EXPECT_EQ(AllComplaints(), "");
}

TEST_P(AcomDriver, MissingPlu) {
  Goods().PLU = 5;
  ExpectError(err::BadPlu, Ru("Неверный номер PLU"), [this] { obj_->ReadWare(); });
  if (Ethernet()) {
    // Three exchanges, each answered EOT (and one byte more), closed with EOT, then 2 s and EOT.
    const std::string one = ENQ + ReadRequest(5) + EOT + EOT;
    EXPECT_EQ(Hex(Received()), Hex(one + one + one));
    EXPECT_EQ(pauses_.Pauses(), (std::vector<uint32_t>{2000, 2000, 2000}));
  } else {
    // One exchange, nothing after the EOT.
    EXPECT_EQ(Hex(Received()), Hex(ENQ + ReadRequest(5)));
    EXPECT_TRUE(pauses_.Pauses().empty());
  }
  EXPECT_EQ(AllComplaints(), "");
}

// The refusal byte 0x19: the Ethernet driver gives up at once with 2022; the serial one tries three
// times and answers 2099.
TEST_P(AcomDriver, RecordRefusedWith19) {
  scale_->SetPluRange(2, 99);
  Goods() = Cheese();
  const std::string one = ENQ + WriteFrame() + EOT;
  if (Ethernet()) {
    ExpectError(err::PluOutOfRange, Ru("ПЛУ вне диапазона"), [this] { obj_->WriteWare(); });
    EXPECT_EQ(Hex(Received()), Hex(one));
  } else {
    ExpectError(err::UnknownHardwareError, Ru("Неизвестная ошибка оборудования(10)"), [this] { obj_->WriteWare(); });
    EXPECT_EQ(Hex(Received()), Hex(one + one + one));
  }
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_EQ(AllComplaints(), "");
}

// A busy scale answers NAK: no exchange is opened, so none is closed.
TEST_P(AcomDriver, BusyScale) {
  scale_->SetBusy(true);
  Goods() = Cheese();
  if (Ethernet()) {
    ExpectError(err::UnknownHardwareError,
                Ru("Неизвестная ошибка оборудования(10) \"Весы не готовы к обмену информацией(5)\""),
                [this] { obj_->WriteWare(); });
    EXPECT_EQ(Hex(Received()), Hex(ENQ + ENQ + ENQ));
    ExpectError(err::ScaleNotReady, Ru("Весы не готовы к обмену информацией(5)"), [this] { obj_->GetStatus(); });
    EXPECT_EQ(Hex(Received()), Hex(ENQ));
  } else {
    ExpectError(err::NoConnection, Ru("Нет связи"), [this] { obj_->GetStatus(); });
    EXPECT_EQ(Hex(Received()), Hex(ENQ + ENQ + ENQ));
    ExpectError(err::UnknownHardwareError, Ru("Неизвестная ошибка оборудования(10)"), [this] { obj_->WriteWare(); });
    EXPECT_EQ(Hex(Received()), Hex(std::string(9, ENQ[0])));
  }
  // Nothing of it stays with the connection.
  scale_->SetBusy(false);
  obj_->GetStatus();
  EXPECT_EQ(scale_->Connections(), Ethernet() ? 1 : 0);
  EXPECT_EQ(AllComplaints(), "");
}

// A silent scale: each wait ends at its time-out; the serial driver closes each try with EOT.
TEST_P(AcomDriver, SilentScale) {
  AddFaults(Ethernet() ? "handshake silence" : "handshake silence\nhandshake silence\nhandshake silence");
  auto start = Clock::now();
  if (Ethernet()) {
    ExpectError(err::ScaleNotReady, Ru("Весы не готовы к обмену информацией"), [this] { obj_->GetStatus(); });
    EXPECT_LT(Clock::now() - start, milliseconds(kWaitMs + 500));
    EXPECT_EQ(Hex(Received()), Hex(ENQ));
  } else {
    ExpectError(err::NoConnection, Ru("Нет связи"), [this] { obj_->GetStatus(); });
    EXPECT_GE(Clock::now() - start, milliseconds(3 * kWaitMs - 50));
    EXPECT_LT(Clock::now() - start, milliseconds(3 * kWaitMs + 1000));
    EXPECT_EQ(Hex(Received()), Hex(ENQ + EOT + ENQ + EOT + ENQ + EOT));
  }
  LetTheScaleSettle();
  scale_->Log().Clear();
  // The scale answers again; on Ethernet on a new connection, since the old one may still carry
  // the late answer.
  obj_->GetStatus();
  EXPECT_EQ(Hex(Received()), Hex(ENQ + EOT));
  EXPECT_EQ(scale_->Connections(), Ethernet() ? 2 : 0);
}

// Bytes left over from the last exchange are discarded before the next one opens.
TEST_P(AcomDriver, StaleBytesNeverAnswerTheNextExchange) {
  AddFaults("write.ack value 06 15");
  Goods() = Cheese();
  obj_->WriteWare();
  std::this_thread::sleep_for(milliseconds(50));
  obj_->GetStatus();
  EXPECT_EQ(Hex(Received()), Hex(ENQ + WriteFrame() + EOT + ENQ + EOT));
  EXPECT_EQ(scale_->Connections(), Ethernet() ? 1 : 0);
  EXPECT_EQ(AllComplaints(), "");
}

// A reply that says more than the receive buffer holds is refused before anything is read into it.
TEST_P(AcomDriver, OverLongLengthIsTheReceiveError) {
  scale_->SetPlu(CheeseHeld());
  AddFaults("read.length value 39 39 39");
  Goods().PLU = 1;
  if (Ethernet()) {
    ExpectError(err::ReceiveError, Ru("Ошибка при получении данных"), [this] { obj_->ReadWare(); });
    LetTheScaleSettle();
    // The rest of that reply is never taken for the next one: a new connection carries it.
    obj_->GetWare().Clear();
    Goods().PLU = 1;
    obj_->ReadWare();
    EXPECT_EQ(scale_->Connections(), 2);
  } else {
    // One failed attempt, the recovery once the line has gone quiet, then the record.
    obj_->ReadWare();
    auto history = scale_->History();
    ASSERT_GE(history.size(), 4u);
    EXPECT_EQ(history[2].what, "ENQ");  // the recovery's
    EXPECT_GE(history[2].quietMs, static_cast<int64_t>(kWaitMs) - 20);
    EXPECT_EQ(pauses_.Pauses(), (std::vector<uint32_t>{2000, 30, 100}));
  }
  EXPECT_EQ(Goods().Price, 1.15);
  EXPECT_EQ(Goods().Name1, Ru("Сыр"));
}

// A record text longer than a record: the names stay at their places; on the serial line a payload
// beyond its 253 bytes is refused on every attempt.
TEST_P(AcomDriver, LongRecordText) {
  std::string text = (Ethernet() ? kCheeseRight : kCheeseLeft) + std::string(204, 'L');
  scale_->SetPluText(1, text);
  Goods().PLU = 1;
  if (Ethernet()) {
    obj_->ReadWare();
    EXPECT_EQ(Goods().Name1, Ru("Сыр"));
    EXPECT_EQ(Goods().Name2, "");
    EXPECT_EQ(Goods().Price, 1.15);
  } else {
    ExpectError(err::NoConnection, Ru("Нет связи"), [this] { obj_->ReadWare(); });
    EXPECT_EQ(Goods().Name1, "");
  }
}

// A reply in parts: the Ethernet driver gathers them; on the serial line the device's interval
// time-out ends a read whose bytes pause for longer.
TEST_P(AcomDriver, ReplyInParts) {
  scale_->SetPlu(CheeseHeld());
  scale_->PartPauseMs = 80;
  Goods().PLU = 1;
  if (Ethernet()) {
    obj_->ReadWare();
    EXPECT_EQ(Goods().Name1, Ru("Сыр"));
  } else {
    ExpectError(err::NoConnection, Ru("Нет связи"), [this] { obj_->ReadWare(); });
  }
}

// Between BeginAdd and EndAdd, and inside a report, every operation goes at once over the one
// connection, which stays usable for the next.
TEST_P(AcomDriver, BatchAndReportKeepTheirConnection) {
  scale_->SetPlu(CheeseHeld());
  obj_->BeginAdd();
  for (int32_t plu : {2, 3}) {
    Goods() = Cheese();
    Goods().PLU = plu;
    obj_->WriteWare();
  }
  obj_->GetStatus();
  obj_->ReadWeight();
  Goods() = Cheese();
  Goods().PLU = 4;
  obj_->WriteWare();
  obj_->EndAdd();
  EXPECT_EQ(scale_->PluCount(), 4u);
  obj_->BeginReport();
  obj_->GetWare().Clear();
  Goods().PLU = 4;
  obj_->ReadWare();
  obj_->GetStatus();
  obj_->ClearPLU();
  obj_->EndReport();
  Goods() = Cheese();
  obj_->WriteWare();
  EXPECT_EQ(scale_->PluCount(), 1u);
  EXPECT_EQ(scale_->Connections(), Ethernet() ? 1 : 0);
  EXPECT_EQ(AllComplaints(), "");
}

// Switching off ends the work with the scale before the connection closes.
TEST_P(AcomEthernetDriver, EndOfWorkBeforeTheConnectionCloses) {
  obj_->SetEnabled(0);
  EXPECT_FALSE(obj_->GetEnabled());
  EXPECT_EQ(Hex(Received()), Hex(ENQ + STX + "002" + "18" + "00" + "  0" + ETX + CR));
  EXPECT_EQ(scale_->EndsOfWork(), 1);
  EXPECT_EQ(pauses_.Pauses(), (std::vector<uint32_t>{200, 1500}));
  obj_->SetEnabled(-1);
  obj_->GetStatus();
  EXPECT_EQ(scale_->Connections(), 2);
  EXPECT_EQ(Heard(2), (std::vector<std::string>{"ENQ", "EOT"}));
  EXPECT_EQ(AllComplaints(), "");
}

// A scale that does not acknowledge the end of work is left all the same, at its time-out.
TEST_P(AcomEthernetDriver, EndOfWorkUnanswered) {
  AddFaults("end.ack silence");
  auto start = Clock::now();
  obj_->SetEnabled(0);
  EXPECT_LT(Clock::now() - start, milliseconds(kWaitMs + 500));
  EXPECT_FALSE(obj_->GetEnabled());
  EXPECT_EQ(pauses_.Pauses(), std::vector<uint32_t>{1500});
}

// The end of work waits for its ACK through at most ten bytes; a time-out ends it at once.
TEST_P(AcomEthernetDriver, EndOfWorkTakesUpToTenBytesForItsAck) {
  struct {
    const char* answer;
    std::vector<uint32_t> pauses;
  } cases[] = {
      {"15 15 06", {200, 1500}},
      {"15 15 15 15 15 15 15 15 15 15", {200, 1500}},  // the tenth byte ends it, ACK or not
      {"15 15", {1500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    AddFaults(std::string("end.ack value ") + c.answer);
    pauses_.ClearPauses();
    auto start = Clock::now();
    obj_->SetEnabled(0);
    EXPECT_LT(Clock::now() - start, milliseconds(kWaitMs + 500));
    EXPECT_FALSE(obj_->GetEnabled());
    EXPECT_EQ(pauses_.Pauses(), c.pauses);
    obj_->SetEnabled(-1);
  }
  EXPECT_EQ(scale_->EndsOfWork(), 3);
}

// The port is the scale's own; the text's port is not used.
TEST_P(AcomEthernetDriver, AddressKeepsTheScalePort) {
  std::string s;
  obj_->GetScaleAddress(s);
  EXPECT_EQ(s, scale_->Address());
  obj_->SetEnabled(0);
  port_.reset();
  obj_->SetScaleAddress("192.168.0.10:4001");
  obj_->GetScaleAddress(s);
  EXPECT_EQ(s, "192.168.0.10:5000");
  // Only a port of 1 to 65535 takes the place of 5000.
  for (const char* value : {"0", "65536", "50x", "-1"}) {
    SCOPED_TRACE(value);
    test::ScopedEnvironmentVar port(TACOM_TCP::kPortVariable, value);
    EXPECT_EQ(TACOM_TCP::ScalePort(), 5000);
  }
  // A text without a colon leaves the host empty: the address is the text kept.
  obj_->GetScale().SetScaleAddress("192.168.0.11");
  obj_->GetScaleAddress(s);
  EXPECT_EQ(s, "192.168.0.11");
}

// The address of a switched-on driver: the connection is closed and opened to the new host.
TEST_P(AcomEthernetDriver, NewAddressReconnects) {
  obj_->SetScaleAddress("127.0.0.1:4001");
  EXPECT_TRUE(obj_->GetEnabled());
  obj_->GetStatus();
  EXPECT_EQ(scale_->Connections(), 2);
  EXPECT_EQ(Heard(2), (std::vector<std::string>{"ENQ", "EOT"}));
}

// A late answer of a write that timed out never answers its retry: the retry starts on a new
// connection, where the answer of the old one cannot come.
TEST_P(AcomEthernetDriver, LateAnswerNeverAnswersTheRetry) {
  scale_->GapMs = kWaitMs + 150;
  AddFaults("write.ack gap");
  Goods() = Cheese();
  obj_->WriteWare();
  EXPECT_EQ(scale_->Connections(), 2);
  auto first = Heard(1);
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[0], "ENQ");
  EXPECT_EQ(first[1], "write");
  EXPECT_EQ(Heard(2), (std::vector<std::string>{"ENQ", "write", "EOT"}));
  EXPECT_EQ(AllComplaints(), "");
}

// Nor does a late reply answer the next read: the record read is the one asked for.
TEST_P(AcomEthernetDriver, LateReplyNeverAnswersTheNextRead) {
  Record eight = CheeseHeld(), nine = CheeseHeld();
  eight.plu = 8, eight.name1 = "eight";
  nine.plu = 9, nine.name1 = "nine";
  scale_->SetPlu(eight);
  scale_->SetPlu(nine);
  scale_->GapMs = kWaitMs + 150;
  AddFaults("read.record gap");
  Goods().PLU = 8;
  ExpectError(err::ScaleNotReady, Ru("Весы не готовы к обмену информацией"), [this] { obj_->ReadWare(); });
  obj_->GetWare().Clear();
  Goods().PLU = 9;
  obj_->ReadWare();
  EXPECT_EQ(Goods().Name1, "nine");
  EXPECT_EQ(scale_->Connections(), 2);
}

// A connection broken half-way through a reply: the read fails, the next operation reconnects
// with the reconnect's pauses and goes whole on the new connection.
TEST_P(AcomEthernetDriver, DropInTheMiddleOfAReply) {
  scale_->SetPlu(CheeseHeld());
  scale_->DropAt("read", "record", 20);
  Goods().PLU = 1;
  ExpectError(err::ScaleNotReady, "", [this] { obj_->ReadWare(); });
  EXPECT_TRUE(obj_->GetEnabled());
  Received();
  obj_->GetWare().Clear();
  Goods().PLU = 1;
  obj_->ReadWare();
  EXPECT_EQ(Goods().Name1, Ru("Сыр"));
  EXPECT_EQ(Hex(Received()), Hex(WholeRead()));
  EXPECT_EQ(pauses_.Pauses(), (std::vector<uint32_t>{1500, 3000, 100}));
  EXPECT_EQ(scale_->Connections(), 2);
  EXPECT_EQ(AllComplaints(), "");
}

// A connection broken while the record goes: no byte of the old frame goes on the new connection;
// the next attempt opens its own exchange there.
TEST_P(AcomEthernetDriver, DropInTheMiddleOfAWrite) {
  scale_->DropAt("write", "frame");
  Goods() = Cheese();
  obj_->WriteWare();
  EXPECT_EQ(scale_->Connections(), 2);
  EXPECT_EQ(Heard(1), (std::vector<std::string>{"ENQ"}));
  EXPECT_EQ(Heard(2), (std::vector<std::string>{"ENQ", "write", "EOT"}));
  EXPECT_EQ(scale_->Plu(1), CheeseHeld());
  EXPECT_EQ(pauses_.Pauses(), (std::vector<uint32_t>{1500, 3000}));
  EXPECT_EQ(AllComplaints(), "");
}

// The line goes away under a write: every attempt fails, within its waits, and the host hears 2099.
TEST_P(AcomSerialDriver, HangUpIsAFailureNeverSuccess) {
  AddFaults("write.ack hangup");
  Goods() = Cheese();
  auto start = Clock::now();
  ExpectError(err::UnknownHardwareError, Ru("Неизвестная ошибка оборудования(10)"), [this] { obj_->WriteWare(); });
  EXPECT_LT(Clock::now() - start, milliseconds(12 * kWaitMs + 2000));
}

}  // namespace
}  // namespace vnkm
