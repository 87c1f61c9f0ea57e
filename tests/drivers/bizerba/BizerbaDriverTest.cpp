// The BIZERBA BC II driver through the driver object over lines in memory, on a clock that moves
// only when told: every failure with its number, text and time, replies in pieces, the fetch into
// the cache, and the connection of a batch with other operations inside it. '|' stands for ESC.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>

#include "common/LogFixture.h"
#include "common/memory/MemoryLines.h"
#include "core/VNObject.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/bizerba/vnScale_BIZERBA_TCP.h"

namespace vnkm {
namespace {

using test::MemoryPeer;
using test::Ru;
using Kind = MemoryPeer::Kind;
using Step = MemoryPeer::Step;

// The same notation as in the codec tests: every '|' becomes ESC, in a copy of the text.
std::string E(std::string text) {
  for (auto& c : text)
    if (c == '|') c = '\x1B';
  return text;
}

// The answer of one connection: what is left of it when the connection goes, goes with it.
Step Data(const std::string& text) { return {Kind::Stale, E(text)}; }
// A step for a scale that stays connected but sends nothing more, so the driver has to wait out
// its time. The next two end the line instead, and the driver must notice them without waiting.
const Step kSilence{Kind::Silence, {}};
const Step kClosed{Kind::Close, {}};
const Step kDropped{Kind::Drop, {}};
// QUIT0 is what makes this a success; level and text are empty of meaning without a failure.
const char* const kOk = "ELEV0|ETEX|QUIT0|";
const char* const kRecord12 = "PLST  |PNUM12|GPR1150|ESPR150|TARA20|HBA13|ECO1020034500000|ALT12|KLAR1|PLTEMILK|BLK 0|";
// No ECO1 field, so group and item must read 0. The name holds both escapes: "@40" is an at sign
// and "@0A" parts the two names, giving "A@B" and "C".
const char* const kRecord13 = "PLST  |PNUM13|GPR1999|PLTEA@40B@0AC|BLK 0|";
// A short item code, 07 and 12345, with nothing after the item. The name "@400A" must come back as
// the text "@0A" and not as a split.
const char* const kRecord14 = "PLST  |PNUM14|ECO10712345|PLTE@400A|BLK 0|";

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

// Joins the driver object to a scale played in memory. A write by the driver calls Answer, which
// notes the request with the number of its connection and queues the reply the driver then reads.
// Tests queue faults before an operation and compare the noted requests after it.
class BizerbaDriver : public test::ProcessLogTest {
 protected:
  void SetUp() override {
    test::ProcessLogTest::SetUp();
    // Set before the driver object exists, so there is no write that goes unanswered.
    peer_.OnWrite = [this](const std::string& bytes) { Answer(bytes); };
    obj_ = std::make_unique<TVNObj>(nullptr, nullptr, &lines_);
    obj_->SetModel(19);
    obj_->SetPortNumber(99);
    obj_->SetScaleAddress("10.0.0.7:1001");
    obj_->SetEnabled(-1);
    // The tests reach the driver through a cast, so a model that selected another driver class
    // would give null here and stop the test before it is used.
    ASSERT_NE(Driver(), nullptr);
    Goods() = Milk();
    TVNCustomMessage& m = obj_->GetMessage();
    m.Number = 5;
    m.SetLine(1, "A");
  }

  void TearDown() override {
    // The driver object works over lines_ and peer_, and its write handler uses this fixture, so
    // it is destroyed while all of them and the base fixture are still in place.
    obj_.reset();
    test::ProcessLogTest::TearDown();
  }

  static TVNCustomWareRec Milk() {
    TVNCustomWareRec r;
    r.PLU = 12;
    r.Price = 1.5;
    r.Name1 = "MILK";
    return r;
  }

  // Gives null when the scale behind the object is not this driver; SetUp has ruled that out for
  // the tests.
  TBIZERBA_TCP* Driver() { return dynamic_cast<TBIZERBA_TCP*>(&obj_->GetScale()); }
  // A reference to the object's own record: writes are built from it, and ReadWare takes the PLU
  // from it and fills in the rest.
  TVNCustomWareRec& Goods() { return obj_->GetWare().Rec(); }

  // rfind with position 0 looks only at the start of the request, so a tag inside a name cannot
  // match. The code after the first ESC tells the three PLST requests apart.
  static std::string Name(const std::string& request) {
    if (request.rfind(E("PLST  |S00|"), 0) == 0) return "write";
    if (request.rfind(E("ATST  |S00|"), 0) == 0) return "message";
    if (request.rfind(E("PLST  |L00|"), 0) == 0) return "clear";
    if (request.rfind(E("PLST  |H00|"), 0) == 0) return "report";
    if (request.rfind(E("TEST  |H00|"), 0) == 0) return "status";
    return "unknown";
  }

  // A scale in memory: success, the records for a fetch, unless a fault is queued for the request.
  void Answer(const std::string& bytes) {
    const std::string name = Name(bytes);
    // The number before the name is the count of connections so far, so "1: write" followed by "1:
    // clear" proves that both used the same one.
    requests_.push_back(std::to_string(peer_.Connects()) + ": " + name);
    // Faults are kept per request name and used in the order they were queued, one for each
    // request. A fault replaces the whole answer: no records and no closing success follow unless
    // its steps contain them.
    auto& queued = faults_[name];
    if (!queued.empty()) {
      for (const auto& step : queued.front()) peer_.Push(step.kind, step.bytes);
      queued.pop_front();
      return;
    }
    if (name == "report") {
      for (const auto& r : records_) peer_.Reply(E(r));
    }
    peer_.Reply(E(kOk));
  }

  // Must be called before the operation it is meant for, since the answer is chosen at the moment
  // of the write.
  void Fault(const std::string& request, std::vector<Step> answer) { faults_[request].push_back(std::move(answer)); }

  // Hands over the noted requests and empties the list, so each check sees only what was sent
  // since the one before.
  std::vector<std::string> Requests() {
    auto out = requests_;
    requests_.clear();
    return out;
  }

  MemoryPeer peer_;
  test::MemoryLines lines_{peer_};
  std::unique_ptr<TVNObj> obj_;
  std::vector<std::string> requests_;
  std::vector<std::string> records_{kRecord12, kRecord13, kRecord14};
  std::map<std::string, std::deque<std::vector<Step>>> faults_;
};

// Every failure: its number and text, its time on the driver's clock (a silence costs the one
// 10 s wait for the reply), never a success, and the next operation on a new connection.
TEST_F(BizerbaDriver, EveryFailureWithItsNumberTextAndTime) {
  const std::string notReady = "Весы не готовы к обмену информацией";
  const std::string receive = "Ошибка при получении данных";
  struct Case {
    const char* what;
    const char* operation;
    const char* request;  // whose answer is replaced; empty: the line drops at its write
    std::vector<Step> answer;
    int error;
    std::string text;  // UTF-8
    uint64_t waited;
  } cases[] = {
      {"write: no reply", "write", "write", {kSilence}, err::ScaleNotReady, notReady, 10000},
      {"write: a reply without QUIT", "write", "write", {Data("ELEV0|ETEX|"), kSilence}, err::ScaleNotReady,
       notReady, 10000},
      {"write: QUIT without its ESC", "write", "write", {Data("ELEV0|ETEX|QUIT0"), kSilence}, err::ScaleNotReady,
       notReady, 10000},
      {"write: the scale hangs up", "write", "write", {Data("ELEV0|"), kClosed}, err::ScaleNotReady, notReady, 0},
      {"write: the line drops in the reply", "write", "write", {Data("ELEV0|"), kDropped}, err::ScaleNotReady,
       notReady, 0},
      {"write: not written", "write", "", {}, err::ScaleNotReady, "0 байт записано", 0},
      {"write: refused", "write", "write", {Data("ELEV20|ETEXMemory full|QUIT7|")}, err::UnknownHardwareError,
       "Error: Memory full", 0},
      {"write: refused at level 30", "write", "write", {Data("ELEV30|ETEXUnknown command|QUIT2|")},
       err::UnknownHardwareError, "Fatal Error: Unknown command", 0},
      {"message: no reply", "message", "message", {kSilence}, err::ScaleNotReady, notReady, 10000},
      {"message: refused", "message", "message", {Data("ELEV10|ETEXЛента|QUIT4|")}, err::UnknownHardwareError,
       "Warning: Лента", 0},
      {"message: not written", "message", "", {}, err::ScaleNotReady, "0 байт записано", 0},
      {"clear: no reply", "clear", "clear", {kSilence}, err::ScaleNotReady, notReady, 10000},
      {"clear: refused", "clear", "clear", {Data("ELEV0|ETEXbusy|QUIT9|")}, err::UnknownHardwareError,
       "Message: busy", 0},
      {"status: no reply", "status", "status", {kSilence}, err::ScaleNotReady, notReady, 10000},
      {"status: a reply without QUIT", "status", "status", {Data("TEST  |"), kSilence}, err::ScaleNotReady,
       notReady, 10000},
      {"status: not written", "status", "", {}, err::ScaleNotReady, "0 байт записано", 0},
      {"weight: through the status", "weight", "status", {kClosed}, err::ScaleNotReady, notReady, 0},
      {"report: no closing reply", "report", "report", {Data(kRecord12), kSilence}, err::ScaleNotReady, notReady,
       10000},
      {"report: no answer", "report", "report", {kSilence}, err::ScaleNotReady, notReady, 10000},
      {"report: hang-up in a record", "report", "report", {Data(std::string(kRecord12).substr(0, 20)), kClosed},
       err::ScaleNotReady, notReady, 0},
      {"report: a record without its end", "report", "report",
       {Data("PLST  |PNUM12|PLTEA|"), Data(kRecord13), Data(kOk)}, err::ReceiveError, receive, 0},
      {"report: the closing reply before a record's end", "report", "report", {Data("PLST  |PNUM12|"), Data(kOk)},
       err::ReceiveError, receive, 0},
      {"report: bytes that are no record", "report", "report", {Data("XX|"), Data(kRecord13), Data(kOk)},
       err::ReceiveError, receive, 0},
      {"report: refused", "report", "report", {Data(kRecord12), Data("ELEV20|ETEXBusy|QUIT5|")},
       err::UnknownHardwareError, "Error: Busy", 0},
      {"report: not written", "report", "", {}, err::ScaleNotReady, "0 байт записано", 0},
  };
  // Keyed by the operation and not by the request, because they differ for the weight: ReadWeight
  // sends the status request and fails as that does.
  std::map<std::string, std::function<void()>> operations = {
      {"write", [this] { obj_->WriteWare(); }},    {"message", [this] { obj_->WriteMessage(); }},
      {"clear", [this] { obj_->ClearPLU(); }},     {"status", [this] { obj_->GetStatus(); }},
      {"weight", [this] { obj_->ReadWeight(); }},  {"report", [this] { obj_->BeginReport(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (*c.request) {
      Fault(c.request, c.answer);
    } else {
      // Queued before the operation, the drop meets the write itself. The request then never
      // reaches Answer, and a fault queued there would stay for a later case.
      peer_.Push(Kind::Drop);
    }
    // Taken before the call because the cases share one driver, one clock and one peer; only the
    // differences belong to this case. A reply that starts and then stops still costs 10000 in
    // all, while a hang-up or a refusal costs 0.
    const int connects = peer_.Connects();
    const uint64_t start = clock_.Ticks();
    ExpectError(c.error, Ru(c.text.c_str()), operations.at(c.operation));
    EXPECT_EQ(clock_.Ticks() - start, c.waited);
    // One connection more means that the driver did not quietly try the operation a second time.
    EXPECT_EQ(peer_.Connects(), connects + 1);
    if (std::string(c.operation) == "report") {
      // A report that fails part way must not count as loaded, even when whole records came before
      // the failure, as in the refused case with record 12.
      ExpectError(err::WrongSequence, "", [this] { obj_->ReadWare(); });
    }
    Requests();
    // A plain operation with no fault queued must succeed straight after the failure. Its number
    // is two above the start: one connection for the failed operation and one for this.
    obj_->GetStatus();
    EXPECT_EQ(Requests(), std::vector<std::string>{std::to_string(connects + 2) + ": status"});
  }
  EXPECT_TRUE(peer_.Idle());
}

// A refused connection has its own error number, apart from the one for a scale that connects and
// does not answer, and no byte is written.
TEST_F(BizerbaDriver, NoScaleIsNoConnection) {
  peer_.RefuseConnects = -1;
  ExpectError(err::NoConnection, "", [this] { obj_->WriteWare(); });
  ExpectError(err::NoConnection, "", [this] { obj_->BeginReport(); });
  EXPECT_EQ(peer_.Written(), "");
}

// A reply in any number of pieces is read whole; what follows it on a batch's connection is
// dropped before the next request, so it never answers it.
TEST_F(BizerbaDriver, RepliesInPiecesAndStaleBytesOnAKeptConnection) {
  // The cuts fall inside the tags and before the last ESC, so no single piece shows the end of the
  // reply. Joined they read level 20 with QUIT0, which is a success in spite of the level.
  Fault("write", {Data("EL"), Data("EV20|ETEXx|QU"), Data("IT0"), Data("|")});
  obj_->WriteWare();
  Fault("status", {Data("QUI"), Data("T12|")});
  obj_->GetStatus();  // the value of QUIT is not looked at

  obj_->BeginAdd();
  // The second success is left unread on connection 3. The next write uses that connection and is
  // refused by the scale; had the leftover been taken for its reply, the refusal would have passed
  // as a success.
  Fault("write", {Data(kOk), {Kind::Stale, E("ELEV0|ETEX|QUIT0|")}});
  obj_->WriteWare();
  Fault("write", {Data("ELEV20|ETEXMemory full|QUIT7|")});
  ExpectError(err::UnknownHardwareError, "Error: Memory full", [this] { obj_->WriteWare(); });
  obj_->WriteWare();  // the batch goes on, on a new connection
  obj_->EndAdd();
  EXPECT_EQ(Requests(), (std::vector<std::string>{"1: write", "2: status", "3: write", "3: write", "4: write"}));
}

// Decision 20: a clear, a status or a report inside a batch keeps the batch's connection; one
// the scale has closed is opened again for the next write.
TEST_F(BizerbaDriver, OperationsInsideABatchLeaveItsConnectionUsable) {
  obj_->BeginAdd();
  obj_->WriteWare();
  obj_->ClearPLU();
  obj_->WriteWare();
  obj_->GetStatus();
  obj_->WriteMessage();
  obj_->BeginReport();
  // Asks for PLU 12, which the report has just brought, and fills the current goods from it. The
  // record is valid for sending, so the writes after it still pass.
  obj_->ReadWare();
  obj_->EndReport();
  // The scale answers this write and then closes, so the write succeeds and the one after it must
  // open connection 2.
  Fault("write", {Data(kOk), kClosed});
  obj_->WriteWare();
  obj_->WriteWare();
  obj_->EndAdd();
  EXPECT_EQ(Requests(), (std::vector<std::string>{"1: write", "1: clear", "1: write", "1: status", "1: message",
                                                  "1: report", "1: write", "2: write"}));
  EXPECT_FALSE(Driver()->Cache().Count() == 0);
  // The batch is over and its connection with it, so a single operation opens the third.
  obj_->GetStatus();
  EXPECT_EQ(Requests(), std::vector<std::string>{"3: status"});
}

TEST_F(BizerbaDriver, TheReportFillsTheCacheAndReadWareAnswersFromIt) {
  ExpectError(err::WrongSequence, Ru("Неправильная последовательность операций"), [this] { obj_->ReadWare(); });
  // Records cut wherever TCP cuts them.
  std::string all;
  for (const auto& r : records_) all += E(r);
  all += E(kOk);
  std::vector<Step> pieces;
  // Seven bytes at a time cuts through tags, values and the ends of records, and one piece may
  // hold the end of one record and the start of the next. The last piece is simply shorter.
  for (size_t at = 0; at < all.size(); at += 7) pieces.push_back({Kind::Data, all.substr(at, 7)});
  Fault("report", pieces);
  obj_->BeginReport();
  EXPECT_EQ(Driver()->Cache().Count(), 3);
  struct Case {
    int32_t plu;
    int32_t group, item, package, message, shelfLife;
    double price, tare;
    const char* name1;
    const char* name2;
  } cases[] = {
      {12, 2, 345, 1, 2, 3, 1.5, 0.02, "MILK", ""},
      {13, 0, 0, 0, 0, 0, 9.99, 0, "A@B", "C"},
      {14, 7, 12345, 0, 0, 0, 0, 0, "@0A", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plu);
    // Cleared first, so a field that ReadWare failed to set cannot pass with the value of the case
    // before.
    Goods() = TVNCustomWareRec{};
    Goods().PLU = c.plu;
    obj_->ReadWare();
    EXPECT_EQ(Goods().GroupCode, c.group);
    EXPECT_EQ(Goods().ItemCode, c.item);
    EXPECT_EQ(Goods().PackageType, c.package);
    EXPECT_EQ(Goods().MessageNumber, c.message);
    EXPECT_EQ(Goods().ShelfLife, c.shelfLife);
    EXPECT_DOUBLE_EQ(Goods().Price, c.price);
    EXPECT_DOUBLE_EQ(Goods().Tare, c.tare);
    EXPECT_EQ(Goods().Name1, c.name1);
    EXPECT_EQ(Goods().Name2, c.name2);
  }
  // A PLU the report did not bring is an error of its own that names the number, unlike a read
  // without a loaded report.
  Goods().PLU = 99;
  ExpectError(err::BadPlu, Ru("Неверный номер PLU (99)"), [this] { obj_->ReadWare(); });
  // Ends the right to read but does not empty the cache: PLU 12 is still held and is refused all
  // the same.
  obj_->EndReport();
  Goods().PLU = 12;
  ExpectError(err::WrongSequence, "", [this] { obj_->ReadWare(); });
  EXPECT_EQ(Driver()->Cache().Count(), 3);  // kept until the next report

  // A number that is not decimal ends the read with the conversion error; the report is not loaded.
  Fault("report", {Data(kRecord12), Data("PLST  |PNUM1x|BLK 0|"), Data(kOk)});
  EXPECT_THROW(obj_->BeginReport(), Exception);
  ExpectError(err::WrongSequence, "", [this] { obj_->ReadWare(); });
  // An empty memory is an empty cache.
  records_.clear();
  // The scale sends only the closing success, which counts as a loaded report with no records. It
  // also shows that the failed report before it does not block a new one.
  obj_->BeginReport();
  EXPECT_EQ(Driver()->Cache().Count(), 0);
}

// A scale that never stops sending ends the read at the size cap with the receive error.
TEST_F(BizerbaDriver, AReportThatNeverEndsStopsAtItsCap) {
  // A record is 87 bytes, so 200 of them make 17400, over four times this cap, and no closing
  // reply ever comes. Each record is valid by itself, so only the size can end the read with this
  // error.
  Driver()->MaxReport = 4096;
  std::vector<Step> endless(200, Data(kRecord12));
  Fault("report", endless);
  ExpectError(err::ReceiveError, Ru("Ошибка при получении данных"), [this] { obj_->BeginReport(); });
  ExpectError(err::WrongSequence, "", [this] { obj_->ReadWare(); });
}

// Operations the scale does not have are refused by the driver itself, before any connection is
// opened. InitTransmission and ClearOutput succeed without sending anything.
TEST_F(BizerbaDriver, WhatTheScaleLacksAndTheAddress) {
  struct Case {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"special offer", [this] { obj_->WriteSpecialOffer(); }}, {"grand total", [this] { obj_->ReadGrandTotal(); }},
      {"clear all totals", [this] { obj_->ClearAllTotal(); }},  {"clear PLU totals", [this] { obj_->ClearPLUTotal(); }},
      {"date", [this] { obj_->SetDate(); }},                    {"time", [this] { obj_->SetTime(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectError(err::NotSupported, Ru("Не поддерживается в данной версии оборудования"), c.call);
  }
  int32_t v = 0;
  std::u16string d;
  // One variable serves all eight numbers, since the call must fail and none of them is looked at.
  ExpectError(err::NotSupported, "", [&] { Driver()->GetDeviceMetrics(v, v, v, v, v, v, v, v, d); });
  obj_->InitTransmission();
  obj_->ClearOutput();
  EXPECT_EQ(peer_.Written(), "");
  EXPECT_EQ(peer_.Connects(), 0);

  std::string address;
  obj_->GetScaleAddress(address);
  EXPECT_EQ(address, "10.0.0.7:1001");
  // An address without a port and one with a port above 65535 are both refused, and the address
  // set before must still be in force afterwards.
  EXPECT_THROW(Driver()->SetScaleAddress("10.0.0.8"), Exception);
  EXPECT_THROW(Driver()->SetScaleAddress("10.0.0.8:70000"), EDriverError);
  Driver()->GetScaleAddress(address);
  EXPECT_EQ(address, "10.0.0.7:1001");
  // Disconnect and Connect change only what GetConnected reports. The line itself is opened by the
  // operations, so the count of connections stays at 0.
  Driver()->Disconnect();
  EXPECT_FALSE(Driver()->GetConnected());
  Driver()->Connect();
  EXPECT_TRUE(Driver()->GetConnected());
  EXPECT_EQ(peer_.Connects(), 0);
}

// The values are checked before the driver connects, so a bad record costs no connection and
// leaves nothing half sent.
TEST_F(BizerbaDriver, ValuesRefusedWithNothingSent) {
  Goods().PLU = 0;
  ExpectError(err::PluOutOfRange, "", [this] { obj_->WriteWare(); });
  // Restores a valid PLU, otherwise the group below would not be the only wrong value.
  Goods() = Milk();
  Goods().GroupCode = 100;
  ExpectError(err::IllegalValue, "", [this] { obj_->WriteWare(); });
  obj_->GetMessage().Number = -1;
  ExpectError(err::BadMessageNumber, "", [this] { obj_->WriteMessage(); });
  EXPECT_EQ(peer_.Written(), "");
  EXPECT_EQ(peer_.Connects(), 0);
}

}  // namespace
}  // namespace vnkm
