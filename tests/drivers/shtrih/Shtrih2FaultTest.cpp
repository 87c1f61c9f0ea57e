// Both second-generation Штрих-Принт drivers over lines in memory, on injected time: every failure
// the drivers know with its number, text and time; the attempts and what each sends; stale and
// late replies; short replies and lengths that do not fit; the batch and the clear polling.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/LogFixture.h"
#include "common/memory/MemoryLines.h"
#include "core/VNObject.h"
#include "core/VN_Type.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/shtrih/Shtrih2TestSupport.h"
#include "drivers/shtrih/ShtrihPluRecord.h"
#include "drivers/shtrih/vnScale_ShtrihPrint2.h"
#include "emulators/Emulator.h"
#include "comm/CUCommDevTCPClient.h"

namespace vnkm {
namespace {

using namespace shtrih2test;
using emu::Hex;
using test::MemoryPeer;
using test::Ru;

// These are the model numbers handed to SetModel. Start derives udp_ from them, and with it the
// kind of frame, the port and the address, so a test loops over the two values to run the same
// steps on both lines.
constexpr int32_t kSerial = 21, kUdp = 22;
// No answer: the line stays silent.
const std::string kSilent = "-";
// The password the commands are expected to carry when the OvekShtrihPassword setting is empty.
// CommandsCarryThePasswordOfTheSetting checks that rule, and the expected bodies of the other
// tests build on it.
const std::string kPassword = "7251";

// Goods whose values are accepted by a write. A test for one refused value starts from this record
// and changes that one field, so the error it gets can only come from the change.
TVNCustomWareRec Cheese(int32_t plu = 1) {
  TVNCustomWareRec r;
  r.PLU = plu;
  r.ItemCode = 2000001;
  r.Name1 = Ru("Сыр");
  r.Price = 89.9;
  r.Tare = 0.005;
  r.ShelfLife = 30;
  r.GroupCode = 3;
  r.MessageNumber = 1;
  return r;
}

// The expected bytes come from the driver's own EncodeRecord. The tests that use them therefore
// check framing, order and packet sizes, not the layout of the record itself.
std::string CheeseRecord(int32_t plu = 1) {
  const shtrih::Record r = shtrih::EncodeRecord(Cheese(plu));
  return std::string(r.begin(), r.end());
}

// The data of a good reply to each command.
std::string GoodData(uint8_t cmd) {
  // Numbers travel low byte first: E8 03 is 0x03E8 = 1000, read as 1 kg, and A0 0F is 0x0FA0 =
  // 4000. The reply to 0x58 is the record without its first two bytes. The zeros for 0x12 mean
  // that no clear is running, so a poll without a script ends at once. Commands not listed here
  // answer with just the command and the error byte.
  switch (cmd) {
    case 0x39: return H("E8 03  10 27 00 00  10 27 00 00  00");  // 1 kg at 100.00
    case 0xD0: return H("A0 0F");                                // 4000
    case 0x58: return CheeseRecord().substr(2);
    case 0x60: return H("10 27 00 00  E8 03 00 00  05 00");
    case 0xD2: return H("02");
    case 0x12: return H("00 00 00");
    default: return "";
  }
}

// A scale at the far end of the memory line. Each frame (serial) or datagram is answered from the
// queue, else as a good scale answers it: on the serial line ACK and the reply frame; an ENQ from
// its own queue, else ACK and the last reply again. A serial answer "reply" stands for the good
// reply frame of the command that came.
class ScriptedScale {
 public:
  // The scale lives on the peer's write hook, so it runs inside the driver's own write and its
  // answer is queued before the driver starts to read. The hook holds this object's address, which
  // is why the destructor takes it off again.
  ScriptedScale(MemoryPeer& peer, bool udp) : peer_(peer), udp_(udp) {
    peer_.OnWrite = [this](const std::string& bytes) { Heard(bytes); };
  }
  ~ScriptedScale() { peer_.OnWrite = nullptr; }

  // Answers are used from the front, one for each frame or ENQ heard. Once a queue is empty the
  // scale behaves well again, so a test scripts just the faults and leaves the recovery to the
  // defaults.
  std::deque<std::string> frames, enqs;
  // The command whose frames the queue answers (0: every command's).
  uint8_t scripted = 0;
  // Each write of the driver in order, control bytes included. Start empties it after switching
  // on, so index 0 is the first write of the operation under test.
  std::vector<std::string> heard;

  // The default data "\xFF" is a marker for the good data of this command, while an empty string
  // really means no data. Reply(0x39, 0x98) thus carries an error byte with a full weight behind
  // it, and Reply(0x39, 0x97, "") has a body of two bytes.
  std::string Reply(uint8_t cmd, uint8_t error = 0, const std::string& data = "\xFF") const {
    const std::string body = B(cmd) + B(error) + (data == "\xFF" ? GoodData(cmd) : data);
    return udp_ ? Datagram(body) : SerialFrame(body);
  }
  // The commands that came, in order, one byte each.
  std::string Commands() const {
    // A frame is STX, LEN, command, so the command is the third byte. Lone ACK, NAK and ENQ bytes
    // drop out because of their length, and a frame sent again is counted again: three sends of
    // the weight command give 39 39 39.
    std::string all;
    for (const auto& h : heard)
      if (h.size() >= 3 && h[0] == STX[0]) all += h[2];
    return all;
  }
  int Count(const std::string& bytes) const {
    int n = 0;
    for (const auto& h : heard) n += h == bytes;
    return n;
  }

 private:
  // Sorts a write into ENQ, ACK or frame. A NAK from the driver is recorded and otherwise ignored,
  // so the reply stays held for the ENQ that follows it.
  void Heard(const std::string& bytes) {
    heard.push_back(bytes);
    if (bytes == ENQ) {
      // On the serial line ENQ brings the held reply once more, or NAK when nothing is held, which
      // the driver's status takes as ready. Over UDP the ready answer is ACK.
      Say(enqs, udp_ ? ACK : held_ ? ACK + last_ : NAK);
    } else if (bytes == ACK) {
      // From here on an ENQ is answered with NAK, since the reply has been taken.
      held_ = false;
    } else if (bytes.size() >= 3 && bytes[0] == STX[0]) {
      const auto cmd = static_cast<uint8_t>(bytes[2]);
      // This keeps the good reply whatever the queue is about to send. After a scripted damaged
      // reply, an unscripted ENQ therefore brings the intact one, and the recovery tests rely on
      // that.
      last_ = Reply(cmd);
      held_ = true;
      // An empty queue for commands outside the script: Say takes its queue by reference and pops
      // from it, so these commands get the good answer and leave the scripted answers for the
      // command they were meant for.
      std::deque<std::string> none;
      Say(scripted == 0 || scripted == cmd ? frames : none, udp_ ? last_ : ACK + last_, cmd);
    }
  }

  // Sends the front of the queue, or the good answer if the queue is empty. The silent mark counts
  // only as the whole answer, and the word "reply" is replaced once, by the good frame of cmd. ENQ
  // passes no command, so its queue must hold finished bytes.
  void Say(std::deque<std::string>& queue, const std::string& otherwise, uint8_t cmd = 0) {
    std::string what = otherwise;
    if (!queue.empty()) {
      what = queue.front();
      queue.pop_front();
    }
    if (what == kSilent) {
      // Silence is pushed as an event of its own rather than by sending nothing, so the driver's
      // read runs into its time-out on the injected clock.
      peer_.Push(MemoryPeer::Kind::Silence);
      return;
    }
    const size_t at = what.find("reply");
    if (at != std::string::npos) what.replace(at, 5, Reply(cmd));
    peer_.Reply(what);
  }

  MemoryPeer& peer_;
  bool udp_;
  std::string last_;
  // The last reply waits for the driver's ACK.
  bool held_ = false;
};

// The fixture puts a real driver object on lines in memory. The lines refer to the peer, the
// driver object points at the lines, and the scale hooks the peer, so the members are declared in
// that order and released in reverse.
class Shtrih2Memory : public test::ProcessLogTest {
 public:
  // Members would otherwise be destroyed only after the base TearDown. The driver goes first, so
  // that whatever it still writes while closing meets a living scale.
  void TearDown() override {
    obj_.reset();
    scale_.reset();
    test::ProcessLogTest::TearDown();
  }

  // Gives the test a fresh driver and scale on the same peer, and can be called repeatedly within
  // one test. The ASSERT inside ends only this function, not the test that called it.
  void Start(int32_t model) {
    udp_ = model == kUdp;
    obj_.reset();
    // The old scale must be gone before the new one is made. Plain assignment would construct the
    // new one first and then run the old destructor, which clears OnWrite and would leave the new
    // scale deaf.
    scale_.reset();
    scale_ = std::make_unique<ScriptedScale>(peer_, udp_);
    obj_ = std::make_unique<TVNObj>(nullptr, nullptr, &lines_);
    obj_->SetModel(model);
    obj_->SetPortNumber(udp_ ? 99 : 1);
    if (udp_) obj_->SetScaleAddress("10.0.0.5:1111");
    // Switched on last, once the model, port and address are in place; -1 stands for true here.
    obj_->SetEnabled(-1);
    ASSERT_TRUE(obj_->GetEnabled());
    // The serial device's own read time-out, until a command sets one.
    if (!udp_) Driver().Device->SetReadTimeOut(1000);
    // Drops what was written while switching on, so that the tests compare only the bytes of their
    // own operations.
    scale_->heard.clear();
    peer_.ClearWritten();
  }
  // The cast to a reference throws std::bad_cast if the model chose another driver class, so a
  // wrong model cannot slip through as a null pointer.
  TShtrihPrint2& Driver() { return dynamic_cast<TShtrihPrint2&>(obj_->GetScale()); }
  TVNCustomWareRec& Goods() { return obj_->GetWare().Rec(); }
  // Milliseconds of the injected clock. Time-outs move it without real waiting, so the tests can
  // compare durations exactly.
  uint64_t Now() { return clock_.Ticks(); }
  // Sets the capacity directly, so that no 0xD0 question goes out before a write and the expected
  // command lists hold just the operation itself.
  void KnowCapacity() { Driver().PLUCapacity = 4000; }

  MemoryPeer peer_;
  test::MemoryLines lines_{peer_};
  std::unique_ptr<ScriptedScale> scale_;
  std::unique_ptr<TVNObj> obj_;
  bool udp_ = false;
};


// Spells out repeated sends in an expected command list: Times(3, "\x39") is 39 39 39.
std::string Times(int n, const std::string& s) {
  std::string all;
  for (int i = 0; i < n; ++i) all += s;
  return all;
}

// One row of the fault table: what the scale answers, and the error number, message, duration and
// command list that must come of it.
struct FaultCase {
  const char* what;
  int32_t model;
  const char* operation;  // "weight", "status", "write", "read", "batch", "clear"
  // The answers for frames and for ENQ. Where the attempts outnumber the answers, the later ones
  // would get good replies and the operation would succeed, so a lasting fault needs one answer
  // for each attempt.
  std::vector<std::string> frames, enqs;
  int error;
  const char* text;      // UTF-8, the whole message
  uint64_t ms;           // the time the failure takes, on the injected clock
  std::string commands;  // the commands that went out, in order
};

// GoogleTest finds this overload by the type's namespace and prints the row's description for a
// failing test instead of its raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.what; }

class Shtrih2Faults : public Shtrih2Memory, public testing::WithParamInterface<FaultCase> {};

// The serial rows expect three sends of a failing command and the UDP rows five. The damaged
// replies are built from good ones, so each has a single defect and the driver's message can be
// tied to it.
std::vector<FaultCase> Cases() {
  const std::string W = "\x39";
  const std::string weightFrame = SerialFrame(H("39 00") + GoodData(0x39));
  // Flipping the lowest bit makes the check byte wrong whatever its value was, with the rest of
  // the frame left intact.
  const std::string badCheck = weightFrame.substr(0, weightFrame.size() - 1) + B(weightFrame.back() ^ 1);
  // Properly framed, with a right check byte, but it echoes command 0x58. Only a comparison with
  // the command sent can reject it.
  const std::string wrongEcho = SerialFrame(H("58 00") + GoodData(0x39));
  // A valid frame with 4 data bytes where the weight reply has 11. The serial driver sends the
  // command again for it but does not ask with ENQ, hence 0 ms in its row.
  const std::string shortWeight = SerialFrame(H("39 00 E8 03 10 27"));
  const std::string badPlu = SerialFrame(H("39 80"));
  // After 0x0B come four address bytes, the two in each pair swapped, and then the port low byte
  // first: 88 13 is 0x1388 = 5000. The row that cuts this to six bytes loses half of the port.
  const std::string held = H("0B A8 C0 05 01 88 13");
  const std::string noSocket = "Не получено сообщение от весов. ";
  auto three = [](const std::string& s) { return std::vector<std::string>(3, s); };
  auto five = [](const std::string& s) { return std::vector<std::string>(5, s); };
  // The times are exact sums of waits on the injected clock; an answer that is there at once costs
  // nothing. UDP without a reply takes 500 + 1000 + 3 * 2000 = 7500 ms over five attempts, so the
  // later ones wait longer. In the batch rows D2 04 is 0x04D2 = PLU 1234, and the commands 56 55
  // 55 55 56 are loading on, one packet sent three times, loading off. The status rows expect no
  // commands, because ENQ is not a frame.
  return {
      // --- serial line: the frame's acknowledgement ---
      {"serial: no ACK to the frame, three sends", kSerial, "weight", three(kSilent), {}, err::NoConnection,
       "Нет связи", 3 * 500, Times(3, W)},
      {"serial: NAK to the frame, three sends", kSerial, "weight", three(NAK), {}, err::WriteRestart,
       "Неверный формат команды, либо сообщение некорректно передано.", 0, Times(3, W)},
      {"serial: another byte for the ACK, the line let settle each time", kSerial, "weight", three("\x07"), {},
       err::WriteRestart, "Некорректное подтверждение от весов: 0x07.", 3 * 500, Times(3, W)},
      // --- serial line: the reply, each attempt read twice ---
      {"serial: a wrong check byte, every time", kSerial, "weight", three(ACK + badCheck), three(ACK + badCheck),
       err::ReceiveError, "Ошибка при получении данных", 2 * 500 + 3 * 1000 + 3 * 2000, Times(3, W)},
      {"serial: a reply that is not a frame", kSerial, "weight", three(ACK + H("07 05 39 00 00")),
       three(ACK + H("07 05 39 00 00")), err::ReceiveError, "Некорректный ответ от весов: 0x07.",
       2 * 500 + 3 * 1000 + 3 * 2000, Times(3, W)},
      {"serial: the reply of another command", kSerial, "weight", three(ACK + wrongEcho), three(ACK + wrongEcho),
       err::UnknownHardwareError, "Код ответа 0x58 не соответствует коду запроса 0x39.",
       2 * 500 + 3 * 1000 + 3 * 2000, Times(3, W)},
      {"serial: no reply after the ACK, nor to the ENQ", kSerial, "weight", three(ACK), three(kSilent),
       err::NoConnection, "Нет связи", 3 * 500 + 4 * 1000 + 4 * 2000, Times(3, W)},
      {"serial: ENQ answered with NAK", kSerial, "weight", three(ACK + badCheck), three(NAK), err::UnknownHardwareError,
       "Некорректный ответ на служебную команду ENQ: 0x15.", 500 + 2 * 1000 + 2 * 2000, Times(3, W)},
      {"serial: LEN 0", kSerial, "weight", three(ACK + H("02 00 00")), three(ACK + H("02 00 00")), err::ReceiveError,
       "Ошибка при получении данных", 2 * 500 + 3 * 1000 + 3 * 2000, Times(3, W)},
      {"serial: LEN 1", kSerial, "weight", three(ACK + H("02 01 39 38")), three(ACK + H("02 01 39 38")),
       err::ReceiveError, "Ошибка при получении данных", 2 * 500 + 3 * 1000 + 3 * 2000, Times(3, W)},
      {"serial: LEN 255 with a few bytes behind it", kSerial, "weight", three(ACK + H("02 FF 39 00 01 02")),
       three(ACK + H("02 FF 39 00 01 02")), err::NoConnection, "Нет связи", 4 * 500 + 5 * 1000 + 5 * 2000,
       Times(3, W)},
      {"serial: a weight reply shorter than its layout", kSerial, "weight", three(ACK + shortWeight), {},
       err::ReceiveError, "Ошибка при получении данных", 0, Times(3, W)},
      {"serial: a device error, sent three times", kSerial, "weight", three(ACK + badPlu), {},
       err::UnknownHardwareError, "Ответ устройства: Неверный номер ПЛУ.", 0, Times(3, W)},
      {"serial: an unknown device error", kSerial, "weight", three(ACK + SerialFrame(H("39 07"))), {},
       err::UnknownHardwareError, "Ответ устройства: Неизвестный код ошибки весов.", 0, Times(3, W)},
      {"serial: a batch packet refused at PLU 1234", kSerial, "batch", three(ACK + SerialFrame(H("55 80 D2 04"))), {},
       err::UnknownHardwareError, "Ответ устройства: Неверный номер ПЛУ, PLU: 1234", 0, "\x56\x55\x55\x55\x56"},
      // --- serial line: the status ---
      {"serial status: ACK three times", kSerial, "status", {}, three(ACK), err::UnknownHardwareError,
       "Устройство не готово. Повторите запрос.", 3 * 1000, ""},
      {"serial status: no answer", kSerial, "status", {}, three(kSilent), err::NoConnection, "Нет связи", 1000, ""},
      {"serial status: another byte", kSerial, "status", {}, {"\x07"}, err::UnknownHardwareError,
       "Некорректный ответ на служебную команду ENQ: 0x07.", 0, ""},
      // --- UDP: five attempts, every failure retried ---
      {"UDP: no reply", kUdp, "weight", five(kSilent), {}, err::ReceiveError, "", 500 + 1000 + 3 * 2000, Times(5, W)},
      {"UDP: synchronisation mode", kUdp, "weight", five(H("03 00")), {}, err::DriverSpecific,
       "Весы находятся в режиме синхронизации. Вот это да!", 0, Times(5, W)},
      {"UDP: held by another host, two seconds an attempt", kUdp, "weight", five(held), {}, err::DriverSpecific,
       "Весы захвачены хостом 192.168.1.5:5000.", 5 * 2000, Times(5, W)},
      {"UDP: a held reply too short for its address", kUdp, "weight", five(held.substr(0, 6)), {}, err::ReceiveError,
       "Принятое сообщение неверной длины.", 0, Times(5, W)},
      {"UDP: NAK", kUdp, "weight", five(H("15 00")), {}, err::UnknownHardwareError,
       "Неверный формат команды, либо сообщение некорректно передано.", 0, Times(5, W)},
      {"UDP: another first byte", kUdp, "weight", five(H("07 02 39 00")), {}, err::UnknownHardwareError,
       "Некорректный ответ от весов: 0x07.", 0, Times(5, W)},
      {"UDP: one byte", kUdp, "weight", five(STX), {}, err::ReceiveError, "Принятое сообщение неверной длины.", 0,
       Times(5, W)},
      {"UDP: LEN 5 in a datagram of 6", kUdp, "weight", five(H("02 05 39 00 00 00")), {}, err::UnknownHardwareError,
       "Длина принятого сообщения не соотвествует данным из заголовка.", 0, Times(5, W)},
      {"UDP: LEN 1", kUdp, "weight", five(H("02 01 39")), {}, err::ReceiveError, "Принятое сообщение неверной длины.",
       0, Times(5, W)},
      {"UDP: LEN 0", kUdp, "weight", five(H("02 00")), {}, err::ReceiveError, "Принятое сообщение неверной длины.", 0,
       Times(5, W)},
      {"UDP: the reply of another command", kUdp, "weight", five(Datagram(H("58 00") + GoodData(0x39))), {},
       err::UnknownHardwareError, "Код ответа 0x58 не соответствует коду запроса 0x39.", 0, Times(5, W)},
      {"UDP: a weight reply shorter than its layout", kUdp, "weight", five(Datagram(H("39 00 E8 03"))), {},
       err::ReceiveError, "Ошибка при получении данных", 0, Times(5, W)},
      {"UDP: a device error, sent five times", kUdp, "weight", five(Datagram(H("39 80"))), {}, err::DriverSpecific,
       "Ответ устройства: Неверный номер ПЛУ", 0, Times(5, W)},
      {"UDP: a batch packet refused at PLU 1234", kUdp, "batch", five(Datagram(H("55 80 D2 04"))), {},
       err::UnknownHardwareError, "Ответ устройства: Неверный номер ПЛУ, PLU: 1234", 0, "\x56\x55\x55\x55\x55\x55\x56"},
      // --- UDP: the status, one exchange ---
      {"UDP status: NAK, not tried again", kUdp, "status", {}, {NAK}, err::DriverSpecific,
       "Устройство не готово. Повторите запрос.", 0, ""},
      {"UDP status: held by another host", kUdp, "status", {}, {held}, err::DriverSpecific,
       "Весы захвачены хостом 192.168.1.5:5000.", 0, ""},
      {"UDP status: another byte", kUdp, "status", {}, {"\x07"}, err::UnknownHardwareError,
       "Некорректное сообщение от устройства: 0x07", 0, ""},
      {"UDP status: no answer within the time-out set on connecting", kUdp, "status", {}, {kSilent},
       err::ReceiveError, "", 30000, ""},
  };
}

// Runs one row of the table. Number, text, elapsed time and commands are checked together, so a
// change to a time-out or to the number of attempts shows up here even if the error stays the
// same.
TEST_P(Shtrih2Faults, FailsWithItsNumberTextAndTime) {
  const FaultCase& c = GetParam();
  Start(c.model);
  KnowCapacity();
  scale_->frames.assign(c.frames.begin(), c.frames.end());
  // In a batch only the packets, 0x55, are answered from the queue. Otherwise the 0x56 that opens
  // the loading would use up the first scripted refusal.
  scale_->scripted = std::string(c.operation) == "batch" ? 0x55 : 0;
  scale_->enqs.assign(c.enqs.begin(), c.enqs.end());
  std::string text = Ru(c.text);
  // An empty text on a ReceiveError row stands for a message in two parts, the fixed beginning and
  // the text of socket error 10060, and is filled in here. Other ReceiveError rows carry their
  // whole message.
  if (c.error == err::ReceiveError && std::string(c.text).empty()) {
    text = Ru("Не получено сообщение от весов. ") + SocketErrorText(10060);
  }
  // Taken after Start, so the time spent on connecting is not part of the row's duration.
  const uint64_t start = Now();
  ExpectError(c.error, text, [&] {
    const std::string op = c.operation;
    if (op == "weight") obj_->ReadWeight();
    if (op == "status") obj_->GetStatus();
    if (op == "batch") {
      obj_->BeginAdd();
      // Four goods make two packets, of three and of one. The expected commands hold only the
      // first packet's attempts, which shows that nothing more is loaded once a packet has been
      // refused.
      for (int32_t plu : {1, 2, 3, 4}) {
        Goods() = Cheese(plu);
        obj_->WriteWare();
      }
      // The batch goes out here and not in WriteWare, so the refusal surfaces from this call.
      obj_->EndAdd();
    }
  });
  EXPECT_EQ(Now() - start, c.ms);
  EXPECT_EQ(Hex(scale_->Commands()), Hex(c.commands));
}

// Each row becomes a test of its own, so one failing row does not stop the others.
INSTANTIATE_TEST_SUITE_P(Shtrih2, Shtrih2Faults, testing::ValuesIn(Cases()));


// --- recovery on the serial line ---

struct RecoveryCase {
  const char* what;
  // Where enqs is empty the scale answers ENQ by itself, with ACK and the good reply it still
  // holds. That is what makes these cases recover.
  std::vector<std::string> frames, enqs;
  std::vector<std::string> written;  // after the frame, every write of the driver
  int frameSends;
};

// One fault for each case, after which the weight must still arrive. A damaged reply is answered
// with NAK and asked for again with ENQ, and the command frame itself is not repeated. Only a
// refused frame is sent twice. Both the answers and the driver's control bytes are checked in
// order.
TEST_F(Shtrih2Memory, SerialRecoversAsTheHandshakeSays) {
  const std::string reply = SerialFrame(H("39 00") + GoodData(0x39));
  const std::string badCheck = reply.substr(0, reply.size() - 1) + B(reply.back() ^ 1);
  const RecoveryCase cases[] = {
      {"NAK to the frame, then taken", {NAK, "reply"}, {}, {ACK}, 2},
      {"the frame's ACK lost, the reply comes", {"reply"}, {}, {ACK}, 1},
      {"a wrong check byte, read again after ENQ", {ACK + badCheck}, {}, {NAK, ENQ, ACK, ACK}, 1},
      {"stale bytes before the reply's STX", {ACK + H("00 00") + "reply"}, {}, {NAK, ENQ, ACK, ACK}, 1},
      {"a reply from another command, read again", {ACK + SerialFrame(H("58 00"))}, {}, {NAK, ENQ, ACK, ACK}, 1},
  };
  for (const RecoveryCase& c : cases) {
    SCOPED_TRACE(c.what);
    Start(kSerial);
    scale_->frames.assign(c.frames.begin(), c.frames.end());
    scale_->enqs.assign(c.enqs.begin(), c.enqs.end());
    obj_->ReadWeight();
    EXPECT_DOUBLE_EQ(obj_->GetWeight(), 1.0);
    EXPECT_DOUBLE_EQ(obj_->GetUnitPrice(), 100.0);
    // A repeated frame here would mean that the driver ran the command anew instead of asking for
    // the held reply.
    EXPECT_EQ(scale_->Commands(), std::string(static_cast<size_t>(c.frameSends), '\x39'));
    std::vector<std::string> controls;
    for (const auto& h : scale_->heard)
      if (h.size() == 1) controls.push_back(h);
    EXPECT_EQ(controls, c.written);
  }
}

// A reply that comes after its command gave up is still on the line at the next command: it must
// not be taken for that one's, nor may the ACK owed for it be purged away.
TEST_F(Shtrih2Memory, SerialLateReplyNeverAnswersTheNextCommand) {
  Start(kSerial);
  // The scale acknowledges each of the three sends but never delivers, so the driver gives up with
  // a reply still owed to it.
  scale_->frames = {ACK, ACK, ACK};
  scale_->enqs = {kSilent, kSilent, kSilent};
  ExpectError(err::NoConnection, "", [&] { obj_->ReadWeight(); });
  // The late reply, of another weight.
  peer_.Reply(SerialFrame(H("39 00 D0 07 00 00 00 00 00 00 00 00 00")));
  obj_->ReadWeight();
  EXPECT_DOUBLE_EQ(obj_->GetWeight(), 1.0);
}

TEST_F(Shtrih2Memory, SerialLateReplyNeverAnswersTheStatus) {
  Start(kSerial);
  scale_->frames = {ACK, ACK, ACK};
  scale_->enqs = {kSilent, kSilent, kSilent};
  ExpectError(err::NoConnection, "", [&] { obj_->ReadWeight(); });
  peer_.Reply(SerialFrame(H("39 00 D0 07 00 00 00 00 00 00 00 00 00")));
  // NAK is the serial scale's ready answer. The status has to reach it past the late frame that is
  // already waiting on the line.
  scale_->enqs = {NAK};
  obj_->GetStatus();
  // Three ENQs belong to the weight that failed and one to the status. The late frame must neither
  // count as the status answer nor cost a second ENQ.
  EXPECT_EQ(scale_->Count(ENQ), 3 + 1);
}

TEST_F(Shtrih2Memory, StaleBytesBeforeACommandArePurged) {
  for (int32_t model : {kSerial, kUdp}) {
    Start(model);
    // These are well-formed replies to the very command that follows, with 2 kg in them. Neither
    // the check byte nor the echoed command could tell them from the right one, so only purging
    // before the send gives 1 kg.
    peer_.Push(MemoryPeer::Kind::Stale, udp_ ? Datagram(H("39 00 D0 07 00 00 00 00 00 00 00 00 00"))
                                             : SerialFrame(H("39 00 D0 07 00 00 00 00 00 00 00 00 00")));
    obj_->ReadWeight();
    EXPECT_DOUBLE_EQ(obj_->GetWeight(), 1.0) << model;
  }
}

// UDP cannot tie a reply to its request: each retry goes out from a new socket, so that the late
// reply to the one before cannot reach it.
TEST_F(Shtrih2Memory, UdpRetriesOnANewSocket) {
  Start(kUdp);
  // Start has already connected, so the test counts differences from here.
  const int connects = peer_.Connects();
  scale_->frames = {kSilent, kSilent};
  obj_->ReadWeight();
  // Three sends but two new sockets: the change comes before a retry, not before the first send.
  EXPECT_EQ(peer_.Connects() - connects, 2);
  EXPECT_EQ(scale_->Commands(), "\x39\x39\x39");
  // A command after a good one stays on its socket.
  obj_->ReadWeight();
  EXPECT_EQ(peer_.Connects() - connects, 2);
  // After a command given up, the status asks from a new one too.
  scale_->frames.assign(5, kSilent);
  // Five attempts add four sockets, 2 + 4 = 6. The reply to the fifth may still arrive, so the
  // next operation, here the status, has to open the seventh.
  ExpectError(err::ReceiveError, "", [&] { obj_->ReadWeight(); });
  EXPECT_EQ(peer_.Connects() - connects, 6);
  obj_->GetStatus();
  EXPECT_EQ(peer_.Connects() - connects, 7);
}

// With error codes 0x98 and 0x99 the weight data is still used, and the command goes out once. The
// neighbouring code 0x97 is a failure like any other device error, with a different error number
// on each line.
TEST_F(Shtrih2Memory, WeightToleratesUnstableAndOverflowOnly) {
  for (int32_t model : {kSerial, kUdp}) {
    for (uint8_t code : {0x98, 0x99}) {
      Start(model);
      scale_->frames = {(udp_ ? "" : ACK) + scale_->Reply(0x39, code)};
      obj_->ReadWeight();
      EXPECT_DOUBLE_EQ(obj_->GetWeight(), 1.0);
      EXPECT_DOUBLE_EQ(obj_->GetTotalPrice(), 100.0);
      EXPECT_EQ(scale_->Commands(), "\x39");
    }
    Start(model);
    // Five answers cover UDP's five attempts; the serial driver stops after three and leaves the
    // rest unused.
    scale_->frames.assign(5, (udp_ ? "" : ACK) + scale_->Reply(0x39, 0x97, ""));
    ExpectError(udp_ ? err::DriverSpecific : err::UnknownHardwareError, "", [&] { obj_->ReadWeight(); });
  }
}

TEST_F(Shtrih2Memory, NegativeWeightAndTheTotals) {
  Start(kSerial);
  // The weight is signed and the money is not: 18 FC is 0xFC18 = -1000, or -1 kg, while FF FF FF
  // FF is 4294967295, or 42949672.95. Read as signed, that total would come out as -0.01.
  scale_->frames = {ACK + scale_->Reply(0x39, 0, H("18 FC  01 00 00 00  FF FF FF FF  00"))};
  obj_->ReadWeight();
  EXPECT_DOUBLE_EQ(obj_->GetWeight(), -1.0);
  EXPECT_DOUBLE_EQ(obj_->GetUnitPrice(), 0.01);
  EXPECT_DOUBLE_EQ(obj_->GetTotalPrice(), 42949672.95);
}

// --- the commands' bytes ---

TEST_F(Shtrih2Memory, CommandsCarryThePasswordOfTheSetting) {
  // An empty setting falls back to the default password. The other value begins with zeros, which
  // must reach the scale as they stand, so it cannot pass through a number.
  for (const char* password : {"", "0042"}) {
    test::ScopedEnvironmentVar setting("OvekShtrihPassword", password);
    Start(kSerial);
    obj_->ReadWeight();
    const std::string expected = *password ? password : kPassword;
    EXPECT_EQ(Hex(scale_->heard.at(0)), Hex(SerialFrame("\x39" + expected)));
  }
  // Five characters are one too many. The command fails before anything is written rather than
  // sending a shortened password.
  test::ScopedEnvironmentVar bad("OvekShtrihPassword", "72510");
  Start(kSerial);
  ExpectError(err::IllegalValue, "", [&] { obj_->ReadWeight(); });
  EXPECT_TRUE(scale_->heard.empty());
}

// Checks the exact bytes of each operation against a good scale. Only writes longer than one byte
// are compared, so the handshake's control bytes play no part here.
TEST_F(Shtrih2Memory, FramesOfEachOperation) {
  struct Case {
    const char* what;
    std::function<void(Shtrih2Memory&)> run;
    std::vector<std::string> bodies;  // the command and its data, of each frame in order
  };
  const std::string P = kPassword;
  // Each body is the command, the password and the data; the 0x12 poll is the command alone. PLU
  // 4000 equals the capacity and is still accepted, so the limit is inclusive.
  const Case cases[] = {
      {"read: capacity asked once, then the record and its totals",
       [](Shtrih2Memory& t) {
         t.Goods().PLU = 1;
         t.obj_->ReadWare();
         // The second read asks no capacity question, because the answer to the first is kept.
         t.obj_->ReadWare();
       },
       {"\xD0" + P, "\x58" + P + H("01 00"), "\x60" + P + H("01 00"), "\x58" + P + H("01 00"),
        "\x60" + P + H("01 00")}},
      {"write", [](Shtrih2Memory& t) { t.Goods() = Cheese(4000); t.obj_->WriteWare(); },
       {"\xD0" + P, "\x57" + P + CheeseRecord(4000)}},
      {"delete: at once and without the capacity",
       [](Shtrih2Memory& t) {
         // The highest number the two-byte field can hold, far above the scale's capacity. A
         // deletion is checked against the field and not against the capacity, so no 0xD0 goes
         // out.
         t.Goods().PLU = 65535;
         t.Goods().DeletePLU = true;
         t.obj_->WriteWare();
       },
       {"\x54" + P + H("FF FF")}},
      {"date: the year's last two digits",
       [](Shtrih2Memory& t) {
         // Sent as day, month and year modulo 100: 1F 0C 18 is 31, 12, 24.
         t.obj_->SetDay(31);
         t.obj_->SetMonth(12);
         t.obj_->SetYear(2024);
         t.obj_->SetDate();
       },
       {"\x22" + P + H("1F 0C 18")}},
      {"time",
       [](Shtrih2Memory& t) {
         t.obj_->SetHour(23);
         t.obj_->SetMinute(59);
         t.obj_->SetSecond(58);
         t.obj_->SetTime();
       },
       {"\x21" + P + H("17 3B 3A")}},
      {"message: as many lines as the scale has",
       [](Shtrih2Memory& t) {
         // 258 is 0x0102 and goes out as 02 01, which shows the byte order; the line number
         // follows it. Each line is filled with spaces to 50 characters, so "Keep cool" gets 41 of
         // them, and the line that was not set goes out blank.
         t.obj_->GetMessage().Number = 258;
         t.obj_->GetMessage().SetLine(1, "Keep cool");
         t.obj_->WriteMessage();
       },
       {"\xD2" + P, "\x52" + P + H("02 01 01") + "Keep cool" + std::string(41, ' '),
        "\x52" + P + H("02 01 02") + std::string(50, ' ')}},
      {"clear of the goods: polled until it is done",
       [](Shtrih2Memory& t) {
         // Bit 0 of the last status byte means that the goods are still being cleared, so 01 and
         // 03 both lead to another poll. The third poll finds the queue empty, gets zeros and ends
         // the wait.
         t.scale_->frames = {ACK + "reply", ACK + SerialFrame(H("12 00 00 00 01")),
                             ACK + SerialFrame(H("12 00 00 00 03"))};
         t.obj_->ClearPLU();
       },
       {"\x18" + P, "\x12", "\x12", "\x12"}},
      {"clear of the totals", [](Shtrih2Memory& t) { t.obj_->ClearAllTotal(); }, {"\x19" + P, "\x12"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(kSerial);
    c.run(*this);
    std::vector<std::string> frames;
    for (const auto& h : scale_->heard)
      if (h.size() > 1) frames.push_back(Hex(h));
    std::vector<std::string> expected;
    // SerialFrame adds STX, the length and the check byte, so the table needs only the bodies.
    // Comparing hex text keeps a failure readable.
    for (const auto& b : c.bodies) expected.push_back(Hex(SerialFrame(b)));
    EXPECT_EQ(frames, expected);
  }
}

TEST_F(Shtrih2Memory, ThePollGoesWithoutPasswordOnBothLines) {
  Start(kSerial);
  obj_->ClearAllTotal();
  // Index 2, because the clear's frame and the driver's ACK come first. The frame is STX, length
  // 1, the command and the check byte, 01 xor 12 = 13.
  EXPECT_EQ(Hex(scale_->heard.at(2)), "02 01 12 13");
  Start(kUdp);
  obj_->ClearAllTotal();
  // Index 1, since over UDP the driver writes no ACK, and the datagram carries no check byte.
  EXPECT_EQ(Hex(scale_->heard.at(1)), "02 01 12");
}

TEST_F(Shtrih2Memory, MessageLinesUpToTwelve) {
  // The scale reports how many lines it has: 20 is cut to 12, and 5 is used as it is. Only the
  // 0xD2 question is scripted, so the line commands get good replies.
  for (uint8_t lines : {20, 5}) {
    Start(kUdp);
    scale_->frames = {Datagram(H("D2 00") + B(lines))};
    obj_->GetMessage().Number = 1;
    obj_->WriteMessage();
    EXPECT_EQ(scale_->Commands(), "\xD2" + std::string(std::min<size_t>(lines, 12), '\x52'));
  }
  Start(kUdp);
  // Zero lines means that the scale has no messages. The write then fails after the question,
  // without sending a line.
  scale_->frames = {Datagram(H("D2 00 00"))};
  ExpectError(err::NotSupported,
              Ru("В оборудовании отключена возможность использования сообщений или не поддерживается в данной "
                 "версии оборудования!"),
              [&] { obj_->WriteMessage(); });
  EXPECT_EQ(scale_->Commands(), "\xD2");
}

TEST_F(Shtrih2Memory, CapacityIsAskedUntilTheScaleReportsOne) {
  Start(kSerial);
  // Two reports of zero, after which the scale answers with its usual 4000. A zero is not kept, so
  // each refused write has asked anew.
  scale_->frames = {ACK + SerialFrame(H("D0 00 00 00")), ACK + SerialFrame(H("D0 00 00 00"))};
  Goods() = Cheese(1);
  ExpectError(err::PluOutOfRange, Ru("ПЛУ вне диапазона"), [&] { obj_->WriteWare(); });
  ExpectError(err::PluOutOfRange, Ru("ПЛУ вне диапазона"), [&] { obj_->WriteWare(); });
  EXPECT_EQ(scale_->Commands(), "\xD0\xD0");
  // Now 4000: asked once more, then kept; a PLU above it goes nowhere.
  obj_->WriteWare();
  Goods() = Cheese(4001);
  ExpectError(err::PluOutOfRange, Ru("ПЛУ вне диапазона"), [&] { obj_->WriteWare(); });
  // The same PLU 4001 that could not be written can be deleted, so the last command is 0x54
  // without another question.
  Goods().DeletePLU = true;
  obj_->WriteWare();
  EXPECT_EQ(scale_->Commands(), "\xD0\xD0\xD0\x57\x54");
}

// Nothing goes out for a value that does not fit its field: not even the capacity question.
TEST_F(Shtrih2Memory, RefusedValuesSendNothing) {
  struct Case {
    const char* what;
    std::function<void(Shtrih2Memory&)> run;
    int error;
  };
  // Most of these values sit just outside their field: 65536 is the first number that two bytes
  // cannot hold, and 256 the first for one byte. KnowCapacity is not called, so a capacity
  // question sent before the check would be caught.
  const Case cases[] = {
      {"write of PLU 65536", [](auto& t) { t.Goods() = Cheese(65536); t.obj_->WriteWare(); }, err::PluOutOfRange},
      {"delete of PLU 65536",
       [](auto& t) {
         t.Goods() = Cheese(65536);
         t.Goods().DeletePLU = true;
         t.obj_->WriteWare();
       },
       err::PluOutOfRange},
      {"delete of PLU -1",
       [](auto& t) {
         t.Goods() = Cheese(-1);
         t.Goods().DeletePLU = true;
         t.obj_->WriteWare();
       },
       err::PluOutOfRange},
      {"read of PLU -1", [](auto& t) { t.Goods().PLU = -1; t.obj_->ReadWare(); }, err::PluOutOfRange},
      {"tare 66 kg", [](auto& t) { t.Goods() = Cheese(); t.Goods().Tare = 66; t.obj_->WriteWare(); }, err::IllegalValue},
      {"price infinity in a batch",
       [](auto& t) {
         // No EndAdd follows: the bad price has to be refused by WriteWare itself, while the goods
         // are being collected, and not when the packets go out.
         t.obj_->BeginAdd();
         t.Goods() = Cheese();
         t.Goods().Price = std::numeric_limits<double>::infinity();
         t.obj_->WriteWare();
       },
       err::BadPrice},
      {"message number 65536", [](auto& t) { t.obj_->GetMessage().Number = 65536; t.obj_->WriteMessage(); },
       err::BadMessageNumber},
      {"day 256", [](auto& t) { t.obj_->SetDay(256); t.obj_->SetMonth(1); t.obj_->SetDate(); }, err::IllegalValue},
      {"year -1", [](auto& t) { t.obj_->SetDay(1); t.obj_->SetMonth(1); t.obj_->SetYear(-1); t.obj_->SetDate(); },
       err::IllegalValue},
      {"second 256", [](auto& t) { t.obj_->SetSecond(256); t.obj_->SetTime(); }, err::IllegalValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(kSerial);
    ExpectError(c.error, "", [&] { c.run(*this); });
    // The peer's record holds control bytes too, so not even an ENQ may have been written.
    EXPECT_EQ(peer_.Written(), "");
  }
}

TEST_F(Shtrih2Memory, OperationsTheScaleLacksSendNothing) {
  for (int32_t model : {kSerial, kUdp}) {
    Start(model);
    ExpectError(err::NotSupported, "", [&] { obj_->ReadGrandTotal(); });
    ExpectError(err::NotSupported, "", [&] { obj_->ClearPLUTotal(); });
    ExpectError(err::NotSupported, "", [&] { obj_->WriteSpecialOffer(); });
    // Only there to satisfy the signature. The call is expected to throw, and nothing reads these
    // variables afterwards.
    int32_t a, b, c, d, e, f, g, h;
    std::u16string text;
    ExpectError(err::NotSupported, "", [&] { obj_->GetDeviceMetrics(a, b, c, d, e, f, g, h, text); });
    EXPECT_EQ(peer_.Written(), "");
  }
}

// --- the batch ---

TEST_F(Shtrih2Memory, BatchGoesInPacketsOfThreeBetweenTheModeCommands) {
  for (int32_t model : {kSerial, kUdp}) {
    Start(model);
    KnowCapacity();
    obj_->BeginAdd();
    // Seven goods make packets of 3, 3 and 1, so the test covers both full packets and a last one
    // that is not full.
    for (int32_t plu = 1; plu <= 7; ++plu) {
      Goods() = Cheese(plu);
      obj_->WriteWare();
    }
    // A deletion does not wait for the batch.
    Goods() = Cheese(9);
    Goods().DeletePLU = true;
    obj_->WriteWare();
    // After seven writes the deletion is still the only command heard, so the goods are being held
    // back until EndAdd.
    EXPECT_EQ(scale_->Commands(), "\x54");
    obj_->EndAdd();
    // The bodies are cut out of the frames: STX and the length go from the front, and on the
    // serial line the check byte goes from the end as well.
    std::vector<std::string> bodies;
    for (const auto& h : scale_->heard)
      if (h.size() > 1) bodies.push_back(h.substr(2, h.size() - (udp_ ? 2 : 3)));
    // One deletion, loading on, three packets, loading off. An ASSERT, because the lines below
    // index into the vector.
    ASSERT_EQ(bodies.size(), 6u);
    EXPECT_EQ(Hex(bodies[1]), Hex("\x56" + kPassword + H("01")));
    // A packet is the password, the number of records and then the records in the order they were
    // written. The data of 0x56 is 01 to begin the loading and 00 to end it.
    EXPECT_EQ(Hex(bodies[2]), Hex("\x55" + kPassword + H("03") + CheeseRecord(1) + CheeseRecord(2) + CheeseRecord(3)));
    EXPECT_EQ(Hex(bodies[3]), Hex("\x55" + kPassword + H("03") + CheeseRecord(4) + CheeseRecord(5) + CheeseRecord(6)));
    EXPECT_EQ(Hex(bodies[4]), Hex("\x55" + kPassword + H("01") + CheeseRecord(7)));
    EXPECT_EQ(Hex(bodies[5]), Hex("\x56" + kPassword + H("00")));
  }
}

// The end of the loading goes after a failed packet; its own failure does not hide the packet's.
TEST_F(Shtrih2Memory, BatchReportsItsFirstFailure) {
  Start(kUdp);
  KnowCapacity();
  // A batch of a single goods record, so it sends loading on, one packet and loading off. The
  // three scripts below count on exactly that.
  auto batch = [&] {
    obj_->BeginAdd();
    Goods() = Cheese(1);
    obj_->WriteWare();
    obj_->EndAdd();
  };
  // Only the packet is refused, on each of its five attempts. The 01 00 after the error byte is
  // the PLU that the message names.
  scale_->frames = std::deque<std::string>(5, Datagram(H("55 80 01 00")));
  scale_->scripted = 0x55;
  ExpectError(err::UnknownHardwareError, Ru("Ответ устройства: Неверный номер ПЛУ, PLU: 1"), batch);
  scale_->scripted = 0;
  // With scripted at 0 the queue answers whatever command comes next, so its order must match the
  // traffic: one for loading on, five for the refused packet, five for the refused end.
  scale_->frames = {Datagram(H("56 00")), Datagram(H("55 80 01 00")), Datagram(H("55 80 01 00")),
                    Datagram(H("55 80 01 00")), Datagram(H("55 80 01 00")), Datagram(H("55 80 01 00")),
                    Datagram(H("56 7B")), Datagram(H("56 7B")), Datagram(H("56 7B")), Datagram(H("56 7B")),
                    Datagram(H("56 7B"))};
  ExpectError(err::UnknownHardwareError, Ru("Ответ устройства: Неверный номер ПЛУ, PLU: 1"), batch);
  // A good batch whose end fails reports the end.
  scale_->frames = {Datagram(H("56 00")), Datagram(H("55 00")), Datagram(H("56 7B")), Datagram(H("56 7B")),
                    Datagram(H("56 7B")), Datagram(H("56 7B")), Datagram(H("56 7B"))};
  // The error number tells the two failures apart: a refused packet gives UnknownHardwareError,
  // while a refused end gives DriverSpecific.
  ExpectError(err::DriverSpecific, Ru("Ответ устройства: Команда не реализуется в данном режиме"), batch);
  // And the line is as good as before.
  obj_->ReadWeight();
  EXPECT_DOUBLE_EQ(obj_->GetWeight(), 1.0);
}

// An operation between BeginAdd and EndAdd leaves the batch to go as it would.
TEST_F(Shtrih2Memory, OperationsInsideABatchLeaveItUsable) {
  for (int32_t model : {kSerial, kUdp}) {
    Start(model);
    KnowCapacity();
    obj_->BeginAdd();
    Goods() = Cheese(1);
    obj_->WriteWare();
    // The status sends ENQ and no frame, so it leaves no mark in the command list below.
    obj_->GetStatus();
    obj_->ReadWeight();
    obj_->ClearAllTotal();
    Goods() = Cheese(2);
    obj_->WriteWare();
    obj_->EndAdd();
    // The weight, the clear and its poll go out at once, between the two writes. Both goods then
    // travel in a single packet, so the operations in between neither flushed the batch nor lost
    // its first record.
    EXPECT_EQ(scale_->Commands(), "\x39\x19\x12\x56\x55\x56") << model;
  }
}

// --- the clear's polling ---

TEST_F(Shtrih2Memory, ClearPollsToADeadlineOnTheTickCount) {
  for (int32_t model : {kSerial, kUdp}) {
    Start(model);
    // Builds a poll reply whose last data byte holds the state bits; the other two data bytes stay
    // zero.
    auto poll = [&](const char* status) {
      const std::string body = H("12 00 00 00") + H(status);
      return model == kUdp ? Datagram(body) : ACK + SerialFrame(body);
    };
    // Still busy at the deadline: an error, two minutes on.
    scale_->scripted = 0x12;
    // More busy answers than the driver can use before its deadline, so the queue does not run out
    // and end the wait with a good reply.
    scale_->frames.assign(2000, poll("01"));
    uint64_t start = Now();
    ExpectError(err::DriverSpecific, Ru("Истек тайм-аут очистки базы."), [&] { obj_->ClearPLU(); });
    EXPECT_EQ(Now() - start, 120000u);
    const std::string commands = scale_->Commands();
    // Answers cost no time here, so 1201 polls over 120000 ms means one at the start and then one
    // every 100 ms up to the deadline.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), '\x12'), 1201);
    // The error bit of this clear; the other clear's bits do not count.
    Start(model);
    scale_->scripted = 0x12;
    // For the goods 01 is busy and 08 is failed, so the error is seen on the second poll.
    scale_->frames = {poll("01"), poll("08")};
    ExpectError(err::DriverSpecific, Ru("Ошибка очистки базы."), [&] { obj_->ClearPLU(); });
    Start(model);
    scale_->scripted = 0x12;
    // 12 combines the bits 10 and 02, which concern the clear of the totals. The goods count as
    // done on the first poll, so no time passes and the second answer is never fetched.
    scale_->frames = {poll("12"), poll("00")};
    start = Now();
    obj_->ClearPLU();
    EXPECT_EQ(Now() - start, 0u);
    EXPECT_EQ(scale_->Commands(), "\x18\x12");
    // The wall clock going back an hour changes nothing.
    Start(model);
    scale_->scripted = 0x12;
    // For the totals 02 is the busy bit, so two more polls follow the first.
    scale_->frames = {poll("02"), poll("02"), poll("00")};
    platform::LocalTime now = clock_.Now();
    now.hour = now.hour > 0 ? now.hour - 1 : 23;
    clock_.SetNow(now);
    obj_->ClearAllTotal();
    EXPECT_EQ(scale_->Commands(), "\x19\x12\x12\x12");
  }
}


// --- what the driver does to its line ---

// A serial device that notes each purge of its output.
class CountingDevice : public test::MemoryDevice {
 public:
  CountingDevice(MemoryPeer& peer, int& purges) : MemoryDevice(peer), purges_(purges) {}
  // Only counts and does not call the base, so whatever waits in the output stays there.
  void PurgeOut() override { ++purges_; }

 private:
  int& purges_;
};

class CountingLines : public test::MemoryLines {
 public:
  CountingLines(MemoryPeer& peer, int& purges) : MemoryLines(peer), peer_(peer), purges_(purges) {}
  // Every serial device made through these lines adds to the same counter, so a device opened
  // again later would be counted too.
  std::unique_ptr<TCommDeviceBase> MakeSerialDevice() override {
    return std::make_unique<CountingDevice>(peer_, purges_);
  }

 private:
  MemoryPeer& peer_;
  int& purges_;
};

// The ACK owed for a reply may still be waiting in the output when the next operation starts:
// nothing the driver does throws output away.
TEST_F(Shtrih2Memory, TheSerialOutputIsNeverPurged) {
  int purges = 0;
  CountingLines lines(peer_, purges);
  // Set up by hand instead of through Start, because Start builds the driver on the fixture's own
  // lines and the counting ones are needed here.
  scale_ = std::make_unique<ScriptedScale>(peer_, false);
  obj_ = std::make_unique<TVNObj>(nullptr, nullptr, &lines);
  obj_->SetModel(kSerial);
  obj_->SetPortNumber(1);
  obj_->SetEnabled(-1);
  // Purges made while switching on do not count; the rule is about the operations that follow.
  purges = 0;
  const std::string reply = SerialFrame(H("39 00") + GoodData(0x39));
  // The weight uses only the first answer, since ENQ then brings the good reply. The 0x07 in place
  // of an ACK and the good answer after it go to the clear further down, which therefore has to
  // repeat its frame.
  scale_->frames = {ACK + reply.substr(0, reply.size() - 1) + B(reply.back() ^ 1), "\x07", ACK + "reply"};
  obj_->ReadWeight();
  // The status first meets a reply that is still held and then NAK, so it has to deal with an old
  // reply before it can report ready.
  scale_->enqs = {ACK + reply, NAK};
  obj_->GetStatus();
  obj_->ClearAllTotal();
  EXPECT_EQ(purges, 0);
}

// The driver object lets no address without a port through; the driver reads one all the same.
TEST_F(Shtrih2Memory, UdpAddressWithoutAPortTakesTheDefault) {
  Start(kUdp);
  std::string address;
  // Called on the driver itself, past the driver object and its check of the address. The missing
  // port is filled in with the default, and the address read back includes it.
  Driver().SetScaleAddress("10.0.0.7");
  Driver().GetScaleAddress(address);
  EXPECT_EQ(address, "10.0.0.7:1111");
  // The socket that was open is opened again at the new address, and works.
  EXPECT_TRUE(obj_->GetEnabled());
  obj_->ReadWeight();
  EXPECT_DOUBLE_EQ(obj_->GetWeight(), 1.0);
  obj_->SetScaleAddress("10.0.0.7:2000");
  obj_->GetScaleAddress(address);
  EXPECT_EQ(address, "10.0.0.7:2000");
}

// A socket that will not open is tried every two seconds, none started once 30 s have gone by.
TEST_F(Shtrih2Memory, UdpSwitchOnGivesUpWithinItsTime) {
  // Built by hand, because Start asserts that switching on succeeds.
  scale_ = std::make_unique<ScriptedScale>(peer_, true);
  obj_ = std::make_unique<TVNObj>(nullptr, nullptr, &lines_);
  obj_->SetModel(kUdp);
  obj_->SetPortNumber(99);
  obj_->SetScaleAddress("10.0.0.5:1111");
  // -1 refuses connections until the value is changed, not just a number of them.
  peer_.RefuseConnects = -1;
  const uint64_t start = Now();
  try {
    obj_->SetEnabled(-1);
    ADD_FAILURE() << "switched on without a socket";
  } catch (const EDriverError& e) {
    EXPECT_EQ(e.ErrorCode(), DriverErrorCode(err::NoConnection));
    // rfind from position 0 tests for a beginning. Only the fixed part of the message is compared,
    // as the reason follows it.
    EXPECT_EQ(e.Message().rfind(Ru("Нет связи: "), 0), 0u) << e.Message();
  }
  // Tries start at 0, 2, ... 28 s, which makes 15, and the last one's two seconds end at 30 s,
  // when no new one may start.
  EXPECT_EQ(Now() - start, 15u * 2000);
  EXPECT_TRUE(peer_.Written().empty());
  peer_.RefuseConnects = 0;
  // The same object is switched on again, so the failed attempt must not leave it in a state that
  // blocks the next.
  obj_->SetEnabled(-1);
  obj_->ReadWeight();
  EXPECT_DOUBLE_EQ(obj_->GetWeight(), 1.0);
}

}  // namespace
}  // namespace vnkm
