/*
 * Turns goods records and messages into CL5000 request text, and the scale's replies back into
 * fields, results or a weight. ReplyEnd tells from the growing input when a reply is complete; the
 * check or decoder for that kind then takes it. For a record, CheckRecordReply first judges
 * whether it answers the read, DecodeRecordReply verifies length and check byte, and ApplyRecord
 * moves the values into a ware. The functions share nothing but constants, so a reply has to be
 * passed whole to each step.
 */
#include "drivers/cl5000/Cl5000Codec.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/DriverRange.h"

namespace vnkm::cl5000 {
namespace {

constexpr int64_t kMaxInt = std::numeric_limits<int32_t>::max();
constexpr int64_t kWord = 0xFFFF;

constexpr std::string_view kRecordMarker = "W02A";
constexpr std::string_view kWriteMarker = "W02:";
constexpr std::string_view kMessageMarker = "W30:";
constexpr std::string_view kWeightMarker = "W=";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of exactly the digits of text, or -1 when one of them is not hexadecimal.
int64_t HexValue(std::string_view text) {
  // Empty text has to be caught here, or it would read as a valid 0. The callers pass at most
  // eight digits, which int64_t holds with room to spare, so a real value is never negative and -1
  // stays free for failure.
  if (text.empty()) return -1;
  int64_t v = 0;
  for (char c : text) {
    const int d = HexDigit(c);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The length counts raw data bytes and fills two digits, so data must stay within 255 bytes. Two
// bytes under "F=19.57," go out as "F=19.57,02:" and then the bytes themselves.
void Block(std::string& out, const char* key, std::string_view data) {
  out += key;
  out += Hex(static_cast<uint32_t>(data.size()), 2);
  out += ':';
  out += data;
}

void IntBlock(std::string& out, const char* key, int64_t value, int bytes) {
  std::string data;
  // Low byte first: a price of 12.34 arrives here as 1234, or 0x04D2, and leaves in four bytes as
  // D2 04 00 00. IntField puts them together in the same order.
  for (int i = 0; i < bytes; ++i) data += static_cast<char>((value >> (8 * i)) & 0xFF);
  Block(out, key, data);
}

// The scale numbers its refusals; the marker that carries a code tells nothing more.
[[noreturn]] void RaiseResult(int64_t code) {
  switch (code) {
    case 0xFE:
      RaiseError(err::ScaleNotReady);
    case 0x99:
      RaiseError(err::ScaleMemoryFull);
    case 0x82:
      RaiseError(err::PluOutOfRange);
    default:
      RaiseError(err::UnknownHardwareError);
  }
}

// The result line of a write or a message: "<marker>O" with the code in okDigits digits (success
// is 1), or "<marker>E" with two digits (always a refusal).
void CheckResult(std::string_view reply, std::string_view marker, size_t okDigits) {
  const size_t at = reply.find(marker);
  // Also makes sure that at least one character follows the marker, which rest[0] below relies on.
  if (at == std::string_view::npos || at + marker.size() >= reply.size()) RaiseError(err::ScaleNotReady);
  const std::string_view rest = reply.substr(at + marker.size());
  const size_t digits = rest[0] == 'O' ? okDigits : 2;
  if ((rest[0] != 'O' && rest[0] != 'E') || rest.size() < 1 + digits) RaiseError(err::ScaleNotReady);
  // With okDigits 2, "W02:O01" and LF is success, while "W02:E99" ends as ScaleMemoryFull. An
  // unreadable code after E stays -1 and falls to the default of RaiseResult; after O it counts as
  // ScaleNotReady instead.
  const int64_t code = HexValue(rest.substr(1, digits));
  if (rest[0] == 'O') {
    if (code < 0) RaiseError(err::ScaleNotReady);
    if (code == 1 && rest.size() > 1 + digits && rest[1 + digits] == kLf) return;
    if (code == 1) RaiseError(err::ScaleNotReady);  // cut before its end
  }
  RaiseResult(code);
}

// Where a line reply ends: the LF after its marker.
size_t LineEnd(std::string_view received, std::string_view marker) {
  const size_t at = received.find(marker);
  if (at == std::string_view::npos) return 0;
  // The search starts behind the marker, so a line end left over in front of it does not end the
  // reply early.
  const size_t lf = received.find(kLf, at + marker.size());
  return lf == std::string_view::npos ? 0 : lf + 1;
}

// The body length of a record header at the start of header, or -1 when the header does not read.
int64_t HeaderBodyLength(std::string_view header) {
  // The size test must come first, since the others index up to position 17. "W02A0002A,01L0010:"
  // reads as PLU 42, department 1 and a body of 16 bytes. The PLU and department are only tested
  // for being hexadecimal here; their values are not judged.
  if (header.size() < kRecordHeaderSize || header.substr(0, 4) != kRecordMarker || header[9] != ',' ||
      header[12] != 'L' || header[17] != ':' || HexValue(header.substr(4, 5)) < 0 || HexValue(header.substr(10, 2)) < 0)
    return -1;
  return HexValue(header.substr(13, 4));
}

// A block of the body: its data, or nothing (size 0) when the key is absent or its length is 0 or
// not hexadecimal. A length that reaches past the body, or no ":" after it, is 2012.
std::string_view FindBlock(std::string_view body, std::string_view key, size_t most) {
  const size_t at = body.find(key);
  if (at == std::string_view::npos) return {};
  const size_t lengthAt = at + key.size();
  if (lengthAt + 2 > body.size()) return {};
  const int64_t n = HexValue(body.substr(lengthAt, 2));
  if (n <= 0) return {};
  // Steps over the two length digits and the colon.
  const size_t dataAt = lengthAt + 3;
  if (body[lengthAt + 2] != ':' || static_cast<size_t>(n) > most || dataAt + static_cast<size_t>(n) > body.size())
    RaiseError(err::ReceiveError);
  return body.substr(dataAt, static_cast<size_t>(n));
}

int32_t IntField(std::string_view body, std::string_view key) {
  // The limit of 4 bytes keeps every shift below within 32 bits. Shorter blocks work too, and an
  // absent one leaves 0.
  const std::string_view data = FindBlock(body, key, 4);
  uint32_t v = 0;
  // The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended over the higher
  // bytes.
  for (size_t i = 0; i < data.size(); ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << (8 * i);
  return static_cast<int32_t>(v);
}

std::string TextField(std::string_view body, std::string_view key) {
  return std::string(FindBlock(body, key, body.size()));
}

}  // namespace

uint8_t Check(std::string_view bytes) {
  uint8_t x = 0;
  for (char c : bytes) x ^= static_cast<uint8_t>(c);
  return x;
}

std::string Hex(uint32_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  // The loop runs at least once, so 0 gives "0" before filling. Digits is a minimum and nothing is
  // cut: Hex(10, 4) is "000A", but Hex(0x12345, 4) keeps all five digits.
  do {
    s.insert(s.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
  return s;
}

int32_t CheckPlu(int64_t plu) { return static_cast<int32_t>(CheckField(plu, 1, kMaxPlu, err::PluOutOfRange)); }

std::string ReadRequest(int32_t plu) {
  // PLU 42 gives "R13F0100002A,00" and LF.
  return "R13F01" + Hex(static_cast<uint32_t>(CheckPlu(plu)), 6) + ",00" + kLf;
}

std::string FieldBlocks(const TVNCustomWareRec& rec) {
  // Called only for its error; the block below takes rec.PLU itself.
  CheckPlu(rec.PLU);
  const int64_t package = CheckField(rec.PackageType, 0, 0xFF, err::IllegalValue);
  const int64_t price = RoundToField(rec.Price, 100, 0, kMaxInt, err::BadPrice);
  const int64_t item = CheckField(rec.ItemCode, 0, kMaxInt, err::BadItemCode);
  const int64_t group = CheckField(rec.GroupCode, 0, kWord, err::IllegalValue);
  const int64_t shelfLife = CheckField(rec.ShelfLife, 0, kMaxInt, err::BadShelfLife);
  const int64_t tare = RoundToField(rec.Tare, 1000, 0, kMaxInt, err::IllegalValue);
  const int64_t message = CheckField(rec.MessageNumber, 0, kWord, err::BadMessageNumber);

  std::string out;
  // Package types 1 and 2 travel as 2 and 3, and ApplyRecord takes the one off again when reading.
  IntBlock(out, "F=04.4D,", package == 1 ? 2 : package == 2 ? 3 : package, 1);
  IntBlock(out, "F=06.4C,", price, 4);
  IntBlock(out, "F=02.04,", rec.PLU, 4);
  IntBlock(out, "F=0B.4C,", item, 4);
  IntBlock(out, "F=09.57,", group, 2);
  IntBlock(out, "F=10.4C,", shelfLife, 4);
  IntBlock(out, "F=0D.4C,", tare, 4);
  // The cut counts bytes, not characters. An empty name still gets its block, with length 00,
  // which FindBlock later treats the same as an absent one.
  Block(out, "F=0A.53,", std::string_view(rec.Name1).substr(0, kNameWidth));
  Block(out, "F=1E.53,", std::string_view(rec.Name2).substr(0, kNameWidth));
  IntBlock(out, "F=19.57,", message, 2);
  return out;
}

std::string WriteRequest(const TVNCustomWareRec& rec) {
  const std::string blocks = FieldBlocks(rec);
  // The length and the check byte cover the blocks alone, not the header before them;
  // DecodeRecordReply checks a record reply over the same span.
  return "W02A" + Hex(static_cast<uint32_t>(rec.PLU), 4) + ",01L" + Hex(static_cast<uint32_t>(blocks.size()), 4) +
         ":" + blocks + static_cast<char>(Check(blocks));
}

std::string MessageRequest(const TVNCustomMessage& message) {
  const int64_t number = CheckField(message.Number, 0, kWord, err::BadMessageNumber);
  std::string text;
  for (int line = 1; line <= 4; ++line) {
    if (line > 1) text += kLf;
    text += message.GetLine(line);
  }
  // Two lengths are nested here: the inner one counts the text, the outer one the text with its
  // "D=" prefix. Lines A, B, C and D make 7 bytes with their three separators, so data is "D=007."
  // plus the text, and the outer length is 00D. Empty lines keep their separators.
  const std::string data = "D=" + Hex(static_cast<uint32_t>(text.size()), 3) + "." + text;
  return "W30F01," + Hex(static_cast<uint32_t>(number), 4) + "L" + Hex(static_cast<uint32_t>(data.size()), 3) + ":" +
         data + static_cast<char>(Check(data));
}

std::string StatusRequest() { return std::string("R45F04,00") + kLf; }
std::string ClearRequest() { return std::string("C00A02") + kLf; }

size_t ReplyEnd(ReplyKind kind, std::string_view received) {
  switch (kind) {
    case ReplyKind::Write:
      return LineEnd(received, kWriteMarker);
    case ReplyKind::Message:
      return LineEnd(received, kMessageMarker);
    case ReplyKind::Status:
      return LineEnd(received, kWeightMarker);
    case ReplyKind::Record:
      break;
  }
  const size_t at = received.find(kRecordMarker);
  // One byte past the marker is needed to tell a refusal line from a record header.
  if (at == std::string_view::npos || received.size() < at + kRecordMarker.size() + 1) return 0;
  // The scale's refusal of a read is a line of its own.
  if (received[at + kRecordMarker.size()] == ':') {
    const size_t end = LineEnd(received.substr(at), kRecordMarker);
    // LineEnd counted from the marker, so the bytes before it are added back; 0 must stay 0, as it
    // means incomplete.
    return end == 0 ? 0 : at + end;
  }
  if (received.size() < at + kRecordHeaderSize) return 0;
  const int64_t body = HeaderBodyLength(received.substr(at));
  if (body < 0 || static_cast<size_t>(body) > kMaxRecordBody) return at + kRecordHeaderSize;
  // The last 1 is the check byte: a body of 16 bytes ends 35 bytes after the start of the marker.
  const size_t end = at + kRecordHeaderSize + static_cast<size_t>(body) + 1;
  if (received.size() < end) return 0;
  // A line end that came with the reply goes with it.
  return received.size() > end && received[end] == kLf ? end + 1 : end;
}

void CheckRecordReply(std::string_view reply, int32_t plu) {
  const size_t at = reply.find(kRecordMarker);
  if (at == std::string_view::npos) RaiseError(err::ScaleNotReady);
  const std::string_view r = reply.substr(at);
  if (r.size() > 4 && r[4] == ':') RaiseError(err::ScaleNotReady);
  if (r.size() < 9) return;  // a short reply: refused after the attempts
  const int64_t named = HexValue(r.substr(4, 5));
  // BadPlu is final, whereas ScaleNotReady is the error the driver tries again on.
  if (named == kNotStoredPlu || named == 0) RaiseError(err::BadPlu);
  // A PLU that does not read gives -1 and passes here; DecodeRecordReply then refuses the header
  // as ReceiveError.
  if (named >= 0 && named != plu) RaiseError(err::ScaleNotReady);
}

RecordFields DecodeRecordReply(std::string_view reply) {
  const size_t at = reply.find(kRecordMarker);
  std::string_view r = at == std::string_view::npos ? reply : reply.substr(at);
  if (r.size() < kRecordHeaderSize + 2) RaiseError(err::ReceiveError);
  const int64_t n = HeaderBodyLength(r);
  // The LF goes only when the reply is exactly one byte too long. The check byte may itself be
  // 0x0A, so stripping any final LF would lose it.
  if (n >= 0 && r.size() == kRecordHeaderSize + static_cast<size_t>(n) + 2 && r.back() == kLf) r.remove_suffix(1);
  if (n < 0 || r.size() != kRecordHeaderSize + static_cast<size_t>(n) + 1) RaiseError(err::ReceiveError);
  const std::string_view body = r.substr(kRecordHeaderSize, static_cast<size_t>(n));
  if (Check(body) != static_cast<uint8_t>(r.back())) RaiseError(err::ReceiveError);
  if (body.find("F=") == std::string_view::npos) RaiseError(err::BadPlu);
  RecordFields f;
  f.packageType = IntField(body, "F=04.4D,");
  f.name1 = TextField(body, "F=0A.53,");
  f.name2 = TextField(body, "F=1E.53,");
  f.price = IntField(body, "F=06.4C,");
  f.tare = IntField(body, "F=0D.4C,");
  f.group = IntField(body, "F=09.57,");
  f.shelfLife = IntField(body, "F=10.4C,");
  f.itemCode = IntField(body, "F=0B.4C,");
  f.message = IntField(body, "F=19.57,");
  return f;
}

void ApplyRecord(const RecordFields& f, TVNCustomWare& ware) {
  // The wire values 0 and 1 both become 0; 2 becomes 1 and 3 becomes 2. The ware's PLU is not
  // touched here.
  ware.SetPackageType(f.packageType >= 2 ? f.packageType - 1 : 0);
  ware.SetName1(f.name1);
  ware.SetName2(f.name2);
  ware.SetPrice(f.price / 100.0);
  ware.SetTare(f.tare / 1000.0);
  ware.SetGroupCode(f.group);
  ware.SetShelfLife(f.shelfLife);
  ware.SetItemCode(f.itemCode);
  ware.SetMessageNumber(f.message);
}

void CheckWriteReply(std::string_view reply) { CheckResult(reply, kWriteMarker, 2); }
void CheckMessageReply(std::string_view reply) { CheckResult(reply, kMessageMarker, 4); }

bool HasWeight(std::string_view reply) { return reply.find(kWeightMarker) != std::string_view::npos; }

double WeightOf(std::string_view reply) {
  const size_t at = reply.find(kWeightMarker);
  if (at == std::string_view::npos) return 0;
  const std::string_view rest = reply.substr(at + kWeightMarker.size());
  const size_t split = rest.find(".w=");
  if (split == std::string_view::npos) return 0;
  // Three decimals apply unless a digit follows ".w=". "W=000004D2.w=3" gives 1234 divided by
  // 1000, or 1.234.
  int decimals = 3;
  if (split + 3 < rest.size() && rest[split + 3] >= '0' && rest[split + 3] <= '9') decimals = rest[split + 3] - '0';
  const std::string_view text = rest.substr(0, split);
  // Up to eight digits, as the scale's weights are; anything else reads as no weight.
  const int64_t v = text.size() <= 8 ? HexValue(text) : -1;
  if (v < 0) return 0;
  // The value is taken as a signed 32-bit number, so FFFFFFFE with three decimals is -0.002.
  return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(v))) / std::pow(10.0, decimals);
}

}  // namespace vnkm::cl5000
