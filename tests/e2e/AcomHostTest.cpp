// An ACOM NETS scale end to end as a host program meets it, on both of its lines: the module loaded
// by path and driven through its vtable, the emulated scale on a serial port at 115200 bit/s and
// even parity (model 7) or on loopback TCP (model 6, its port named through OvekAcomNetsPort in
// place of the scale's 5000). Goods go and come back, the scale is cleared, and what the family
// lacks or refuses reaches the host as its code and text.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/TestSupport.h"
#include "e2e/HostSuite.h"
#include "emulators/acom/AcomEmulator.h"
#include "host/ScaleHost.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

using emu::AcomEmulator;
using host::Goods;
using host::Outcome;

enum class Line { Serial, Tcp };

constexpr int kCom = 250;
constexpr int32_t kBaud115200 = 18;

std::string Code(HRESULT hr) { return Outcome{hr, ""}.Text(); }
constexpr HRESULT Hr(uint32_t code) { return static_cast<HRESULT>(code); }
std::string Cp1251(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

const std::string ENQ = "\x05", EOT = "\x04";

using host::Text;

class AcomHost : public testing::TestWithParam<Line> {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(suite_.Start(VNKM_MODULE_PATH, error)) << error;
  }
  static void TearDownTestSuite() { suite_.Stop(); }

  void SetUp() override {
    scale_ = std::make_unique<AcomEmulator>(Serial() ? emu::MakeSerialPeerLink(kCom) : emu::MakeTcpLink(0),
                                            Serial() ? AcomEmulator::Wire::Serial : AcomEmulator::Wire::Ethernet);
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 300;
    scale_->Start();
    if (!Serial()) {
      const std::string address = scale_->Address();
      port_ = std::make_unique<test::ScopedEnvironmentVar>("OvekAcomNetsPort", address.substr(address.find(':') + 1));
    }
    host_ = std::make_unique<host::ScaleHost>();
    ASSERT_TRUE(host_->Open(VNKM_MODULE_PATH)) << host_->Error();
    Outcome o = SwitchOn();
    ASSERT_TRUE(o.Ok()) << o.Text();
  }

  void TearDown() override {
    host_.reset();
    scale_.reset();
    port_.reset();
  }

  static bool Serial() { return GetParam() == Line::Serial; }
  IVN8& Obj() { return host_->Object(); }
  Outcome Check(HRESULT hr) { return host_->Check(hr); }

  // As a host sets the device up; the network address's port is not the scale's and is not used.
  Outcome SwitchOn() {
    Outcome o = Check(Obj().put_Model(Serial() ? 7 : 6));
    if (o.Ok()) o = Check(Obj().put_PortNumber(Serial() ? 1000 + kCom : 99));
    if (o.Ok() && Serial()) o = Check(Obj().put_BaudRate(kBaud115200));
    if (o.Ok() && !Serial()) {
      Text a("127.0.0.1:5000");
      o = Check(Obj().put_ScaleAddress(a.get()));
    }
    if (o.Ok()) o = Check(Obj().put_DeviceEnabled(VARIANT_TRUE));
    return o;
  }

  // What the scale received since the last call, once it has taken in all that was sent.
  std::string Received() {
    std::string all = scale_->Log().FromDriver();
    for (int quiet = 0; quiet < 5;) {
      test::SleepMs(10);
      std::string now = scale_->Log().FromDriver();
      quiet = now == all ? quiet + 1 : 0;
      all = now;
    }
    scale_->Log().Clear();
    return all;
  }

  std::string Complaints() const {
    std::string all;
    for (const auto& c : scale_->Complaints()) all += c + "\n";
    return all;
  }

  template <typename Method>
  Outcome Call(Method method) {
    LONG unused = 0;
    return Check((Obj().*method)(&unused));
  }

  std::unique_ptr<AcomEmulator> scale_;
  std::unique_ptr<test::ScopedEnvironmentVar> port_;
  std::unique_ptr<host::ScaleHost> host_;
  static host::HostSuite suite_;
};

host::HostSuite AcomHost::suite_;

INSTANTIATE_TEST_SUITE_P(Lines, AcomHost, testing::Values(Line::Serial, Line::Tcp),
                         [](const testing::TestParamInfo<Line>& info) {
                           return info.param == Line::Serial ? std::string("Serial") : std::string("Tcp");
                         });

TEST_P(AcomHost, GoodsWrittenThroughTheObjectLandInTheScaleAndReadBack) {
  Goods milk;
  milk.PLU = 258;
  milk.GroupCode = 7;
  milk.ItemCode = 123456;
  milk.Name1 = "Молоко 3,2%";
  milk.Name2 = "пастеризованное";
  milk.Price = 49.9;
  milk.Tare = 0.25;
  milk.ShelfLife = 10;
  milk.PackageType = 2;
  Goods cheese;
  cheese.PLU = 99999999;
  cheese.GroupCode = 99;
  cheese.ItemCode = 999999;
  cheese.Name1 = "Сыр российский весовой, высший сорт";
  cheese.Price = 999999.99;
  cheese.Tare = 99.999;
  cheese.ShelfLife = 999;
  scale_->SetPluRange(1, 99999999);
  for (const Goods& g : {milk, cheese}) {
    SCOPED_TRACE(g.PLU);
    Outcome o = host_->WriteGoods(g);
    ASSERT_TRUE(o.Ok()) << o.Text();
  }
  auto held = scale_->Plu(258);
  ASSERT_TRUE(held) << Complaints();
  EXPECT_EQ(held->group, 7);
  EXPECT_EQ(held->price, 4990);
  EXPECT_EQ(held->itemCode, 123456);
  EXPECT_EQ(held->shelfLife, 10);
  EXPECT_EQ(held->tare, 250);
  EXPECT_EQ(held->packageType, '2');
  EXPECT_EQ(held->name1, Cp1251("Молоко 3,2%"));
  EXPECT_EQ(held->name2, Cp1251("пастеризованное"));
  // The record text as the wire aligns its numbers.
  EXPECT_EQ(scale_->PluText(258)->substr(0, 18), Serial() ? "7 258     4990    " : " 7     258    4990");

  struct Back {
    Goods sent;
    std::string name1;  // cut to its 28 characters
  } backs[] = {{milk, "Молоко 3,2%"}, {cheese, "Сыр российский весовой, высш"}};
  for (const auto& b : backs) {
    SCOPED_TRACE(b.sent.PLU);
    Goods got;
    Outcome o = host_->ReadGoods(b.sent.PLU, got);
    ASSERT_TRUE(o.Ok()) << o.Text();
    EXPECT_EQ(got.Model, Serial() ? 7 : 6);
    EXPECT_EQ(got.PLU, b.sent.PLU);
    EXPECT_EQ(got.Price, b.sent.Price);
    EXPECT_EQ(got.Tare, b.sent.Tare);
    EXPECT_EQ(got.ItemCode, b.sent.ItemCode);
    EXPECT_EQ(got.ShelfLife, b.sent.ShelfLife);
    EXPECT_EQ(got.Name1, b.name1);
    EXPECT_EQ(got.Name2, b.sent.Name2);
    // Only the serial driver reads the group back; neither reads the package type.
    EXPECT_EQ(got.GroupCode, Serial() ? b.sent.GroupCode : 0);
    EXPECT_EQ(got.PackageType, 0);
  }
  EXPECT_EQ(Complaints(), "");
}

TEST_P(AcomHost, ClearStatusWeightAndMessage) {
  AcomEmulator::Record r;
  r.plu = 5;
  scale_->SetPlu(r);
  Received();
  Outcome o = Call(&IVN8::ClearPLU);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_EQ(scale_->Clears(), 1);
  Received();
  o = host_->GetStatus();
  EXPECT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(emu::Hex(Received()), emu::Hex(ENQ + EOT));
  double weight = -1, unitPrice = -1, totalPrice = -1;
  o = host_->ReadWeight(weight, unitPrice, totalPrice);
  EXPECT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(weight, 0);
  EXPECT_EQ(totalPrice, 0);
  EXPECT_EQ(emu::Hex(Received()), emu::Hex(ENQ + EOT));
  // The serial driver takes a message and sends nothing; the Ethernet one has none.
  o = host_->WriteMessage(1, {"Хранить при +4"});
  EXPECT_EQ(Code(o.hr), Code(Serial() ? S_OK : Hr(0x8004100C))) << o.Text();
  EXPECT_EQ(Received(), "");
  EXPECT_EQ(Complaints(), "");
}

TEST_P(AcomHost, WhatTheFamilyLacksIsErrorTwelveAndSendsNothing) {
  Received();
  const std::pair<const char*, std::function<Outcome()>> calls[] = {
      {"ReadGrandTotal", [this] { return Call(&IVN8::ReadGrandTotal); }},
      {"ClearAllTotal", [this] { return Call(&IVN8::ClearAllTotal); }},
      {"ClearPLUTotal", [this] { return Call(&IVN8::ClearPLUTotal); }},
      {"SetDate", [this] { return Call(&IVN8::SetDate); }},
      {"SetTime", [this] { return Call(&IVN8::SetTime); }},
      {"WriteSpecialOffer", [this] { return Call(&IVN8::WriteSpecialOffer); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    Outcome o = call();
    EXPECT_EQ(Code(o.hr), Code(Hr(0x8004100C))) << o.Text();
    EXPECT_EQ(o.description, "Не поддерживается в данной версии оборудования");
  }
  EXPECT_EQ(Received(), "");
}

// What the scale refuses, and what does not fit its text, reaches the host as its code and text,
// never as success; the next call starts clean.
TEST_P(AcomHost, FailuresReachTheHostWithTheirCodeAndText) {
  Goods bread;
  bread.PLU = 8;
  bread.Name1 = "Хлеб";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<Outcome()> call;
    HRESULT serialHr, tcpHr;
    std::string serialText, tcpText;
    bool nothingSent = false;
  };
  auto write = [&] { return host_->WriteGoods(bread); };
  const Case cases[] = {
      {"a PLU out of the scale's range", [this] { scale_->SetPluRange(10, 20); }, write, Hr(0x80041833),
       Hr(0x800417E6), "Неизвестная ошибка оборудования(10)", "ПЛУ вне диапазона"},
      {"a PLU of nine digits", [&] { bread.PLU = 123456789; }, write, Hr(0x800417E6), Hr(0x800417E6),
       "ПЛУ вне диапазона", "ПЛУ вне диапазона", true},
      {"a price of nine digits", [&] { bread.Price = 1000000; }, write, Hr(0x800417EC), Hr(0x800417EC),
       "Неверная Цена", "Неверная Цена", true},
      {"a busy scale", [this] { scale_->SetBusy(true); }, write, Hr(0x80041833), Hr(0x80041833),
       "Неизвестная ошибка оборудования(10)",
       "Неизвестная ошибка оборудования(10) \"Весы не готовы к обмену информацией(5)\""},
      {"a busy scale's status", [this] { scale_->SetBusy(true); }, [this] { return host_->GetStatus(); },
       Hr(0x80041001), Hr(0x800417DA), "Нет связи", "Весы не готовы к обмену информацией(5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bread = Goods{};
    bread.PLU = 8;
    bread.Name1 = "Хлеб";
    c.arrange();
    Received();
    Outcome o = c.call();
    EXPECT_EQ(Code(o.hr), Code(Serial() ? c.serialHr : c.tcpHr)) << o.Text();
    EXPECT_EQ(o.description, Serial() ? c.serialText : c.tcpText);
    if (c.nothingSent) {
      EXPECT_EQ(Received(), "");
    }
    scale_->SetBusy(false);
    scale_->SetPluRange(1, 65535);
    o = host_->GetStatus();
    EXPECT_TRUE(o.Ok()) << o.Text();
  }
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_EQ(Complaints(), "");
}

// A PLU the scale does not hold: the serial driver knows at once. (The Ethernet driver asks three
// times, two seconds apart; the driver tests cover it on injected time.)
TEST_P(AcomHost, MissingPluIsErrorTwoThousandOne) {
  if (!Serial()) GTEST_SKIP() << "the Ethernet driver's pauses are covered by the driver tests";
  Goods got;
  Outcome o = host_->ReadGoods(77, got);
  EXPECT_EQ(Code(o.hr), Code(Hr(0x800417D1))) << o.Text();
  EXPECT_EQ(o.description, "Неверный номер PLU");
}

// Switching off: the Ethernet driver ends the work with the scale before it closes the
// connection, and the next switching on opens a new one; the serial driver sends nothing.
TEST_P(AcomHost, SwitchingOffEndsTheWork) {
  Received();
  Outcome o = Check(Obj().put_DeviceEnabled(VARIANT_FALSE));
  ASSERT_TRUE(o.Ok()) << o.Text();
  std::string sent = Received();
  if (Serial()) {
    // (Under Wine a pseudo-terminal refuses the parity it already has, so the port is not opened
    // a second time here.)
    EXPECT_EQ(sent, "");
    return;
  }
  EXPECT_EQ(emu::Hex(sent), emu::Hex(ENQ + "\x02" + "002" + "18" + "00" + "  0" + "\x03\x0D"));
  EXPECT_EQ(scale_->EndsOfWork(), 1);
  o = Check(Obj().put_DeviceEnabled(VARIANT_TRUE));
  ASSERT_TRUE(o.Ok()) << o.Text();
  o = host_->GetStatus();
  EXPECT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(scale_->Connections(), 2);
  EXPECT_EQ(Complaints(), "");
}

}  // namespace
}  // namespace vnkm
