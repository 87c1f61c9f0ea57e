#pragma once
// A Штрих-Принт scale of the second protocol generation, one scale behind either line: RS-232
// (model 21) or UDP (model 22). Every command but the clear-status poll (12) begins its data with
// the scale's four-byte access password. The scale keeps its PLU memory (82-byte records as they
// came), each PLU's totals, its message lines, its clock and a weight; it clears its goods base
// and its totals over a few status polls, refusing other commands meanwhile; and it answers what
// it refuses with its error codes, in the error byte of the reply.
//
// Serial: a request frame is 02, LEN (the command byte and the data), the command, the data, and
// the exclusive-or of every byte from LEN to the last data byte. The scale answers a frame 06, or
// 15 when its check is wrong (nothing is carried out then), and then sends its reply frame: 02,
// LEN (echo, error byte and data), the echoed command, the error byte, the data and the same kind
// of check byte. It holds the reply until the driver's 06; an 05 (ENQ) is answered 06 and the held
// reply again, or 15 when nothing is held; a new frame drops what is held. A frame whose next byte
// does not come within PartWaitMs is dropped without an answer.
// UDP: a request datagram is 02, LEN, the command and the data, without a check byte; the reply
// datagram is 02, LEN, echo, error byte and data. A datagram that is not such a request (LEN other
// than its size less 2 among them) is answered 15 00. A one-byte 05 asks the status: 06 when the
// scale is ready, 15 while it clears. In synchronisation mode every datagram but the status is
// answered 03 00; a scale held by another host answers every datagram 0B and that host's address.
//
// Requests, by command: 39 weight, D0 capacity, 58 read, 57 write, 54 delete, 56 mode, 55 batch,
// D2 lines, 52 message, 60 total, 18 clearplu, 19 clearall, 12 poll, 22 date, 21 time; any other
// command is "unknown" (error 78). Their reply points for faults (request.point):
//   ack    serial: the 06 (or 15) to a request frame; a fault that withholds it (silence, short,
//          hangup) ends the request there, the frame not carried out (LoseAck: taken, 06 lost)
//   reply  the reply frame or datagram, each time it goes out (the repeat after an ENQ too), and
//          the 15 00, 03 00 and 0B replies over UDP
//   enq    the answer to an ENQ, of the request whose reply is held ("idle" when none, and always
//          over UDP); a fault here changes only that byte: the held reply follows all the same
//          when the answer went out

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulators/Emulator.h"
#include "emulators/shtrih/ShtrihRecord.h"

namespace vnkm::emu {

class Shtrih2Emulator : public Emulator {
 public:
  enum class Line { Serial, Udp };  // models 21 and 22

  static constexpr uint8_t kStx = 0x02;
  static constexpr uint8_t kSync = 0x03;
  static constexpr uint8_t kEnq = 0x05;
  static constexpr uint8_t kAck = 0x06;
  static constexpr uint8_t kHeld = 0x0B;
  static constexpr uint8_t kNak = 0x15;

  static constexpr size_t kRecordSize = 82;
  static constexpr size_t kNameSize = 28;
  static constexpr size_t kLineSize = 50;
  static constexpr const char* kPassword = "7251";

  // The scale's error codes that it gives on its own (tests may inject any other).
  static constexpr uint8_t kUnknownCommand = 0x78;
  static constexpr uint8_t kBadLength = 0x79;
  static constexpr uint8_t kBadPassword = 0x7A;
  static constexpr uint8_t kWrongMode = 0x7B;
  static constexpr uint8_t kBadParameter = 0x7C;
  static constexpr uint8_t kBadPlu = 0x80;
  static constexpr uint8_t kBadLine = 0x81;
  static constexpr uint8_t kBadItemCode = 0x82;
  static constexpr uint8_t kBadPrice = 0x83;
  static constexpr uint8_t kBadShelfLife = 0x84;
  static constexpr uint8_t kBadTare = 0x85;
  static constexpr uint8_t kBadGroup = 0x86;
  static constexpr uint8_t kBadMessage = 0x87;
  static constexpr uint8_t kEmptyPlu = 0x8C;
  static constexpr uint8_t kUnstable = 0x98;
  static constexpr uint8_t kCostOverflow = 0x99;

  // The bits of the poll's third byte: a clear of the goods base or of the totals under way, or
  // the last one failed.
  static constexpr uint8_t kGoodsBusy = 0x01;
  static constexpr uint8_t kTotalsBusy = 0x02;
  static constexpr uint8_t kGoodsFailed = 0x08;
  static constexpr uint8_t kTotalsFailed = 0x10;

  // A PLU record as the scale reads it: numbers little-endian, names the 28 bytes of their fields.
  using Goods = ShtrihGoods;
  // record: 82 bytes.
  static Goods Decode(const std::string& record);
  // Names cut or blank-padded to 28 bytes; the record ends in four blanks and three zero bytes.
  static std::string Encode(const Goods& goods);

  struct Totals {
    uint32_t price = 0;  // kopecks
    uint32_t grams = 0;
    uint16_t count = 0;
    bool operator==(const Totals&) const = default;
  };
  // As they came: the year is its last two digits.
  struct Date {
    uint8_t day = 0, month = 0, year = 0;
    bool operator==(const Date&) const = default;
  };
  struct Time {
    uint8_t hour = 0, minute = 0, second = 0;
    bool operator==(const Time&) const = default;
  };
  // A command that the scale carried out or refused, in order: its data as they came (the
  // password among them), and the error byte it answered. Frames answered 15 are not commands.
  struct Taken {
    uint8_t command = 0;
    std::string data;
    uint8_t error = 0;
  };
  // The largest value of each field that the scale takes (at first: all a field holds). A
  // message number 0 is "none" in a record, and refused by command 52.
  using Limits = ShtrihLimits;

  Shtrih2Emulator(std::unique_ptr<Link> link, Line line);
  ~Shtrih2Emulator() override;

  Line Kind() const { return line_; }

  std::optional<Goods> Plu(uint16_t plu) const;
  // The 82 bytes as they came.
  std::optional<std::string> RawPlu(uint16_t plu) const;
  void SetPlu(const Goods& goods);
  // record: 82 bytes, the PLU in its first two.
  void SetRawPlu(const std::string& record);
  size_t PluCount() const;
  Totals PluTotals(uint16_t plu) const;
  void SetPluTotals(uint16_t plu, const Totals& totals);
  size_t TotalsCount() const;
  // Line 1 .. SetMessageLines of a message, its 50 bytes as they came.
  std::optional<std::string> MessageLine(uint16_t number, int line) const;
  size_t MessageCount() const;
  std::optional<Date> ClockDate() const;
  std::optional<Time> ClockTime() const;
  // Between 56 01 and 56 00: the scale takes batch packets (55).
  bool Loading() const;
  bool Clearing() const;
  std::vector<Taken> Commands() const;
  void ClearCommands();

  // Four bytes, a shorter text blank-padded (default kPassword).
  void SetPassword(const std::string& password);
  // The largest PLU number (default 4000), answered to D0.
  void SetCapacity(uint16_t capacity);
  // Lines of a message (default 8), answered to D2.
  void SetMessageLines(uint8_t lines);
  void SetLimits(const Limits& limits);
  // The weight reply: grams with the sign, prices in kopecks, and its error byte (98 and 99 come
  // with the data, any other code without).
  void SetWeight(int16_t grams, uint32_t unitPrice, uint32_t totalPrice, uint8_t error = 0);
  // Status polls that a clear stays busy for (default 2; 0: it ends with its command; -1: until
  // this is called again). It also sets the polls left of a clear under way.
  void SetClearPolls(int polls);
  // The next clear ends with its error bit and clears nothing.
  void FailNextClear();
  // UDP: every datagram but the status is answered 03 00.
  void SetSyncMode(bool on);
  // UDP: held by the host "a.b.c.d" at port, every datagram is answered 0B with its address;
  // an empty host frees the scale.
  void SetHeldBy(const std::string& host, uint16_t port);

  // Faults of the scale itself, each once, besides the frame's (Emulator::AddFault, DropAt):
  // The next count frames or datagrams are answered 15 (UDP: 15 00), as if their check were
  // wrong, and nothing is carried out.
  void RefuseFrames(int count);
  // The next times commands of the request are answered with the error code and not carried out;
  // a batch packet's error carries the PLU of its first record.
  void FailNext(const std::string& request, uint8_t code, int times = 1);
  // Serial: the 06 to the next frame of the request is lost on the line; the scale has taken the
  // frame, and sends its reply.
  void LoseAck(const std::string& request);
  // Serial: the next reply of the request is not held once it has gone out (as by a scale that
  // took a stray byte for the driver's 06): an ENQ after it is answered 15.
  void ForgetReply(const std::string& request);
  // The next reply of the request goes out with LEN = len: its echo, error byte and data cut or
  // zero-padded to len bytes, the check byte to match.
  void ReframeAt(const std::string& request, uint8_t len);
  // The next reply of the request echoes another command byte (the check byte to match).
  void EchoAt(const std::string& request, uint8_t echo);
  // At a reply point of a request: the first keep bytes of the answer go out, then the line goes
  // away (serial: for good, once those bytes have crossed it) or the scale forgets the driver
  // (UDP: it answers the next datagram as before). Once.
  void DropAt(const std::string& request, const std::string& point, size_t keep = 0);
  // At a reply point: the scale takes ms before it answers, and reads nothing meanwhile.
  void LateAt(const std::string& request, const std::string& point, uint32_t ms);
  // At a reply point: these bytes go out just before the answer (UDP: as a datagram of their own).
  void StaleAt(const std::string& request, const std::string& point, const std::string& bytes);
  // UDP, at a reply point: a datagram to the driver from another port of this host, just before
  // the answer. Empty bytes: the answer with every byte after its echo inverted.
  void ForeignAt(const std::string& request, const std::string& point, const std::string& bytes = {});

  // What the scale holds, decoded, in UTF-8.
  std::string Describe() const;

 protected:
  void ServeOne() override;

 private:
  struct Result {
    uint8_t error = 0;
    std::string data;
  };
  struct Armed {
    enum What { Fail, Lose, Forget, Reframe, Echo, Late, Stale, Foreign, Drop } what = Fail;
    std::string request, point;
    uint8_t value = 0;  // Fail's code, Reframe's LEN, Echo's command
    size_t keep = 0;    // Drop's
    uint32_t ms = 0;
    std::string bytes;
  };
  struct ClearJob {
    bool active = false;
    int left = 0;
    bool fail = false;
    bool failed = false;
  };

  static std::string RequestName(uint8_t command);

  void ServeSerial();
  void ServeSerialFrame();
  void ServeSerialEnq();
  void ServeUdp();
  // count bytes, each within PartWaitMs of the one before.
  bool Collect(size_t count, std::string& bytes);
  // The reply at a point after the late, stale and foreign faults armed there.
  bool Answer(const std::string& request, const std::string& point, const std::string& bytes);
  // The reply to a command: the frame (serial) or datagram, reframed when that is armed.
  std::string ReplyTo(const std::string& request, uint8_t command, const Result& result);

  // Under stateMutex_.
  std::optional<Armed> Take(Armed::What what, const std::string& request, const std::string& point = {});
  Result Execute(const std::string& request, uint8_t command, const std::string& data);
  Result Run(const std::string& request, uint8_t command, const std::string& data);
  uint8_t Check(const std::string& record) const;
  void StartClear(ClearJob& job);
  void Finish(ClearJob& job, bool goods);
  std::string Poll();
  bool Held() const { return !heldBy_.empty(); }

  Line line_;
  std::string password_ = kPassword;
  uint16_t capacity_ = 4000;
  uint8_t messageLines_ = 8;
  Limits limits_;
  std::map<uint16_t, std::string> plu_;
  std::map<uint16_t, Totals> totals_;
  std::map<uint16_t, std::map<int, std::string>> messages_;
  std::optional<Date> date_;
  std::optional<Time> time_;
  int16_t grams_ = 0;
  uint32_t unitPrice_ = 0, totalPrice_ = 0;
  uint8_t weightError_ = 0;
  bool loading_ = false;
  int clearPolls_ = 2;
  bool failNextClear_ = false;
  ClearJob goodsClear_, totalsClear_;
  bool sync_ = false;
  std::string heldBy_;  // the 0B reply's six address bytes
  int refuse_ = 0;
  std::vector<Armed> armed_;
  std::vector<Taken> commands_;
  // Serial: the reply that waits for the driver's 06, and its request.
  std::optional<std::string> held_;
  std::string heldRequest_;
};

}  // namespace vnkm::emu
