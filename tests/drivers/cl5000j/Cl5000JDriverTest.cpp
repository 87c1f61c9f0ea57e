// The CAS CL5000J drivers over lines in memory, through the driver object: Connect and the
// decimals, records written and read back on both transports, batches, messages, clear, the
// weight, the operations the family lacks, and the connection each operation opens on Ethernet.

#include <gtest/gtest.h>

#include <string>

#include "drivers/cl5000j/Cl5000JMemoryScale.h"
#include "drivers/cl5000j/vnScale_CASCL5000J_RS.h"
#include "drivers/cl5000j/vnScale_CASCL5000J_TCP.h"

namespace vnkm {
namespace {

using namespace cl5000jtest;
using test::Ru;

TVNCustomWareRec Cheese() {
  TVNCustomWareRec r;
  r.KeyPrefix = 3;
  r.PLU = 42;
  r.PackageType = 0;
  r.Name1 = Ru("Сыр");
  r.Name2 = Ru("Российский");
  r.GroupCode = 7;
  r.ItemCode = 2000042;
  r.Price = 12.34;
  r.Tare = 0.15;
  r.BarcodeType = 5;
  r.ShelfLife = 30;
  r.MessageNumber = 9;
  r.LongText = "Keep cool";
  return r;
}

class Cl5000JDriver : public Cl5000JMemoryTest, public testing::WithParamInterface<int32_t> {};

INSTANTIATE_TEST_SUITE_P(BothTransports, Cl5000JDriver, testing::Values(kTcp, kSerial),
                         [](const auto& info) { return info.param == kTcp ? "Ethernet" : "Serial"; });

TEST_P(Cl5000JDriver, ConnectReadsTheDecimalsFromTheStatus) {
  Make(GetParam());
  scale_->weightDecimals = 2;
  scale_->priceDecimals = 1;
  EXPECT_FALSE(obj_->GetScale().GetConnected());
  obj_->SetEnabled(-1);
  EXPECT_TRUE(obj_->GetScale().GetConnected());
  ASSERT_EQ(scale_->requests.size(), 1u);
  EXPECT_EQ(Hex(scale_->requests[0].frame), "52 4E 00 00 00 00 2C 00 00 3A 3A A0 0D");
  EXPECT_EQ(Driver().WeightDecimals, 2);
  EXPECT_EQ(Driver().PriceDecimals, 1);
  EXPECT_TRUE(Driver().DecimalsKnown);
}

TEST_P(Cl5000JDriver, RecordWrittenAndReadBack) {
  Start(GetParam());
  Goods() = Cheese();
  obj_->WriteWare();
  ASSERT_EQ(scale_->requests.size(), 1u);
  const std::string& frame = scale_->requests[0].frame;
  EXPECT_EQ(frame.size(), 13u + 148 + 9);
  const std::string record = scale_->Record(42);
  EXPECT_EQ(Hex(record.substr(0, 7)), "03 00 2A 00 00 00 01");
  EXPECT_EQ(Hex(record.substr(113, 4)), Hex(LE(1234, 4)));
  EXPECT_EQ(Hex(record.substr(121, 4)), Hex(LE(150, 4)));
  EXPECT_EQ(scale_->longText(42), "Keep cool");

  Goods() = TVNCustomWareRec{};
  Goods().PLU = 42;
  Goods().ShelfLife = 77;
  obj_->ReadWare();
  EXPECT_EQ(Hex(scale_->requests.back().frame), "52 4C 00 00 00 00 2C 04 00 3A 2A 00 00 00 3A CE 0D");
  const TVNCustomWareRec& back = Goods();
  EXPECT_EQ(back.KeyPrefix, 3);
  EXPECT_EQ(back.PLU, 42);
  EXPECT_EQ(back.PackageType, 0);
  EXPECT_EQ(back.Name1, Ru("Сыр"));
  EXPECT_EQ(back.Name2, Ru("Российский"));
  EXPECT_EQ(back.GroupCode, 7);
  EXPECT_EQ(back.ItemCode, 2000042);
  EXPECT_DOUBLE_EQ(back.Price, 12.34);
  EXPECT_DOUBLE_EQ(back.Tare, 0.15);
  EXPECT_EQ(back.BarcodeType, 5);
  // The message number comes back from where it was written.
  EXPECT_EQ(back.MessageNumber, 9);
  EXPECT_EQ(back.Model, 0);
  EXPECT_EQ(obj_->GetSalesQuantity(), 0);
  EXPECT_EQ(obj_->GetTotalPrice(), 0);
}

// The amount on the scale is the wire value over its decimals: the host's price must land as the
// same amount whatever the scale counts in.
TEST_P(Cl5000JDriver, SameHostPriceIsTheSameAmountAtEveryPriceDecimals) {
  const std::pair<double, double> prices[] = {{25, 0.5}, {199, 1.25}};
  for (int decimals = 0; decimals <= 3; ++decimals) {
    for (auto [price, tare] : prices) {
      SCOPED_TRACE(testing::Message() << decimals << " decimals, price " << price);
      Make(GetParam());
      scale_->priceDecimals = decimals;
      scale_->weightDecimals = 3;
      obj_->SetEnabled(-1);
      Goods() = Cheese();
      Goods().Price = price;
      Goods().Tare = tare;
      obj_->WriteWare();
      const int32_t wire = ReadLE(scale_->Record(42), 113, 4);
      double scale = 1;
      for (int i = 0; i < decimals; ++i) scale *= 10;
      EXPECT_DOUBLE_EQ(wire / scale, price);
      EXPECT_EQ(ReadLE(scale_->Record(42), 121, 4), static_cast<int32_t>(tare * 1000));
      Goods().Price = 0;
      obj_->ReadWare();
      EXPECT_DOUBLE_EQ(Goods().Price, price);
      EXPECT_DOUBLE_EQ(Goods().Tare, tare);
    }
  }
  // A price finer than the scale counts is rounded to what it does count.
  Make(GetParam());
  scale_->priceDecimals = 1;
  obj_->SetEnabled(-1);
  Goods() = Cheese();
  obj_->WriteWare();
  EXPECT_EQ(ReadLE(scale_->Record(42), 113, 4), 123);
}

TEST_P(Cl5000JDriver, SingleWriteWithKeyPrefixZeroGoesAsDepartmentOne) {
  Start(GetParam());
  Goods() = Cheese();
  Goods().KeyPrefix = 0;
  obj_->WriteWare();
  EXPECT_EQ(ReadLE(scale_->Record(42), 0, 2), 1);
}

TEST_P(Cl5000JDriver, BatchSendsEachRecordInOrder) {
  Start(GetParam());
  obj_->BeginAdd();
  for (int32_t plu : {5, 3, 9}) {
    Goods() = Cheese();
    Goods().PLU = plu;
    Goods().KeyPrefix = plu == 3 ? 0 : 4;
    obj_->WriteWare();
  }
  EXPECT_TRUE(scale_->requests.empty());
  // Operations inside the batch go on their own; the batch is not disturbed.
  obj_->GetStatus();
  obj_->ReadWeight();
  obj_->EndAdd();
  ASSERT_EQ(scale_->requests.size(), 5u);
  EXPECT_EQ((std::vector<int32_t>{5, 3, 9}), scale_->stored);
  EXPECT_EQ(ReadLE(scale_->Record(3), 0, 2), 1);
  EXPECT_EQ(ReadLE(scale_->Record(5), 0, 2), 4);
  if (GetParam() == kTcp) {
    // Connect, the status, the weight, then the three records over the batch's one connection.
    EXPECT_EQ(peer_.Connects(), 4);
    EXPECT_EQ(scale_->requests[2].connection, 4);
    EXPECT_EQ(scale_->requests[4].connection, 4);
  }
  EXPECT_FALSE(obj_->GetScale().Adding);
}

TEST_P(Cl5000JDriver, MessageAndClear) {
  Start(GetParam());
  TVNCustomMessage& m = obj_->GetMessage();
  m.Number = 4;
  m.SetLine(1, "Best before");
  m.SetLine(2, Ru(" вскрытия"));
  obj_->WriteMessage();
  ASSERT_EQ(scale_->requests.size(), 1u);
  EXPECT_EQ(scale_->requests[0].frame.size(), 417u);
  EXPECT_EQ(scale_->messageNumber, 4);
  EXPECT_EQ(scale_->messageText, "Best before" + Ru(" вскрытия") + std::string(400 - 20, '\0'));

  Goods() = Cheese();
  obj_->WriteWare();
  obj_->ClearPLU();
  EXPECT_EQ(Hex(scale_->requests.back().frame), "57 4C 00 00 00 00 2C 06 00 3A 00 00 00 00 00 00 3A A6 0D");
  EXPECT_TRUE(scale_->records.empty());
}

TEST_P(Cl5000JDriver, WeightTakesTheDecimalsOfItsOwnReply) {
  Start(GetParam());
  scale_->weightDecimals = 3;
  scale_->priceDecimals = 0;
  scale_->weight = 1500;
  scale_->unitPrice = 120;
  scale_->totalPrice = 180;
  obj_->ReadWeight();
  EXPECT_DOUBLE_EQ(obj_->GetWeight(), 1.5);
  EXPECT_DOUBLE_EQ(obj_->GetUnitPrice(), 120);
  EXPECT_DOUBLE_EQ(obj_->GetTotalPrice(), 180);
  EXPECT_EQ(Driver().PriceDecimals, 2);  // Connect's stay for the writes
  // Below zero the scale sends a negative weight, not a huge one.
  scale_->weight = -20;
  scale_->weightDecimals = 1;
  obj_->ReadWeight();
  EXPECT_DOUBLE_EQ(obj_->GetWeight(), -2.0);
}

TEST_P(Cl5000JDriver, OperationsTheFamilyLacksSendNothing) {
  Start(GetParam());
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"ReadGrandTotal", [this] { obj_->ReadGrandTotal(); }},
      {"ClearAllTotal", [this] { obj_->ClearAllTotal(); }},
      {"ClearPLUTotal", [this] { obj_->ClearPLUTotal(); }},
      {"SetDate", [this] { obj_->SetDate(); }},
      {"SetTime", [this] { obj_->SetTime(); }},
      {"WriteSpecialOffer", [this] { obj_->WriteSpecialOffer(); }},
      {"GetDeviceMetrics",
       [this] {
         int32_t a, b, c, d, e, f, g, h;
         std::u16string s;
         obj_->GetScale().GetDeviceMetrics(a, b, c, d, e, f, g, h, s);
       }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    ExpectError(err::NotSupported, Ru("Не поддерживается в данной версии оборудования"), call);
  }
  EXPECT_TRUE(scale_->requests.empty());
  double weight = 7, total = 7;
  int32_t count = 7;
  obj_->GetScale().ReadPLUTotal(1, weight, total, count);
  EXPECT_EQ(weight, 0);
  EXPECT_EQ(total, 0);
  EXPECT_EQ(count, 0);
}

TEST_P(Cl5000JDriver, ValuesThatDoNotFitAreRefusedWithNothingSent) {
  Start(GetParam());
  const int connects = peer_.Connects();
  Goods() = Cheese();
  Goods().Price = 21474836.48;
  ExpectError(err::BadPrice, Ru("Неверная Цена"), [this] { obj_->WriteWare(); });
  Goods() = Cheese();
  Goods().MessageNumber = 70000;
  ExpectError(err::BadMessageNumber, "", [this] { obj_->WriteWare(); });
  // In a batch the record is refused when it is queued.
  obj_->BeginAdd();
  Goods() = Cheese();
  Goods().PLU = -1;
  ExpectError(err::PluOutOfRange, Ru("ПЛУ вне диапазона"), [this] { obj_->WriteWare(); });
  EXPECT_EQ(obj_->GetScale().Wares.Count(), 0);
  obj_->EndAdd();
  Goods().PLU = -1;
  ExpectError(err::PluOutOfRange, "", [this] { obj_->ReadWare(); });
  EXPECT_TRUE(scale_->requests.empty());
  EXPECT_EQ(peer_.Connects(), connects);
}

// A scale may answer a low number with its N-th stored record: that is not the PLU asked for.
TEST_P(Cl5000JDriver, ReadAnsweredWithAnotherRecordIsRefused) {
  Start(GetParam());
  Goods() = Cheese();
  obj_->WriteWare();
  Goods().Price = 99;
  Goods().PLU = 1;
  scale_->replies = {ScaleFrame("WL", std::string(4, '\0') + scale_->Record(42))};
  ExpectError(err::BadPlu, Ru("Неверный номер PLU"), [this] { obj_->ReadWare(); });
  EXPECT_EQ(Goods().PLU, 1);
  EXPECT_EQ(Goods().Name1, "");  // the driver object empties the goods before a read
  // The same scale without a record of that number.
  ExpectError(err::BadPlu, Ru("Неверный номер PLU"), [this] { obj_->ReadWare(); });
}

TEST_F(Cl5000JMemoryTest, EthernetOpensAConnectionForEachOperationAndClosesIt) {
  Make(kTcp);
  EXPECT_FALSE(obj_->GetScale().GetConnected());
  obj_->SetEnabled(-1);
  EXPECT_EQ(peer_.Connects(), 1);
  obj_->GetStatus();
  Goods() = Cheese();
  obj_->WriteWare();
  obj_->ReadWare();
  obj_->ClearPLU();
  EXPECT_EQ(peer_.Connects(), 5);
  ASSERT_EQ(scale_->requests.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(scale_->requests[static_cast<size_t>(i)].connection, i + 1);
  // Switching off sends nothing.
  obj_->SetEnabled(0);
  EXPECT_FALSE(obj_->GetScale().GetConnected());
  EXPECT_EQ(scale_->requests.size(), 5u);
  ExpectError(err::DeviceNotEnabled, "", [this] { obj_->GetStatus(); });
}

TEST_F(Cl5000JMemoryTest, EthernetAddressSetAgainWhileOnReconnects) {
  Start(kTcp);
  std::string address;
  obj_->GetScaleAddress(address);
  EXPECT_EQ(address, "10.0.0.5:3001");
  scale_->priceDecimals = 3;
  obj_->SetScaleAddress("10.0.0.6:3002");
  obj_->GetScaleAddress(address);
  EXPECT_EQ(address, "10.0.0.6:3002");
  EXPECT_EQ(peer_.Connects(), 2);
  EXPECT_EQ(Driver().PriceDecimals, 3);
  EXPECT_TRUE(obj_->GetScale().GetConnected());
}

// Until a Connect has read the decimals, a price would go in whole units to a scale that may count
// cents: nothing that depends on them goes, in either direction.
TEST_F(Cl5000JMemoryTest, SerialWithoutDecimalsRefusesWhatDependsOnThem) {
  Make(kSerial);
  scale_->replies = {kSilent};
  ExpectError(err::ScaleNotReady, Ru("0 байт прочитано"), [this] { obj_->SetEnabled(-1); });
  // The port stays open.
  EXPECT_TRUE(obj_->GetScale().GetConnected());
  scale_->requests.clear();
  Goods() = Cheese();
  ExpectError(err::ScaleNotReady, Ru("Весы не готовы к обмену информацией"), [this] { obj_->WriteWare(); });
  ExpectError(err::ScaleNotReady, "", [this] { obj_->ReadWare(); });
  obj_->BeginAdd();
  ExpectError(err::ScaleNotReady, "", [this] { obj_->WriteWare(); });
  obj_->EndAdd();
  EXPECT_TRUE(scale_->requests.empty());
  // What does not depend on them still works.
  obj_->GetStatus();
  obj_->ClearPLU();
  // Switched off and on again with a scale that answers.
  obj_->SetEnabled(0);
  obj_->SetEnabled(-1);
  Goods() = Cheese();
  obj_->WriteWare();
  EXPECT_EQ(ReadLE(scale_->Record(42), 113, 4), 1234);
}

}  // namespace
}  // namespace vnkm
