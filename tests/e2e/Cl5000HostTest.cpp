// A CAS CL5000 scale end to end as a host program meets it, on both of its lines: the module loaded
// by path and driven through its vtable, the emulated scale on a serial port (model 13) or on
// loopback TCP (model 12). Goods go and come back, a message, the weight and a clear cross the
// whole road; what the family lacks or refuses reaches the host as its code and text.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/TestSupport.h"
#include "e2e/HostSuite.h"
#include "emulators/cl5000/Cl5000Emulator.h"
#include "host/ScaleHost.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

using emu::Cl5000Emulator;
using host::Goods;
using host::Outcome;

// Drives the scale from the host side through host_, then looks at the far end through scale_, so
// a value has to survive both directions to pass. Each test runs twice, once per Line, and
// Serial() turns that parameter into the link, the model and the port. The fixture builds a fresh
// emulator and host object for each test, while suite_ is started once and shared by them all.
// Tests that check traffic call Taken() first to drop earlier requests, then again to see what
// their own calls sent.
enum class Line { Serial, Tcp };

// Wine knows no port above COM256: the end-to-end line of the family is COM175 (lock vnkm_com275).
constexpr int kCom = 175;

// Both sides of a comparison go through Outcome with an empty description, so only the code counts
// and a mismatch prints as text.
std::string Code(HRESULT hr) { return Outcome{hr, ""}.Text(); }
// HRESULT is signed, so a literal such as 0x800417F4 would be a narrowing error in the braced case
// tables without this cast.
constexpr HRESULT Hr(uint32_t code) { return static_cast<HRESULT>(code); }
std::string Cp1251(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

using host::Text;

class Cl5000Host : public testing::TestWithParam<Line> {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(suite_.Start(VNKM_MODULE_PATH, error)) << error;
  }
  static void TearDownTestSuite() { suite_.Stop(); }

  // The emulator must be up before the host, because SwitchOn asks it for its address on the TCP
  // line. A failed assertion here makes the framework skip the test body, but TearDown still runs
  // and copes with pointers that are still null.
  void SetUp() override {
    scale_ = std::make_unique<Cl5000Emulator>(Serial() ? emu::MakeSerialPeerLink(kCom) : emu::MakeTcpLink(0));
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 300;
    scale_->Start();
    host_ = std::make_unique<host::ScaleHost>();
    ASSERT_TRUE(host_->Open(VNKM_MODULE_PATH)) << host_->Error();
    Outcome o = SwitchOn();
    ASSERT_TRUE(o.Ok()) << o.Text();
  }

  // The host goes first, so its end of the line closes while the scale is still there.
  void TearDown() override {
    host_.reset();
    scale_.reset();
  }

  static bool Serial() { return GetParam() == Line::Serial; }
  IVN8& Obj() { return host_->Object(); }
  Outcome Check(HRESULT hr) { return host_->Check(hr); }

  // Each step runs only if the one before succeeded, so the Outcome returned is that of the first
  // failure. The serial port number is 1000 plus the COM number, here 1175. Enabling comes last,
  // once the model, port and address are set.
  Outcome SwitchOn() {
    Outcome o = Check(Obj().put_Model(Serial() ? 13 : 12));
    if (o.Ok()) o = Check(Obj().put_PortNumber(Serial() ? 1000 + kCom : 99));
    if (o.Ok() && !Serial()) {
      Text a(scale_->Address());
      o = Check(Obj().put_ScaleAddress(a.get()));
    }
    if (o.Ok()) o = Check(Obj().put_DeviceEnabled(VARIANT_TRUE));
    return o;
  }

  // Takes a pointer to any IVN8 method with a single LONG* parameter. The value written there is
  // ignored; the result is judged by the HRESULT alone.
  template <typename Method>
  Outcome Call(Method method) {
    LONG unused = 0;
    return Check((Obj().*method)(&unused));
  }

  // The requests the scale took since the last call.
  std::vector<std::string> Taken() {
    auto all = scale_->Requests();
    scale_->ClearArrivals();
    return all;
  }

  std::unique_ptr<Cl5000Emulator> scale_;
  std::unique_ptr<host::ScaleHost> host_;
  static host::HostSuite suite_;
};

host::HostSuite Cl5000Host::suite_;

// The generator gives the runs readable suffixes, Serial and Tcp, in place of indexes.
INSTANTIATE_TEST_SUITE_P(Lines, Cl5000Host, testing::Values(Line::Serial, Line::Tcp),
                         [](const testing::TestParamInfo<Line>& info) {
                           return info.param == Line::Serial ? std::string("Serial") : std::string("Tcp");
                         });

TEST_P(Cl5000Host, GoodsWrittenThroughTheObjectLandInTheScaleAndReadBack) {
  Goods milk;
  milk.PLU = 258;
  milk.PackageType = 1;
  milk.GroupCode = 7;
  milk.ItemCode = 123456;
  milk.Name1 = "Молоко 3,2%";
  milk.Name2 = "пастеризованное";
  milk.Price = 49.9;
  milk.Tare = 0.25;
  milk.ShelfLife = 10;
  milk.MessageNumber = 2;
  Goods cheese;
  cheese.PLU = 999999;
  cheese.GroupCode = 65535;
  cheese.ItemCode = 2147483647;
  // 42 characters, two more than the field holds, so the read returns it without the final "ок".
  cheese.Name1 = "Сыр российский весовой, высший сорт, кусок";
  cheese.Price = 21474836.47;
  cheese.Tare = 99.999;
  cheese.ShelfLife = 99999;
  // Both records are written before either is read, so a read that merely returned the latest
  // record would fail.
  for (const Goods& g : {milk, cheese}) {
    SCOPED_TRACE(g.PLU);
    Outcome o = host_->WriteGoods(g);
    ASSERT_TRUE(o.Ok()) << o.Text();
  }
  auto held = scale_->Record(258);
  ASSERT_TRUE(held) << scale_->Describe();
  // The scale holds the package type as 2 for the host's 1, and the read below must turn it back
  // to 1. Price and tare are held as whole numbers: 49.9 becomes 4990 and 0.25 becomes 250.
  EXPECT_EQ(held->packageType, 2);
  EXPECT_EQ(held->price, 4990u);
  EXPECT_EQ(held->tare, 250u);
  EXPECT_EQ(held->name1, Cp1251("Молоко 3,2%"));
  EXPECT_EQ(held->name2, Cp1251("пастеризованное"));

  struct Back {
    Goods sent;
    std::string name1;  // cut to its 40 bytes
  } backs[] = {{milk, "Молоко 3,2%"}, {cheese, "Сыр российский весовой, высший сорт, кус"}};
  for (const auto& b : backs) {
    SCOPED_TRACE(b.sent.PLU);
    Goods got;
    Outcome o = host_->ReadGoods(b.sent.PLU, got);
    ASSERT_TRUE(o.Ok()) << o.Text();
    EXPECT_EQ(got.Model, Serial() ? 13 : 12);
    EXPECT_EQ(got.PLU, b.sent.PLU);
    EXPECT_EQ(got.PackageType, b.sent.PackageType);
    EXPECT_EQ(got.Price, b.sent.Price);
    EXPECT_EQ(got.Tare, b.sent.Tare);
    EXPECT_EQ(got.ItemCode, b.sent.ItemCode);
    EXPECT_EQ(got.GroupCode, b.sent.GroupCode);
    EXPECT_EQ(got.ShelfLife, b.sent.ShelfLife);
    EXPECT_EQ(got.MessageNumber, b.sent.MessageNumber);
    EXPECT_EQ(got.Name1, b.name1);
    EXPECT_EQ(got.Name2, b.sent.Name2);
  }
}

TEST_P(Cl5000Host, MessageWeightStatusAndClear) {
  Outcome o = host_->WriteMessage(4, {"Хранить при +4", "", "не более 3 суток"});
  ASSERT_TRUE(o.Ok()) << o.Text();
  // Each line ends in a newline, the last included, and the empty middle line is kept.
  EXPECT_EQ(scale_->MessageText(4), Cp1251("Хранить при +4\n\nне более 3 суток\n"));
  // 0x1F4 is 500, which the host must see as 50.0, one decimal place.
  scale_->SetWeight(0x1F4, 1);
  // Starting from -1 shows that the zero total price was really written by the call.
  double weight = -1, unitPrice = -1, totalPrice = -1;
  o = host_->ReadWeight(weight, unitPrice, totalPrice);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(weight, 50.0);
  EXPECT_EQ(totalPrice, 0);
  o = host_->GetStatus();
  EXPECT_TRUE(o.Ok()) << o.Text();

  Goods bread;
  bread.PLU = 5;
  bread.Name1 = "Хлеб";
  ASSERT_TRUE(host_->WriteGoods(bread).Ok());
  Taken();
  o = Call(&IVN8::ClearPLU);
  ASSERT_TRUE(o.Ok()) << o.Text();
  // A write after the clear shows that the scale still accepts goods, and that PLU 5 went because
  // of the clear.
  bread.PLU = 6;
  o = host_->WriteGoods(bread);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_FALSE(scale_->Record(5));
  EXPECT_TRUE(scale_->Record(6));
  EXPECT_EQ(Taken(), (std::vector<std::string>{"clear", "write"}));
}

TEST_P(Cl5000Host, WhatTheFamilyLacksIsErrorTwelveAndSendsNothing) {
  Taken();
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
  // Checked once after the loop, so a request sent by any of the calls would show here.
  EXPECT_EQ(Taken(), std::vector<std::string>{});
}

// What the scale refuses, and what does not fit the wire, reaches the host as its code and text,
// never as success; the next call starts clean.
TEST_P(Cl5000Host, FailuresReachTheHostWithTheirCodeAndText) {
  Goods bread;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<Outcome()> call;
    HRESULT hr;
    std::string text;
    bool nothingSent = false;
  };
  // Captures bread by reference, so it sends whatever the case's arrange step has just put there.
  auto write = [&] { return host_->WriteGoods(bread); };
  const Case cases[] = {
      {"memory full", [this] { scale_->SetCapacity(0, 0); }, write, Hr(0x800417F4), "Недостаточно памяти"},
      {"a PLU of seven digits", [&] { bread.PLU = 1000000; }, write, Hr(0x800417E6), "ПЛУ вне диапазона", true},
      {"a negative price", [&] { bread.Price = -1; }, write, Hr(0x800417EC), "Неверная Цена", true},
      {"a PLU not stored",
       [] {},
       [this] {
         Goods got;
         return host_->ReadGoods(77, got);
       },
       Hr(0x800417D1), "Неверный номер PLU"},
      {"a message number the scale refuses", [] {}, [this] { return host_->WriteMessage(0, {"x"}); },
       Hr(0x800417E6), "ПЛУ вне диапазона"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores valid goods before arrange spoils one thing, so a bad PLU or price does not leak
    // into the next case.
    bread = Goods{};
    bread.PLU = 8;
    bread.Name1 = "Хлеб";
    c.arrange();
    Taken();
    Outcome o = c.call();
    EXPECT_EQ(Code(o.hr), Code(c.hr)) << o.Text();
    EXPECT_EQ(o.description, c.text);
    if (c.nothingSent) {
      EXPECT_EQ(Taken(), std::vector<std::string>{});
    }
    // Undoes the memory-full case, which would otherwise leave the scale with no capacity for the
    // cases after it.
    scale_->SetCapacity(10000, 1000);
    o = host_->GetStatus();
    EXPECT_TRUE(o.Ok()) << o.Text();
  }
  // No write in the table may leave a record behind, whether it was refused by the scale or before
  // sending.
  EXPECT_EQ(scale_->PluCount(), 0u);
}

}  // namespace
}  // namespace vnkm
