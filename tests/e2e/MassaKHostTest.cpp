// МАССА-К scales end to end as a host program meets them: the module loaded by path, the object
// driven through its vtable, the emulated scales on the far end of a serial port, where each byte
// is checked for the parity it came with. Goods, messages and weight cross the whole road both
// ways, two scales share the line, and failures reach the host as their HRESULT and description.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

#include "common/TestSupport.h"
#include "e2e/HostSuite.h"
#include "emulators/massak/MassaKEmulator.h"
#include "host/ScaleHost.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

using emu::MassaKEmulator;
using host::Goods;
using host::Outcome;

// A number apart from the 200 and 210 of SerialTimeOutHostTest and NotSupportedHostTest. The host
// names the port as 1000 more, here 1230.
constexpr int kCom = 230;
constexpr int32_t kPort = 1000 + kCom;
constexpr int32_t kModel = 3;
// The driver waits 2 s for each reply to begin; a failure must end within that and a little more.
constexpr auto kReplyTimeOut = std::chrono::milliseconds(2000);
// With the time-out this allows 3.5 s, so a call that waited for two replies in a row, 4 s, would
// fail the test.
constexpr auto kSlack = std::chrono::milliseconds(1500);

// The scale keeps its text in OEM 866. The conversion goes through UTF-16, from the UTF-8 of the
// literals.
std::string Oem(const char* utf8) { return platform::Utf16ToCp866(platform::Utf8ToUtf16(utf8)); }

// Fills with spaces up to the width, as the scale's fixed fields are, and would cut a longer text:
// the 11 characters of "Молоко 3,2%" get 13 spaces in a field of 24.
std::string Padded(const std::string& text, size_t width) {
  std::string f = text;
  f.resize(width, ' ');
  return f;
}

std::string Code(HRESULT hr) { return Outcome{hr, ""}.Text(); }
constexpr HRESULT Hr(uint32_t code) { return static_cast<HRESULT>(code); }

// One emulator plays two scales, numbers 1 and 2, on a single line. Tests that set no device
// number reach scale 1, as the address byte 01 in their expected bytes shows.
class MassaKHost : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(suite_.Start(VNKM_MODULE_PATH, error)) << error;
  }
  static void TearDownTestSuite() { suite_.Stop(); }

  // The scale must be running before the host connects to its port.
  void SetUp() override {
    scale_ = std::make_unique<MassaKEmulator>(emu::MakeSerialPeerLink(kCom), std::vector<uint8_t>{1, 2});
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 300;
    scale_->Start();
    host_ = std::make_unique<host::ScaleHost>();
    ASSERT_TRUE(host_->Open(VNKM_MODULE_PATH)) << host_->Error();
    Outcome o = host_->Connect(kModel, kPort);
    ASSERT_TRUE(o.Ok()) << o.Text();
  }

  // The host is released first, while the far end of its serial line still exists.
  void TearDown() override {
    host_.reset();
    scale_.reset();
  }

  IVN8& Obj() { return host_->Object(); }
  Outcome Check(HRESULT hr) { return host_->Check(hr); }

  // What the scales received since the last call, and the parity each byte came with.
  std::string Received(std::string* parity = nullptr) {
    // Bytes and parity are both taken before the log is cleared, and the parity has one letter for
    // each byte. Tests also call this just to discard what was sent so far.
    std::string all = scale_->Log().FromDriver();
    if (parity) *parity = scale_->Log().FromDriverParity();
    scale_->Log().Clear();
    return all;
  }

  static host::HostSuite suite_;
  std::unique_ptr<MassaKEmulator> scale_;
  std::unique_ptr<host::ScaleHost> host_;
};

host::HostSuite MassaKHost::suite_;

TEST_F(MassaKHost, GoodsLandInTheScaleAndReadBackAsItKeepsThem) {
  Goods milk;
  milk.PLU = 300;
  milk.PackageType = 1;
  milk.ItemCode = 123456;
  milk.Name1 = "Молоко 3,2%";
  // The record has room for 24 characters, so this is cut after "1 л, ". The two leading spaces
  // are stored but do not come back, and neither does the space left at the cut.
  milk.Name2 = "  пастеризованное, 1 л, в пакете";
  milk.Price = 49.9;
  milk.Tare = 0.25;
  milk.ShelfLife = 7;
  milk.GroupCode = 3;
  milk.MessageNumber = 12;  // not sent: reads back as the PLU
  Goods wide;  // beyond what the scale keeps, though the record holds it: reads back as zeros
  // The highest PLU, and below it the highest item code, price, tare and group that the record can
  // hold: 167772.15 is 16777215 hundredths, or 0xFFFFFF, and 65.535 kg is 65535 g. One step more
  // is refused in the last test.
  wide.PLU = 65535;
  wide.PackageType = 2;
  wide.ItemCode = 0xFFFFFF;
  wide.Name1 = "Сыр";
  wide.Price = 167772.15;
  wide.Tare = 65.535;
  wide.ShelfLife = 1000;
  wide.GroupCode = 255;
  for (const Goods* g : {&milk, &wide}) {
    SCOPED_TRACE(g->PLU);
    Outcome o = host_->WriteGoods(*g);
    ASSERT_TRUE(o.Ok()) << o.Text();
  }
  std::string parity;
  std::string sent = Received(&parity);
  // Each write is 66 bytes: address, command, three more bytes that begin with the PLU, and a
  // record of 61. PLU 300 is 0x012C, sent low byte first as 2C 01.
  ASSERT_EQ(sent.size(), 2u * (1 + 1 + 3 + 61));
  EXPECT_EQ(emu::Hex(sent.substr(0, 5)), "01 05 2C 01 21");
  // M stands only on the address byte that opens each request; the other bytes carry S.
  EXPECT_EQ(parity, "MSSSS" + std::string(61, 'S') + "MSSSS" + std::string(61, 'S'));
  auto stored = scale_->Plu(300);
  ASSERT_TRUE(stored);
  // Numbers are stored low byte first: item code 123456 is 40 E2 01, price 49.90 is 4990 or 7E 13
  // 00, tare 250 g is FA 00. The length 13 is given because the literal holds zero bytes, which
  // would otherwise end it early. Two names of 24 bring the record to 61 bytes.
  const std::string record = std::string("\x01\x03\x40\xE2\x01\x7E\x13\x00\xFA\x00\x07\x00\x00", 13) +
                             Padded(Oem("Молоко 3,2%"), 24) + Oem("  пастеризованное, 1 л, ");
  EXPECT_EQ(emu::Hex(std::string(stored->begin(), stored->end())), emu::Hex(record));

  Goods got;
  Outcome o = host_->ReadGoods(300, got);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(got.PLU, 300);
  EXPECT_EQ(got.Model, kModel);
  EXPECT_EQ(got.PackageType, 1);
  EXPECT_EQ(got.ItemCode, 123456);
  EXPECT_EQ(got.Name1, "Молоко 3,2%");
  EXPECT_EQ(got.Name2, "пастеризованное, 1 л,");
  // 4990 hundredths must come back as exactly the double 49.9, not merely close to it.
  EXPECT_EQ(got.Price, 49.9);
  EXPECT_EQ(got.Tare, 0.25);
  EXPECT_EQ(got.ShelfLife, 7);
  EXPECT_EQ(got.GroupCode, 3);
  EXPECT_EQ(got.MessageNumber, 300);

  // The read succeeds and the name survives; only the numbers come back as zeros. The same Goods
  // is reused, so those zeros also show that the values of PLU 300 were overwritten.
  o = host_->ReadGoods(65535, got);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(got.Name1, "Сыр");
  EXPECT_EQ(got.PackageType, 0);
  EXPECT_EQ(got.ItemCode, 0);
  EXPECT_EQ(got.Price, 0);
  EXPECT_EQ(got.Tare, 0);
  EXPECT_EQ(got.ShelfLife, 0);
  EXPECT_EQ(got.GroupCode, 0);
  EXPECT_EQ(got.MessageNumber, 65535);
  // The log was emptied after the writes, so this holds just the two reads, five bytes each.
  Received(&parity);
  EXPECT_EQ(parity, "MSSSSMSSSS");
  EXPECT_TRUE(scale_->Misframed().empty());
}

TEST_F(MassaKHost, WeightMessageAndStatus) {
  // The scale counts in grams and the host gets kilograms with the sign kept: -1234 becomes
  // -1.234.
  scale_->SetWeight(-1234);
  // Set to 1 so that the zero prices below must have been written by the call.
  double weight = 1, unitPrice = 1, totalPrice = 1;
  Outcome o = host_->ReadWeight(weight, unitPrice, totalPrice);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(weight, -1.234);
  EXPECT_EQ(unitPrice, 0);
  EXPECT_EQ(totalPrice, 0);

  // Twelve lines in all, two more than the scale will take. The index i equals the line's number
  // on the scale, which counts from 1. The fourth has 50 characters, to be cut to the 48 of a
  // line.
  std::vector<std::string> lines = {"Хранить при температуре", "цена в € за кг", "", std::string(50, 'x')};
  for (int i = 5; i <= 12; ++i) lines.push_back("line " + std::to_string(i));
  scale_->SetMessageLines(10);  // a scale of ten lines refuses the eleventh: the message is taken
  o = host_->WriteMessage(7, lines);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(scale_->MessageLine(7, 1), Padded(Oem("Хранить при температуре"), 48));
  // A character that Windows-1251 holds and OEM 866 lacks arrives as '?'.
  EXPECT_EQ(scale_->MessageLine(7, 2), Padded(Oem("цена в ? за кг"), 48));
  // An empty line still takes its place, as 48 spaces, so the lines after it keep their numbers.
  EXPECT_EQ(scale_->MessageLine(7, 3), std::string(48, ' '));
  EXPECT_EQ(scale_->MessageLine(7, 4), std::string(48, 'x'));
  EXPECT_EQ(scale_->MessageLine(7, 10), Padded("line 10", 48));
  EXPECT_FALSE(scale_->MessageLine(7, 11));

  // Drops the bytes of the message, leaving only the status request to compare.
  Received();
  o = host_->GetStatus();
  EXPECT_TRUE(o.Ok()) << o.Text();
  std::string parity;
  EXPECT_EQ(emu::Hex(Received(&parity)), "01 09");
  EXPECT_EQ(parity, "MS");
  EXPECT_TRUE(scale_->Misframed().empty());
}

TEST_F(MassaKHost, TwoScalesOnOneLineEachReadBackOnlyTheirOwnRecords) {
  // Both scales get PLU 10 with different contents, so an answer from the wrong one would show in
  // the name and the price.
  for (int32_t device : {1, 2}) {
    Outcome o = Check(Obj().put_DeviceNumber(device));
    ASSERT_TRUE(o.Ok()) << o.Text();
    Goods g;
    g.PLU = 10;
    g.Name1 = "весы " + std::to_string(device);
    g.Price = device;
    o = host_->WriteGoods(g);
    ASSERT_TRUE(o.Ok()) << o.Text();
  }
  // The loop left the device number at 2, so this record goes to scale 2 alone.
  Goods only;
  only.PLU = 11;
  only.Name1 = "только вторые";
  ASSERT_TRUE(host_->WriteGoods(only).Ok());

  for (int32_t device : {1, 2}) {
    SCOPED_TRACE(device);
    ASSERT_TRUE(Check(Obj().put_DeviceNumber(device)).Ok());
    Goods got;
    Outcome o = host_->ReadGoods(10, got);
    ASSERT_TRUE(o.Ok()) << o.Text();
    EXPECT_EQ(got.Name1, "весы " + std::to_string(device));
    EXPECT_EQ(got.Price, device);
    // Reading a PLU that was never written succeeds with an empty name. The name from PLU 10 is
    // still in got, so the empty one has to come from this read.
    o = host_->ReadGoods(11, got);
    ASSERT_TRUE(o.Ok()) << o.Text();
    EXPECT_EQ(got.Name1, device == 2 ? "только вторые" : "");  // scale 1 never got PLU 11
  }
  EXPECT_EQ(scale_->PluCount(1), 1u);
  EXPECT_EQ(scale_->PluCount(2), 2u);
  EXPECT_TRUE(scale_->Misframed().empty());
}

// Each failure reaches the host as its code and text, never as success, within the reply
// time-out; the next call starts clean.
TEST_F(MassaKHost, FailuresReachTheHostWithTheirCodeAndText) {
  // The fault prepares the scale, operation is the key of the call to make in the map below, and
  // hr and text are what the host must get.
  struct Case {
    const char* what;
    std::function<void(MassaKEmulator&)> fault;
    const char* operation;
    HRESULT hr;
    const char* text;
  } cases[] = {
      {"silent scale", [](auto& s) { s.AddFaults({{"any", "select", emu::FaultKind::Silence, {}}}); }, "status",
       Hr(0x80041001), "Нет связи"},
      {"not ready", [](auto& s) { s.SetReady(false); }, "weight", Hr(0x800417DA),
       "Весы не готовы к обмену информацией"},
      {"PLU beyond the scale's memory", [](auto& s) { s.SetPluLimit(5); }, "write", Hr(0x80041833),
       "Неизвестная ошибка оборудования"},
      {"record not taken", [](auto& s) { s.AddFaults({{"write", "end", emu::FaultKind::Value, std::string(1, '\0')}}); },
       "write", Hr(0x800417DC), "Ошибка при получении данных"},
      {"short record", [](auto& s) { s.AddFaults({{"read", "record", emu::FaultKind::Short, {}}}); }, "read",
       Hr(0x80041001), "Нет связи"},
  };
  Goods goods;
  // Above the limit of 5 that one case sets, so that case's write is refused; within the normal
  // limit for the others.
  goods.PLU = 8;
  goods.Name1 = "Хлеб";
  // The calls capture by reference; goods and the fixture outlive them, as they are used only
  // inside this test.
  std::map<std::string, std::function<Outcome()>> operations = {
      {"status", [&] { return host_->GetStatus(); }},
      {"write", [&] { return host_->WriteGoods(goods); }},
      {"read", [&] { Goods g; return host_->ReadGoods(8, g); }},
      {"weight", [&] { double w, u, t; return host_->ReadWeight(w, u, t); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.fault(*scale_);
    auto start = std::chrono::steady_clock::now();
    Outcome o = operations.at(c.operation)();
    // Holds for every case, also those where the scale answers at once; a silent one uses up the 2
    // s wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kReplyTimeOut + kSlack);
    EXPECT_EQ(Code(o.hr), Code(c.hr)) << o.Text();
    EXPECT_EQ(o.description, c.text);
    // The scripted fault was really met, so the failure came from it and the status below is not
    // hit by it.
    EXPECT_EQ(scale_->PendingFaults(), 0u);
    // These two settings stay until changed, unlike a scripted fault, so they are put back before
    // the next call.
    scale_->SetReady(true);
    scale_->SetPluLimit(0xFFFF);
    // Nothing from the failed exchange, such as the rest of a short record, may disturb the next
    // one.
    o = host_->GetStatus();
    EXPECT_TRUE(o.Ok()) << o.Text();
  }
}

TEST_F(MassaKHost, WhatTheScaleLacksIsErrorTwelveAndSendsNothing) {
  // Whatever connecting in SetUp sent is discarded, so that the check at the end covers only these
  // calls.
  Received();
  LONG unused = 0;
  // Wrapped in functions of one shape because GetDeviceMetrics takes other arguments than the
  // rest.
  const std::pair<const char*, std::function<HRESULT()>> lacking[] = {
      {"ReadGrandTotal", [&] { return Obj().ReadGrandTotal(&unused); }},
      {"ClearAllTotal", [&] { return Obj().ClearAllTotal(&unused); }},
      {"ClearPLUTotal", [&] { return Obj().ClearPLUTotal(&unused); }},
      {"ClearPLU", [&] { return Obj().ClearPLU(&unused); }},
      {"SetDate", [&] { return Obj().SetDate(&unused); }},
      {"SetTime", [&] { return Obj().SetTime(&unused); }},
      {"WriteSpecialOffer", [&] { return Obj().WriteSpecialOffer(&unused); }},
      {"GetDeviceMetrics",
       [&] {
         LONG p, t, m, d, ma, mi, cp, b;
         BSTR description = nullptr;
         HRESULT hr = Obj().GetDeviceMetrics(&p, &t, &m, &d, &ma, &mi, &cp, &b, &description, &unused);
         // The string belongs to the caller even when the call fails; SysFreeString accepts null,
         // so an untouched description does no harm.
         SysFreeString(description);
         return hr;
       }},
  };
  for (const auto& [name, call] : lacking) {
    SCOPED_TRACE(name);
    Outcome o = Check(call());
    EXPECT_EQ(Code(o.hr), Code(Hr(0x8004100C))) << o.Text();
    EXPECT_EQ(o.description, "Не поддерживается в данной версии оборудования");
  }
  EXPECT_EQ(emu::Hex(Received()), "");
}

TEST_F(MassaKHost, ValuesThatDoNotFitAreRefusedBeforeAnyByteReachesTheScale) {
  Received();
  // Values just past what the record can hold: the price is 16777216 hundredths, one more than
  // three bytes take, and the tare 65536 g, one more than two bytes. PLU 65544 would turn into a
  // valid 8 if its upper bits were dropped, so silent cutting would show as a success.
  struct Case {
    const char* what;
    std::function<void(Goods&)> change;
    HRESULT hr;
    const char* text;
  } cases[] = {
      {"PLU", [](Goods& g) { g.PLU = 65536 + 8; }, Hr(0x800417E6), "ПЛУ вне диапазона"},
      {"price", [](Goods& g) { g.Price = 167772.16; }, Hr(0x800417EC), "Неверная Цена"},
      {"item code", [](Goods& g) { g.ItemCode = 0x1000000; }, Hr(0x800417ED), "Неверный ИКод"},
      {"shelf life", [](Goods& g) { g.ShelfLife = 65536; }, Hr(0x800417E8), "Неверный Срок Годности"},
      {"group", [](Goods& g) { g.GroupCode = 256; }, Hr(0x80041006), "Недопустимое значение"},
      {"tare", [](Goods& g) { g.Tare = 65.536; }, Hr(0x80041006), "Недопустимое значение"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Goods g;
    g.PLU = 8;
    // Runs after the PLU is set, so the PLU case replaces the 8 and the others keep it.
    c.change(g);
    Outcome o = host_->WriteGoods(g);
    EXPECT_EQ(Code(o.hr), Code(c.hr)) << o.Text();
    EXPECT_EQ(o.description, c.text);
  }
  // A message number has the same limit as a PLU, 65535, but its own error code.
  Outcome o = host_->WriteMessage(65536, {"a"});
  EXPECT_EQ(Code(o.hr), Code(Hr(0x800417EA)));
  // The log has not been emptied since the start of the test, so this one check covers every
  // refused record and the message.
  EXPECT_EQ(emu::Hex(Received()), "");
  EXPECT_EQ(scale_->PluCount(), 0u);
}

}  // namespace
}  // namespace vnkm
