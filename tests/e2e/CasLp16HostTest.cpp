// A CAS-LP v.1.6 scale end to end as a host program meets it, on both of its lines: the module
// loaded by path and driven through its vtable, the emulated scale on a serial port (model 2) or
// on loopback TCP (model 4). Goods, messages, weight, totals and the clock cross the whole road;
// failures reach the host as their HRESULT and description, and the next call starts clean.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "common/TestSupport.h"
#include "emulators/caslp16/CasLp16Emulator.h"
#include "e2e/HostSuite.h"
#include "host/ScaleHost.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

using emu::CasLp16Emulator;
using host::Goods;
using host::Outcome;

enum class Line { Serial, Tcp };

constexpr int kCom = 180;
// The serial driver waits 500 ms for each read; a failure there ends within that and a little more.
constexpr auto kSerialBound = std::chrono::milliseconds(500 + 1500);

std::string Oem(const char* utf8) { return platform::Utf16ToCp866(platform::Utf8ToUtf16(utf8)); }

std::string Code(HRESULT hr) { return Outcome{hr, ""}.Text(); }

constexpr HRESULT Hr(uint32_t code) { return static_cast<HRESULT>(code); }

using host::Text;

class CasLp16Host : public testing::TestWithParam<Line> {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(suite_.Start(VNKM_MODULE_PATH, error)) << error;
  }
  static void TearDownTestSuite() { suite_.Stop(); }

  void SetUp() override {
    scale_ = std::make_unique<CasLp16Emulator>(Serial() ? emu::MakeSerialPeerLink(kCom) : emu::MakeTcpLink(0));
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 150;
    scale_->Start();
    host_ = std::make_unique<host::ScaleHost>();
    ASSERT_TRUE(host_->Open(VNKM_MODULE_PATH)) << host_->Error();
    Outcome o = SwitchOn(scale_->Address());
    ASSERT_TRUE(o.Ok()) << o.Text();
  }

  void TearDown() override {
    host_.reset();
    scale_.reset();
  }

  static bool Serial() { return GetParam() == Line::Serial; }
  IVN8& Obj() { return host_->Object(); }
  Outcome Check(HRESULT hr) { return host_->Check(hr); }

  // As a host sets the device up: model, port, for the network model the scale's address, on.
  Outcome SwitchOn(const std::string& address) {
    Outcome o = Check(Obj().put_Model(Serial() ? 2 : 4));
    if (o.Ok()) o = Check(Obj().put_PortNumber(Serial() ? 1000 + kCom : 99));
    if (o.Ok() && !Serial()) {
      Text a(address);
      o = Check(Obj().put_ScaleAddress(a.get()));
    }
    if (o.Ok()) o = Check(Obj().put_DeviceEnabled(VARIANT_TRUE));
    return o;
  }

  // What the scale received since the last call.
  std::string Received() {
    std::string all = scale_->Log().FromDriver();
    scale_->Log().Clear();
    return all;
  }

  // A method of the form HRESULT M(LONG*), whatever its calling convention.
  template <typename Method>
  Outcome Call(Method method) {
    LONG unused = 0;
    return Check((Obj().*method)(&unused));
  }

  std::unique_ptr<CasLp16Emulator> scale_;
  std::unique_ptr<host::ScaleHost> host_;
  static host::HostSuite suite_;
};

host::HostSuite CasLp16Host::suite_;

INSTANTIATE_TEST_SUITE_P(Lines, CasLp16Host, testing::Values(Line::Serial, Line::Tcp),
                         [](const testing::TestParamInfo<Line>& info) {
                           return info.param == Line::Serial ? std::string("Serial") : std::string("Tcp");
                         });

TEST_P(CasLp16Host, GoodsWrittenThroughTheObjectLandInTheScaleAndReadBackEqualWithTheirTotals) {
  struct Case {
    Goods sent;
    std::string name1, name2;  // as they read back: cut to the field, blanks trimmed
  };
  Goods milk;
  milk.PLU = 258;
  milk.ItemCode = 123456;
  milk.Name1 = "Молоко 3,2%";
  milk.Name2 = "пастеризованное";
  milk.Price = 49.9;
  milk.Tare = 0.25;
  milk.ShelfLife = 311224;  // a date: 31.12.24
  milk.GroupCode = 907;
  milk.MessageNumber = 12;
  Goods cheese;
  cheese.PLU = 1;
  cheese.ItemCode = 999999;
  cheese.Name1 = "Сыр российский весовой, высший сорт";
  cheese.Price = 42949672.95;  // the largest price the field holds
  cheese.Tare = 65.534;
  cheese.ShelfLife = 999;
  cheese.GroupCode = 999999;
  cheese.MessageNumber = 65535;
  Goods tea;
  tea.PLU = 65535;
  tea.Name1 = "Tea";
  tea.Name2 = "green";
  tea.ExtraCode = 5;
  tea.ExtraText = "ABCD";
  tea.Price = 0.01;
  const Case cases[] = {
      {milk, "Молоко 3,2%", "пастеризованное"},
      {cheese, "Сыр российский весовой, высш", ""},
      {tea, "Tea", "green"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent.PLU);
    Outcome o = host_->WriteGoods(c.sent);
    ASSERT_TRUE(o.Ok()) << o.Text();
  }
  // The body as the scale stores it, for the first: digits units first, numbers little-endian,
  // names in OEM 866 padded with zeros.
  auto stored = scale_->Plu(258);
  ASSERT_TRUE(stored);
  std::string name1 = Oem("Молоко 3,2%"), name2 = Oem("пастеризованное");
  name1.resize(28, '\0');
  name2.resize(28, '\0');
  const std::string body = std::string("\x06\x05\x04\x03\x02\x01", 6) + name1 + name2 +
                           std::string("\x7E\x13\x00\x00\x31\x12\x24\xFA\x00\x07\x00\x09\x00\x00\x00\x0C\x00", 17);
  EXPECT_EQ(emu::Hex(std::string(stored->begin(), stored->end())), emu::Hex(body));

  scale_->SetPluTotals(258, {123456, 7890, 0x010203});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent.PLU);
    Goods got;
    Outcome o = host_->ReadGoods(c.sent.PLU, got);
    ASSERT_TRUE(o.Ok()) << o.Text();
    EXPECT_EQ(got.Model, Serial() ? 2 : 4);
    EXPECT_EQ(got.PLU, c.sent.PLU);
    EXPECT_EQ(got.Name1, c.name1);
    EXPECT_EQ(got.Name2, c.name2);
    EXPECT_EQ(got.Price, c.sent.Price);
    EXPECT_EQ(got.Tare, c.sent.Tare);
    EXPECT_EQ(got.ShelfLife, c.sent.ShelfLife);
    EXPECT_EQ(got.GroupCode, c.sent.GroupCode);
    EXPECT_EQ(got.MessageNumber, c.sent.MessageNumber);
    EXPECT_EQ(got.ItemCode, c.sent.ItemCode);
    EXPECT_EQ(got.ExtraCode, c.sent.ExtraCode);
    EXPECT_EQ(got.ExtraText, c.sent.ExtraText);
  }
  // The PLU totals of a read are those of the PLU read: here the last, which has none.
  double weight = -1, price = -1;
  LONG count = -1;
  EXPECT_TRUE(Check(Obj().get_Weight(&weight)).Ok());
  EXPECT_TRUE(Check(Obj().get_TotalPrice(&price)).Ok());
  EXPECT_TRUE(Check(Obj().get_SalesQuantity(&count)).Ok());
  EXPECT_EQ(weight, 0);
  EXPECT_EQ(price, 0);
  EXPECT_EQ(count, 0);
  Goods got;
  ASSERT_TRUE(host_->ReadGoods(258, got).Ok());
  EXPECT_TRUE(Check(Obj().get_Weight(&weight)).Ok());
  EXPECT_TRUE(Check(Obj().get_TotalPrice(&price)).Ok());
  EXPECT_TRUE(Check(Obj().get_SalesQuantity(&count)).Ok());
  EXPECT_EQ(weight, 7.89);
  EXPECT_EQ(price, 1234.56);
  EXPECT_EQ(count, 0x010203);
}

TEST_P(CasLp16Host, WeightMessageAndStatus) {
  scale_->SetWeight(-1234, 12345, 15234);
  double weight = 0, unitPrice = 0, totalPrice = 0;
  Outcome o = host_->ReadWeight(weight, unitPrice, totalPrice);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(weight, -1.234);
  EXPECT_EQ(unitPrice, 123.45);
  EXPECT_EQ(totalPrice, 152.34);

  std::vector<std::string> lines = {"Хранить при температуре", "", std::string(60, 'x')};
  for (int i = 4; i <= 12; ++i) lines.push_back("line " + std::to_string(i));
  o = host_->WriteMessage(300, lines);
  ASSERT_TRUE(o.Ok()) << o.Text();
  auto text = scale_->MessageText(300);
  ASSERT_TRUE(text);
  std::string first = Oem("Хранить при температуре");
  first.resize(50, ' ');
  EXPECT_EQ((*text)[0], first);
  EXPECT_EQ((*text)[1], std::string(50, ' '));
  EXPECT_EQ((*text)[2], std::string(50, 'x'));
  std::string eighth = "line 8";
  eighth.resize(50, ' ');
  EXPECT_EQ((*text)[7], eighth);

  Received();
  o = host_->GetStatus();
  EXPECT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(emu::Hex(Received()), "01");
}

TEST_P(CasLp16Host, TotalsClearAndClock) {
  scale_->SetGrandTotals({9876543, 123456, 0x0A0B0C});
  for (uint16_t plu = 1; plu <= 4; ++plu) scale_->SetPluTotals(plu, {100, 200, 3});
  Outcome o = Call(&IVN8::ReadGrandTotal);
  ASSERT_TRUE(o.Ok()) << o.Text();
  double weight = 0, price = 0;
  LONG count = 0;
  EXPECT_TRUE(Check(Obj().get_Weight(&weight)).Ok());
  EXPECT_TRUE(Check(Obj().get_TotalPrice(&price)).Ok());
  EXPECT_TRUE(Check(Obj().get_SalesQuantity(&count)).Ok());
  EXPECT_EQ(weight, 123.456);
  EXPECT_EQ(price, 98765.43);
  EXPECT_EQ(count, 0x0A0B0C);

  ASSERT_TRUE(Check(Obj().put_FirstRecord(2)).Ok());
  ASSERT_TRUE(Check(Obj().put_LastRecord(3)).Ok());
  o = Call(&IVN8::ClearPLUTotal);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(scale_->PluTotals(1).count, 3u);
  EXPECT_EQ(scale_->PluTotals(2).count, 0u);
  EXPECT_EQ(scale_->PluTotals(3).count, 0u);
  EXPECT_EQ(scale_->PluTotals(4).count, 3u);
  o = Call(&IVN8::ClearAllTotal);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(scale_->PluTotals(1).count, 0u);
  EXPECT_EQ(scale_->GrandTotals().price, 0u);

  ASSERT_TRUE(Check(Obj().put_Day(5)).Ok());
  ASSERT_TRUE(Check(Obj().put_Month(3)).Ok());
  ASSERT_TRUE(Check(Obj().put_Year(2024)).Ok());
  ASSERT_TRUE(Check(Obj().put_Hour(23)).Ok());
  ASSERT_TRUE(Check(Obj().put_Minute(7)).Ok());
  ASSERT_TRUE(Check(Obj().put_Second(59)).Ok());
  o = Call(&IVN8::SetDate);
  ASSERT_TRUE(o.Ok()) << o.Text();
  o = Call(&IVN8::SetTime);
  ASSERT_TRUE(o.Ok()) << o.Text();
  auto date = scale_->Date();
  auto time = scale_->Time();
  ASSERT_TRUE(date);
  ASSERT_TRUE(time);
  EXPECT_EQ(emu::Hex(std::string(date->begin(), date->end())), "00 05 00 03 02 04");
  EXPECT_EQ(emu::Hex(std::string(time->begin(), time->end())), "02 03 00 07 05 09");
}

// What the scale refuses or garbles reaches the host as its code and text, never as success; the
// next call starts clean. Where the two lines differ, the case says so.
TEST_P(CasLp16Host, FailuresReachTheHostWithTheirCodeAndText) {
  const std::string noLink = "Нет связи";
  const std::string unknown = "Неизвестная ошибка оборудования";
  const std::string badPlu = "Неверный номер PLU";
  const std::string notReady = "Весы не готовы к обмену информацией";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<Outcome()> call;
    HRESULT serialHr, tcpHr;
    std::string serialText, tcpText;
  };
  Goods goods;
  goods.PLU = 8;
  goods.Name1 = "Хлеб";
  auto write = [&] { return host_->WriteGoods(goods); };
  auto faults = [this](const char* script) {
    return [this, script] {
      std::vector<emu::Fault> f;
      std::string error;
      ASSERT_TRUE(emu::ParseFaults(script, f, error)) << error;
      scale_->AddFaults(f);
    };
  };
  const Case cases[] = {
      {"another scale answers", faults("echo value 02"), write, Hr(0x80041001), Hr(0x80041001), noLink, noLink},
      {"not ready", faults("ready value 81"), [this] { return host_->GetStatus(); }, Hr(0x80041833),
       Hr(0x80041833), unknown, unknown},
      {"write refused", [this] { scale_->SetAck(0x82, 0xEE); }, write, Hr(0x80041833), Hr(0x80041833), unknown,
       unknown},
      {"read of a refused PLU", [this] { scale_->RefusePlu(8); },
       [this] { Goods g; return host_->ReadGoods(8, g); }, Hr(0x800417D1), Hr(0x800417D1), badPlu, badPlu},
      {"clear all refused", [this] { scale_->SetAck(0x86, 0xEE); }, [this] { return Call(&IVN8::ClearAllTotal); },
       Hr(0x800417DA), Hr(0x800417D1), notReady, badPlu},
      {"a date that is none",
       [this] { ASSERT_TRUE(Check(Obj().put_Day(32)).Ok()); },
       [this] { return Call(&IVN8::SetDate); }, Hr(0x800417F2), Hr(0x800417F2), "Неверная дата", "Неверная дата"},
      {"PLU out of range, nothing sent", [&] { goods.PLU = 70000; }, write, Hr(0x800417E6), Hr(0x800417E6),
       "ПЛУ вне диапазона", "ПЛУ вне диапазона"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scale_->SetAck(0x82, 0xAA);
    scale_->SetAck(0x86, 0xAA);
    goods.PLU = 8;
    c.arrange();
    Received();
    Outcome o = c.call();
    EXPECT_EQ(Code(o.hr), Code(Serial() ? c.serialHr : c.tcpHr)) << o.Text();
    EXPECT_EQ(o.description, Serial() ? c.serialText : c.tcpText);
    EXPECT_EQ(scale_->PendingFaults(), 0u);
    if (goods.PLU == 70000) {
      EXPECT_EQ(emu::Hex(Received()), "");
    }
    // The scale gives up the abandoned dialogue, as a real one would before the next.
    test::SleepMs(scale_->PartWaitMs + 100);
    o = host_->GetStatus();
    EXPECT_TRUE(o.Ok()) << o.Text();
  }
}

// A reply cut short: the serial driver's read ends within its time-out. (The network driver waits
// three times its 3 s for the rest, which a test does not sit out; the driver tests cover it with
// shorter waits.)
TEST_P(CasLp16Host, AShortReplyIsNoConnectionWithinTheReadTimeOut) {
  if (!Serial()) GTEST_SKIP() << "the network driver's waits are covered by the driver tests";
  std::vector<emu::Fault> f;
  std::string error;
  ASSERT_TRUE(emu::ParseFaults("weight.reply short", f, error)) << error;
  scale_->AddFaults(f);
  double w, u, t;
  auto start = std::chrono::steady_clock::now();
  Outcome o = host_->ReadWeight(w, u, t);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kSerialBound);
  EXPECT_EQ(Code(o.hr), Code(Hr(0x80041001))) << o.Text();
  EXPECT_EQ(o.description, "Нет связи");
}

// No scale at the address: switching on sends nothing and succeeds; the first call fails with no
// connection and its reason.
TEST_P(CasLp16Host, NoScaleAtTheAddressIsNoConnectionWithItsReason) {
  if (Serial()) GTEST_SKIP() << "a network case";
  std::string address = scale_->Address();
  scale_.reset();  // the port is free now, and nothing listens on it
  host_ = std::make_unique<host::ScaleHost>();
  ASSERT_TRUE(host_->Open(VNKM_MODULE_PATH)) << host_->Error();
  Outcome o = SwitchOn(address);
  ASSERT_TRUE(o.Ok()) << o.Text();
  o = host_->GetStatus();
  EXPECT_EQ(Code(o.hr), Code(Hr(0x80041001))) << o.Text();
  EXPECT_EQ(o.description.rfind("Нет связи", 0), 0u) << o.description;
}

}  // namespace
}  // namespace vnkm
