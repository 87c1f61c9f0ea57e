// A CAS CL5000J scale end to end as a host program meets it, on both of its lines: the module
// loaded by path and driven through its vtable, the emulated scale on a serial port (model 18) or
// on loopback TCP (model 17, a connection for each operation). Goods go and come back in the
// scale's own decimals, a batch goes over one connection, and what the family lacks or the scale
// refuses reaches the host as its code and text.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/TestSupport.h"
#include "e2e/HostSuite.h"
#include "emulators/cl5000j/Cl5000jEmulator.h"
#include "host/ScaleHost.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

using emu::Cl5000jEmulator;
using host::Goods;
using host::Outcome;
using Wire = Cl5000jEmulator::Wire;

// The emulated scale takes this number for its end of the serial link and SwitchOn gives the
// driver 1000 + 38 = 1038. Both come from this one constant, so the two ends cannot drift apart.
constexpr int kCom = 38;

// Codes are compared through the text of an Outcome with an empty description, so a mismatch
// prints as readable text and not as a bare integer.
std::string Code(HRESULT hr) { return Outcome{hr, ""}.Text(); }
constexpr HRESULT Hr(uint32_t code) { return static_cast<HRESULT>(code); }
std::string Cp1251(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

using host::Text;

// The numeric fields hold different values, so two of them swapped on the way would show up in the
// comparison. ItemCode follows the PLU: 2 gives 2100002.
Goods Sausage(int32_t plu) {
  Goods g;
  g.PLU = plu;
  g.KeyPrefix = 4;
  g.PackageType = 2;
  g.Name1 = "Колбаса докторская";
  g.Name2 = "варёная, высший сорт";
  g.GroupCode = 12;
  g.ItemCode = 2100000 + plu;
  g.Price = 459.9;
  g.Tare = 0.012;
  g.BarcodeType = 3;
  g.ShelfLife = 15;
  g.MessageNumber = 7;
  g.LongText = "Store at 0..+6";
  return g;
}

class Cl5000JHost : public testing::TestWithParam<Wire> {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(suite_.Start(VNKM_MODULE_PATH, error)) << error;
  }
  static void TearDownTestSuite() { suite_.Stop(); }

  void SetUp() override {
    // Port 0 leaves the choice of a free TCP port to the system, so SwitchOn has to ask the scale
    // for its address and cannot assume one.
    scale_ = std::make_unique<Cl5000jEmulator>(Serial() ? emu::MakeSerialPeerLink(kCom) : emu::MakeTcpLink(0),
                                               GetParam());
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    // Set before Start, so the scale runs with this wait from its first exchange.
    scale_->PartWaitMs = 300;
    scale_->Start();
    host_ = std::make_unique<host::ScaleHost>();
    ASSERT_TRUE(host_->Open(VNKM_MODULE_PATH)) << host_->Error();
    Outcome o = SwitchOn();
    ASSERT_TRUE(o.Ok()) << o.Text();
  }

  void TearDown() override {
    // The host goes first, so whatever it still holds open is closed while the emulated scale is
    // there at the other end.
    host_.reset();
    scale_.reset();
  }

  static bool Serial() { return GetParam() == Wire::Serial; }
  IVN8& Obj() { return host_->Object(); }
  Outcome Check(HRESULT hr) { return host_->Check(hr); }

  // Sets the model, port and, on TCP only, the address before enabling the device. Each step runs
  // only if the one before succeeded, so the returned Outcome is that of the first failure. Serial
  // uses model 18 and port 1038; TCP uses model 17 and port 99.
  Outcome SwitchOn() {
    Outcome o = Check(Obj().put_Model(Serial() ? 18 : 17));
    if (o.Ok()) o = Check(Obj().put_PortNumber(Serial() ? 1000 + kCom : 99));
    if (o.Ok() && !Serial()) {
      Text a(scale_->Address());
      o = Check(Obj().put_ScaleAddress(a.get()));
    }
    if (o.Ok()) o = Check(Obj().put_DeviceEnabled(VARIANT_TRUE));
    return o;
  }
  // Switches the device off and on with its settings kept. Tests call it after changing the
  // scale's decimals and before writing a price that depends on them.
  Outcome SwitchOnAgain() {
    Outcome o = Check(Obj().put_DeviceEnabled(VARIANT_FALSE));
    if (o.Ok()) o = Check(Obj().put_DeviceEnabled(VARIANT_TRUE));
    return o;
  }

  // The type of the method pointer is deduced, so any IVN8 method that takes a single LONG* fits.
  // The LONG it fills is dropped; the result is judged by the HRESULT alone.
  template <typename Method>
  Outcome Call(Method method) {
    LONG unused = 0;
    return Check((Obj().*method)(&unused));
  }

  // Joins the emulator's complaints, one to a line. An empty string therefore means there were
  // none, which is what the tests compare against.
  std::string Complaints() const {
    std::string all;
    for (const auto& c : scale_->Complaints()) all += c + "\n";
    return all;
  }

  std::unique_ptr<Cl5000jEmulator> scale_;
  std::unique_ptr<host::ScaleHost> host_;
  static host::HostSuite suite_;
};

host::HostSuite Cl5000JHost::suite_;

// Runs each TEST_P of the fixture once per line and puts Serial or Tcp in the test name in place
// of an index.
INSTANTIATE_TEST_SUITE_P(Lines, Cl5000JHost, testing::Values(Wire::Serial, Wire::Ethernet),
                         [](const testing::TestParamInfo<Wire>& info) {
                           return info.param == Wire::Serial ? std::string("Serial") : std::string("Tcp");
                         });

TEST_P(Cl5000JHost, GoodsWrittenThroughTheObjectLandInTheScaleAndReadBack) {
  for (int32_t plu : {1, 2}) {
    Goods g = Sausage(plu);
    // A key prefix of 0 is expected to land as department 1 and to read back as 1, while the
    // prefix 4 of PLU 1 is kept as it is.
    if (plu == 2) g.KeyPrefix = 0;
    Outcome o = host_->WriteGoods(g);
    ASSERT_TRUE(o.Ok()) << o.Text();
  }
  auto held = scale_->Plu(1);
  ASSERT_TRUE(held) << Complaints();
  EXPECT_EQ(held->record.department, 4);
  // With two price decimals 459.9 is held as 45990, and with three weight decimals the tare 0.012
  // is held as 12.
  EXPECT_EQ(held->record.price, 45990);
  EXPECT_EQ(held->record.tare, 12);
  // The scale's byte differs from the host's number: PackageType 2 is held as 3, and the read
  // below must turn it back into 2.
  EXPECT_EQ(held->record.packageByte, 3);
  EXPECT_EQ(held->record.name1, Cp1251("Колбаса докторская"));
  EXPECT_EQ(held->record.messageNumber, 7);
  EXPECT_EQ(held->longText, "Store at 0..+6");
  // Checked before the dereference on the next line, which needs a record to be there.
  ASSERT_TRUE(scale_->Plu(2));
  EXPECT_EQ(scale_->Plu(2)->record.department, 1);

  Goods got;
  Outcome o = host_->ReadGoods(2, got);
  ASSERT_TRUE(o.Ok()) << o.Text();
  const Goods sent = Sausage(2);
  EXPECT_EQ(got.PLU, 2);
  EXPECT_EQ(got.KeyPrefix, 1);
  EXPECT_EQ(got.PackageType, 2);
  EXPECT_EQ(got.Name1, sent.Name1);
  EXPECT_EQ(got.Name2, sent.Name2);
  EXPECT_EQ(got.GroupCode, 12);
  EXPECT_EQ(got.ItemCode, sent.ItemCode);
  // The doubles are compared exactly. 45990 divided by 100 rounds to the same double as the
  // literal 459.9, whereas multiplying by 0.01 may end one step away, so the way the driver scales
  // back matters here.
  EXPECT_EQ(got.Price, 459.9);
  EXPECT_EQ(got.Tare, 0.012);
  EXPECT_EQ(got.BarcodeType, 3);
  EXPECT_EQ(got.MessageNumber, 7);
  EXPECT_EQ(Complaints(), "");
}

// The scale counts prices in its own decimals: the host's price lands as the same amount.
TEST_P(Cl5000JHost, PricesFollowTheScalesDecimals) {
  for (uint8_t decimals = 0; decimals <= 3; ++decimals) {
    SCOPED_TRACE(static_cast<int>(decimals));
    // Only the second argument, the price decimals, changes from pass to pass. The device is
    // switched on again afterwards, before the price is written.
    scale_->SetDecimals(3, decimals);
    Outcome o = SwitchOnAgain();
    ASSERT_TRUE(o.Ok()) << o.Text();
    Goods g = Sausage(1);
    // A whole price can be held exactly at each setting, including zero decimals, where 459.9
    // could not.
    g.Price = 1999;
    o = host_->WriteGoods(g);
    ASSERT_TRUE(o.Ok()) << o.Text();
    // Becomes 10 to the power of decimals. With 2 decimals it is 100 and the scale must hold
    // 199900; with 0 it stays 1 and the scale holds 1999.
    int32_t unit = 1;
    for (int i = 0; i < decimals; ++i) unit *= 10;
    EXPECT_EQ(scale_->Plu(1)->record.price, 1999 * unit);
    Goods got;
    o = host_->ReadGoods(1, got);
    ASSERT_TRUE(o.Ok()) << o.Text();
    EXPECT_EQ(got.Price, 1999);
  }
}

TEST_P(Cl5000JHost, BatchMessageClearAndWeight) {
  Outcome o = Check(Obj().BeginAdd());
  // The loop stops at the first failure, so the check after it reports the Outcome that went
  // wrong.
  for (int32_t plu = 1; plu <= 3 && o.Ok(); ++plu) o = host_->WriteGoods(Sausage(plu));
  ASSERT_TRUE(o.Ok()) << o.Text();
  // Writes after BeginAdd report success but are only gathered: the scale holds nothing until
  // EndAdd.
  EXPECT_EQ(scale_->PluCount(), 0u);
  // Taken just before EndAdd, so the difference counts only what sending the batch opens: one
  // connection for three records on TCP. Serial has no connection for each operation, so the count
  // is not checked there.
  const int connections = scale_->Connections();
  o = Check(Obj().EndAdd());
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(scale_->StoredOrder(), (std::vector<uint32_t>{1, 2, 3}));
  if (!Serial()) {
    EXPECT_EQ(scale_->Connections(), connections + 1);
  }

  o = host_->WriteMessage(5, {"Хранить при 0..+6", "Годен 15 суток"});
  ASSERT_TRUE(o.Ok()) << o.Text();
  ASSERT_TRUE(scale_->Message(5));
  // In code page 1251 each character is one byte, so the two lines take 17 + 14 = 31 bytes and
  // stand next to each other with no separator. What follows them in the stored message is left
  // unchecked.
  EXPECT_EQ(scale_->Message(5)->substr(0, 31), Cp1251("Хранить при 0..+6Годен 15 суток"));

  o = Call(&IVN8::ClearPLU);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(scale_->PluCount(), 0u);

  scale_->SetDecimals(3, 2);
  // Raw counts in the decimals set above: 1250 is 1.25, 45990 is 459.9 and 57488 is 574.88. The
  // total agrees with the other two, as 1.25 * 459.9 = 574.875 rounds to 574.88.
  scale_->SetWeight(1250, 45990, 57488);
  double weight = 0, unitPrice = 0, totalPrice = 0;
  o = host_->ReadWeight(weight, unitPrice, totalPrice);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(weight, 1.25);
  EXPECT_EQ(unitPrice, 459.9);
  EXPECT_EQ(totalPrice, 574.88);
  o = host_->GetStatus();
  EXPECT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(Complaints(), "");
}

TEST_P(Cl5000JHost, WhatTheFamilyLacksIsErrorTwelveAndSendsNothing) {
  // Drops what SetUp exchanged while switching on, so an empty history at the end speaks for these
  // calls alone.
  scale_->ClearHistory();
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
    // The twelve of the test's name is the low byte of the code, 0x0C.
    EXPECT_EQ(Code(o.hr), Code(Hr(0x8004100C))) << o.Text();
    EXPECT_EQ(o.description, "Не поддерживается в данной версии оборудования");
  }
  EXPECT_TRUE(scale_->History().empty());
}

TEST_P(Cl5000JHost, FailuresReachTheHostWithTheirCodeAndText) {
  // One failure: arrange prepares the scale, call provokes the error, and hr and text are what the
  // host must see. nothingSent marks a refusal made by the driver itself, before a byte goes out.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<Outcome()> call;
    HRESULT hr;
    std::string text;
    bool nothingSent = false;
  };
  auto write = [this] { return host_->WriteGoods(Sausage(9)); };
  // The order matters, because the cases share one scale. The read of PLU 9 must come before the
  // case with the wrong check byte, since that write does store PLU 9. The change of decimals is
  // not undone, so it comes last.
  const Case cases[] = {
      {"a full memory", [this] { scale_->SetCapacity(0); }, write, Hr(0x800417F4), "Недостаточно памяти"},
      {"a read of a record the scale does not have", [] {},
       [this] {
         Goods got;
         return host_->ReadGoods(9, got);
       },
       Hr(0x800417D1), "Неверный номер PLU"},
      {"a wrong check byte", [this] { scale_->AddFault({"write", "check", emu::FaultKind::Wrong, {}}); }, write,
       Hr(0x800417DA), "Весы не готовы к обмену информацией"},
      {"a price that does not fit once scaled",
       [this] { scale_->SetDecimals(3, 3); },
       [this] {
         Goods g = Sausage(9);
         // With three decimals this is 2147484000, just above the largest 32-bit signed value,
         // 2147483647. A price of 2147483 would give 2147483000 and still fit.
         g.Price = 2147484;
         return host_->WriteGoods(g);
       },
       Hr(0x800417EC), "Неверная Цена", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    // The case that sends nothing depends on changed decimals, so the device is switched on again
    // first. This has to precede ClearHistory, or its own traffic would count as sent.
    if (c.nothingSent) {
      Outcome o = SwitchOnAgain();
      ASSERT_TRUE(o.Ok()) << o.Text();
    }
    scale_->ClearHistory();
    Outcome o = c.call();
    EXPECT_EQ(Code(o.hr), Code(c.hr)) << o.Text();
    EXPECT_EQ(o.description, c.text);
    if (c.nothingSent) {
      EXPECT_TRUE(scale_->History().empty());
    }
    // Undoes the full memory of the first case, so that the later writes fail for their own
    // reason. The status call then shows that the failure left the connection usable.
    scale_->SetCapacity(10000);
    o = host_->GetStatus();
    EXPECT_TRUE(o.Ok()) << o.Text();
  }
  // Only the record whose reply was garbled reached the scale.
  EXPECT_EQ(scale_->PluCount(), 1u);
}

}  // namespace
}  // namespace vnkm
