// The CAS CL5000J drivers against the emulated scale, on loopback TCP (model 17) and on a serial
// port (model 18), through the driver object: records land as the scale keeps them and read back,
// the scale's price decimals decide the amounts, a batch goes over one connection, and what the
// scale refuses or garbles reaches the caller as its error.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/LogFixture.h"
#include "core/VNObject.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/cl5000j/Cl5000JTestSupport.h"
#include "drivers/cl5000j/vnScale_CASCL5000J_RS.h"
#include "drivers/cl5000j/vnScale_CASCL5000J_TCP.h"
#include "emulators/cl5000j/Cl5000jEmulator.h"

namespace vnkm {
namespace {

using namespace cl5000jtest;
using emu::Cl5000jEmulator;
using test::Ru;
using Wire = Cl5000jEmulator::Wire;
using Clock = std::chrono::steady_clock;

// The emulated scale's own tests use this port too, under the same lock.
constexpr int kCom = 28;
// The serial driver's read time-out, lowered from its 10 s.
constexpr uint32_t kReadTimeOutMs = 400;

TVNCustomWareRec Goods(int32_t plu) {
  TVNCustomWareRec r;
  r.PLU = plu;
  r.KeyPrefix = 2;
  r.PackageType = 1;
  r.Name1 = Ru("Колбаса докторская");
  r.Name2 = Ru("варёная, в/с");
  r.GroupCode = 12;
  r.ItemCode = 2100000 + plu;
  r.Price = 459.9;
  r.Tare = 0.012;
  r.BarcodeType = 3;
  r.ShelfLife = 15;
  r.MessageNumber = 7;
  r.LongText = "Store at 0..+6";
  return r;
}

class Cl5000JScale : public test::ProcessLogTest, public testing::WithParamInterface<Wire> {
 protected:
  void SetUp() override {
    test::ProcessLogTest::SetUp();
    scale_ = std::make_unique<Cl5000jEmulator>(Ethernet() ? emu::MakeTcpLink(0) : emu::MakeSerialPeerLink(kCom),
                                               GetParam());
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 300;
    scale_->Start();
    obj_ = std::make_unique<TVNObj>(nullptr);
    if (Ethernet()) {
      obj_->SetModel(17);
      obj_->SetPortNumber(99);
      obj_->SetScaleAddress(scale_->Address());
      obj_->GetScale().ReadWaitMs = 100;
    } else {
      obj_->SetModel(18);
      obj_->SetPortNumber(kCom);
      dynamic_cast<TCASCL5000J_RS&>(obj_->GetScale()).ReadTimeOutMs = kReadTimeOutMs;
    }
    SwitchOn();
  }

  void TearDown() override {
    obj_.reset();
    scale_.reset();
    test::ProcessLogTest::TearDown();
  }

  static bool Ethernet() { return GetParam() == Wire::Ethernet; }
  void SwitchOn() {
    obj_->SetEnabled(0);
    obj_->SetEnabled(-1);
    ASSERT_TRUE(obj_->GetEnabled());
  }
  TVNCustomWareRec& Ware() { return obj_->GetWare().Rec(); }
  std::string Complaints() const {
    std::string all;
    for (const auto& c : scale_->Complaints()) all += c + "\n";
    return all;
  }

  std::unique_ptr<Cl5000jEmulator> scale_;
  std::unique_ptr<TVNObj> obj_;
};

INSTANTIATE_TEST_SUITE_P(BothWires, Cl5000JScale, testing::Values(Wire::Ethernet, Wire::Serial),
                         [](const auto& info) { return info.param == Wire::Ethernet ? "Ethernet" : "Serial"; });

TEST_P(Cl5000JScale, RecordsLandAsTheScaleKeepsThemAndReadBack) {
  for (int32_t plu : {1, 2, 3}) {
    Ware() = Goods(plu);
    if (plu == 2) Ware().KeyPrefix = 0;
    obj_->WriteWare();
  }
  auto held = scale_->Plu(2);
  ASSERT_TRUE(held) << Complaints();
  EXPECT_EQ(held->record.department, 1);  // the scale refuses department 0
  EXPECT_EQ(held->record.price, 45990);
  EXPECT_EQ(held->record.tare, 12);
  EXPECT_EQ(held->record.packageByte, 2);
  EXPECT_EQ(held->record.name1, Ru("Колбаса докторская"));
  EXPECT_EQ(held->record.itemCode, 2100002u);
  EXPECT_EQ(held->record.shelfLife, 15u);
  EXPECT_EQ(held->record.messageNumber, 7);
  EXPECT_EQ(held->longText, "Store at 0..+6");
  EXPECT_EQ(scale_->Plu(3)->record.department, 2);

  // The scale reads a low number as the N-th record it stored: PLUs 1 to 3 came in that order.
  Ware() = TVNCustomWareRec{};
  Ware().PLU = 3;
  obj_->ReadWare();
  const TVNCustomWareRec expected = Goods(3);
  EXPECT_EQ(Ware().KeyPrefix, 2);
  EXPECT_EQ(Ware().PackageType, 1);
  EXPECT_EQ(Ware().Name1, expected.Name1);
  EXPECT_EQ(Ware().Name2, expected.Name2);
  EXPECT_EQ(Ware().GroupCode, 12);
  EXPECT_EQ(Ware().ItemCode, expected.ItemCode);
  EXPECT_DOUBLE_EQ(Ware().Price, 459.9);
  EXPECT_DOUBLE_EQ(Ware().Tare, 0.012);
  EXPECT_EQ(Ware().BarcodeType, 3);
  EXPECT_EQ(Ware().MessageNumber, 7);
  EXPECT_EQ(Complaints(), "");
}

// Another record answers the number asked for: not a success.
TEST_P(Cl5000JScale, ReadOfAPluTheScaleHoldsElsewhereIsRefused) {
  Ware() = Goods(5);
  obj_->WriteWare();
  Ware().PLU = 1;  // the first record stored is PLU 5
  ExpectError(err::BadPlu, Ru("Неверный номер PLU"), [this] { obj_->ReadWare(); });
  Ware().PLU = 5;  // there is no fifth record
  ExpectError(err::BadPlu, Ru("Неверный номер PLU"), [this] { obj_->ReadWare(); });
  scale_->SetReadByIndex(false);
  obj_->ReadWare();
  EXPECT_EQ(Ware().ItemCode, 2100005);
}

TEST_P(Cl5000JScale, SameHostPriceIsTheSameAmountAtEveryPriceDecimals) {
  for (uint8_t decimals = 0; decimals <= 3; ++decimals) {
    SCOPED_TRACE(static_cast<int>(decimals));
    scale_->SetDecimals(3, decimals);
    SwitchOn();
    int32_t unit = 1;
    for (int i = 0; i < decimals; ++i) unit *= 10;
    for (double price : {25.0, 1999.0, 0.0}) {
      Ware() = Goods(1);
      Ware().Price = price;
      obj_->WriteWare();
      EXPECT_DOUBLE_EQ(static_cast<double>(scale_->Plu(1)->record.price) / unit, price);
      Ware().Price = -1;
      obj_->ReadWare();
      EXPECT_DOUBLE_EQ(Ware().Price, price);
    }
  }
  EXPECT_EQ(Complaints(), "");
}

TEST_P(Cl5000JScale, BatchWithAStatusInsideIt) {
  obj_->BeginAdd();
  for (int32_t plu = 1; plu <= 5; ++plu) {
    Ware() = Goods(plu);
    obj_->WriteWare();
    if (plu == 3) obj_->GetStatus();
  }
  const int connections = scale_->Connections();
  obj_->EndAdd();
  EXPECT_EQ(scale_->StoredOrder(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  if (Ethernet()) {
    EXPECT_EQ(scale_->Connections(), connections + 1);
  }
  EXPECT_EQ(Complaints(), "");
}

TEST_P(Cl5000JScale, MessageClearAndWeight) {
  TVNCustomMessage& m = obj_->GetMessage();
  m.Number = 3;
  for (int i = 1; i <= 12; ++i) m.SetLine(i, std::string(50, static_cast<char>('A' + i)));
  obj_->WriteMessage();
  auto text = scale_->Message(3);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 400u);
  EXPECT_EQ(text->substr(350), std::string(50, 'I'));

  Ware() = Goods(1);
  obj_->WriteWare();
  obj_->ClearPLU();
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_EQ(scale_->Clears(), 1);

  scale_->SetDecimals(2, 1);
  scale_->SetWeight(-125, 4599, 0);
  obj_->ReadWeight();
  EXPECT_DOUBLE_EQ(obj_->GetWeight(), -1.25);
  EXPECT_DOUBLE_EQ(obj_->GetUnitPrice(), 459.9);
  EXPECT_EQ(Complaints(), "");
}

TEST_P(Cl5000JScale, WhatTheScaleRefusesOrGarblesIsAnError) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int error;
    std::string tcpText, serialText;  // UTF-8; empty: any
  };
  const Case cases[] = {
      {"a full memory", [this] { scale_->SetCapacity(0); }, err::ScaleMemoryFull, "Недостаточно памяти",
       "Недостаточно памяти"},
      {"a PLU outside the scale's range", [this] { scale_->SetPluRange(100, 200); }, err::BadPlu, "Неверный номер PLU",
       "Неверный номер PLU"},
      {"a wrong check byte", [this] { scale_->AddFault({"write", "check", emu::FaultKind::Wrong, {}}); },
       err::ScaleNotReady, "Весы не готовы к обмену информацией", "Весы не готовы к обмену информацией"},
      {"a length beyond the buffer",
       [this] {
         scale_->AddFault({"write", "head", emu::FaultKind::Value, Bytes("47 4C 00 00 00 00 2C FF FF 3A")});
       },
       err::ReceiveError, "Ошибка при получении данных", "Ошибка при получении данных"},
      {"a reply cut short", [this] { scale_->AddFault({"write", "end", emu::FaultKind::Short, {}}); },
       Ethernet() ? err::ReceiveError : err::ScaleNotReady, "Ошибка при получении данных", "3 байт прочитано"},
      {"no reply", [this] { scale_->AddFault({"write", "head", emu::FaultKind::Silence, {}}); },
       Ethernet() ? err::ReceiveError : err::ScaleNotReady, "Ошибка при получении данных", "0 байт прочитано"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    Ware() = Goods(15);
    ExpectError(c.error, Ru((Ethernet() ? c.tcpText : c.serialText).c_str()), [this] { obj_->WriteWare(); });
    scale_->SetCapacity(10000);
    scale_->SetPluRange(1, 999999);
    // The next operation finds the scale as before.
    obj_->GetStatus();
  }
  EXPECT_EQ(scale_->PendingFaults(), 0u);
}

// Bytes the scale sends after a reply do not answer the next request.
TEST_P(Cl5000JScale, StaleBytesAfterAReplyAreDropped) {
  const std::string refusal = Cl5000jEmulator::Frame("NL", std::string(4, '\0') + "Y");
  scale_->AddFault({"write", "end", emu::FaultKind::Value, "\r" + refusal});
  Ware() = Goods(1);
  obj_->WriteWare();
  if (!Ethernet()) test::SleepMs(50);  // the stray bytes are on the line before the next request
  Ware() = Goods(2);
  obj_->WriteWare();
  EXPECT_EQ(scale_->StoredOrder(), (std::vector<uint32_t>{1, 2}));
}

// A connection lost in the middle of a reply: the write fails, and nothing more of it goes over
// any connection; the next write goes over a connection of its own. (A reset reconnects in full,
// the status included; where the system reports the drop as a close, there is no reconnect.)
TEST_P(Cl5000JScale, ConnectionLostInAReply) {
  if (!Ethernet()) GTEST_SKIP() << "on the serial line a drop is a hang-up after which the scale serves no more";
  scale_->ClearHistory();
  scale_->DropAt("write", "check");
  Ware() = Goods(1);
  ExpectError(err::ReceiveError, Ru("Ошибка при получении данных"), [this] { obj_->WriteWare(); });
  EXPECT_TRUE(obj_->GetEnabled());
  const int connections = scale_->Connections();
  obj_->WriteWare();
  EXPECT_EQ(scale_->Connections(), connections + 1);
  const auto history = scale_->History();
  ASSERT_GE(history.size(), 2u);
  EXPECT_EQ(history.front().request, "write");
  for (size_t i = 1; i + 1 < history.size(); ++i) EXPECT_EQ(history[i].request, "status");
  EXPECT_EQ(history.back().request, "write");
  EXPECT_EQ(history.back().connection, connections + 1);
}

}  // namespace
}  // namespace vnkm
