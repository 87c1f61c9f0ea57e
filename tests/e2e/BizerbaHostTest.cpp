// A BIZERBA BC II end to end as a host program meets it: the module loaded by path and driven
// through its vtable, the emulated scale on loopback. Goods in a batch and alone, the read-back
// through a report, a message, the clear and the status cross the whole road; the scale's
// refusals and what does not fit reach the host as their HRESULT and description, and what the
// scale lacks is error 12 with nothing sent.

#include <gtest/gtest.h>

#include <functional>

#include "e2e/HostSuite.h"
#include "emulators/bizerba/BizerbaEmulator.h"
#include "host/ScaleHost.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

using emu::BizerbaEmulator;
using host::Goods;
using host::Outcome;

// Each test gets its own emulated scale and a host whose device is switched on with that scale's
// address. Calls go through the module's object to the emulator, and the tests then check both
// ends: the Outcome the host sees, and the goods, messages, connections and received bytes the
// emulator holds. Reading goods back needs an open report, so BeginReport has to come before
// ReadGoods. Failures are set up in the emulator or in the goods themselves, just before the call.
std::string Code(HRESULT hr) { return Outcome{hr, ""}.Text(); }
constexpr HRESULT Hr(uint32_t code) { return static_cast<HRESULT>(code); }

using host::Text;

class BizerbaHost : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(suite_.Start(VNKM_MODULE_PATH, error)) << error;
  }
  static void TearDownTestSuite() { suite_.Stop(); }

  void SetUp() override {
    // The link is asked for port 0, so the real address is known only from the running emulator;
    // SetUp passes it on through Address().
    scale_ = std::make_unique<BizerbaEmulator>(emu::MakeTcpLink(0));
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 150;
    scale_->Start();
    host_ = std::make_unique<host::ScaleHost>();
    ASSERT_TRUE(host_->Open(VNKM_MODULE_PATH)) << host_->Error();
    Outcome o = Check(Obj().put_Model(19));
    if (o.Ok()) o = Check(Obj().put_PortNumber(99));
    if (o.Ok()) {
      Text a(scale_->Address());
      o = Check(Obj().put_ScaleAddress(a.get()));
    }
    if (o.Ok()) o = Check(Obj().put_DeviceEnabled(VARIANT_TRUE));
    ASSERT_TRUE(o.Ok()) << o.Text();
  }

  // The host is released first, so the driver lets go of the scale while the emulator is still
  // there.
  void TearDown() override {
    host_.reset();
    scale_.reset();
  }

  IVN8& Obj() { return host_->Object(); }
  Outcome Check(HRESULT hr) { return host_->Check(hr); }
  // Takes the object's methods that have a single LONG out parameter; the value is dropped and
  // only the outcome counts.
  template <typename Method>
  Outcome Call(Method method) {
    LONG unused = 0;
    return Check((Obj().*method)(&unused));
  }

  std::unique_ptr<BizerbaEmulator> scale_;
  std::unique_ptr<host::ScaleHost> host_;
  static host::HostSuite suite_;
};

host::HostSuite BizerbaHost::suite_;

Goods Milk() {
  Goods g;
  g.PLU = 258;
  g.ItemCode = 12345;
  // The @0A here is plain text. It must reach the scale and come back as these three characters,
  // while a real line feed separates the two names.
  g.Name1 = "Молоко 3,2% @0A";
  g.Name2 = "пастеризованное, 1 л";
  g.Price = 89.9;
  g.Tare = 0.25;
  g.ShelfLife = 7;
  g.GroupCode = 3;
  g.MessageNumber = 12;
  g.PackageType = 1;
  return g;
}

TEST_F(BizerbaHost, GoodsInABatchLandInTheScaleAndReadBackInAReport) {
  Goods cheese;
  cheese.PLU = 9999;
  cheese.Name1 = "Сыр российский";
  cheese.Price = 9999.99;
  cheese.ItemCode = 123456;  // six digits: no code goes, and it reads back as 0
  ASSERT_TRUE(Check(Obj().BeginAdd()).Ok());
  for (const auto& g : {Milk(), cheese}) {
    Outcome o = host_->WriteGoods(g);
    ASSERT_TRUE(o.Ok()) << g.PLU << ": " << o.Text();
  }
  // A status inside the batch leaves it going.
  ASSERT_TRUE(host_->GetStatus().Ok());
  Goods third = cheese;
  third.PLU = 3;
  ASSERT_TRUE(host_->WriteGoods(third).Ok());
  ASSERT_TRUE(Check(Obj().EndAdd()).Ok());
  // The status and the goods written after it used the batch's own connection, so the scale saw
  // just one.
  EXPECT_EQ(scale_->Connections(), 1);
  EXPECT_EQ(scale_->PluCount(), 3u);
  // The scale holds the price in hundredths: 89.9 becomes 8990.
  EXPECT_EQ(scale_->Plu(258)->price, 8990u);
  EXPECT_EQ(scale_->Plu(258)->text, std::string("Молоко 3,2% @0A\nпастеризованное, 1 л"));

  Goods early;
  // The goods are in the scale, but without a report reading them is error 10 (0x8004100A).
  Outcome o = host_->ReadGoods(258, early);
  EXPECT_EQ(Code(o.hr), Code(Hr(0x8004100A))) << o.Text();
  ASSERT_TRUE(Check(Obj().BeginReport()).Ok());
  for (Goods sent : {Milk(), cheese}) {
    SCOPED_TRACE(sent.PLU);
    Goods got;
    o = host_->ReadGoods(sent.PLU, got);
    ASSERT_TRUE(o.Ok()) << o.Text();
    EXPECT_EQ(got.Model, 19);
    EXPECT_EQ(got.Name1, sent.Name1);
    EXPECT_EQ(got.Name2, sent.Name2);
    // Compared exactly: 8990 hundredths must come back as the same double as 89.9.
    EXPECT_EQ(got.Price, sent.Price);
    EXPECT_EQ(got.Tare, sent.Tare);
    EXPECT_EQ(got.ShelfLife, sent.ShelfLife);
    EXPECT_EQ(got.MessageNumber, sent.MessageNumber);
    EXPECT_EQ(got.PackageType, sent.PackageType);
    EXPECT_EQ(got.GroupCode, sent.PLU == 258 ? 3 : 0);
    EXPECT_EQ(got.ItemCode, sent.PLU == 258 ? 12345 : 0);
  }
  Goods missing;
  // PLU 4 was not written. The error is 2001 (0x7D1), and the text names the number asked for.
  o = host_->ReadGoods(4, missing);
  EXPECT_EQ(Code(o.hr), Code(Hr(0x800417D1))) << o.Text();
  EXPECT_EQ(o.description, "Неверный номер PLU (4)");
  ASSERT_TRUE(Check(Obj().EndReport()).Ok());
}

TEST_F(BizerbaHost, MessageStatusWeightAndClear) {
  Outcome o = host_->WriteMessage(7, {"Хранить при +2..+6", "@"});
  ASSERT_TRUE(o.Ok()) << o.Text();
  const auto lines = scale_->MessageLines(7);
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->at(0), "Хранить при +2..+6");
  EXPECT_EQ(lines->at(1), "@");
  EXPECT_TRUE(host_->GetStatus().Ok());
  // The -1 shows that the zero weight was really stored by the call.
  double weight = -1, unitPrice = -1, totalPrice = -1;
  o = host_->ReadWeight(weight, unitPrice, totalPrice);
  EXPECT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(weight, 0);
  // Gives the clear something to remove; otherwise a count of 0 would prove nothing.
  ASSERT_TRUE(host_->WriteGoods(Milk()).Ok());
  o = Call(&IVN8::ClearPLU);
  EXPECT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(scale_->PluCount(), 0u);
}

TEST_F(BizerbaHost, FailuresReachTheHostWithTheirCodeAndText) {
  // Builds a call to be run later: it makes a fresh Milk, applies one change and writes it. The
  // change is captured by copy because the parameter is gone by the time the call runs.
  auto write = [this](std::function<void(Goods&)> change) {
    return [this, change] {
      Goods g = Milk();
      change(g);
      return host_->WriteGoods(g);
    };
  };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<Outcome()> call;
    HRESULT hr;
    std::string text;
    bool nothingSent;
  };
  // The scale's own refusals share error 2099 (0x833) and differ in their text: level 30 gives
  // "Fatal Error:", level 20 "Error:". Values that do not fit have their own codes, such as 2028
  // (0x7EC) for the price, and are refused before anything is sent.
  const Case cases[] = {
      {"memory full", [this] { scale_->SetCapacity(0, 10); }, write([](Goods&) {}), Hr(0x80041833),
       "Error: Memory full", false},
      {"refused at level 30", [this] { scale_->AddError("write", {8, 30, "Дверь открыта"}); }, write([](Goods&) {}),
       Hr(0x80041833), "Fatal Error: Дверь открыта", false},
      {"a clear refused", [this] { scale_->AddError("clear", {2, 20, "Locked"}); },
       [this] { return Call(&IVN8::ClearPLU); }, Hr(0x80041833), "Error: Locked", false},
      {"a fetch refused", [this] { scale_->AddError("report", {4, 30, "Busy"}); },
       [this] { return Check(Obj().BeginReport()); }, Hr(0x80041833), "Fatal Error: Busy", false},
      {"group of three digits", [] {}, write([](Goods& g) { g.GroupCode = 100; }), Hr(0x80041006),
       "Недопустимое значение", true},
      {"negative price", [] {}, write([](Goods& g) { g.Price = -1; }), Hr(0x800417EC), "Неверная Цена", true},
      {"PLU 0", [] {}, write([](Goods& g) { g.PLU = 0; }), Hr(0x800417E6), "ПЛУ вне диапазона", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const int connections = scale_->Connections();
    // Cleared after the arranging and right before the call, so the log holds only what this call
    // sent.
    scale_->Log().Clear();
    Outcome o = c.call();
    EXPECT_EQ(Code(o.hr), Code(c.hr)) << o.Text();
    EXPECT_EQ(o.description, c.text);
    if (c.nothingSent) {
      EXPECT_EQ(scale_->Log().FromDriver(), "");
      EXPECT_EQ(scale_->Connections(), connections);
    }
    // Undoes the memory-full case so that it cannot spill into the next one. The status then shows
    // that the device still works after the failure.
    scale_->SetCapacity(100000, 10000);
    EXPECT_TRUE(host_->GetStatus().Ok());
  }
}

TEST_F(BizerbaHost, WhatTheScaleLacksIsErrorTwelveAndSendsNothing) {
  for (auto method : {&IVN8::ReadGrandTotal, &IVN8::ClearAllTotal, &IVN8::SetDate, &IVN8::SetTime,
                      &IVN8::WriteSpecialOffer}) {
    Outcome o = Call(method);
    EXPECT_EQ(Code(o.hr), Code(Hr(0x8004100C))) << o.Text();
    EXPECT_EQ(o.description, "Не поддерживается в данной версии оборудования");
  }
  // Zero also covers SetUp: switching the device on does not connect to the scale by itself.
  EXPECT_EQ(scale_->Connections(), 0);
  EXPECT_EQ(scale_->Log().FromDriver(), "");
}

}  // namespace
}  // namespace vnkm
