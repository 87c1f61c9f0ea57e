// Both second-generation Штрих-Принт drivers through the driver object against the emulated scale:
// the serial driver on a pseudo-terminal, the UDP driver on loopback. What the scale holds is read
// on its side with its own decoder; its faults (a refused frame, a lost ACK, a wrong check, a
// short or late reply, a foreign datagram) leave every operation with the right result. The last
// test reads the driver's log after a whole scenario with a password set.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/LogFixture.h"
#include "common/TestSupport.h"
#include "core/VNObject.h"
#include "core/VN_Type.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/shtrih/Shtrih2TestSupport.h"
#include "drivers/shtrih/vnScale_ShtrihPrint2.h"
#include "emulators/shtrih/Shtrih2Emulator.h"

namespace vnkm {
namespace {

using namespace shtrih2test;
using emu::Hex;
using emu::Shtrih2Emulator;
using test::Ru;
using Line = Shtrih2Emulator::Line;
using Goods = Shtrih2Emulator::Goods;

constexpr int kCom = 241;

std::string Blanks(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

TVNCustomWareRec Milk(int32_t plu) {
  TVNCustomWareRec r;
  r.PLU = plu;
  r.ItemCode = 2000000 + plu;
  r.Name1 = Ru("Молоко 3,2%");
  r.Name2 = Ru("пастеризованное, 1 л");
  r.Price = 89.9;
  r.Tare = 0.012;
  r.ShelfLife = 7;
  r.GroupCode = 2;
  r.MessageNumber = 1;
  r.PackageType = 1;
  return r;
}

std::string LineName(const testing::TestParamInfo<Line>& info) { return info.param == Line::Udp ? "Udp" : "Serial"; }

class Shtrih2Driver : public test::ProcessLogTest, public testing::WithParamInterface<Line> {
 protected:
  void SetUp() override {
    test::ProcessLogTest::SetUp();
    scale_ = std::make_unique<Shtrih2Emulator>(Udp() ? emu::MakeUdpLink(0) : emu::MakeSerialPeerLink(kCom), GetParam());
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 200;
  }
  void TearDown() override {
    obj_.reset();
    scale_.reset();
    test::ProcessLogTest::TearDown();
  }

  void Enable() {
    scale_->Start();
    obj_ = std::make_unique<TVNObj>(nullptr);
    if (Udp()) {
      obj_->SetModel(22);
      obj_->SetPortNumber(99);
      obj_->SetScaleAddress(scale_->Address());
    } else {
      obj_->SetModel(21);
      obj_->SetPortNumber(1000 + kCom);
    }
    obj_->SetEnabled(-1);
    ASSERT_TRUE(obj_->GetEnabled());
  }

  static bool Udp() { return GetParam() == Line::Udp; }
  TVNCustomWareRec& Ware() { return obj_->GetWare().Rec(); }
  void Write(const TVNCustomWareRec& r) {
    Ware() = r;
    obj_->WriteWare();
  }
  TVNCustomWareRec Read(int32_t plu) {
    Ware().PLU = plu;
    obj_->ReadWare();
    return Ware();
  }

  std::unique_ptr<Shtrih2Emulator> scale_;
  std::unique_ptr<TVNObj> obj_;
};

TEST_P(Shtrih2Driver, MainOperationsAndReadBack) {
  Enable();
  Write(Milk(1));
  TVNCustomWareRec cheese = Milk(4000);
  cheese.Name1 = Ru("Сыр");
  cheese.Name2 = Ru("Российский, весовой, 45% жирности");  // 33 characters: the first 28 go
  cheese.PackageType = 0;
  Write(cheese);
  const auto held = scale_->Plu(4000);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->name1, Blanks(Ru("Сыр"), 28));
  EXPECT_EQ(held->name2, Ru("Российский, весовой, 45% жирности").substr(0, 28));
  EXPECT_EQ(held->price, 8990u);
  EXPECT_EQ(held->tare, 12u);
  EXPECT_EQ(held->itemCode, 2004000u);
  EXPECT_EQ(held->flags, 0);
  EXPECT_EQ(scale_->Plu(1)->flags, 0x80);

  scale_->SetPluTotals(1, {12345, 2500, 3});
  const TVNCustomWareRec back = Read(1);
  EXPECT_EQ(back.Name1, Blanks(Ru("Молоко 3,2%"), 28));
  EXPECT_EQ(back.Name2, Blanks(Ru("пастеризованное, 1 л"), 28));
  EXPECT_DOUBLE_EQ(back.Price, 89.9);
  EXPECT_DOUBLE_EQ(back.Tare, 0.012);
  EXPECT_EQ(back.ItemCode, 2000001);
  EXPECT_EQ(back.ShelfLife, 7);
  EXPECT_EQ(back.GroupCode, 2);
  EXPECT_EQ(back.MessageNumber, 1);
  EXPECT_EQ(back.PackageType, 1);
  EXPECT_EQ(back.Model, ModelNumber(Udp() ? 22 : 21));
  EXPECT_DOUBLE_EQ(obj_->GetTotalPrice(), 123.45);
  EXPECT_DOUBLE_EQ(obj_->GetWeight(), 2.5);
  EXPECT_EQ(obj_->GetSalesQuantity(), 3);

  // A PLU the scale does not hold.
  ExpectError(Udp() ? err::DriverSpecific : err::UnknownHardwareError,
              Ru(Udp() ? "Ответ устройства: Пустое ПЛУ" : "Ответ устройства: Пустое ПЛУ."), [&] { Read(2); });

  Ware() = Milk(1);
  Ware().DeletePLU = true;
  obj_->WriteWare();
  EXPECT_FALSE(scale_->Plu(1).has_value());

  scale_->SetWeight(-250, 12990, 3248, 0x98);
  obj_->ReadWeight();
  EXPECT_DOUBLE_EQ(obj_->GetWeight(), -0.25);
  EXPECT_DOUBLE_EQ(obj_->GetUnitPrice(), 129.9);
  EXPECT_DOUBLE_EQ(obj_->GetTotalPrice(), 32.48);

  scale_->SetMessageLines(3);
  obj_->GetMessage().Number = 5;
  obj_->GetMessage().SetLine(1, Ru("Хранить при +2..+6"));
  obj_->WriteMessage();
  EXPECT_EQ(scale_->MessageLine(5, 1), Blanks(Ru("Хранить при +2..+6"), 50));
  EXPECT_EQ(scale_->MessageLine(5, 3), std::string(50, ' '));

  obj_->SetDay(29);
  obj_->SetMonth(2);
  obj_->SetYear(2024);
  obj_->SetDate();
  obj_->SetHour(13);
  obj_->SetMinute(5);
  obj_->SetSecond(0);
  obj_->SetTime();
  EXPECT_EQ(scale_->ClockDate(), (Shtrih2Emulator::Date{29, 2, 24}));
  EXPECT_EQ(scale_->ClockTime(), (Shtrih2Emulator::Time{13, 5, 0}));

  obj_->GetStatus();
  obj_->ClearAllTotal();
  EXPECT_EQ(scale_->TotalsCount(), 0u);
  obj_->ClearPLU();
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_FALSE(scale_->Clearing());
}

TEST_P(Shtrih2Driver, BatchOfSevenAndTheStatusWhileTheScaleClears) {
  Enable();
  obj_->BeginAdd();
  for (int32_t plu = 1; plu <= 7; ++plu) Write(Milk(plu));
  EXPECT_EQ(scale_->PluCount(), 0u);
  obj_->EndAdd();
  EXPECT_EQ(scale_->PluCount(), 7u);
  EXPECT_FALSE(scale_->Loading());
  int packets = 0;
  for (const auto& c : scale_->Commands()) packets += c.command == 0x55;
  EXPECT_EQ(packets, 3);

  // A clear that does not end: busy at the deadline (two minutes of the test's clock).
  scale_->SetClearPolls(-1);
  ExpectError(err::DriverSpecific, Ru("Истек тайм-аут очистки базы."), [&] { obj_->ClearPLU(); });
  EXPECT_TRUE(scale_->Clearing());
  // Over UDP the status says the scale is busy; the weight is there meanwhile.
  if (Udp()) {
    ExpectError(err::DriverSpecific, Ru("Устройство не готово. Повторите запрос."), [&] { obj_->GetStatus(); });
  } else {
    obj_->GetStatus();
  }
  obj_->ReadWeight();
}

TEST_P(Shtrih2Driver, TheScalesFaultsLeaveTheRightResult) {
  Enable();
  scale_->SetWeight(1500, 10000, 15000);
  auto weighs = [&](const char* what) {
    SCOPED_TRACE(what);
    obj_->ReadWeight();
    EXPECT_DOUBLE_EQ(obj_->GetWeight(), 1.5);
    EXPECT_DOUBLE_EQ(obj_->GetTotalPrice(), 150.0);
  };
  scale_->RefuseFrames(1);
  weighs("a frame refused");
  scale_->AddFault({"weight", "reply", emu::FaultKind::Wrong, {}});
  weighs("a wrong check byte, or a wrong length");
  scale_->ReframeAt("weight", 4);
  weighs("a reply shorter than its layout");
  scale_->EchoAt("weight", 0x58);
  weighs("the echo of another command");
  // Over UDP a datagram of its own just before the reply: one that is no reply, since a well-formed
  // one from the scale's address cannot be told from the answer.
  scale_->StaleAt("weight", "reply", Udp() ? H("07 00 00") : H("02 02"));
  weighs("stale bytes before the reply");
  if (!Udp()) {
    scale_->LoseAck("weight");
    weighs("the frame's ACK lost");
    scale_->ForgetReply("weight");
    weighs("the reply forgotten");
  } else {
    scale_->ForeignAt("weight", "reply");
    weighs("a datagram from another sender");
  }
  // A reply that comes after the attempt gave up, while the retry or the next command is under
  // way, answers neither with the old data.
  scale_->LateAt("weight", "reply", 700);
  weighs("a late reply");
  scale_->SetWeight(-1000, 0, 0);
  obj_->ReadWeight();
  EXPECT_DOUBLE_EQ(obj_->GetWeight(), -1.0);
  Write(Milk(3));
  EXPECT_TRUE(scale_->Plu(3).has_value());
}

TEST_P(Shtrih2Driver, TheScalesErrors) {
  Enable();
  scale_->SetPassword("1111");
  ExpectError(Udp() ? err::DriverSpecific : err::UnknownHardwareError,
              Ru(Udp() ? "Ответ устройства: Неверный пароль" : "Ответ устройства: Неверный пароль."),
              [&] { obj_->ReadWeight(); });
  scale_->SetPassword("7251");
  scale_->SetCapacity(10);
  Write(Milk(10));
  ExpectError(err::PluOutOfRange, Ru("ПЛУ вне диапазона"), [&] { Write(Milk(11)); });
  scale_->FailNext("batch", 0x83, 5);
  obj_->BeginAdd();
  Write(Milk(4));
  Write(Milk(5));
  ExpectError(err::UnknownHardwareError, Ru("Ответ устройства: Неверная цена товара, PLU: 4"), [&] { obj_->EndAdd(); });
  EXPECT_FALSE(scale_->Loading());
  scale_->FailNextClear();
  ExpectError(err::DriverSpecific, Ru("Ошибка очистки базы."), [&] { obj_->ClearAllTotal(); });
  scale_->SetMessageLines(0);
  ExpectError(err::NotSupported, "", [&] { obj_->WriteMessage(); });
}

TEST_P(Shtrih2Driver, ThePasswordNeverShowsInTheLog) {
  const std::string password = "4826";
  test::ScopedEnvironmentVar setting("OvekShtrihPassword", password);
  scale_->SetPassword(password);
  Enable();
  obj_->GetStatus();
  Write(Milk(1));
  Read(1);
  obj_->BeginAdd();
  for (int32_t plu = 2; plu <= 5; ++plu) Write(Milk(plu));
  obj_->EndAdd();
  obj_->ReadWeight();
  obj_->GetMessage().Number = 1;
  obj_->WriteMessage();
  obj_->SetDay(1);
  obj_->SetMonth(1);
  obj_->SetYear(2025);
  obj_->SetDate();
  obj_->SetTime();
  obj_->ClearAllTotal();
  obj_->ClearPLU();
  // A command that fails and is retried, with its recovery.
  scale_->AddFault({"weight", "reply", emu::FaultKind::Wrong, {}});
  obj_->ReadWeight();
  EXPECT_EQ(scale_->PluCount(), 0u);
  obj_->SetEnabled(0);

  const std::string log = LogContent();
  // The dumps are there, every command's password masked in them.
  const std::string dump = Udp() ? "UDP send " : "Write";
  EXPECT_NE(log.find(dump), std::string::npos);
  EXPECT_NE(log.find("** ** ** **"), std::string::npos);
  EXPECT_EQ(log.find(password), std::string::npos);
  EXPECT_EQ(log.find(Hex(password)), std::string::npos);
  EXPECT_EQ(log.find("34 38 32 36"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Shtrih2, Shtrih2Driver, testing::Values(Line::Serial, Line::Udp), LineName);

}  // namespace
}  // namespace vnkm
