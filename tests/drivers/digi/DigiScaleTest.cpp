// The DIGI SM driver against the emulated scale on loopback, at the port the driver derives from
// 127.0.0.1: records, messages, totals, the clear and the status as the scale keeps them, the
// connections it counts, and its faults over a real TCP connection.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "common/LogFixture.h"
#include "core/VNObject.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/digi/vnScale_DIGI300_TCP.h"
#include "emulators/digi/DigiEmulator.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

using emu::DigiEmulator;
using test::Ru;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint32_t kStreamTimeOutMs = 400;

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

class DigiScale : public test::ProcessLogTest {
 protected:
  void SetUp() override {
    test::ProcessLogTest::SetUp();
    scale_ = std::make_unique<DigiEmulator>(DigiEmulator::Listen());
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 150;
    scale_->Start();
    obj_ = std::make_unique<TVNObj>(nullptr);
    obj_->SetModel(5);
    obj_->SetPortNumber(99);
    // Whatever port the host writes, the scale's is 2000 plus the last octet.
    obj_->SetScaleAddress("127.0.0.1:5001");
    ASSERT_NE(Digi(), nullptr);
    Digi()->StreamTimeOutMs = kStreamTimeOutMs;
    obj_->SetEnabled(-1);
  }

  void TearDown() override {
    obj_.reset();
    scale_.reset();
    test::ProcessLogTest::TearDown();
  }

  TDIGI300_TCP* Digi() { return dynamic_cast<TDIGI300_TCP*>(&obj_->GetScale()); }
  TVNCustomWareRec& Goods() { return obj_->GetWare().Rec(); }

  void Write(const TVNCustomWareRec& rec) {
    Goods() = rec;
    obj_->WriteWare();
  }

  void AddFaults(const std::string& script) {
    std::vector<emu::Fault> faults;
    std::string error;
    ASSERT_TRUE(emu::ParseFaults(script, faults, error)) << error;
    scale_->AddFaults(faults);
  }

  // Lets the scale give up a request the driver abandoned, as a real one would before the next.
  void LetTheScaleSettle() { std::this_thread::sleep_for(milliseconds(scale_->PartWaitMs + 100)); }

  std::unique_ptr<DigiEmulator> scale_;
  std::unique_ptr<TVNObj> obj_;
};

TVNCustomWareRec Milk() {
  TVNCustomWareRec r;
  r.PLU = 258;
  r.ItemCode = 12345;
  r.Name1 = Ru("Молоко 3,2%");
  r.Name2 = Ru("пастеризованное");
  r.Price = 89.90;
  r.Tare = 0.25;
  r.ShelfLife = 7;
  r.GroupCode = 3;
  r.MessageNumber = 12;
  r.LabelFont = 2;
  r.PackageType = 1;
  return r;
}

TEST_F(DigiScale, RecordsLandAsTheScaleKeepsThemAndReadBackWithTheirTotals) {
  TVNCustomWareRec bread;
  bread.PLU = 9999;
  bread.Name1 = Ru("Хлеб");
  bread.Price = 999999.99;
  bread.ItemCode = 99999;
  bread.GroupCode = 99;
  TVNCustomWareRec unnamed;
  unnamed.PLU = 1;
  unnamed.Price = 0.01;
  for (const auto& r : {Milk(), bread, unnamed}) Write(r);
  ASSERT_EQ(scale_->PluCount(), 3u);
  EXPECT_EQ(emu::Hex(*scale_->RawPlu(258)),
            emu::Hex(std::string("\x7D\x00\x48\x22\x05"
                                 "\x00\x00\x89\x90"
                                 "\x03"
                                 "\x12\x34\x50"
                                 "\x00\x00\x00"
                                 "\x00\x07\x00\x07"
                                 "\x02\x50"
                                 "\x12"
                                 "\x02",
                                 24) +
                     "\x0B" + Oem("Молоко 3,2%") + "\x0D\x02\x0F" + Oem("пастеризованное") + std::string("\x0C\x00", 2)));
  auto stored = scale_->Plu(1);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name1, "1");  // an empty Name1 goes as the PLU number

  scale_->SetPluTotals(258, {123456, 7890, 12});
  obj_->BeginReport();
  for (const auto& sent : {Milk(), bread}) {
    SCOPED_TRACE(sent.PLU);
    Goods() = TVNCustomWareRec{};
    Goods().PLU = sent.PLU;
    obj_->ReadWare();
    TVNCustomWareRec expected = sent;
    expected.Model = 5;
    EXPECT_EQ(Goods(), expected);
  }
  obj_->EndReport();
  // The totals that the driver object reads after each record: those of the last, which sold
  // nothing; the count is not read.
  EXPECT_EQ(obj_->GetWeight(), 0);
  EXPECT_EQ(obj_->GetTotalPrice(), 0);
  Goods().PLU = 258;
  obj_->ReadWare();
  EXPECT_EQ(obj_->GetWeight(), 7.89);
  EXPECT_EQ(obj_->GetTotalPrice(), 1234.56);
  EXPECT_EQ(obj_->GetSalesQuantity(), 0);
  // Three writes, the report, and the read with its totals on one connection each.
  EXPECT_EQ(scale_->Connections(), 3 + 1 + 2);
}

// A batch of a thousand records goes over one connection.
TEST_F(DigiScale, ThousandRecordsInABatchShareOneConnection) {
  TVNCustomWareRec r = Milk();
  obj_->BeginAdd();
  auto start = Clock::now();
  for (int32_t plu = 1; plu <= 1000; ++plu) {
    r.PLU = plu;
    Write(r);
  }
  auto elapsed = Clock::now() - start;
  obj_->EndAdd();
  EXPECT_EQ(scale_->PluCount(), 1000u);
  EXPECT_EQ(scale_->Connections(), 1);
  EXPECT_LT(elapsed, std::chrono::seconds(20));
}

TEST_F(DigiScale, MessageClearAndStatus) {
  TVNCustomMessage& m = obj_->GetMessage();
  m.Number = 12345678;
  m.SetLine(1, Ru("Хранить при +2..+6"));
  m.SetLine(2, std::string(60, 'x'));
  m.SetLine(4, "after an empty line");
  obj_->WriteMessage();
  EXPECT_EQ(scale_->MessageLines(12345678), (std::vector<std::string>{Oem("Хранить при +2..+6"), std::string(50, 'x')}));

  // Eight lines of fifty: a frame of 434 bytes, whole.
  for (int i = 1; i <= 12; ++i) m.SetLine(i, std::string(50, static_cast<char>('a' + i)));
  obj_->WriteMessage();
  auto lines = scale_->MessageLines(12345678);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 8u);
  EXPECT_EQ(lines->back(), std::string(50, 'i'));

  Write(Milk());
  obj_->ClearPLU();
  EXPECT_EQ(scale_->PluCount(), 0u);

  scale_->SetStatusTail(std::string(300, '\x11'));
  obj_->GetStatus();
  scale_->SetStatusTail("");
  obj_->ReadWeight();
  EXPECT_EQ(obj_->GetWeight(), 0);
}

TEST_F(DigiScale, RefusalsOfTheScaleReachTheHost) {
  const std::string badPlu = Ru("Неверный номер PLU (возможно, эта модель не поддерживает чтение данных из весов)");
  scale_->SetCapacity(1, 1);
  Write(Milk());
  TVNCustomWareRec other = Milk();
  other.PLU = 259;
  ExpectError(err::ScaleMemoryFull, Ru("Недостаточно памяти"), [&] { Write(other); });
  obj_->GetMessage().Number = 1;
  obj_->GetMessage().SetLine(1, "A");
  obj_->WriteMessage();
  obj_->GetMessage().Number = 2;
  ExpectError(err::ScaleMemoryFull, "", [this] { obj_->WriteMessage(); });

  // No record at or after the key; the record after it is another PLU.
  Goods().PLU = 300;
  ExpectError(err::BadPlu, badPlu, [this] { obj_->ReadWare(); });
  Goods().PLU = 100;
  ExpectError(err::BadPlu, badPlu, [this] { obj_->ReadWare(); });

  AddFaults("write.ack wrong");
  ExpectError(err::UnknownHardwareError, Ru("Неизвестная ошибка оборудования (7)"), [this] { Write(Milk()); });
  AddFaults("read.record garbage");
  Goods().PLU = 258;
  ExpectError(err::UnexpectedStatus, "", [this] { obj_->ReadWare(); });
  AddFaults("status.reply value 01 00 00 00 00 06");
  ExpectError(err::UnknownHardwareError, Ru("Неизвестная ошибка оборудования"), [this] { obj_->GetStatus(); });
  EXPECT_EQ(scale_->PendingFaults(), 0u);
}

// TCP splits replies: a reply in two parts is gathered within the time-out.
TEST_F(DigiScale, SplitReplyIsGathered) {
  Write(Milk());
  scale_->SetPluTotals(258, {100, 2000, 0});
  scale_->SetStatusTail("AB");
  scale_->GapMs = kStreamTimeOutMs / 2;
  AddFaults("read.record gap\ntotal.record gap\nstatus.tail gap");
  Goods().PLU = 258;
  obj_->ReadWare();
  EXPECT_EQ(Goods().Name2, Ru("пастеризованное"));
  EXPECT_EQ(obj_->GetWeight(), 2.0);
  obj_->GetStatus();
  EXPECT_EQ(scale_->PendingFaults(), 0u);
}

// Each failure over the real line ends within its time-out, and the next request starts clean
// on a new connection.
TEST_F(DigiScale, FailuresEndWithinTheTimeOutAndTheNextRequestStartsClean) {
  Write(Milk());
  struct Case {
    const char* script;
    const char* operation;
    int error;
    std::string text;
  } cases[] = {
      {"write.ack silence", "write", err::ScaleNotReady, "0 байт получено"},
      {"read.status silence", "read", err::ScaleNotReady, "0 байт получено"},
      {"read.header short", "read", err::ScaleNotReady, "5 байт не получено"},
      {"read.record short", "read", err::ScaleNotReady, "56 байт не получено"},
      {"message.ack silence", "message", err::ScaleNotReady, "0 байт получено"},
      {"clear.ack value E3", "clear", err::UnknownHardwareError, "Неизвестная ошибка оборудования (227)"},
      {"status.tail silence", "status", err::ScaleNotReady, "0 байт получено"},
      {"status.reply short", "status", err::ScaleNotReady, "6 байт не получено"},
  };
  const std::map<std::string, std::function<void()>> operations = {
      {"write", [this] { Write(Milk()); }},      {"read", [this] { obj_->ReadWare(); }},
      {"message", [this] { obj_->WriteMessage(); }}, {"clear", [this] { obj_->ClearPLU(); }},
      {"status", [this] { obj_->GetStatus(); }},
  };
  obj_->GetMessage().SetLine(1, "A");
  scale_->SetStatusTail("AB");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    if (std::string(c.operation) == "clear") Write(Milk());
    Goods().PLU = 258;
    AddFaults(c.script);
    auto start = Clock::now();
    ExpectError(c.error, Ru(c.text.c_str()), operations.at(c.operation));
    EXPECT_LT(Clock::now() - start, milliseconds(kStreamTimeOutMs + 1000));
    EXPECT_EQ(scale_->PendingFaults(), 0u);
    LetTheScaleSettle();
    const int connections = scale_->Connections();
    EXPECT_NO_THROW(obj_->GetStatus());
    EXPECT_EQ(scale_->Connections(), connections + 1);
  }
}

// A reply that comes after its request gave up never answers the next request of the batch: the
// batch goes on on a new connection. One that came twice is dropped before the next request.
TEST_F(DigiScale, LateAndDoubledRepliesNeverAnswerTheNextRecord) {
  scale_->SetCapacity(2, 1);
  TVNCustomWareRec r = Milk();
  // Long enough for the scale to end its late reply while the next record waits for its own.
  Digi()->StreamTimeOutMs = 1000;
  obj_->BeginAdd();
  scale_->GapMs = 1200;
  AddFaults("write.ack gap");
  r.PLU = 1;
  ExpectError(err::ScaleNotReady, Ru("0 байт получено"), [&] { Write(r); });
  r.PLU = 2;
  Write(r);  // the scale holds 1 and 2 now
  AddFaults("write.ack value 06 06");
  Write(r);
  r.PLU = 3;
  ExpectError(err::ScaleMemoryFull, "", [&] { Write(r); });
  obj_->EndAdd();
  EXPECT_EQ(scale_->PluCount(), 2u);
  EXPECT_EQ(scale_->Connections(), 2);  // the late reply's failure closed the batch's connection
}

// A connection dropped in the middle of a reply inside a report: the read fails, the report goes
// on on a new connection.
TEST_F(DigiScale, DropInsideAReportFailsOneReadOnly) {
  Write(Milk());
  obj_->BeginReport();
  scale_->DropAt("read", "record", 10);
  Goods().PLU = 258;
  ExpectError(err::ScaleNotReady, Ru("56 байт не получено"), [this] { obj_->ReadWare(); });
  Goods().PLU = 258;
  obj_->ReadWare();
  EXPECT_EQ(Goods().Name1, Ru("Молоко 3,2%"));
  obj_->EndReport();
  EXPECT_EQ(scale_->Connections(), 1 + 2);
}

TEST_F(DigiScale, LengthBeyondTheReplyAreaIsAReceiveError) {
  Write(Milk());
  scale_->SetPluTotals(258, {100, 2000, 0});
  // The record's 56 bytes padded to fill the area exactly still read, the totals with them.
  scale_->PadReplies(4000 - 56);
  Goods().PLU = 258;
  obj_->ReadWare();
  EXPECT_EQ(Goods().Name1, Ru("Молоко 3,2%"));
  EXPECT_EQ(obj_->GetWeight(), 2.0);
  scale_->PadReplies(4001 - 56);
  ExpectError(err::ReceiveError, Ru("Ошибка при получении данных"), [this] { obj_->ReadWare(); });
}

// No scale at the address (127.0.0.2 listens nowhere; another test's scale may hold 127.0.0.1):
// switching on sends nothing and succeeds, the first operation is no connection.
TEST_F(DigiScale, NoScaleAtTheAddress) {
  obj_->SetEnabled(0);
  obj_->SetScaleAddress("127.0.0.2:1");
  obj_->SetEnabled(-1);
  ExpectError(err::NoConnection, "", [this] { obj_->GetStatus(); });
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "TCPConnect 127.0.0.2:2002"), 1);
  EXPECT_EQ(scale_->Connections(), 0);
}

}  // namespace
}  // namespace vnkm
