#pragma once
// An ACOM NETS scale, on Ethernet (model 6) or on its RS-232 line (model 7): one session machine
// behind both wires, which differ only in their frames. Every exchange opens with ENQ, answered
// ACK (NAK while the scale is busy); then one frame or EOT. The scale keeps its PLU memory as the
// 96-character record texts it was sent, checks every frame it receives (its framing, length,
// check, command and record fields, and on the serial line the parity of each byte), and notes
// what it heard with the quiet on the line before it, so that tests can see the driver's pauses.
//
// Ethernet frame: STX, N in three digits, the command in two, N payload bytes, the XOR of the
// payload as a number right-aligned in three characters, ETX, CR. Commands: "02" write (payload
// "01" and the record), "16" read ("00" and the PLU twice, right-aligned in 8), "13" clear all
// ("0100000000"), "18" end of work ("00"). Record numbers are right-aligned.
// Serial frames: ESC "00", N right-aligned in three, the record, the sum of its bytes modulo 100
// in two characters (below 10 its digit and a zero byte), CR: a write; ESC "50", the PLU twice
// right-aligned in 8, CR LF: a read; ESC "08" CR: clear all. Record numbers are left-aligned.
//
// How the scale answers, with the reply points for faults (request.point):
//   ENQ                       any.handshake: ACK, or NAK while busy
//   a frame it cannot take    <request>.nak: NAK (the frame is not carried out)
//   write                     write.ack: ACK, or 19 for a PLU out of its range; the driver's EOT
//   clear                     clear.ack: ACK; the driver's EOT
//   end of work (Ethernet)    end.ack: ACK; the driver then closes the connection
//   read of a PLU it holds    the reply frame in five parts: read.start (STX; ESC "50"),
//                             read.length, read.record (Ethernet: "16" "00" and the record),
//                             read.check, read.end (ETX CR; CR); then after the driver's ACK
//                             read.done: EOT; on Ethernet, after the driver's EOT, read.bye: ACK
//   read of any other PLU     read.missing: EOT and CR on Ethernet, EOT alone on the serial line;
//                             on Ethernet the driver's EOT follows
// Stale bytes for the next exchange: a value fault that sends more than its reply, such as
// "write.ack value 06 15". Over-long lengths: "read.length value 39 39 39", or a long record text.
// DropAt also takes <request>.frame, where the scale has taken the head of a frame (Ethernet: STX,
// N and the command; serial: ESC and the command) and not its rest; on the serial line a drop is a
// hang-up and the scale serves no more.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulators/Emulator.h"

namespace vnkm::emu {

class AcomEmulator : public Emulator {
 public:
  enum class Wire { Ethernet, Serial };

  // The scale's TCP port.
  static constexpr uint16_t kPort = 5000;
  static constexpr size_t kRecordSize = 96;
  static constexpr size_t kNameSize = 28;
  // The longest record text a reply frame can carry (its length field has three digits).
  static constexpr size_t kMaxText = 997;

  static constexpr char kStx = 0x02, kEtx = 0x03, kEot = 0x04, kEnq = 0x05, kAck = 0x06, kLf = 0x0A,
                        kCr = 0x0D, kNak = 0x15, kOutOfRange = 0x19, kEsc = 0x1B;

  // A record's fields in the units of its text: the price in hundredths, the tare in grams, the
  // package type as its one character, the names as their bytes (Windows-1251) without the
  // blanks that fill them.
  struct Record {
    int64_t group = 0;
    int64_t plu = 0;
    int64_t price = 0;
    int64_t itemCode = 0;
    int64_t shelfLife = 0;
    int64_t tare = 0;
    char packageType = '0';
    std::string name1, name2;
    bool operator==(const Record&) const = default;
  };

  // The 96 characters of a record, numbers aligned as the wire has them. A value that does not
  // fit its field is std::invalid_argument: tests preload only what a driver could send.
  static std::string EncodeRecord(const Record& record, Wire wire);
  // The fields of a record text, or nullopt with the reason in why.
  static std::optional<Record> DecodeRecord(const std::string& text, Wire wire, std::string* why = nullptr);
  // The check characters of a payload: Ethernet's three, the serial line's two.
  static std::string EthernetCheck(const std::string& payload);
  static std::string SerialCheck(const std::string& payload);
  // A whole frame with its command and payload, as the wire frames it.
  static std::string EthernetFrame(const std::string& command, const std::string& payload);
  static std::string SerialFrame(const std::string& command, const std::string& payload);

  // What the scale heard, in order.
  struct Heard {
    int connection = 0;  // the TCP connection it came on, from 1; 0 on the serial line
    // "ENQ", "EOT", "ACK", "write", "read", "clear", "end", "frame" (one it did not take) or
    // "noise" (bytes that belong to no exchange)
    std::string what;
    std::string bytes;
    int64_t plu = 0;  // of a write or a read
    // How long the line had been quiet, both ways, when its first byte came.
    int64_t quietMs = 0;
  };

  AcomEmulator(std::unique_ptr<Link> link, Wire wire);
  ~AcomEmulator() override;

  Wire GetWire() const { return wire_; }

  // The record held for a PLU, decoded; nullopt when there is none or its text does not decode.
  std::optional<Record> Plu(int64_t plu) const;
  // The text held for a PLU, as it came or was set.
  std::optional<std::string> PluText(int64_t plu) const;
  void SetPlu(const Record& record);
  // Any text up to kMaxText characters, which a read then gives back as it stands.
  void SetPluText(int64_t plu, const std::string& text);
  size_t PluCount() const;
  // The PLUs the scale takes (1 .. 65535 at first); a write of another is answered 19.
  void SetPluRange(int64_t first, int64_t last);
  // A busy scale answers every ENQ with NAK.
  void SetBusy(bool busy);
  // From now on a write or a clear ("write", "clear") is answered with this byte instead of ACK,
  // and is carried out only when it is ACK.
  void SetAnswer(const std::string& request, char answer);
  int Clears() const;
  int EndsOfWork() const;

  std::vector<Heard> History() const;
  // Everything the scale found wrong with what it was sent, one line each.
  std::vector<std::string> Complaints() const;
  void ClearHistory();
  // What the scale holds, decoded, and its complaints, in UTF-8.
  std::string Describe() const;

  // The pause between the five parts of a read reply: a reply split where its parts meet.
  std::atomic<uint32_t> PartPauseMs{0};

 protected:
  void ServeOne() override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Frame {
    std::string request;  // "write", "read", "clear", "end"
    std::string bytes;    // the whole frame
    std::string payload;  // Ethernet: after the command; serial: the record, or the two PLU fields
  };

  // count bytes within waitMs; the quiet before the first one when quiet is given.
  bool Take(size_t count, std::string& bytes, uint32_t waitMs, int64_t* quiet = nullptr);
  bool Answer(const std::string& request, const std::string& point, const std::string& bytes);
  void Note(const std::string& what, const std::string& bytes, int64_t quietMs, int64_t plu = 0);
  void Complain(const std::string& text);
  // Takes in what else the driver sends, up to a quiet moment.
  std::string Drain();
  // A drop armed at a point where the scale reads.
  bool DroppedAt(const std::string& request, const std::string& point);

  // How a step of an exchange ended: the exchange goes on or is over, or the driver started a
  // new one with ENQ.
  enum class Next { Go, Over, Enq };
  enum class Taken { Whole, Bad, Cut, Dropped };

  char Lead() const { return wire_ == Wire::Ethernet ? kStx : kEsc; }
  // Sessions from an ENQ on, one after another while the driver opens the next with ENQ.
  void Session();
  // The rest of a frame after its first byte.
  Taken ReadFrame(Frame& frame, std::string& why);
  Taken ReadEthernetFrame(Frame& frame, std::string& why);
  Taken ReadSerialFrame(Frame& frame, std::string& why);
  // A frame the scale cannot take: noted, answered NAK.
  void Refuse(const Frame& frame, int64_t quietMs, const std::string& why);
  Next Serve(const Frame& frame, int64_t quietMs);
  Next Write(const Frame& frame, int64_t quietMs);
  Next Read(const Frame& frame, int64_t quietMs);
  Next Clear(const Frame& frame, int64_t quietMs);
  Next End(const Frame& frame, int64_t quietMs);
  // The one byte that must come next (name for the history), in the request's exchange.
  Next Await(const std::string& request, char byte, const std::string& name);
  // The driver's EOT that ends the request's exchange.
  Next Closed(const std::string& request);

  const Wire wire_;
  std::map<int64_t, std::string> plu_;
  int64_t first_ = 1, last_ = 65535;
  bool busy_ = false;
  std::map<std::string, char> answers_;
  int clears_ = 0, ends_ = 0;
  std::vector<Heard> heard_;
  std::vector<std::string> complaints_;
  Clock::time_point lastByte_ = Clock::now();
};

}  // namespace vnkm::emu
