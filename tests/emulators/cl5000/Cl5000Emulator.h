#pragma once
// A CAS CL5000 label scale, the same on TCP and on a serial line: text commands with hexadecimal
// parameters (upper-case digits), and goods records as runs of field blocks with binary data. A
// block is "F=", the field id (2 hex digits), ".", the type code (2), ",", the data length N (2),
// ":" and N bytes; integers are little-endian. The check character is the XOR of what it covers.
//
// Requests, with their names and reply points for faults (request.point):
//   R13F01<PLU, 6+ digits>,00 LF       read      read.reply
//   W02A<PLU, 4+>,<dept, 2>L<length, 4+>:<blocks><check over the blocks>
//                                      write     write.reply (DropAt also write.blocks: after
//                                                the header, before the blocks)
//   W30F01,<number, 4+>L<length, 3+>:D=<text length, 3+>.<text><check over D=...>
//                                      message   message.reply (DropAt also message.data)
//   R45F04,00 LF                       status    status.reply
//   C00A02 LF                          clear     clear.progress (each progress line)
// Replies:
//   read     "W02A", PLU (5 digits), ",", dept (2), "L", body length (4), ":", the body (the
//            record's blocks in ascending field id), the check over the body. A PLU in range but
//            not stored: PLU F4240, dept 00, the body "N=0000". Refused: "W02A:E<code>" LF.
//   write    "W02:O01" LF; refused "W02:E<code>" LF.
//   message  "W30:O0001" LF; refused "W30:O00<code>" LF; not ready "W30:EFE" LF.
//   status   "W45:W=<weight, hex>.w=<decimals, one digit>" LF.
//   clear    no reply: every goods record goes at once, then ClearLines progress lines
//            "C00:P<percent, 3 decimal digits>" LF, the first at once and one each ClearLineMs
//            after; a request that comes meanwhile is answered once the last has gone.
// Codes: 80 a request the scale cannot read (not in the form above: lower-case or too few
// digits, a block that is not well formed or runs past the length, a wrong check character, a
// field id twice, no blocks); 82 a value out of range (PLU outside 1..999999, department outside
// 1..99, message number outside 1..65535, a PLU block unlike the header's PLU, a known field with
// another type or length than its own, a name over 40 bytes); 99 memory full (a new PLU or message
// beyond the capacity); FE not ready (SetBusy).
//
// Choices where the scale's documents are silent: the read reply lists the blocks in ascending
// field id, not in the order they were written; a write replaces the whole record, so a field not
// sent is not kept; fields the scale does not know are kept as they came; a clear keeps the
// messages; an unknown command line is not answered, and bytes that make no known header by a colon
// or within 64 bytes are taken until the line is quiet and not answered either; the status query is
// always answered; a request that does not come whole within PartWaitMs is dropped
// without an answer; requests and texts up to 4096 bytes. Known fields: 04 PackageType (M, 1 byte),
// 06 price in hundredths (L, 4), 02 the PLU (04, 4), 0B ItemCode (L, 4), 09 GroupCode (W, 2), 10
// ShelfLife in days (L, 4), 0D tare in grams (L, 4), 0A Name1 and 1E Name2 (S, up to 40), 19
// MessageNumber (W, 2).

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulators/Emulator.h"

namespace vnkm::emu {

class Cl5000Emulator : public Emulator {
 public:
  static constexpr uint32_t kTopPlu = 999999;
  // The PLU a read reply carries for a PLU that is not stored.
  static constexpr uint32_t kNoPlu = 0xF4240;
  static constexpr uint32_t kTopMessage = 0xFFFF;
  static constexpr size_t kMaxName = 40;
  static constexpr size_t kMaxRequest = 4096;

  static constexpr uint8_t kUnreadable = 0x80;
  static constexpr uint8_t kOutOfRange = 0x82;
  static constexpr uint8_t kMemoryFull = 0x99;
  static constexpr uint8_t kNotReady = 0xFE;

  // A goods record as the scale reads its known blocks; a field the record lacks reads 0 or empty.
  struct Plu {
    uint32_t plu = 0;
    uint8_t department = 1;
    uint8_t packageType = 0;  // the scale's own code
    uint32_t price = 0;       // hundredths
    uint32_t itemCode = 0;
    uint16_t group = 0;
    uint32_t shelfLife = 0;  // days
    uint32_t tare = 0;       // grams
    std::string name1{}, name2{};
    uint16_t message = 0;
    bool operator==(const Plu&) const = default;
  };
  struct Block {
    uint8_t id = 0, type = 0;
    std::string data{};
    bool operator==(const Block&) const = default;
  };
  // A request as it came.
  struct Arrival {
    std::string request;  // its name; "unknown" for bytes the scale did not take as one
    std::string bytes;
    int connection = 0;  // on TCP, 1 for the first connection the scale took
    std::chrono::steady_clock::time_point at{};
  };

  // The codec, for the tests to build and take apart what goes on the line.
  static std::string HexField(uint64_t value, size_t digits);
  static char Check(const std::string& bytes);
  static std::string EncodeBlock(const Block& block);
  static std::string EncodeBlock(uint8_t id, uint8_t type, const std::string& data) {
    return EncodeBlock(Block{id, type, data});
  }
  static std::string LittleEndian(uint32_t value, size_t bytes);
  // The blocks of a record as the scale keeps them: ascending field id.
  static std::string EncodePlu(const Plu& plu);
  // The blocks of a run, or none when it is not well formed (why says where).
  static std::optional<std::vector<Block>> DecodeBlocks(const std::string& run, std::string* why = nullptr);
  // The record of a body; none when the body is not blocks.
  static std::optional<Plu> DecodePlu(uint32_t plu, uint8_t department, const std::string& body);
  // A read reply for a body; lengthField, when given, stands in the header instead of the body's.
  static std::string EncodeReadReply(uint32_t plu, uint8_t department, const std::string& body,
                                     std::optional<uint32_t> lengthField = std::nullopt);
  // The requests as the scale reads them.
  static std::string ReadRequest(uint32_t plu);
  static std::string WriteRequest(uint32_t plu, uint8_t department, const std::string& blocks);
  static std::string MessageRequest(uint32_t number, const std::string& text);

  explicit Cl5000Emulator(std::unique_ptr<Link> link);
  ~Cl5000Emulator() override;

  std::optional<Plu> Record(uint32_t plu) const;
  // The body the scale sends for a PLU, as it keeps it.
  std::optional<std::string> RawBody(uint32_t plu) const;
  std::optional<uint8_t> Department(uint32_t plu) const;
  void SetRecord(const Plu& plu);
  // A body kept as given, whatever it holds: the scale sends it back so.
  void SetRawBody(uint32_t plu, uint8_t department, const std::string& body);
  size_t PluCount() const;
  std::optional<std::string> MessageText(uint32_t number) const;
  void SetMessage(uint32_t number, const std::string& text);
  size_t MessageCount() const;
  // The weight as the scale counts it and how many of its digits are decimals (3: grams in kg).
  void SetWeight(uint32_t value, uint8_t decimals = 3);
  // Records and messages the memory holds; a new one beyond is refused with 99.
  void SetCapacity(size_t plus, size_t messages);
  // The next count read, write and message requests are answered "not ready".
  void SetBusy(int count);
  // The next read reply's length field says extra bytes more than its body holds.
  void OverstateLength(uint32_t extra);
  // The next reply to request goes out ms late.
  void Delay(const std::string& request, uint32_t ms);
  // Bytes that go out when the scale next waits for a request (on TCP, on a connection it took):
  // stale input for whatever the driver sends next.
  void SendStale(const std::string& bytes);
  bool StalePending() const;

  std::vector<Arrival> Arrivals() const;
  std::vector<std::string> Requests() const;
  void ClearArrivals();

  // What the scale holds, as text (UTF-8).
  std::string Describe() const;

  uint32_t ClearLineMs = 20;
  int ClearLines = 11;

 protected:
  void ServeOne() override;

 private:
  void Drain();
  void Note(const std::string& request, const std::string& bytes);
  bool Busy();
  bool Answer(const std::string& request, const std::string& point, const std::string& bytes);
  void Read(const std::string& line);
  void Write(std::string header);
  void Message(std::string header);
  void Status();
  void Clear();

  struct Stored {
    uint8_t department = 1;
    std::string body;
  };
  std::map<uint32_t, Stored> plu_;
  std::map<uint32_t, std::string> messages_;
  size_t pluCapacity_ = 10000, messageCapacity_ = 1000;
  uint32_t weight_ = 0;
  uint8_t decimals_ = 3;
  int busy_ = 0;
  std::optional<uint32_t> overstate_;
  std::map<std::string, uint32_t> delays_;
  std::string stale_;
  std::vector<Arrival> arrivals_;
};

}  // namespace vnkm::emu
