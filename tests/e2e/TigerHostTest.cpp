// The METTLER TOLEDO Tiger scales end to end as a host program meets them: the module loaded by
// path and driven through its vtable, the emulated scale of each version (model 8: X.01, model
// 9: X.02) on loopback TCP. Goods with their special-offer price, the special-offer text, a
// message, a status and the clearing land in the scale's memory; what the family lacks answers
// error 12. The module keeps its pauses on its own clock, so the few frames that carry one take
// that long here too; the scale's arrival stamps show them kept.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

#include "common/TestSupport.h"
#include "e2e/HostSuite.h"
#include "emulators/tiger/TigerEmulator.h"
#include "host/ScaleHost.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

using emu::TigerEmulator;
using host::Goods;
using host::Outcome;
using Version = TigerEmulator::Version;
using std::chrono::milliseconds;

// The scale's memory is compared in code page 866, reached from the UTF-8 literals by way of
// UTF-16.
std::string Oem(const char* utf8) { return platform::Utf16ToCp866(platform::Utf8ToUtf16(utf8)); }

// With the description empty, a comparison of two results concerns the code alone.
std::string Code(HRESULT hr) { return Outcome{hr, ""}.Text(); }

// The failure codes have the top bit set, so as literals they are unsigned and need the cast to
// become an HRESULT.
constexpr HRESULT Hr(uint32_t code) { return static_cast<HRESULT>(code); }

using host::Text;

// Starts a fresh scale and host object for a test, so stored goods, arrivals and property values
// do not pass from one test to the next. The version parameter picks the driver's model and also
// what the tests expect of the second name and the pauses.
class TigerHost : public testing::TestWithParam<Version> {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    ASSERT_TRUE(suite_.Start(VNKM_MODULE_PATH, error)) << error;
  }
  static void TearDownTestSuite() { suite_.Stop(); }

  void SetUp() override {
    scale_ = std::make_unique<TigerEmulator>(emu::MakeTcpLink(0), GetParam());
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 150;
    scale_->Start();
    host_ = std::make_unique<host::ScaleHost>();
    ASSERT_TRUE(host_->Open(VNKM_MODULE_PATH)) << host_->Error();
    // The first failing step ends the chain and its outcome is reported. Enabling comes last
    // because the driver needs the model, the port and the address of the running emulator by
    // then.
    Outcome o = Check(Obj().put_Model(X01() ? 8 : 9));
    if (o.Ok()) o = Check(Obj().put_PortNumber(99));
    if (o.Ok()) {
      Text a(scale_->Address());
      o = Check(Obj().put_ScaleAddress(a.get()));
    }
    if (o.Ok()) o = Check(Obj().put_DeviceEnabled(VARIANT_TRUE));
    ASSERT_TRUE(o.Ok()) << o.Text();
  }

  void TearDown() override {
    // The driver is released while the emulated scale still stands, so a closing exchange would
    // not meet a dead peer.
    host_.reset();
    scale_.reset();
  }

  bool X01() const { return GetParam() == Version::X01; }
  IVN8& Obj() { return host_->Object(); }
  Outcome Check(HRESULT hr) { return host_->Check(hr); }

  // Serves the methods that take a single LONG pointer; the value returned through it is ignored
  // in favour of the HRESULT.
  template <typename Method>
  Outcome Call(Method method) {
    LONG unused = 0;
    return Check((Obj().*method)(&unused));
  }

  // The offer's start or stop from the date and time parts, as a host sets it.
  Outcome PutOffer(int day, int month, int year, int hour, int minute, bool start) {
    // The date and time parts are properties shared by start and stop and keep their values
    // between calls, so they are set before the method that turns them into a moment.
    Outcome o = Check(Obj().put_Day(day));
    if (o.Ok()) o = Check(Obj().put_Month(month));
    if (o.Ok()) o = Check(Obj().put_Year(year));
    if (o.Ok()) o = Check(Obj().put_Hour(hour));
    if (o.Ok()) o = Check(Obj().put_Minute(minute));
    if (o.Ok()) o = Call(start ? &IVN8::SpecialOfferStart : &IVN8::SpecialOfferStop);
    return o;
  }

  std::unique_ptr<TigerEmulator> scale_;
  std::unique_ptr<host::ScaleHost> host_;
  static host::HostSuite suite_;
};

// X.01 and X.02 run within one GoogleTest suite, so they share this object and its single start.
host::HostSuite TigerHost::suite_;

INSTANTIATE_TEST_SUITE_P(Versions, TigerHost, testing::Values(Version::X01, Version::X02),
                         [](const testing::TestParamInfo<Version>& info) {
                           return info.param == Version::X01 ? std::string("X01") : std::string("X02");
                         });

// The whole exchange is one test because the end of it compares the complete list of frames and
// the gaps between them. A call added here that sends a frame must be added to that list too.
TEST_P(TigerHost, GoodsOfferMessageAndClearLandInTheScale) {
  Goods milk;
  // 258 is 0x0102, two different bytes, so a swapped byte order would store it as 513.
  milk.PLU = 258;
  milk.ItemCode = 2000001;
  milk.Name1 = "Молоко 3,2%";
  milk.Name2 = "пастеризованное, 1 л";
  milk.Price = 89.9;
  milk.GroupCode = 0;
  milk.PackageType = 1;
  milk.ShelfLife = 7;
  milk.MessageNumber = 3;
  milk.OptionFlag2 = true;
  Goods cheese;
  // The largest signed 32-bit number, for the PLU and the item code alike.
  cheese.PLU = 2147483647;
  cheese.ItemCode = 2147483647;
  cheese.Name1 = "Сыр российский весовой, высший сорт";
  cheese.Price = 42949672.95;  // the largest price the field holds
  cheese.SpecialOfferPrice = 399.99;
  // The largest 16-bit number, used for group, shelf life and message number; 65536 is refused in
  // the failures test below.
  cheese.GroupCode = 65535;
  cheese.ShelfLife = 65535;
  cheese.MessageNumber = 65535;
  // A goods write sends two frames, the record and then its price, as the arrival list below
  // shows.
  for (const Goods& g : {milk, cheese}) {
    Outcome o = host_->WriteGoods(g);
    ASSERT_TRUE(o.Ok()) << o.Text();
  }
  auto stored = scale_->PluRecord(258);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->itemCode, 2000001u);
  EXPECT_EQ(stored->name1, Oem("Молоко 3,2%"));
  // X.01 stores no second name although the host supplied one; the write still succeeds.
  EXPECT_EQ(stored->name2, X01() ? "" : Oem("пастеризованное, 1 л"));
  EXPECT_EQ(stored->price, 8990u);
  EXPECT_EQ(stored->group, 1);  // group 0 goes as 1
  EXPECT_TRUE(stored->packed);
  EXPECT_TRUE(stored->option2);
  EXPECT_EQ(stored->shelfLife, 7);
  EXPECT_EQ(stored->message, 3);
  EXPECT_EQ(scale_->PluOfferPrice(258)->price, 8990u);  // no offer price: the price
  stored = scale_->PluRecord(2147483647);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->itemCode, 2147483647u);
  // Cut to 28 characters, with no blanks added: the shorter name above is stored at its own
  // length.
  EXPECT_EQ(stored->name1, Oem("Сыр российский весовой, высш"));
  EXPECT_EQ(stored->price, 0xFFFFFFFFu);
  EXPECT_EQ(stored->group, 65535);
  EXPECT_EQ(stored->shelfLife, 65535);
  EXPECT_EQ(stored->message, 65535);
  EXPECT_EQ(scale_->PluOfferPrice(2147483647)->price, 39999u);

  Text name("Скидка недели");
  // The name and both moments stay in the driver until WriteSpecialOffer, which sends them in one
  // frame.
  ASSERT_TRUE(Check(Obj().put_SpecialOfferName(name.get())).Ok());
  ASSERT_TRUE(PutOffer(1, 3, 2024, 8, 0, true).Ok());
  ASSERT_TRUE(PutOffer(31, 12, 2099, 23, 59, false).Ok());
  Outcome o = Call(&IVN8::WriteSpecialOffer);
  ASSERT_TRUE(o.Ok()) << o.Text();
  auto offer = scale_->SpecialOffer();
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->name, Oem("Скидка недели"));
  // Years go as two digits: 2024 is kept as 24 and 2099 as 99.
  EXPECT_TRUE(offer->start == (TigerEmulator::Moment{1, 3, 24, 8, 0}));
  EXPECT_TRUE(offer->stop == (TigerEmulator::Moment{31, 12, 99, 23, 59}));

  // Nine lines are given and the scale holds eight, so the ninth is dropped without an error.
  o = host_->WriteMessage(12, {"Хранить при температуре", "от +2 до +6", "", "", "", "", "", "", "line 9"});
  ASSERT_TRUE(o.Ok()) << o.Text();
  auto message = scale_->MessageText(12);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->lines, (std::vector<std::string>{Oem("Хранить при температуре"), Oem("от +2 до +6"), "", "", "",
                                                      "", "", ""}));

  // Starting from -1 shows that the zeros checked below were written by the call. The read
  // succeeds without a real weight: it sends a status frame and returns zero.
  double weight = -1, unitPrice = -1, totalPrice = -1;
  o = host_->ReadWeight(weight, unitPrice, totalPrice);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(weight, 0);
  EXPECT_EQ(totalPrice, 0);
  o = Call(&IVN8::ClearPLU);
  ASSERT_TRUE(o.Ok()) << o.Text();
  EXPECT_EQ(scale_->PluCount(), 0u);
  o = host_->GetStatus();
  ASSERT_TRUE(o.Ok()) << o.Text();
  // One came from the weight read and one from GetStatus.
  EXPECT_EQ(scale_->Statuses(), 2);

  // Every frame's check held, and the next frame came only after the pause before the answer.
  auto arrivals = scale_->Arrivals();
  std::vector<std::string> requests;
  for (const auto& a : arrivals) {
    requests.push_back(a.request);
    EXPECT_TRUE(a.checkOk) << a.request;
  }
  // Fatal on a mismatch, because the gap checks below look up the pause by the request's name.
  ASSERT_EQ(requests, (std::vector<std::string>{"plu", "price", "plu", "price", "offer", "message", "status", "clear",
                                                "status"}));
  // The clear is followed by a pause in both versions. X.01 adds one after the record, X.02 after
  // the price and the offer.
  std::map<std::string, milliseconds> pauses = {{"clear", milliseconds(1000)}};
  if (X01()) {
    pauses["plu"] = milliseconds(500);
  } else {
    pauses["price"] = milliseconds(250);
    pauses["offer"] = milliseconds(1000);
  }
  // Compares neighbouring frames, so the last one has no gap. Writing the bound as i + 1 avoids an
  // unsigned underflow if the list were empty.
  for (size_t i = 0; i + 1 < arrivals.size(); ++i) {
    auto gap = arrivals[i + 1].firstByte - arrivals[i].lastByte;
    auto it = pauses.find(arrivals[i].request);
    if (it != pauses.end()) {
      // A tenth is allowed for timing, so the 250 ms pause passes from 225 ms. That stays above
      // the 200 ms limit for frames without a pause, and the two cases cannot overlap.
      EXPECT_GE(gap, it->second * 9 / 10) << "after " << arrivals[i].request;
    } else {
      EXPECT_LT(gap, milliseconds(200)) << "after " << arrivals[i].request;
    }
  }
}

TEST_P(TigerHost, WhatTheFamilyLacksIsErrorTwelveAndSendsNothing) {
  LONG unused = 0;
  const std::vector<std::pair<const char*, std::function<Outcome()>>> lacking = {
      {"ReadWare", [&] { return Check(Obj().ReadWare(&unused)); }},
      {"ReadGrandTotal", [&] { return Call(&IVN8::ReadGrandTotal); }},
      {"ClearAllTotal", [&] { return Call(&IVN8::ClearAllTotal); }},
      {"ClearPLUTotal", [&] { return Check(Obj().ClearPLUTotal(&unused)); }},
      {"SetDate", [&] { return Check(Obj().SetDate(&unused)); }},
      {"SetTime", [&] { return Check(Obj().SetTime(&unused)); }},
      {"GetDeviceMetrics",
       [&] {
         LONG p = -1, t = -1, m = -1, d = -1, ma = -1, mi = -1, cp = -1, b = -1;
         BSTR description = nullptr;
         // The description is freed whatever the result; SysFreeString accepts the null left by a
         // call that set nothing.
         Outcome o = Check(Obj().GetDeviceMetrics(&p, &t, &m, &d, &ma, &mi, &cp, &b, &description, &unused));
         SysFreeString(description);
         return o;
       }},
  };
  for (const auto& [name, call] : lacking) {
    SCOPED_TRACE(name);
    Outcome o = call();
    EXPECT_EQ(Code(o.hr), Code(Hr(0x8004100C))) << o.Text();
    EXPECT_EQ(o.description, "Не поддерживается в данной версии оборудования");
  }
  // Arrivals were not cleared in this test, so this also shows that switching the device on sends
  // no frame.
  EXPECT_TRUE(scale_->Arrivals().empty());
  EXPECT_EQ(scale_->Log().FromDriver(), "");
}

// What the scale refuses, and what does not fit its field, reaches the host as its code and
// text; the next call starts clean.
TEST_P(TigerHost, FailuresReachTheHostWithTheirCodeAndText) {
  // Shared by the cases through captures by reference: a case changes it in its arrange step and
  // its call then sends the changed record.
  Goods goods;
  goods.PLU = 8;
  goods.Name1 = "Хлеб";
  // An assertion that fails in here leaves the lambda, not the test, so the case goes on without
  // its fault and fails on its result.
  auto faults = [this](const char* script) {
    std::vector<emu::Fault> f;
    std::string error;
    ASSERT_TRUE(emu::ParseFaults(script, f, error)) << error;
    scale_->AddFaults(f);
  };
  // The arrange step runs first and its frames are not counted; sends tells whether the call
  // itself should reach the scale or be stopped in the driver.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<Outcome()> call;
    HRESULT hr;
    std::string text;
    bool sends;
  };
  const Case cases[] = {
      {"status refused", [&] { faults("status.ack value 15"); }, [&] { return host_->GetStatus(); },
       Hr(0x80041001), "Нет связи", true},
      {"message answered with garbage", [&] { faults("message.ack garbage"); },
       [&] { return host_->WriteMessage(1, {"a"}); }, Hr(0x80041001), "Нет связи", true},
      {"group beyond 16 bits", [&] { goods.GroupCode = 65536; }, [&] { return host_->WriteGoods(goods); },
       Hr(0x80041006), "Недопустимое значение", false},
      {"shelf life beyond 16 bits", [&] { goods.ShelfLife = 65536; }, [&] { return host_->WriteGoods(goods); },
       Hr(0x800417E8), "Неверный Срок Годности", false},
      {"message number beyond 16 bits", [] {}, [&] { return host_->WriteMessage(65536, {"a"}); }, Hr(0x800417EA),
       "Неверный Номер Сообщения", false},
      {"an offer start that is no date",
       [&] {
         // Gives the stop a real date first. Changing day and month afterwards leaves 31 February
         // 2024, 8:00, in the parts for the start.
         ASSERT_TRUE(PutOffer(1, 3, 2024, 8, 0, false).Ok());
         Check(Obj().put_Day(31)), Check(Obj().put_Month(2));
         LONG unused = 0;
         // The result is ignored on purpose: the error is expected later, from WriteSpecialOffer,
         // which then sends nothing.
         Check(Obj().SpecialOfferStart(&unused));  // the date conversion fails; the parts are kept
       },
       [&] { return Call(&IVN8::WriteSpecialOffer); }, Hr(0x80041006), "Недопустимое значение", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the previous case. A group of 65536 left in place would make the shelf life case fail
    // with the group's error.
    goods.GroupCode = 0;
    goods.ShelfLife = 0;
    c.arrange();
    // Comes after the arrange step and also drops the status frame that ended the previous case.
    scale_->ClearArrivals();
    Outcome o = c.call();
    EXPECT_EQ(Code(o.hr), Code(c.hr)) << o.Text();
    EXPECT_EQ(o.description, c.text);
    // Shows that a scripted fault was really used up by the call; for the cases without one it
    // holds anyway.
    EXPECT_EQ(scale_->PendingFaults(), 0u);
    EXPECT_EQ(scale_->Arrivals().empty(), !c.sends);
    o = host_->GetStatus();
    EXPECT_TRUE(o.Ok()) << o.Text();
  }
}

}  // namespace
}  // namespace vnkm
