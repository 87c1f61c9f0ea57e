/*
 * Builds the binary requests for a CL5000J scale and takes its replies apart, with functions that
 * keep no state between calls. A goods record passes through PluRecord, which checks and scales
 * it; WriteRequest adds the long text and Frame wraps head, length and check byte round it. On the
 * way back ReplyBodyLength tells how much is still to be received, ReplyCheckOk compares the sums,
 * and a decoder reads the body. Requests and replies use the same record offsets, so changing one
 * changes both directions.
 */
#include "drivers/cl5000j/CasCl5000JCodec.h"

#include <algorithm>

#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/DriverBufUtils.h"
#include "drivers/DriverRange.h"

namespace vnkm::cl5000j {
namespace {

constexpr int64_t kInt32Min = INT32_MIN, kInt32Max = INT32_MAX;

// Offsets in the record.
constexpr size_t kKeyPrefixAt = 0, kPluAt = 2, kPackageAt = 6, kName1At = 7, kName2At = 47, kGroupAt = 92,
                 kItemCodeAt = 105, kPriceAt = 113, kTareAt = 121, kBarcodeAt = 126, kShelfLifeAt = 135,
                 kMessageAt = 140;
// Offsets in the status block.
constexpr size_t kWeightDecimalsAt = 5, kPriceDecimalsAt = 6, kWeightAt = 12, kUnitPriceAt = 16,
                 kTotalPriceAt = 20;

std::span<uint8_t> Bytes(std::string& s) { return {reinterpret_cast<uint8_t*>(s.data()), s.size()}; }

// The cast cuts the value to 32 bits silently, so a range check belongs before the call. The
// buffer must already have its full size, as nothing here makes it grow. 258 in two bytes goes out
// as 02 01.
void Put(std::string& buf, size_t at, int64_t value, int32_t n) {
  IntToBytesLE(static_cast<int32_t>(value), Bytes(buf).subspan(at), n);
}

int32_t Get(std::span<const uint8_t> buf, size_t at, int32_t n) {
  int32_t v = 0;
  BytesToIntLE(v, buf.subspan(at), n);
  return v;
}

// Exact powers: the decimals are checked to lie in 0..3 before any is taken.
double Power(int decimals) {
  // The clamp only keeps the index inside the table: 5 decimals would quietly scale by 1000. That
  // is why CheckDecimals and DecodeStatus refuse such values beforehand.
  static constexpr double kPowers[kMaxDecimals + 1] = {1, 10, 100, 1000};
  return kPowers[std::clamp(decimals, 0, kMaxDecimals)];
}

void CheckDecimals(Decimals d) {
  CheckField(d.weight, 0, kMaxDecimals, err::IllegalValue);
  CheckField(d.price, 0, kMaxDecimals, err::IllegalValue);
}

// Without leading and trailing bytes of code 32 or less.
std::string Trimmed(std::span<const uint8_t> field) {
  // Comparing unsigned bytes keeps letters with codes above 127, which a signed char would make
  // negative and so trim away.
  auto keep = [](uint8_t b) { return b > ' '; };
  auto first = std::find_if(field.begin(), field.end(), keep);
  // base() of the reverse iterator points one past the last kept byte. In a blank field first is
  // the end and last the beginning, so the test below gives an empty string.
  auto last = std::find_if(field.rbegin(), field.rend(), keep).base();
  return first < last ? std::string(first, last) : std::string();
}

}  // namespace

uint8_t Checksum(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  return sum;
}

// A body of L bytes makes a frame of 13 + L, and one beyond kMaxBody is cut so that the frame
// stays within 4096 bytes. Offsets 2 to 5 keep the zeros the string was filled with.
std::string Frame(std::string_view letters, std::string_view body) {
  const size_t length = std::min(body.size(), kMaxBody);
  std::string frame(kFrameOverhead + length, '\0');
  frame[0] = letters.size() > 0 ? letters[0] : ' ';
  frame[1] = letters.size() > 1 ? letters[1] : ' ';
  frame[6] = ',';
  Put(frame, 7, static_cast<int64_t>(length), 2);
  frame[9] = ':';
  std::copy_n(body.begin(), length, frame.begin() + kHeadSize);
  frame[kHeadSize + length] = ':';
  const auto bytes = Bytes(frame);
  // The sum leaves out the two letters and takes in the closing colon, so it must come after every
  // other byte up to there is set. For an empty body it is 0x2C + 0x3A + 0x3A = 0xA0.
  frame[kHeadSize + length + 1] = static_cast<char>(Checksum(bytes.subspan(2, kHeadSize + length - 1)));
  frame[kHeadSize + length + 2] = '\r';
  return frame;
}

std::string StatusRequest() { return Frame("RN", {}); }

// The letters are those of a PLU write; the six zero bytes stand where a record has its key prefix
// and PLU.
std::string ClearRequest() { return Frame("WL", std::string(6, '\0')); }

std::string ReadRequest(int32_t plu) {
  std::string body(4, '\0');
  Put(body, 0, CheckField(plu, 0, kInt32Max, err::PluOutOfRange), 4);
  return Frame("RL", body);
}

// Scaling uses the scale's own decimals: a price of 12.34 with 2 price decimals is stored as 1234.
// Bytes no field covers stay zero.
std::string PluRecord(const TVNCustomWareRec& rec, Decimals decimals) {
  CheckDecimals(decimals);
  const int32_t keyPrefix = rec.KeyPrefix == 0 ? kDefaultKeyPrefix : rec.KeyPrefix;
  // Every check before the first byte is built: a record that does not fit is not sent at all.
  const int64_t key = CheckField(keyPrefix, 0, 0xFFFF, err::IllegalValue);
  const int64_t plu = CheckField(rec.PLU, 0, kInt32Max, err::PluOutOfRange);
  // The byte holds the type plus one, so -1 to 254 fit, and DecodeReadReply takes the one off
  // again. Widening before the addition keeps the largest int32_t from overflowing.
  const int64_t package = CheckField(static_cast<int64_t>(rec.PackageType) + 1, 0, 0xFF, err::IllegalValue);
  const int64_t group = CheckField(rec.GroupCode, 0, 0xFFFF, err::IllegalValue);
  const int64_t price = RoundToField(rec.Price, Power(decimals.price), kInt32Min, kInt32Max, err::BadPrice);
  const int64_t tare = RoundToField(rec.Tare, Power(decimals.weight), kInt32Min, kInt32Max, err::IllegalValue);
  const int64_t barcode = CheckField(rec.BarcodeType, 0, 0xFFFF, err::IllegalValue);
  const int64_t message = CheckField(rec.MessageNumber, 0, 0xFFFF, err::BadMessageNumber);

  std::string record(kRecordSize, '\0');
  Put(record, kKeyPrefixAt, key, 2);
  Put(record, kPluAt, plu, 4);
  Put(record, kPackageAt, package, 1);
  StrToBuf(rec.Name1, Bytes(record).subspan(kName1At), static_cast<int32_t>(kNameWidth), '\0');
  StrToBuf(rec.Name2, Bytes(record).subspan(kName2At), static_cast<int32_t>(kNameWidth), '\0');
  Put(record, kGroupAt, group, 2);
  Put(record, kItemCodeAt, rec.ItemCode, 4);
  Put(record, kPriceAt, price, 4);
  Put(record, kTareAt, tare, 4);
  Put(record, kBarcodeAt, barcode, 2);
  Put(record, kShelfLifeAt, rec.ShelfLife, 4);
  Put(record, kMessageAt, message, 2);
  return record;
}

// The body is at most 147 + 299 + 1 = 447 bytes, far below the point where Frame would cut it.
std::string WriteRequest(const TVNCustomWareRec& rec, Decimals decimals) {
  std::string body = PluRecord(rec, decimals);
  body.append(rec.LongText, 0, std::min(rec.LongText.size(), kLongTextMax));
  body.push_back('\0');
  return Frame("WL", body);
}

// Lines are joined without separators or padding, so where a line starts in the text depends on
// the lengths of those before it.
std::string MessageRequest(const TVNCustomMessage& message) {
  std::string text;
  for (int32_t line = 1; line <= kMessageLineCount; ++line) text += message.GetLine(line);
  text.resize(kMessageTextSize, '\0');
  std::string body(4, '\0');
  Put(body, 0, message.Number, 4);
  return Frame("WM", body + text);
}

// Nine bytes are needed because the length lies at offsets 7 and 8. The limit keeps a corrupt
// length from making the caller receive past its buffer.
size_t ReplyBodyLength(std::span<const uint8_t> head) {
  if (head.size() < kReplyHeadSize) RaiseError(err::ReceiveError);
  const auto length = static_cast<size_t>(Get(head, 7, 2));
  if (length > kMaxBody) RaiseError(err::ReceiveError);
  return length;
}

// The place of the check byte comes from the span's size, not from the length field, so the caller
// must pass exactly the 13 + L bytes of the reply and not the whole buffer.
bool ReplyCheckOk(std::span<const uint8_t> frame, uint8_t& computed, uint8_t& received) {
  if (frame.size() < kFrameOverhead) RaiseError(err::ReceiveError);
  const size_t length = frame.size() - kFrameOverhead;
  computed = Checksum(frame.subspan(2, kHeadSize + length - 1));
  received = frame[kHeadSize + length + 1];
  return computed == received;
}

// A refusal is named at offset 14, the fifth byte of the body, so the shortest frame that can name
// one has 14 + 1 + 3 = 18 bytes.
void CheckReplyLetter(std::span<const uint8_t> frame, uint8_t letter) {
  if (!frame.empty() && frame[0] == letter) return;
  // The refusal's byte lies in the body; a body too short for it names nothing.
  if (frame.size() < kRefusalOffset + 1 + kTrailerSize) RaiseError(err::ReceiveError);
  RaiseReplyError(frame[kRefusalOffset]);
}

void RaiseReplyError(uint8_t code) {
  if (code == 'R' || code == 'c') RaiseError(err::BadPlu);
  if (code == 'Y') RaiseError(err::ScaleMemoryFull);
  RaiseError(err::UnknownHardwareError, std::to_string(code));
}

// The block is the reply's body without the head. Get gives signed values, so the casts bring
// prices of 2^31 and above back to their unsigned value.
Status DecodeStatus(std::span<const uint8_t> block) {
  if (block.size() < kStatusSize) RaiseError(err::ReceiveError);
  Status s;
  s.decimals.weight = block[kWeightDecimalsAt];
  s.decimals.price = block[kPriceDecimalsAt];
  if (s.decimals.weight > kMaxDecimals || s.decimals.price > kMaxDecimals) RaiseError(err::ReceiveError);
  s.weight = Get(block, kWeightAt, 4);
  s.unitPrice = static_cast<uint32_t>(Get(block, kUnitPriceAt, 4));
  s.totalPrice = static_cast<uint32_t>(Get(block, kTotalPriceAt, 4));
  return s;
}

// The total has the decimals of the price, not of the weight. A weight of 1500 with 3 decimals
// reads as 1.5.
void StatusReading(const Status& status, double& weight, double& unitPrice, double& totalPrice) {
  weight = status.weight / Power(status.decimals.weight);
  unitPrice = status.unitPrice / Power(status.decimals.price);
  totalPrice = status.totalPrice / Power(status.decimals.price);
}

RecordFields DecodeReadReply(std::span<const uint8_t> body) {
  // 4 skipped bytes, 2 of key prefix and 4 of PLU: 10 bytes is the least that lets the caller tell
  // which record came.
  if (body.size() < kReadReplySkip + kPluAt + 4) RaiseError(err::ReceiveError);
  // The zeroed copy lets every field be read at its fixed offset however short the reply is; bytes
  // beyond the record are ignored. A package byte that did not come reads as type -1.
  uint8_t record[kRecordSize] = {};
  const auto given = body.subspan(kReadReplySkip, std::min(body.size() - kReadReplySkip, kRecordSize));
  std::copy(given.begin(), given.end(), record);
  const std::span<const uint8_t> r(record);
  RecordFields f;
  f.keyPrefix = Get(r, kKeyPrefixAt, 2);
  f.plu = Get(r, kPluAt, 4);
  f.packageType = r[kPackageAt] - 1;
  f.name1 = Trimmed(r.subspan(kName1At, kNameWidth));
  f.name2 = Trimmed(r.subspan(kName2At, kNameWidth));
  f.groupCode = Get(r, kGroupAt, 2);
  f.itemCode = Get(r, kItemCodeAt, 4);
  f.price = Get(r, kPriceAt, 4);
  f.tare = Get(r, kTareAt, 4);
  f.barcodeType = Get(r, kBarcodeAt, 2);
  f.messageNumber = Get(r, kMessageAt, 2);
  return f;
}

// Undoes the scaling of PluRecord: 1234 with 2 decimals becomes 12.34. The record's PLU is not
// looked at here, so the caller has to compare it first.
void ApplyRecord(const RecordFields& f, Decimals decimals, TVNCustomWare& ware) {
  ware.SetPackageType(f.packageType);
  ware.SetItemCode(f.itemCode);
  ware.SetGroupCode(f.groupCode);
  ware.SetKeyPrefix(f.keyPrefix);
  ware.SetMessageNumber(f.messageNumber);
  ware.SetTare(f.tare / Power(decimals.weight));
  ware.SetPrice(f.price / Power(decimals.price));
  ware.SetName1(f.name1);
  ware.SetName2(f.name2);
  ware.SetBarcodeType(f.barcodeType);
}

}  // namespace vnkm::cl5000j
