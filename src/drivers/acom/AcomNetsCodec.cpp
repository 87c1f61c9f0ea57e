/*
 * Converts goods records to the scale's fixed-width text and back, and wraps that text in the
 * frames of two links. On the way out, RecordText checks and aligns the fields, then a frame
 * function adds command bytes and, where the link has one, a check. On the way in, both reply
 * decoders lead to Decode, which cuts the fields out by offset, and ApplyRecord converts their
 * units for the goods object. Bad values and malformed replies leave as exceptions, so a returned
 * result is complete.
 */
#include "drivers/acom/AcomNetsCodec.h"

#include <algorithm>
#include <cstdio>

#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/DriverRange.h"
#include "support/Exceptions.h"

namespace vnkm::acom {
namespace {

// Record positions and widths.
constexpr size_t kGroupAt = 0, kGroupWidth = 2;
// These offsets must follow the order in which RecordText appends. The PLU fills 2..9, the
// constant "000" 24..26, "  0" 30..32, the package digit 38 and a '0' 39.
constexpr size_t kPriceAt = 10, kPriceWidth = 8;
constexpr size_t kItemCodeAt = 18, kItemCodeWidth = 6;
constexpr size_t kShelfLifeAt = 27, kShelfLifeWidth = 3;
constexpr size_t kTareAt = 33, kTareWidth = 5;
constexpr size_t kName1At = 40, kName2At = 68;
// The last number field ends here: a shorter text has no tare.
constexpr size_t kNumbersEnd = kTareAt + kTareWidth;
// Before the record in an Ethernet reply's payload.
constexpr size_t kEthernetLead = 2;

// The largest and smallest values whose decimal text fits width characters.
int64_t Most(size_t width) {
  // A width of 3 gives 999.
  int64_t v = 1;
  for (size_t i = 0; i < width; ++i) v *= 10;
  return v - 1;
}
// The minus sign takes one character, so a width of 3 reaches down only to -99.
int64_t Least(size_t width) { return -Most(width - 1); }

int64_t Fitting(int64_t value, size_t width, int errorNumber) {
  return CheckField(value, Least(width), Most(width), errorNumber);
}

// The decimal text of a value that fits, filled with blanks on the side away from its alignment.
std::string Aligned(int64_t value, size_t width, Align align) {
  // The value must already have passed Fitting or a like check: a longer text would make the
  // unsigned subtraction wrap. With width 5, 57 becomes "   57" right-aligned and "57   "
  // left-aligned.
  std::string text = std::to_string(value);
  std::string fill(width - text.size(), ' ');
  return align == Align::Right ? fill + text : text + fill;
}

std::string Name(const std::string& name) {
  // Cutting and padding to exactly 28 bytes keeps whatever follows at its fixed offset.
  std::string text = name.substr(0, kNameWidth);
  text.resize(kNameWidth, ' ');
  return text;
}

bool Blank(uint8_t c) { return c <= ' '; }

std::span<const uint8_t> Trimmed(std::span<const uint8_t> chars) {
  // The result is a view into the caller's buffer and is valid only as long as that is; an
  // all-blank field gives an empty one.
  size_t begin = 0, end = chars.size();
  while (begin < end && Blank(chars[begin])) ++begin;
  while (end > begin && Blank(chars[end - 1])) --end;
  return chars.subspan(begin, end - begin);
}

std::string NameAt(std::span<const uint8_t> record, size_t at) {
  // A record of 50 bytes gives ten characters of the first name and an empty second one.
  if (at >= record.size()) return {};
  auto field = Trimmed(record.subspan(at, std::min(kNameWidth, record.size() - at)));
  return std::string(field.begin(), field.end());
}

// Makes a string of a literal, because adding a char to a bare literal would move the pointer
// instead of joining text.
std::string Bytes(std::string_view a) { return std::string(a); }

// A field that is not read cannot fail the record: the Ethernet driver takes no group.
RecordFields Decode(std::span<const uint8_t> record, bool withGroup) {
  // subspan does not check its bounds, so this test is what keeps the number fields inside the
  // record.
  if (record.size() < kNumbersEnd) RaiseError(err::ReceiveError);
  RecordFields f;
  if (withGroup) f.group = TextNumber(record.subspan(kGroupAt, kGroupWidth));
  f.price = TextNumber(record.subspan(kPriceAt, kPriceWidth));
  f.itemCode = TextNumber(record.subspan(kItemCodeAt, kItemCodeWidth));
  f.shelfLife = TextNumber(record.subspan(kShelfLifeAt, kShelfLifeWidth));
  f.tare = TextNumber(record.subspan(kTareAt, kTareWidth));
  f.name1 = NameAt(record, kName1At);
  f.name2 = NameAt(record, kName2At);
  return f;
}

}  // namespace

std::string PluText(int32_t plu, Align align) {
  return Aligned(Fitting(plu, kPluWidth, err::PluOutOfRange), kPluWidth, align);
}

std::string RecordText(const TVNCustomWareRec& rec, Align align) {
  // All checks run before any text is built, the PLU first, so with several bad fields its error
  // is the one reported.
  const std::string plu = PluText(rec.PLU, align);
  // The small addition makes a price such as 12.345, held as 1234.4999..., round as it was written.
  // Each step is a double, as on the 64-bit build, whatever registers the 32-bit build keeps it in.
  volatile double cents = rec.Price * 100;
  volatile double nudged = cents + 0.0000000001;
  // The price is already in hundredths, hence the factor 1. Eight characters allow up to
  // 999999.99.
  const int64_t price = RoundToField(nudged, 1, Least(kPriceWidth), Most(kPriceWidth), err::BadPrice);
  const int64_t itemCode = Fitting(rec.ItemCode, kItemCodeWidth, err::BadItemCode);
  const int64_t shelfLife = Fitting(rec.ShelfLife, kShelfLifeWidth, err::BadShelfLife);
  const int64_t group = Fitting(rec.GroupCode, kGroupWidth, err::IllegalValue);
  // Tare goes in thousandths: 0.25 becomes 250, and five characters allow up to 99.999.
  const int64_t tare = RoundToField(rec.Tare, 1000, Least(kTareWidth), Most(kTareWidth), err::IllegalValue);
  // One character: only a single digit goes whole.
  const int64_t package = CheckField(rec.PackageType, 0, 9, err::IllegalValue);

  std::string text;
  text.reserve(kRecordSize);
  // Right-aligned, group 1, PLU 25 and price 12.50 begin the record as " 1      25    1250".
  text += Aligned(group, kGroupWidth, align);
  text += plu;
  text += Aligned(price, kPriceWidth, align);
  text += Aligned(itemCode, kItemCodeWidth, align);
  text += "000";
  text += Aligned(shelfLife, kShelfLifeWidth, align);
  text += "  0";
  text += Aligned(tare, kTareWidth, align);
  text += static_cast<char>('0' + package);
  text += '0';
  text += Name(rec.Name1);
  text += Name(rec.Name2);
  return text;
}

std::string EthernetCheck(std::string_view payload) {
  // The XOR of bytes stays at 255 or below, so three characters and the terminator fill the buffer
  // exactly. The payload "00" cancels out and gives "  0".
  unsigned x = 0;
  for (unsigned char c : payload) x ^= c;
  char text[4];
  std::snprintf(text, sizeof text, "%3u", x);
  return text;
}

std::string SerialCheck(std::string_view payload) {
  unsigned sum = 0;
  for (unsigned char c : payload) sum += c;
  // A sum of 4812 gives "12"; 4805 gives "5" and a zero byte. The string carries that byte, so
  // callers must go by size and not by a terminator.
  std::string text = std::to_string(sum % 100);
  if (text.size() == 1) text += '\0';
  return text;
}

std::string EthernetFrame(std::string_view command, std::string_view payload) {
  char length[4];
  // The modulo holds the length to three digits, which the buffer needs. A write payload of 2 + 96
  // characters is announced as "098".
  std::snprintf(length, sizeof length, "%03u", static_cast<unsigned>(payload.size() % 1000));
  std::string frame;
  // Eleven is what surrounds the payload: STX, three length digits, two command characters, three
  // check characters, ETX and CR.
  frame.reserve(payload.size() + 11);
  frame += static_cast<char>(kStx);
  frame += length;
  frame += command;
  frame += payload;
  frame += EthernetCheck(payload);
  frame += static_cast<char>(kEtx);
  frame += static_cast<char>(kCr);
  return frame;
}

std::string EthernetWriteFrame(const TVNCustomWareRec& rec) {
  return EthernetFrame("02", "01" + RecordText(rec, Align::Right));
}

std::string EthernetReadRequest(int32_t plu) {
  const std::string field = PluText(plu, Align::Right);
  // The same PLU goes in twice, making a payload of 18 and a frame of 29 bytes.
  return EthernetFrame("16", "00" + field + field);
}

std::string EthernetClearFrame() { return EthernetFrame("13", "0100000000"); }

std::string EthernetEndFrame() { return EthernetFrame("18", "00"); }

std::string SerialWriteFrame(const TVNCustomWareRec& rec) {
  const std::string record = RecordText(rec, Align::Left);
  // The check covers the record alone, not the ESC, the command or the " 96" before it.
  return static_cast<char>(kEsc) + Bytes("00") + " 96" + record + SerialCheck(record) + static_cast<char>(kCr);
}

// The PLU is right-aligned here, unlike in the record.
std::string SerialReadRequest(int32_t plu) {
  const std::string field = PluText(plu, Align::Right);
  return static_cast<char>(kEsc) + Bytes("50") + field + field + static_cast<char>(kCr) + static_cast<char>(kLf);
}

std::string SerialClearFrame() { return static_cast<char>(kEsc) + Bytes("08") + static_cast<char>(kCr); }

int32_t TextNumber(std::span<const uint8_t> chars) {
  auto text = Trimmed(chars);
  size_t i = 0;
  bool negative = false;
  // The sign is consumed only here, at the front, so a second one fails as a non-digit.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  // An empty field or a lone sign has no digit left and is refused.
  bool ok = i < text.size();
  for (; ok && i < text.size(); ++i) {
    // Testing the value before it grows keeps it far inside 64 bits however long the text is. The
    // exact 32-bit limits are applied after the loop, so -2147483648 is still accepted.
    ok = text[i] >= '0' && text[i] <= '9' && value <= INT32_MAX;
    value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (!ok || value > INT32_MAX || value < INT32_MIN) {
    throw Exception("'" + std::string(text.begin(), text.end()) + "' is not a valid integer value");
  }
  return static_cast<int32_t>(value);
}

int32_t PayloadLength(std::span<const uint8_t> field, int32_t max) {
  // Text that is no number raises TextNumber's plain Exception, not the driver error used for a
  // length out of range. Zero passes here, and Decode later refuses so short a record.
  const int32_t n = TextNumber(field);
  if (n < 0 || n > max) RaiseError(err::ReceiveError);
  return n;
}

RecordFields DecodeEthernetReply(std::span<const uint8_t> payload) {
  if (payload.size() < kEthernetLead) RaiseError(err::ReceiveError);
  return Decode(payload.subspan(kEthernetLead), false);
}

// The whole payload is the record here, with no lead to skip.
RecordFields DecodeSerialReply(std::span<const uint8_t> payload) { return Decode(payload, true); }

// Reverses the units of RecordText: 1250 becomes a price of 12.5, and a tare of 250 becomes 0.25.
// Without withGroup the goods keep the group they had. The fields come in already decoded, so a
// reply that fails to parse has changed nothing in the goods.
void ApplyRecord(const RecordFields& f, TVNCustomWare& ware, bool withGroup) {
  if (withGroup) ware.SetGroupCode(f.group);
  ware.SetPrice(f.price / 100.0);
  ware.SetItemCode(f.itemCode);
  ware.SetShelfLife(f.shelfLife);
  ware.SetTare(f.tare / 1000.0);
  ware.SetName1(f.name1);
  ware.SetName2(f.name2);
}

}  // namespace vnkm::acom
