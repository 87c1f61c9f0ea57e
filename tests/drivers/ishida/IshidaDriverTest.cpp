// The ISHIDA BC-4000 driver through the driver object over lines in memory, on a clock that moves
// only when told: every failure with its number, text and time, the attempts and the connection
// each one takes, late and stale replies, batches of a hundred, the report's requests, and what
// the scale lacks.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <functional>
#include <map>

#include "common/LogFixture.h"
#include "common/memory/MemoryLines.h"
#include "core/VNObject.h"
#include "core/VN_Type.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/ishida/vnScale_ISHIDABC4000_TCP.h"

namespace vnkm {
namespace {

using Driver = TISHIDABC4000_TCP;
using test::MemoryPeer;
using test::Ru;
using Kind = MemoryPeer::Kind;
using Step = MemoryPeer::Step;

std::string Be16(uint32_t v) { return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }
std::string Be32(uint32_t v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }

// A result as the scale lays it out: head, code, zero bytes, status.
std::string Result(uint16_t status, const std::string& code = "\x10\x01") {
  return code + std::string(2, '\0') + Be32(20) + code + std::string(8, '\0') + Be16(status);
}

// A read reply with its status byte and the lines as entries; length overrides the head's count.
std::string ReadReply(uint8_t status, const std::vector<std::string>& lines, int64_t length = -1) {
  std::string body;
  for (const auto& l : lines) body += std::string("\x20\x01\0\0\0\0", 6) + Be16(static_cast<uint32_t>(l.size())) + l;
  return std::string("\x20\x01\0", 3) + static_cast<char>(status) +
         Be32(static_cast<uint32_t>(length >= 0 ? length : static_cast<int64_t>(8 + body.size()))) + body;
}

std::string Line(int32_t plu, const std::string& name = "\\x0D\\x01MILK") {
  TVNCustomWareRec r;
  r.PLU = plu;
  std::string line = Driver::PluLine(r);
  const std::string empty = "\"\\x0D\\x01\"";
  line.replace(line.find(empty), empty.size(), "\"" + name + "\"");
  return line;
}

const Step kSilence{Kind::Silence, {}};
// The answer of one connection: what is left of it when the connection goes, goes with it.
Step Data(const std::string& bytes) { return {Kind::Stale, bytes}; }
// Bytes the scale sends after the driver has given up: they wait on that connection only.
Step Late(const std::string& bytes) { return {Kind::Stale, bytes}; }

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

class IshidaDriver : public test::ProcessLogTest {
 protected:
  void SetUp() override {
    test::ProcessLogTest::SetUp();
    peer_.OnWrite = [this](const std::string& bytes) { Take(bytes); };
    obj_ = std::make_unique<TVNObj>(nullptr, nullptr, &lines_);
    obj_->SetModel(14);
    obj_->SetPortNumber(99);
    obj_->SetScaleAddress("10.0.0.7:7061");
    obj_->SetEnabled(-1);
    ASSERT_NE(Driver(), nullptr);
    Goods().PLU = 12;
    Goods().Name1 = "MILK";
    Goods().Price = 1.5;
    obj_->GetMessage().Number = 5;
    obj_->GetMessage().SetLine(1, "A");
  }

  void TearDown() override {
    obj_.reset();
    test::ProcessLogTest::TearDown();
  }

  TISHIDABC4000_TCP* Driver() { return dynamic_cast<TISHIDABC4000_TCP*>(&obj_->GetScale()); }
  TVNCustomWareRec& Goods() { return obj_->GetWare().Rec(); }

  // Frames come in pieces, one write each: a whole one is answered.
  void Take(const std::string& bytes) {
    if (connection_ != peer_.Connects()) pending_.clear();
    connection_ = peer_.Connects();
    pending_ += bytes;
    while (pending_.size() >= 8) {
      const uint32_t length = static_cast<uint8_t>(pending_[4]) << 24 | static_cast<uint8_t>(pending_[5]) << 16 |
                              static_cast<uint8_t>(pending_[6]) << 8 | static_cast<uint8_t>(pending_[7]);
      if (pending_.size() < length) return;
      Answer(pending_.substr(0, length));
      pending_.erase(0, length);
    }
  }

  // The texts of a frame's entries.
  static std::vector<std::string> Entries(const std::string& frame) {
    std::vector<std::string> texts;
    for (size_t at = 8; at + 8 <= frame.size();) {
      const size_t n = static_cast<uint8_t>(frame[at + 6]) << 8 | static_cast<uint8_t>(frame[at + 7]);
      texts.push_back(frame.substr(at + 8, n));
      at += 8 + n;
    }
    return texts;
  }

  // A scale in memory: done, or the records kept for a read, unless an answer is queued.
  void Answer(const std::string& frame) {
    const std::string code = frame.substr(0, 2);
    const std::string name = code == "\x10\x01" ? "write" : code == "\x10\x03" ? "message"
                             : code == std::string("\0\x01", 2) ? "clear" : code == "\x20\x01" ? "read" : "unknown";
    const auto entries = Entries(frame);
    requests_.push_back(std::to_string(peer_.Connects()) + ": " + name + " " +
                        (name == "read" ? entries.at(0) : std::to_string(entries.size())));
    auto& queued = answers_[name];
    if (!queued.empty()) {
      for (const auto& step : queued.front()) peer_.Push(step.kind, step.bytes);
      queued.pop_front();
      return;
    }
    if (name == "read") {
      const int32_t from = std::stoi(entries.at(0));
      std::vector<std::string> lines;
      for (const auto& [plu, line] : memory_)
        if (plu >= from && plu < from + 100) lines.push_back(line);
      peer_.Reply(ReadReply(0, lines));
    } else {
      peer_.Reply(Result(0, code));
    }
  }

  void Queue(const std::string& request, std::vector<Step> answer) { answers_[request].push_back(std::move(answer)); }

  std::vector<std::string> Requests() {
    auto out = requests_;
    requests_.clear();
    return out;
  }

  MemoryPeer peer_;
  test::MemoryLines lines_{peer_};
  std::unique_ptr<TVNObj> obj_;
  std::string pending_;
  int connection_ = -1;
  std::vector<std::string> requests_;
  std::map<std::string, std::deque<std::vector<Step>>> answers_;
  std::map<int32_t, std::string> memory_{{12, Line(12)}, {13, Line(13, "\\x0D$CHEESE")}};
};

// Every failure: its number and text, its time on the driver's clock (a read that sees nothing
// waits five rounds of a second), the attempts it took, each on a connection of its own, never a
// success; and the next operation starts clean.
TEST_F(IshidaDriver, EveryFailureWithItsNumberTextAndTime) {
  const std::string receive = "Ошибка при получении данных";
  const std::vector<Step> silent{kSilence, kSilence, kSilence, kSilence, kSilence};
  const std::string big(70000, 'x');
  struct Case {
    const char* what;
    const char* operation;
    const char* request;
    int times;  // attempts answered so
    std::vector<Step> answer;
    int error;
    std::string text;  // UTF-8
    uint64_t waited;
    int connections;
  } cases[] = {
      {"write: no result", "write", "write", 5, silent, err::ReceiveError, receive, 25000, 5},
      {"write: a result one byte short", "write", "write", 5, {Data(Result(0).substr(0, 19))}, err::ReceiveError,
       receive, 20000, 5},
      {"write: the scale hangs up", "write", "write", 5, {{Kind::Close, {}}}, err::ReceiveError, receive, 0, 5},
      {"write: PLU refused", "write", "write", 1, {Data(Result(10004))}, err::BadPlu, "Неверный номер PLU (12)", 50,
       1},
      {"write: PLU too low", "write", "write", 1, {Data(Result(10003))}, err::BadPlu, "Неверный номер PLU (12)", 50, 1},
      {"write: another status", "write", "write", 1, {Data(Result(3))}, err::UnknownHardwareError,
       "Неизвестная ошибка оборудования : 3", 50, 1},
      {"message: refused", "message", "message", 1, {Data(Result(10004, "\x10\x03"))}, err::BadPlu,
       "Неверный номер PLU (0)", 50, 1},
      {"message: no result", "message", "message", 5, silent, err::ReceiveError, receive, 25000, 5},
      {"clear: one attempt only", "clear", "clear", 1, silent, err::ReceiveError, receive, 5000, 1},
      {"clear: refused", "clear", "clear", 1, {Data(Result(10001, std::string("\0\x01", 2)))},
       err::UnknownHardwareError, "Неизвестная ошибка оборудования : 10001", 50, 1},
      {"read: no reply", "read", "read", 5, silent, err::ReceiveError, receive, 25000, 5},
      {"read: refused", "read", "read", 1, {Data(ReadReply(4, {}))}, err::BadPlu, "Неверный номер PLU", 0, 1},
      {"read: refused, its rest dropped", "read", "read", 1, {Data(ReadReply(1, {"12,"}))}, err::BadPlu,
       "Неверный номер PLU", 0, 1},
      {"read: a refusal too long to drop", "read", "read", 5, {Data(ReadReply(1, {big}))}, err::ReceiveError, receive,
       0, 5},
      {"read: a length below the head", "read", "read", 5, {Data(ReadReply(0, {}, 7))}, err::ReceiveError, receive, 0,
       5},
      {"read: an entry beyond its frame", "read", "read", 5, {Data(ReadReply(0, {Line(12)}, 8 + 8 + 10))},
       err::ReceiveError, receive, 0, 5},
      {"read: a frame beyond its entries", "read", "read", 5,
       {Data(ReadReply(0, {Line(12)}, 8 + 8 + static_cast<int64_t>(Line(12).size()) + 8)), kSilence, kSilence,
        kSilence, kSilence, kSilence},
       err::ReceiveError, receive, 5 * 5030, 5},
      {"read: more entries than a block", "read", "read", 5,
       {Data(ReadReply(0, std::vector<std::string>(101, Line(13))))}, err::ReceiveError, receive, 5 * 100 * 30, 5},
      {"read: a line without its fields", "read", "read", 5, {Data(ReadReply(0, {"12,0,4,"}))}, err::ReceiveError,
       receive, 0, 5},
      {"read: no record of the PLU", "read", "read", 1, {Data(ReadReply(0, {Line(13)}))}, err::BadPlu,
       "Неверный номер PLU (12)", 60, 1},
      {"report: refused", "report", "read", 1, {Data(ReadReply(3, {}))}, err::BadPlu, "Неверный номер PLU", 0, 1},
      {"report: no reply", "report", "read", 5, silent, err::ReceiveError, receive, 25000, 5},
  };
  std::map<std::string, std::function<void()>> operations = {
      {"write", [this] { obj_->WriteWare(); }},   {"message", [this] { obj_->WriteMessage(); }},
      {"clear", [this] { obj_->ClearPLU(); }},    {"read", [this] { obj_->ReadWare(); }},
      {"report", [this] { obj_->BeginReport(); }},
  };
  obj_->SetFirstRecord(1);
  obj_->SetLastRecord(100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < c.times; ++i) Queue(c.request, c.answer);
    const int connects = peer_.Connects();
    const uint64_t start = clock_.Ticks();
    ExpectError(c.error, Ru(c.text.c_str()), operations.at(c.operation));
    EXPECT_EQ(clock_.Ticks() - start, c.waited);
    EXPECT_EQ(peer_.Connects(), connects + c.connections);
    EXPECT_EQ(Requests().size(), static_cast<size_t>(c.connections));
    EXPECT_FALSE(Driver()->WaresLoaded);
    EXPECT_TRUE(answers_[c.request].empty());
    obj_->WriteWare();
    EXPECT_EQ(Requests(), std::vector<std::string>{std::to_string(connects + c.connections + 1) + ": write 1"});
  }
  EXPECT_TRUE(peer_.Idle());
}

TEST_F(IshidaDriver, NoScaleIsNoConnectionAndIsNotRepeated) {
  peer_.RefuseConnects = -1;
  for (const auto& call : std::vector<std::function<void()>>{[this] { obj_->WriteWare(); },
                                                             [this] { obj_->ReadWare(); },
                                                             [this] { obj_->BeginReport(); },
                                                             [this] { obj_->GetStatus(); },
                                                             [this] { obj_->ReadWeight();}}) {
    const uint64_t start = clock_.Ticks();
    ExpectError(err::NoConnection, "", call);
    // The connection's own wait for it, once.
    EXPECT_EQ(clock_.Ticks() - start, 500u);
  }
  EXPECT_EQ(peer_.Written(), "");
}

// A retry never reads the previous attempt's late reply: it is on a new connection.
TEST_F(IshidaDriver, ARetryNeverTakesTheLateReply) {
  struct Case {
    const char* what;
    const char* operation;
    const char* request;
    std::string late;
  } cases[] = {
      {"write", "write", "write", Result(10004)},
      {"message", "message", "message", Result(3, "\x10\x03")},
      {"read", "read", "read", ReadReply(0, {Line(12, "\\x0D$LATE")})},
      {"report", "report", "read", ReadReply(0, {Line(12, "\\x0D$LATE")})},
  };
  obj_->SetFirstRecord(12);
  obj_->SetLastRecord(12);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Four attempts see nothing in time, their replies come later; the fifth is answered.
    for (int i = 0; i < 4; ++i) Queue(c.request, {kSilence, kSilence, kSilence, kSilence, kSilence, Late(c.late)});
    const int connects = peer_.Connects();
    if (std::string(c.operation) == "write") obj_->WriteWare();
    if (std::string(c.operation) == "message") obj_->WriteMessage();
    if (std::string(c.operation) == "read") {
      obj_->ReadWare();
      EXPECT_EQ(Goods().Name1, "MILK");
    }
    if (std::string(c.operation) == "report") {
      obj_->BeginReport();
      obj_->ReadWare();
      EXPECT_EQ(Goods().Name1, "MILK");
      EXPECT_EQ(Goods().LabelFont, 1);
      obj_->EndReport();
    }
    EXPECT_EQ(peer_.Connects(), connects + 5);
    EXPECT_EQ(Requests().size(), 5u);
  }
}

// A frame sent when the line has dropped is sent again on a new connection.
TEST_F(IshidaDriver, ADroppedLineIsRetriedOnANewConnection) {
  peer_.Push(Kind::Drop);
  obj_->WriteWare();
  EXPECT_EQ(Requests(), std::vector<std::string>{"2: write 1"});
  EXPECT_TRUE(obj_->GetScale().GetConnected());
  // A drop in the middle of the result.
  Queue("write", {Data(Result(0).substr(0, 8)), {Kind::Drop, {}}});
  obj_->WriteWare();
  EXPECT_EQ(Requests(), (std::vector<std::string>{"3: write 1", "4: write 1"}));
  // Five drops.
  for (int i = 0; i < 5; ++i) Queue("write", {{Kind::Drop, {}}});
  ExpectError(err::ReceiveError, "", [this] { obj_->WriteWare(); });
  EXPECT_EQ(Requests().size(), 5u);
  // The clear has one attempt: its failed write is the host's.
  peer_.Push(Kind::Drop);
  ExpectError(err::TransmitError, Ru("Ошибка при передаче данных"), [this] { obj_->ClearPLU(); });
  EXPECT_EQ(Requests().size(), 0u);
  obj_->ClearPLU();
  EXPECT_EQ(Requests(), std::vector<std::string>{"11: clear 1"});
}

TEST_F(IshidaDriver, FramesAsTheyGo) {
  obj_->WriteWare();
  const std::string line = Driver::PluLine(Goods());
  EXPECT_EQ(peer_.Written(), Driver::EncodeFrame(Driver::kWrite, {line}));
  peer_.ClearWritten();
  obj_->ClearPLU();
  EXPECT_EQ(peer_.Written(), std::string("\0\x01\0\0\0\0\0\x12\0\x01\0\0\0\0\0\x02" "0,", 18));
  peer_.ClearWritten();
  obj_->WriteMessage();
  EXPECT_EQ(peer_.Written(), Driver::EncodeFrame(Driver::kMessage, {"5,\"\\x0D\\x01A\","}));
  peer_.ClearWritten();
  obj_->ReadWare();
  EXPECT_EQ(peer_.Written(), Driver::EncodeFrame(Driver::kRead, {"12,"}));
  peer_.ClearWritten();
  obj_->GetStatus();
  double w = 1;
  obj_->ReadWeight();
  EXPECT_EQ(obj_->GetWeight(), 0);
  EXPECT_EQ(peer_.Written(), "");
  EXPECT_EQ(Requests(), (std::vector<std::string>{"1: write 1", "2: clear 1", "3: message 1", "4: read 12,"}));
  EXPECT_EQ(peer_.Connects(), 6);
  (void)w;
}

TEST_F(IshidaDriver, ReadWareTakesItsRecordAndNothingElse) {
  memory_[12] = Driver::PluLine([] {
    TVNCustomWareRec r;
    r.PLU = 12;
    r.Name1 = Ru("Молоко");
    r.Name2 = "1 l";
    r.LabelFont = 13;
    r.Price = 89.9;
    r.Tare = 0.012;
    r.ShelfLife = 7;
    r.GroupCode = 3;
    r.MessageNumber = 4;
    r.ItemCode = 2000001;
    r.PackageType = 1;
    return r;
  }());
  // A block holds others around it, and the last record of the PLU counts.
  Queue("read", {Data(ReadReply(0, {Line(11), Line(12, "\\x0D\\x01OLD"), memory_[12], Line(14)}))});
  TVNCustomWare ware;
  ware.SetPLU(12);
  ware.SetExtraCode(5);
  ware.SetExtraText("extra");
  ware.SetBarcodeType(2);
  ware.Rec().LongText = "long";
  const uint64_t start = clock_.Ticks();
  Driver()->ReadWare(ware);
  EXPECT_EQ(clock_.Ticks() - start, 5u * 30);  // after each record and after the reply
  EXPECT_EQ(ware.GetName1(), Ru("Молоко"));
  EXPECT_EQ(ware.GetName2(), "1 l");
  EXPECT_EQ(ware.GetLabelFont(), 13);
  EXPECT_DOUBLE_EQ(ware.GetPrice(), 89.9);
  EXPECT_DOUBLE_EQ(ware.GetTare(), 0.012);
  EXPECT_EQ(ware.GetShelfLife(), 7);
  EXPECT_EQ(ware.GetGroupCode(), 3);
  EXPECT_EQ(ware.GetMessageNumber(), 4);
  EXPECT_EQ(ware.GetItemCode(), 2000001);
  EXPECT_EQ(ware.GetPackageType(), 1);
  EXPECT_EQ(ware.GetModel(), static_cast<uint8_t>(ModelNumber(14)));
  EXPECT_EQ(ware.GetExtraCode(), 5);
  EXPECT_EQ(ware.GetExtraText(), "extra");
  EXPECT_EQ(ware.GetBarcodeType(), 2);
  EXPECT_EQ(ware.GetLongText(), "long");
}

TEST_F(IshidaDriver, TheReportsRequestsAndItsCache) {
  struct Case {
    int32_t first, last;
    std::vector<std::string> requests;
    size_t cached;
  } cases[] = {
      {1, 250, {"1: read 1,", "1: read 101,", "1: read 201,"}, 2},
      {5, 5, {"1: read 5,"}, 0},
      {13, 13, {"1: read 13,"}, 1},
      {12, 11, {}, 0},
      {2147483600, 2147483647, {"1: read 2147483600,"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    peer_ = MemoryPeer{};
    peer_.OnWrite = [this](const std::string& bytes) { Take(bytes); };
    connection_ = -1;
    obj_->SetFirstRecord(c.first);
    obj_->SetLastRecord(c.last);
    obj_->BeginReport();
    EXPECT_EQ(Requests(), c.requests);
    EXPECT_EQ(Driver()->Cache().Count(), static_cast<int32_t>(c.cached));
    EXPECT_EQ(peer_.Connects(), 1);
  }
  // Records outside the range are not kept; ReadWare answers from the cache without a word.
  obj_->SetFirstRecord(13);
  obj_->SetLastRecord(13);
  obj_->BeginReport();
  Requests();
  peer_.ClearWritten();
  Goods() = TVNCustomWareRec{};
  Goods().PLU = 13;
  obj_->ReadWare();
  EXPECT_EQ(Goods().Name1, "CHEESE");
  EXPECT_EQ(Goods().LabelFont, 8);
  Goods().PLU = 12;
  ExpectError(err::BadPlu, Ru("Неверный номер PLU (12)"), [this] { obj_->ReadWare(); });
  EXPECT_EQ(peer_.Written(), "");
  // A failed report keeps the cache loaded as it was; EndReport keeps the records.
  obj_->SetLastRecord(300);
  Queue("read", {Data(ReadReply(0, {Line(13)}))});
  Queue("read", {Data(ReadReply(2, {}))});
  ExpectError(err::BadPlu, "", [this] { obj_->BeginReport(); });
  EXPECT_TRUE(Driver()->WaresLoaded);
  EXPECT_EQ(Driver()->Cache().Count(), 1);
  obj_->EndReport();
  EXPECT_FALSE(Driver()->WaresLoaded);
  EXPECT_EQ(Driver()->Cache().Count(), 1);
  EXPECT_FALSE(Driver()->InReport);
}

// Stale bytes behind a reply on the batch's connection are dropped before the next frame.
TEST_F(IshidaDriver, BatchesOfAHundred) {
  obj_->BeginAdd();
  auto write = [this](int32_t from, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
      Goods().PLU = from + i;
      obj_->WriteWare();
    }
  };
  write(1, 99);
  EXPECT_EQ(peer_.Written(), "");
  // Other operations in the middle of a batch each take a connection of their own.
  obj_->GetStatus();
  obj_->ClearPLU();
  obj_->WriteMessage();
  const uint64_t start = clock_.Ticks();
  write(100, 1);
  EXPECT_EQ(clock_.Ticks() - start, 50u + 50u);  // after the frame and after the result
  EXPECT_EQ(Requests(), (std::vector<std::string>{"2: clear 1", "3: message 1", "4: write 100"}));
  write(101, 130);
  obj_->EndAdd();
  EXPECT_EQ(Requests(), (std::vector<std::string>{"5: write 100", "6: write 30"}));
  EXPECT_FALSE(Driver()->Adding);

  // A batch that fails at its hundredth record keeps growing; EndAdd sends it all.
  obj_->BeginAdd();
  Queue("write", {Data(Result(10004))});
  Goods().PLU = 0;
  write(1, 99);
  ExpectError(err::BadPlu, Ru("Неверный номер PLU (100)"), [&] { write(100, 1); });
  write(101, 101);
  EXPECT_EQ(Requests(), std::vector<std::string>{"7: write 100"});
  // The first frame's result is followed by bytes that belong to no frame of this batch.
  Queue("write", {Data(Result(0)), Late(Result(10004))});
  obj_->EndAdd();
  EXPECT_EQ(Requests(), (std::vector<std::string>{"8: write 100", "8: write 100", "8: write 1"}));
  // A failed EndAdd leaves the batch as it was, to be sent again.
  obj_->BeginAdd();
  write(1, 3);
  Queue("write", {Data(Result(3))});
  ExpectError(err::UnknownHardwareError, "", [this] { obj_->EndAdd(); });
  EXPECT_TRUE(Driver()->Adding);
  obj_->EndAdd();
  EXPECT_EQ(Requests(), (std::vector<std::string>{"9: write 3", "10: write 3"}));
  // A record refused on its way into the batch leaves the batch without it.
  obj_->BeginAdd();
  Goods().Price = std::numeric_limits<double>::infinity();
  ExpectError(err::BadPrice, "", [this] { obj_->WriteWare(); });
  EXPECT_EQ(Driver()->Wares.Count(), 0);
  obj_->EndAdd();
  EXPECT_EQ(Requests(), std::vector<std::string>{});
}

// The frame of a batch: its head alone, then each entry in one write of its own.
TEST_F(IshidaDriver, ABatchFrameEntryByEntry) {
  std::vector<std::string> writes;
  peer_.OnWrite = [&](const std::string& bytes) {
    writes.push_back(bytes);
    Take(bytes);
  };
  obj_->BeginAdd();
  Goods().PLU = 1;
  obj_->WriteWare();
  Goods().PLU = 2;
  obj_->WriteWare();
  obj_->EndAdd();
  TVNCustomWareRec r = Goods();
  r.PLU = 1;
  const std::string line1 = Driver::PluLine(r);
  r.PLU = 2;
  const std::string line2 = Driver::PluLine(r);
  const std::string frame = Driver::EncodeFrame(Driver::kWrite, {line1, line2});
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0], frame.substr(0, 8));
  EXPECT_EQ(writes[1], frame.substr(8, 8 + line1.size()));
  EXPECT_EQ(writes[2], frame.substr(16 + line1.size()));
  writes.clear();
  obj_->WriteWare();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].size(), 16u);
}

TEST_F(IshidaDriver, WhatTheScaleLacksAndTheAddress) {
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
  ExpectError(err::NotSupported, "", [&] { Driver()->GetDeviceMetrics(v, v, v, v, v, v, v, v, d); });
  double weight = 1, price = 1;
  int32_t count = 1;
  Driver()->ReadPLUTotal(12, weight, price, count);
  EXPECT_EQ(weight, 0);
  EXPECT_EQ(price, 0);
  EXPECT_EQ(count, 0);
  obj_->InitTransmission();
  obj_->ClearOutput();
  Driver()->Disconnect();
  EXPECT_FALSE(Driver()->GetConnected());
  Driver()->Connect();
  EXPECT_TRUE(Driver()->GetConnected());
  EXPECT_EQ(peer_.Written(), "");
  EXPECT_EQ(peer_.Connects(), 0);

  std::string address;
  Driver()->SetScaleAddress("10.0.0.8:9000");
  Driver()->GetScaleAddress(address);
  EXPECT_EQ(address, "10.0.0.8:7061");
  // Without a colon the socket has no host: the address reads as given, and no connection opens.
  Driver()->SetScaleAddress("10.0.0.9");
  Driver()->GetScaleAddress(address);
  EXPECT_EQ(address, "10.0.0.9");
  EXPECT_TRUE(Driver()->GetConnected());
  peer_.RefuseConnects = -1;
  ExpectError(err::NoConnection, "", [this] { obj_->GetStatus(); });
}

// Values that cannot go are refused with nothing sent.
TEST_F(IshidaDriver, ValuesRefusedWithNothingSent) {
  Goods().Price = std::nan("");
  ExpectError(err::BadPrice, "", [this] { obj_->WriteWare(); });
  Goods().Price = 1;
  Goods().Tare = 1e30;
  ExpectError(err::IllegalValue, "", [this] { obj_->WriteWare(); });
  Goods().Tare = 0;
  Goods().LabelFont = 15;
  Goods().Name1 = "$1";
  ExpectError(err::IllegalValue, "", [this] { obj_->WriteWare(); });
  Goods().Name1.assign(70000, 'n');
  Goods().LabelFont = 1;
  ExpectError(err::IllegalValue, "", [this] { obj_->WriteWare(); });
  EXPECT_EQ(peer_.Written(), "");
  EXPECT_EQ(peer_.Connects(), 0);
}

}  // namespace
}  // namespace vnkm
