#pragma once
// A DIGI SM-100/SM-300/SM-500 on Ethernet: its PLU file of goods records in packed BCD, each PLU's
// sales totals, its message texts, the clear of the PLU file and a status record, on a TCP port
// that takes one connection after another. A goods record is kept as the bytes it came in, from
// its status bytes to its closing 00, and a read gives them back as they are.
//
// Requests, with their reply points for faults (request.point):
//   F1 25 key L data  write a goods record         write.ack: 06, E3 memory full, 15 refused
//   F7 25 key         read the record after key    read.status: 00, or 15 when there is none;
//                                                   read.header, read.record
//   F7 26 key         read the totals after key    total.status, total.header, total.record
//   F1 3B key L data  write a message              message.ack
//   F2 25             clear the PLU file           clear.ack
//   F7 2C 00000000    status                       status.reply (6 bytes), status.tail
//   anything else                                  unknown.ack: 15
// Keys are eight BCD digits; L (big-endian) counts the bytes from the key to the end. A read
// header is the record's PLU in its six lowest digits, then the data length (big-endian).
// DropAt also takes write.frame and message.frame: after the key and L, before the data.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulators/Emulator.h"

namespace vnkm::emu {

class DigiEmulator : public Emulator {
 public:
  // The port a driver derives for 127.0.0.1: 2000 plus the last octet.
  static constexpr uint16_t kPort = 2001;
  static constexpr uint8_t kAck = 0x06;
  static constexpr uint8_t kRefused = 0x15;
  static constexpr uint8_t kMemoryFull = 0xE3;
  // The largest data part the scale takes or a reply of its own carries without padding.
  static constexpr size_t kMaxData = 4000;
  static constexpr size_t kTotalsSize = 48;
  static constexpr size_t kMessageLines = 8;

  // A goods record as the scale reads its layout. Names are OEM bytes, as they travel.
  struct Record {
    // Status 1 to 5 as they came; the bits that announce the optional fields follow the fields
    // when a record is encoded.
    std::array<uint8_t, 5> status{0x7C, 0x00, 0x08, 0x20, 0x00};
    uint32_t price = 0;     // hundredths, eight digits
    uint8_t group = 0;      // two digits; 0 goes as FF
    uint32_t itemCode = 0;  // five digits
    std::optional<uint16_t> field04{};  // status 5 bit 04: four digits
    std::optional<uint16_t> field01{};  // status 5 bit 01: four digits, the shelf life
    std::optional<uint16_t> tare{};    // status 3 bit 40: grams, four digits
    std::optional<uint8_t> message{};  // status 4 bit 02: two digits
    uint8_t font = 0;
    std::string name1{};
    std::optional<std::string> name2{};
    uint8_t font2 = 0;  // the font byte before Name2
    bool operator==(const Record&) const = default;
  };
  struct Totals {
    uint32_t price = 0;  // hundredths
    uint32_t grams = 0;
    uint32_t count = 0;
  };

  // The scale's layout of a goods record, both ways: Decode refuses what the scale refuses.
  static std::string Encode(const Record& record);
  static std::optional<Record> Decode(const std::string& data);
  // The totals record of a PLU: the PLU at 0, the total price at 28, the sales count at 32 and
  // the weight at 38, eight BCD digits each.
  static std::string EncodeTotals(uint32_t plu, const Totals& totals);

  // A loopback listener on port, waiting up to waitMs while another process holds the port.
  static std::unique_ptr<Link> Listen(uint16_t port = kPort, uint32_t waitMs = 30000);

  explicit DigiEmulator(std::unique_ptr<Link> link);
  ~DigiEmulator() override;

  std::optional<Record> Plu(uint32_t plu) const;
  // The record's bytes as the scale keeps them (the data part of its write frame).
  std::optional<std::string> RawPlu(uint32_t plu) const;
  void SetPlu(uint32_t plu, const Record& record);
  void SetRawPlu(uint32_t plu, const std::string& data);
  size_t PluCount() const;
  Totals PluTotals(uint32_t plu) const;
  void SetPluTotals(uint32_t plu, const Totals& totals);
  std::optional<std::vector<std::string>> MessageLines(uint32_t number) const;
  std::optional<std::string> RawMessage(uint32_t number) const;
  size_t MessageCount() const;

  // How many goods records and messages the memory holds; a new one beyond is E3.
  void SetCapacity(size_t records, size_t messages);
  // The status record's bytes after its first six.
  void SetStatusTail(const std::string& bytes);
  // Read and totals replies carry extra zero bytes after their data, counted in the length.
  void PadReplies(size_t extra);

  // What the scale holds, as text (UTF-8).
  std::string Describe() const;

 protected:
  void ServeOne() override;

 private:
  // Takes in what else the driver sent, for a request the scale cannot follow.
  void Drain();
  void WriteRecord();
  void ReadRecord(const std::string& request);
  void WriteMessage();
  void Clear();
  void Status();
  bool Done(bool served);

  std::map<uint32_t, std::string> plu_;
  std::map<uint32_t, Totals> totals_;
  struct Message {
    std::vector<std::string> lines;
    std::string raw;
  };
  std::map<uint32_t, Message> messages_;
  size_t recordCapacity_ = 10000;
  size_t messageCapacity_ = 1000;
  std::string statusTail_ = std::string(10, '\0');
  size_t padding_ = 0;
};

}  // namespace vnkm::emu
