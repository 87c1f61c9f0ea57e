#pragma once
// A Штрих-Принт scale of the first protocol generation, one scale behind either line: RS-232
// (model 10) or UDP (model 11). Every command but the clear-status poll (12) begins its data with
// the scale's four-byte access password. The scale keeps its PLU memory (the 82-byte records of
// the second generation, as they came), its message lines and a weight; it clears its goods base
// over a few status polls, refusing other commands meanwhile; and it answers what it refuses with
// the second generation's error codes, in the error byte of the reply. It has no totals, clock or
// batch loading: those commands are unknown to it (error 78).
//
// Serial: a request frame is 02, LEN (the command byte and the data), the command, the data, and
// the exclusive-or of every byte from LEN to the last data byte. The scale answers a frame 06, or
// 15 when its check is wrong (nothing is carried out then), and then sends its reply frame: 02,
// LEN (echo, error byte and data), the echoed command, the error byte, the data and the same kind
// of check byte. It holds the reply until the driver's 06; an 05 (ENQ) is answered 06 and the held
// reply at once, or 15 when nothing is held (the scale is ready); a 15 from the driver leaves the
// reply held; a new frame drops what is held. A frame whose next byte does not come within
// PartWaitMs is dropped without an answer; other bytes between frames are ignored.
// UDP: a request datagram is 02, LEN, the command and the data, without a check byte; the reply
// datagram is 02, LEN, echo, error byte and data. In acknowledged mode the reply starts with 03
// instead, and the scale takes the driver's one-byte 06 or 15 for it (Acknowledgements) until its
// next datagram; nothing is sent again after a 15. A one-byte 05 asks the status: 06 when the
// scale is ready, 15 while it clears. A scale held by another host answers every request and
// status with a one-byte 0B and then a datagram of six bytes: that host's address as two 16-bit
// little-endian words (192.168.1.5 is A8 C0 05 01) and its port, little-endian. Any other
// datagram (LEN other than its size less 2 among them) is answered with a one-byte 15; a one-byte
// 06 or 15 that acknowledges nothing is ignored.
//
// Where the scale's own behaviour is not given, this one does as follows. The report of a scale
// held by another host comes as two datagrams, since a driver takes the 0B alone and the six
// address bytes after it. Refusals use the second generation's codes: 79 for data of another
// length than the command's, 7A a wrong password, 7B any command but the weight and the poll
// while a clear is under way, 80 a PLU of 0 or above the capacity, 8C an empty PLU read, 81 a
// message line of 0 or above the line count, 87 a message number of 0 or above its limit, 82 to 87
// a record field above its limit (SetLimits). Deleting an empty PLU succeeds. The weight carries
// its data with the codes 98 and 99 only. The capacity is 4000 and a message has 8 lines until a
// test sets them.
//
// Requests, by command: 39 weight, D0 capacity, 58 read, 57 write, 54 delete, D2 lines,
// 52 message, 18 clearplu, 12 poll; any other is "unknown". Their reply points for faults
// (request.point):
//   ack      serial: the 06 (or 15) to a request frame; a fault that withholds it (silence, short,
//            hangup) ends the request there, the frame not carried out (LoseAck: taken, 06 lost)
//   reply    the reply frame or datagram, each time it goes out (the repeat after an ENQ too), and
//            over UDP the 15 to a datagram that is not a request and a held scale's 0B to one
//   enq      the answer to an ENQ, of the request whose reply is held ("idle" when none, and always
//            over UDP, its 0B too); a fault here changes only that byte: a held reply follows all
//            the same when the answer went out
//   address  UDP: the address datagram after a 0B

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulators/Emulator.h"
#include "emulators/shtrih/ShtrihRecord.h"

namespace vnkm::emu {

class Shtrih1Emulator : public Emulator {
 public:
  enum class Line { Serial, Udp };  // models 10 and 11

  static constexpr uint8_t kStx = 0x02;
  static constexpr uint8_t kAcknowledged = 0x03;
  static constexpr uint8_t kEnq = 0x05;
  static constexpr uint8_t kAck = 0x06;
  static constexpr uint8_t kHeld = 0x0B;
  static constexpr uint8_t kNak = 0x15;

  static constexpr size_t kLineSize = 50;
  static constexpr const char* kPassword = "7251";

  // The bits of the poll's third byte: a clear of the goods base under way, or the last one failed.
  static constexpr uint8_t kGoodsBusy = 0x01;
  static constexpr uint8_t kGoodsFailed = 0x08;

  using Goods = ShtrihGoods;
  // A message number 0 is "none" in a record, and refused by command 52.
  using Limits = ShtrihLimits;

  // A command that the scale carried out or refused, in order: its data as they came (the
  // password among them), and the error byte it answered. Frames answered 15 are not commands.
  struct Taken {
    uint8_t command = 0;
    std::string data;
    uint8_t error = 0;
  };

  Shtrih1Emulator(std::unique_ptr<Link> link, Line line);
  ~Shtrih1Emulator() override;

  Line Kind() const { return line_; }

  std::optional<Goods> Plu(uint16_t plu) const;
  // The 82 bytes as they came.
  std::optional<std::string> RawPlu(uint16_t plu) const;
  void SetPlu(const Goods& goods);
  // record: 82 bytes, the PLU in its first two.
  void SetRawPlu(const std::string& record);
  size_t PluCount() const;
  // Line 1 .. SetMessageLines of a message, its 50 bytes as they came.
  std::optional<std::string> MessageLine(uint16_t number, int line) const;
  size_t MessageCount() const;
  bool Clearing() const;
  std::vector<Taken> Commands() const;
  void ClearCommands();
  // UDP, acknowledged mode: the driver's answer to each reply that started with 03, in order (06
  // or 15; 00 where its next datagram came instead).
  std::string Acknowledgements() const;

  // Four bytes, a shorter text blank-padded (default kPassword).
  void SetPassword(const std::string& password);
  // The largest PLU number (default 4000), answered to D0.
  void SetCapacity(uint16_t capacity);
  // Lines of a message (default 8), answered to D2; 0 is a scale without messages.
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
  // UDP: replies start with 03 and are acknowledged by the driver.
  void SetAcknowledged(bool on);
  // UDP: held by the host "a.b.c.d" at port; an empty host frees the scale.
  void SetHeldBy(const std::string& host, uint16_t port);

  // Faults of the scale itself, each once, besides the frame's (Emulator::AddFault):
  // The next count frames or datagrams are answered 15, as if their check were wrong, and nothing
  // is carried out.
  void RefuseFrames(int count);
  // The next times commands of the request are answered with the error code and not carried out.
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

  static std::string RequestName(uint8_t command);

  void ServeSerial();
  void ServeSerialFrame();
  void ServeSerialEnq();
  void ServeUdp();
  // count bytes, each part within PartWaitMs of the one before.
  bool Collect(size_t count, std::string& bytes);
  // The answer at a point after the late, stale, foreign and drop faults armed there.
  bool Answer(const std::string& request, const std::string& point, const std::string& bytes);
  void Arm(Armed armed);

  // Under stateMutex_.
  std::optional<Armed> Take(Armed::What what, const std::string& request, const std::string& point = {});
  std::string ReplyTo(const std::string& request, uint8_t start, uint8_t command, const Result& result);
  Result Execute(const std::string& request, uint8_t command, const std::string& data);
  Result Run(const std::string& request, uint8_t command, const std::string& data);
  std::string Poll();
  void FinishClear();

  Line line_;
  std::string password_ = kPassword;
  uint16_t capacity_ = 4000;
  uint8_t messageLines_ = 8;
  Limits limits_;
  std::map<uint16_t, std::string> plu_;
  std::map<uint16_t, std::map<int, std::string>> messages_;
  int16_t grams_ = 0;
  uint32_t unitPrice_ = 0, totalPrice_ = 0;
  uint8_t weightError_ = 0;
  int clearPolls_ = 2;
  bool failNextClear_ = false;
  bool clearing_ = false, clearFails_ = false, clearFailed_ = false;
  int clearLeft_ = 0;
  bool acknowledged_ = false;
  bool awaitingAck_ = false;
  std::string acks_;
  std::string heldBy_;  // the six address bytes after a 0B
  int refuse_ = 0;
  std::vector<Armed> armed_;
  std::vector<Taken> commands_;
  // Serial: the reply that waits for the driver's 06, and its request.
  std::optional<std::string> held_;
  std::string heldRequest_;
};

}  // namespace vnkm::emu
