// The CAS CL5000J drivers against a scale that misbehaves, over lines in memory on injected time:
// every failure with its number, text and time, never a success; stale bytes that must not answer
// a request; connections that drop or close in the middle of a reply; a batch that fails half-way.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "comm/CUComm.h"
#include "platform/Socket.h"
#include "drivers/cl5000j/Cl5000JMemoryScale.h"

namespace vnkm {
namespace {

using namespace cl5000jtest;
using test::MemoryPeer;
using test::Ru;

TVNCustomWareRec Bread() {
  TVNCustomWareRec r;
  r.PLU = 8;
  r.Price = 2.5;
  r.Name1 = Ru("Хлеб");
  return r;
}

std::string Refusal(char letter, uint8_t code) { return ScaleFrame(std::string(1, letter) + "L", std::string(4, '\0') + static_cast<char>(code)); }

// The PLU of a write request.
int32_t RequestPlu(const std::string& frame) { return ReadLE(frame, 12, 4); }

std::string WrongCheck(std::string frame) {
  frame[frame.size() - 2] = static_cast<char>(frame[frame.size() - 2] ^ 0x55);
  return frame;
}

const std::string kNotReady = "Весы не готовы к обмену информацией";
const std::string kReceive = "Ошибка при получении данных";

struct FaultCase {
  const char* what;
  int32_t model;
  const char* operation;  // "status", "weight", "write", "read", "clear", "message"
  std::function<std::string()> reply;  // the whole reply to the operation's request, or kSilent
  int error;
  std::string text;  // UTF-8; the whole message
  uint64_t ms;       // the time the failure takes on the injected clock
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.what; }

class Cl5000JFaults : public Cl5000JMemoryTest, public testing::WithParamInterface<FaultCase> {};

std::vector<FaultCase> Cases() {
  std::vector<FaultCase> cases;
  const std::string record = [] {
    std::string r(147, '\0');
    r[2] = 8;
    return r;
  }();
  const std::string other = [] {
    std::string r(147, '\0');
    r[2] = 9;
    return r;
  }();
  for (int32_t model : {kTcp, kSerial}) {
    const bool tcp = model == kTcp;
    // A reply that never comes: five waits of a second on Ethernet, the read time-out on RS-232.
    const uint64_t silence = tcp ? 5000 : 10000;
    auto add = [&](const char* what, const char* operation, std::function<std::string()> reply, int error,
                   std::string text, uint64_t ms) {
      cases.push_back({what, model, operation, std::move(reply), error, std::move(text), ms});
    };
    add(tcp ? "Ethernet: a wrong check byte on a write" : "serial: a wrong check byte on a write", "write",
        [] { return WrongCheck(kWritten); }, err::ScaleNotReady, kNotReady, 0);
    add(tcp ? "Ethernet: a wrong check byte on a clear" : "serial: a wrong check byte on a clear", "clear",
        [] { return WrongCheck(kWritten); }, err::ScaleNotReady, kNotReady, 0);
    add(tcp ? "Ethernet: a wrong check byte on a read" : "serial: a wrong check byte on a read", "read",
        [=] { return WrongCheck(ScaleFrame("WL", std::string(4, '\0') + record)); }, err::ScaleNotReady, kNotReady,
        0);
    add(tcp ? "Ethernet: a wrong check byte on the weight" : "serial: a wrong check byte on the weight", "weight",
        [] { return WrongCheck(StatusReply(3, 2, 100)); }, err::ScaleNotReady, kNotReady, 0);
    add(tcp ? "Ethernet: a full memory" : "serial: a full memory", "write", [] { return Refusal('N', 'Y'); },
        err::ScaleMemoryFull, "Недостаточно памяти", 0);
    add(tcp ? "Ethernet: a record refused with R" : "serial: a record refused with R", "write",
        [] { return Refusal('N', 'R'); }, err::BadPlu, "Неверный номер PLU", 0);
    add(tcp ? "Ethernet: an unknown refusal of a message" : "serial: an unknown refusal of a message", "message",
        [] { return Refusal('N', 0x41); }, err::UnknownHardwareError, "Неизвестная ошибка оборудования (65)", 0);
    add(tcp ? "Ethernet: a read answered G" : "serial: a read answered G", "read", [] { return Refusal('G', 'c'); },
        err::BadPlu, "Неверный номер PLU", 0);
    add(tcp ? "Ethernet: a refusal without its byte" : "serial: a refusal without its byte", "clear",
        [] { return ScaleFrame("NL", ""); }, err::ReceiveError, kReceive, 0);
    add(tcp ? "Ethernet: a read of another PLU" : "serial: a read of another PLU", "read",
        [=] { return ScaleFrame("WL", std::string(4, '\0') + other); }, err::BadPlu, "Неверный номер PLU", 0);
    add(tcp ? "Ethernet: a read reply without the record's PLU" : "serial: a read reply without the record's PLU",
        "read", [] { return ScaleFrame("WL", std::string(8, '\0')); }, err::ReceiveError, kReceive, 0);
    add(tcp ? "Ethernet: a status too short for its block" : "serial: a status too short for its block", "status",
        [] { return ScaleFrame("RN", std::string(29, '\0')); }, err::ReceiveError, kReceive, 0);
    add(tcp ? "Ethernet: decimals no scale reports" : "serial: decimals no scale reports", "weight",
        [] { return StatusReply(7, 2, 100); }, err::ReceiveError, kReceive, 0);
    // Refused before the body is read: nothing waits for the 60 kB it announces.
    add(tcp ? "Ethernet: a length beyond the buffer" : "serial: a length beyond the buffer", "write",
        [] { return Bytes("47 4C 00 00 00 00 2C F4 0F"); }, err::ReceiveError, kReceive, 0);
    add(tcp ? "Ethernet: a silent scale" : "serial: a silent scale", "write", [] { return kSilent; },
        tcp ? err::ReceiveError : err::ScaleNotReady, tcp ? kReceive : "0 байт прочитано", silence);
    add(tcp ? "Ethernet: a reply cut after its head" : "serial: a reply cut after its head", "write",
        [] { return kWritten.substr(0, 9); }, tcp ? err::ReceiveError : err::ScaleNotReady,
        tcp ? kReceive : "0 байт прочитано", silence);
    add(tcp ? "Ethernet: a reply cut in its body" : "serial: a reply cut in its body", "read",
        [=] { return ScaleFrame("WL", std::string(4, '\0') + record).substr(0, 100); },
        tcp ? err::ReceiveError : err::ScaleNotReady, tcp ? kReceive : "91 байт прочитано", tcp ? 4000 : silence);
    add(tcp ? "Ethernet: a status cut short" : "serial: a status cut short", "status",
        [] { return StatusReply(3, 2).substr(0, 5); }, tcp ? err::ReceiveError : err::ScaleNotReady,
        tcp ? kReceive : "5 байт прочитано", tcp ? 4000 : silence);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, Cl5000JFaults, testing::ValuesIn(Cases()));

TEST_P(Cl5000JFaults, FailsWithItsErrorWithinItsTime) {
  const FaultCase& c = GetParam();
  Start(c.model);
  Goods() = Bread();
  obj_->GetMessage().Number = 1;
  const std::map<std::string, std::function<void()>> operations = {
      {"status", [this] { obj_->GetStatus(); }},   {"weight", [this] { obj_->ReadWeight(); }},
      {"write", [this] { obj_->WriteWare(); }},    {"read", [this] { obj_->ReadWare(); }},
      {"clear", [this] { obj_->ClearPLU(); }},     {"message", [this] { obj_->WriteMessage(); }},
  };
  scale_->replies = {c.reply()};
  const uint64_t start = clock_.Ticks();
  ExpectError(c.error, Ru(c.text.c_str()), operations.at(c.operation));
  EXPECT_EQ(clock_.Ticks() - start, c.ms);
  ASSERT_EQ(scale_->requests.size(), 1u);
  // Whatever the fault, the next operation finds the scale as before.
  scale_->weight = 1234;
  peer_.Push(MemoryPeer::Kind::Stale, kWritten);
  obj_->ReadWeight();
  EXPECT_DOUBLE_EQ(obj_->GetWeight(), 1.234);
}

TEST_F(Cl5000JMemoryTest, WriteReplyWithWrongCheckIsLogged) {
  Start(kSerial);
  Goods() = Bread();
  std::string reply = kWritten;  // check byte 0x3A + 0x3A + 0x2C = 0xA0
  reply[11] = 'x';
  scale_->replies = {reply};
  ExpectError(err::ScaleNotReady, "", [this] { obj_->WriteWare(); });
  const std::string line = Ru("Не совпадает контрольная сумма ответа: Рассчитанная \"") + "\xA0" +
                           Ru("\" и полученная \"x\"");
  EXPECT_NE(LogContent().find(line), std::string::npos);
}

TEST_F(Cl5000JMemoryTest, StatusWithWrongCheckStillReplacesTheBlock) {
  Start(kTcp);
  scale_->replies = {WrongCheck(StatusReply(1, 1, 777))};
  ExpectError(err::ScaleNotReady, Ru(kNotReady.c_str()), [this] { obj_->ReadWeight(); });
  EXPECT_EQ(ReadLE(std::string(Driver().StatusBlock.begin(), Driver().StatusBlock.end()), 12, 4), 777);
}

TEST_F(Cl5000JMemoryTest, EthernetConnectFailuresLeaveTheDeviceOff) {
  Make(kTcp);
  const uint64_t start = clock_.Ticks();
  peer_.RefuseConnects = 1;
  ExpectError(err::NoConnection, Ru("Нет связи (Не открыто соединение)"), [this] { obj_->SetEnabled(-1); });
  EXPECT_EQ(clock_.Ticks() - start, 10000u);
  EXPECT_FALSE(obj_->GetScale().GetConnected());
  scale_->replies = {kSilent};
  ExpectError(err::ReceiveError, "", [this] { obj_->SetEnabled(-1); });
  EXPECT_FALSE(obj_->GetScale().GetConnected());
  obj_->SetEnabled(-1);
  EXPECT_TRUE(obj_->GetScale().GetConnected());
}

TEST_F(Cl5000JMemoryTest, EthernetRefusedConnectionFailsTheOperation) {
  Start(kTcp);
  peer_.RefuseConnects = 1;
  ExpectError(err::NoConnection, "", [this] { obj_->ClearPLU(); });
  EXPECT_TRUE(scale_->requests.empty());
  obj_->ClearPLU();
  EXPECT_EQ(scale_->clears, 1);
}

// Stale bytes on the line before a request are not its reply: a purge drops them on RS-232, a new
// connection on Ethernet.
TEST_F(Cl5000JMemoryTest, StaleBytesNeverAnswerARequest) {
  for (int32_t model : {kTcp, kSerial}) {
    SCOPED_TRACE(model);
    Start(model);
    peer_.Push(MemoryPeer::Kind::Stale, Refusal('N', 'Y'));
    Goods() = Bread();
    obj_->WriteWare();
    EXPECT_EQ(scale_->stored, std::vector<int32_t>{8});
  }
}

// A reply too late for a failed read, then another request: the scale's late bytes are dropped.
TEST_F(Cl5000JMemoryTest, SerialLateReplyDoesNotAnswerTheNextRequest) {
  Start(kSerial);
  scale_->replies = {kSilent};
  Goods() = Bread();
  ExpectError(err::ScaleNotReady, "", [this] { obj_->WriteWare(); });
  peer_.Push(MemoryPeer::Kind::Stale, Refusal('N', 'Y'));
  obj_->WriteWare();
  EXPECT_EQ(scale_->stored, std::vector<int32_t>{8});
}

// On the batch's one connection, bytes the scale sent after a reply are not the next one's.
TEST_F(Cl5000JMemoryTest, EthernetBatchDropsBytesAfterAReply) {
  Start(kTcp);
  obj_->BeginAdd();
  for (int32_t plu : {1, 2}) {
    Goods() = Bread();
    Goods().PLU = plu;
    obj_->WriteWare();
  }
  scale_->replies = {kWritten + Refusal('N', 'Y')};
  obj_->EndAdd();
  ASSERT_EQ(scale_->requests.size(), 2u);
  EXPECT_EQ(RequestPlu(scale_->requests[1].frame), 2);
  EXPECT_EQ(scale_->stored, std::vector<int32_t>{2});
  EXPECT_FALSE(obj_->GetScale().Adding);
}

TEST_F(Cl5000JMemoryTest, BatchEndsAtItsFirstFailure) {
  for (int32_t model : {kTcp, kSerial}) {
    SCOPED_TRACE(model);
    Start(model);
    obj_->BeginAdd();
    for (int32_t plu : {1, 2, 3}) {
      Goods() = Bread();
      Goods().PLU = plu;
      obj_->WriteWare();
    }
    scale_->replies = {kWritten, Refusal('N', 'Y')};
    ExpectError(err::ScaleMemoryFull, "", [this] { obj_->EndAdd(); });
    ASSERT_EQ(scale_->requests.size(), 2u);
    EXPECT_EQ(RequestPlu(scale_->requests[1].frame), 2);
    // The batch stays for the host to send again.
    EXPECT_TRUE(obj_->GetScale().Adding);
    EXPECT_EQ(obj_->GetScale().Wares.Count(), 3);
    obj_->EndAdd();
    EXPECT_EQ(scale_->stored, (std::vector<int32_t>{1, 2, 3}));
  }
}

struct BreakCase {
  const char* what;
  MemoryPeer::Kind kind;
  uint64_t ms;
};

class Cl5000JBreaks : public Cl5000JMemoryTest, public testing::WithParamInterface<BreakCase> {};

void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.what; }

// The connection fails after the reply's head: the rest never comes from a new connection, the
// write fails, and the next operation starts clean.
TEST_P(Cl5000JBreaks, EthernetConnectionLostInAReply) {
  const BreakCase& c = GetParam();
  Start(kTcp);
  Goods() = Bread();
  scale_->replies = {kWritten.substr(0, 9)};
  scale_->breaks = {c.kind};
  const uint64_t start = clock_.Ticks();
  ExpectError(err::ReceiveError, Ru(kReceive.c_str()), [this] { obj_->WriteWare(); });
  EXPECT_EQ(clock_.Ticks() - start, c.ms);
  EXPECT_TRUE(scale_->stored.empty());
  const size_t requests = scale_->requests.size();
  const int connects = peer_.Connects();
  obj_->WriteWare();
  EXPECT_EQ(scale_->requests.size(), requests + 1);
  EXPECT_EQ(peer_.Connects(), connects + 1);
  EXPECT_EQ(scale_->stored, std::vector<int32_t>{8});
  EXPECT_TRUE(obj_->GetScale().GetConnected());
}

INSTANTIATE_TEST_SUITE_P(Table, Cl5000JBreaks,
                         testing::Values(BreakCase{"a reset", MemoryPeer::Kind::Drop, 0},
                                         BreakCase{"the scale closes", MemoryPeer::Kind::Close, 0}));

// A reset the driver meets before its request: the request goes over a new connection.
TEST_F(Cl5000JMemoryTest, EthernetResetBeforeTheRequestGetsANewConnection) {
  Start(kTcp);
  Goods() = Bread();
  const int connects = peer_.Connects();
  peer_.Push(MemoryPeer::Kind::Drop);
  obj_->WriteWare();
  EXPECT_EQ(peer_.Connects(), connects + 2);
  EXPECT_EQ(scale_->requests.at(0).connection, connects + 2);
  EXPECT_EQ(scale_->stored, std::vector<int32_t>{8});
}

// A reset under the reply reconnects in full, the status included; when that status is cut by a
// reset too, the device is off, with no further reconnect inside it.
TEST_F(Cl5000JMemoryTest, EthernetResetUnderTheReconnectsOwnStatus) {
  Start(kTcp);
  Goods() = Bread();
  scale_->replies = {kWritten.substr(0, 9), StatusReply(3, 2).substr(0, 9)};
  scale_->breaks = {MemoryPeer::Kind::Drop, MemoryPeer::Kind::Drop};
  const int connects = peer_.Connects();
  ExpectError(err::ReceiveError, "", [this] { obj_->WriteWare(); });
  EXPECT_FALSE(obj_->GetScale().GetConnected());
  EXPECT_EQ(peer_.Connects(), connects + 2);
  ASSERT_EQ(scale_->requests.size(), 2u);
  EXPECT_EQ(scale_->Letters(1), "RN");
}

// The connection resets under a record's frame: the reconnect (a whole Connect, its status
// included) goes over a new connection, and the rest of the frame never follows on it.
class ResetOnceTcpLine : public test::MemoryTcpLine {
 public:
  ResetOnceTcpLine(MemoryPeer& peer, bool& armed) : MemoryTcpLine(peer), armed_(armed) {}
  int64_t Write(const void* buffer, uint32_t count) override {
    if (armed_ && count > 13) {
      armed_ = false;
      Close();
      return -1;
    }
    return MemoryTcpLine::Write(buffer, count);
  }
  uint32_t LastError() const override { return IsOpen() ? MemoryTcpLine::LastError() : platform::sockerr::ConnReset; }

 private:
  bool& armed_;
};

class ResetOnceLines : public test::MemoryLines {
 public:
  ResetOnceLines(MemoryPeer& peer, bool& armed) : MemoryLines(peer), peer_(peer), armed_(armed) {}
  std::unique_ptr<TTcpLine> MakeTcpLine() override { return std::make_unique<ResetOnceTcpLine>(peer_, armed_); }

 private:
  MemoryPeer& peer_;
  bool& armed_;
};

TEST_F(Cl5000JMemoryTest, EthernetResetUnderAFrameFailsItsTransfer) {
  bool armed = false;
  ResetOnceLines lines(peer_, armed);
  Start(kTcp, &lines);
  Goods() = Bread();
  armed = true;
  const int connects = peer_.Connects();
  ExpectError(err::TransmitError, Ru("Ошибка при передаче данных"), [this] { obj_->WriteWare(); });
  ASSERT_EQ(scale_->requests.size(), 1u);
  EXPECT_EQ(scale_->Letters(0), "RN");
  EXPECT_EQ(scale_->requests[0].connection, connects + 2);
  EXPECT_TRUE(scale_->stored.empty());
  EXPECT_TRUE(obj_->GetScale().GetConnected());
  obj_->WriteWare();
  EXPECT_EQ(scale_->stored, std::vector<int32_t>{8});
  obj_.reset();
}

// The serial device writes fewer bytes than the frame has.
class ShortWriteDevice : public test::MemoryDevice {
 public:
  using MemoryDevice::MemoryDevice;
  int32_t Write(const void* buffer, int32_t count) override { return MemoryDevice::Write(buffer, count > 13 ? 7 : count); }
};

class ShortWriteLines : public test::MemoryLines {
 public:
  explicit ShortWriteLines(MemoryPeer& peer) : MemoryLines(peer), peer_(peer) {}
  std::unique_ptr<TCommDeviceBase> MakeSerialDevice() override { return std::make_unique<ShortWriteDevice>(peer_); }

 private:
  MemoryPeer& peer_;
};

TEST_F(Cl5000JMemoryTest, SerialShortWrite) {
  ShortWriteLines lines(peer_);
  Start(kSerial, &lines);
  peer_.OnWrite = nullptr;
  Goods() = Bread();
  ExpectError(err::ScaleNotReady, Ru("7 байт записано"), [this] { obj_->WriteWare(); });
  obj_.reset();
}

}  // namespace
}  // namespace vnkm
