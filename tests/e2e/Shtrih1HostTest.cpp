// A first-generation Штрих-Принт scale end to end as a host program meets it, on both of its
// lines: the module loaded by path and driven through its vtable, the emulated scale on a serial
// port (model 10) or on loopback UDP (model 11). Goods, a message, the weight, the status and the
// clear cross the whole road; the scale's refusals and the driver's own failures reach the host as
// their HRESULT and description, and what the scale lacks is error 12 with nothing sent.

#include <gtest/gtest.h>

#include "common/TestSupport.h"
#include "e2e/HostSuite.h"
#include "emulators/shtrih/Shtrih1Emulator.h"
#include "host/ScaleHost.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

using emu::Shtrih1Emulator;
using host::Goods;
using host::Outcome;
using Line = Shtrih1Emulator::Line;

constexpr int kCom = 66;

std::string Code(HRESULT hr) { return Outcome{hr, ""}.Text(); }
constexpr HRESULT Hr(uint32_t code) { return static_cast<HRESULT>(code); }

std::string Cp1251(const char* utf8) { return platform::Utf8ToCp1251(utf8); }
std::string Blanks(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

using host::Text;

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

class Shtrih1Host : public testing::TestWithParam<Line> {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(suite_.Start(VNKM_MODULE_PATH, error)) << error;
  }
  static void TearDownTestSuite() { suite_.Stop(); }

  void SetUp() override {
    scale_ = std::make_unique<Shtrih1Emulator>(Serial() ? emu::MakeSerialPeerLink(kCom) : emu::MakeUdpLink(0),
                                               GetParam());
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 200;
    scale_->Start();
    host_ = std::make_unique<host::ScaleHost>();
    ASSERT_TRUE(host_->Open(VNKM_MODULE_PATH)) << host_->Error();
    Outcome o = Check(Obj().put_Model(Serial() ? 10 : 11));
    if (o.Ok()) o = Check(Obj().put_PortNumber(Serial() ? 1000 + kCom : 99));
    if (o.Ok() && !Serial()) {
      Text a(scale_->Address());
      o = Check(Obj().put_ScaleAddress(a.get()));
    }
    if (o.Ok()) o = Check(Obj().put_DeviceEnabled(VARIANT_TRUE));
    ASSERT_TRUE(o.Ok()) << o.Text();
  }

  void TearDown() override {
    host_.reset();
    scale_.reset();
  }

  static bool Serial() { return GetParam() == Line::Serial; }
  IVN8& Obj() { return host_->Object(); }
  Outcome Check(HRESULT hr) { return host_->Check(hr); }
  template <typename Method>
  Outcome Call(Method method) {
    LONG unused = 0;
    return Check((Obj().*method)(&unused));
  }

  std::unique_ptr<Shtrih1Emulator> scale_;
  std::unique_ptr<host::ScaleHost> host_;
  static host::HostSuite suite_;
};

host::HostSuite Shtrih1Host::suite_;

INSTANTIATE_TEST_SUITE_P(Lines, Shtrih1Host, testing::Values(Line::Serial, Line::Udp),
                         [](const testing::TestParamInfo<Line>& info) {
                           return info.param == Line::Serial ? std::string("Serial") : std::string("Udp");
                         });

TEST_P(Shtrih1Host, GoodsWrittenReadBackAndDeleted) {
  Goods cheese = Milk(4000);
  cheese.Name1 = "Сыр российский весовой, высший сорт";  // its first 28 characters go
  cheese.Name2 = "";
  cheese.PackageType = 0;
  cheese.Price = 21474836.47;
  ASSERT_TRUE(host_->WriteGoods(Milk(1)).Ok());
  // No batch: inside BeginAdd and EndAdd each record goes at once.
  ASSERT_TRUE(Check(Obj().BeginAdd()).Ok());
  ASSERT_TRUE(host_->WriteGoods(cheese).Ok());
  EXPECT_EQ(scale_->PluCount(), 2u);
  ASSERT_TRUE(host_->GetStatus().Ok());
  ASSERT_TRUE(Check(Obj().EndAdd()).Ok());
  EXPECT_EQ(scale_->Plu(4000)->price, 2147483647u);
  EXPECT_EQ(scale_->Plu(4000)->name1, Cp1251("Сыр российский весовой, высш"));

  Goods got;
  Outcome o = host_->ReadGoods(1, got);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(got.Model, Serial() ? 10 : 11);
  EXPECT_EQ(got.PLU, 1);
  EXPECT_EQ(got.ItemCode, 2000001);
  EXPECT_EQ(got.Name1, "Молоко 3,2%" + std::string(28 - 11, ' '));
  EXPECT_EQ(got.Price, 89.9);
  EXPECT_EQ(got.Tare, 0.012);
  EXPECT_EQ(got.ShelfLife, 7);
  EXPECT_EQ(got.GroupCode, 2);
  EXPECT_EQ(got.MessageNumber, 1);
  EXPECT_EQ(got.PackageType, 1);
  o = host_->ReadGoods(4000, got);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(got.Price, 21474836.47);

  // Refusals: a PLU the scale does not hold, one beyond its capacity, a price it refuses.
  o = host_->ReadGoods(2, got);
  EXPECT_EQ(Code(o.hr), Code(Hr(0x800417D1))) << o.Text();
  EXPECT_EQ(o.description, "Неверный номер PLU(Пустое ПЛУ)");
  o = host_->WriteGoods(Milk(4001));
  EXPECT_EQ(Code(o.hr), Code(Hr(0x800417E6))) << o.Text();
  EXPECT_EQ(o.description, "ПЛУ вне диапазона");
  scale_->FailNext("write", 0x83);
  o = host_->WriteGoods(Milk(3));
  EXPECT_EQ(Code(o.hr), Code(Hr(0x800417EC))) << o.Text();
  EXPECT_EQ(o.description, "Неверная Цена(Неверная цена товара)");
  Goods gone = Milk(1);
  gone.DeletePLU = true;
  ASSERT_TRUE(host_->WriteGoods(gone).Ok());
  EXPECT_FALSE(scale_->Plu(1).has_value());
}

TEST_P(Shtrih1Host, WeightMessageStatusAndClear) {
  scale_->SetWeight(-1234, 12345, 15234, 0x99);
  double weight = 0, unitPrice = 0, totalPrice = 0;
  Outcome o = host_->ReadWeight(weight, unitPrice, totalPrice);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(weight, -1.234);
  EXPECT_EQ(unitPrice, 123.45);
  EXPECT_EQ(totalPrice, 152.34);
  // A weight reply shorter than its layout with no error: the driver's own failure, error 2099.
  scale_->SetWeight(1000, 100, 100);
  scale_->ReframeAt("weight", 6);
  o = host_->ReadWeight(weight, unitPrice, totalPrice);
  EXPECT_EQ(Code(o.hr), Code(Hr(0x80041833))) << o.Text();
  EXPECT_EQ(o.description, "Неизвестная ошибка оборудования \"Некорректная длина сообщения от устройства\"");

  o = host_->WriteMessage(3, {"Хранить при +2..+6", "", std::string(60, 'x')});
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(scale_->MessageLine(3, 1), Blanks(Cp1251("Хранить при +2..+6"), 50));
  EXPECT_EQ(scale_->MessageLine(3, 2), std::string(50, ' '));
  EXPECT_EQ(scale_->MessageLine(3, 3), std::string(50, 'x'));
  EXPECT_EQ(scale_->MessageLine(3, 8), std::string(50, ' '));

  ASSERT_TRUE(host_->GetStatus().Ok());
  ASSERT_TRUE(host_->WriteGoods(Milk(5)).Ok());
  scale_->FailNextClear();
  o = Call(&IVN8::ClearPLU);
  EXPECT_EQ(Code(o.hr), Code(Hr(0x80041833))) << o.Text();
  EXPECT_EQ(o.description, "Неизвестная ошибка оборудования \"Ошибка очистки базы\"");
  EXPECT_EQ(scale_->PluCount(), 1u);
  ASSERT_TRUE(Call(&IVN8::ClearPLU).Ok());
  EXPECT_EQ(scale_->PluCount(), 0u);
}

TEST_P(Shtrih1Host, WhatTheScaleLacksIsErrorTwelveAndSendsNothing) {
  scale_->ClearCommands();
  for (auto method : {&IVN8::ReadGrandTotal, &IVN8::ClearAllTotal, &IVN8::ClearPLUTotal, &IVN8::SetDate,
                      &IVN8::SetTime, &IVN8::WriteSpecialOffer}) {
    Outcome o = Call(method);
    EXPECT_EQ(Code(o.hr), Code(Hr(0x8004100C))) << o.Text();
    EXPECT_EQ(o.description, "Не поддерживается в данной версии оборудования");
  }
  EXPECT_TRUE(scale_->Commands().empty());
  EXPECT_EQ(scale_->Log().FromDriver(), "");
}

}  // namespace
}  // namespace vnkm
