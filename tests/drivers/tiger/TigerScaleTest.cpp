// The Tiger drivers against the emulated scale of their version over loopback: what the driver
// object sends lands in the scale's memory as the scale reads it, every frame's check holds, and
// the scale's faults reach the host as their errors. The clock is the tests' own, so the pauses
// before the answers are counted, never waited out.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "common/LogFixture.h"
#include "core/VNObject.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/tiger/vnScale_ToledoCst.h"
#include "emulators/tiger/TigerEmulator.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

using emu::TigerEmulator;
using test::Ru;
using Version = TigerEmulator::Version;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint32_t kAnswerWaitMs = 200;  // each of the driver's three waits, lowered

std::string Oem(const char* utf8) { return platform::Utf16ToCp866(platform::Utf8ToUtf16(utf8)); }

void ExpectError(int number, const std::string& text, const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "succeeded where error " << number << " was due";
  } catch (const EDriverError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041000u + static_cast<uint32_t>(number)) << e.Message();
    if (!text.empty()) {
      EXPECT_EQ(e.Message(), text);
    }
  }
}

class TigerScale : public test::ProcessLogTest, public testing::WithParamInterface<Version> {
 protected:
  void SetUp() override {
    test::ProcessLogTest::SetUp();
    scale_ = std::make_unique<TigerEmulator>(emu::MakeTcpLink(0), GetParam());
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 150;
    scale_->Start();
    obj_ = std::make_unique<TVNObj>(nullptr);
    obj_->SetModel(X01() ? 8 : 9);
    obj_->SetPortNumber(99);
    obj_->SetScaleAddress(scale_->Address());
    Driver().AnswerWaitMs = kAnswerWaitMs;
    obj_->SetEnabled(-1);
    ASSERT_TRUE(obj_->GetEnabled());
  }

  void TearDown() override {
    obj_.reset();
    scale_.reset();
    test::ProcessLogTest::TearDown();
  }

  bool X01() const { return GetParam() == Version::X01; }
  TToledoCst& Driver() { return dynamic_cast<TToledoCst&>(obj_->GetScale()); }
  TVNCustomWareRec& Goods() { return obj_->GetWare().Rec(); }

  void AddFaults(const std::string& script) {
    std::vector<emu::Fault> faults;
    std::string error;
    ASSERT_TRUE(emu::ParseFaults(script, faults, error)) << error;
    scale_->AddFaults(faults);
  }

  // The requests the scale took whole, in order.
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    for (const auto& a : scale_->Arrivals()) out.push_back(a.request);
    scale_->ClearArrivals();
    return out;
  }

  void SetOffer(int day, int month, int year, int hour, int minute, bool start) {
    obj_->SetDay(day), obj_->SetMonth(month), obj_->SetYear(year), obj_->SetHour(hour), obj_->SetMinute(minute);
    start ? obj_->SpecialOfferStart() : obj_->SpecialOfferStop();
  }

  // Lets the scale give up a frame the driver abandoned, as a real one would before the next.
  void LetTheScaleSettle() { std::this_thread::sleep_for(milliseconds(scale_->PartWaitMs + 100)); }

  std::unique_ptr<TigerEmulator> scale_;
  std::unique_ptr<TVNObj> obj_;
};

INSTANTIATE_TEST_SUITE_P(Versions, TigerScale, testing::Values(Version::X01, Version::X02),
                         [](const testing::TestParamInfo<Version>& info) {
                           return info.param == Version::X01 ? std::string("X01") : std::string("X02");
                         });

TEST_P(TigerScale, EverythingTheDriverSendsLandsInTheScale) {
  TVNCustomWareRec& rec = Goods();
  rec.PLU = 4711;
  rec.ItemCode = 2000001;
  rec.Name1 = Ru("Молоко 3,2% пастеризованное, 1 литр");
  rec.Name2 = Ru("Хранить при +2..+6 °C, срок годности 7 суток");
  rec.Price = 89.9;
  rec.GroupCode = 0;
  rec.PackageType = 1;
  rec.OptionFlag1 = -1;
  rec.ShelfLife = 7;
  rec.MessageNumber = 3;
  const auto start = Clock::now();
  obj_->WriteWare();

  TigerEmulator::Plu expected;
  expected.plu = 4711;
  expected.itemCode = 2000001;
  expected.name1 = Oem("Молоко 3,2% пастеризованное,");  // 28 characters
  if (!X01()) expected.name2 = Oem("Хранить при +2..+6 °C, срок го");  // 30
  expected.price = 8990;
  expected.group = 1;
  expected.packed = true;
  expected.option1 = true;
  expected.shelfLife = 7;
  expected.message = 3;
  auto stored = scale_->PluRecord(4711);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name1, expected.name1);
  EXPECT_EQ(stored->name2, expected.name2);
  EXPECT_TRUE(*stored == expected);
  auto price = scale_->PluOfferPrice(4711);
  ASSERT_TRUE(price);
  EXPECT_EQ(price->price, 8990u);
  EXPECT_EQ(price->group, 1);

  obj_->SetSpecialOfferName("");
  SetOffer(1, 3, 2024, 8, 0, true);
  SetOffer(31, 12, 2099, 23, 59, false);
  obj_->WriteSpecialOffer();
  auto offer = scale_->SpecialOffer();
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->name, Oem("СПЕЦ.ПРЕДЛОЖЕНИЕ"));
  EXPECT_TRUE(offer->start == (TigerEmulator::Moment{1, 3, 24, 8, 0}));
  EXPECT_TRUE(offer->stop == (TigerEmulator::Moment{31, 12, 99, 23, 59}));

  TVNCustomMessage& m = obj_->GetMessage();
  m.Number = 300;
  for (int i = 1; i <= 12; ++i) m.SetLine(i, "line " + std::to_string(i));
  m.SetLine(2, Ru("Сыр"));
  obj_->WriteMessage();
  auto text = scale_->MessageText(300);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->lines, (std::vector<std::string>{"line 1", Oem("Сыр"), "line 3", "line 4", "line 5", "line 6",
                                                   "line 7", "line 8"}));

  obj_->GetStatus();
  obj_->ReadWeight();
  EXPECT_EQ(scale_->Statuses(), 2);
  obj_->ClearPLU();
  EXPECT_EQ(scale_->PluCount(), 0u);

  auto arrivals = scale_->Arrivals();
  ASSERT_EQ(arrivals.size(), 7u);
  for (const auto& a : arrivals) {
    EXPECT_TRUE(a.checkOk) << a.request;
    EXPECT_EQ(a.answer, TigerEmulator::kAck) << a.request;
  }
  // The pauses went by on the tests' clock: X.01 500 ms for the goods, X.02 250 ms for the offer
  // price and 1000 ms for the offer text; both 1000 ms for the clear.
  EXPECT_EQ(clock_.Slept(), X01() ? 500u + 1000u : 250u + 1000u + 1000u);
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
  EXPECT_EQ(scale_->Connections(), 1);
}

// Each fault of the scale ends the operation within its time-out with its error; the next frame
// is answered.
TEST_P(TigerScale, FaultsReachTheHostAsTheirErrors) {
  const std::string noLink = Ru("Нет связи");
  const std::string notReady = Ru("Весы не готовы к обмену информацией");
  struct Case {
    const char* script;
    const char* operation;
    int error;
    std::string text;
  } cases[] = {
      {"status.ack value 15", "status", err::NoConnection, noLink},
      {"status.ack garbage", "status", err::NoConnection, noLink},
      {"message.ack wrong", "message", err::NoConnection, noLink},
      {"plu.ack silence", "goods", err::ScaleNotReady, notReady},
      {"price.ack short", "goods", err::ScaleNotReady, notReady},
      {"clear.ack silence", "clear", err::ScaleNotReady, notReady},
      {"offer.ack value 15", "offer", err::NoConnection, noLink},
  };
  std::map<std::string, std::function<void()>> operations = {
      {"status", [this] { obj_->GetStatus(); }},
      {"message", [this] { obj_->WriteMessage(); }},
      {"goods", [this] { obj_->WriteWare(); }},
      {"offer", [this] { obj_->WriteSpecialOffer(); }},
      {"clear", [this] { obj_->ClearPLU(); }},
  };
  SetOffer(1, 3, 2024, 8, 0, true);
  SetOffer(31, 12, 2099, 23, 59, false);
  Goods().PLU = 8;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    AddFaults(c.script);
    const auto start = Clock::now();
    ExpectError(c.error, c.text, operations.at(c.operation));
    EXPECT_LT(Clock::now() - start, milliseconds(3 * kAnswerWaitMs + 500));
    EXPECT_EQ(scale_->PendingFaults(), 0u);
    obj_->GetStatus();
  }
}

// A second ACK after an answer, and an ACK that comes after the driver gave up: neither answers
// a later frame the scale refuses.
TEST_P(TigerScale, NoLateOrStaleAckAnswersALaterFrame) {
  AddFaults("status.ack value 06 06");
  obj_->GetStatus();
  std::this_thread::sleep_for(milliseconds(50));
  AddFaults("plu.ack value 15");
  Goods().PLU = 1;
  ExpectError(err::NoConnection, Ru("Нет связи"), [this] { obj_->WriteWare(); });
  EXPECT_FALSE(scale_->PluOfferPrice(1));  // the price frame did not follow
  EXPECT_EQ(scale_->Connections(), 1);

  // The answer comes after the three waits: the next frame goes over a new connection.
  scale_->GapMs = 3 * kAnswerWaitMs + 200;
  AddFaults("status.ack gap");
  ExpectError(err::ScaleNotReady, "", [this] { obj_->GetStatus(); });
  AddFaults("status.ack value 15");
  ExpectError(err::NoConnection, Ru("Нет связи"), [this] { obj_->GetStatus(); });
  EXPECT_EQ(scale_->Connections(), 2);
  obj_->GetStatus();
}

// The scale hangs up half-way: the frame fails, nothing of it is finished over the new
// connection, and the next operation goes whole. A failed price frame leaves the goods written.
TEST_P(TigerScale, DroppedConnectionFailsTheFrameAndTheNextOneStartsClean) {
  Goods().PLU = 5;
  Goods().Price = 1.5;
  scale_->DropAt("plu", "frame");
  const auto start = Clock::now();
  ExpectError(err::ScaleNotReady, Ru("Весы не готовы к обмену информацией"), [this] { obj_->WriteWare(); });
  EXPECT_LT(Clock::now() - start, milliseconds(3 * kAnswerWaitMs + 500));
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_TRUE(obj_->GetEnabled());
  obj_->WriteWare();
  EXPECT_TRUE(scale_->PluRecord(5));
  EXPECT_EQ(scale_->PluOfferPrice(5)->price, 150u);

  Goods().PLU = 6;
  scale_->DropAt("price", "ack");
  ExpectError(err::ScaleNotReady, Ru("Весы не готовы к обмену информацией"), [this] { obj_->WriteWare(); });
  EXPECT_TRUE(scale_->PluRecord(6));
  EXPECT_TRUE(scale_->PluOfferPrice(6));  // taken, but its answer never came
  obj_->GetStatus();
  EXPECT_EQ(scale_->Connections(), 3);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"plu", "price", "plu", "price", "status"}));
}

// A driver of the other version: the scale knows no such goods frame, and the host hears so.
TEST_P(TigerScale, GoodsOfTheOtherVersionAreRefused) {
  obj_->SetEnabled(0);
  obj_->SetModel(X01() ? 9 : 8);
  Driver().AnswerWaitMs = kAnswerWaitMs;
  obj_->SetEnabled(-1);
  Goods().PLU = 3;
  ExpectError(err::NoConnection, Ru("Нет связи"), [this] { obj_->WriteWare(); });
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_EQ(Requests(), std::vector<std::string>{"unknown"});
}

}  // namespace
}  // namespace vnkm
