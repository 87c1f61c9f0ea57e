// A second-generation Штрих-Принт scale end to end as a host program meets it, on both of its
// lines: the module loaded by path and driven through its vtable, the emulated scale on a serial
// port (model 21) or on loopback UDP (model 22). Goods one by one and in a batch, a message, the
// weight, the clock and the clears cross the whole road; the scale's refusals reach the host as
// their HRESULT and description, and what the scale lacks is error 12 with nothing sent.

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "e2e/HostSuite.h"
#include "emulators/shtrih/Shtrih2Emulator.h"
#include "host/ScaleHost.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

using emu::Shtrih2Emulator;
using host::Goods;
using host::Outcome;
using Line = Shtrih2Emulator::Line;

// The fixture hands this number to the emulator's serial link and, as 1000 + 245 = 1245, to the
// driver's port property, so both ends must take it from here.
constexpr int kCom = 245;

// Leaves the description empty so that a comparison looks at the code alone; both sides of the
// comparison have to pass through it.
std::string Code(HRESULT hr) { return Outcome{hr, ""}.Text(); }
// The codes in this file have the top bit set and so are unsigned literals; the cast makes them
// the signed HRESULT that the calls return.
constexpr HRESULT Hr(uint32_t code) { return static_cast<HRESULT>(code); }

std::string Cp1251(const char* utf8) { return platform::Utf8ToCp1251(utf8); }
// Counts bytes, so text must already be in Windows-1251, one byte to a character. It also cuts
// what is longer than the width.
std::string Blanks(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

using host::Text;

// Derives the item code from the PLU, so a record can be told from its neighbours on reading back:
// PLU 12 carries 2000012.
Goods Milk(int32_t plu) {
  Goods g;
  g.PLU = plu;
  g.ItemCode = 2000000 + plu;
  g.Name1 = "Молоко 3,2%";
  g.Name2 = "пастеризованное, 1 л";
  g.Price = 89.9;
  g.Tare = 0.012;
  g.ShelfLife = 7;
  g.GroupCode = 2;
  g.MessageNumber = 1;
  g.PackageType = 1;
  return g;
}

// Gives a test its own scale and its own host object, while the suite object is shared. The
// emulator has to be listening before the driver is switched on, and the line chosen by the
// parameter decides the link, the model and the port together.
class Shtrih2Host : public testing::TestWithParam<Line> {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(suite_.Start(VNKM_MODULE_PATH, error)) << error;
  }
  static void TearDownTestSuite() { suite_.Stop(); }

  void SetUp() override {
    scale_ = std::make_unique<Shtrih2Emulator>(Serial() ? emu::MakeSerialPeerLink(kCom) : emu::MakeUdpLink(0),
                                               GetParam());
    // A fatal failure in SetUp keeps the test body from running, so the tests use scale_ and host_
    // without checking them.
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 200;
    scale_->Start();
    host_ = std::make_unique<host::ScaleHost>();
    ASSERT_TRUE(host_->Open(VNKM_MODULE_PATH)) << host_->Error();
    // The steps stop at the first failure and keep its outcome for the final assertion. The device
    // is enabled last, when model, port and, on UDP, the address are in place.
    Outcome o = Check(Obj().put_Model(Serial() ? 21 : 22));
    if (o.Ok()) o = Check(Obj().put_PortNumber(Serial() ? 1000 + kCom : 99));
    if (o.Ok() && !Serial()) {
      Text a(scale_->Address());
      o = Check(Obj().put_ScaleAddress(a.get()));
    }
    if (o.Ok()) o = Check(Obj().put_DeviceEnabled(VARIANT_TRUE));
    ASSERT_TRUE(o.Ok()) << o.Text();
  }

  void TearDown() override {
    // The host goes first, while the scale is still there to receive anything the driver sends on
    // release.
    host_.reset();
    scale_.reset();
  }

  static bool Serial() { return GetParam() == Line::Serial; }
  IVN8& Obj() { return host_->Object(); }
  Outcome Check(HRESULT hr) { return host_->Check(hr); }
  // Takes the methods whose one argument is a LONG pointer. The number written there is dropped;
  // the outcome comes from the HRESULT.
  template <typename Method>
  Outcome Call(Method method) {
    LONG unused = 0;
    return Check((Obj().*method)(&unused));
  }

  std::unique_ptr<Shtrih2Emulator> scale_;
  std::unique_ptr<host::ScaleHost> host_;
  static host::HostSuite suite_;
};

// Both lines belong to one GoogleTest suite, Lines/Shtrih2Host, so the suite object is started
// once for the two of them.
host::HostSuite Shtrih2Host::suite_;

INSTANTIATE_TEST_SUITE_P(Lines, Shtrih2Host, testing::Values(Line::Serial, Line::Udp),
                         [](const testing::TestParamInfo<Line>& info) {
                           return info.param == Line::Serial ? std::string("Serial") : std::string("Udp");
                         });

TEST_P(Shtrih2Host, GoodsOneByOneAndInABatchReadBackWithTheirTotals) {
  Goods cheese = Milk(4000);
  cheese.Name1 = "Сыр российский весовой, высший сорт";  // its first 28 characters go
  cheese.Name2 = "";
  cheese.PackageType = 0;
  // In hundredths this is 4294967295, the largest unsigned 32-bit number, which the scale is later
  // seen to hold.
  cheese.Price = 42949672.95;
  ASSERT_TRUE(host_->WriteGoods(Milk(1)).Ok());
  ASSERT_TRUE(host_->WriteGoods(cheese).Ok());
  ASSERT_TRUE(Check(Obj().BeginAdd()).Ok());
  for (int32_t plu = 10; plu < 15; ++plu) ASSERT_TRUE(host_->WriteGoods(Milk(plu)).Ok()) << plu;
  // A status inside the batch leaves it going.
  ASSERT_TRUE(host_->GetStatus().Ok());
  // Seven records have been written by now, but the five of the batch, PLU 10 to 14, are not in
  // the scale until EndAdd.
  EXPECT_EQ(scale_->PluCount(), 2u);
  ASSERT_TRUE(Check(Obj().EndAdd()).Ok());
  // The two single records and the five of the batch: 2 + 5 = 7.
  EXPECT_EQ(scale_->PluCount(), 7u);
  EXPECT_FALSE(scale_->Loading());
  EXPECT_EQ(scale_->Plu(4000)->price, 4294967295u);
  EXPECT_EQ(scale_->Plu(4000)->name1, Cp1251("Сыр российский весовой, высш"));

  // Set after the batch is closed, when PLU 12 is in the scale. The order is sum, weight, count:
  // 123456 hundredths read back as 1234.56 and 7890 grams as 7.89.
  scale_->SetPluTotals(12, {123456, 7890, 42});
  Goods got;
  Outcome o = host_->ReadGoods(12, got);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(got.Model, Serial() ? 21 : 22);
  EXPECT_EQ(got.PLU, 12);
  EXPECT_EQ(got.ItemCode, 2000012);
  // Read back as the whole field: the name and the blanks that fill its 28 characters.
  EXPECT_EQ(got.Name1, "Молоко 3,2%" + std::string(28 - 11, ' '));
  EXPECT_EQ(got.Price, 89.9);
  EXPECT_EQ(got.Tare, 0.012);
  EXPECT_EQ(got.ShelfLife, 7);
  EXPECT_EQ(got.GroupCode, 2);
  EXPECT_EQ(got.MessageNumber, 1);
  EXPECT_EQ(got.PackageType, 1);
  double weight = 0, price = 0;
  LONG count = 0;
  // The totals are taken from the object's properties after the goods read, so they must be
  // fetched before another call can change them.
  EXPECT_TRUE(Check(Obj().get_Weight(&weight)).Ok());
  EXPECT_TRUE(Check(Obj().get_TotalPrice(&price)).Ok());
  EXPECT_TRUE(Check(Obj().get_SalesQuantity(&count)).Ok());
  EXPECT_EQ(weight, 7.89);
  EXPECT_EQ(price, 1234.56);
  EXPECT_EQ(count, 42);

  // Refusals: a PLU the scale does not hold, one beyond its capacity, one beyond the field.
  o = host_->ReadGoods(2, got);
  // The same refusal differs by line: serial gives one code and a description ending in a full
  // stop, UDP the next code and no full stop.
  EXPECT_EQ(Code(o.hr), Code(Hr(Serial() ? 0x80041833 : 0x80041834))) << o.Text();
  EXPECT_EQ(o.description, Serial() ? "Ответ устройства: Пустое ПЛУ." : "Ответ устройства: Пустое ПЛУ");
  // One past PLU 4000, which the scale accepted above.
  o = host_->WriteGoods(Milk(4001));
  EXPECT_EQ(Code(o.hr), Code(Hr(0x800417E6))) << o.Text();
  EXPECT_EQ(o.description, "ПЛУ вне диапазона");
  Goods gone = Milk(1);
  // Deletion travels through the ordinary goods write; the flag turns the record into a removal.
  gone.DeletePLU = true;
  ASSERT_TRUE(host_->WriteGoods(gone).Ok());
  EXPECT_FALSE(scale_->Plu(1).has_value());
}

TEST_P(Shtrih2Host, WeightMessageClockAndClears) {
  // Weight is in grams and money in hundredths: -1234 becomes -1.234 and 12345 becomes 123.45. The
  // negative weight shows that the sign survives.
  scale_->SetWeight(-1234, 12345, 15234, 0x99);
  double weight = 0, unitPrice = 0, totalPrice = 0;
  Outcome o = host_->ReadWeight(weight, unitPrice, totalPrice);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(weight, -1.234);
  EXPECT_EQ(unitPrice, 123.45);
  EXPECT_EQ(totalPrice, 152.34);

  o = host_->WriteMessage(3, {"Хранить при +2..+6", "", std::string(60, 'x')});
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(scale_->MessageLine(3, 1), Blanks(Cp1251("Хранить при +2..+6"), 50));
  EXPECT_EQ(scale_->MessageLine(3, 2), std::string(50, ' '));
  EXPECT_EQ(scale_->MessageLine(3, 3), std::string(50, 'x'));
  EXPECT_EQ(scale_->MessageLine(3, 8), std::string(50, ' '));

  // SetDate and SetTime take no values of their own; they send the parts put into the properties
  // beforehand.
  ASSERT_TRUE(Check(Obj().put_Day(31)).Ok());
  ASSERT_TRUE(Check(Obj().put_Month(12)).Ok());
  ASSERT_TRUE(Check(Obj().put_Year(2025)).Ok());
  ASSERT_TRUE(Call(&IVN8::SetDate).Ok());
  ASSERT_TRUE(Check(Obj().put_Hour(23)).Ok());
  ASSERT_TRUE(Check(Obj().put_Minute(59)).Ok());
  ASSERT_TRUE(Check(Obj().put_Second(30)).Ok());
  ASSERT_TRUE(Call(&IVN8::SetTime).Ok());
  // The scale keeps two digits of the year, 2025 as 25. The outer parentheses keep the macro from
  // splitting its argument at the commas inside the braces.
  EXPECT_EQ(scale_->ClockDate(), (Shtrih2Emulator::Date{31, 12, 25}));
  EXPECT_EQ(scale_->ClockTime(), (Shtrih2Emulator::Time{23, 59, 30}));

  ASSERT_TRUE(host_->WriteGoods(Milk(5)).Ok());
  scale_->SetPluTotals(5, {100, 200, 3});
  // Clears the totals and leaves the goods: PLU 5 is still counted after the failed clear below.
  ASSERT_TRUE(Call(&IVN8::ClearAllTotal).Ok());
  EXPECT_EQ(scale_->TotalsCount(), 0u);
  // Spoils one clear. The first ClearPLU fails and the record stays; the second, with nothing
  // rearranged, succeeds.
  scale_->FailNextClear();
  o = Call(&IVN8::ClearPLU);
  EXPECT_EQ(Code(o.hr), Code(Hr(0x80041834))) << o.Text();
  EXPECT_EQ(o.description, "Ошибка очистки базы.");
  EXPECT_EQ(scale_->PluCount(), 1u);
  ASSERT_TRUE(Call(&IVN8::ClearPLU).Ok());
  EXPECT_EQ(scale_->PluCount(), 0u);
}

TEST_P(Shtrih2Host, WhatTheScaleLacksIsErrorTwelveAndSendsNothing) {
  // Drops whatever switching the device on left in the list, so that the emptiness checked below
  // speaks of these calls.
  scale_->ClearCommands();
  for (auto method : {&IVN8::ReadGrandTotal, &IVN8::ClearPLUTotal, &IVN8::WriteSpecialOffer}) {
    Outcome o = Call(method);
    EXPECT_EQ(Code(o.hr), Code(Hr(0x8004100C))) << o.Text();
    EXPECT_EQ(o.description, "Не поддерживается в данной версии оборудования");
  }
  EXPECT_TRUE(scale_->Commands().empty());
  EXPECT_EQ(scale_->Log().FromDriver(), "");
}

}  // namespace
}  // namespace vnkm
