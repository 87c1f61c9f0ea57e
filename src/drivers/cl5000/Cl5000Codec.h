#pragma once
// The CL5000 text protocol, written once for both transports: the requests with their field
// blocks, where a reply ends in what has arrived, and the decoders of the scale's replies. No
// state and no line: the drivers' transports sit on top.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vnkm {

struct TVNCustomWareRec;
class TVNCustomWare;
class TVNCustomMessage;

namespace cl5000 {

inline constexpr char kLf = '\x0A';
// The most a reply may hold; a longer one is never a reply of this scale.
inline constexpr size_t kReplyCapacity = 4096;
// "W02A", the PLU in 5 hexadecimal digits, ",", the department in 2, "L", the body length in 4, ":".
inline constexpr size_t kRecordHeaderSize = 18;
inline constexpr size_t kMaxRecordBody = kReplyCapacity - kRecordHeaderSize - 1;
// The PLU a read reply names when the scale does not hold the one asked for.
inline constexpr int32_t kNotStoredPlu = 0xF4240;
// The reply header carries the PLU in five digits, and the first number above this is the one
// that means "not stored".
inline constexpr int32_t kMaxPlu = 999999;
inline constexpr size_t kNameWidth = 40;

// The XOR of the bytes (0 for none).
uint8_t Check(std::string_view bytes);
// Upper-case hexadecimal, zero-filled on the left to at least digits.
std::string Hex(uint32_t value, int digits);

// A PLU of 1..999999, or error 2022.
int32_t CheckPlu(int64_t plu);

std::string ReadRequest(int32_t plu);
// The ten field blocks of a goods record. A value that does not fit its block is refused before
// anything is sent: PLU 2022, price 2028, item code 2029, shelf life 2024, message number 2026,
// any other 6. The names are cut to 40 bytes.
std::string FieldBlocks(const TVNCustomWareRec& rec);
std::string WriteRequest(const TVNCustomWareRec& rec);
// Lines 1 to 4 joined by LF; a number outside 0..65535 is error 2026.
std::string MessageRequest(const TVNCustomMessage& message);
std::string StatusRequest();
std::string ClearRequest();

enum class ReplyKind { Record, Write, Message, Status };

// Where the reply of that kind ends in what has arrived: its length from the start of received,
// or 0 while it is not complete. Bytes before the reply's marker belong to it (they are skipped
// by the decoders); a record reply whose header does not read, or that announces more than a
// reply can hold, ends with its header so that the decoder refuses it at once.
size_t ReplyEnd(ReplyKind kind, std::string_view received);

// The fields of a record reply, in the units of the wire.
struct RecordFields {
  int32_t packageType = 0;
  int32_t price = 0;  // hundredths
  int32_t itemCode = 0;
  int32_t group = 0;
  int32_t shelfLife = 0;
  int32_t tare = 0;  // grams
  int32_t message = 0;
  std::string name1, name2;
};

// The checks inside an attempt of a read: a scale that does not hold the PLU is 2001; a reply
// that is not the answer to this read (no marker, the error marker, another PLU) is 2010.
void CheckRecordReply(std::string_view reply, int32_t plu);
// The checks after the attempts, then the fields: a reply shorter than its header and check, a
// body shorter or longer than it announces, a wrong check character or a block that reaches past
// the body is 2012; a body without blocks is 2001. A key that is absent gives 0 or the empty text.
RecordFields DecodeRecordReply(std::string_view reply);
void ApplyRecord(const RecordFields& fields, TVNCustomWare& ware);

// The scale's result of a write or a message: nothing when it took it, otherwise the error of
// its code (0xFE 2010, 0x99 2036, 0x82 2022, any other 2099); a reply without a result is 2010.
void CheckWriteReply(std::string_view reply);
void CheckMessageReply(std::string_view reply);

bool HasWeight(std::string_view reply);
// The weight of a status reply, in kilograms: 0 without ".w=".
double WeightOf(std::string_view reply);

}  // namespace cl5000
}  // namespace vnkm
