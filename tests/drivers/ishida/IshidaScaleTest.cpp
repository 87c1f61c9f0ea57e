// The ISHIDA BC-4000 driver against the emulated scale on its port: every label font with names
// that start like an escape's code read back through ReadWare, batches and the report in blocks
// of a hundred, messages and the clear as the scale keeps them, and its faults over a real TCP
// connection.

#include <gtest/gtest.h>

#include <functional>

#include "common/LogFixture.h"
#include "core/VNObject.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/ishida/vnScale_ISHIDABC4000_TCP.h"
#include "emulators/ishida/IshidaEmulator.h"
#include "platform/Clock.h"

namespace vnkm {
namespace {

using emu::IshidaEmulator;
using test::Ru;

void ExpectError(int number, const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "succeeded where error " << number << " was due";
  } catch (const EDriverError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041000u + static_cast<uint32_t>(number)) << e.Message();
  }
}

class IshidaScale : public test::ProcessLogTest {
 protected:
  void SetUp() override {
    test::ProcessLogTest::SetUp();
    previous_ = platform::SetClock(&platform::SystemClock());
    scale_ = std::make_unique<IshidaEmulator>(IshidaEmulator::Listen());
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 150;
    scale_->Start();
    obj_ = std::make_unique<TVNObj>(nullptr);
    obj_->SetModel(14);
    obj_->SetPortNumber(99);
    obj_->SetScaleAddress("127.0.0.1:1");
    ASSERT_NE(Driver(), nullptr);
    Driver()->ReadWaitMs = 100;
    obj_->SetEnabled(-1);
  }

  void TearDown() override {
    obj_.reset();
    scale_.reset();
    platform::SetClock(previous_);
    test::ProcessLogTest::TearDown();
  }

  TISHIDABC4000_TCP* Driver() { return dynamic_cast<TISHIDABC4000_TCP*>(&obj_->GetScale()); }
  TVNCustomWareRec& Goods() { return obj_->GetWare().Rec(); }

  void AddFaults(const std::string& script) {
    std::vector<emu::Fault> faults;
    std::string error;
    ASSERT_TRUE(emu::ParseFaults(script, faults, error)) << error;
    scale_->AddFaults(faults);
  }

  TVNCustomWareRec ReadBack(int32_t plu) {
    Goods() = TVNCustomWareRec{};
    Goods().PLU = plu;
    obj_->ReadWare();
    return Goods();
  }

  platform::IClock* previous_ = nullptr;
  std::unique_ptr<IshidaEmulator> scale_;
  std::unique_ptr<TVNObj> obj_;
};

// Every font 0..14 with names that begin with a digit, a hex letter, a blank, "$", "%" and the
// Cyrillic letters whose bytes are codes of the short escapes: the scale prints each in its font
// (0 in 1's), and ReadWare gives them back unchanged.
TEST_F(IshidaScale, EveryFontAndNameReadsBackThroughReadWare) {
  const std::string names[] = {"1 SORT", "ABC", "F0 x", " X", "$5", "%", Ru("рыба"), Ru("сыр"), Ru("творог"),
                               Ru("уха"), Ru("Молоко 3,2%"), "C:\\x0D"};
  obj_->BeginAdd();
  int32_t plu = 0;
  for (int32_t font = 0; font <= 14; ++font) {
    for (const auto& name : names) {
      Goods() = TVNCustomWareRec{};
      Goods().PLU = ++plu;
      Goods().LabelFont = font;
      Goods().Name1 = name;
      Goods().Name2 = plu % 2 ? Ru("с") : "";
      Goods().Price = 1.25;
      obj_->WriteWare();
    }
  }
  obj_->EndAdd();
  ASSERT_EQ(scale_->PluCount(), static_cast<size_t>(plu));
  obj_->SetFirstRecord(1);
  obj_->SetLastRecord(plu);
  obj_->BeginReport();
  plu = 0;
  for (int32_t font = 0; font <= 14; ++font) {
    for (const auto& name : names) {
      SCOPED_TRACE(std::to_string(font) + " " + name);
      const std::string name2 = ++plu % 2 ? Ru("с") : "";
      // As the scale holds it.
      const auto held = scale_->PluRecord(plu);
      ASSERT_TRUE(held);
      std::vector<IshidaEmulator::Line> lines{{font == 0 ? 1 : font, name}};
      if (!name2.empty()) lines.push_back({font == 0 ? 1 : font, name2});
      EXPECT_EQ(held->names, lines);
      const TVNCustomWareRec r = ReadBack(plu);
      EXPECT_EQ(r.LabelFont, font == 0 ? 1 : font);
      EXPECT_EQ(r.Name1, name);
      EXPECT_EQ(r.Name2, name2);
      EXPECT_DOUBLE_EQ(r.Price, 1.25);
    }
  }
  obj_->EndReport();
  // A name field the scale was given without a marker reads back whole.
  scale_->SetRawPlu(500, IshidaEmulator::EncodePlu({.plu = 500, .names = {{0, Ru("сыр")}}}));
  EXPECT_EQ(ReadBack(500).Name1, Ru("сыр"));
}

TEST_F(IshidaScale, WhatIsWrittenIsWhatTheScaleHolds) {
  Goods() = TVNCustomWareRec{};
  Goods().PLU = 12;
  Goods().Name1 = "MILK";
  Goods().LabelFont = 3;
  Goods().Price = 1.5;
  Goods().Tare = 0.02;
  Goods().ShelfLife = 5;
  Goods().GroupCode = 9999;
  Goods().MessageNumber = 99999999;
  Goods().ItemCode = 999999999;
  Goods().PackageType = 1;
  obj_->WriteWare();
  const IshidaEmulator::Plu expected{.plu = 12, .shelfLife = 5, .group = 9999, .message = 99999999,
                                     .names = {{3, "MILK"}}, .packageType = 1, .price = 150, .tare = 20,
                                     .itemCode = 999999999};
  EXPECT_EQ(scale_->PluRecord(12), expected);
  const TVNCustomWareRec r = ReadBack(12);
  EXPECT_EQ(r.ItemCode, 999999999);
  EXPECT_EQ(r.MessageNumber, 99999999);
  EXPECT_EQ(r.GroupCode, 9999);
  EXPECT_DOUBLE_EQ(r.Tare, 0.02);

  // A PLU the scale refuses, and one it does not have.
  Goods().PLU = 100000000;
  ExpectError(err::BadPlu, [this] { obj_->WriteWare(); });
  ExpectError(err::BadPlu, [this] { obj_->ReadWare(); });
  ExpectError(err::BadPlu, [this] { ReadBack(13); });

  TVNCustomMessage& m = obj_->GetMessage();
  m.Number = 7;
  m.SetLine(1, Ru("Хранить при +4"));
  m.SetLine(3, "$ 1");
  obj_->WriteMessage();
  EXPECT_EQ(scale_->MessageText(7),
            (IshidaEmulator::Message{7, {{1, Ru("Хранить при +4")}, {1, "$ 1"}}}));
  obj_->ClearPLU();
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_EQ(scale_->MessageCount(), 1u);
  // Every operation on a connection of its own (the status's, which sends nothing, may be counted
  // later).
  EXPECT_EQ(scale_->Connections(), 7);
  obj_->GetStatus();
}

TEST_F(IshidaScale, BatchesAndTheReportInBlocksOfAHundred) {
  obj_->BeginAdd();
  for (int32_t plu = 1; plu <= 230; ++plu) {
    Goods() = TVNCustomWareRec{};
    Goods().PLU = plu;
    Goods().Name1 = std::to_string(plu) + " N";
    obj_->WriteWare();
  }
  obj_->EndAdd();
  EXPECT_EQ(scale_->PluCount(), 230u);
  std::vector<size_t> frames;
  for (const auto& a : scale_->Arrivals()) frames.push_back(a.entries.size());
  EXPECT_EQ(frames, (std::vector<size_t>{100, 100, 30}));
  scale_->ClearArrivals();
  obj_->SetFirstRecord(50);
  obj_->SetLastRecord(160);
  obj_->BeginReport();
  EXPECT_EQ(Driver()->Cache().Count(), 111);
  std::vector<std::string> requests;
  for (const auto& a : scale_->Arrivals()) requests.push_back(a.entries.at(0));
  EXPECT_EQ(requests, (std::vector<std::string>{"50,", "150,"}));
  EXPECT_EQ(ReadBack(160).Name1, "160 N");
  ExpectError(err::BadPlu, [this] { ReadBack(161); });
  obj_->EndReport();
}

// A result that stops half-way and comes on too late: the retry on a new connection gets its own
// result, the late half stays on the old one.
TEST_F(IshidaScale, ALateHalfNeverAnswersTheRetry) {
  scale_->GapMs = 900;
  AddFaults("write.result gap");
  Goods().PLU = 7;
  obj_->WriteWare();
  EXPECT_EQ(scale_->Connections(), 2);
  EXPECT_TRUE(scale_->PluRecord(7));
  obj_->ClearPLU();
  EXPECT_EQ(scale_->PluCount(), 0u);
}

TEST_F(IshidaScale, FaultsOfTheScale) {
  struct Case {
    const char* what;
    std::function<void()> arm;
    std::function<void()> call;
    int error;
  } cases[] = {
      {"a result one byte short, five times", [this] { for (int i = 0; i < 5; ++i) AddFaults("write.result short"); },
       [this] { obj_->WriteWare(); }, err::ReceiveError},
      {"a wrong status byte", [this] { AddFaults("write.result wrong"); }, [this] { obj_->WriteWare(); },
       err::UnknownHardwareError},
      {"a drop before the result, then done", [this] { scale_->DropAt("write", "result"); },
       [this] { obj_->WriteWare(); }, 0},
      {"a drop in a read reply, then the reply", [this] { scale_->DropAt("read", "entry", 5); },
       [this] { ReadBack(12); }, 0},
      {"a read head with a length beyond any reply",
       [this] { AddFaults("read.head value 20 01 00 00 7F FF FF FF"); }, [this] { ReadBack(12); }, 0},
      {"silence five times", [this] { for (int i = 0; i < 5; ++i) AddFaults("message.result silence"); },
       [this] { obj_->WriteMessage(); }, err::ReceiveError},
      {"a hang-up at the clear", [this] { AddFaults("clear.result hangup"); }, [this] { obj_->ClearPLU(); },
       err::ReceiveError},
  };
  Goods().PLU = 12;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arm();
    if (c.error == 0) {
      c.call();
    } else {
      ExpectError(c.error, c.call);
    }
    EXPECT_EQ(scale_->PendingFaults(), 0u);
  }
}

}  // namespace
}  // namespace vnkm
