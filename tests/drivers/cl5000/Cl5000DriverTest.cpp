// The CL5000 drivers over lines in memory, on injected time: every failure with its number, text
// and time; the attempts and what goes on the wire for each; stale bytes, late replies and the
// progress of a clear; the connection kept through a batch or a report.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/LogFixture.h"
#include "common/memory/MemoryLines.h"
#include "core/VNObject.h"
#include "core/vnError.h"
#include "core/vnScale.h"
#include "core/vnWare.h"
#include "drivers/cl5000/Cl5000Codec.h"
#include "drivers/cl5000/Cl5000TestSupport.h"

namespace vnkm {
namespace {

using namespace cl5000test;
using test::MemoryPeer;
using namespace std::string_literals;

constexpr int32_t kTcp = 12, kSerial = 13;
// Answers that are not bytes: no answer at all, the connection reset, the peer closing.
const std::string kSilent = "<silent>", kDrop = "<drop>", kClose = "<close>";

const std::string kNotReady = "Весы не готовы к обмену информацией";

TVNCustomWareRec Bread(int32_t plu = 8) {
  TVNCustomWareRec r;
  r.PLU = plu;
  r.Price = 2.5;
  r.Name1 = Ru("Хлеб");
  r.GroupCode = 3;
  r.ShelfLife = 5;
  r.MessageNumber = 1;
  return r;
}

std::string Times(int n, const std::string& s) {
  std::string all;
  for (int i = 0; i < n; ++i) all += s;
  return all;
}

// A scale at the far end of the memory line. Each request is answered from the queue of its kind,
// one answer (a list of pieces) a request; an empty queue answers as a good scale does. A clear
// is answered with the progress lines in `progress`.
class ScriptedScale {
 public:
  using Answer = std::vector<std::string>;
  explicit ScriptedScale(MemoryPeer& peer) : peer_(peer) {
    peer_.OnWrite = [this](const std::string& bytes) { Heard(bytes); };
  }
  ~ScriptedScale() { peer_.OnWrite = nullptr; }

  std::deque<Answer> read, write, message, status;
  Answer progress;
  std::vector<std::pair<int, std::string>> sent;  // connection, bytes

  std::string Written() const {
    std::string all;
    for (const auto& [connection, bytes] : sent) all += bytes;
    return all;
  }
  std::string WrittenOn(int connection) const {
    std::string all;
    for (const auto& [c, bytes] : sent)
      if (c == connection) all += bytes;
    return all;
  }

 private:
  void Heard(const std::string& bytes) {
    sent.emplace_back(peer_.Connects(), bytes);
    if (bytes.rfind("R13F01", 0) == 0) {
      const uint32_t plu = static_cast<uint32_t>(std::stoul(bytes.substr(6, 6), nullptr, 16));
      Say(read, {RecordReply(plu, cl5000::FieldBlocks(Bread(static_cast<int32_t>(plu))))});
    } else if (bytes.rfind("W02A", 0) == 0) {
      Say(write, {"W02:O01\n"});
    } else if (bytes.rfind("W30F01", 0) == 0) {
      Say(message, {"W30:O0001\n"});
    } else if (bytes.rfind("R45F04", 0) == 0) {
      Say(status, {"W=3E8.w=3\n"});
    } else if (bytes.rfind("C00A02", 0) == 0) {
      std::deque<Answer> none;
      Say(none, progress);
    }
  }

  void Say(std::deque<Answer>& queue, Answer otherwise) {
    if (!queue.empty()) {
      otherwise = queue.front();
      queue.pop_front();
    }
    for (const std::string& piece : otherwise) {
      if (piece == kSilent) {
        peer_.Push(MemoryPeer::Kind::Silence);
      } else if (piece == kDrop) {
        peer_.Push(MemoryPeer::Kind::Drop);
      } else if (piece == kClose) {
        peer_.Push(MemoryPeer::Kind::Close);
      } else {
        peer_.Reply(piece);
      }
    }
  }

  MemoryPeer& peer_;
};

// Lines in memory whose writes go out only in part: at most `most` bytes of each.
class ShortLines : public test::MemoryLines {
 public:
  ShortLines(MemoryPeer& peer, int32_t most) : MemoryLines(peer), peer_(peer), most_(most) {}
  std::unique_ptr<TCommDeviceBase> MakeSerialDevice() override { return std::make_unique<Device>(peer_, most_); }
  std::unique_ptr<TTcpLine> MakeTcpLine() override { return std::make_unique<Tcp>(peer_, most_); }

 private:
  struct Device : test::MemoryDevice {
    Device(MemoryPeer& peer, int32_t most) : MemoryDevice(peer), most(most) {}
    int32_t Write(const void* buffer, int32_t count) override { return MemoryDevice::Write(buffer, std::min(count, most)); }
    int32_t most;
  };
  struct Tcp : test::MemoryTcpLine {
    Tcp(MemoryPeer& peer, int32_t most) : MemoryTcpLine(peer), most(most) {}
    int64_t Write(const void* buffer, uint32_t count) override {
      return MemoryTcpLine::Write(buffer, std::min(count, static_cast<uint32_t>(most)));
    }
    int32_t most;
  };
  MemoryPeer& peer_;
  int32_t most_;
};

class Cl5000Memory : public test::ProcessLogTest {
 protected:
  void TearDown() override {
    obj_.reset();
    scale_.reset();
    test::ProcessLogTest::TearDown();
  }

  void Start(int32_t model, TLines* lines = nullptr) {
    obj_.reset();
    scale_.reset();
    scale_ = std::make_unique<ScriptedScale>(peer_);
    obj_ = std::make_unique<TVNObj>(nullptr, nullptr, lines ? lines : &lines_);
    obj_->SetModel(model);
    obj_->SetPortNumber(model == kTcp ? 99 : 1);
    if (model == kTcp) obj_->SetScaleAddress("10.0.0.5:20304");
    obj_->SetEnabled(-1);
    scale_->sent.clear();
  }

  TVNCustomWareRec& Goods() { return obj_->GetWare().Rec(); }
  uint64_t Now() { return clock_.Ticks(); }

  MemoryPeer peer_;
  test::MemoryLines lines_{peer_};
  std::unique_ptr<ScriptedScale> scale_;
  std::unique_ptr<TVNObj> obj_;
};

struct FaultCase {
  const char* what;
  int32_t model;
  const char* operation;  // "status", "weight", "read", "write", "message", "clear"
  std::function<void(ScriptedScale&)> script;
  int error;
  std::string text;  // UTF-8; empty: not compared
  uint64_t ms;       // the time the failure takes on the injected clock
  int requests;      // how often the operation's request went
  int connections = 1;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.what; }

std::vector<FaultCase> Cases() {
  using S = ScriptedScale&;
  using A = ScriptedScale::Answer;
  const std::string good = RecordReply(8, cl5000::FieldBlocks(Bread()));
  std::string badCheck = good;
  badCheck.back() ^= 0x55;
  const auto five = [](const A& a) { return std::deque<A>(5, a); };
  return {
      // --- Ethernet: each attempt on a connection of its own ---
      {"Ethernet: a silent scale's status", kTcp, "status", [](S s) { s.status = {{kSilent}}; }, err::ScaleNotReady,
       kNotReady, 10000, 1},
      {"Ethernet: a status without a weight", kTcp, "weight", [](S s) { s.status = {{"S=0\n"}}; },
       err::ScaleNotReady, kNotReady, 10000, 1},
      {"Ethernet: a silent scale, five reads", kTcp, "read", [five](S s) { s.read = five({kSilent}); },
       err::ScaleNotReady, kNotReady, 5 * 10000, 5, 5},
      {"Ethernet: the scale's error marker, five reads", kTcp, "read", [five](S s) { s.read = five({"W02A:E01\n"}); },
       err::ScaleNotReady, kNotReady, 0, 5, 5},
      {"Ethernet: a PLU the scale does not hold", kTcp, "read", [](S s) { s.read = {{RecordReply(0xF4240, "")}}; },
       err::BadPlu, "Неверный номер PLU", 0, 1},
      {"Ethernet: a record of 19 bytes", kTcp, "read", [](S s) { s.read = {{RecordReply(8, "")}}; },
       err::ReceiveError, "Ошибка при получении данных", 0, 1},
      {"Ethernet: a wrong check", kTcp, "read", [badCheck](S s) { s.read = {{badCheck}}; }, err::ReceiveError,
       "Ошибка при получении данных", 0, 1},
      {"Ethernet: a record cut short", kTcp, "read", [good](S s) { s.read = {{good.substr(0, 30), kSilent}}; },
       err::ReceiveError, "Ошибка при получении данных", 10000, 1},
      {"Ethernet: a body longer than a reply", kTcp, "read",
       [good](S s) { s.read = {{std::string(good).replace(13, 4, "FFFF")}}; }, err::ReceiveError,
       "Ошибка при получении данных", 0, 1},
      {"Ethernet: a body without blocks", kTcp, "read", [](S s) { s.read = {{RecordReply(8, "N=0000")}}; },
       err::BadPlu, "Неверный номер PLU", 0, 1},
      {"Ethernet: memory full", kTcp, "write", [](S s) { s.write = {{"W02:E99\n"}}; }, err::ScaleMemoryFull,
       "Недостаточно памяти", 0, 1},
      {"Ethernet: a value out of range", kTcp, "write", [](S s) { s.write = {{"W02:E82\n"}}; }, err::PluOutOfRange,
       "ПЛУ вне диапазона", 0, 1},
      {"Ethernet: another refusal", kTcp, "write", [](S s) { s.write = {{"W02:E10\n"}}; }, err::UnknownHardwareError,
       "Неизвестная ошибка оборудования", 0, 1},
      {"Ethernet: not ready, five writes", kTcp, "write", [five](S s) { s.write = five({"W02:EFE\n"}); },
       err::ScaleNotReady, kNotReady, 0, 5, 5},
      {"Ethernet: empty replies, five writes", kTcp, "write", [five](S s) { s.write = five({kClose}); },
       err::ScaleNotReady, kNotReady, 0, 5, 5},
      {"Ethernet: a reply without a result, five writes", kTcp, "write",
       [five](S s) { s.write = five({"OK\n", kSilent}); }, err::ScaleNotReady, kNotReady, 5 * 10000, 5, 5},
      {"Ethernet: a connection reset under the reply, five writes", kTcp, "write",
       [five](S s) { s.write = five({"W02:", kDrop}); }, err::ScaleNotReady, kNotReady, 0, 5, 5},
      {"Ethernet: a message refused as out of range", kTcp, "message", [](S s) { s.message = {{"W30:O0082\n"}}; },
       err::PluOutOfRange, "ПЛУ вне диапазона", 0, 1},
      {"Ethernet: a message refused for memory", kTcp, "message", [](S s) { s.message = {{"W30:O0099\n"}}; },
       err::ScaleMemoryFull, "Недостаточно памяти", 0, 1},
      {"Ethernet: a message not ready, five times", kTcp, "message", [five](S s) { s.message = five({"W30:EFE\n"}); },
       err::ScaleNotReady, kNotReady, 0, 5, 5},
      // --- the serial line: each reply read until the line is quiet (a read time-out of 1 s on the
      // memory line), each attempt after the first on a line that has gone quiet ---
      {"serial: a silent scale's status", kSerial, "status", [](S s) { s.status = {{kSilent}}; }, err::NoConnection,
       "Нет связи", 1000, 1},
      {"serial: a status without a weight", kSerial, "weight", [](S s) { s.status = {{"S=0\n"}}; },
       err::NoConnection, "Нет связи", 2000, 1},
      {"serial: a silent scale, five reads", kSerial, "read", [five](S s) { s.read = five({kSilent}); },
       err::ScaleNotReady, kNotReady, 5 * 1000 + 4 * 1000, 5},
      {"serial: a PLU the scale does not hold", kSerial, "read", [](S s) { s.read = {{RecordReply(0xF4240, "")}}; },
       err::BadPlu, "Неверный номер PLU", 1000, 1},
      {"serial: a wrong check", kSerial, "read", [badCheck](S s) { s.read = {{badCheck}}; }, err::ReceiveError,
       "Ошибка при получении данных", 1000, 1},
      {"serial: memory full", kSerial, "write", [](S s) { s.write = {{"W02:E99\n"}}; }, err::ScaleMemoryFull,
       "Недостаточно памяти", 1000, 1},
      {"serial: not ready, five writes", kSerial, "write", [five](S s) { s.write = five({"W02:EFE\n"}); },
       err::ScaleNotReady, kNotReady, 5 * 1000 + 4 * 1000, 5},
      {"serial: a message refused as out of range", kSerial, "message",
       [](S s) { s.message = {{"W30:O0082\n"}}; }, err::PluOutOfRange, "ПЛУ вне диапазона", 1000, 1},
  };
}

class Cl5000Faults : public Cl5000Memory, public testing::WithParamInterface<FaultCase> {};

std::string RequestOf(const std::string& operation) {
  if (operation == "status" || operation == "weight") return cl5000::StatusRequest();
  if (operation == "read") return cl5000::ReadRequest(8);
  if (operation == "write") return cl5000::WriteRequest(Bread());
  if (operation == "clear") return cl5000::ClearRequest();
  TVNCustomMessage m;
  m.Number = 1;
  m.SetLine(1, "Fresh");
  return cl5000::MessageRequest(m);
}

TEST_P(Cl5000Faults, FailsWithItsErrorWithinItsTime) {
  const FaultCase& c = GetParam();
  Start(c.model);
  c.script(*scale_);
  Goods() = Bread();
  obj_->GetMessage().Number = 1;
  obj_->GetMessage().SetLine(1, "Fresh");
  const std::map<std::string, std::function<void()>> operations = {
      {"status", [this] { obj_->GetStatus(); }},     {"weight", [this] { obj_->ReadWeight(); }},
      {"read", [this] { obj_->ReadWare(); }},        {"write", [this] { obj_->WriteWare(); }},
      {"message", [this] { obj_->WriteMessage(); }}, {"clear", [this] { obj_->ClearPLU(); }},
  };
  const uint64_t start = Now();
  ExpectError(c.error, c.text.empty() ? "" : Ru(c.text.c_str()), operations.at(c.operation));
  EXPECT_EQ(Now() - start, c.ms);
  EXPECT_EQ(Printable(scale_->Written()), Printable(Times(c.requests, RequestOf(c.operation))));
  if (c.model == kTcp) {
    EXPECT_EQ(peer_.Connects(), c.connections);
  }
  // A failed read sets no field of the goods record.
  if (std::string(c.operation) == "read") {
    EXPECT_EQ(Goods().Name1, "");
    EXPECT_EQ(Goods().Price, 0);
  }
  // The next operation starts clean and reads its own reply.
  scale_->sent.clear();
  scale_->status.clear();
  obj_->ReadWeight();
  EXPECT_DOUBLE_EQ(obj_->GetWeight(), 1.0);
  EXPECT_EQ(scale_->Written(), cl5000::StatusRequest());
}

INSTANTIATE_TEST_SUITE_P(Table, Cl5000Faults, testing::ValuesIn(Cases()));

TEST_F(Cl5000Memory, ReadsBackOverBothLines) {
  for (int32_t model : {kTcp, kSerial}) {
    SCOPED_TRACE(model);
    Start(model);
    obj_->GetWare().Clear();
    Goods().PLU = 8;
    obj_->ReadWare();
    EXPECT_EQ(Goods().Name1, Ru("Хлеб"));
    EXPECT_DOUBLE_EQ(Goods().Price, 2.5);
    EXPECT_EQ(Goods().GroupCode, 3);
    EXPECT_EQ(Goods().ShelfLife, 5);
    EXPECT_EQ(Goods().MessageNumber, 1);
    EXPECT_EQ(Goods().PLU, 8);
    EXPECT_EQ(Goods().Model, model);
    EXPECT_EQ(scale_->Written(), cl5000::ReadRequest(8));
  }
}

// A reply comes in pieces over TCP: it is read until it is whole.
TEST_F(Cl5000Memory, SplitRepliesAreReadWhole) {
  Start(kTcp);
  const std::string good = RecordReply(8, cl5000::FieldBlocks(Bread()));
  scale_->read = {{good.substr(0, 3), good.substr(3, 17), good.substr(20)}};
  scale_->write = {{"W0", "2:O", "01", "\n"}};
  scale_->status = {{"W=1F", "4.w=1", "\n"}};
  Goods().PLU = 8;
  obj_->ReadWare();
  EXPECT_EQ(Goods().Name1, Ru("Хлеб"));
  Goods() = Bread();
  obj_->WriteWare();
  obj_->ReadWeight();
  EXPECT_DOUBLE_EQ(obj_->GetWeight(), 50.0);
  EXPECT_EQ(Now() - 1000, 0u);  // no waiting on the memory line for any of them
}

// Values that do not fit go nowhere: not even a connection is made.
TEST_F(Cl5000Memory, RefusedValuesSendNothing) {
  for (int32_t model : {kTcp, kSerial}) {
    SCOPED_TRACE(model);
    Start(model);
    const int connects = peer_.Connects();
    Goods() = Bread();
    Goods().PLU = 1000000;
    ExpectError(err::PluOutOfRange, "", [this] { obj_->WriteWare(); });
    ExpectError(err::PluOutOfRange, "", [this] { obj_->ReadWare(); });
    Goods() = Bread();
    Goods().Price = 1e300;
    ExpectError(err::BadPrice, "", [this] { obj_->WriteWare(); });
    obj_->GetMessage().Number = 70000;
    ExpectError(err::BadMessageNumber, "", [this] { obj_->WriteMessage(); });
    EXPECT_EQ(scale_->Written(), "");
    EXPECT_EQ(peer_.Connects(), connects);
  }
}

// A reply that is the answer to another read (a late one) never answers this one.
TEST_F(Cl5000Memory, ARecordOfAnotherPluIsNotTaken) {
  for (int32_t model : {kTcp, kSerial}) {
    SCOPED_TRACE(model);
    Start(model);
    scale_->read = {{RecordReply(7, cl5000::FieldBlocks(Bread(7)))}};
    Goods().PLU = 8;
    obj_->ReadWare();
    EXPECT_EQ(Goods().PLU, 8);
    EXPECT_EQ(scale_->Written(), Times(2, cl5000::ReadRequest(8)));
  }
}

// A reset in the middle of a request: the retry sends the whole request again on a new connection.
TEST_F(Cl5000Memory, RequestAfterAResetGoesWholeOnANewConnection) {
  Start(kTcp);
  Goods() = Bread();
  peer_.Push(MemoryPeer::Kind::Drop);
  obj_->WriteWare();
  EXPECT_EQ(peer_.Connects(), 2);
  EXPECT_EQ(scale_->WrittenOn(1), "");
  EXPECT_EQ(scale_->WrittenOn(2), cl5000::WriteRequest(Bread()));
}

// The serial line: a late reply to a failed attempt is taken off the line before the retry, so
// that the retry reads its own.
TEST_F(Cl5000Memory, SerialRetryWaitsOutTheLateReply) {
  Start(kSerial);
  scale_->write = {{kSilent, "W02:E99\n"}};
  Goods() = Bread();
  obj_->WriteWare();
  EXPECT_EQ(scale_->Written(), Times(2, cl5000::WriteRequest(Bread())));
  EXPECT_TRUE(peer_.Idle());
}

// The progress lines a clear keeps sending on the serial line never answer the next request.
TEST_F(Cl5000Memory, ProgressOfAClearIsNotAReply) {
  Start(kSerial);
  scale_->progress = {"C00A:10\n", "C00A:50\n", "W02:E99\n", "C00A:100\n"};
  obj_->ClearPLU();
  EXPECT_EQ(scale_->Written(), cl5000::ClearRequest());
  Goods() = Bread();
  obj_->WriteWare();
  obj_->ReadWeight();
  EXPECT_DOUBLE_EQ(obj_->GetWeight(), 1.0);
  EXPECT_EQ(scale_->Written(), cl5000::ClearRequest() + cl5000::WriteRequest(Bread()) + cl5000::StatusRequest());
}

// Bytes that wait on the line before a request never answer it.
TEST_F(Cl5000Memory, StaleBytesAreDroppedBeforeARequest) {
  for (int32_t model : {kTcp, kSerial}) {
    SCOPED_TRACE(model);
    Start(model);
    obj_->BeginAdd();
    peer_.Push(MemoryPeer::Kind::Stale, "W02:E99\nW=5.w=0\n");
    Goods() = Bread();
    obj_->WriteWare();
    peer_.Push(MemoryPeer::Kind::Stale, "W=5.w=0\n");
    obj_->ReadWeight();
    EXPECT_DOUBLE_EQ(obj_->GetWeight(), 1.0);
    obj_->EndAdd();
    EXPECT_TRUE(peer_.Idle());
  }
}

// Inside a batch or a report every operation, a weight, a status, a clear and a message included,
// goes over the one connection and leaves it for what follows.
TEST_F(Cl5000Memory, BatchAndReportKeepTheirConnection) {
  Start(kTcp);
  EXPECT_EQ(peer_.Connects(), 0);  // switching on makes no connection
  obj_->BeginAdd();
  Goods() = Bread(1);
  obj_->WriteWare();
  obj_->ReadWeight();
  obj_->GetStatus();
  obj_->GetMessage().Number = 1;
  obj_->WriteMessage();
  Goods() = Bread(2);
  obj_->WriteWare();
  obj_->EndAdd();
  EXPECT_EQ(peer_.Connects(), 1);
  EXPECT_EQ(scale_->WrittenOn(1).find(cl5000::WriteRequest(Bread(2))) != std::string::npos, true);

  obj_->BeginReport();
  Goods().PLU = 1;
  obj_->ReadWare();
  obj_->ReadWeight();
  Goods().PLU = 2;
  obj_->ReadWare();
  obj_->EndReport();
  EXPECT_EQ(peer_.Connects(), 2);

  // Outside, each operation has a connection of its own.
  obj_->ReadWeight();
  Goods() = Bread(3);
  obj_->WriteWare();
  EXPECT_EQ(peer_.Connects(), 4);
}

// A failed operation in a batch leaves a new connection for the next write: a late reply on the
// failed one could answer it.
TEST_F(Cl5000Memory, BatchGoesOnAfterAFailure) {
  Start(kTcp);
  obj_->BeginAdd();
  scale_->write = {{"W02:E99\n"}};
  Goods() = Bread(1);
  ExpectError(err::ScaleMemoryFull, "", [this] { obj_->WriteWare(); });
  Goods() = Bread(2);
  obj_->WriteWare();
  scale_->status = {{kSilent}};
  ExpectError(err::ScaleNotReady, "", [this] { obj_->ReadWeight(); });
  Goods() = Bread(3);
  obj_->WriteWare();
  obj_->EndAdd();
  EXPECT_EQ(peer_.Connects(), 3);
  EXPECT_EQ(scale_->WrittenOn(2), cl5000::WriteRequest(Bread(2)) + cl5000::StatusRequest());
  EXPECT_EQ(scale_->WrittenOn(3), cl5000::WriteRequest(Bread(3)));
}

// A write that goes out only in part: error 2010 with the bytes written; a request is retried,
// a clear is not.
TEST_F(Cl5000Memory, ShortWritesReportTheBytesWritten) {
  for (int32_t model : {kTcp, kSerial}) {
    SCOPED_TRACE(model);
    ShortLines lines(peer_, 4);
    Start(model, &lines);
    ExpectError(err::ScaleNotReady, "4" + Ru(" байт записано"), [this] { obj_->ClearPLU(); });
    EXPECT_EQ(scale_->Written(), "C00A");
    scale_->sent.clear();
    Goods() = Bread();
    ExpectError(err::ScaleNotReady, "4" + Ru(" байт записано"), [this] { obj_->WriteWare(); });
    EXPECT_EQ(scale_->Written(), Times(5, "W02A"));
    scale_->sent.clear();
    ExpectError(model == kTcp ? err::ScaleNotReady : err::ScaleNotReady, "4" + Ru(" байт записано"),
                [this] { obj_->GetStatus(); });
    EXPECT_EQ(scale_->Written(), "R45F");
  }
}

TEST_F(Cl5000Memory, EthernetWithoutAScale) {
  peer_.RefuseConnects = -1;
  Start(kTcp);
  EXPECT_TRUE(obj_->GetEnabled());
  const std::string noConnection = Ru("Нет связи (Не открыто соединение)");
  ExpectError(err::NoConnection, noConnection, [this] { obj_->GetStatus(); });
  Goods() = Bread();
  ExpectError(err::NoConnection, noConnection, [this] { obj_->WriteWare(); });
  EXPECT_EQ(scale_->Written(), "");
}

TEST_F(Cl5000Memory, AddressOfTheEthernetScale) {
  Start(kTcp);
  std::string s;
  obj_->GetScaleAddress(s);
  EXPECT_EQ(s, "10.0.0.5:20304");
  TVNScale& scale = obj_->GetScale();
  scale.SetScaleAddress("10.0.0.6:7");
  scale.GetScaleAddress(s);
  EXPECT_EQ(s, "10.0.0.6:7");
  EXPECT_TRUE(scale.GetConnected());
  ExpectError(err::IllegalValue, "", [&] { scale.SetScaleAddress("10.0.0.6:65536"); });
}

// What the family does not do: error 12 with nothing sent, or zeros for the totals.
TEST_F(Cl5000Memory, OtherOperationsKeepTheBaseBehaviour) {
  for (int32_t model : {kTcp, kSerial}) {
    SCOPED_TRACE(model);
    Start(model);
    TVNScale& scale = obj_->GetScale();
    EXPECT_EQ(scale.ClassName(), model == kTcp ? "TCASCL5000_TCP" : "TCASCL5000_RS");
    const std::vector<std::function<void()>> unsupported = {
        [&] { scale.WriteSpecialOffer(); }, [&] { scale.ClearAllTotal(); }, [&] { scale.ClearPLUTotal(); },
        [&] { scale.SetDate(); },           [&] { scale.SetTime(); },
        [&] {
          double w, p;
          int32_t q;
          scale.ReadGrandTotal(w, p, q);
        },
    };
    for (const auto& call : unsupported) ExpectError(12, "", call);
    double weight = 5, price = 5;
    int32_t count = 5;
    scale.ReadPLUTotal(8, weight, price, count);
    EXPECT_EQ(weight, 0);
    EXPECT_EQ(price, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(scale.WriteWareList(), 0);
    EXPECT_EQ(scale_->Written(), "");
  }
}

}  // namespace
}  // namespace vnkm
