// A DIGI SM scale end to end as a host program meets it: the module loaded by path and driven
// through its vtable, the emulated scale on loopback at the port the driver derives from the
// address (2000 plus its last octet: 2001 for 127.0.0.1). Goods, messages, totals, the clear and
// the status cross the whole road; batches and reports keep one connection, as the scale counts
// them; failures reach the host as their HRESULT and description, and what the scale lacks is
// error 12 with nothing sent.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "common/TestSupport.h"
#include "e2e/HostSuite.h"
#include "emulators/digi/DigiEmulator.h"
#include "host/ScaleHost.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

using emu::DigiEmulator;
using host::Goods;
using host::Outcome;

// Gives the text in code page 866, the form in which the emulated scale holds names and messages,
// so it can be compared byte for byte.
std::string Oem(const char* utf8) { return platform::Utf16ToCp866(platform::Utf8ToUtf16(utf8)); }

// Compares codes as text, with no description, so that a failed check is readable.
std::string Code(HRESULT hr) { return Outcome{hr, ""}.Text(); }

constexpr HRESULT Hr(uint32_t code) { return static_cast<HRESULT>(code); }

using host::Text;

class DigiHost : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(suite_.Start(VNKM_MODULE_PATH, error)) << error;
  }
  static void TearDownTestSuite() { suite_.Stop(); }

  void SetUp() override {
    scale_ = std::make_unique<DigiEmulator>(DigiEmulator::Listen());
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    // FailuresReachTheHostWithTheirCodeAndText measures its pauses by this value, so a longer wait
    // makes that test slower.
    scale_->PartWaitMs = 150;
    scale_->Start();
    host_ = std::make_unique<host::ScaleHost>();
    ASSERT_TRUE(host_->Open(VNKM_MODULE_PATH)) << host_->Error();
    // The port after ":" is the host's habit; the driver takes the scale's own.
    Outcome o = SwitchOn("127.0.0.1:5001");
    ASSERT_TRUE(o.Ok()) << o.Text();
  }

  void TearDown() override {
    // Releases the host while the scale still listens, so a connection it may hold is closed from
    // the host's side first.
    host_.reset();
    scale_.reset();
  }

  IVN8& Obj() { return host_->Object(); }
  Outcome Check(HRESULT hr) { return host_->Check(hr); }

  // Sets model, port and address, then enables the device, and stops at the first failure.
  // Enabling opens no connection: it succeeds even for an address where nothing listens, and the
  // first connection comes with the first real call.
  Outcome SwitchOn(const std::string& address) {
    Outcome o = Check(Obj().put_Model(5));
    if (o.Ok()) o = Check(Obj().put_PortNumber(99));
    if (o.Ok()) {
      Text a(address);
      o = Check(Obj().put_ScaleAddress(a.get()));
    }
    if (o.Ok()) o = Check(Obj().put_DeviceEnabled(VARIANT_TRUE));
    return o;
  }

  // A method of the form HRESULT M(LONG*), whatever its calling convention.
  template <typename Method>
  Outcome Call(Method method) {
    LONG unused = 0;
    return Check((Obj().*method)(&unused));
  }

  std::unique_ptr<DigiEmulator> scale_;
  std::unique_ptr<host::ScaleHost> host_;
  static host::HostSuite suite_;
};

host::HostSuite DigiHost::suite_;

// Each field fits the scale with room to spare, so the failure cases can change one field and know
// that this one caused the refusal.
Goods Milk() {
  Goods g;
  g.PLU = 258;
  g.ItemCode = 12345;
  g.Name1 = "Молоко 3,2%";
  g.Name2 = "пастеризованное, 1 л";
  g.Price = 89.9;
  g.Tare = 0.25;
  g.ShelfLife = 7;
  g.GroupCode = 3;
  g.MessageNumber = 12;
  g.LabelFont = 2;
  g.PackageType = 1;
  return g;
}

TEST_F(DigiHost, GoodsInABatchLandInTheScaleAndReadBackInAReport) {
  // Fills the fields to their widest: 999999.99 goes as the eight digits 99999999, the tare as
  // 9999, the group and message as two digits. The failure cases go just past several of these
  // limits.
  Goods cheese;
  cheese.PLU = 9999;
  cheese.Name1 = "Сыр российский";
  cheese.Price = 999999.99;
  cheese.ItemCode = 99999;
  cheese.GroupCode = 99;
  cheese.ShelfLife = 9999;
  cheese.Tare = 9.999;
  cheese.MessageNumber = 99;
  // Only PLU and price are set, which shows what the driver sends for empty fields. The price is
  // the smallest step, 0.01.
  Goods unnamed;
  unnamed.PLU = 1;
  unnamed.Price = 0.01;

  ASSERT_TRUE(Check(Obj().BeginAdd()).Ok());
  for (const auto& g : {Milk(), cheese, unnamed}) {
    Outcome o = host_->WriteGoods(g);
    ASSERT_TRUE(o.Ok()) << g.PLU << ": " << o.Text();
  }
  ASSERT_TRUE(Check(Obj().EndAdd()).Ok());
  // One connection covers the whole batch. It is also the first since SetUp, as switching on made
  // none.
  EXPECT_EQ(scale_->Connections(), 1);
  auto stored = scale_->Plu(258);
  ASSERT_TRUE(stored);
  // The price is held in hundredths, so 89.9 becomes 8990. The tare below is held in thousandths,
  // so 0.25 becomes 250.
  EXPECT_EQ(stored->price, 8990u);
  EXPECT_EQ(stored->name1, Oem("Молоко 3,2%"));
  EXPECT_EQ(stored->name2, Oem("пастеризованное, 1 л"));
  EXPECT_EQ(stored->tare, 250);
  EXPECT_EQ(stored->field01, 7);
  EXPECT_EQ(scale_->Plu(1)->name1, "1");  // an empty Name1 goes as the PLU number

  // Read back below in the host's units: 123456 becomes a total price of 1234.56 and 7890 a weight
  // of 7.89. The 12 is not handed on: SalesQuantity is expected to be 0.
  scale_->SetPluTotals(258, {123456, 7890, 12});
  ASSERT_TRUE(Check(Obj().BeginReport()).Ok());
  // Taken by value, because the model is filled in on the copy before comparing.
  for (Goods sent : {Milk(), cheese}) {
    SCOPED_TRACE(sent.PLU);
    Goods got;
    Outcome o = host_->ReadGoods(sent.PLU, got);
    ASSERT_TRUE(o.Ok()) << o.Text();
    // The goods were sent without a model. The read reports the model the device was switched on
    // with, which is 5.
    sent.Model = 5;
    EXPECT_EQ(got.Model, sent.Model);
    EXPECT_EQ(got.Name1, sent.Name1);
    EXPECT_EQ(got.Name2, sent.Name2);
    EXPECT_EQ(got.Price, sent.Price);
    EXPECT_EQ(got.Tare, sent.Tare);
    EXPECT_EQ(got.ShelfLife, sent.ShelfLife);
    EXPECT_EQ(got.GroupCode, sent.GroupCode);
    EXPECT_EQ(got.MessageNumber, sent.MessageNumber);
    EXPECT_EQ(got.ItemCode, sent.ItemCode);
    EXPECT_EQ(got.LabelFont, sent.LabelFont);
    EXPECT_EQ(got.PackageType, sent.PackageType);
    if (sent.PLU == 258) {
      double weight = 0, price = 0;
      // Starts at -1, so the 0 expected below must have been written by the call.
      LONG count = -1;
      EXPECT_TRUE(Check(Obj().get_Weight(&weight)).Ok());
      EXPECT_TRUE(Check(Obj().get_TotalPrice(&price)).Ok());
      EXPECT_TRUE(Check(Obj().get_SalesQuantity(&count)).Ok());
      EXPECT_EQ(weight, 7.89);
      EXPECT_EQ(price, 1234.56);
      EXPECT_EQ(count, 0);
    }
  }
  ASSERT_TRUE(Check(Obj().EndReport()).Ok());
  // The second connection serves both reads, from BeginReport to EndReport.
  EXPECT_EQ(scale_->Connections(), 2);
}

TEST_F(DigiHost, MessageStatusWeightAndClear) {
  // Shows two rules at once: the line of 60 characters is cut to 50, and the empty line ends the
  // message, so the text after it does not reach the scale.
  Outcome o = host_->WriteMessage(7, {"Хранить при +2..+6", std::string(60, 'x'), "", "not sent"});
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(scale_->MessageLines(7), (std::vector<std::string>{Oem("Хранить при +2..+6"), std::string(50, 'x')}));

  // Nonzero bytes at the end of the status reply must not be taken for an error.
  scale_->SetStatusTail("\x01\x02\x03");
  o = host_->GetStatus();
  EXPECT_TRUE(o.Ok()) << o.Text();
  // Preset to -1, so that the zeros come from the call: this model reports success with no weight
  // rather than a refusal.
  double weight = -1, unitPrice = -1, totalPrice = -1;
  o = host_->ReadWeight(weight, unitPrice, totalPrice);
  EXPECT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(weight, 0);
  EXPECT_EQ(totalPrice, 0);

  ASSERT_TRUE(host_->WriteGoods(Milk()).Ok());
  o = Call(&IVN8::ClearPLU);
  EXPECT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(scale_->PluCount(), 0u);
  // ClearPLU was the last call, so the last two bytes the driver sent belong to it. The substr
  // needs at least two logged bytes, because a shorter log would make the subtraction wrap round.
  EXPECT_EQ(emu::Hex(scale_->Log().FromDriver().substr(scale_->Log().FromDriver().size() - 2)), "F2 25");
}

// What the scale refuses or garbles, and what does not fit its fields, reaches the host as its
// code and text, never as success; the next call starts clean.
TEST_F(DigiHost, FailuresReachTheHostWithTheirCodeAndText) {
  // The cases below need this record: it fills a memory set to one PLU, and it is what the
  // cut-short read asks for.
  ASSERT_TRUE(host_->WriteGoods(Milk()).Ok());
  // Returns a step that parses the script only when the case runs, so faults are not queued ahead
  // of their turn. The pointer is kept, not the text, so the script must outlive the case, as a
  // literal does.
  auto faults = [this](const char* script) {
    return [this, script] {
      std::vector<emu::Fault> f;
      std::string error;
      ASSERT_TRUE(emu::ParseFaults(script, f, error)) << error;
      scale_->AddFaults(f);
    };
  };
  // Each call starts from a new Milk and applies one change, so no alteration carries over from
  // case to case.
  auto write = [this](std::function<void(Goods&)> change) {
    return [this, change] {
      Goods g = Milk();
      change(g);
      return host_->WriteGoods(g);
    };
  };
  auto read = [this](int32_t plu) {
    return [this, plu] {
      Goods g;
      return host_->ReadGoods(plu, g);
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
  // The first five cases fail at the scale or on the line, the rest in the driver before anything
  // is sent. A write answered with 15, which is hexadecimal, gives the 21 in its text; a refused
  // status gives the same code without a number. The price 1000000 would be 100000000, nine
  // digits, and the two names together would need 400 bytes.
  const Case cases[] = {
      {"memory full", [this] { scale_->SetCapacity(1, 10); }, write([](Goods& g) { g.PLU = 259; }), Hr(0x800417F4),
       "Недостаточно памяти", false},
      {"no such record", [] {}, read(300), Hr(0x800417D1),
       "Неверный номер PLU (возможно, эта модель не поддерживает чтение данных из весов)", false},
      {"write refused", faults("write.ack value 15"), write([](Goods&) {}), Hr(0x80041833),
       "Неизвестная ошибка оборудования (21)", false},
      {"status refused", faults("status.reply value 01 00 00 00 00 06"), [this] { return host_->GetStatus(); },
       Hr(0x80041833), "Неизвестная ошибка оборудования", false},
      {"header cut short", faults("read.header short"), read(258), Hr(0x800417DA), "5 байт не получено", false},
      {"item code of six digits", [] {}, write([](Goods& g) { g.ItemCode = 123456; }), Hr(0x800417ED), "Неверный ИКод",
       true},
      {"group of three digits", [] {}, write([](Goods& g) { g.GroupCode = 100; }), Hr(0x80041006),
       "Недопустимое значение", true},
      {"tare of 10 kg", [] {}, write([](Goods& g) { g.Tare = 10; }), Hr(0x80041006), "Недопустимое значение", true},
      {"price beyond eight digits", [] {}, write([](Goods& g) { g.Price = 1000000; }), Hr(0x800417EC),
       "Неверная Цена", true},
      {"message number of three digits", [] {}, write([](Goods& g) { g.MessageNumber = 100; }), Hr(0x800417EA),
       "Неверный Номер Сообщения", true},
      {"names too long for one frame", [] {},
       write([](Goods& g) { g.Name1 = std::string(200, 'a'), g.Name2 = std::string(200, 'b'); }), Hr(0x80041006),
       "Недопустимое значение", true},
      {"PLU of nine digits", [] {}, write([](Goods& g) { g.PLU = 100000000; }), Hr(0x800417E6), "ПЛУ вне диапазона",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    // Counted after arrange and before the call, with the log cleared, so both comparisons cover
    // the call alone.
    const int connections = scale_->Connections();
    scale_->Log().Clear();
    Outcome o = c.call();
    EXPECT_EQ(Code(o.hr), Code(c.hr)) << o.Text();
    EXPECT_EQ(o.description, c.text);
    // Shows that the call really met its fault. One left in the queue would hit the status check
    // below or a later case.
    EXPECT_EQ(scale_->PendingFaults(), 0u);
    if (c.nothingSent) {
      EXPECT_EQ(scale_->Log().FromDriver(), "");
      EXPECT_EQ(scale_->Connections(), connections);
    }
    // The scale gives up the abandoned dialogue, as a real one would before the next.
    test::SleepMs(scale_->PartWaitMs + 100);
    o = host_->GetStatus();
    EXPECT_TRUE(o.Ok()) << o.Text();
  }
}

// The wait the driver is built with, sat out for real: a scale that stays silent makes a call
// last one wait of 2 s, no more.
TEST_F(DigiHost, SilentScaleEndsTheCallAfterOneWaitOfTwoSeconds) {
  std::vector<emu::Fault> f;
  std::string error;
  // The scale takes the write but does not acknowledge it, so the driver has to wait until its
  // time runs out.
  ASSERT_TRUE(emu::ParseFaults("write.ack silence", f, error)) << error;
  scale_->AddFaults(f);
  // The steady clock is not moved by changes of the system time, so the measured span can be
  // trusted.
  auto start = std::chrono::steady_clock::now();
  Outcome o = host_->WriteGoods(Milk());
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(Code(o.hr), Code(Hr(0x800417DA))) << o.Text();
  EXPECT_EQ(o.description, "0 байт получено");
  // From 1800 ms, to allow for timers that fire slightly early, up to 3500 ms, which leaves room
  // for a slow machine but not for a second wait, as that would take 4000 ms.
  EXPECT_GE(elapsed, std::chrono::milliseconds(2000 * 9 / 10));
  EXPECT_LT(elapsed, std::chrono::milliseconds(2000 + 1500));
}

TEST_F(DigiHost, WhatTheScaleLacksIsErrorTwelveAndSendsNothing) {
  // These methods share one signature, so their pointers can stand in one list and go through the
  // same Call.
  for (auto method : {&IVN8::ReadGrandTotal, &IVN8::ClearAllTotal, &IVN8::SetDate, &IVN8::SetTime,
                      &IVN8::WriteSpecialOffer}) {
    Outcome o = Call(method);
    EXPECT_EQ(Code(o.hr), Code(Hr(0x8004100C))) << o.Text();
    EXPECT_EQ(o.description, "Не поддерживается в данной версии оборудования");
  }
  // Counts from the start of the test, so it covers SetUp's switching on as well as the five
  // calls.
  EXPECT_EQ(scale_->Connections(), 0);
  EXPECT_EQ(scale_->Log().FromDriver(), "");
}

TEST_F(DigiHost, AddressAndNoScaleAtIt) {
  // The caller owns the string it gets back and has to free it, as is done after the comparison.
  BSTR address = nullptr;
  ASSERT_TRUE(Check(Obj().get_ScaleAddress(&address)).Ok());
  // SetUp gave port 5001, but the property returns the address with the port the driver derived:
  // 2000 + 1 = 2001.
  EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(address), SysStringLen(address))),
            "127.0.0.1:2001");
  SysFreeString(address);

  // Nothing listens at 127.0.0.2:2002 (127.0.0.1 may have another program's scale on it).
  ASSERT_TRUE(Check(Obj().put_DeviceEnabled(VARIANT_FALSE)).Ok());
  // The port 1 is dropped in the same way: the last octet 2 gives 2002. Switching on succeeds all
  // the same, and the absence of a scale shows only in GetStatus.
  Outcome o = SwitchOn("127.0.0.2:1");
  ASSERT_TRUE(o.Ok()) << o.Text();
  o = host_->GetStatus();
  EXPECT_EQ(Code(o.hr), Code(Hr(0x80041001))) << o.Text();
  // Only the beginning of the description is fixed by this check; whatever follows it may vary.
  EXPECT_EQ(o.description.rfind("Нет связи", 0), 0u) << o.description;
  EXPECT_EQ(scale_->Connections(), 0);
}

}  // namespace
}  // namespace vnkm
