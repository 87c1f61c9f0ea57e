#pragma once
// What the two CAS CL5000J drivers share: the binary frame (two letters, a little-endian body
// length, the body, an 8-bit sum and CR), the 147-byte PLU record with prices and tares scaled by
// the scale's decimals, the message body, and the decoders of the scale's replies. No state and no
// line: the drivers' transports sit on top.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vnkm {

struct TVNCustomWareRec;
class TVNCustomWare;
class TVNCustomMessage;

namespace cl5000j {

// Letters, four zero bytes, ",", L and ":" in front of the body; ":", the check byte and CR behind.
inline constexpr size_t kHeadSize = 10;
inline constexpr size_t kTrailerSize = 3;
inline constexpr size_t kFrameOverhead = kHeadSize + kTrailerSize;
// The bytes read before the body length is known.
inline constexpr size_t kReplyHeadSize = 9;
inline constexpr size_t kBufferSize = 4096;
// The longest body a reply may announce: the whole frame must fit the receive buffer.
inline constexpr size_t kMaxBody = kBufferSize - kFrameOverhead;

inline constexpr size_t kRecordSize = 147;
inline constexpr size_t kNameWidth = 40;
inline constexpr size_t kLongTextMax = 299;
inline constexpr size_t kMessageTextSize = 400;
inline constexpr size_t kStatusSize = 30;
// A read reply's body: four bytes the driver does not evaluate, then the record.
inline constexpr size_t kReadReplySkip = 4;
// The offset within a reply of the byte that names a refusal.
inline constexpr size_t kRefusalOffset = 14;

// What the scale reports, and so what the driver accepts: 0 to 3 decimals of weight and price.
inline constexpr int kMaxDecimals = 3;
// The department a record goes with when the host gives none: the scale refuses 0.
inline constexpr int32_t kDefaultKeyPrefix = 1;

inline constexpr uint8_t kWritten = 'G';
inline constexpr uint8_t kRecordFollows = 'W';

struct Decimals {
  int weight = 0;
  int price = 0;
};

// The sum modulo 256.
uint8_t Checksum(std::span<const uint8_t> bytes);

// A whole frame: the two letters, the body (at most kMaxBody bytes) and the check byte over
// offsets 2 to 10 + L.
std::string Frame(std::string_view letters, std::string_view body);
std::string StatusRequest();
std::string ClearRequest();
// A PLU of 0 to 2^31 - 1, else error 2022.
std::string ReadRequest(int32_t plu);

// The record of a goods record. Refused with nothing built: a PLU outside 0..2^31 - 1 (2022), a
// price that does not fit 32 bits signed once scaled (2028), a message number beyond 16 bits (2026),
// decimals outside 0..3, a tare that does not fit once scaled, a KeyPrefix, group or barcode type
// beyond 16 bits, a packing type whose byte would wrap (6). A KeyPrefix of 0 goes as department 1.
std::string PluRecord(const TVNCustomWareRec& rec, Decimals decimals);
// The record, up to 299 bytes of the long text, and a zero byte.
std::string WriteRequest(const TVNCustomWareRec& rec, Decimals decimals);
// The message number, then lines 1 to 12 back to back, cut or zero-filled to 400 bytes.
std::string MessageRequest(const TVNCustomMessage& message);

// The body length of a reply from its first 9 bytes, or error 2012 when the frame would not fit
// the receive buffer.
size_t ReplyBodyLength(std::span<const uint8_t> head);
// Whether the check byte of a whole reply frame (13 + L bytes) is right; both bytes are given back.
bool ReplyCheckOk(std::span<const uint8_t> frame, uint8_t& computed, uint8_t& received);
// The reply letter must be the one given; otherwise the refusal the frame names (2001, 2036, 2099
// with the byte), or 2012 when the frame is too short to name one.
void CheckReplyLetter(std::span<const uint8_t> frame, uint8_t letter);
// A refusal byte as its error: R and c 2001, Y 2036, anything else 2099 with the byte in decimal.
[[noreturn]] void RaiseReplyError(uint8_t code);

// The status block, read. Decimals outside 0..3 are error 2012: they would scale every price.
struct Status {
  Decimals decimals;
  int32_t weight = 0;  // signed: a scale below zero sends a negative weight
  uint32_t unitPrice = 0;
  uint32_t totalPrice = 0;
};
Status DecodeStatus(std::span<const uint8_t> block);
void StatusReading(const Status& status, double& weight, double& unitPrice, double& totalPrice);

// The fields a read reply gives back, in the units of the record.
struct RecordFields {
  int32_t keyPrefix = 0;
  int32_t plu = 0;
  int32_t packageType = 0;
  std::string name1, name2;
  int32_t groupCode = 0;
  int32_t itemCode = 0;
  int32_t price = 0;
  int32_t tare = 0;
  int32_t barcodeType = 0;
  int32_t messageNumber = 0;
};
// The record of a read reply's body. A body too short to hold the record's PLU is error 2012; a
// record cut shorter than 147 bytes reads as if zero bytes followed.
RecordFields DecodeReadReply(std::span<const uint8_t> body);
// Into the goods record, prices and tares divided by the decimals; PLU, shelf life, long text and
// model stay as they are.
void ApplyRecord(const RecordFields& fields, Decimals decimals, TVNCustomWare& ware);

}  // namespace cl5000j
}  // namespace vnkm
