#pragma once
// A CAS CL5000J label scale, on Ethernet (model 17, one connection an operation) or on its RS-232
// line (model 18): the same binary frames on both. A frame is two letters, four zero bytes, ",",
// the body length L (16-bit little-endian), ":", the body, ":", the sum modulo 256 of the bytes
// from the first zero byte to that second ":", and CR.
//
// What the scale takes, and how it answers (reply letter G for done, W for data, N for refused):
//   RN, L 0         status: "WN" with the 30-byte status block (weight decimals at 5, price
//                   decimals at 6, the weight signed at 12, unit price at 16, total at 20)
//   RL, L 4         read: "WL" with the number asked for (4 bytes) and the 147-byte record
//   WL, L 148 + n   write: the 147-byte record, n long-text bytes (n up to 299), a zero byte;
//                   "GL" without a body
//   WL, L 6         six zero bytes: clear all PLUs; "GL" without a body
//   WM, L 404       message: its number (4 bytes) and 400 text bytes; "GM" without a body
// A refusal is "N" and the command's second letter, with the number of the request (4 bytes, 0
// where there is none) and one byte that says why: 'R' a PLU outside the scale's range, 'c' no
// such record to read, 'Y' the memory is full, 'D' department 0, 'E' a frame it cannot take
// (an unknown command, a length that is not its command's, no zero byte after the long text).
//
// What the real scale does, and a driver must expect:
//   - the weight in the status block is signed;
//   - the department (record offset 0) must not be 0;
//   - a read of a number below 1000000 answers the N-th record in the order they were first
//     stored, whatever its PLU (SetReadByIndex(false) makes it look the PLU up instead); a read
//     of 1000000 or more looks the PLU up;
//   - a record is kept as its 147 bytes and read back as they are: the message number stays at
//     offset 140.
// Choices of this emulator: PLUs 1 .. 999999 and 10000 records unless set; a frame with a wrong
// check byte, a head it cannot read (no zero bytes, "," or ":" where they belong) or a length
// above 4083 gets no answer, and what followed it on the line is drained; every record byte the
// drivers leave zero that is not, and every such frame, is noted in Complaints().
//
// Reply points for faults (request.point), requests "status", "read", "write", "clear",
// "message" ("other" for a refused unknown command): each reply goes out in four parts, "head"
// (the 10 bytes up to the first ":"), "body" (none where it is empty), "check" (":" and the check
// byte, so that "wrong" makes a wrong check) and "end" (CR, so that "short" makes a short reply).
// A fault that cuts a part short or withholds it ends the reply there. Over-long length fields:
// "read.head value 57 4C 00 00 00 00 2C FF FF 3A". Stale bytes for the next exchange: a value
// fault on "end" that sends more than CR. DropAt also takes <request>.frame, where the scale has
// taken the head of a frame and not its body; on the serial line a drop is a hang-up and the
// scale serves no more.

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulators/Emulator.h"

namespace vnkm::emu {

class Cl5000jEmulator : public Emulator {
 public:
  enum class Wire { Ethernet, Serial };

  static constexpr size_t kRecordSize = 147;
  static constexpr size_t kNameSize = 40;
  static constexpr size_t kMaxLongText = 299;
  static constexpr size_t kMessageSize = 400;
  static constexpr size_t kStatusSize = 30;
  // The body the scale's buffer holds.
  static constexpr size_t kMaxBody = 4083;

  static constexpr uint8_t kNoSuchRange = 'R', kNoRecord = 'c', kMemoryFull = 'Y', kDepartmentZero = 'D',
                           kBadFrame = 'E';

  // A record's fields as its bytes hold them: prices and tares in units of the scale's
  // decimals, the package type as its byte (the goods record's type + 1), names as their 40
  // bytes without the zero bytes that fill them.
  struct Record {
    uint16_t department = 1;
    uint32_t plu = 0;
    uint8_t packageByte = 0;
    std::string name1, name2;
    uint16_t group = 0;
    uint32_t itemCode = 0;
    int32_t price = 0;
    int32_t tare = 0;
    uint16_t barcodeType = 0;
    uint32_t shelfLife = 0;
    uint16_t messageNumber = 0;
    bool operator==(const Record&) const = default;
  };

  // The 147 bytes of a record. A name longer than 40 bytes is std::invalid_argument.
  static std::string EncodeRecord(const Record& record);
  // The fields of 147 record bytes; with complaints, also what the drivers should have left zero.
  static Record DecodeRecord(const std::string& bytes, std::vector<std::string>* complaints = nullptr);
  // The check byte of a frame's bytes from offset 2 to the second ":".
  static uint8_t Check(const std::string& frame);
  // A whole frame of two letters and a body.
  static std::string Frame(const std::string& letters, const std::string& body);
  static std::string LE(uint32_t value, int bytes);

  // What a PLU holds: its record bytes, decoded, and its long text.
  struct Stored {
    std::string bytes;
    Record record;
    std::string longText;
  };

  Cl5000jEmulator(std::unique_ptr<Link> link, Wire wire);
  ~Cl5000jEmulator() override;

  Wire GetWire() const { return wire_; }

  std::optional<Stored> Plu(uint32_t plu) const;
  // The PLUs in the order the scale first stored them.
  std::vector<uint32_t> StoredOrder() const;
  void SetPlu(const Record& record, const std::string& longText = {});
  // Any 147 bytes, kept under the PLU number they hold at offset 2.
  void SetPluBytes(const std::string& bytes, const std::string& longText = {});
  size_t PluCount() const;
  void SetPluRange(uint32_t first, uint32_t last);
  // How many records the memory holds; a write of one more is refused with 'Y'.
  void SetCapacity(size_t records);
  void SetReadByIndex(bool byIndex);
  // The 400 bytes of a message as they came.
  std::optional<std::string> Message(uint32_t number) const;
  int Clears() const;

  // The decimals the status block reports, and the weight and prices in their units.
  void SetDecimals(uint8_t weightDecimals, uint8_t priceDecimals);
  void SetWeight(int32_t weight, uint32_t unitPrice, uint32_t totalPrice);
  // The whole 30-byte status block, as it goes from now on (SetDecimals and SetWeight write
  // into it again).
  void SetStatusBlock(const std::string& block);
  std::string StatusBlock() const;

  // From now on a request ("read", "write", "clear", "message") is refused with this byte; 0
  // takes it back.
  void SetRefusal(const std::string& request, uint8_t why);

  // The frames the scale took, with the request each was ("status", "read", ...), in order.
  struct Heard {
    int connection = 0;  // the TCP connection it came on, from 1; 0 on the serial line
    std::string request;
    std::string bytes;
  };
  std::vector<Heard> History() const;
  // Everything the scale found wrong with what it was sent, one line each.
  std::vector<std::string> Complaints() const;
  void ClearHistory();
  // What the scale holds, decoded, in UTF-8.
  std::string Describe() const;

  // The wait before every reply: a late reply, past the driver's time-out.
  std::atomic<uint32_t> ReplyDelayMs{0};
  // The pause between the four parts of every reply: a reply split where its parts meet.
  std::atomic<uint32_t> PartPauseMs{0};

 protected:
  void ServeOne() override;

 private:
  class Line;
  Cl5000jEmulator(Line* line, Wire wire);

  bool Answer(const std::string& request, const std::string& letters, const std::string& body);
  void Refuse(const std::string& request, char second, uint32_t number, uint8_t why);
  void Complain(const std::string& text);
  void Drain();
  void Read(const std::string& body);
  void Write(const std::string& body);
  void Clear(const std::string& body);
  void WriteMessage(const std::string& body);
  uint8_t RefusalOf(const std::string& request) const;

  Line* line_;
  const Wire wire_;
  std::map<uint32_t, Stored> plu_;
  std::vector<uint32_t> order_;
  uint32_t first_ = 1, last_ = 999999;
  size_t capacity_ = 10000;
  bool byIndex_ = true;
  std::map<uint32_t, std::string> messages_;
  int clears_ = 0;
  std::string status_;
  std::map<std::string, uint8_t> refusals_;
  std::vector<Heard> heard_;
  std::vector<std::string> complaints_;
};

}  // namespace vnkm::emu
