// The CL5000 drivers against the emulated scale, on loopback TCP and on the family's serial line:
// goods, messages, weight and the clear cross the real lines; what the scale refuses or garbles
// reaches the caller as its error, and the next operation starts clean.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "common/LogFixture.h"
#include "core/VNObject.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/cl5000/Cl5000TestSupport.h"
#include "drivers/cl5000/vnScale_CASCL5000_RS.h"
#include "drivers/cl5000/vnScale_CASCL5000_TCP.h"
#include "emulators/cl5000/Cl5000Emulator.h"

namespace vnkm {
namespace {

using namespace cl5000test;
using emu::Cl5000Emulator;
using emu::Fault;
using emu::FaultKind;

// Wine knows no port above COM256: the family's serial line is COM27, under its lock vnkm_com270.
constexpr int kCom = 27;
// The drivers' waits, shortened: a missing reply costs this much, not seconds.
constexpr uint32_t kWaitMs = 400;

enum class Wire { Tcp, Serial };

class Cl5000Driver : public test::ProcessLogTest, public testing::WithParamInterface<Wire> {
 protected:
  void SetUp() override {
    test::ProcessLogTest::SetUp();
    scale_ = std::make_unique<Cl5000Emulator>(Tcp() ? emu::MakeTcpLink(0) : emu::MakeSerialPeerLink(kCom));
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 300;
    scale_->Start();
    obj_ = std::make_unique<TVNObj>(nullptr);
    obj_->SetModel(Tcp() ? 12 : 13);
    if (Tcp()) {
      obj_->SetPortNumber(99);
      obj_->SetScaleAddress(scale_->Address());
      dynamic_cast<TCASCL5000_TCP&>(obj_->GetScale()).ReplyTimeOutMs = kWaitMs;
    } else {
      obj_->SetPortNumber(1000 + kCom);
      auto& rs = dynamic_cast<TCASCL5000_RS&>(obj_->GetScale());
      rs.ReadTimeOutMs = kWaitMs;
    }
    obj_->SetEnabled(-1);
    ASSERT_TRUE(obj_->GetEnabled());
  }

  void TearDown() override {
    obj_.reset();
    scale_.reset();
    test::ProcessLogTest::TearDown();
  }

  static bool Tcp() { return GetParam() == Wire::Tcp; }
  TVNCustomWareRec& Goods() { return obj_->GetWare().Rec(); }
  int Count(const std::string& request) const {
    int n = 0;
    for (const auto& r : scale_->Requests()) n += r == request;
    return n;
  }
  std::string Unknown() const {
    std::string all;
    for (const auto& a : scale_->Arrivals())
      if (a.request == "unknown") all += Printable(a.bytes) + "\n";
    return all;
  }

  static TVNCustomWareRec Bread(int32_t plu) {
    TVNCustomWareRec r;
    r.PLU = plu;
    r.Price = 2.5;
    r.Name1 = Ru("Хлеб");
    r.GroupCode = 3;
    return r;
  }

  std::unique_ptr<Cl5000Emulator> scale_;
  std::unique_ptr<TVNObj> obj_;
};

INSTANTIATE_TEST_SUITE_P(Wires, Cl5000Driver, testing::Values(Wire::Tcp, Wire::Serial),
                         [](const testing::TestParamInfo<Wire>& info) {
                           return info.param == Wire::Tcp ? std::string("Tcp") : std::string("Serial");
                         });

TEST_P(Cl5000Driver, GoodsLandInTheScaleAndReadBack) {
  TVNCustomWareRec milk;
  milk.PLU = 258;
  milk.PackageType = 1;
  milk.Price = 49.9;
  milk.ItemCode = 123456;
  milk.GroupCode = 7;
  milk.ShelfLife = 10;
  milk.Tare = 0.25;
  milk.Name1 = Ru("Молоко пастеризованное 3,2%, пакет 1 литр, ГОСТ");
  milk.Name2 = Ru("Сделано в России");
  milk.MessageNumber = 4;
  TVNCustomWareRec top = Bread(999999);
  top.PackageType = 3;
  top.Price = 21474836.47;
  for (const auto& r : {milk, top}) {
    Goods() = r;
    obj_->WriteWare();
  }
  auto held = scale_->Record(258);
  ASSERT_TRUE(held) << scale_->Describe();
  EXPECT_EQ(held->packageType, 2);
  EXPECT_EQ(held->price, 4990u);
  EXPECT_EQ(held->itemCode, 123456u);
  EXPECT_EQ(held->group, 7);
  EXPECT_EQ(held->shelfLife, 10u);
  EXPECT_EQ(held->tare, 250u);
  EXPECT_EQ(held->name1, milk.Name1.substr(0, 40));
  EXPECT_EQ(held->name2, milk.Name2);
  EXPECT_EQ(held->message, 4);
  EXPECT_EQ(scale_->Record(999999)->price, 2147483647u);

  obj_->GetWare().Clear();
  Goods().PLU = 258;
  obj_->ReadWare();
  EXPECT_EQ(Goods().Model, Tcp() ? 12 : 13);
  EXPECT_EQ(Goods().PLU, 258);
  EXPECT_EQ(Goods().PackageType, 1);
  EXPECT_DOUBLE_EQ(Goods().Price, 49.9);
  EXPECT_EQ(Goods().ItemCode, 123456);
  EXPECT_EQ(Goods().GroupCode, 7);
  EXPECT_EQ(Goods().ShelfLife, 10);
  EXPECT_DOUBLE_EQ(Goods().Tare, 0.25);
  EXPECT_EQ(Goods().Name1, milk.Name1.substr(0, 40));
  EXPECT_EQ(Goods().Name2, milk.Name2);
  EXPECT_EQ(Goods().MessageNumber, 4);
  Goods().PLU = 999999;
  obj_->ReadWare();
  EXPECT_EQ(Goods().PackageType, 2);
  EXPECT_EQ(Unknown(), "");
}

TEST_P(Cl5000Driver, MessageWeightAndClear) {
  TVNCustomMessage& m = obj_->GetMessage();
  m.Number = 3;
  m.SetLine(1, Ru("Хранить"));
  m.SetLine(2, "+2..+6");
  m.SetLine(6, "not sent");
  obj_->WriteMessage();
  EXPECT_EQ(scale_->MessageText(3), Ru("Хранить") + "\n+2..+6\n\n");

  scale_->SetWeight(1234, 3);
  obj_->ReadWeight();
  EXPECT_DOUBLE_EQ(obj_->GetWeight(), 1.234);
  EXPECT_EQ(obj_->GetTotalPrice(), 0);
  obj_->GetStatus();

  Goods() = Bread(5);
  obj_->WriteWare();
  scale_->ClearLineMs = 30;
  obj_->ClearPLU();
  // The next request comes while the scale still reports its progress: it is answered after it.
  Goods() = Bread(6);
  obj_->WriteWare();
  EXPECT_FALSE(scale_->Record(5));
  EXPECT_TRUE(scale_->Record(6));
  obj_->ReadWeight();
  EXPECT_DOUBLE_EQ(obj_->GetWeight(), 1.234);
  EXPECT_EQ(Count("clear"), 1);
  EXPECT_EQ(Unknown(), "");
}

// What the scale refuses, and what it garbles, reaches the caller as its error; the next
// operation reads its own reply.
TEST_P(Cl5000Driver, FailuresReachTheCallerAndTheNextOperationStartsClean) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* operation;  // "write", "read", "message"
    int error;
    int requests;  // of the operation's kind
  };
  const Case cases[] = {
      {"memory full",
       [this] {
         scale_->SetCapacity(0, 0);
         Goods() = Bread(20);
       },
       "write", err::ScaleMemoryFull, 1},
      {"a message memory full", [this] { scale_->SetCapacity(0, 0); }, "message", err::ScaleMemoryFull, 1},
      {"a message number the scale refuses", [this] { obj_->GetMessage().Number = 0; }, "message",
       err::PluOutOfRange, 1},
      {"a scale not ready five times", [this] { scale_->SetBusy(5); }, "write", err::ScaleNotReady, 5},
      {"a PLU not stored", [this] { Goods().PLU = 77; }, "read", err::BadPlu, 1},
      {"a body longer than it says", [this] { scale_->OverstateLength(5); }, "read", err::ReceiveError, 1},
      {"a wrong check", [this] { scale_->AddFault({"read", "reply", FaultKind::Wrong, ""}); }, "read",
       err::ReceiveError, 1},
      {"a short record", [this] { scale_->AddFault({"read", "reply", FaultKind::Short, ""}); }, "read",
       err::ReceiveError, 1},
      {"a write never answered, five times",
       [this] {
         for (int i = 0; i < 5; ++i) scale_->AddFault({"write", "reply", FaultKind::Silence, ""});
       },
       "write", err::ScaleNotReady, 5},
      {"a write answered with garbage, five times",
       [this] {
         for (int i = 0; i < 5; ++i) scale_->AddFault({"write", "reply", FaultKind::Garbage, ""});
       },
       "write", err::ScaleNotReady, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Goods() = Bread(8);
    obj_->GetMessage().Number = 1;
    scale_->SetRecord({8, 1, 0, 250});
    scale_->ClearArrivals();
    c.arrange();
    const std::string op = c.operation;
    ExpectError(c.error, "", [&] {
      if (op == "write") obj_->WriteWare();
      if (op == "read") obj_->ReadWare();
      if (op == "message") obj_->WriteMessage();
    });
    EXPECT_EQ(Count(op), c.requests);
    scale_->SetCapacity(10000, 1000);
    Goods() = Bread(9);
    EXPECT_NO_THROW(obj_->WriteWare());
    Goods().PLU = 8;
    EXPECT_NO_THROW(obj_->ReadWare());
    EXPECT_DOUBLE_EQ(Goods().Price, 2.5);
  }
}

// Faults the retries get over: a reply late past its wait, a reply with a pause inside, bytes
// left on the line before a request, a scale busy twice, the line hung up under a reply.
TEST_P(Cl5000Driver, RecoversFromWhatTheRetriesCover) {
  Goods() = Bread(8);
  scale_->Delay("write", kWaitMs + 300);
  obj_->WriteWare();
  EXPECT_EQ(Count("write"), 2);

  scale_->AddFault({"read", "reply", FaultKind::Gap, ""});
  obj_->ReadWare();
  EXPECT_EQ(Goods().Name1, Ru("Хлеб"));

  scale_->SendStale("W02:E99\nW45:W=5.w=0\n");
  Goods() = Bread(10);
  obj_->WriteWare();
  obj_->ReadWeight();
  EXPECT_EQ(obj_->GetWeight(), 0);

  scale_->SetBusy(2);
  scale_->ClearArrivals();
  Goods() = Bread(11);
  obj_->WriteWare();
  EXPECT_EQ(Count("write"), 3);

  if (Tcp()) {
    scale_->DropAt("write", "reply");
    Goods() = Bread(12);
    obj_->WriteWare();
    EXPECT_TRUE(scale_->Record(12));
  }
  EXPECT_TRUE(scale_->Record(11));
}

// Over TCP a batch keeps its connection through a weight, a status, a message and a clear.
TEST_P(Cl5000Driver, BatchKeepsItsConnection) {
  if (!Tcp()) GTEST_SKIP() << "a serial line has no connection to keep";
  const int before = scale_->Connections();
  obj_->BeginAdd();
  for (int32_t plu : {1, 2}) {
    Goods() = Bread(plu);
    obj_->WriteWare();
  }
  obj_->ReadWeight();
  obj_->GetStatus();
  obj_->GetMessage().Number = 1;
  obj_->WriteMessage();
  Goods() = Bread(3);
  obj_->WriteWare();
  obj_->EndAdd();
  EXPECT_EQ(scale_->Connections() - before, 1);
  EXPECT_TRUE(scale_->Record(3));
}

}  // namespace
}  // namespace vnkm
