// The ACOM NETS drivers over lines in memory, on injected time: every failure the drivers know,
// with its number, text and time, against a scale that answers from a script; stale bytes; and
// connections that break in the middle of a write.

#include <gtest/gtest.h>

#include <deque>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include "common/LogFixture.h"
#include "common/memory/MemoryLines.h"
#include "core/VNObject.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/acom/AcomNetsCodec.h"
#include "drivers/acom/AcomTestSupport.h"
#include "drivers/acom/vnScale_ACOM_NETS.h"
#include "drivers/acom/vnScale_ACOM_NETS_TCP.h"
#include "emulators/Emulator.h"
#include "platform/Socket.h"

namespace vnkm {
namespace {

using namespace acomtest;
using emu::Hex;
using test::MemoryPeer;
using test::Ru;

constexpr int32_t kTcp = 6, kSerial = 7;
// No answer: the line stays silent.
const std::string kSilent = "-";

std::string Times(int n, const std::string& s) {
  std::string all;
  for (int i = 0; i < n; ++i) all += s;
  return all;
}

TVNCustomWareRec Bread() {
  TVNCustomWareRec r;
  r.PLU = 8;
  r.Price = 2.5;
  r.Name1 = Ru("Хлеб");
  return r;
}

// PLU 8's record as each wire carries it.
std::string BreadText(acom::Align align) { return acom::RecordText(Bread(), align); }

// A scale at the far end of the memory line, answering each write from its queues: an ENQ, a
// frame to carry out (a write, a clear, an end of work), a read request; an empty queue answers as
// a good scale does, kSilent not at all. After its reply to a read the scale answers the driver's
// ACK with EOT, and on Ethernet the EOT that follows with ACK.
class ScriptedScale {
 public:
  struct Sent {
    int connection;
    std::string bytes;
  };

  ScriptedScale(MemoryPeer& peer, bool ethernet) : peer_(peer), ethernet_(ethernet) {
    peer_.OnWrite = [this](const std::string& bytes) { Heard(bytes); };
  }
  ~ScriptedScale() { peer_.OnWrite = nullptr; }

  std::deque<std::string> handshake, answer, reply, afterAck;
  std::vector<Sent> sent;

  // A whole read reply for a record text.
  std::string Reply(const std::string& text) const {
    if (ethernet_) return acom::EthernetFrame("16", "00" + text);
    char length[4];
    std::snprintf(length, sizeof length, "%3u", static_cast<unsigned>(text.size()));
    return ESC + "50" + length + text + acom::SerialCheck(text) + CR;
  }

  std::string Written() const {
    std::string all;
    for (const auto& s : sent) all += s.bytes;
    return all;
  }
  std::string WrittenOn(int connection) const {
    std::string all;
    for (const auto& s : sent)
      if (s.connection == connection) all += s.bytes;
    return all;
  }

 private:
  void Heard(const std::string& bytes) {
    sent.push_back({peer_.Connects(), bytes});
    const char first = bytes.empty() ? 0 : bytes[0];
    if (bytes == ENQ) {
      Say(handshake, ACK);
    } else if (first == STX[0] || first == ESC[0]) {
      const bool read = ethernet_ ? bytes.substr(4, 2) == "16" : bytes.substr(1, 2) == "50";
      if (read) {
        Say(reply, Reply(acom::RecordText(Bread(), ethernet_ ? acom::Align::Right : acom::Align::Left)));
        replied_ = true;
      } else {
        Say(answer, ACK);
      }
    } else if (bytes == ACK && replied_) {
      Say(afterAck, EOT);
      acked_ = true;
      replied_ = false;
    } else if (bytes == EOT && acked_ && ethernet_) {
      peer_.Reply(ACK);
      acked_ = false;
    }
  }

  void Say(std::deque<std::string>& queue, const std::string& otherwise) {
    std::string what = otherwise;
    if (!queue.empty()) {
      what = queue.front();
      queue.pop_front();
    }
    if (what != kSilent) peer_.Reply(what);
  }

  MemoryPeer& peer_;
  bool ethernet_;
  bool replied_ = false, acked_ = false;
};

class AcomMemory : public test::ProcessLogTest {
 protected:
  void SetUp() override { test::ProcessLogTest::SetUp(); }
  void TearDown() override {
    obj_.reset();
    scale_.reset();
    test::ProcessLogTest::TearDown();
  }

  void Start(int32_t model, TLines* lines = nullptr) {
    ethernet_ = model == kTcp;
    obj_.reset();
    scale_.reset();
    scale_ = std::make_unique<ScriptedScale>(peer_, ethernet_);
    obj_ = std::make_unique<TVNObj>(nullptr, nullptr, lines ? lines : &lines_);
    obj_->SetModel(model);
    obj_->SetPortNumber(ethernet_ ? 99 : 1);
    if (ethernet_) obj_->SetScaleAddress("10.0.0.5:5000");
    obj_->SetEnabled(-1);
    scale_->sent.clear();
    pauses_.ClearPauses();
  }

  TVNCustomWareRec& Goods() { return obj_->GetWare().Rec(); }

 public:
  // The frames on this wire, of PLU 8.
  std::string WriteFrame() const {
    return ethernet_ ? acom::EthernetWriteFrame(Bread()) : acom::SerialWriteFrame(Bread());
  }
  std::string ReadRequest() const { return ethernet_ ? acom::EthernetReadRequest(8) : acom::SerialReadRequest(8); }
  std::string ClearFrame() const { return ethernet_ ? acom::EthernetClearFrame() : acom::SerialClearFrame(); }

 protected:
  PauseClock pauses_;
  MemoryPeer peer_;
  test::MemoryLines lines_{peer_};
  std::unique_ptr<ScriptedScale> scale_;
  std::unique_ptr<TVNObj> obj_;
  bool ethernet_ = false;
};

struct FaultCase {
  const char* what;
  int32_t model;
  const char* operation;  // "status", "write", "read", "clear"
  std::function<void(ScriptedScale&)> script;
  int error;           // 0: a conversion error of the text below
  std::string text;    // the whole message
  uint64_t ms;         // the time the failure takes, on the injected clock
  std::function<std::string(const AcomMemory&)> written;
  int connections = 1;  // the connections made by the end (Ethernet)
};

class AcomFaults : public AcomMemory, public testing::WithParamInterface<FaultCase> {};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.what; }

const std::string kNotReady = "Весы не готовы к обмену информацией";
const std::string kUnknown10 = "Неизвестная ошибка оборудования(10)";

std::vector<FaultCase> Cases() {
  using F = const AcomMemory&;
  auto enq = [](int n) { return [n](F) { return Times(n, ENQ); }; };
  auto write = [](int n) { return [n](F f) { return Times(n, ENQ + f.WriteFrame() + EOT); }; };
  auto readMissingTcp = [](int n) { return [n](F f) { return Times(n, ENQ + f.ReadRequest() + EOT + EOT); }; };
  auto reads = [](const std::string& tail) {
    return [tail](F f) { return ENQ + f.ReadRequest() + tail; };
  };
  auto clear = [](F f) { return ENQ + f.ClearFrame() + EOT; };
  const std::string right = BreadText(acom::Align::Right), left = BreadText(acom::Align::Left);
  auto ethernetReply = [](const std::string& payload) { return acom::EthernetFrame("16", payload); };
  return {
      // --- Ethernet ---
      {"Ethernet: NAK to the handshake", kTcp, "status", [](auto& s) { s.handshake = {NAK}; }, err::ScaleNotReady,
       kNotReady + "(5)", 0, enq(1)},
      {"Ethernet: another byte to the handshake", kTcp, "status", [](auto& s) { s.handshake = {"\x07"}; },
       err::UnknownHardwareError, "Неизвестная ошибка оборудования(6)", 0, enq(1)},
      {"Ethernet: a silent scale", kTcp, "status", [](auto& s) { s.handshake = {kSilent}; }, err::ScaleNotReady,
       kNotReady, 4000, enq(1)},
      {"Ethernet: a record refused with 19, once", kTcp, "write", [](auto& s) { s.answer = {REFUSE}; },
       err::PluOutOfRange, "ПЛУ вне диапазона", 0, write(1)},
      {"Ethernet: a record answered with another byte, three times", kTcp, "write",
       [](auto& s) { s.answer = {"\x07", "\x07", "\x07"}; }, err::UnknownHardwareError,
       kUnknown10 + " \"Неопознанная ошибка\"", 0, write(3), 3},
      {"Ethernet: a busy scale, three times", kTcp, "write", [](auto& s) { s.handshake = {NAK, NAK, NAK}; },
       err::UnknownHardwareError, kUnknown10 + " \"" + kNotReady + "(5)\"", 0, enq(3)},
      {"Ethernet: a record never answered", kTcp, "write", [](auto& s) { s.answer = {kSilent, kSilent, kSilent}; },
       err::UnknownHardwareError, kUnknown10 + " \"" + kNotReady + "\"", 3 * 4000, write(3), 3},
      {"Ethernet: a clear refused with 19", kTcp, "clear", [](auto& s) { s.answer = {REFUSE}; }, err::PluOutOfRange,
       "ПЛУ вне диапазона", 0, clear},
      {"Ethernet: a clear answered with another byte", kTcp, "clear", [](auto& s) { s.answer = {NAK}; }, err::Unknown,
       "Неопознанная ошибка", 0, clear},
      {"Ethernet: a clear never answered", kTcp, "clear", [](auto& s) { s.answer = {kSilent}; }, err::ScaleNotReady,
       kNotReady, 4000, clear},
      {"Ethernet: a PLU the scale does not hold", kTcp, "read",
       [](auto& s) { s.reply = {EOT + CR, EOT + CR, EOT + CR}; }, err::BadPlu, "Неверный номер PLU", 3 * 2000,
       readMissingTcp(3)},
      {"Ethernet: a length beyond the frame", kTcp, "read",
       [right](auto& s) { s.reply = {std::string(s.Reply(right)).replace(1, 3, "697")}; }, err::ReceiveError,
       "Ошибка при получении данных", 0, reads("")},
      {"Ethernet: a negative length", kTcp, "read",
       [right](auto& s) { s.reply = {std::string(s.Reply(right)).replace(1, 3, "-01")}; }, err::ReceiveError,
       "Ошибка при получении данных", 0, reads("")},
      {"Ethernet: a payload too short for the record's numbers", kTcp, "read",
       [=](auto& s) { s.reply = {ethernetReply("00" + right.substr(0, 37))}; }, err::ReceiveError,
       "Ошибка при получении данных", 0, reads("")},
      {"Ethernet: a length that is no number", kTcp, "read",
       [right](auto& s) { s.reply = {std::string(s.Reply(right)).replace(1, 3, "0x6")}; }, 0, "0x6", 0, reads("")},
      {"Ethernet: a price of blanks", kTcp, "read",
       [=](auto& s) { s.reply = {ethernetReply("00" + std::string(right).replace(10, 8, 8, ' '))}; }, 0, "", 0,
       reads("")},
      {"Ethernet: a reply cut short", kTcp, "read", [right](auto& s) { s.reply = {s.Reply(right).substr(0, 50)}; },
       err::ScaleNotReady, kNotReady, 4000, reads("")},
      {"Ethernet: no byte after the driver's ACK", kTcp, "read", [](auto& s) { s.afterAck = {kSilent}; },
       err::ScaleNotReady, kNotReady, 4000, reads(ACK)},
      // --- serial line ---
      {"serial: a silent scale", kSerial, "status", [](auto& s) { s.handshake = {kSilent, kSilent, kSilent}; },
       err::NoConnection, "Нет связи", 3 * 4000, [](F) { return Times(3, ENQ + EOT); }},
      {"serial: a busy scale", kSerial, "status", [](auto& s) { s.handshake = {NAK, NAK, NAK}; }, err::NoConnection,
       "Нет связи", 0, enq(3)},
      {"serial: a record refused with 19, three times", kSerial, "write",
       [](auto& s) { s.answer = {REFUSE, REFUSE, REFUSE}; }, err::UnknownHardwareError, kUnknown10, 0, write(3)},
      {"serial: a record never answered, three times", kSerial, "write",
       [](auto& s) { s.answer = {kSilent, kSilent, kSilent}; }, err::UnknownHardwareError, kUnknown10, 3 * 4000,
       write(3)},
      {"serial: a silent scale under a write", kSerial, "write",
       [](auto& s) { s.handshake.assign(9, kSilent); }, err::UnknownHardwareError, kUnknown10, 9 * 4000,
       [](F) { return Times(9, ENQ + EOT); }},
      {"serial: a clear refused with 19", kSerial, "clear", [](auto& s) { s.answer = {REFUSE}; }, err::PluOutOfRange,
       "ПЛУ вне диапазона", 0, clear},
      {"serial: a clear answered with another byte", kSerial, "clear", [](auto& s) { s.answer = {NAK}; },
       err::Unknown, "Неопознанная ошибка", 0, clear},
      {"serial: a PLU the scale does not hold", kSerial, "read", [](auto& s) { s.reply = {EOT}; }, err::BadPlu,
       "Неверный номер PLU", 0, reads("")},
      // Three tries of the read's handshake, 2 s, three tries of the recovery's: error 1 from it.
      {"serial: a silent scale under a read", kSerial, "read", [](auto& s) { s.handshake.assign(6, kSilent); },
       err::NoConnection, "Нет связи", 6 * 4000 + 2000, [](F) { return Times(6, ENQ + EOT); }},
      // Each attempt: the refused reply, 2 s, the line taken in until a read finds it quiet (the
      // memory line waits out the time-out of the read that takes the rest, too), the recovery.
      {"serial: a length beyond the buffer, every time", kSerial, "read",
       [left](auto& s) { s.reply.assign(3, std::string(s.Reply(left)).replace(3, 3, "254")); }, err::NoConnection,
       "Нет связи", 3 * (2000 + 4000 + 4000),
       [](F f) { return Times(3, ENQ + f.ReadRequest() + ENQ + EOT); }},
      {"serial: a length that is no number, every time", kSerial, "read",
       [left](auto& s) { s.reply.assign(3, std::string(s.Reply(left)).replace(3, 3, " 9x")); }, err::NoConnection,
       "Нет связи", 3 * (2000 + 4000 + 4000),
       [](F f) { return Times(3, ENQ + f.ReadRequest() + ENQ + EOT); }},
      {"serial: no byte after the driver's ACK, every time", kSerial, "read",
       [](auto& s) { s.afterAck = {kSilent, kSilent, kSilent}; }, err::NoConnection, "Нет связи",
       3 * (4000 + 2000) + 3 * (30 + 0),
       [](F f) { return Times(3, ENQ + f.ReadRequest() + ACK + ENQ + EOT); }},
  };
}

TEST_P(AcomFaults, FailsWithItsErrorWithinItsTime) {
  const FaultCase& c = GetParam();
  Start(c.model);
  c.script(*scale_);
  Goods() = Bread();
  const std::map<std::string, std::function<void()>> operations = {
      {"status", [this] { obj_->GetStatus(); }},
      {"write", [this] { obj_->WriteWare(); }},
      {"read", [this] { obj_->ReadWare(); }},
      {"clear", [this] { obj_->ClearPLU(); }},
  };
  const uint64_t start = pauses_.Ticks();
  if (c.error == 0) {
    ExpectNotANumber(c.text, operations.at(c.operation));
  } else {
    ExpectError(c.error, Ru(c.text.c_str()), operations.at(c.operation));
  }
  EXPECT_EQ(pauses_.Ticks() - start, c.ms);
  EXPECT_EQ(Hex(scale_->Written()), Hex(c.written(*this)));
  if (c.model == kTcp) {
    EXPECT_EQ(peer_.Connects(), c.connections);
  }
  // A read that failed leaves the goods record as the driver object cleared it.
  if (std::string(c.operation) == "read") {
    EXPECT_EQ(Goods().Name1, "");
    EXPECT_EQ(Goods().Price, 0);
  }
  // The next operation starts clean.
  scale_->sent.clear();
  scale_->handshake.clear();
  scale_->answer.clear();
  scale_->reply.clear();
  scale_->afterAck.clear();
  obj_->GetStatus();
  EXPECT_EQ(Hex(scale_->Written().substr(scale_->Written().size() - 2)), Hex(ENQ + EOT));
}

INSTANTIATE_TEST_SUITE_P(Table, AcomFaults, testing::ValuesIn(Cases()));

// The failures above end a read whose reply comes whole otherwise: these read back.
TEST_F(AcomMemory, ReadsBackOverBothLines) {
  for (int32_t model : {kTcp, kSerial}) {
    SCOPED_TRACE(model);
    Start(model);
    obj_->GetWare().Clear();
    Goods().PLU = 8;
    obj_->ReadWare();
    EXPECT_EQ(Goods().Price, 2.5);
    EXPECT_EQ(Goods().Name1, Ru("Хлеб"));
    EXPECT_EQ(Hex(scale_->Written()), Hex(ENQ + ReadRequest() + ACK + (ethernet_ ? EOT : "")));
    EXPECT_EQ(pauses_.Pauses(), (ethernet_ ? std::vector<uint32_t>{100} : std::vector<uint32_t>{30, 100}));
  }
}

// A serial read that failed once is recovered and read again; a record missing ends it at once.
TEST_F(AcomMemory, SerialReadRecoversFromOneFailure) {
  Start(kSerial);
  scale_->afterAck = {kSilent};
  Goods().PLU = 8;
  obj_->ReadWare();
  EXPECT_EQ(Goods().Name1, Ru("Хлеб"));
  EXPECT_EQ(Hex(scale_->Written()), Hex(ENQ + ReadRequest() + ACK + ENQ + EOT + ENQ + ReadRequest() + ACK));
  // The read's pause before its ACK, the recovery's 2 s, then the second read's.
  EXPECT_EQ(pauses_.Pauses(), (std::vector<uint32_t>{30, 4000, 2000, 30, 100}));
}

// Bytes that were on the line before the exchange never answer it.
TEST_F(AcomMemory, StaleBytesAreDroppedBeforeTheHandshake) {
  for (int32_t model : {kTcp, kSerial}) {
    SCOPED_TRACE(model);
    Start(model);
    peer_.Push(MemoryPeer::Kind::Stale, NAK + EOT + "\x19");
    obj_->GetStatus();
    peer_.Push(MemoryPeer::Kind::Stale, std::string(2000, 'x'));
    Goods() = Bread();
    obj_->WriteWare();
    EXPECT_EQ(Hex(scale_->Written()), Hex(ENQ + EOT + ENQ + WriteFrame() + EOT));
    EXPECT_TRUE(peer_.Idle());
  }
}

// An Ethernet scale that closed the connection between two operations: the next one reconnects,
// with the reconnect's pauses, and goes whole on the new connection.
TEST_F(AcomMemory, ConnectionClosedBetweenOperationsIsRenewed) {
  Start(kTcp);
  peer_.Push(MemoryPeer::Kind::Close);
  obj_->GetStatus();
  EXPECT_EQ(peer_.Connects(), 2);
  EXPECT_EQ(Hex(scale_->WrittenOn(2)), Hex(ENQ + EOT));
  EXPECT_EQ(Hex(scale_->WrittenOn(1)), "");
  EXPECT_EQ(pauses_.Pauses(), (std::vector<uint32_t>{1500, 3000}));
}

// A connection that cannot be opened: error 1 with the reason, and nothing is switched on.
TEST_F(AcomMemory, NoConnectionWhenSwitchingOn) {
  peer_.RefuseConnects = -1;
  scale_ = std::make_unique<ScriptedScale>(peer_, true);
  obj_ = std::make_unique<TVNObj>(nullptr, nullptr, &lines_);
  obj_->SetModel(kTcp);
  obj_->SetPortNumber(99);
  obj_->SetScaleAddress("10.0.0.5:5000");
  const uint64_t start = pauses_.Ticks();
  ExpectError(err::NoConnection, Ru("Нет связи (Не открыто соединение)"), [this] { obj_->SetEnabled(-1); });
  EXPECT_LE(pauses_.Ticks() - start, 4000u + 20);
  EXPECT_FALSE(obj_->GetEnabled());
  EXPECT_EQ(scale_->Written(), "");
}

// A line in memory whose connection breaks in the middle of a write: cutAt bytes of the next
// longer write go out, and the write after them fails with a reset; with cutAt -1 the next write
// fails at once.
class BreakingTcpLine : public TTcpLine {
 public:
  BreakingTcpLine(std::unique_ptr<TTcpLine> inner, int& cutAt) : inner_(std::move(inner)), cutAt_(cutAt) {}
  bool Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) override {
    return inner_->Connect(host, port, timeoutMs);
  }
  void Close() override { inner_->Close(); }
  bool IsOpen() const override { return inner_->IsOpen(); }
  intptr_t Handle() const override { return inner_->Handle(); }
  int WaitForData(uint32_t timeoutMs) override { return inner_->WaitForData(timeoutMs); }
  int64_t Read(void* buffer, uint32_t count, uint32_t timeoutMs) override { return inner_->Read(buffer, count, timeoutMs); }
  int64_t Write(const void* buffer, uint32_t count) override {
    if (broken_) {
      broken_ = false;
      reset_ = true;
      return -1;
    }
    reset_ = false;
    if (cutAt_ < 0) {
      cutAt_ = 0;
      reset_ = true;
      return -1;
    }
    if (cutAt_ > 0 && count > static_cast<uint32_t>(cutAt_)) {
      const int64_t n = inner_->Write(buffer, static_cast<uint32_t>(cutAt_));
      cutAt_ = 0;
      broken_ = true;
      return n;
    }
    return inner_->Write(buffer, count);
  }
  bool SetKeepAlive(bool on) override { return inner_->SetKeepAlive(on); }
  void SetSendTimeout(uint32_t timeoutMs) override { inner_->SetSendTimeout(timeoutMs); }
  uint32_t LastError() const override { return reset_ ? platform::sockerr::ConnReset : inner_->LastError(); }

 private:
  std::unique_ptr<TTcpLine> inner_;
  int& cutAt_;
  bool broken_ = false;
  bool reset_ = false;
};

class BreakingLines : public test::MemoryLines {
 public:
  BreakingLines(MemoryPeer& peer, int& cutAt) : MemoryLines(peer), cutAt_(cutAt) {}
  std::unique_ptr<TTcpLine> MakeTcpLine() override {
    return std::make_unique<BreakingTcpLine>(MemoryLines::MakeTcpLine(), cutAt_);
  }

 private:
  int& cutAt_;
};

class AcomReconnect : public AcomMemory {
 protected:
  void SetUp() override {
    AcomMemory::SetUp();
    Start(kTcp, &breaking_);
    Goods() = Bread();
  }

  // The connection breaks at the record's write: before its first byte (a write that fails), or
  // after some of its bytes went.
  void BreakAtTheRecord(int keep) {
    const std::string frame = WriteFrame();
    auto& scale = *scale_;
    peer_.OnWrite = [this, &scale, frame, keep](const std::string& bytes) {
      scale.sent.push_back({peer_.Connects(), bytes});
      if (bytes == ENQ) {
        peer_.Reply(ACK);
        if (arm_ > 0) {
          --arm_;
          if (keep == 0) {
            peer_.Push(MemoryPeer::Kind::Drop);
          } else {
            cutAt_ = keep;
          }
        }
      } else if (bytes == frame) {
        peer_.Reply(ACK);
      }
    };
  }

  int cutAt_ = 0;
  int arm_ = 1;
  BreakingLines breaking_{peer_, cutAt_};
};

// The record's write meets a broken connection: the driver reconnects, but neither the rest nor the
// whole of the old frame goes on the new connection; the next attempt opens its own exchange there.
TEST_F(AcomReconnect, WriteBrokenBeforeItsFirstByte) {
  BreakAtTheRecord(0);
  obj_->WriteWare();
  EXPECT_EQ(peer_.Connects(), 2);
  EXPECT_EQ(Hex(scale_->WrittenOn(1)), Hex(ENQ));
  EXPECT_EQ(Hex(scale_->WrittenOn(2)), Hex(ENQ + WriteFrame() + EOT));
  EXPECT_EQ(pauses_.Pauses(), (std::vector<uint32_t>{1500, 3000}));
}

TEST_F(AcomReconnect, WriteBrokenHalfWay) {
  BreakAtTheRecord(40);
  obj_->WriteWare();
  EXPECT_EQ(peer_.Connects(), 2);
  EXPECT_EQ(Hex(scale_->WrittenOn(1)), Hex(ENQ + WriteFrame().substr(0, 40)));
  // The new connection's first bytes are a handshake, never the old frame's last 69.
  EXPECT_EQ(Hex(scale_->WrittenOn(2)), Hex(ENQ + WriteFrame() + EOT));
  EXPECT_EQ(pauses_.Pauses(), (std::vector<uint32_t>{1500, 3000}));
}

// Broken in each of the three attempts: the transfer error, in the third attempt's words.
TEST_F(AcomReconnect, WriteBrokenEveryTime) {
  arm_ = 3;
  BreakAtTheRecord(40);
  ExpectError(err::UnknownHardwareError, Ru("Неизвестная ошибка оборудования(10) \"Ошибка при передаче данных(1)\""),
              [this] { obj_->WriteWare(); });
  EXPECT_EQ(peer_.Connects(), 4);
  for (int connection = 1; connection <= 3; ++connection) {
    SCOPED_TRACE(connection);
    EXPECT_EQ(Hex(scale_->WrittenOn(connection)), Hex(ENQ + WriteFrame().substr(0, 40)));
  }
  EXPECT_EQ(Hex(scale_->WrittenOn(4)), "");
  EXPECT_TRUE(obj_->GetEnabled());
}

// The ENQ that opens an exchange may go on the new connection: nothing of the exchange went before.
TEST_F(AcomReconnect, HandshakeOnABrokenConnectionGoesOnTheNewOne) {
  BreakAtTheRecord(0);
  arm_ = 0;
  cutAt_ = -1;
  obj_->GetStatus();
  EXPECT_EQ(peer_.Connects(), 2);
  EXPECT_EQ(Hex(scale_->WrittenOn(1)), "");
  EXPECT_EQ(Hex(scale_->WrittenOn(2)), Hex(ENQ + EOT));
  EXPECT_EQ(pauses_.Pauses(), (std::vector<uint32_t>{1500, 3000}));
}

// The end of work meets a broken connection: no reconnect from inside it; the driver is off.
TEST_F(AcomReconnect, EndOfWorkNeverReconnects) {
  BreakAtTheRecord(0);
  arm_ = 0;
  cutAt_ = -1;
  obj_->SetEnabled(0);
  EXPECT_FALSE(obj_->GetEnabled());
  EXPECT_EQ(peer_.Connects(), 1);
  EXPECT_EQ(pauses_.Pauses(), std::vector<uint32_t>{1500});
}

}  // namespace
}  // namespace vnkm
