// The ВПМ drivers over lines in memory, on injected time: a scale that answers from a script,
// every failure with its number and text within its time, stale and late replies, the batch's
// kept connection, and the values refused with nothing sent.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>

#include "comm/CUCommDevTCPClient.h"
#include "common/LogFixture.h"
#include "common/memory/MemoryLines.h"
#include "core/VNObject.h"
#include "core/vnScale.h"
#include "core/vnWare.h"
#include "drivers/vpm/VpmTestSupport.h"
#include "drivers/vpm/unt_CU_MASSAK_VPM.h"

namespace vnkm {
namespace {

using test::MemoryPeer;
using vpmtest::ExpectError;
using vpmtest::ToHex;
using vpmtest::X;

// The values double as the model numbers given to SetModel and as the parameter of the two-wire
// tests, so a Ware().Model read back can be compared with GetParam() directly.
constexpr int32_t kSerial = 15, kTcp = 16;
// In a script: the scale says nothing.
const std::string kSilent = "-";

// A frame is three header bytes, a two-byte length, the body and a two-byte check, so the body
// starts at 5 and is seven bytes shorter than the frame. F8 55 CE 01 00 42 00 00 gives the single
// byte 42. Neither the length nor the check is verified here, and anything under seven bytes gives
// an empty body.
std::string Body(const std::string& frame) { return frame.size() < 7 ? std::string() : frame.substr(5, frame.size() - 7); }

std::string Reply(const std::string& body) { return VPMFrame(body); }

// The good answer to the poll. Its body is the code 01 and 26 filler bytes, 27 in all, which is
// the 1B 00 in the length. The whole frame is 34 bytes, so the "answered short" case, which keeps
// 33, loses just the last check byte.
std::string Presence() {
  const std::string body = X("01") + std::string(26, '\x22');
  return X("F8 55 CE 1B 00") + body + VPMWordToStr(VPMCRC16(vpm::Span(body)));
}

// Packet n, counted from 1, carries up to 1024 bytes of the file from offset (n - 1) * 1024. For a
// file of 1500 bytes packet 2 holds the last 476. An n whose offset lies past the end makes substr
// throw, while packet 1 of an empty file is valid and carries no data.
std::string Packet(const std::string& file, int n, int total) {
  const std::string data = file.substr(static_cast<size_t>(n - 1) * 1024, 1024);
  // Eight bytes stand before the data: the code 45, a 01, then the total, the packet number and
  // the data size as words. The faulty replies in the table are written by hand to this layout.
  std::string body = X("45 01") + VPMWordToStr(static_cast<uint16_t>(total)) + VPMWordToStr(static_cast<uint16_t>(n)) +
                     VPMWordToStr(static_cast<uint16_t>(data.size())) + data;
  return Reply(body);
}

// Apart from the PLU and the package type the records are alike, so a test that must tell records
// apart has to do it by those two.
TVNCustomWareRec Goods(int32_t plu, int32_t packageType = 0) {
  TVNCustomWareRec r;
  r.PLU = plu;
  r.PackageType = packageType;
  r.Price = 12.34;
  r.Tare = 0.05;
  r.ShelfLife = 5;
  r.GroupCode = 7;
  r.LabelFont = 2;
  r.ExtraText = "EX";
  r.Name1 = test::Ru("Хлеб");
  r.Name2 = "N2";
  return r;
}

// Records are appended in the order given, so comparing with this string checks the order and
// completeness of what was sent as well as its content.
std::string FileOf(const std::vector<TVNCustomWareRec>& records) {
  TVPMFile file;
  for (const auto& r : records) file.AddWare(r);
  return file.Data();
}

// A scale at the far end: each request answered as a good scale does, unless the script for its
// code has an answer in front (kSilent: none). Every request body is noted.
class ScriptedScale {
 public:
  // The hook keeps a pointer to this object, so the scale must stay where it was built and be
  // destroyed before the peer it refers to.
  explicit ScriptedScale(MemoryPeer& peer) : peer_(peer) {
    peer_.OnWrite = [this](const std::string& bytes) { Heard(bytes); };
  }
  // Clears whatever hook the peer holds at that moment, even one that a newer scale has installed.
  // Start depends on this when it replaces a scale.
  ~ScriptedScale() { peer_.OnWrite = nullptr; }

  // One queue for each request code. An entry serves a single request of that code, and once the
  // queue is empty the good answers come back by themselves.
  std::map<uint8_t, std::deque<std::string>> script;
  std::vector<std::string> heard;  // request bodies
  std::string file;                // the scale's goods file
  // Grows with every file packet heard, also one whose answer the script spoils or refuses, so a
  // file sent twice appears here twice. Tests that want only the last attempt clear it first.
  std::string written;             // what the packets wrote
  // Runs before the answer is sent, which lets a case change the peer while the driver is still
  // waiting.
  std::function<void(const std::string& body)> onRequest;
  // After the answer went.
  std::function<void(const std::string& body)> afterReply;

  // Compares the first body byte only, so single records and file packets, which share the write
  // code, are counted together.
  int Count(uint8_t code) const {
    int n = 0;
    for (const auto& b : heard)
      if (!b.empty() && static_cast<uint8_t>(b[0]) == code) ++n;
    return n;
  }

 private:
  // The order matters: the request is noted, onRequest runs, the good answer is prepared, the
  // script may replace it, the answer goes out, and afterReply runs last. Bytes pushed from
  // afterReply therefore arrive behind the answer.
  void Heard(const std::string& frame) {
    const std::string body = Body(frame);
    heard.push_back(body);
    if (onRequest) onRequest(body);
    // A frame too short to have a body gets a code no case handles, so it is noted in heard but
    // not answered.
    const uint8_t code = body.empty() ? 0xFF : static_cast<uint8_t>(body[0]);
    std::string answer;
    switch (code) {
      case 0x00: answer = Presence(); break;
      case vpm::kStatus: answer = Reply(X("40")); break;
      case vpm::kClear: answer = Reply(X("41")); break;
      case vpm::kWrite:
        // Only a body with 01 in its second byte and more than the eight header bytes counts as a
        // file packet. What follows the header is the file data.
        if (body.size() > 8 && body[1] == 0x01) written += body.substr(8);
        answer = Reply(X("42"));
        break;
      case vpm::kRead: {
        // The wanted packet number is a word at offset 4, low byte first. The bytes go through
        // uint8_t because a plain char may be signed and would spread its sign into the result.
        const int n = static_cast<uint8_t>(body[4]) | static_cast<uint8_t>(body[5]) << 8;
        // Rounds up to whole packets: 1500 bytes give 2523 / 1024 = 2, exactly 1024 give 1, and an
        // empty file gives 0.
        const int total = static_cast<int>((file.size() + 1023) / 1024);
        answer = Packet(file, n, total);
        break;
      }
      // Leaves the function altogether, so for other codes neither a scripted answer nor
      // afterReply is used.
      default: return;
    }
    auto& queue = script[code];
    if (!queue.empty()) {
      answer = queue.front();
      queue.pop_front();
    }
    if (answer != kSilent) peer_.Reply(answer);
    if (afterReply) afterReply(body);
  }

  MemoryPeer& peer_;
};

// Joins the driver object to a scripted scale through lines in memory. A request the driver writes
// reaches the peer, whose hook calls the scale, and the scale's reply is queued on the same peer
// for the driver to read. Time comes from the injected clock, so waits of many seconds cost
// nothing.
class VpmMemory : public test::ProcessLogTest {
 protected:
  void TearDown() override {
    // The driver goes first, while the peer and the scale it may still write to are alive, and
    // both go before the base fixture is taken down.
    obj_.reset();
    scale_.reset();
    test::ProcessLogTest::TearDown();
  }

  // May be called again within a test, and each call begins with a new driver and a new scale on
  // the same peer.
  void Start(int32_t model) {
    obj_.reset();
    // The old scale has to be gone before the new one is made. With a plain assignment the new
    // scale would install its hook first, and the old one's destructor would then remove it,
    // leaving every request unanswered.
    scale_.reset();
    scale_ = std::make_unique<ScriptedScale>(peer_);
    obj_ = std::make_unique<TVNObj>(nullptr, nullptr, &lines_);
    obj_->SetModel(model);
    obj_->SetPortNumber(model == kTcp ? 99 : 1);
    if (model == kTcp) obj_->SetScaleAddress("10.0.0.5:5001");
    obj_->SetEnabled(-1);
    // Whatever switching on may have sent is forgotten, so the counts and the written bytes belong
    // to the test's own operations.
    scale_->heard.clear();
    peer_.ClearWritten();
  }

  void Set(const TVNCustomWareRec& r) { obj_->GetWare().Rec() = r; }
  TVNCustomWareRec& Ware() { return obj_->GetWare().Rec(); }
  void Write(const TVNCustomWareRec& r) {
    Set(r);
    obj_->WriteWare();
  }
  // Clearing the record first makes sure that the fields checked afterwards come from the driver
  // and not from the last write.
  void Read(int32_t plu) {
    obj_->GetWare().Clear();
    obj_->GetWare().SetPLU(plu);
    obj_->ReadWare();
  }
  uint64_t Elapsed(const std::function<void()>& call) {
    const uint64_t start = clock_.Ticks();
    call();
    return clock_.Ticks() - start;
  }

  test::ManualClock clock_;
  MemoryPeer peer_;
  // Built from peer_, which must therefore be declared above it. The driver object gets a pointer
  // to it and is declared last, so it is destroyed first.
  test::MemoryLines lines_{peer_};
  std::unique_ptr<ScriptedScale> scale_;
  std::unique_ptr<TVNObj> obj_;
};

// --- the failures, each with its number, text and time ---

struct FaultCase {
  const char* what;
  int32_t model;
  const char* operation;  // status, write, file, read, clear
  // Applied after Start, so it affects the operation under test and not the switching on.
  std::function<void(ScriptedScale&, MemoryPeer&)> script;
  int error;
  const char* text;  // the whole text, UTF-8; empty: the number only
  // An upper limit, not an exact time. 0 means that the failure must come without any waiting at
  // all.
  uint64_t maxMs;    // on the injected clock
  int requests;      // requests of the operation's own kind that went out (-1: not counted)
};

// Found by GoogleTest when it prints a parameter, so a failed case shows its description instead
// of the raw bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.what; }

class VpmFaults : public VpmMemory, public testing::WithParamInterface<FaultCase> {};

// Both "write" and "file" fall through to the write code. The poll has no entry, so a case that
// fails at the poll expects 0 requests of its own kind.
uint8_t OperationCode(const std::string& op) {
  if (op == "status") return vpm::kStatus;
  if (op == "clear") return vpm::kClear;
  if (op == "read") return vpm::kRead;
  return vpm::kWrite;
}

const char* kNotReady = "Весы не готовы к обмену информацией";
const char* kHeader = "Получен неверный идентификатор заголовка пакета";
const char* kReceive = "Ошибка при получении данных";

// The rows also fix which failures are retried. A serial write answered with a wrong check goes
// out five times within 20000 ms and ends in 2010, while one that gets no answer goes out once and
// ends in 2012 within 1000 ms. A refusal, code 43, ends at once in 2037 and is not repeated.
std::vector<FaultCase> Cases() {
  using S = ScriptedScale&;
  using P = MemoryPeer&;
  // Makes a script step that queues the answers for one code. The code and the answers are
  // captured by value because the step runs long after this function has returned.
  auto on = [](uint8_t code, std::vector<std::string> answers) {
    return [code, answers](S s, P) {
      for (const auto& a : answers) s.script[code].push_back(a);
    };
  };
  // The code 42 is the right one for a write and only the two check bytes are wrong, so a driver
  // that skipped the check would take it as success.
  const std::string badCrc = X("F8 55 CE 01 00 42 00 00");
  const std::string bad5(5, 'x');
  // One bad answer for each of the five attempts. With four, the fifth request would get the good
  // default answer and the operation would succeed.
  auto five = [](const std::string& a) { return std::vector<std::string>(5, a); };
  std::vector<FaultCase> cases = {
      // Serial.
      {"serial status unanswered", kSerial, "status", on(0x80, {kSilent}), 2012, kHeader, 1000, 1},
      {"serial status with a foreign header", kSerial, "status", on(0x80, {X("F8 55 CF 01 00 40 40 00")}), 2012,
       kHeader, 1000, 1},
      {"serial status with a wrong code", kSerial, "status", on(0x80, {Reply(X("41"))}), 2010, kNotReady, 0, 1},
      {"serial status with a wrong check", kSerial, "status", on(0x80, {X("F8 55 CE 01 00 40 41 00")}), 2010,
       kNotReady, 0, 1},
      {"serial status cut after its length", kSerial, "status", on(0x80, {X("F8 55 CE 01 00")}), 2010, kNotReady,
       2000, 1},
      {"serial status of no body", kSerial, "status", on(0x80, {X("F8 55 CE 00 00 00 00")}), 2010, kNotReady, 0, 1},
      {"serial reply longer than the buffer", kSerial, "status", on(0x80, {X("F8 55 CE 01 08")}), 2012,
       "Размер считываемого буфера не соответствует допустимому для данного оборудования", 0, 1},
      {"serial write refused", kSerial, "write", on(0x82, {Reply(X("43"))}), 2037, "Ошибка записи. Повторите с начала",
       0, 1},
      {"serial write with a wrong check five times", kSerial, "write", on(0x82, five(badCrc)), 2010, kNotReady, 20000,
       5},
      {"serial write unanswered is not retried", kSerial, "write", on(0x82, {kSilent}), 2012, kHeader, 1000, 1},
      {"serial file packet refused", kSerial, "file", on(0x82, {Reply(X("42")), Reply(X("43"))}), 2037, "", 0, 2},
      {"serial file with wrong codes five times", kSerial, "file", on(0x82, five(Reply(X("40")))), 2010, kNotReady,
       20000, 5},
      {"serial goods file not sent", kSerial, "read", on(0x85, five(Reply(X("46")))), 2010,
       "Весы не готовы к обмену информацией (Запись файла передать невозможно)", 20000, 5},
      {"serial packet with more data than its body", kSerial, "read",
       on(0x85, {Reply(X("45 01 01 00 01 00 09 00 AA"))}), 2012, kReceive, 0, 1},
      {"serial file that ends inside a record", kSerial, "read",
       on(0x85, {Reply(X("45 01 01 00 01 00 04 00 01 00 00 00"))}), 2012, kReceive, 0, 1},
      {"serial clear unconfirmed", kSerial, "clear", on(0x81, {kSilent}), 2012, kHeader, 1000, 1},
      {"serial clear answered otherwise", kSerial, "clear", on(0x81, {Reply(X("40"))}), 2010, kNotReady, 0, 1},
      // Ethernet.
      {"poll unanswered", kTcp, "status", on(0x00, {kSilent}), 2010, kNotReady, 1000, 0},
      {"poll answered by a wrong code", kTcp, "status",
       on(0x00, {X("F8 55 CE 1B 00 02") + std::string(28, '\0')}), 2010, kNotReady, 0, 0},
      {"poll answered short", kTcp, "status", on(0x00, {Presence().substr(0, 33)}), 2010, kNotReady, 0, 0},
      {"UDP socket that does not open", kTcp, "status", [](S, P p) { p.RefuseConnects = -1; }, 1,
       "Нет связи ( Не открыто соединение )", 12000, 0},
      {"TCP connection refused", kTcp, "status",
       [](S s, P p) { s.onRequest = [&p](const std::string& b) { if (b == X("00")) p.RefuseConnects = -1; }; }, 1, "",
       30000, 0},
      {"TCP status with a foreign header", kTcp, "status", on(0x80, {X("F8 55 CF 01 00 40 40 00")}), 2012, kHeader, 0,
       1},
      {"TCP reply longer than the buffer", kTcp, "status", on(0x80, {X("F8 55 CE 01 08")}), 2012, kReceive, 0, 1},
      {"TCP status unanswered", kTcp, "status", on(0x80, {kSilent}), 2012, kReceive, 6000, 1},
      {"TCP status with a wrong code", kTcp, "status", on(0x80, {Reply(X("42"))}), 2010, kNotReady, 0, 1},
      {"TCP write refused", kTcp, "write", on(0x82, {Reply(X("43"))}), 2037, "", 0, 1},
      {"TCP write with a wrong check five times", kTcp, "write", on(0x82, five(badCrc)), 2010, kNotReady, 0, 5},
      {"TCP goods file not sent", kTcp, "read", on(0x85, five(Reply(X("46")))), 2010,
       "Весы не готовы к обмену информацией (Запись файла передать невозможно)", 0, 5},
      {"TCP later packet of another number", kTcp, "read",
       [](S s, P) {
         // With 1500 bytes the file needs two packets, so there is a later packet to get wrong.
         s.file = std::string(1500, '\0');
         for (int i = 0; i < 5; ++i) {
           // In each attempt packet 1 answers the first request properly and then also the request
           // for packet 2. Five attempts of two requests make the 10 expected.
           s.script[0x85].push_back(Packet(s.file, 1, 2));
           s.script[0x85].push_back(Packet(s.file, 1, 2));
         }
       },
       2010, kNotReady, 0, 10},
      {"TCP clear answered otherwise", kTcp, "clear", on(0x81, {Reply(X("40"))}), 2010, kNotReady, 0, 1},
      {"serial line gone at the status", kSerial, "status", [](S, P p) { p.Push(MemoryPeer::Kind::Drop); }, 1,
       "Нет связи", 0, 0},
      {"TCP connection dropped at the first write", kTcp, "status",
       [](S s, P p) {
         // The drop is queued once the poll has been answered, so the presence check passes and
         // the failure falls on the first write over TCP. No status request is heard, hence the 0.
         s.afterReply = [&p](const std::string& b) {
           if (b == X("00")) p.Push(MemoryPeer::Kind::Drop);
         };
       },
       2011, "Ошибка при передаче данных", 0, 0},
  };
  return cases;
}

// Runs one row: the script is put in place on a started driver, the operation is carried out, and
// the error, the elapsed time and the number of requests are compared with the row.
TEST_P(VpmFaults, FailsWithItsErrorInItsTime) {
  const FaultCase& c = GetParam();
  Start(c.model);
  c.script(*scale_, peer_);
  const std::string op = c.operation;
  // The record for the "write" operation. The "file" operation sets its own records.
  Set(Goods(5));
  uint64_t ms = 0;
  ExpectError(c.error, c.text, [&] {
    ms = 0;
    const uint64_t start = clock_.Ticks();
    // The time has to be taken where the exception passes, since ExpectError receives it outside
    // this block. Rethrowing leaves the error unchanged for that check.
    try {
      if (op == "status") obj_->GetStatus();
      if (op == "write") obj_->WriteWare();
      if (op == "clear") obj_->ClearPLU();
      if (op == "read") obj_->BeginReport();
      if (op == "file") {
        // With clearing on, a batch is collected and sent as one goods file by EndAdd. Forty
        // records need more than one packet, which the case that refuses the second packet depends
        // on.
        obj_->SetClearScale(true);
        obj_->BeginAdd();
        for (int plu = 1; plu <= 40; ++plu) Write(Goods(plu));
        obj_->EndAdd();
      }
    } catch (...) {
      ms = clock_.Ticks() - start;
      throw;
    }
  });
  EXPECT_LE(ms, c.maxMs);
  if (c.requests >= 0) {
    EXPECT_EQ(scale_->Count(OperationCode(op)), c.requests);
  }
  obj_->ClearOutput();
}


// No name generator is given, so the tests are numbered in table order and a row inserted in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, VpmFaults, testing::ValuesIn(Cases()));

// --- behaviour on both wires ---

class VpmBoth : public VpmMemory, public testing::WithParamInterface<int32_t> {};
INSTANTIATE_TEST_SUITE_P(Wires, VpmBoth, testing::Values(kSerial, kTcp),
                         [](const testing::TestParamInfo<int32_t>& i) { return i.param == kSerial ? "Serial" : "Tcp"; });

TEST_P(VpmBoth, SingleRecordGoesAsItsFrame) {
  Start(GetParam());
  peer_.Push(MemoryPeer::Kind::Stale, Reply(X("43")));  // left over from before: never the answer
  Write(Goods(5, 1));
  std::string frame;
  VPMWareFrame(Goods(5, 1), frame);
  // The write must be the last request heard, after any poll or status exchange that precedes it.
  EXPECT_EQ(scale_->heard.back(), Body(frame));
  EXPECT_EQ(scale_->Count(vpm::kWrite), 1);
  EXPECT_TRUE(peer_.Idle());
}

TEST_P(VpmBoth, ReportReadsTheFileAndAnswersFromIt) {
  Start(GetParam());
  // Three package types go into the file, but only 1 comes back as itself: 2 and 0 are both read
  // as 0.
  scale_->file = FileOf({Goods(5, 1), Goods(6, 2), Goods(7, 0)});
  obj_->BeginReport();
  Read(5);
  EXPECT_EQ(Ware().PackageType, 1);
  EXPECT_DOUBLE_EQ(Ware().Price, 12.34);
  EXPECT_DOUBLE_EQ(Ware().Tare, 0.05);
  EXPECT_EQ(Ware().ShelfLife, 5);
  EXPECT_EQ(Ware().GroupCode, 7);
  EXPECT_EQ(Ware().LabelFont, 2);
  // The two characters written come back filled with spaces to four.
  EXPECT_EQ(Ware().ExtraText, "EX  ");
  EXPECT_EQ(Ware().Name1, test::Ru("Хлеб"));
  EXPECT_EQ(Ware().Name2, "N2");
  EXPECT_EQ(Ware().Model, GetParam());
  Read(6);
  EXPECT_EQ(Ware().PackageType, 0);
  Read(7);
  EXPECT_EQ(Ware().PackageType, 0);
  ExpectError(2001, "Неверный номер PLU (99)", [&] { Read(99); });
  obj_->EndReport();
  // The wires differ once the report has ended. The serial driver refuses a read as out of order,
  // while the TCP driver goes on answering from the goods it read.
  if (GetParam() == kSerial) {
    ExpectError(10, "Неправильная последовательность операций", [&] { Read(5); });
  } else {
    Read(5);  // the goods read last
    EXPECT_EQ(Ware().PackageType, 1);
  }
}

// The serial driver reports a wrong order of operations and the TCP driver an unknown PLU. Neither
// asks the scale.
TEST_P(VpmBoth, ReadBeforeAnyReport) {
  Start(GetParam());
  if (GetParam() == kSerial) {
    ExpectError(10, "", [&] { Read(5); });
  } else {
    ExpectError(2001, "", [&] { Read(5); });
  }
  EXPECT_TRUE(peer_.Written().empty());
}

TEST_P(VpmBoth, FileOfAnyPacketCountIsReadWhole) {
  struct Case {
    int records;
    int requests;
  };
  // An empty file still costs one request, since only the reply tells that there are no packets.
  // Forty records take three requests, and reading the last of them shows that the final packet
  // was used.
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{40, 3}}) {
    Start(GetParam());
    std::vector<TVNCustomWareRec> records;
    for (int i = 0; i < c.records; ++i) records.push_back(Goods(100 + i));
    scale_->file = FileOf(records);
    obj_->BeginReport();
    EXPECT_EQ(scale_->Count(vpm::kRead), c.requests) << c.records;
    if (c.records > 0) {
      Read(100 + c.records - 1);
      EXPECT_EQ(Ware().PLU, 100 + c.records - 1);
    }
  }
}

TEST_P(VpmBoth, BatchGoesAsOneGoodsFile) {
  Start(GetParam());
  obj_->SetClearScale(true);
  // With clearing on, a single write outside a batch is refused before anything is sent.
  ExpectError(12, "Не поддерживается в данной версии оборудования", [&] { Write(Goods(1)); });
  EXPECT_TRUE(peer_.Written().empty());
  obj_->BeginAdd();
  obj_->EndAdd();  // nothing queued, nothing sent
  EXPECT_TRUE(peer_.Written().empty());
  obj_->BeginAdd();
  std::vector<TVNCustomWareRec> records;
  for (int plu = 1; plu <= 30; ++plu) {
    records.push_back(Goods(plu));
    Write(records.back());
  }
  // Inside the batch the writes are only collected. The requests appear at EndAdd, two for thirty
  // records.
  EXPECT_EQ(scale_->Count(vpm::kWrite), 0);
  obj_->EndAdd();
  EXPECT_TRUE(scale_->written == FileOf(records));
  EXPECT_EQ(scale_->Count(vpm::kWrite), 2);
}

// A wrong check on the second packet starts the file again from the first.
TEST_P(VpmBoth, RetriedFileStartsFromItsFirstPacket) {
  Start(GetParam());
  // The first packet is accepted and the second gets a wrong check. The queue is then empty, so
  // the repeated file meets good answers.
  scale_->script[vpm::kWrite] = {Reply(X("42")), X("F8 55 CE 01 00 42 00 00")};
  obj_->SetClearScale(true);
  obj_->BeginAdd();
  std::vector<TVNCustomWareRec> records;
  for (int plu = 1; plu <= 30; ++plu) {
    records.push_back(Goods(plu));
    Write(records.back());
  }
  obj_->EndAdd();
  // Byte 4 of a write body is the low byte of the packet number, which is enough for a file this
  // short.
  std::vector<int> packets;
  for (const auto& b : scale_->heard)
    if (!b.empty() && static_cast<uint8_t>(b[0]) == vpm::kWrite) packets.push_back(static_cast<uint8_t>(b[4]));
  EXPECT_EQ(packets, (std::vector<int>{1, 2, 1, 2}));
  const std::string file = FileOf(records);
  // The scale noted the second packet before its answer was spoiled, so both passes are there in
  // full.
  EXPECT_TRUE(scale_->written == file + file);
}

// The batch stays for another try when its file was refused.
TEST_P(VpmBoth, RefusedFileLeavesTheBatch) {
  Start(GetParam());
  scale_->script[vpm::kWrite] = {Reply(X("43"))};
  obj_->SetClearScale(true);
  obj_->BeginAdd();
  Write(Goods(1));
  ExpectError(2037, "", [&] { obj_->EndAdd(); });
  // The refused packet was noted too and has to be dropped, or the comparison below would see the
  // file twice.
  scale_->written.clear();
  // No BeginAdd and no Write come before this call, so the record can only come from the batch
  // that was kept.
  obj_->EndAdd();
  EXPECT_TRUE(scale_->written == FileOf({Goods(1)}));
}

// The late answer of a failed attempt never answers the next one.
TEST_P(VpmBoth, LateReplyNeverAnswersTheRetry) {
  Start(GetParam());
  // The wrong check causes a retry, and the retry is refused. If the late 42 were taken as its
  // answer, the write would succeed and no 2037 would come.
  scale_->script[vpm::kWrite] = {X("F8 55 CE 01 00 42 00 00"), Reply(X("43"))};
  bool once = false;
  scale_->afterReply = [&](const std::string& body) {
    // Only the first write gets a late answer. Without the flag the refused retry would leave one
    // behind as well.
    if (static_cast<uint8_t>(body[0]) != vpm::kWrite || once) return;
    once = true;
    // Still on its way when the driver gives up on the attempt.
    peer_.Push(GetParam() == kSerial ? MemoryPeer::Kind::Data : MemoryPeer::Kind::Stale, Reply(X("42")));
  };
  ExpectError(2037, "", [&] { Write(Goods(5)); });
  EXPECT_EQ(scale_->Count(vpm::kWrite), 2);
}

// Values that do not fit are refused before anything goes to the scale.
TEST_P(VpmBoth, ValuesThatDoNotFitSendNothing) {
  Start(GetParam());
  TVNCustomWareRec r = Goods(5);
  r.Price = std::numeric_limits<double>::quiet_NaN();
  ExpectError(2028, "", [&] { Write(r); });
  r = Goods(5);
  // More than the 65535 that a 16-bit word can hold.
  r.GroupCode = 70000;
  ExpectError(6, "", [&] { Write(r); });
  obj_->SetClearScale(true);
  obj_->BeginAdd();
  r = Goods(5);
  // In a batch the value is refused by the Write itself and the record is not queued, so the
  // EndAdd below has nothing to send.
  r.ShelfLife = -1;
  ExpectError(2024, "", [&] { Write(r); });
  obj_->EndAdd();
  EXPECT_TRUE(peer_.Written().empty());
  EXPECT_EQ(peer_.Connects(), 0);
}

TEST_P(VpmBoth, OperationsTheScaleLacks) {
  Start(GetParam());
  TVNScale& scale = obj_->GetScale();
  // Only the refusal is checked, so one variable serves for several outputs.
  int32_t i = 0;
  double d = 0;
  std::u16string text;
  const std::function<void()> calls[] = {
      [&] { scale.GetDeviceMetrics(i, i, i, i, i, i, i, i, text); },
      [&] { obj_->WriteMessage(); },
      [&] { scale.ReadGrandTotal(d, d, i); },
      [&] { obj_->ClearAllTotal(); },
      [&] { obj_->ClearPLUTotal(); },
      [&] { obj_->SetDate(); },
      [&] { obj_->SetTime(); },
      [&] { obj_->WriteSpecialOffer(); },
  };
  for (const auto& call : calls) ExpectError(12, "Не поддерживается в данной версии оборудования", call);
  EXPECT_TRUE(peer_.Written().empty());
}

TEST_P(VpmBoth, WeightIsZeroAfterTheStatus) {
  Start(GetParam());
  // The starting values are not zero, so the zeros must have been put there by the call.
  double w = 1, u = 1, t = 1;
  obj_->GetScale().ReadWeight(w, u, t);
  EXPECT_EQ(w + u + t, 0);
  EXPECT_EQ(scale_->Count(vpm::kStatus), 1);
  // A wrong status code must fail the weighing, which shows that the status answer is really
  // examined.
  scale_->script[vpm::kStatus] = {Reply(X("41"))};
  ExpectError(2010, "", [&] { obj_->GetScale().ReadWeight(w, u, t); });
}

TEST_P(VpmBoth, ClearIsConfirmed) {
  Start(GetParam());
  obj_->ClearPLU();
  std::string frame;
  VPMClearFrame(frame);
  EXPECT_EQ(scale_->Count(vpm::kClear), 1);
  // The frame is searched for within the written bytes because other requests, such as the poll on
  // TCP, go out in the same operation.
  EXPECT_NE(peer_.Written().find(frame), std::string::npos);
}

// --- the Ethernet connection ---

class VpmTcp : public VpmMemory {};

// GetConnected is already true although no connection has been made, so it cannot be used to tell
// whether a socket is open.
TEST_F(VpmTcp, SwitchingOnSendsNothing) {
  Start(kTcp);
  EXPECT_EQ(peer_.Connects(), 0);
  EXPECT_TRUE(obj_->GetScale().GetConnected());
  std::string address;
  obj_->GetScaleAddress(address);
  EXPECT_EQ(address, "10.0.0.5:5001");
}

TEST_F(VpmTcp, PortThatIsNoNumber) {
  Start(kTcp);
  // The host is replaced, but the port that cannot be read as a number leaves 5001 in the address
  // given back.
  obj_->GetScale().SetScaleAddress("10.0.0.7:50x");
  std::string address;
  obj_->GetScaleAddress(address);
  EXPECT_EQ(address, "10.0.0.7:5001");
  // The poll goes to the port as written, which opens no socket.
  ExpectError(1, "Нет связи ( Не открыто соединение )", [&] { obj_->GetStatus(); });
}

TEST_F(VpmTcp, OneConnectionPerOperation) {
  Start(kTcp);
  obj_->GetStatus();
  Write(Goods(1));
  obj_->ClearPLU();
  // A poll and a connection each.
  EXPECT_EQ(peer_.Connects(), 6);
  EXPECT_EQ(scale_->Count(0x00), 3);
}

// Everything between BeginAdd and EndAdd uses the one connection, a status or a clear included,
// each write with its own status exchange before it.
TEST_F(VpmTcp, BatchKeepsItsConnection) {
  Start(kTcp);
  // Clearing is off here, so each Write goes to the scale at once instead of waiting for EndAdd.
  obj_->BeginAdd();
  Write(Goods(1));
  obj_->GetStatus();
  peer_.Push(MemoryPeer::Kind::Stale, Reply(X("43")));  // late bytes on the kept connection
  Write(Goods(2));
  obj_->ClearPLU();
  Write(Goods(3));
  obj_->EndAdd();
  // One for the poll and one for the TCP connection that carries all the rest.
  EXPECT_EQ(peer_.Connects(), 2);
  std::string codes;
  for (const auto& b : scale_->heard) codes += ToHex(b.substr(0, 1)) + " ";
  // In order: the poll, the first write with its status, the status asked for, the second write
  // with its status, the clear with its status, and the third write with its status.
  EXPECT_EQ(codes, "00 80 82 80 80 82 80 81 80 82 ");
}

TEST_F(VpmTcp, BatchConnectionThatBrokeIsMadeAgain) {
  Start(kTcp);
  obj_->BeginAdd();
  Write(Goods(1));
  // The far end closes between two writes of the batch. The second write must notice it and
  // connect again without reporting an error.
  peer_.Push(MemoryPeer::Kind::Close);
  Write(Goods(2));
  obj_->EndAdd();
  EXPECT_EQ(scale_->Count(vpm::kWrite), 2);
}

// Windows Sockets start before the first socket; a start that fails opens none.
TEST_F(VpmTcp, FailedSocketStartOpensNothing) {
  Start(kTcp);
  // Takes back an earlier start, so that the next operation has to start the sockets again and
  // meets the failing call.
  WinsockCleanup();
  const WinsockCalls old = SetWinsockCalls({[] { return 10091; }, [] {}});
  ExpectError(1, "", [&] { obj_->GetStatus(); });
  // The working calls must be back before the last GetStatus, which shows that a failed start is
  // tried again and not remembered. They are process-wide, so later tests depend on this too.
  SetWinsockCalls(old);
  EXPECT_EQ(peer_.Connects(), 0);
  EXPECT_TRUE(peer_.Written().empty());
  obj_->GetStatus();
}

}  // namespace
}  // namespace vnkm
