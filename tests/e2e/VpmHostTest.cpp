// A МАССА-К ВПМ scale end to end as a host program meets it, on both of its lines: the module
// loaded by path and driven through its vtable, the emulated scale on a serial port (model 15) or
// on loopback TCP with its presence poll on the same port (model 16). Single records and a whole
// goods file go, the goods file comes back through a report, the scale is cleared, and what the
// family lacks or refuses reaches the host as its code and text.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/TestSupport.h"
#include "e2e/HostSuite.h"
#include "emulators/vpm/VpmEmulator.h"
#include "host/ScaleHost.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

using emu::VpmEmulator;
using host::Goods;
using host::Outcome;

// Chooses the link, the model and the port in this fixture; the emulator is given its link and not
// this value.
enum class Line { Serial, Tcp };

// Used twice: as it stands for the emulator's end of the serial link and as 1035 for the driver's
// port property.
constexpr int kCom = 35;

// Reduces an outcome to its code, so that descriptions are compared separately.
std::string Code(HRESULT hr) { return Outcome{hr, ""}.Text(); }
constexpr HRESULT Hr(uint32_t code) { return static_cast<HRESULT>(code); }
std::string Cp1251(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

// Owns the BSTR it makes.
class Text {
 public:
  explicit Text(const std::string& utf8) {
    // The length is passed along with the data, so the BSTR does not depend on a terminating zero.
    // The cast relies on OLECHAR being 16 bits wide, like char16_t.
    std::u16string wide = platform::Utf8ToUtf16(utf8);
    b_ = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), static_cast<UINT>(wide.size()));
  }
  ~Text() { SysFreeString(b_); }
  // A copy would hold the same BSTR and free it a second time.
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  // Lends the string without giving it up: the Text must outlive the call that uses it, and the
  // caller must not free it.
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

// Sets up a running scale, an opened module and an enabled device for a test, in that order. The
// tests then act through the host object and judge the result in the emulator's memory.
class VpmHost : public testing::TestWithParam<Line> {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(suite_.Start(VNKM_MODULE_PATH, error)) << error;
  }
  static void TearDownTestSuite() { suite_.Stop(); }

  void SetUp() override {
    scale_ = Serial() ? std::make_unique<VpmEmulator>(emu::MakeSerialPeerLink(kCom)) : VpmEmulator::OnLoopback();
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 300;
    scale_->Start();
    host_ = std::make_unique<host::ScaleHost>();
    ASSERT_TRUE(host_->Open(VNKM_MODULE_PATH)) << host_->Error();
    Outcome o = SwitchOn();
    ASSERT_TRUE(o.Ok()) << o.Text();
  }

  void TearDown() override {
    // Releasing the host before the scale leaves the driver a live peer while it closes.
    host_.reset();
    scale_.reset();
  }

  static bool Serial() { return GetParam() == Line::Serial; }
  IVN8& Obj() { return host_->Object(); }
  Outcome Check(HRESULT hr) { return host_->Check(hr); }

  // Returns the first failing step's outcome. The address is needed on TCP alone, where it comes
  // from the emulator already running.
  Outcome SwitchOn() {
    Outcome o = Check(Obj().put_Model(Serial() ? 15 : 16));
    if (o.Ok()) o = Check(Obj().put_PortNumber(Serial() ? 1000 + kCom : 99));
    if (o.Ok() && !Serial()) {
      Text a(scale_->Address());
      o = Check(Obj().put_ScaleAddress(a.get()));
    }
    if (o.Ok()) o = Check(Obj().put_DeviceEnabled(VARIANT_TRUE));
    return o;
  }

  // Joins the scale's complaints about what it received. Comparing the result with an empty string
  // prints them in full when a test fails.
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

  std::unique_ptr<VpmEmulator> scale_;
  std::unique_ptr<host::ScaleHost> host_;
  static host::HostSuite suite_;
};

// Started once for the serial and TCP runs, which GoogleTest places in the same suite.
host::HostSuite VpmHost::suite_;

INSTANTIATE_TEST_SUITE_P(Lines, VpmHost, testing::Values(Line::Serial, Line::Tcp),
                         [](const testing::TestParamInfo<Line>& info) {
                           return info.param == Line::Serial ? std::string("Serial") : std::string("Tcp");
                         });

Goods Milk() {
  Goods g;
  g.PLU = 258;
  g.GroupCode = 7;
  g.ItemCode = 123456;
  g.Name1 = "Молоко 3,2%";
  g.Name2 = "пастеризованное";
  g.Price = 49.9;
  g.Tare = 0.25;
  g.ShelfLife = 10;
  g.PackageType = 1;
  g.LabelFont = 3;
  return g;
}

TEST_P(VpmHost, RecordsGoAndComeBackThroughAReport) {
  // Fields not set here keep the defaults of Goods, so this record also goes without group, item
  // code or second name.
  Goods cheese;
  cheese.PLU = 999999;
  cheese.Name1 = "Сыр российский";
  cheese.Price = 159999.99;
  for (const Goods& g : {Milk(), cheese}) {
    Outcome o = host_->WriteGoods(g);
    ASSERT_TRUE(o.Ok()) << o.Text();
  }
  auto held = scale_->Record(258);
  // Must be fatal, since the lines below dereference the record; the complaints say why it was not
  // taken.
  ASSERT_TRUE(held) << Complaints();
  // The scale holds whole units: 49.9 is 4990 hundredths and the 0.25 tare is 250 grams.
  EXPECT_EQ(held->price, 4990);
  EXPECT_EQ(held->tare, 250);
  // Package type 1 is held as 2, and the read below turns it back into 1.
  EXPECT_EQ(held->packing, 2);
  // The scale counts shelf life in minutes: 10 days × 24 × 60 = 14400.
  EXPECT_EQ(held->shelfLife, 14400u);
  EXPECT_EQ(held->name1, Cp1251("Молоко 3,2%"));
  EXPECT_EQ(held->name2, Cp1251("пастеризованное"));

  Goods got;
  Outcome o = host_->ReadGoods(258, got);
  // A goods read needs an open report. Without one it fails even for a stored PLU, with a code
  // that depends on the line.
  EXPECT_EQ(Code(o.hr), Code(Serial() ? Hr(0x8004100A) : Hr(0x800417D1))) << o.Text();

  // Fetches the goods file, which the reads that follow are answered from until EndReport.
  o = Check(Obj().BeginReport());
  ASSERT_TRUE(o.Ok()) << o.Text();
  o = host_->ReadGoods(258, got);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(got.Model, Serial() ? 15 : 16);
  EXPECT_EQ(got.Price, 49.9);
  EXPECT_EQ(got.Tare, 0.25);
  EXPECT_EQ(got.ItemCode, 123456);
  EXPECT_EQ(got.GroupCode, 7);
  EXPECT_EQ(got.ShelfLife, 10);
  EXPECT_EQ(got.PackageType, 1);
  EXPECT_EQ(got.LabelFont, 3);
  // The names come back at their own length, with no filling blanks.
  EXPECT_EQ(got.Name1, "Молоко 3,2%");
  EXPECT_EQ(got.Name2, "пастеризованное");
  o = host_->ReadGoods(999999, got);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(got.Price, 159999.99);
  // PLU 77 was never written. The description names it, and the failed read leaves the report to
  // be closed as usual.
  o = host_->ReadGoods(77, got);
  EXPECT_EQ(Code(o.hr), Code(Hr(0x800417D1))) << o.Text();
  EXPECT_EQ(o.description, "Неверный номер PLU (77)");
  EXPECT_TRUE(Check(Obj().EndReport()).Ok());
  EXPECT_EQ(Complaints(), "");
}

TEST_P(VpmHost, GoodsFileReplacesTheScalesGoods) {
  // Placed directly in the scale, without the driver, to be the old record that the new file must
  // push out.
  scale_->SetGoods({.plu = 4, .name1 = "old"});
  // Set before the batch is opened; it asks for replacement rather than addition.
  ASSERT_TRUE(Check(Obj().put_ClearScale(VARIANT_TRUE)).Ok());
  ASSERT_TRUE(Check(Obj().BeginAdd()).Ok());
  for (int plu = 1; plu <= 40; ++plu) {
    Goods g = Milk();
    g.PLU = 1000 + plu;
    Outcome o = host_->WriteGoods(g);
    ASSERT_TRUE(o.Ok()) << o.Text();
  }
  // All 40 writes have succeeded, yet the scale still holds the old record alone: the file goes at
  // EndAdd.
  EXPECT_TRUE(scale_->Plus() == std::vector<uint32_t>{4});
  Outcome o = Check(Obj().EndAdd());
  ASSERT_TRUE(o.Ok()) << o.Text();
  // Had the file been added to the old goods, there would be 41.
  EXPECT_EQ(scale_->Plus().size(), 40u);
  EXPECT_FALSE(scale_->Record(4));
  EXPECT_EQ(Complaints(), "");
}

TEST_P(VpmHost, ClearStatusAndWeight) {
  scale_->SetGoods({.plu = 4, .name1 = "old"});
  Outcome o = Call(&IVN8::ClearPLU);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_TRUE(scale_->Plus().empty());
  o = host_->GetStatus();
  EXPECT_TRUE(o.Ok()) << o.Text();
  // Set to -1 so that the zeros below must come from the call, which succeeds although it has no
  // weight to give.
  double weight = -1, unitPrice = -1, totalPrice = -1;
  o = host_->ReadWeight(weight, unitPrice, totalPrice);
  EXPECT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(weight, 0);
  EXPECT_EQ(totalPrice, 0);
}

TEST_P(VpmHost, WhatTheFamilyLacksIsErrorTwelve) {
  // Removes the traces of switching on, so the empty history at the end proves that the refused
  // calls sent nothing.
  scale_->ClearHistory();
  const std::pair<const char*, std::function<Outcome()>> calls[] = {
      {"WriteMessage", [this] { return host_->WriteMessage(1, {"Хранить при +4"}); }},
      {"ReadGrandTotal", [this] { return Call(&IVN8::ReadGrandTotal); }},
      {"ClearAllTotal", [this] { return Call(&IVN8::ClearAllTotal); }},
      {"SetDate", [this] { return Call(&IVN8::SetDate); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    Outcome o = call();
    EXPECT_EQ(Code(o.hr), Code(Hr(0x8004100C))) << o.Text();
    EXPECT_EQ(o.description, "Не поддерживается в данной версии оборудования");
  }
  EXPECT_TRUE(scale_->History().empty());
}

TEST_P(VpmHost, RefusalsReachTheHost) {
  // Arranged before the write, so the refusal comes from the scale and has to travel back through
  // the driver.
  scale_->RefusePlu(8);
  Goods bread;
  bread.PLU = 8;
  bread.Name1 = "Хлеб";
  Outcome o = host_->WriteGoods(bread);
  EXPECT_EQ(Code(o.hr), Code(Hr(0x800417F5))) << o.Text();
  EXPECT_EQ(o.description, "Ошибка записи. Повторите с начала");
  // Makes the scale unable to hand over its goods file, so the report already fails on opening and
  // is not closed afterwards.
  scale_->SetFileUnavailable(true);
  o = Check(Obj().BeginReport());
  EXPECT_EQ(Code(o.hr), Code(Hr(0x800417DA))) << o.Text();
  EXPECT_EQ(o.description, "Весы не готовы к обмену информацией (Запись файла передать невозможно)");
  scale_->SetFileUnavailable(false);
  // An ordinary call after two refusals shows that neither left the driver or the connection in a
  // failed state.
  o = host_->GetStatus();
  EXPECT_TRUE(o.Ok()) << o.Text();
}

}  // namespace
}  // namespace vnkm
