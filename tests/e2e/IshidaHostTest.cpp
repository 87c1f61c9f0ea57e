// An ISHIDA BC-4000 end to end as a host program meets it: the module loaded by path and driven
// through its vtable, the emulated scale on its port on loopback. Goods alone and in a batch with
// every label font, their read-back directly and through a report, a message, the clear and the
// status cross the whole road; the scale's refusals and what does not fit reach the host as their
// HRESULT and description, and what the scale lacks is error 12 with nothing sent.

#include <gtest/gtest.h>

#include <functional>

#include "e2e/HostSuite.h"
#include "emulators/ishida/IshidaEmulator.h"
#include "host/ScaleHost.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

using emu::IshidaEmulator;
using host::Goods;
using host::Outcome;

// Both sides of a comparison go through this with an empty description, so that codes are compared
// as text and a mismatch prints readably.
std::string Code(HRESULT hr) { return Outcome{hr, ""}.Text(); }
// The failure codes have their top bit set and are unsigned literals; without the cast they would
// not go into the HRESULT field of a braced Case, where narrowing is an error.
constexpr HRESULT Hr(uint32_t code) { return static_cast<HRESULT>(code); }
// The literals here are UTF-8 and the emulated scale holds its text in Windows-1251, so expected
// text is converted before the two are compared.
std::string W(const std::string& utf8) { return platform::Utf8ToCp1251(utf8); }

using host::Text;

// The module stays loaded for the whole suite through suite_, while each test gets a new scale and
// a new host object, so records, logs and connection counts start afresh.
class IshidaHost : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(suite_.Start(VNKM_MODULE_PATH, error)) << error;
  }
  static void TearDownTestSuite() { suite_.Stop(); }

  void SetUp() override {
    scale_ = std::make_unique<IshidaEmulator>(IshidaEmulator::Listen());
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 300;
    scale_->Start();
    host_ = std::make_unique<host::ScaleHost>();
    ASSERT_TRUE(host_->Open(VNKM_MODULE_PATH)) << host_->Error();
    // Each step runs only if the one before it succeeded, so the single assertion at the end
    // reports the first failure and not a later consequence of it.
    Outcome o = Check(Obj().put_Model(14));
    if (o.Ok()) o = Check(Obj().put_PortNumber(99));
    if (o.Ok()) {
      // The scale's port is its own: the one given here is not used.
      Text a("127.0.0.1:9000");
      o = Check(Obj().put_ScaleAddress(a.get()));
    }
    if (o.Ok()) o = Check(Obj().put_DeviceEnabled(VARIANT_TRUE));
    ASSERT_TRUE(o.Ok()) << o.Text();
  }

  // The host goes first, so the driver is let go while the scale it talks to still exists.
  void TearDown() override {
    host_.reset();
    scale_.reset();
  }

  IVN8& Obj() { return host_->Object(); }
  Outcome Check(HRESULT hr) { return host_->Check(hr); }
  // For the methods whose only argument is a LONG to fill in. That value is dropped; the tests
  // judge by the HRESULT and the description.
  template <typename Method>
  Outcome Call(Method method) {
    LONG unused = 0;
    return Check((Obj().*method)(&unused));
  }

  std::unique_ptr<IshidaEmulator> scale_;
  std::unique_ptr<host::ScaleHost> host_;
  static host::HostSuite suite_;
};

host::HostSuite IshidaHost::suite_;

// Sets the fields that ExpectSame compares to values that differ from one another, so two swapped
// fields would show. PLU 258 lies outside the batch's 300 to 314, which the report check relies
// on.
Goods Milk() {
  Goods g;
  g.PLU = 258;
  g.ItemCode = 2000001;
  g.Name1 = "Молоко 3,2% \"Домик\"";
  g.Name2 = "пастеризованное, 1 л";
  g.LabelFont = 5;
  g.Price = 89.9;
  g.Tare = 0.25;
  g.ShelfLife = 7;
  g.GroupCode = 3;
  g.MessageNumber = 12;
  g.PackageType = 1;
  return g;
}

// Font 0 is expected back as 1, the other fonts unchanged. Price and tare are compared exactly, so
// 89.9 must return as the same double. The PLU is not compared: the caller chose it for the read.
void ExpectSame(const Goods& got, const Goods& sent) {
  EXPECT_EQ(got.Model, 14);
  EXPECT_EQ(got.Name1, sent.Name1);
  EXPECT_EQ(got.Name2, sent.Name2);
  EXPECT_EQ(got.LabelFont, sent.LabelFont == 0 ? 1 : sent.LabelFont);
  EXPECT_EQ(got.Price, sent.Price);
  EXPECT_EQ(got.Tare, sent.Tare);
  EXPECT_EQ(got.ShelfLife, sent.ShelfLife);
  EXPECT_EQ(got.GroupCode, sent.GroupCode);
  EXPECT_EQ(got.ItemCode, sent.ItemCode);
  EXPECT_EQ(got.MessageNumber, sent.MessageNumber);
  EXPECT_EQ(got.PackageType, sent.PackageType);
}

TEST_F(IshidaHost, GoodsAloneAndInABatchReadBackDirectlyAndInAReport) {
  Outcome o = host_->WriteGoods(Milk());
  ASSERT_TRUE(o.Ok()) << o.Text();
  Goods got;
  o = host_->ReadGoods(258, got);
  ASSERT_TRUE(o.Ok()) << o.Text();
  ExpectSame(got, Milk());

  // Every font, with names that start as an escape's code would.
  const char* const names[] = {"рыба", "сыр", "$1", "%", "1A", " уха"};
  std::vector<Goods> sent;
  ASSERT_TRUE(Check(Obj().BeginAdd()).Ok());
  // Fifteen records, PLU 300 to 314. Names rotate through the six, and odd fonts have an empty
  // second name: font 4 gets "1A" and " уха", font 5 gets " уха" and nothing.
  for (int32_t font = 0; font <= 14; ++font) {
    Goods g = Milk();
    g.PLU = 300 + font;
    g.LabelFont = font;
    g.Name1 = names[font % 6];
    g.Name2 = font % 2 ? "" : names[(font + 1) % 6];
    sent.push_back(g);
    o = host_->WriteGoods(g);
    ASSERT_TRUE(o.Ok()) << font << ": " << o.Text();
  }
  // A status inside the batch leaves it going.
  ASSERT_TRUE(host_->GetStatus().Ok());
  ASSERT_TRUE(Check(Obj().EndAdd()).Ok());
  // Fifteen from the batch and PLU 258 written alone before it.
  EXPECT_EQ(scale_->PluCount(), 16u);
  // The range is set before the report begins and takes in both ends: PLU 300 and PLU 314 are read
  // from it below.
  ASSERT_TRUE(Check(Obj().put_FirstRecord(300)).Ok());
  ASSERT_TRUE(Check(Obj().put_LastRecord(314)).Ok());
  ASSERT_TRUE(Check(Obj().BeginReport()).Ok());
  for (const auto& g : sent) {
    SCOPED_TRACE(g.LabelFont);
    o = host_->ReadGoods(g.PLU, got);
    ASSERT_TRUE(o.Ok()) << o.Text();
    ExpectSame(got, g);
    // Looks at the scale's own record too: a mistake made alike in writing and in reading would
    // cancel out in the read-back.
    const auto held = scale_->PluRecord(g.PLU);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->names.at(0), (IshidaEmulator::Line{g.LabelFont == 0 ? 1 : g.LabelFont, W(g.Name1)}));
  }
  // Outside the report's range: not in its cache.
  o = host_->ReadGoods(258, got);
  EXPECT_EQ(Code(o.hr), Code(Hr(0x800417D1))) << o.Text();
  EXPECT_EQ(o.description, "Неверный номер PLU (258)");
  ASSERT_TRUE(Check(Obj().EndReport()).Ok());
}

TEST_F(IshidaHost, MessageStatusWeightAndClear) {
  // The empty middle line is not stored: three lines go in and two are held, both with font 1.
  Outcome o = host_->WriteMessage(7, {"Хранить при +2..+6", "", "$ 1"});
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(scale_->MessageText(7), (IshidaEmulator::Message{7, {{1, W("Хранить при +2..+6")}, {1, "$ 1"}}}));
  EXPECT_TRUE(host_->GetStatus().Ok());
  // Starting from -1 shows that the zero weight below was written by the call and not left over.
  double weight = -1, unitPrice = -1, totalPrice = -1;
  o = host_->ReadWeight(weight, unitPrice, totalPrice);
  EXPECT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(weight, 0);
  // Gives the clear something to remove; on an empty scale a count of 0 would prove nothing.
  ASSERT_TRUE(host_->WriteGoods(Milk()).Ok());
  o = Call(&IVN8::ClearPLU);
  EXPECT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(scale_->PluCount(), 0u);
}

TEST_F(IshidaHost, FailuresReachTheHostWithTheirCodeAndText) {
  // Builds a call that writes Milk with one change. The change is captured by value because the
  // returned function outlives this one's argument.
  auto write = [this](std::function<void(Goods&)> change) {
    return [this, change] {
      Goods g = Milk();
      change(g);
      return host_->WriteGoods(g);
    };
  };
  struct Case {
    const char* what;
    std::function<Outcome()> call;
    HRESULT hr;
    std::string text;
    // True where the driver itself must refuse; false where the request goes to the scale and the
    // refusal comes from there.
    bool nothingSent;
  };
  const Case cases[] = {
      {"a PLU the scale refuses", write([](Goods& g) { g.PLU = 100000000; }), Hr(0x800417D1),
       "Неверный номер PLU (100000000)", false},
      {"a PLU it does not have", [this] {
         Goods g;
         return host_->ReadGoods(77, g);
       },
       Hr(0x800417D1), "Неверный номер PLU (77)", false},
      {"a price beyond its field", write([](Goods& g) { g.Price = 1e8; }), Hr(0x800417EC), "Неверная Цена", true},
      {"a name that cannot follow the marker alone", write([](Goods& g) {
         // One past the last font, 14, that the batch test writes with success.
         g.LabelFont = 15;
         g.Name1 = "сыр";
       }),
       Hr(0x80041006), "Недопустимое значение", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The status at the end of the previous round left its bytes in the log; they would spoil the
    // check that nothing was sent.
    scale_->Log().Clear();
    Outcome o = c.call();
    EXPECT_EQ(Code(o.hr), Code(c.hr)) << o.Text();
    EXPECT_EQ(o.description, c.text);
    if (c.nothingSent) {
      EXPECT_EQ(scale_->Log().FromDriver(), "");
    }
    // A refusal must not leave the connection unusable for the next call.
    EXPECT_TRUE(host_->GetStatus().Ok());
  }
}

TEST_F(IshidaHost, WhatTheScaleLacksIsErrorTwelveAndSendsNothing) {
  for (auto method : {&IVN8::ReadGrandTotal, &IVN8::ClearAllTotal, &IVN8::ClearPLUTotal, &IVN8::SetDate,
                      &IVN8::SetTime, &IVN8::WriteSpecialOffer}) {
    Outcome o = Call(method);
    EXPECT_EQ(Code(o.hr), Code(Hr(0x8004100C))) << o.Text();
    EXPECT_EQ(o.description, "Не поддерживается в данной версии оборудования");
  }
  // SetUp switched the device on, yet no connection may have been made, neither then nor by these
  // calls.
  EXPECT_EQ(scale_->Connections(), 0);
  EXPECT_EQ(scale_->Log().FromDriver(), "");
}

}  // namespace
}  // namespace vnkm
