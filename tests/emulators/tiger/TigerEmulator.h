#pragma once
// A METTLER TOLEDO Tiger on Ethernet, version X.01 or X.02: a TCP port that takes one connection
// after another, where every frame the driver sends is answered with one byte, ACK (06) when the
// scale took it and NAK (15) when it did not. The scale keeps its PLU records (in its own layout,
// 68 bytes on X.01 and 100 on X.02), each PLU's special-offer price, the special-offer text, its
// messages, and a record of every frame that arrived with its check and the moments it came in.
//
// A frame: 02, L1 = L2 + 8 (16-bit), 1 (16-bit), L2 the payload length (16-bit), 00, the command
// and operation (16-bit each), three bytes of the command, the payload, and the CRC-16/XMODEM of
// everything after the 02, high byte first; the other numbers are little-endian. The scale knows a
// frame by its fifteen header bytes, which are constant for each kind (Header()).
//
// Requests, with their reply points for faults (request.point; each gets its ACK or NAK at "ack"):
//   status   command DA, 4 zero bytes
//   plu      command CF, operation 00: the version's PLU record
//   clear    command CF, operation 08, 45 zero bytes: every PLU and its offer price go
//   price    command E0: a PLU's special-offer price
//   offer    command DF: the special-offer text, name and start and stop
//   message  command D1: a message's number and its lines
//   unknown  a header the scale does not know (an X.02 PLU frame on an X.01 scale among them)
// A frame with a wrong check, or a record the scale cannot read, is answered NAK and changes
// nothing. Bytes before a frame's 02 are passed over. A frame that does not come in whole within
// PartWaitMs is dropped without an answer.
// DropAt also takes <request>.frame: after the header, before the payload.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulators/Emulator.h"

namespace vnkm::emu {

class TigerEmulator : public Emulator {
 public:
  enum class Version { X01, X02 };  // models 8 and 9

  static constexpr uint8_t kStx = 0x02;
  static constexpr uint8_t kAck = 0x06;
  static constexpr uint8_t kNak = 0x15;
  static constexpr size_t kHeaderSize = 15;
  // The longest payload the scale reads before it answers; a longer L2 is drained and refused.
  static constexpr size_t kMaxPayload = 1024;
  static constexpr size_t kItemCodeSize = 13;
  static constexpr size_t kOfferNameSize = 40;
  static constexpr size_t kMessageTextSize = 200;
  static constexpr size_t kMessageLines = 8;

  // A PLU record as the scale reads it. Names are OEM bytes without the blanks that fill their
  // fields; Name2 is on X.02 only.
  struct Plu {
    uint32_t plu = 0;
    uint64_t itemCode = 0;  // thirteen decimal digits
    std::string name1{};
    std::string name2{};
    uint32_t price = 0;  // hundredths
    uint16_t group = 1;  // the scale has no group 0
    bool packed = false;   // flags bit 0
    bool option1 = false;  // flags 0x20
    bool option2 = false;  // flags 0x02
    uint16_t shelfLife = 0;
    uint16_t message = 0;
    bool operator==(const Plu&) const = default;
  };
  struct OfferPrice {
    uint16_t group = 1;
    uint32_t price = 0;  // hundredths
    bool operator==(const OfferPrice&) const = default;
  };
  // A moment of the special offer; the year modulo 100.
  struct Moment {
    uint8_t day = 1, month = 1, year = 0, hour = 0, minute = 0;
    bool operator==(const Moment&) const = default;
  };
  struct Offer {
    std::string name{};  // OEM, without the blanks that fill its 40 bytes
    Moment start{}, stop{};
    bool operator==(const Offer&) const = default;
  };
  struct Message {
    uint16_t number = 0;
    // Split at the 10 bytes between them; the last one without the blanks that fill the text.
    std::vector<std::string> lines{};
    bool operator==(const Message&) const = default;
  };
  // A frame that came in whole, in the order they came.
  struct Arrival {
    std::string request;
    std::string frame;  // every byte of it, from the 02 to the CRC
    bool checkOk = false;
    uint8_t answer = 0;  // the byte the scale meant to send (faults may change what went out)
    std::chrono::steady_clock::time_point firstByte{}, lastByte{};
  };

  static uint16_t Crc16(std::string_view bytes);
  // The fifteen header bytes of a request on a scale of this version; empty for "unknown".
  static std::string Header(const std::string& request, Version version);
  // A frame from its header and payload: the CRC appended.
  static std::string Seal(const std::string& headerAndPayload);

  // The scale's layouts, both ways: a Decode refuses what the scale refuses.
  static std::string EncodePlu(const Plu& plu, Version version);
  static std::optional<Plu> DecodePlu(const std::string& record, Version version);
  static std::string EncodeOfferPrice(uint32_t plu, const OfferPrice& price);
  // The PLU the record is for goes to plu.
  static std::optional<OfferPrice> DecodeOfferPrice(const std::string& record, uint32_t& plu);
  static std::string EncodeOffer(const Offer& offer);
  static std::optional<Offer> DecodeOffer(const std::string& record);
  static std::string EncodeMessage(const Message& message);
  static std::optional<Message> DecodeMessage(const std::string& record);

  TigerEmulator(std::unique_ptr<Link> link, Version version);
  ~TigerEmulator() override;

  Version ScaleVersion() const { return version_; }

  std::optional<Plu> PluRecord(uint32_t plu) const;
  // The record's bytes as they came (the payload of its frame).
  std::optional<std::string> RawPlu(uint32_t plu) const;
  void SetPlu(const Plu& plu);
  size_t PluCount() const;
  std::optional<OfferPrice> PluOfferPrice(uint32_t plu) const;
  std::optional<std::string> RawOfferPrice(uint32_t plu) const;
  void SetOfferPrice(uint32_t plu, const OfferPrice& price);
  std::optional<Offer> SpecialOffer() const;
  std::optional<std::string> RawOffer() const;
  std::optional<Message> MessageText(uint16_t number) const;
  std::optional<std::string> RawMessage(uint16_t number) const;
  void SetMessage(const Message& message);
  size_t MessageCount() const;
  // Status frames taken.
  int Statuses() const;

  std::vector<Arrival> Arrivals() const;
  void ClearArrivals();

  // What the scale holds and the frames it took, as text (UTF-8).
  std::string Describe() const;

 protected:
  void ServeOne() override;

 private:
  // Takes what else the driver sent, for a frame the scale cannot follow.
  void Drain();
  // The answer to a frame that came in whole with a good check: ACK when the state took it.
  uint8_t Take(const std::string& request, const std::string& payload);

  Version version_;
  std::map<uint32_t, std::string> plu_;
  std::map<uint32_t, std::string> prices_;
  std::optional<std::string> offer_;
  std::map<uint16_t, std::string> messages_;
  int statuses_ = 0;
  std::vector<Arrival> arrivals_;
};

}  // namespace vnkm::emu
