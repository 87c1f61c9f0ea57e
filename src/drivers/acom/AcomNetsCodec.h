#pragma once
// What the two ACOM NETS drivers share: the 96-character PLU record text (numbers right-aligned on
// Ethernet, left-aligned on the serial line), the Ethernet frame with its XOR check, the serial
// frame with its sum check, and the decoders of the scale's read replies. No state and no line:
// the drivers' transports sit on top.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vnkm {

struct TVNCustomWareRec;
class TVNCustomWare;

namespace acom {

inline constexpr uint8_t kStx = 0x02, kEtx = 0x03, kEot = 0x04, kEnq = 0x05, kAck = 0x06, kLf = 0x0A, kCr = 0x0D,
                         kNak = 0x15, kEsc = 0x1B;
// The scale's answer to a record or a clear it will not take.
inline constexpr uint8_t kOutOfRange = 0x19;

enum class Align { Right, Left };  // numbers in the record: Ethernet, serial line

inline constexpr size_t kRecordSize = 96;
inline constexpr size_t kNameWidth = 28;
inline constexpr size_t kPluWidth = 8;

inline constexpr size_t kEthernetWriteSize = 109, kEthernetReadSize = 29, kEthernetClearSize = 21,
                        kEthernetEndSize = 13;
inline constexpr size_t kSerialWriteSize = 105, kSerialReadSize = 21, kSerialClearSize = 4;

// The receive buffers of the drivers and what follows a reply's payload in each: a longer payload
// than these leave room for is refused before anything is read into them.
inline constexpr size_t kEthernetBufferSize = 701, kSerialBufferSize = 256;
inline constexpr size_t kEthernetTrailer = 5;  // check, ETX, CR
inline constexpr size_t kSerialTrailer = 3;    // check, CR
inline constexpr int32_t kEthernetMaxPayload = kEthernetBufferSize - kEthernetTrailer;
inline constexpr int32_t kSerialMaxPayload = kSerialBufferSize - kSerialTrailer;

// The record text of a goods record. Every number must fit its field as decimal text: PLU 2022,
// price 2028, item code 2029, shelf life 2024, any other field 6; nothing is cut but the names.
std::string RecordText(const TVNCustomWareRec& rec, Align align);
// A PLU in its 8 characters, or error 2022.
std::string PluText(int32_t plu, Align align);

// The Ethernet check: the XOR of the payload in decimal, right-aligned in three characters.
std::string EthernetCheck(std::string_view payload);
// The serial check: the sum of the payload modulo 100 in decimal; a single digit goes with a zero
// byte after it, so that the check keeps its two bytes.
std::string SerialCheck(std::string_view payload);

std::string EthernetFrame(std::string_view command, std::string_view payload);
std::string EthernetWriteFrame(const TVNCustomWareRec& rec);
std::string EthernetReadRequest(int32_t plu);
std::string EthernetClearFrame();
std::string EthernetEndFrame();
std::string SerialWriteFrame(const TVNCustomWareRec& rec);
std::string SerialReadRequest(int32_t plu);
std::string SerialClearFrame();

// A number as the scale writes it: blanks and control characters off both ends, then an optional
// sign and decimal digits. Anything else raises the plain Exception "'<text>' is not a valid
// integer value".
int32_t TextNumber(std::span<const uint8_t> chars);
// The payload length a reply announces in field, or error 2012 when it is negative or above max.
int32_t PayloadLength(std::span<const uint8_t> field, int32_t max);

// The fields a record text gives back, in the units of the text.
struct RecordFields {
  int32_t group = 0;
  int32_t price = 0;  // hundredths
  int32_t itemCode = 0;
  int32_t shelfLife = 0;
  int32_t tare = 0;  // grams
  std::string name1, name2;
};
// The fields of a read reply's payload: Ethernet's begins with two characters before the record,
// and its group is not read; the serial line's is the record. A record too short for its number
// fields is error 2012; the names are taken as far as the record goes, and trimmed.
RecordFields DecodeEthernetReply(std::span<const uint8_t> payload);
RecordFields DecodeSerialReply(std::span<const uint8_t> payload);
// The fields a reply gives into the goods record (the group only where the driver reads it).
void ApplyRecord(const RecordFields& fields, TVNCustomWare& ware, bool withGroup);

}  // namespace acom
}  // namespace vnkm
