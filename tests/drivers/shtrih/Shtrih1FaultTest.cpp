// Both first-generation Штрих-Принт drivers over lines in memory, on injected time: every failure
// with its number, text and time, the commands each sends, the retries; stale and late replies.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/CUCommDevTCPClient.h"
#include "drivers/shtrih/Shtrih1TestSupport.h"
#include "drivers/shtrih/ShtrihSettings.h"
#include "emulators/Emulator.h"

namespace vnkm {
namespace {

using namespace shtrih1test;
using emu::Hex;

// The receive failure of a datagram that did not come within the time-out.
const std::string kNoDatagram = "@timeout";

// One row of the fault table: an operation, the answers the scripted scale gives it, and what must
// come of it. The test checks the error, the time and the commands together, so a driver that
// raises the right error after one retry too many still fails.
struct FaultCase {
  const char* what;
  int32_t model;
  const char* operation;  // "weight", "status", "read", "write", "delete", "message", "clear"
  // The answers are taken in order, one from frames for each command frame sent and one from enqs
  // for each ENQ. A reply that is never a frame needs 3 frames and 6 enqs: three tries, each
  // reading once after the command and twice after an ENQ. With enqs left empty the emulator
  // answers the ENQ itself, which is how the weight rows with scripted frames get past the status.
  std::vector<std::string> frames, enqs;
  int error;
  std::string text;      // UTF-8, the whole message
  uint64_t ms;           // the time the failure takes, on the injected clock
  // Every send counts, repeats included: a read that gets NAK to both sends in three tries is
  // listed as six 58h. An ENQ is not a command, so a weight that fails at its status expects an
  // empty string here.
  std::string commands;  // the commands that went out, in order
  // Needed where an operation sends more than one kind of command. With 0x52 the message's D2h
  // still gets the emulator's normal answer, and the scripted failure falls on the line that
  // follows.
  uint8_t scripted = 0;  // the command whose frames the script answers (0: all)
};

// GoogleTest finds this by argument-dependent lookup and prints the row's description for a
// failing parameter; without it the parameter would be shown as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.what; }

// Adds the table parameter to the in-memory fixture. The tests further down that need no table use
// Shtrih1Memory directly.
class Shtrih1Faults : public Shtrih1Memory, public testing::WithParamInterface<FaultCase> {};

std::vector<FaultCase> Cases() {
  // One-byte strings, so that expected command sequences can be built by joining and repeating
  // them. M is only the D2h that opens a message; its lines go out as 52h.
  const std::string R = "\x58", W = "\x57", M = "\xD2", C = "\xD0";
  // Serves two purposes: its damaged copy below is the wrong-check-byte reply, and whole it is a
  // well-formed reply to 39h that a read, which sent 58h, must reject.
  const std::string weightReply = SerialFrame(H("39 00") + GoodData(0x39));
  // Flips the lowest bit of the last byte only, so the start, the length and the data stay right
  // and nothing but the check can fail.
  const std::string badCheck = weightReply.substr(0, weightReply.size() - 1) + B(weightReply.back() ^ 1);
  const std::string held = H("0B A8 C0 05 01 88 13");
  const std::string length = Unknown("Некорректная длина сообщения от устройства");
  const std::string badData = Unknown("Некорректные данные от устройства");
  auto n = [](int count, const std::string& s) { return std::vector<std::string>(static_cast<size_t>(count), s); };
  // One busy answer for each poll the driver may make, so the clear ends by running out of polls.
  // The waits lie between polls with none after the last, hence kClearPolls - 1 pauses of 100 ms
  // in the expected time.
  std::vector<std::string> busy = n(TShtrihPrint1::kClearPolls, ACK + SerialFrame(H("12 00 00 00 01")));
  // Times are written as the waits that add up to them. Three serial tries have two settling
  // pauses between them, 2 * 1000. A reply missing both after the command and after the ENQ also
  // costs 2 * 1000, but with one command sent, because silence on the serial line ends the
  // operation. Over UDP a silent command is tried again, so it costs three full time-outs, 3 *
  // 2000. Device errors cost 0 and show a single send.
  return {
      // A reply taken whole but too short leaves nothing on the line: the tries follow at once; a try
      // that failed with its reply perhaps still coming lets the line go quiet first.
      // --- serial: the frame's handshake ---
      {"serial: no ACK to the frame", kSerial, "read", {kSilent}, {}, err::NoConnection, "Нет связи", 1000, R},
      {"serial: NAK to both sends fails the try; three tries, the line let settle between", kSerial, "read",
       n(6, NAK), {}, err::UnknownHardwareError, Unknown("Сообщение не передано"), 2 * 1000, Times(6, R)},
      {"serial: another byte for the ACK", kSerial, "read", n(3, "\x07"), {}, err::UnknownHardwareError,
       Unknown("Некорректное сообщение от устройства: 07"), 2 * 1000, Times(3, R)},
      // --- serial: the reply, three reads ---
      {"serial: a wrong check byte, every read", kSerial, "read", {ACK + badCheck}, n(2, ACK + badCheck),
       err::ReceiveError, "Ошибка при получении данных", 0, R},
      {"serial: ENQ answered with NAK", kSerial, "read", {ACK + badCheck}, {NAK}, err::IllegalValue,
       "Недопустимое значение", 0, R},
      {"serial: no reply after the ACK, nor to the ENQ", kSerial, "read", {ACK}, {kSilent}, err::NoConnection,
       "Нет связи", 2 * 1000, R},
      {"serial: LEN beyond the bytes that come, nor to the ENQ", kSerial, "read", {ACK + H("02 FF 58 00 01 02")},
       {kSilent}, err::NoConnection, "Нет связи", 2 * 1000, R},
      {"serial: a reply that is not a frame, three tries of three reads", kSerial, "read", n(3, ACK + H("07 00")),
       n(6, ACK + H("07 00")), err::UnknownHardwareError, Unknown("Некорректное сообщение от устройства: 07"),
       2 * 1000, Times(3, R)},
      {"serial: the reply of another command", kSerial, "read", n(3, ACK + weightReply), {}, err::UnknownHardwareError,
       Unknown("Некорректное сообщение от устройства: 39"), 2 * 1000, Times(3, R)},
      {"serial: LEN 0", kSerial, "write", n(3, ACK + H("02 00 00")), {}, err::UnknownHardwareError, length, 0,
       Times(3, W)},
      {"serial: a read reply shorter than the record", kSerial, "read", n(3, ACK + SerialFrame(H("58 00 01 02"))), {},
       err::UnknownHardwareError, length, 0, Times(3, R)},
      {"serial: a capacity reply without its number", kSerial, "read", n(3, ACK + SerialFrame(H("D0 00 A0"))), {},
       err::UnknownHardwareError, length, 0, Times(3, C), 0xD0},
      // --- serial: the weight, after the status ---
      {"serial weight: a reply shorter than its layout", kSerial, "weight", {ACK + SerialFrame(H("39 00 E8 03 10 27"))},
       {}, err::UnknownHardwareError, length, 0, "\x39"},
      {"serial weight: a short reply with its error", kSerial, "weight", {ACK + SerialFrame(H("39 98"))}, {},
       err::UnstableWeight, "Вес нестабилен(Вес не фиксирован)", 0, "\x39"},
      {"serial weight: the status ACK three times", kSerial, "weight", {}, n(3, ACK), err::ScaleNotReady,
       "Весы не готовы к обмену информацией", 3 * 2000, ""},
      {"serial weight: no status answer", kSerial, "weight", {}, {kSilent}, err::NoConnection, "Нет связи", 2000, ""},
      {"serial weight: another status byte", kSerial, "weight", {}, {"\x07"}, err::UnknownHardwareError,
       Unknown("Некорректное сообщение от устройства: 07"), 0, ""},
      {"serial status: ACK three times", kSerial, "status", {}, n(3, ACK), err::ScaleNotReady,
       "Весы не готовы к обмену информацией", 3 * 2000, ""},
      {"serial status: no answer", kSerial, "status", {}, {kSilent}, err::NoConnection, "Нет связи", 2000, ""},
      // --- serial: device errors, never tried again ---
      {"serial: a price the scale refuses", kSerial, "write", {ACK + SerialFrame(H("57 83"))}, {}, err::BadPrice,
       "Неверная Цена(Неверная цена товара)", 0, W},
      {"serial: an unlisted device error", kSerial, "write", {ACK + SerialFrame(H("57 07"))}, {},
       err::UnknownHardwareError, "Неизвестная ошибка оборудования", 0, W},
      {"serial: PLU not in the table", kSerial, "read", {ACK + SerialFrame(H("58 8B"))}, {}, err::BadPlu,
       "Неверный номер PLU(Таблица товаров пуста)", 0, R},
      {"serial: a delete refused", kSerial, "delete", {ACK + SerialFrame(H("54 01"))}, {}, err::PrinterError,
       "Ошибка печатающего устройства(Нет бумаги)", 0, "\x54"},
      // --- serial: messages ---
      {"serial message: no lines", kSerial, "message", {ACK + SerialFrame(H("D2 00 00"))}, {}, err::NotSupported,
       "Не поддерживается в данной версии оборудования", 0, M},
      {"serial message: a count reply without its count", kSerial, "message", n(3, ACK + SerialFrame(H("D2 00"))), {},
       err::UnknownHardwareError, length, 0, Times(3, M)},
      {"serial message: a line refused", kSerial, "message", {ACK + SerialFrame(H("52 87"))}, {}, err::BadMessageNumber,
       "", 0, "\xD2\x52", 0x52},
      // --- serial: the clear ---
      {"serial clear: the scale reports the clear failed", kSerial, "clear", {ACK + SerialFrame(H("12 00 00 00 08"))},
       {}, err::UnknownHardwareError, Unknown("Ошибка очистки базы"), 0, "\x18\x12", 0x12},
      {"serial clear: still busy after every poll", kSerial, "clear", busy, {}, err::UnknownHardwareError,
       Unknown("Истек тайм-аут очистки базы"), (TShtrihPrint1::kClearPolls - 1) * 100ull,
       "\x18" + Times(TShtrihPrint1::kClearPolls, "\x12"), 0x12},
      {"serial clear: a poll reply without its status", kSerial, "clear", {ACK + SerialFrame(H("12 00 00"))}, {},
       err::UnknownHardwareError, length, 0, "\x18\x12", 0x12},
      {"serial clear: refused", kSerial, "clear", {ACK + SerialFrame(H("18 0A"))}, {}, err::UnknownHardwareError, "", 0,
       "\x18"},
      // --- UDP ---
      {"UDP: no reply, three tries", kUdp, "read", n(3, kSilent), {}, err::UnknownHardwareError, kNoDatagram,
       3 * 2000, Times(3, R)},
      {"UDP: a size that is not LEN + 2, acknowledged with NAK", kUdp, "write", n(3, H("03 05 57 00 00 00")), {},
       err::UnknownHardwareError, badData, 0, Times(3, W)},
      {"UDP: one byte, shorter than the header", kUdp, "read", n(3, STX), {}, err::UnknownHardwareError, badData, 0,
       Times(3, R)},
      {"UDP: another start byte", kUdp, "read", n(3, H("07 02 58 00")), {}, err::UnknownHardwareError,
       Unknown("Некорректное сообщение от устройства: 07"), 0, Times(3, R)},
      {"UDP: the reply of another command", kUdp, "read", n(3, Datagram(H("39 00") + GoodData(0x39))), {},
       err::UnknownHardwareError, Unknown("Некорректное сообщение от устройства: 39"), 0, Times(3, R)},
      {"UDP: LEN 1", kUdp, "write", n(3, H("02 01 57")), {}, err::UnknownHardwareError, length, 0, Times(3, W)},
      {"UDP: a price the scale refuses", kUdp, "write", {Datagram(H("57 83"))}, {}, err::BadPrice,
       "Неверная Цена(Неверная цена товара)", 0, W},
      {"UDP weight: a reply shorter than its layout", kUdp, "weight", {Datagram(H("39 00 E8 03"))}, {},
       err::UnknownHardwareError, length, 0, "\x39"},
      {"UDP weight: no status answer", kUdp, "weight", {}, {kSilent}, err::NoConnection, "Нет связи", 2000, ""},
      {"UDP weight: held by another host", kUdp, "weight", {}, {held}, err::UnknownHardwareError,
       Unknown("Идет обмен с хостом по адресу: 192.168.1.5:5000"), 0, ""},
      {"UDP weight: a held answer too short for its address", kUdp, "weight", {}, {held.substr(0, 5)},
       err::UnknownHardwareError, badData, 0, ""},
      {"UDP weight: NAK to the status", kUdp, "weight", {}, {NAK}, err::UnknownHardwareError,
       Unknown("Получено сообщение \"NAK\""), 0, ""},
      {"UDP status: no answer", kUdp, "status", {}, {kSilent}, err::NoConnection, "Нет связи", 2000, ""},
      {"UDP clear: still busy after every poll", kUdp, "clear", n(TShtrihPrint1::kClearPolls, Datagram(H("12 00 00 00 01"))),
       {}, err::UnknownHardwareError, Unknown("Истек тайм-аут очистки базы"), (TShtrihPrint1::kClearPolls - 1) * 100ull,
       "\x18" + Times(TShtrihPrint1::kClearPolls, "\x12"), 0x12},
  };
}

// Runs one row: prepares the driver and the script, performs the operation, then compares the
// error, the elapsed time and the commands. The script has to be loaded after Start, which sets up
// the scale for the model.
TEST_P(Shtrih1Faults, FailsWithItsNumberTextAndTime) {
  const FaultCase& c = GetParam();
  Start(c.model);
  // Reads and writes ask for the capacity with D0h when it is not known, which would put an extra
  // command in front of the expected ones. The rows that script D0h are about that very question,
  // so there it stays unknown.
  if (c.scripted != 0xD0) KnowCapacity();
  scale_->frames.assign(c.frames.begin(), c.frames.end());
  scale_->scripted = c.scripted;
  scale_->enqs.assign(c.enqs.begin(), c.enqs.end());
  std::string text = Ru(c.text.c_str());
  // kNoDatagram is a marker, not a text to compare. The expected message is built here, with the
  // socket error's own text placed before the last character of the wrapped message. It goes in
  // after Ru has converted the rest, so it is not converted again.
  if (c.text == kNoDatagram) {
    text = Ru(Unknown(" Не получено сообщение от весов. ").c_str());
    text.insert(text.size() - 1, SocketErrorText(10060));
  }
  // Taken after the setup, so that only the waits of the operation itself are measured.
  const uint64_t start = Now();
  ExpectError(c.error, text, [&] {
    // A std::string, because comparing two const char* with == would compare addresses and not the
    // names.
    const std::string op = c.operation;
    if (op == "weight") obj_->ReadWeight();
    if (op == "status") obj_->GetStatus();
    // PLU 1 keeps the read within the capacity, so the failure comes from the scripted answer and
    // not from the range check.
    if (op == "read") {
      Goods().PLU = 1;
      obj_->ReadWare();
    }
    // Write and delete share WriteWare; the DeletePLU flag alone makes the driver send 54h in
    // place of 57h. It is set after the whole record is assigned, since the assignment would
    // overwrite it.
    if (op == "write" || op == "delete") {
      Goods() = Cheese();
      Goods().DeletePLU = op == "delete";
      obj_->WriteWare();
    }
    if (op == "message") {
      obj_->GetMessage().Number = 1;
      obj_->WriteMessage();
    }
    if (op == "clear") obj_->ClearPLU();
  });
  // An exact comparison is possible because the clock is injected: a missing pause or an extra one
  // shows up as a whole difference, with no tolerance to hide it.
  EXPECT_EQ(Now() - start, c.ms);
  // Compared as hex so that a mismatch in these unprintable bytes can be read in the test output.
  EXPECT_EQ(Hex(scale_->Commands()), Hex(c.commands));
}

// GoogleTest calls Cases() when it registers the parameterized tests during its initialization,
// not during static initialization, so the string constants the table uses are already
// constructed.
INSTANTIATE_TEST_SUITE_P(Shtrih1, Shtrih1Faults, testing::ValuesIn(Cases()));

// --- recovery on the serial line ---

TEST_F(Shtrih1Memory, SerialRecoversAsTheHandshakeSays) {
  // A valid read reply and its copy with one bit of the check byte flipped. Each case below must
  // end in a good read, whatever went wrong on the way.
  const std::string reply = SerialFrame(H("58 00") + GoodData(0x58));
  const std::string badCheck = reply.substr(0, reply.size() - 1) + B(reply.back() ^ 1);
  struct {
    const char* what;
    std::vector<std::string> frames, enqs;
    // Shows which recovery was used. A reply that is bad or missing is answered with NAK and asked
    // for again with ENQ, and the ACK closes the exchange. A frame refused with NAK is simply sent
    // again, so that case has the final ACK alone and two sends.
    std::string controls;  // the single bytes the driver sent
    int frameSends;
  } const cases[] = {
      {"NAK to the frame, then taken", {NAK, ACK + "reply"}, {}, ACK, 2},
      {"a wrong check byte, read again after ENQ", {ACK + badCheck}, {}, NAK + ENQ + ACK, 1},
      {"two wrong check bytes, the third read good", {ACK + badCheck}, {ACK + badCheck}, NAK + ENQ + NAK + ENQ + ACK, 1},
      {"no reply at first, read again after ENQ", {ACK}, {}, NAK + ENQ + ACK, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Start(kSerial);
    KnowCapacity();
    scale_->frames.assign(c.frames.begin(), c.frames.end());
    scale_->enqs.assign(c.enqs.begin(), c.enqs.end());
    Goods().PLU = 1;
    obj_->ReadWare();
    // The item code proves that the record was really decoded after the recovery, not merely that
    // no error was raised.
    EXPECT_EQ(Goods().ItemCode, 2000001);
    EXPECT_EQ(scale_->Commands(), std::string(static_cast<size_t>(c.frameSends), '\x58'));
    EXPECT_EQ(Hex(scale_->Controls()), Hex(c.controls));
  }
}

// A reply that comes after its command gave up must not answer the next command, nor its status.
TEST_F(Shtrih1Memory, LateReplyNeverAnswersTheNextCommand) {
  // The data begin with D0 07, 2000 read low byte first, so a driver that took this late reply
  // would not report the 1.0 expected below.
  const std::string otherWeight = SerialFrame(H("39 00 D0 07 00 00 00 00 00 00 00 00 00"));
  Start(kSerial);
  scale_->frames = {ACK};
  // The first answer is for the ENQ of the status, which lets the weight command go out. The
  // second is for the ENQ that asks again for the missing reply, and its silence ends the command.
  scale_->enqs = {NAK, kSilent};
  ExpectError(err::NoConnection, "", [&] { obj_->ReadWeight(); });
  peer_.Reply(otherWeight);
  obj_->ReadWeight();
  EXPECT_DOUBLE_EQ(obj_->GetWeight(), 1.0);

  Start(kSerial);
  KnowCapacity();
  scale_->frames = {ACK};
  scale_->enqs = {kSilent};
  Goods().PLU = 1;
  ExpectError(err::NoConnection, "", [&] { obj_->ReadWare(); });
  // A valid reply to the abandoned read, but for another PLU. The first two bytes of the record
  // are replaced with the 58 00 head of a reply.
  peer_.Reply(SerialFrame(H("58 00") + CheeseRecord(2).substr(2)));
  Goods() = Cheese(3);
  obj_->WriteWare();
  // A single 57h shows that the late 58h reply was dropped before the write. Had it been read as
  // the write's answer, it would count as the reply of another command and the write would be sent
  // again.
  EXPECT_EQ(scale_->Commands(), "\x58\x57");
}

TEST_F(Shtrih1Memory, StaleBytesBeforeACommandAreDropped) {
  for (int32_t model : {kSerial, kUdp}) {
    Start(model);
    // The stale reply is well formed and carries the right command byte, so checking the echo
    // cannot expose it; only emptying the line before sending can. Its weight differs from the 1.0
    // the scale gives.
    peer_.Push(MemoryPeer::Kind::Stale, scale_->Reply(0x39, 0, H("D0 07 00 00 00 00 00 00 00 00 00")));
    obj_->ReadWeight();
    EXPECT_DOUBLE_EQ(obj_->GetWeight(), 1.0) << model;
    Start(model);
    KnowCapacity();
    // The dangerous direction: a stale success for the same command ahead of a real refusal. Taken
    // for the answer, it would hide that the scale rejected the price.
    peer_.Push(MemoryPeer::Kind::Stale, scale_->Reply(0x57));
    scale_->frames = {(udp_ ? "" : ACK) + scale_->Reply(0x57, 0x83)};
    Goods() = Cheese();
    ExpectError(err::BadPrice, "", [&] { obj_->WriteWare(); });
  }
}

// UDP cannot tell a late reply from the one due when both carry the same echo: each retry after a
// reply that did not come whole goes out from a new socket.
TEST_F(Shtrih1Memory, UdpTriesAgainOnANewSocket) {
  Start(kUdp);
  KnowCapacity();
  // Start has already opened a connection, so the checks below count from here.
  const int connects = peer_.Connects();
  // Two silent answers use up two of the three tries; the third is answered by the emulator. That
  // gives three sends and two new sockets.
  scale_->frames = {kSilent, kSilent};
  Goods().PLU = 1;
  obj_->ReadWare();
  EXPECT_EQ(peer_.Connects() - connects, 2);
  EXPECT_EQ(scale_->Commands(), "\x58\x58\x58");
  obj_->ReadWare();
  // A read that succeeds keeps its socket, so the count does not move.
  EXPECT_EQ(peer_.Connects() - connects, 2);
  scale_->enqs = {kSilent};
  ExpectError(err::NoConnection, "", [&] { obj_->GetStatus(); });
  obj_->ReadWeight();
  // A status left unanswered makes its socket unfit as well: by the end of the next weight exactly
  // one more has been opened, since the late answer could still arrive on the old one.
  EXPECT_EQ(peer_.Connects() - connects, 3);
}

// Called directly, the status passes these failures on with their bare text. The same answers met
// inside ReadWeight, in the table above, come out as UnknownHardwareError with the text wrapped.
TEST_F(Shtrih1Memory, HostStatusPassesItsPlainFailuresOn) {
  struct {
    int32_t model;
    std::string answer;
    const char* text;
  } const cases[] = {
      {kSerial, "\x07", "Некорректное сообщение от устройства: 07"},
      {kUdp, NAK, "Получено сообщение \"NAK\""},
      {kUdp, H("0B A8 C0 05 01 88 13"), "Идет обмен с хостом по адресу: 192.168.1.5:5000"},
      {kUdp, "\x07", "Некорректное сообщение от устройства: 07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Start(c.model);
    scale_->enqs = {c.answer};
    ExpectPlain(Ru(c.text), [&] { obj_->GetStatus(); });
  }
  Start(kUdp);
  obj_->GetStatus();
  // Over UDP a status that succeeds is a single ENQ, with no acknowledgement after it.
  EXPECT_EQ(Hex(peer_.Written()), Hex(ENQ));
}

// The address of the holding host may come in a datagram of its own after the 0Bh.
TEST_F(Shtrih1Memory, UdpHeldAddressInASecondDatagram) {
  Start(kUdp);
  scale_->enqs = {H("0B")};
  // Two separate Reply calls keep the two parts as two datagrams. Joined, they are the same seven
  // bytes as the one-datagram answer, so the driver must keep reading after a lone 0Bh and report
  // the same address.
  peer_.OnWrite = [&](const std::string& bytes) {
    if (bytes == ENQ) peer_.Reply(H("0B")), peer_.Reply(H("A8 C0 05 01 88 13"));
  };
  ExpectPlain(Ru("Идет обмен с хостом по адресу: 192.168.1.5:5000"), [&] { obj_->GetStatus(); });
}

// The ACK owed for a reply the status took in must not be purged off the line before it goes.
TEST_F(Shtrih1Memory, StatusAcknowledgesWhatItTookIn) {
  Start(kSerial);
  // The first ENQ brings an ACK with a leftover weight reply behind it. The driver has to
  // acknowledge that reply and ask again, and the NAK to the second ENQ ends the status normally.
  scale_->enqs = {ACK + SerialFrame(H("39 00")), NAK};
  obj_->GetStatus();
  EXPECT_EQ(Hex(scale_->Controls()), Hex(ENQ + ACK + ENQ));
  // Purging the output would discard an ACK still waiting to be sent, and the scale would go on
  // holding its reply.
  EXPECT_EQ(lines_.outPurges, 0);
}

TEST_F(Shtrih1Memory, CapacityBoundsReadsWritesAndDeletes) {
  for (int32_t model : {kSerial, kUdp}) {
    Start(model);
    scale_->scripted = 0xD0;
    // 04 00 is 4, low byte first, so PLU 4 is the last one accepted and PLU 5 the first one
    // beyond.
    scale_->frames = {(udp_ ? "" : ACK) + scale_->Reply(0xD0, 0, H("04 00"))};
    // Deleting a PLU beyond the capacity is no error: nothing can be stored there, so the call
    // returns after asking the capacity and sends no 54h. Writing or reading the same PLU raises
    // PluOutOfRange.
    Goods() = Cheese(5);
    Goods().DeletePLU = true;
    obj_->WriteWare();
    EXPECT_EQ(scale_->Commands(), "\xD0");
    Goods().DeletePLU = false;
    ExpectError(err::PluOutOfRange, "", [&] { obj_->WriteWare(); });
    Goods().PLU = 5;
    ExpectError(err::PluOutOfRange, "", [&] { obj_->ReadWare(); });
    Goods() = Cheese(4);
    obj_->WriteWare();
    // One D0h for all the calls above: the capacity is kept once known, and the refused calls sent
    // nothing.
    EXPECT_EQ(scale_->Commands(), "\xD0\x57");
    // A capacity of 0 is asked again.
    Start(model);
    scale_->scripted = 0xD0;
    scale_->frames = {(udp_ ? "" : ACK) + scale_->Reply(0xD0, 0, H("00 00"))};
    Goods() = Cheese(1);
    // With a capacity of 0 even PLU 1 is out of range. The zero is not kept, so the next write
    // sends D0h again, gets the emulator's own number and goes through.
    ExpectError(err::PluOutOfRange, "", [&] { obj_->WriteWare(); });
    obj_->WriteWare();
    EXPECT_EQ(scale_->Commands(), "\xD0\xD0\x57");
  }
}

TEST_F(Shtrih1Memory, MessageGoesToAtMostTwelveLinesAndRetriesFromTheCount) {
  for (int32_t model : {kSerial, kUdp}) {
    Start(model);
    scale_->scripted = 0xD2;
    // 0F is a count of 15 lines, of which only 12 may be sent.
    scale_->frames = {(udp_ ? "" : ACK) + scale_->Reply(0xD2, 0, H("0F"))};
    obj_->GetMessage().Number = 3;
    obj_->WriteMessage();
    EXPECT_EQ(Hex(scale_->Commands()), Hex("\xD2" + Times(12, "\x52")));
    // A line whose reply is too short starts the message again from the count.
    Start(model);
    scale_->scripted = 0x52;
    const std::string lead = udp_ ? "" : ACK;
    // The first line gets a normal reply, the second one a reply of only its command byte, without
    // the error byte. The repeat must begin with D2h and send the first line again, not resume at
    // the second; the scripted answers are used up by then, so it completes.
    scale_->frames = {lead + "reply", lead + (udp_ ? Datagram(H("52")) : SerialFrame(H("52")))};
    obj_->GetMessage().Number = 3;
    obj_->WriteMessage();
    EXPECT_EQ(Hex(scale_->Commands()), Hex("\xD2\x52\x52\xD2\x52\x52"));
  }
}

TEST_F(Shtrih1Memory, WhatTheScaleLacksIsRefusedWithNothingSent) {
  for (int32_t model : {kSerial, kUdp}) {
    Start(model);
    double w = 0, tp = 0;
    int32_t q = 0, a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0;
    std::u16string text;
    ExpectError(err::NotSupported, "", [&] { obj_->ClearAllTotal(); });
    ExpectError(err::NotSupported, "", [&] { obj_->ClearPLUTotal(); });
    ExpectError(err::NotSupported, "", [&] { obj_->SetDate(); });
    ExpectError(err::NotSupported, "", [&] { obj_->SetTime(); });
    ExpectError(err::NotSupported, "", [&] { obj_->WriteSpecialOffer(); });
    ExpectError(err::NotSupported, "", [&] { obj_->GetScale().ReadGrandTotal(w, tp, q); });
    ExpectError(err::NotSupported, "", [&] { obj_->GetDeviceMetrics(a, b, c, d, e, f, g, h, text); });
    // Not even an ENQ may go out: the refusal comes before any exchange with the scale.
    EXPECT_EQ(peer_.Written(), "");
  }
}

// No batch: between BeginAdd and EndAdd every record goes at once.
TEST_F(Shtrih1Memory, RecordsInsideABatchGoAtOnce) {
  for (int32_t model : {kSerial, kUdp}) {
    Start(model);
    KnowCapacity();
    obj_->BeginAdd();
    for (int32_t plu : {1, 2}) {
      Goods() = Cheese(plu);
      obj_->WriteWare();
      // Works as a count because the PLUs are 1 and 2: after record n exactly n commands must have
      // gone. Checking only after EndAdd could not tell immediate sending from a batch.
      EXPECT_EQ(scale_->Commands().size(), static_cast<size_t>(plu));
    }
    obj_->EndAdd();
    EXPECT_EQ(scale_->Commands(), "\x57\x57");
  }
}

// The serial device's own dumps are the driver tests' concern.
TEST_F(Shtrih1Memory, UdpDumpsHideThePassword) {
  test::ScopedEnvironmentVar password(shtrih::kPasswordVariable, "4096");
  {
    Start(kUdp);
    KnowCapacity();
    // Marks the end of the log so far, so that only what the write adds is searched.
    const size_t from = LogContent().size();
    Goods() = Cheese();
    obj_->WriteWare();
    // Proves that the password really went out in the command; without this the check that the log
    // lacks it could pass for the wrong reason.
    EXPECT_NE(peer_.Written().find("4096"), std::string::npos);
    const std::string log = LogContent().substr(from);
    // 34 30 39 36 are the ASCII codes of "4096" as a hex dump would show them. The dump must keep
    // the command byte 57 and mask the four bytes after it.
    EXPECT_EQ(log.find("34 30 39 36"), std::string::npos) << log;
    EXPECT_NE(log.find("57 ** ** ** **"), std::string::npos) << log.substr(0, 600);
  }
}

// --- the UDP connection ---

TEST_F(Shtrih1Memory, UdpConnectReportsWhyItCouldNot) {
  Start(kUdp);
  obj_->SetEnabled(0);
  // -1 refuses every attempt, while a positive number refuses that many and then lets the
  // connection open.
  peer_.RefuseConnects = -1;
  const uint64_t start = Now();
  ExpectError(err::NoConnection, Ru("Нет связи ( Не открыто соединение )"), [&] { obj_->SetEnabled(-1); });
  // Connecting is tried repeatedly before it is given up, with waits that come to nine seconds in
  // all.
  EXPECT_EQ(Now() - start, 9 * 1000u);
  // Refused a few times, then open, with the reply time-out set.
  peer_.RefuseConnects = 3;
  obj_->SetEnabled(-1);
  EXPECT_TRUE(obj_->GetEnabled());
  scale_->enqs = {kSilent};
  const uint64_t asked = Now();
  ExpectError(err::NoConnection, "", [&] { obj_->GetStatus(); });
  // The 2000 ms show that the reply time-out was also set on the connection that opened only after
  // refusals.
  EXPECT_EQ(Now() - asked, 2000u);
}

TEST_F(Shtrih1Memory, UdpAddressReadAsTheSecondGenerationReadsIt) {
  Start(kUdp);
  TVNScale& driver = obj_->GetScale();
  // An address without a port gets port 1111, and reading the address back always gives the port
  // with it.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"10.0.0.7:5000", "10.0.0.7:5000"}, {"10.0.0.7", "10.0.0.7:1111"}};
  for (const auto& c : cases) {
    driver.SetScaleAddress(c.in);
    std::string address;
    driver.GetScaleAddress(address);
    EXPECT_EQ(address, c.out);
    // A new address on an open socket opens it again.
    EXPECT_TRUE(driver.GetConnected());
  }
  // SetScaleAddress left the connection open in each case above, so this checks that Disconnect
  // really closes it.
  driver.Disconnect();
  EXPECT_FALSE(driver.GetConnected());
}

}  // namespace
}  // namespace vnkm
