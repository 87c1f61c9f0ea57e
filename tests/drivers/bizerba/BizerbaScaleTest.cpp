// The BIZERBA BC II driver against the emulated scale on loopback: records, messages and the
// clear as the scale keeps them, the fetch of a full memory read back whole, a batch with other
// operations inside it, and the scale's faults over a real TCP connection.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "common/LogFixture.h"
#include "core/VNObject.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/bizerba/vnScale_BIZERBA_TCP.h"
#include "emulators/bizerba/BizerbaEmulator.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

using emu::BizerbaEmulator;
using test::Ru;
using Clock = std::chrono::steady_clock;

// Drives a TVNObj set to model 19 through its public calls and judges the outcome from both ends:
// what the driver hands back and what the emulator has stored. Every test gets a fresh emulator
// and a fresh driver object, joined by the address the emulator reports. To read records back, a
// test calls BeginReport, which leaves them in the driver's cache, then ReadWare, then EndReport.
// Failures are queued on the emulator before the call that should meet them, and the short reply
// time-out set here keeps those cases quick.
constexpr uint32_t kReplyTimeOutMs = 400;

// Passes only if the call throws EDriverError with code 0x80041000 plus the number, so error 5
// must arrive as 0x80041005. An empty text leaves the message unchecked. A mismatch is recorded
// without stopping the caller.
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

class BizerbaScale : public test::ProcessLogTest {
 protected:
  void SetUp() override {
    test::ProcessLogTest::SetUp();
    // The waits of the fetch run on real time here, against a scale on real time.
    previous_ = platform::SetClock(&platform::SystemClock());
    scale_ = std::make_unique<BizerbaEmulator>(emu::MakeTcpLink(0));
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 150;
    scale_->Start();
    obj_ = std::make_unique<TVNObj>(nullptr);
    obj_->SetModel(19);
    obj_->SetPortNumber(99);
    obj_->SetScaleAddress(scale_->Address());
    // A null here means that the model gave a driver of another class; the assertion leaves SetUp
    // before the next line would dereference it.
    ASSERT_NE(Driver(), nullptr);
    Driver()->ReplyTimeOutMs = kReplyTimeOutMs;
    obj_->SetEnabled(-1);
  }

  // The driver object goes first, while the scale it talks to still exists. The clock that SetUp
  // replaced is put back only when both are gone, so neither sees it change while running.
  void TearDown() override {
    obj_.reset();
    scale_.reset();
    platform::SetClock(previous_);
    test::ProcessLogTest::TearDown();
  }

  TBIZERBA_TCP* Driver() { return dynamic_cast<TBIZERBA_TCP*>(&obj_->GetScale()); }
  TVNCustomWareRec& Goods() { return obj_->GetWare().Rec(); }

  void AddFaults(const std::string& script) {
    std::vector<emu::Fault> faults;
    std::string error;
    ASSERT_TRUE(emu::ParseFaults(script, faults, error)) << error;
    scale_->AddFaults(faults);
  }

  // Blanks the record before the read, so a field that the read leaves alone shows its default and
  // not the value last written. The result is a copy, which the next call does not overwrite.
  TVNCustomWareRec ReadBack(int32_t plu) {
    Goods() = TVNCustomWareRec{};
    Goods().PLU = plu;
    obj_->ReadWare();
    return Goods();
  }

  platform::IClock* previous_ = nullptr;
  std::unique_ptr<BizerbaEmulator> scale_;
  std::unique_ptr<TVNObj> obj_;
};

TEST_F(BizerbaScale, WhatIsWrittenReadsBack) {
  struct Case {
    int32_t plu, group, item, package;
    const char* name1;  // UTF-8
    const char* name2;
  } cases[] = {
      {12, 0, 345, 1, "MILK", ""},
      {13, 7, 12345, 0, "Сыр @0A \"Ёлка\"", "a@b"},
      {14, 0, 123456, 0, "six digits", ""},  // no ECO1: the codes read 0
      {15, 99, 0, 2, "@", "@0A"},
  };
  for (const auto& c : cases) {
    Goods() = TVNCustomWareRec{};
    Goods().PLU = c.plu;
    Goods().Price = 12.34;
    Goods().Tare = 0.125;
    Goods().ShelfLife = 30;
    Goods().GroupCode = c.group;
    Goods().ItemCode = c.item;
    Goods().PackageType = c.package;
    Goods().MessageNumber = 3;
    Goods().Name1 = Ru(c.name1);
    Goods().Name2 = Ru(c.name2);
    obj_->WriteWare();
  }
  ASSERT_EQ(scale_->PluCount(), 4u);
  // The scale holds both names as one text joined by a real line feed, while the "@0A" typed
  // inside the first name must stay three ordinary characters.
  EXPECT_EQ(scale_->Plu(13)->text, std::string("Сыр @0A \"Ёлка\"\na@b"));
  obj_->BeginReport();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plu);
    const TVNCustomWareRec r = ReadBack(c.plu);
    EXPECT_DOUBLE_EQ(r.Price, 12.34);
    EXPECT_DOUBLE_EQ(r.Tare, 0.125);
    EXPECT_EQ(r.ShelfLife, 30);
    // A group of 0 reads back as a number derived from the package type: 0 gives 1, 1 gives 2 and
    // 2 gives 0. So PLU 12 with package 1 expects 2, PLU 13 keeps its own 7, and PLU 14 expects 0
    // because 123456 is above 99999.
    EXPECT_EQ(r.GroupCode, c.item > 99999 ? 0 : c.group == 0 ? c.package + 1 - (c.package > 1 ? 3 : 0) : c.group);
    EXPECT_EQ(r.ItemCode, c.item > 99999 ? 0 : c.item);
    EXPECT_EQ(r.PackageType, c.package);
    EXPECT_EQ(r.MessageNumber, 3);
    EXPECT_EQ(r.Name1, Ru(c.name1));
    EXPECT_EQ(r.Name2, Ru(c.name2));
    EXPECT_EQ(r.Model, 19);
  }
  obj_->EndReport();

  TVNCustomMessage& m = obj_->GetMessage();
  m.Number = 4;
  m.SetLine(1, Ru("Состав: @молоко"));
  m.SetLine(12, "end");
  obj_->WriteMessage();
  const auto lines = scale_->MessageLines(4);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 12u);
  EXPECT_EQ(lines->front(), "Состав: @молоко");
  EXPECT_EQ(lines->back(), "end");

  obj_->ClearPLU();
  EXPECT_EQ(scale_->PluCount(), 0u);
  // These last two calls have no result checked; they pass by not throwing.
  obj_->GetStatus();
  obj_->ReadWeight();
}

// A full batch, one connection, and the fetch of all of it over Ethernet-sized pieces.
TEST_F(BizerbaScale, AThousandRecordsInABatchReadBackWhole) {
  obj_->BeginAdd();
  for (int32_t plu = 1; plu <= 1000; ++plu) {
    Goods() = TVNCustomWareRec{};
    Goods().PLU = plu;
    // The price is the PLU in hundredths, 5.00 for PLU 500, so a record returned for the wrong PLU
    // would show.
    Goods().Price = plu / 100.0;
    Goods().ItemCode = plu;
    Goods().Name1 = Ru("Товар ") + std::to_string(plu);
    Goods().Name2 = std::string(90, 'x');
    obj_->WriteWare();
  }
  obj_->EndAdd();
  EXPECT_EQ(scale_->PluCount(), 1000u);
  obj_->BeginReport();
  EXPECT_EQ(Driver()->Cache().Count(), 1000);
  for (int32_t plu : {1, 500, 1000}) {
    const TVNCustomWareRec r = ReadBack(plu);
    EXPECT_EQ(r.ItemCode, plu);
    EXPECT_DOUBLE_EQ(r.Price, plu / 100.0);
    EXPECT_EQ(r.Name1, Ru("Товар ") + std::to_string(plu));
  }
  obj_->EndReport();
}

// PLU 1 is written and cleared, then PLU 2 is written, so the fetch finds one record; PLU 3
// afterwards makes two. Each write that follows a clear, a status or a report inside the batch
// shows that the operation before it left the connection in order.
TEST_F(BizerbaScale, InsideABatchEveryOperationLeavesItsConnectionUsable) {
  obj_->BeginAdd();
  Goods().PLU = 1;
  obj_->WriteWare();
  obj_->ClearPLU();
  Goods().PLU = 2;
  obj_->WriteWare();
  obj_->GetStatus();
  obj_->BeginReport();
  EXPECT_EQ(Driver()->Cache().Count(), 1);
  obj_->EndReport();
  Goods().PLU = 3;
  obj_->WriteWare();
  obj_->WriteMessage();
  obj_->EndAdd();
  EXPECT_EQ(scale_->PluCount(), 2u);
  EXPECT_FALSE(scale_->Plu(1));
}

TEST_F(BizerbaScale, RefusalsAndFaultsOfTheScale) {
  // The scale's text must come through with "Error: " in front. The next queued reply has 3 where
  // this one has 7, and the write must then succeed.
  scale_->AddError("write", {7, 20, "Memory full"});
  Goods().PLU = 1;
  ExpectError(err::UnknownHardwareError, "Error: Memory full", [this] { obj_->WriteWare(); });
  scale_->AddError("write", {3, 40, "Note"});
  obj_->WriteWare();  // a level of no error
  // A PLU beyond what the scale takes.
  Goods().PLU = 1000000;
  ExpectError(err::UnknownHardwareError, "Error: Invalid value in PNUM", [this] { obj_->WriteWare(); });
  Goods().PLU = 1;

  const std::string notReady = Ru("Весы не готовы к обмену информацией");
  struct Case {
    const char* script;
    const char* operation;
    int error;
    std::string text;
  } cases[] = {
      {"write.quit silence", "write", err::ScaleNotReady, notReady},
      {"status.quit silence", "status", err::ScaleNotReady, notReady},
      {"clear.reply silence", "clear", err::ScaleNotReady, notReady},
      {"report.end silence", "report", err::ReceiveError, Ru("Ошибка при получении данных")},
      {"report.quit silence", "report", err::ScaleNotReady, notReady},
      {"report.record short", "report", err::ScaleNotReady, notReady},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // This write must come before the fault is queued, or it would meet the fault itself. It also
    // gives the report cases a record to fetch after the clear case has emptied the scale.
    Goods().PLU = 2;
    obj_->WriteWare();

    AddFaults(c.script);
    const auto start = Clock::now();
    const std::string op = c.operation;
    ExpectError(c.error, c.text, [&] {
      if (op == "write") obj_->WriteWare();
      if (op == "status") obj_->GetStatus();
      if (op == "clear") obj_->ClearPLU();
      if (op == "report") obj_->BeginReport();
    });
    // One reply time-out plus a second of slack, 1400 ms in all.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kReplyTimeOutMs + 1000));
    obj_->GetStatus();  // the next one starts clean
  }
  // The line goes in the middle of a reply, and in the middle of the fetch.
  scale_->DropAt("write", "quit", 5);
  ExpectError(err::ScaleNotReady, notReady, [this] { obj_->WriteWare(); });
  scale_->DropAt("report", "record", 10);
  ExpectError(err::ScaleNotReady, notReady, [this] { obj_->BeginReport(); });
  // The clear case removed PLU 1 and PLU 2 although its reply never came. Everything written since
  // then carried PLU 2, so one record remains.
  obj_->BeginReport();
  EXPECT_EQ(Driver()->Cache().Count(), 1);  // the silent clear was done
}

// A scale that never closes its fetch ends the read at the total deadline, never a hang.
TEST_F(BizerbaScale, AnEndlessFetchEndsAtItsDeadline) {
  Goods().PLU = 1;
  obj_->WriteWare();
  // The deadline is longer than the 400 ms reply time-out, and the call must last at least 600 ms,
  // so a fetch given up at the reply time-out would fail the test.
  Driver()->ReportDeadlineMs = 600;
  scale_->SetEndlessReport(1);
  const auto start = Clock::now();
  ExpectError(err::ReceiveError, Ru("Ошибка при получении данных"), [this] { obj_->BeginReport(); });
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(600));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  scale_->SetEndlessReport(std::nullopt);
  obj_->BeginReport();
  EXPECT_EQ(Driver()->Cache().Count(), 1);
}

}  // namespace
}  // namespace vnkm
