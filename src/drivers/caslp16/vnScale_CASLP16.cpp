/*
 * Carries goods, messages, sales totals, weight and clock settings between the host and the scale.
 * An operation runs Prepare, then Select to address the scale by its device number, then a command
 * with its data, and Acknowledged tells whether the scale took it. The static encoders and
 * decoders translate between records and bytes without using the line. Numbers are little-endian,
 * apart from item and group codes sent digit by digit and shelf life in packed decimal. ReadWare
 * also fills PLUTotals, from which ReadPLUTotal answers later.
 */
#include "drivers/caslp16/vnScale_CASLP16.h"

#include <algorithm>

#include "core/VN_Type.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/DriverBufUtils.h"
#include "drivers/DriverConvUtils.h"
#include "drivers/DriverRange.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

constexpr uint8_t kReady = 0x80;
constexpr uint8_t kAck = 0xAA;
constexpr uint8_t kCmdReadPlu = 0x81;
constexpr uint8_t kCmdWritePlu = 0x82;
constexpr uint8_t kCmdMessage = 0x84;
constexpr uint8_t kCmdGrandTotal = 0x85;
constexpr uint8_t kCmdClearAll = 0x86;
constexpr uint8_t kCmdWeight = 0x89;
constexpr uint8_t kCmdClearPluTotal = 0x92;
constexpr uint8_t kCmdDate = 0x99;
constexpr uint8_t kCmdTime = 0x9A;

constexpr size_t kNameWidth = 28;
// Bytes 24 to 27 of both names may carry the extra code and text instead of characters.
constexpr size_t kExtrasAt = 24;
constexpr size_t kLineWidth = 50;
constexpr int kLinesSent = 8;
constexpr int kDigits = 6;
constexpr int64_t kSixDigits = 999999;
constexpr int64_t kWord = 0xFFFF;
constexpr int64_t kLongWord = 0xFFFFFFFF;
// Tare goes in even grams: an odd value is raised by one, so 65535 would wrap.
constexpr int64_t kMaxTareGrams = 0xFFFE;

// Body offsets.
constexpr size_t kItemCodeAt = 0, kName1At = 6, kName2At = 34, kPriceAt = 62, kShelfLifeAt = 66, kTareAt = 69,
                 kGroupAt = 71, kMessageAt = 77;
// Read reply offsets.
constexpr size_t kBodyAt = 4, kTotalPriceAt = 89, kTotalWeightAt = 93, kTotalCountAt = 97;

// Takes its width from the span, so the same function reads two-byte, three-byte and four-byte
// fields. The result is unsigned; callers cast it where a sign is meant.
uint32_t LE(std::span<const uint8_t> bytes) {
  int32_t v = 0;
  BytesToIntLE(v, bytes, static_cast<int32_t>(bytes.size()));
  return static_cast<uint32_t>(v);
}

void PutLE(uint32_t value, std::span<uint8_t> dest) {
  IntToBytesLE(static_cast<int32_t>(value), dest, static_cast<int32_t>(dest.size()));
}

// Six digit bytes (values 0 to 9), units first.
void PutDigits(int64_t value, std::span<uint8_t> dest) {
  // 123456 is stored as the values 6 5 4 3 2 1, not as characters. Digits beyond the sixth would
  // be lost, so callers limit the value to 999999 first.
  for (int i = 0; i < kDigits; ++i, value /= 10) dest[static_cast<size_t>(i)] = static_cast<uint8_t>(value % 10);
}

// A byte that is no digit is a reply that cannot be read, not a number to guess at.
int32_t Digits(std::span<const uint8_t> src) {
  int32_t value = 0;
  // Starts from the last byte because it holds the highest digit, reversing PutDigits.
  for (int i = kDigits - 1; i >= 0; --i) {
    uint8_t d = src[static_cast<size_t>(i)];
    if (d > 9) RaiseError(err::ReceiveError);
    value = value * 10 + d;
  }
  return value;
}

// Fills the rest with zeros, not blanks. DecodePLU depends on this: a zero at byte 24 shows that
// no name character stands there.
void PutName(const std::string& name, std::span<uint8_t> dest) {
  std::string oem = platform::Cp1251ToCp866(name.substr(0, kNameWidth));
  std::fill(dest.begin(), dest.end(), 0);
  std::copy(oem.begin(), oem.end(), dest.begin());
}

// Trims on the right only, so leading blanks of a name survive; the zero padding from PutName goes
// too.
std::string TrimRightControls(std::string s) {
  while (!s.empty() && static_cast<uint8_t>(s.back()) <= ' ') s.pop_back();
  return s;
}

// True for an empty string as well, and zeros count as blank.
bool BlankText(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) <= ' '; });
}

std::string NameFrom(std::span<const uint8_t> field) {
  return TrimRightControls(platform::Cp866ToCp1251(std::string(field.begin(), field.end())));
}

bool IsDate(int32_t year, int32_t month, int32_t day) {
  static constexpr int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  // The year has two digits here, so divisibility by four is enough to find a leap year.
  int32_t days = kMonthDays[month - 1] + (month == 2 && year % 4 == 0 ? 1 : 0);
  return day <= days;
}

uint16_t PluField(int64_t plu) { return static_cast<uint16_t>(CheckField(plu, 0, kWord, err::PluOutOfRange)); }

}  // namespace

// A shelf life is either a count of days or a date written DDMMYY, told apart by its digits. 45
// becomes 00 00 45 and passes as days; 311225 becomes 31 12 25 and passes as 31 December of year
// 25. 1000 becomes 00 10 00, which is over 999 days and has day 0 as a date, so it is refused.
void TCASLP16::CheckShelfLife(int32_t shelfLife) {
  CheckField(shelfLife, 0, kSixDigits, err::BadShelfLife);
  std::array<uint8_t, 3> b{};
  IntToBCDBytes(shelfLife, b, 3);
  if (b[0] == 0 && b[1] <= 9) return;  // days, 0 to 999
  if (IsDate(BCDToByte(b[2]), BCDToByte(b[1]), BCDToByte(b[0]))) return;
  RaiseDriverError(ErrorText(err::BadShelfLife) + ": Invalid argument to date encode",
                   DriverErrorCode(err::BadShelfLife));
}

// Checks the numeric fields before building anything, so a refused record yields no body. Since
// PutDigits, PutLE and the casts keep only what fits their bytes, these ranges are what stops a
// large value from arriving as a different one.
TCASLP16::Body TCASLP16::EncodePLU(const TVNCustomWareRec& rec) {
  auto itemCode = CheckField(rec.ItemCode, 0, kSixDigits, err::BadItemCode);
  auto price = RoundToField(rec.Price, 100, 0, kLongWord, err::BadPrice);
  CheckShelfLife(rec.ShelfLife);
  auto tare = RoundToField(rec.Tare, 1000, 0, kMaxTareGrams, err::IllegalValue);
  auto group = CheckField(rec.GroupCode, 0, kSixDigits, err::IllegalValue);
  auto message = CheckField(rec.MessageNumber, 0, kWord, err::BadMessageNumber);
  // The extra code travels as one byte: a larger one would arrive as another code.
  auto extraCode = CheckField(rec.ExtraCode, 0, 0xFF, err::IllegalValue);

  Body body{};
  std::span<uint8_t> out(body);
  PutDigits(itemCode, out.subspan(kItemCodeAt, kDigits));
  auto name1 = out.subspan(kName1At, kNameWidth);
  auto name2 = out.subspan(kName2At, kNameWidth);
  PutName(rec.Name1, name1);
  PutName(rec.Name2, name2);
  // A non-zero extra code takes over the last four bytes of both names, leaving 24 characters for
  // each. Text "ABCD" is interleaved: name 1 ends in 0, code, B, D and name 2 in 0, code, A, C.
  // Text shorter than four characters is replaced by four blanks as a whole.
  if (extraCode != 0) {
    std::string t = rec.ExtraText.size() < 4 ? std::string(4, ' ') : rec.ExtraText.substr(0, 4);
    name1[kExtrasAt] = 0;
    name2[kExtrasAt] = 0;
    name1[kExtrasAt + 1] = name2[kExtrasAt + 1] = static_cast<uint8_t>(extraCode);
    name1[kExtrasAt + 2] = static_cast<uint8_t>(t[1]);
    name1[kExtrasAt + 3] = static_cast<uint8_t>(t[3]);
    name2[kExtrasAt + 2] = static_cast<uint8_t>(t[0]);
    name2[kExtrasAt + 3] = static_cast<uint8_t>(t[2]);
  }
  PutLE(static_cast<uint32_t>(price), out.subspan(kPriceAt, 4));
  IntToBCDBytes(rec.ShelfLife, out.subspan(kShelfLifeAt, 3), 3);
  // 0.125 becomes 125 and goes as 126. The limit of 65534 checked above keeps the raised value
  // within two bytes.
  if (tare % 2 != 0) ++tare;
  PutLE(static_cast<uint32_t>(tare), out.subspan(kTareAt, 2));
  PutDigits(group, out.subspan(kGroupAt, kDigits));
  PutLE(static_cast<uint32_t>(message), out.subspan(kMessageAt, 2));
  return body;
}

// The reply has the PLU in its first two bytes, the same body EncodePLU builds from byte 4, and
// the sales totals from byte 89. The size check comes first because the subspans below assume the
// full length.
void TCASLP16::DecodePLU(std::span<const uint8_t> reply, int32_t plu, TVNCustomWare& ware, Totals& totals) {
  if (reply.size() != kReadReplySize) RaiseError(err::ReceiveError);
  if (static_cast<int32_t>(LE(reply.first(2))) != plu) RaiseError(err::BadPlu);
  auto body = reply.subspan(kBodyAt, kBodySize);
  // Everything is read before the ware changes, so that a reply refused half-way leaves it alone.
  int32_t itemCode = Digits(body.subspan(kItemCodeAt, kDigits));
  int32_t group = Digits(body.subspan(kGroupAt, kDigits));
  auto name1 = body.subspan(kName1At, kNameWidth);
  auto name2 = body.subspan(kName2At, kNameWidth);
  int32_t extraCode = 0;
  std::string extraText;
  size_t nameWidth = kNameWidth;
  // Zeros at byte 24 of both names mean the tail holds the extras. Two names of up to 24
  // characters with no extra code also come this way: the code reads as 0, the four zero bytes
  // count as blank and the text is cleared, so the result is still right. A longer name in either
  // field has a character there, and both are then read at full width.
  if (name1[kExtrasAt] == 0 && name2[kExtrasAt] == 0) {
    extraCode = name1[kExtrasAt + 1];
    extraText = {static_cast<char>(name2[kExtrasAt + 2]), static_cast<char>(name1[kExtrasAt + 2]),
                 static_cast<char>(name2[kExtrasAt + 3]), static_cast<char>(name1[kExtrasAt + 3])};
    if (BlankText(extraText)) extraText.clear();
    nameWidth = kExtrasAt;
  }

  ware.SetPackageType(0);
  ware.SetItemCode(itemCode);
  ware.SetExtraCode(extraCode);
  ware.SetExtraText(extraText);
  ware.SetName1(NameFrom(name1.first(nameWidth)));
  ware.SetName2(NameFrom(name2.first(nameWidth)));
  ware.SetPrice(LE(body.subspan(kPriceAt, 4)) / 100.0);
  ware.SetShelfLife(BCDToInt(body.subspan(kShelfLifeAt, 3), 3));
  ware.SetTare(LE(body.subspan(kTareAt, 2)) / 1000.0);
  ware.SetGroupCode(group);
  ware.SetMessageNumber(static_cast<int32_t>(LE(body.subspan(kMessageAt, 2))));
  totals.TotalPrice = LE(reply.subspan(kTotalPriceAt, 4)) / 100.0;
  totals.Weight = LE(reply.subspan(kTotalWeightAt, 4)) / 1000.0;
  totals.SalesQuantity = static_cast<int32_t>(LE(reply.subspan(kTotalCountAt, 3)));
}

// Must precede every command. The scale first echoes its number, then sends a state byte; a wrong
// echo is NoConnection, while a right echo without kReady is UnknownHardwareError.
void TCASLP16::Select() {
  BeginSelect();
  TxByte = static_cast<uint8_t>(DeviceNumber & 0xFF);
  SendBuf(&TxByte, 1);
  RecvBuf(&RxByte, 1);
  if (RxByte != DeviceNumber) RaiseError(err::NoConnection);
  RecvBuf(&RxByte, 1);
  if (RxByte != kReady) RaiseError(err::UnknownHardwareError);
}

// Consumes one byte from the line, so it is called once at each point where the scale answers. The
// refusal is returned because its meaning, and so the error, depends on the command.
bool TCASLP16::Acknowledged() {
  RecvBuf(&RxByte, 1);
  return RxByte == kAck;
}

// PLU 300 goes as 2C 01, low byte first, followed by two zero bytes that complete the five-byte
// header.
void TCASLP16::SendPluHeader(uint8_t command, uint16_t plu) {
  TxBuf[0] = command;
  TxBuf[1] = static_cast<uint8_t>(plu & 0xFF);
  TxBuf[2] = static_cast<uint8_t>(plu >> 8);
  TxBuf[3] = 0;
  TxBuf[4] = 0;
  SendBuf(TxBuf.data(), 5);
}

void TCASLP16::ReadWeight(double& weight, double& unitPrice, double& totalPrice) {
  Prepare();
  Select();
  TxByte = kCmdWeight;
  SendBuf(&TxByte, 1);
  if (!Acknowledged()) RaiseError(err::UnknownHardwareError);
  RecvBuf(RxBuf.data(), kWeightReplySize);
  DecodeWeight(std::span(RxBuf).first(kWeightReplySize), weight, unitPrice, totalPrice);
}

void TCASLP16::DecodeWeight(std::span<const uint8_t> r, double& weight, double& unitPrice, double& totalPrice) {
  if (r.size() != kWeightReplySize) RaiseError(err::ReceiveError);
  // The weight is a magnitude with a separate sign, not two's complement: the top bit of byte 0
  // makes it negative. 80 FA 00 is therefore -250 grams, or -0.25.
  double grams = LE(r.subspan(1, 2));
  weight = ((r[0] & 0x80) != 0 ? -grams : grams) / 1000.0;
  unitPrice = static_cast<int32_t>(LE(r.subspan(3, 4))) / 100.0;
  totalPrice = static_cast<int32_t>(LE(r.subspan(7, 4))) / 100.0;
}

void TCASLP16::ReadWare(TVNCustomWare& ware) {
  uint16_t plu = PluField(ware.GetPLU());
  Prepare();
  Select();
  SendPluHeader(kCmdReadPlu, plu);
  // A refusal at this point is reported as BadPlu, since the PLU is what the command asked about.
  if (!Acknowledged()) RaiseError(err::BadPlu);
  RecvBuf(RxBuf.data(), kReadReplySize);
  DecodePLU(std::span(RxBuf).first(kReadReplySize), plu, ware, PLUTotals);
  ware.SetModel(ModelNumber(ModelIndex()));
}

void TCASLP16::WriteWare(TVNCustomWare& ware) {
  uint16_t plu = PluField(ware.GetPLU());
  Prepare();
  // Encoding before Select means that a refused value leaves no command begun on the scale.
  Body body = EncodePLU(ware.Rec());
  Select();
  SendPluHeader(kCmdWritePlu, plu);
  // The body reuses TxBuf from its start, so the header must have been sent before this copy.
  std::copy(body.begin(), body.end(), TxBuf.begin());
  SendBuf(TxBuf.data(), kBodySize);
  if (!Acknowledged()) RaiseError(err::UnknownHardwareError);
}

void TCASLP16::WriteMessage(TVNCustomMessage& message) {
  auto number = static_cast<uint32_t>(CheckField(message.Number, 0, kWord, err::BadMessageNumber));
  Prepare();
  Select();
  TxByte = kCmdMessage;
  SendBuf(&TxByte, 1);
  PutLE(number, std::span(TxBuf).first(2));
  SendBuf(TxBuf.data(), 2);
  // The eight lines follow one another without an answer in between; the single acknowledgement
  // after the last covers the whole message.
  for (int line = 1; line <= kLinesSent; ++line) {
    std::string text = message.GetLine(line);
    // Pads a short line but leaves a long one alone. The copy below takes exactly 50 bytes, so it
    // needs at least that many here and also does the cutting.
    text.resize(std::max(text.size(), kLineWidth), ' ');
    std::string oem = platform::Cp1251ToCp866(text);
    std::copy_n(oem.begin(), kLineWidth, TxBuf.begin());
    SendBuf(TxBuf.data(), kLineWidth);
  }
  if (!Acknowledged()) RaiseError(err::UnknownHardwareError);
}

void TCASLP16::ReadGrandTotal(double& weight, double& totalPrice, int32_t& salesQuantity) {
  Prepare();
  Select();
  TxByte = kCmdGrandTotal;
  SendBuf(&TxByte, 1);
  if (!Acknowledged()) RaiseError(err::BadPlu);
  RecvBuf(RxBuf.data(), kGrandTotalReplySize);
  // Decoding into a local first leaves the caller's three values untouched when the reply is
  // refused.
  Totals totals = DecodeGrandTotal(std::span(RxBuf).first(kGrandTotalReplySize));
  weight = totals.Weight;
  totalPrice = totals.TotalPrice;
  salesQuantity = totals.SalesQuantity;
}

TCASLP16::Totals TCASLP16::DecodeGrandTotal(std::span<const uint8_t> r) {
  if (r.size() != kGrandTotalReplySize) RaiseError(err::ReceiveError);
  Totals totals;
  // The order here is price, count, weight, whereas a PLU reply has the weight before the count.
  // The count has three bytes and so reaches at most 16777215.
  totals.TotalPrice = LE(r.subspan(19, 4)) / 100.0;
  totals.SalesQuantity = static_cast<int32_t>(LE(r.subspan(23, 3)));
  totals.Weight = LE(r.subspan(26, 4)) / 1000.0;
  return totals;
}

void TCASLP16::ClearAllTotal() {
  Prepare();
  Select();
  TxByte = kCmdClearAll;
  SendBuf(&TxByte, 1);
  if (!Acknowledged()) RaiseError(ClearAllRefusedError());
}

// The first PLU the scale refuses ends the range, and the host hears of it: the PLUs after it
// keep their totals.
void TCASLP16::ClearPLUTotal() {
  // Checking both ends covers every PLU between them, so the cast to 16 bits in the loop loses
  // nothing. An empty range skips the check because its bounds are not used.
  if (FirstRecord <= LastRecord) {
    PluField(FirstRecord);
    PluField(LastRecord);
  }
  // Even an empty range connects: a scale out of reach is reported.
  Prepare();
  for (int32_t plu = FirstRecord; plu <= LastRecord; ++plu) {
    // Each PLU is a command of its own and needs its own selection.
    Select();
    SendPluHeader(kCmdClearPluTotal, static_cast<uint16_t>(plu));
    if (!Acknowledged()) RaiseError(err::BadPlu, "3");
  }
}

// Exchanges nothing with the scale: the values are those held in PLUTotals, so ReadWare of the
// wanted PLU must come first.
void TCASLP16::ReadPLUTotal(int32_t plu, double& weight, double& totalPrice, int32_t& salesQuantity) {
  weight = PLUTotals.Weight;
  totalPrice = PLUTotals.TotalPrice;
  salesQuantity = PLUTotals.SalesQuantity;
}

void TCASLP16::SendDigits(uint8_t command, int32_t a, int32_t b, int32_t c, bool lastIsYear, int errorNumber) {
  // A negative part would go as a byte that is no digit; a part of three digits would lose its
  // first. Only the year is meant to go without its century.
  CheckField(a, 0, 99, err::IllegalValue);
  CheckField(b, 0, 99, err::IllegalValue);
  CheckField(c, 0, lastIsYear ? INT32_MAX : 99, err::IllegalValue);
  // The parts are checked before the connection is prepared, so a bad one costs no exchange.
  Prepare();
  Select();
  TxBuf[0] = command;
  int i = 1;
  for (int32_t v : {a, b, c}) {
    // Two digit values per part, tens first: day 5 goes as 0 5. The remainder by 100 drops the
    // century, so 2024 goes as 2 4.
    TxBuf[static_cast<size_t>(i++)] = static_cast<uint8_t>(v % 100 / 10);
    TxBuf[static_cast<size_t>(i++)] = static_cast<uint8_t>(v % 10);
  }
  SendBuf(TxBuf.data(), 7);
  if (!Acknowledged()) RaiseError(errorNumber);
}

// The parts go as day, month, year. Only their ranges are checked on the host; a refusal by the
// scale becomes BadDate.
void TCASLP16::SetDate() { SendDigits(kCmdDate, Day, Month, Year, true, err::BadDate); }

void TCASLP16::SetTime() { SendDigits(kCmdTime, Hour, Minute, Second, false, err::BadTime); }

// Selection alone is the test: it succeeds when the scale echoes its number and reports ready, and
// no command follows.
void TCASLP16::GetStatus() {
  Prepare();
  Select();
}

}  // namespace vnkm
