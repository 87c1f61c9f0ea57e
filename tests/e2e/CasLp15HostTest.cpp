// A CAS-LP v.1.5 scale end to end as a host program meets it: the module loaded by path, the
// object driven through its vtable, the emulated scale on the far end of a serial port. Goods,
// messages and weight cross the whole road both ways; failures reach the host as their HRESULT
// and description, within the driver's time-outs.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

#include "common/TestSupport.h"
#include "emulators/caslp15/CasLp15Emulator.h"
#include "e2e/HostSuite.h"
#include "host/ScaleHost.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

using emu::CasLp15Emulator;
using host::Goods;
using host::Outcome;

constexpr int kCom = 140;
constexpr int32_t kPort = 1000 + kCom;
// The driver waits 3 s for a whole reply; a failure must end within that and a little more.
constexpr auto kReplyTimeOut = std::chrono::milliseconds(3000);
constexpr auto kSlack = std::chrono::milliseconds(1500);

std::string Oem(const char* utf8) { return platform::Utf16ToCp866(platform::Utf8ToUtf16(utf8)); }

std::string Padded(const std::string& text, size_t width) {
  std::string f = text;
  f.resize(width, ' ');
  return f;
}

std::string Code(HRESULT hr) { return Outcome{hr, ""}.Text(); }

class CasLp15Host : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(suite_.Start(VNKM_MODULE_PATH, error)) << error;
  }
  static void TearDownTestSuite() { suite_.Stop(); }

  void SetUp() override {
    scale_ = std::make_unique<CasLp15Emulator>(emu::MakeSerialPeerLink(kCom));
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 150;
    scale_->Start();
    host_ = std::make_unique<host::ScaleHost>();
    ASSERT_TRUE(host_->Open(VNKM_MODULE_PATH)) << host_->Error();
    Outcome o = host_->Connect(0, kPort);
    ASSERT_TRUE(o.Ok()) << o.Text();
  }

  void TearDown() override {
    host_.reset();
    scale_.reset();
  }

  // What the scale received since the last call.
  std::string Received() {
    std::string all = scale_->Log().FromDriver();
    scale_->Log().Clear();
    return all;
  }

  static host::HostSuite suite_;
  std::unique_ptr<CasLp15Emulator> scale_;
  std::unique_ptr<host::ScaleHost> host_;
};

host::HostSuite CasLp15Host::suite_;

TEST_F(CasLp15Host, GoodsWrittenThroughTheObjectLandInTheScaleAndReadBackEqual) {
  struct Case {
    Goods sent;
    std::string name1, name2;  // as they read back: cut to the field, blanks trimmed
  };
  Goods milk;
  milk.PLU = 258;
  milk.ItemCode = 123456;
  milk.Name1 = "Молоко 3,2%";
  milk.Name2 = "  пастеризованное, 1 л";
  milk.Price = 49.9;
  milk.Tare = 0.25;
  milk.ShelfLife = 7;
  milk.GroupCode = 3;
  milk.MessageNumber = 12;
  Goods cheese;
  cheese.PLU = 1;
  cheese.ItemCode = -2;
  cheese.Name1 = "Сыр российский весовой, высший сорт";
  cheese.Price = 42949672.95;  // the largest price the field holds
  cheese.Tare = 65.535;
  cheese.ShelfLife = 65535;
  cheese.GroupCode = 65535;
  cheese.MessageNumber = 65535;
  Goods bread;
  bread.PLU = 65535;
  bread.Name1 = "Bread";
  bread.Price = 0.01;
  const Case cases[] = {
      {milk, "Молоко 3,2%", "пастеризованное, 1 л"},
      {cheese, "Сыр российский весовой, высш", ""},
      {bread, "Bread", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent.PLU);
    Outcome o = host_->WriteGoods(c.sent);
    ASSERT_TRUE(o.Ok()) << o.Text();
  }
  // The record as the scale stores it, for the first: numbers big-endian, names in OEM 866.
  auto stored = scale_->Plu(258);
  ASSERT_TRUE(stored);
  const std::string record = std::string("\x00\x01\xE2\x40", 4) + Padded(Oem("Молоко 3,2%"), 28) +
                             Padded(Oem("  пастеризованное, 1 л"), 28) +
                             std::string("\x00\x00\x13\x7E\x00\x07\x00\xFA\x00\x03\x00\x0C", 12);
  EXPECT_EQ(emu::Hex(std::string(stored->begin(), stored->end())), emu::Hex(record));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent.PLU);
    Goods got;
    got.PLU = -1;
    Outcome o = host_->ReadGoods(c.sent.PLU, got);
    ASSERT_TRUE(o.Ok()) << o.Text();
    EXPECT_EQ(got.PLU, c.sent.PLU);
    EXPECT_EQ(got.Name1, c.name1);
    EXPECT_EQ(got.Name2, c.name2);
    EXPECT_EQ(got.Price, c.sent.Price);
    EXPECT_EQ(got.Tare, c.sent.Tare);
    EXPECT_EQ(got.ShelfLife, c.sent.ShelfLife);
    EXPECT_EQ(got.GroupCode, c.sent.GroupCode);
    EXPECT_EQ(got.MessageNumber, c.sent.MessageNumber);
    EXPECT_EQ(got.ItemCode, c.sent.ItemCode);
    EXPECT_EQ(got.Model, 0);
  }
}

TEST_F(CasLp15Host, WeightMessageAndStatus) {
  scale_->SetWeight(1234, 12345, 15234);
  double weight = 0, unitPrice = 0, totalPrice = 0;
  Outcome o = host_->ReadWeight(weight, unitPrice, totalPrice);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(weight, 1.234);
  EXPECT_EQ(unitPrice, 123.45);
  EXPECT_EQ(totalPrice, 152.34);
  scale_->SetWeight(-5, 0, 0);
  o = host_->ReadWeight(weight, unitPrice, totalPrice);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(weight, -0.005);

  std::vector<std::string> lines = {"Хранить при температуре", "цена в € за кг", "", std::string(60, 'x')};
  for (int i = 5; i <= 12; ++i) lines.push_back("line " + std::to_string(i));
  o = host_->WriteMessage(7, lines);
  ASSERT_TRUE(o.Ok()) << o.Text();
  auto text = scale_->MessageText(7);
  ASSERT_TRUE(text);
  EXPECT_EQ((*text)[0], Padded(Oem("Хранить при температуре"), 50));
  // A character that Windows-1251 holds and OEM 866 lacks arrives as '?'.
  EXPECT_EQ((*text)[1], Padded(Oem("цена в ? за кг"), 50));
  EXPECT_EQ((*text)[2], std::string(50, ' '));
  EXPECT_EQ((*text)[3], std::string(50, 'x'));
  EXPECT_EQ((*text)[7], Padded("line 8", 50));

  Received();
  o = host_->GetStatus();
  EXPECT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(emu::Hex(Received()), "A5");
}

// Each failure of the dialogue reaches the host as its code and text, never as success, within
// the reply time-out; the next call starts clean.
TEST_F(CasLp15Host, FailuresReachTheHostWithTheirCodeAndTextWithinTheTimeOut) {
  const std::string noLink = "Нет связи";
  const std::string badPlu = "Неверный номер PLU";
  struct Case {
    const char* script;
    const char* operation;
    HRESULT hr;
    const std::string& text;
  } cases[] = {
      {"handshake silence", "status", static_cast<HRESULT>(0x80041001), noLink},
      {"handshake value 78", "write", static_cast<HRESULT>(0x80041001), noLink},
      {"write.ack value 00", "write", static_cast<HRESULT>(0x80041001), noLink},
      {"write.echo wrong", "write", static_cast<HRESULT>(0x800417D1), badPlu},
      {"write.close silence", "write", static_cast<HRESULT>(0x80041001), noLink},
      {"read.echo wrong", "read", static_cast<HRESULT>(0x800417D1), badPlu},
      {"read.record short", "read", static_cast<HRESULT>(0x80041001), noLink},
      {"weight.weight short", "weight", static_cast<HRESULT>(0x80041001), noLink},
      {"message.echo wrong", "message", static_cast<HRESULT>(0x80041001), noLink},
  };
  Goods goods;
  goods.PLU = 8;
  goods.Name1 = "Хлеб";
  std::map<std::string, std::function<Outcome()>> operations = {
      {"status", [&] { return host_->GetStatus(); }},
      {"write", [&] { return host_->WriteGoods(goods); }},
      {"read", [&] { Goods g; return host_->ReadGoods(8, g); }},
      {"weight", [&] { double w, u, t; return host_->ReadWeight(w, u, t); }},
      {"message", [&] { return host_->WriteMessage(3, {"a"}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<emu::Fault> faults;
    std::string error;
    ASSERT_TRUE(emu::ParseFaults(c.script, faults, error)) << error;
    scale_->AddFaults(faults);
    auto start = std::chrono::steady_clock::now();
    Outcome o = operations.at(c.operation)();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kReplyTimeOut + kSlack);
    EXPECT_EQ(Code(o.hr), Code(c.hr)) << o.Text();
    EXPECT_EQ(o.description, c.text);
    EXPECT_EQ(scale_->PendingFaults(), 0u);
    // The scale gives up the abandoned dialogue, as a real one would before the next.
    test::SleepMs(scale_->PartWaitMs + 100);
    o = host_->GetStatus();
    EXPECT_TRUE(o.Ok()) << o.Text();
  }
}

TEST_F(CasLp15Host, AHangUpIsNoConnectionNeverSuccess) {
  scale_->AddFault({"write", "echo", emu::FaultKind::HangUp, {}});
  Goods goods;
  goods.PLU = 5;
  auto start = std::chrono::steady_clock::now();
  Outcome o = host_->WriteGoods(goods);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kReplyTimeOut + kSlack);
  EXPECT_EQ(Code(o.hr), Code(static_cast<HRESULT>(0x80041001))) << o.Text();
  EXPECT_EQ(o.description, "Нет связи");
  // The line stays gone: the next call fails on its write, with the port's own reason.
  o = host_->GetStatus();
  EXPECT_EQ(Code(o.hr), Code(static_cast<HRESULT>(0x80041001))) << o.Text();
  EXPECT_EQ(o.description.rfind("Нет связи. ", 0), 0u) << o.description;
  EXPECT_FALSE(scale_->Plu(5));
}

TEST_F(CasLp15Host, ValuesThatDoNotFitAreRefusedBeforeAnyByteReachesTheScale) {
  Received();
  Goods goods;
  goods.PLU = 70000;
  goods.Name1 = "Кефир";
  Outcome o = host_->WriteGoods(goods);
  EXPECT_EQ(Code(o.hr), Code(static_cast<HRESULT>(0x800417E6)));
  EXPECT_EQ(o.description, "ПЛУ вне диапазона");
  Goods got;
  o = host_->ReadGoods(70000, got);
  EXPECT_EQ(Code(o.hr), Code(static_cast<HRESULT>(0x800417E6)));
  EXPECT_EQ(o.description, "ПЛУ вне диапазона");
  o = host_->WriteMessage(70000, {"a"});
  EXPECT_EQ(Code(o.hr), Code(static_cast<HRESULT>(0x800417EA)));
  EXPECT_EQ(o.description, "Неверный Номер Сообщения");
  EXPECT_EQ(emu::Hex(Received()), "");
  EXPECT_FALSE(scale_->Plu(70000 - 65536));
}

}  // namespace
}  // namespace vnkm
