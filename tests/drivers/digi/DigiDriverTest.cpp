// The DIGI SM driver through the driver object over lines in memory, on a clock that moves only
// when told: every failure with its number, text and time, the connection of a batch and of a
// report, and what a dropped, closed or talkative connection does to the requests after it.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <sstream>

#include "common/LogFixture.h"
#include "common/memory/MemoryLines.h"
#include "core/VNObject.h"
#include "core/VN_Type.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/digi/vnScale_DIGI300_TCP.h"
#include "emulators/Emulator.h"

namespace vnkm {
namespace {

using test::MemoryPeer;
using test::Ru;
using Kind = MemoryPeer::Kind;
using Step = MemoryPeer::Step;

std::string H(const std::string& hex) {
  std::istringstream in(hex);
  std::string out, pair;
  while (in >> pair) out += static_cast<char>(std::stoi(pair, nullptr, 16));
  return out;
}

std::string Bcd2(int v) { return std::string(1, static_cast<char>((v / 10 % 10) << 4 | v % 10)); }

// The answer of one connection: what is left of it when the connection goes, goes with it.
Step Bytes(const std::string& hex) { return {Kind::Stale, H(hex)}; }
const Step kSilence{Kind::Silence, {}};
const Step kClosed{Kind::Close, {}};
const Step kDropped{Kind::Drop, {}};

const char* const kExampleFrame =
    "F1 25 00 00 01 23 00 1C 7C 00 08 20 00 00 00 01 50 FF 12 34 50 00 00 00 00 02 41 42 0C 00";
const char* const kExampleData = "7C 00 08 20 00 00 00 01 50 FF 12 34 50 00 00 00 00 02 41 42 0C 00";
const char* const kMessageFrame = "F1 3B 00 00 00 05 00 11 00 00 02 01 41 0D 02 02 42 43 0C";

std::string Totals() {
  std::string t(48, '\0');
  t.replace(28, 4, H("00 12 34 56"));
  t.replace(38, 4, H("00 00 78 90"));
  return t;
}

// The read header of a PLU: its four lowest digits in bytes 1 and 2, then the data length.
std::string Header(int plu, size_t length) {
  return std::string(1, '\0') + Bcd2(plu / 100) + Bcd2(plu) + static_cast<char>(length >> 8) +
         static_cast<char>(length & 0xFF);
}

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

class DigiDriver : public test::ProcessLogTest {
 protected:
  struct Request {
    int connection;  // counted from 1
    std::string hex;
  };

  void SetUp() override {
    test::ProcessLogTest::SetUp();
    peer_.OnWrite = [this](const std::string& bytes) { Answer(bytes); };
    obj_ = std::make_unique<TVNObj>(nullptr, nullptr, &lines_);
    obj_->SetModel(5);
    obj_->SetPortNumber(99);
    obj_->SetScaleAddress("10.0.0.7:1");
    obj_->SetEnabled(-1);
    ASSERT_NE(Digi(), nullptr);
    Goods() = Example();
    TVNCustomMessage& m = obj_->GetMessage();
    m.Number = 5;
    m.SetLine(1, "A");
    m.SetLine(2, "BC");
  }

  void TearDown() override {
    obj_.reset();
    test::ProcessLogTest::TearDown();
  }

  static TVNCustomWareRec Example() {
    TVNCustomWareRec r;
    r.PLU = 123;
    r.Price = 1.50;
    r.ItemCode = 12345;
    r.Name1 = "AB";
    return r;
  }

  TDIGI300_TCP* Digi() { return dynamic_cast<TDIGI300_TCP*>(&obj_->GetScale()); }
  TVNCustomWareRec& Goods() { return obj_->GetWare().Rec(); }

  // A scale in memory: each request gets the answer a scale gives, unless a fault is queued for
  // its command ("F7 26"); a late reply of an earlier connection comes before the answer there.
  void Answer(const std::string& bytes) {
    requests_.push_back({peer_.Connects(), emu::Hex(bytes)});
    if (late_ && late_->first == peer_.Connects()) {
      peer_.Push(Kind::Stale, late_->second);
      late_.reset();
    }
    const std::string command = emu::Hex(bytes.substr(0, 2));
    auto& queued = faults_[command];
    if (!queued.empty()) {
      for (const auto& step : queued.front()) peer_.Push(step.kind, step.bytes);
      queued.pop_front();
      return;
    }
    if (command == "F1 25" || command == "F1 3B" || command == "F2 25") {
      peer_.Push(Kind::Stale, H("06"));
    } else if (command == "F7 25" || command == "F7 26") {
      const int plu = ((bytes[4] >> 4) * 10 + (bytes[4] & 15)) * 100 + (bytes[5] >> 4) * 10 + (bytes[5] & 15) + 1;
      const std::string data = command == "F7 25" ? H(kExampleData) : Totals();
      peer_.Push(Kind::Stale, std::string(1, '\0') + Header(plu, data.size()) + data);
    } else if (command == "F7 2C") {
      peer_.Push(Kind::Stale, H("00 00 00 00 00 08 AB CD"));
    }
  }

  void Fault(const std::string& command, std::vector<Step> answer) { faults_[command].push_back(std::move(answer)); }

  // The requests since the last call, as "connection: bytes".
  std::vector<std::string> Requests() {
    std::vector<std::string> out;
    for (const auto& r : requests_) out.push_back(std::to_string(r.connection) + ": " + r.hex);
    requests_.clear();
    return out;
  }

  uint64_t Waited(uint64_t since) { return clock_.Ticks() - since; }

  MemoryPeer peer_;
  test::MemoryLines lines_{peer_};
  std::unique_ptr<TVNObj> obj_;
  std::vector<Request> requests_;
  std::map<std::string, std::deque<std::vector<Step>>> faults_;
  std::optional<std::pair<int, std::string>> late_;
};

// Every failure of the dialogue: its number and text, the time it takes on the driver's clock
// (a silence costs one wait of 2 s, no more), never a success, and the next operation starts on
// a new connection.
TEST_F(DigiDriver, EveryFailureWithItsNumberTextAndTime) {
  const std::string noByte = "0 байт получено";
  const std::string unknown = "Неизвестная ошибка оборудования";
  const std::string badPlu = "Неверный номер PLU (возможно, эта модель не поддерживает чтение данных из весов)";
  const std::string receive = "Ошибка при получении данных";
  const std::string data = H(kExampleData);
  struct Case {
    const char* what;
    const char* operation;
    const char* command;  // the request whose answer is replaced; none: the line drops at its write
    std::vector<Step> answer;
    int error;
    std::string text;  // UTF-8
    uint64_t waited;
  } cases[] = {
      {"write: no answer", "write", "F1 25", {kSilence}, err::ScaleNotReady, noByte, 2000},
      {"write: the scale hangs up", "write", "F1 25", {kClosed}, err::ScaleNotReady, noByte, 0},
      {"write: memory full", "write", "F1 25", {Bytes("E3")}, err::ScaleMemoryFull, "Недостаточно памяти", 0},
      {"write: refused", "write", "F1 25", {Bytes("15")}, err::UnknownHardwareError, unknown + " (21)", 0},
      {"write: frame not written", "write", "", {}, err::ScaleNotReady, "30 байт записано", 0},
      {"message: no answer", "message", "F1 3B", {kSilence}, err::ScaleNotReady, noByte, 2000},
      {"message: memory full", "message", "F1 3B", {Bytes("E3")}, err::ScaleMemoryFull, "Недостаточно памяти", 0},
      {"message: refused", "message", "F1 3B", {Bytes("00")}, err::UnknownHardwareError, unknown + " (0)", 0},
      {"message: frame not written", "message", "", {}, err::ScaleNotReady, "19 байт не передано", 0},
      {"clear: no answer", "clear", "F2 25", {kSilence}, err::ScaleNotReady, noByte, 2000},
      {"clear: E3 is no memory case here", "clear", "F2 25", {Bytes("E3")}, err::UnknownHardwareError,
       unknown + " (227)", 0},
      {"clear: not written", "clear", "", {}, err::ScaleNotReady, "2 байт не передано", 0},
      {"read: request not written", "read", "", {}, err::ScaleNotReady, "6 байт не передано", 0},
      {"read: no answer", "read", "F7 25", {kSilence}, err::ScaleNotReady, noByte, 2000},
      {"read: no such record", "read", "F7 25", {Bytes("15")}, err::BadPlu, badPlu, 0},
      {"read: no header", "read", "F7 25", {Bytes("00"), kSilence}, err::ScaleNotReady, "5 байт не получено", 2000},
      {"read: header cut short", "read", "F7 25", {Bytes("00 00 01"), Bytes("23"), kSilence}, err::ScaleNotReady,
       "5 байт не получено", 2000},
      {"read: data cut short", "read", "F7 25", {Bytes("00 00 01 23 00 16"), Bytes("7C 00 08"), kSilence},
       err::ScaleNotReady, "22 байт не получено", 2000},
      {"read: the scale hangs up in the data", "read", "F7 25", {Bytes("00 00 01 23 00 16 7C 00"), kClosed},
       err::ScaleNotReady, "22 байт не получено", 0},
      {"read: the line drops in the data", "read", "F7 25", {Bytes("00 00 01 23 00 16 7C 00"), kDropped},
       err::ScaleNotReady, "22 байт не получено", 0},
      {"read: length beyond the 4000-byte area", "read", "F7 25", {Bytes("00 00 01 23 0F A1")}, err::ReceiveError,
       receive, 0},
      {"read: the record of another PLU", "read", "F7 25", {{Kind::Stale, std::string(1, '\0') + Header(124, 22) + data}},
       err::BadPlu, badPlu, 0},
      {"read: unknown status bytes", "read", "F7 25",
       {{Kind::Stale, std::string(1, '\0') + Header(123, 22) + H("7C 00 08 24") + data.substr(4)}},
       err::UnexpectedStatus, "Неожиданное значение статусных байтов", 0},
      {"read: a name past the data", "read", "F7 25",
       {{Kind::Stale, std::string(1, '\0') + Header(123, 19) + data.substr(0, 19)}}, err::ReceiveError, receive, 0},
      {"status: request not written", "status", "", {}, err::ScaleNotReady, "6 байт не передано", 0},
      {"status: reply short", "status", "F7 2C", {Bytes("00 00 00"), kSilence}, err::ScaleNotReady,
       "6 байт не получено", 2000},
      {"status: refused", "status", "F7 2C", {Bytes("15 00 00 00 00 06")}, err::UnknownHardwareError, unknown, 0},
      {"status: trailing bytes missing", "status", "F7 2C", {Bytes("00 00 00 00 00 0A AB"), kSilence},
       err::ScaleNotReady, noByte, 2000},
      {"status: tail beyond the reply area", "status", "F7 2C", {Bytes("00 00 00 00 0F AF")}, err::ReceiveError,
       receive, 0},
      {"weight: through the status", "weight", "F7 2C", {kSilence}, err::ScaleNotReady, "6 байт не получено", 2000},
  };
  std::map<std::string, std::function<void()>> operations = {
      {"write", [this] { obj_->WriteWare(); }},   {"message", [this] { obj_->WriteMessage(); }},
      {"clear", [this] { obj_->ClearPLU(); }},    {"read", [this] { obj_->ReadWare(); }},
      {"status", [this] { obj_->GetStatus(); }},  {"weight", [this] { obj_->ReadWeight(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Goods() = Example();
    if (*c.command) {
      Fault(c.command, c.answer);
    } else {
      peer_.Push(Kind::Drop);
    }
    const int connects = peer_.Connects();
    const uint64_t start = clock_.Ticks();
    ExpectError(c.error, Ru(c.text.c_str()), operations.at(c.operation));
    EXPECT_EQ(Waited(start), c.waited);
    EXPECT_EQ(peer_.Connects(), connects + 1);
    if (std::string(c.operation) == "read") {
      EXPECT_EQ(Goods().Name1, "");  // cleared by the driver object, not filled
    }
    requests_.clear();
    obj_->GetStatus();
    EXPECT_EQ(Requests(), std::vector<std::string>{std::to_string(connects + 2) + ": F7 2C 00 00 00 00"});
  }
  EXPECT_TRUE(peer_.Idle());
}

TEST_F(DigiDriver, NoScaleAtTheAddressIsNoConnectionWithinTheConnectTimeOut) {
  peer_.RefuseConnects = -1;
  const uint64_t start = clock_.Ticks();
  ExpectError(err::NoConnection, Ru("Нет связи (Не открыто соединение)"), [this] { obj_->GetStatus(); });
  EXPECT_EQ(Waited(start), 2000u);
  EXPECT_EQ(peer_.Written(), "");
  // A batch that cannot open its connection says so; its records try again.
  ExpectError(err::NoConnection, "", [this] { obj_->BeginAdd(); });
  ExpectError(err::NoConnection, "", [this] { obj_->WriteWare(); });
  peer_.RefuseConnects = 0;
  obj_->WriteWare();
  obj_->EndAdd();
  EXPECT_EQ(Requests(), std::vector<std::string>{std::string("1: ") + kExampleFrame});
}

// Totals are read right after each record; a scale that cannot give them answers zeros and the
// read succeeds, whatever went wrong after the connection was there.
TEST_F(DigiDriver, TotalsThatCannotBeReadAreZeros) {
  const std::string totals = Totals();
  obj_->ReadWare();
  EXPECT_EQ(obj_->GetWeight(), 7.89);
  EXPECT_EQ(obj_->GetTotalPrice(), 1234.56);
  EXPECT_EQ(obj_->GetSalesQuantity(), 0);
  EXPECT_EQ(Requests(), (std::vector<std::string>{"1: F7 25 00 00 01 22", "2: F7 26 00 00 01 22"}));

  struct Case {
    const char* what;
    std::vector<Step> answer;
    uint64_t waited;
  } cases[] = {
      {"no answer", {kSilence}, 2000},
      {"no such PLU", {Bytes("E3")}, 0},
      {"header cut short", {Bytes("00 00 01"), kSilence}, 2000},
      {"data cut short", {{Kind::Stale, std::string(1, '\0') + Header(123, 48) + totals.substr(0, 40)}, kSilence},
       2000},
      {"length beyond the area", {Bytes("00 00 01 23 0F A1")}, 0},
      {"another PLU", {{Kind::Stale, std::string(1, '\0') + Header(124, 48) + totals}}, 0},
      {"data too short for the totals", {{Kind::Stale, std::string(1, '\0') + Header(123, 41) + totals.substr(0, 41)}},
       0},
      {"the line drops", {kDropped}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    obj_->ReadWare();  // totals 7.89 and 1234.56 first
    Fault("F7 26", c.answer);
    const uint64_t start = clock_.Ticks();
    obj_->ReadWare();
    EXPECT_EQ(Waited(start), c.waited);
    EXPECT_EQ(obj_->GetWeight(), 0);
    EXPECT_EQ(obj_->GetTotalPrice(), 0);
    EXPECT_EQ(obj_->GetSalesQuantity(), 0);
    EXPECT_EQ(Goods().Name1, "AB");
  }
  Requests();

  // A totals read that cannot connect is reported.
  peer_.OnWrite = [this](const std::string& bytes) {
    Answer(bytes);
    peer_.RefuseConnects = 1;
  };
  ExpectError(err::NoConnection, "", [this] { obj_->ReadWare(); });
}

// Between BeginAdd and EndAdd the records share one connection. A message, a clear and a status
// close it, as the scale expects; the next record opens a new one instead of writing to the
// closed one.
TEST_F(DigiDriver, BatchKeepsItsConnectionAndReopensItAfterAnOperationThatClosedIt) {
  auto write = [this](int32_t plu) {
    Goods() = Example();
    Goods().PLU = plu;
    obj_->WriteWare();
  };
  obj_->BeginAdd();
  write(1);
  write(2);
  obj_->WriteMessage();
  write(3);
  obj_->GetStatus();
  write(4);
  obj_->ClearPLU();
  write(5);
  obj_->EndAdd();
  auto requests = Requests();
  std::vector<std::string> connections;
  for (const auto& r : requests) connections.push_back(r.substr(0, r.find(':')) + r.substr(r.find(':') + 1, 6));
  EXPECT_EQ(connections, (std::vector<std::string>{"1 F1 25", "1 F1 25", "1 F1 3B", "2 F1 25", "2 F7 2C", "3 F1 25",
                                                   "3 F2 25", "4 F1 25"}));
  // EndAdd closed the batch's connection.
  obj_->GetStatus();
  EXPECT_EQ(Requests(), std::vector<std::string>{"5: F7 2C 00 00 00 00"});
  EXPECT_TRUE(peer_.Idle());
}

TEST_F(DigiDriver, ReportReadsRecordsAndTotalsOnOneConnection) {
  obj_->BeginReport();
  Goods().PLU = 123;
  obj_->ReadWare();
  Goods().PLU = 7;
  obj_->ReadWare();
  EXPECT_EQ(Requests(), (std::vector<std::string>{"1: F7 25 00 00 01 22", "1: F7 26 00 00 01 22",
                                                  "1: F7 25 00 00 00 06", "1: F7 26 00 00 00 06"}));
  // A status closes the report's connection; the next read opens another.
  obj_->GetStatus();
  obj_->ReadWare();
  obj_->EndReport();
  EXPECT_EQ(Requests(), (std::vector<std::string>{"1: F7 2C 00 00 00 00", "2: F7 25 00 00 00 06",
                                                  "2: F7 26 00 00 00 06"}));
  EXPECT_EQ(Goods().Model, 5);
  // A totals read that failed inside the report leaves no connection whose late bytes could
  // answer the next read.
  obj_->BeginReport();
  Fault("F7 26", {Bytes("00 00 01"), kSilence});
  obj_->ReadWare();
  obj_->ReadWare();
  obj_->EndReport();
  EXPECT_EQ(Requests(), (std::vector<std::string>{"3: F7 25 00 00 00 06", "3: F7 26 00 00 00 06",
                                                  "4: F7 25 00 00 00 06", "4: F7 26 00 00 00 06"}));
  EXPECT_EQ(obj_->GetWeight(), 7.89);
}

// A connection that breaks inside a batch: the record in flight fails with its error, and the
// next record goes whole on a new connection. One that the scale closed between two records is
// replaced before the next, which then succeeds.
TEST_F(DigiDriver, BrokenBatchConnectionFailsTheRecordInFlightOnly) {
  auto write = [this](int32_t plu) {
    Goods() = Example();
    Goods().PLU = plu;
    obj_->WriteWare();
  };
  obj_->BeginAdd();
  write(1);
  Fault("F1 25", {kDropped});
  ExpectError(err::ScaleNotReady, Ru("0 байт получено"), [&] { write(2); });
  write(3);
  peer_.Push(Kind::Close);  // the scale hangs up between two records
  write(4);
  Fault("F1 25", {kClosed});  // and once while a record is in flight
  ExpectError(err::ScaleNotReady, Ru("0 байт получено"), [&] { write(5); });
  write(6);
  obj_->EndAdd();
  std::vector<std::string> got;
  for (const auto& r : Requests()) got.push_back(r.substr(0, 20));
  EXPECT_EQ(got, (std::vector<std::string>{"1: F1 25 00 00 00 01", "1: F1 25 00 00 00 02", "2: F1 25 00 00 00 03",
                                           "3: F1 25 00 00 00 04", "3: F1 25 00 00 00 05", "4: F1 25 00 00 00 06"}));
  EXPECT_TRUE(peer_.Idle());
}

// Bytes a scale left on a kept connection are dropped before the next request; a reply that
// comes after its request gave up never answers the next one, which goes on a new connection.
TEST_F(DigiDriver, StaleAndLateRepliesNeverAnswerALaterRequest) {
  obj_->BeginAdd();
  obj_->WriteWare();
  peer_.Push(Kind::Data, H("06 06"));  // a scale that said it twice
  Fault("F1 25", {Bytes("E3")});
  ExpectError(err::ScaleMemoryFull, "", [this] { obj_->WriteWare(); });
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "Discarded: 06 06 "), 1);

  // A record times out; its 06 comes late, on its own connection.
  Fault("F1 25", {kSilence});
  ExpectError(err::ScaleNotReady, Ru("0 байт получено"), [this] { obj_->WriteWare(); });
  late_ = {peer_.Connects(), H("06")};
  Fault("F1 25", {Bytes("E3")});
  ExpectError(err::ScaleMemoryFull, "", [this] { obj_->WriteWare(); });
  obj_->EndAdd();
  std::vector<std::string> connections;
  for (const auto& r : Requests()) connections.push_back(r.substr(0, 1));
  EXPECT_EQ(connections, (std::vector<std::string>{"1", "1", "2", "3"}));
}

// TCP splits replies: the pieces are gathered until the reply is whole.
TEST_F(DigiDriver, RepliesInPiecesAreGathered) {
  const std::string data = H(kExampleData);
  Fault("F7 25", {Bytes("00 00"), Bytes("01"), Bytes("23 00 16 7C"), {Kind::Stale, data.substr(1, 10)},
                  {Kind::Stale, data.substr(11)}});
  Fault("F7 2C", {Bytes("00 00 00 00"), Bytes("00 0A AB"), Bytes("CD EF 01")});
  const uint64_t start = clock_.Ticks();
  obj_->ReadWare();
  obj_->GetStatus();
  EXPECT_EQ(Waited(start), 0u);
  EXPECT_EQ(Goods().Name1, "AB");
  EXPECT_EQ(Goods().ItemCode, 12345);
  EXPECT_TRUE(peer_.Idle());
}

// Outside a batch or report each operation opens its own connection and closes it.
TEST_F(DigiDriver, EachOperationHasItsOwnConnection) {
  obj_->WriteWare();
  obj_->WriteWare();
  obj_->ReadWare();
  obj_->ReadWeight();
  EXPECT_EQ(obj_->GetWeight(), 0);
  EXPECT_EQ(obj_->GetUnitPrice(), 0);
  EXPECT_EQ(obj_->GetTotalPrice(), 0);
  obj_->ClearPLU();
  EXPECT_EQ(Requests(),
            (std::vector<std::string>{std::string("1: ") + kExampleFrame, std::string("2: ") + kExampleFrame,
                                      "3: F7 25 00 00 01 22", "4: F7 26 00 00 01 22", "5: F7 2C 00 00 00 00",
                                      "6: F2 25"}));
  // A message whose first line is empty sends nothing, and succeeds.
  obj_->GetMessage().SetLine(1, "");
  obj_->WriteMessage();
  EXPECT_TRUE(Requests().empty());
  obj_->GetMessage().SetLine(1, "A");
  obj_->WriteMessage();
  EXPECT_EQ(Requests(), std::vector<std::string>{std::string("8: ") + kMessageFrame});
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "TCPConnect 10.0.0.7:2007"), 8);
}

TEST_F(DigiDriver, WrittenFrameIsLoggedAndAnEmptyName1IsThePluNumber) {
  Goods().Name1 = "";
  Goods().PLU = 4071;
  obj_->WriteWare();
  const std::string frame = "F1 25 00 00 40 71 00 1E 7C 00 08 20 00 00 00 01 50 FF 12 34 50 00 00 00 00 04 34 30 37 31 0C 00";
  EXPECT_EQ(Requests(), std::vector<std::string>{"1: " + frame});
  EXPECT_EQ(Goods().Name1, "4071");
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "Writing: " + frame + " "), 1);
}

// Decision 1: nothing goes out, and no connection is opened, for a value that does not fit; a
// batch's connection stays usable after such a refusal.
TEST_F(DigiDriver, RefusedValuesSendNothing) {
  struct Case {
    const char* what;
    std::function<void()> call;
    int error;
  } cases[] = {
      {"price", [this] { Goods().Price = std::numeric_limits<double>::quiet_NaN(), obj_->WriteWare(); }, err::BadPrice},
      {"item code", [this] { Goods().ItemCode = 123456, obj_->WriteWare(); }, err::BadItemCode},
      {"names too long", [this] { Goods().Name1 = std::string(255, 'x'), obj_->WriteWare(); }, err::IllegalValue},
      {"read of PLU 0", [this] { Goods().PLU = 0, obj_->ReadWare(); }, err::PluOutOfRange},
      {"message number", [this] { obj_->GetMessage().Number = 100000000, obj_->WriteMessage(); }, err::BadMessageNumber},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Goods() = Example();
    ExpectError(c.error, ErrorText(c.error), c.call);
  }
  EXPECT_EQ(peer_.Written(), "");
  EXPECT_EQ(peer_.Connects(), 0);

  obj_->BeginAdd();
  Goods().Tare = 10;
  ExpectError(err::IllegalValue, "", [this] { obj_->WriteWare(); });
  Goods() = Example();
  obj_->WriteWare();
  obj_->EndAdd();
  EXPECT_EQ(Requests(), std::vector<std::string>{std::string("1: ") + kExampleFrame});
}

// The driver reads the record's PLU from four BCD digits of the header: a record of PLU 10000 or
// more cannot be confirmed, and is refused.
TEST_F(DigiDriver, ReadOfAFiveDigitPluIsRefusedAfterTheReply) {
  Goods().PLU = 12345;
  ExpectError(err::BadPlu, "", [this] { obj_->ReadWare(); });
  EXPECT_EQ(Requests(), std::vector<std::string>{"1: F7 25 00 01 23 44"});
}

TEST_F(DigiDriver, OperationsTheScaleLacksAreErrorTwelveAndSendNothing) {
  TVNScale& scale = obj_->GetScale();
  int32_t v[8] = {};
  double w = 0, p = 0;
  int32_t q = 0;
  std::u16string description;
  const std::function<void()> lacking[] = {
      [&] { scale.WriteSpecialOffer(); },
      [&] { scale.GetDeviceMetrics(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], description); },
      [&] { scale.ReadGrandTotal(w, p, q); },
      [&] { scale.ClearAllTotal(); },
      [&] { scale.ClearPLUTotal(); },
      [&] { scale.SetDate(); },
      [&] { scale.SetTime(); },
  };
  for (const auto& call : lacking) {
    ExpectError(err::NotSupported, Ru("Не поддерживается в данной версии оборудования"), call);
  }
  EXPECT_EQ(scale.WriteWareList(), 0);
  scale.InitTransmission();
  scale.ClearOutput();
  EXPECT_EQ(peer_.Connects(), 0);
  EXPECT_EQ(peer_.Written(), "");
}

TEST_F(DigiDriver, PortComesFromTheLastOctet) {
  obj_->SetScaleAddress("192.168.0.5:9999");
  std::string s;
  obj_->GetScaleAddress(s);
  EXPECT_EQ(s, "192.168.0.5:2005");
  obj_->GetStatus();
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "TCPConnect 192.168.0.5:2005"), 1);

  // An octet that would give a port beyond 16 bits is refused; the address stays.
  ExpectError(err::IllegalValue, "", [this] { obj_->SetScaleAddress("192.168.0.99999:1"); });
  obj_->GetScaleAddress(s);
  EXPECT_EQ(s, "192.168.0.5:2005");

  // A last octet that is no number fails with the conversion's text; the text is kept, the
  // socket is not touched.
  TVNScale& scale = obj_->GetScale();
  try {
    scale.SetScaleAddress("10.1.2.x:5");
    ADD_FAILURE() << "accepted";
  } catch (const EDriverError&) {
    ADD_FAILURE() << "a driver error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "'x' is not a valid integer value");
  }
  EXPECT_EQ(scale.ScaleAddress, "10.1.2.x:5");
  scale.GetScaleAddress(s);
  EXPECT_EQ(s, "192.168.0.5:2005");
  // A driver whose socket has no address yet gives the text it was given.
  TDIGI300_TCP fresh(nullptr);
  fresh.Lines = &lines_;
  EXPECT_THROW(fresh.SetScaleAddress("1.2.3.:7"), Exception);
  fresh.GetScaleAddress(s);
  EXPECT_EQ(s, "1.2.3.:7");
}

// Switching off leaves a batch's connection open: the batch goes on on it once the device is on
// again, and a new address closes it without switching the device on.
TEST_F(DigiDriver, SwitchingOffLeavesTheConnectionAndANewAddressClosesIt) {
  obj_->BeginAdd();
  obj_->SetEnabled(0);
  ExpectError(err::DeviceNotEnabled, "", [this] { obj_->WriteWare(); });
  obj_->SetEnabled(-1);
  obj_->WriteWare();
  obj_->SetEnabled(0);
  obj_->SetScaleAddress("10.0.0.8:1");
  EXPECT_EQ(obj_->GetEnabled(), 0);
  obj_->SetEnabled(-1);
  obj_->WriteWare();
  obj_->EndAdd();
  EXPECT_EQ(Requests(), (std::vector<std::string>{std::string("1: ") + kExampleFrame,
                                                  std::string("2: ") + kExampleFrame}));
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "TCPConnect 10.0.0.8:2008"), 1);
}

}  // namespace
}  // namespace vnkm
