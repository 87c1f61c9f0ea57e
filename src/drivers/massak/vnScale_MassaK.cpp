/*
 * Exchanges wares, messages and weights with the scale over a line whose parity changes during
 * each exchange. Select sends the address byte with mark parity and the command with space parity;
 * the data follows, still with space parity, and Exchange sets the parity back to none however the
 * steps end. CommandByte must be set before Select, and TxBuf, RxBuf and RxByte are shared by all
 * operations, so exchanges must not overlap. Numbers travel low byte first, and values to be
 * written are checked before the line is touched.
 */
#include "drivers/massak/vnScale_MassaK.h"

#include <algorithm>

#include "comm/CUComm.h"
#include "core/VN_Type.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/DriverBufUtils.h"
#include "drivers/DriverOemText.h"
#include "drivers/DriverRange.h"

namespace vnkm {
namespace {

constexpr uint8_t kParityNone = 0;
constexpr uint8_t kParityMark = 3;
constexpr uint8_t kParitySpace = 4;

constexpr uint8_t kCmdWrite = 5;
constexpr uint8_t kCmdRead = 6;
constexpr uint8_t kCmdWeight = 9;

constexpr uint8_t kSelected = 0x77;  // 'w'
constexpr uint8_t kAck = 0x01;
constexpr uint8_t kRefused = 0x00;
constexpr uint8_t kEndAck = 0x10;
constexpr uint8_t kPluMark = 0x21;  // '!'

constexpr int32_t kModelRow = 3;
constexpr size_t kNameWidth = 24;

// The largest values of one, two and three bytes. They bound what is written; the narrower limits
// below apply to values read.
constexpr int64_t kByte = 0xFF;
constexpr int64_t kWord = 0xFFFF;
constexpr int64_t k24Bits = 0xFFFFFF;

// What the scale keeps; a value read outside it is taken as 0.
constexpr uint32_t kMaxPackageType = 1;
constexpr uint32_t kMaxGroup = 99;
constexpr uint32_t kMaxItemCode = 999999;
constexpr uint32_t kMaxPriceHundredths = 999999;
constexpr uint32_t kMaxTareGrams = 5000;
constexpr uint32_t kMaxShelfLife = 999;

// The first byte is the lowest: 0x10 0x27 gives 10000. At most four bytes fit the result.
uint32_t Little(std::span<const uint8_t> bytes) {
  int32_t v = 0;
  BytesToIntLE(v, bytes, static_cast<int32_t>(bytes.size()));
  return static_cast<uint32_t>(v);
}

// An excessive value becomes 0 and is not cut to the limit: a tare of 5001 grams reads as 0, not
// as 5000.
uint32_t InRange(uint32_t value, uint32_t max) { return value <= max ? value : 0; }

// The number goes low byte first, so 1000 becomes 0xE8 0x03. The third byte is the PLU mark or the
// line number of a message.
std::array<uint8_t, TMASSAK::kRequestSize> Request(uint16_t number, uint8_t third) {
  return {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8), third};
}

}  // namespace

TMASSAK::TMASSAK(TVN80* owner) : TVNScale(owner, "TMASSAK") {}

std::unique_ptr<TVNScale> TMASSAK::Create(TVN80* owner) { return std::make_unique<TMASSAK>(owner); }

uint8_t TMASSAK::AddressByte(int32_t deviceNumber) { return static_cast<uint8_t>(deviceNumber); }

std::array<uint8_t, TMASSAK::kRequestSize> TMASSAK::PluRequest(int32_t plu) {
  return Request(static_cast<uint16_t>(CheckField(plu, 0, kWord, err::PluOutOfRange)), kPluMark);
}

std::array<uint8_t, TMASSAK::kRequestSize> TMASSAK::LineRequest(int32_t number, int line) {
  return Request(static_cast<uint16_t>(CheckField(number, 0, kWord, err::BadMessageNumber)),
                 static_cast<uint8_t>(line));
}

// Fills bytes 0 to 60 at fixed offsets that DecodeRecord mirrors, so both must change together. A
// price of 12.34 becomes 1234 and goes as 0xD2 0x04 0x00. The PLU is not in the record; it travels
// in the request before it.
std::array<uint8_t, TMASSAK::kRecordSize> TMASSAK::PackRecord(const TVNCustomWareRec& rec) {
  // Every field is checked before the first byte goes out: nothing is cut to its low bits.
  auto package = CheckField(rec.PackageType, 0, kByte, err::IllegalValue);
  auto group = CheckField(rec.GroupCode, 0, kByte, err::IllegalValue);
  auto itemCode = CheckField(rec.ItemCode, 0, k24Bits, err::BadItemCode);
  auto price = RoundToField(rec.Price, 100, 0, k24Bits, err::BadPrice);
  auto tare = RoundToField(rec.Tare, 1000, 0, kWord, err::IllegalValue);
  auto shelfLife = CheckField(rec.ShelfLife, 0, kWord, err::BadShelfLife);

  std::array<uint8_t, kRecordSize> r{};
  std::span<uint8_t> out(r);
  r[0] = static_cast<uint8_t>(package);
  r[1] = static_cast<uint8_t>(group);
  IntToBytesLE(static_cast<int32_t>(itemCode), out.subspan(2, 3), 3);
  IntToBytesLE(static_cast<int32_t>(price), out.subspan(5, 3), 3);
  IntToBytesLE(static_cast<int32_t>(tare), out.subspan(8, 2), 2);
  IntToBytesLE(static_cast<int32_t>(shelfLife), out.subspan(10, 2), 2);
  r[12] = 0;
  StrToBuf(ToOemField(rec.Name1, kNameWidth), out.subspan(13, kNameWidth), kNameWidth, ' ');
  StrToBuf(ToOemField(rec.Name2, kNameWidth), out.subspan(37, kNameWidth), kNameWidth, ' ');
  return r;
}

// Shorter text is padded with spaces, so an empty line still goes as a full line of blanks.
std::array<uint8_t, TMASSAK::kLineSize> TMASSAK::PackLine(const std::string& text) {
  std::array<uint8_t, kLineSize> line{};
  StrToBuf(ToOemField(text, kLineSize), std::span(line), static_cast<int32_t>(kLineSize), ' ');
  return line;
}

// The ware must have its PLU before the call, since the record does not carry one.
void TMASSAK::DecodeRecord(std::span<const uint8_t> r, TVNCustomWare& ware) {
  if (r.size() != kRecordSize) RaiseError(err::ReceiveError);
  ware.SetPackageType(static_cast<int32_t>(InRange(r[0], kMaxPackageType)));
  ware.SetGroupCode(static_cast<int32_t>(InRange(r[1], kMaxGroup)));
  ware.SetItemCode(static_cast<int32_t>(InRange(Little(r.subspan(2, 3)), kMaxItemCode)));
  ware.SetPrice(InRange(Little(r.subspan(5, 3)), kMaxPriceHundredths) / 100.0);
  ware.SetTare(InRange(Little(r.subspan(8, 2)), kMaxTareGrams) / 1000.0);
  ware.SetShelfLife(static_cast<int32_t>(InRange(Little(r.subspan(10, 2)), kMaxShelfLife)));
  ware.SetName1(FromOemField(r.subspan(13, kNameWidth)));
  ware.SetName2(FromOemField(r.subspan(37, kNameWidth)));
  // The record has no message number either, so the PLU stands in for it.
  ware.SetMessageNumber(ware.GetPLU());
}

void TMASSAK::DecodeWeight(std::span<const uint8_t> reply, double& weight) {
  if (reply.size() != kWeightSize) RaiseError(err::ReceiveError);
  // The weight is a 24-bit two's complement number in grams. The bytes 0xFE 0xFF 0xFF give
  // 0xFFFFFE; bit 23 is set, so 0x1000000 is subtracted, leaving -2 grams or -0.002.
  uint32_t raw = Little(reply);
  // Bit 23 is the sign.
  int32_t grams = (raw & 0x800000) != 0 ? static_cast<int32_t>(raw) - 0x1000000 : static_cast<int32_t>(raw);
  weight = grams / 1000.0;
}

// Select can stop with either mark or space parity set, so the reset has to follow failures as
// well. After successful steps a failed reset is reported to the caller.
template <class Steps>
void TMASSAK::Exchange(Steps steps) {
  try {
    steps();
  } catch (...) {
    // Back to none on failure too. Should that fail as well (a line that went away), the host
    // still learns why the exchange failed; the second error is in the log, written as it rose.
    try {
      Device->SetParity(kParityNone);
    } catch (const EDriverError&) {
    }
    throw;
  }
  Device->SetParity(kParityNone);
}

// The byte also stays in RxByte, which lets WriteMessage test the same answer twice.
uint8_t TMASSAK::ReceiveByte() {
  Device->ReadExact(&RxByte, 1);
  return RxByte;
}

// Old bytes are purged first so that a late answer from an earlier exchange is not read as this
// one. The parity changes to space after the scale has answered its address, and stays so for the
// data that follows.
void TMASSAK::Select() {
  Device->PurgeIn();
  Device->PurgeOut();
  Device->SetReadTimeOut(ReadTimeOutMs);
  TxByte = AddressByte(DeviceNumber);
  Device->SetParity(kParityMark);
  Device->WriteExact(&TxByte, 1);
  // No byte at all is no answer: the one left from the last exchange does not stand for it.
  if (ReceiveByte() != kSelected) RaiseError(err::NoConnection);
  Device->SetParity(kParitySpace);
  Device->WriteExact(&CommandByte, 1);
  CheckAck(err::ScaleNotReady);
}

// The caller chooses the error for a refusal, as its meaning depends on the step. A byte that is
// neither acknowledgement nor refusal is an unknown hardware error.
void TMASSAK::CheckAck(int refusedError) {
  uint8_t b = ReceiveByte();
  if (b == kAck) return;
  RaiseError(b == kRefused ? refusedError : err::UnknownHardwareError);
}

// The end of a transfer has its own acknowledgement, 0x10; the 0x01 that CheckAck accepts is an
// error here.
void TMASSAK::CheckEndAck() {
  uint8_t b = ReceiveByte();
  if (b == kEndAck) return;
  RaiseError(b == kRefused ? err::ReceiveError : err::UnknownHardwareError);
}

// Request and record are built before Exchange, so a value out of range raises with the line
// untouched. The record may follow once the scale has acknowledged the request.
void TMASSAK::WriteWare(TVNCustomWare& ware) {
  const auto request = PluRequest(ware.GetPLU());
  const auto record = PackRecord(ware.Rec());
  Exchange([&] {
    CommandByte = kCmdWrite;
    Select();
    std::copy(request.begin(), request.end(), TxBuf.begin());
    Device->WriteExact(TxBuf.data(), static_cast<int32_t>(kRequestSize));
    CheckAck(err::UnknownHardwareError);
    std::copy(record.begin(), record.end(), TxBuf.begin());
    Device->WriteExact(TxBuf.data(), static_cast<int32_t>(kRecordSize));
    CheckEndAck();
  });
}

void TMASSAK::ReadWare(TVNCustomWare& ware) {
  const auto request = PluRequest(ware.GetPLU());
  Exchange([&] {
    CommandByte = kCmdRead;
    Select();
    std::copy(request.begin(), request.end(), TxBuf.begin());
    Device->WriteExact(TxBuf.data(), static_cast<int32_t>(kRequestSize));
    CheckAck(err::UnknownHardwareError);
    Device->ReadExact(RxBuf.data(), static_cast<int32_t>(kRecordSize));
    // The fields are filled before the end acknowledgement, which may still fail.
    DecodeRecord(std::span(RxBuf).first(kRecordSize), ware);
    CheckEndAck();
    // Set last, so a ware whose end acknowledgement failed has the new fields but keeps its
    // previous model.
    ware.SetModel(ModelNumber(kModelRow));
  });
}

// The weight directly follows the command's acknowledgement, with no request before it and no end
// acknowledgement after it. If the exchange fails before decoding, the three outputs keep their
// values.
void TMASSAK::ReadWeight(double& weight, double& unitPrice, double& totalPrice) {
  Exchange([&] {
    CommandByte = kCmdWeight;
    Select();
    Device->ReadExact(RxBuf.data(), static_cast<int32_t>(kWeightSize));
    DecodeWeight(std::span(RxBuf).first(kWeightSize), weight);
    unitPrice = 0;
    totalPrice = 0;
  });
}

// Asks for the weight because that command needs no request data. The reply is read in full to
// complete the exchange, and its value is not used.
void TMASSAK::GetStatus() {
  Exchange([&] {
    CommandByte = kCmdWeight;
    Select();
    Device->ReadExact(RxBuf.data(), static_cast<int32_t>(kWeightSize));
  });
}

// Each line is a complete write with its own Select, so a failure midway leaves the earlier lines
// already sent. The return on a refused line leaves the steps normally, and Exchange still resets
// the parity.
void TMASSAK::WriteMessage(TVNCustomMessage& message) {
  const int32_t number = message.Number;
  LineRequest(number, 1);  // a number that does not fit is refused before anything is sent
  Exchange([&] {
    for (int line = 1; line <= kMessageLines; ++line) {
      CommandByte = kCmdWrite;
      Select();
      const auto request = LineRequest(number, line);
      std::copy(request.begin(), request.end(), TxBuf.begin());
      Device->WriteExact(TxBuf.data(), static_cast<int32_t>(kRequestSize));
      // A scale with fewer lines refuses the first it lacks: the message ends there, taken.
      if (ReceiveByte() == kRefused) return;
      if (RxByte != kAck) RaiseError(err::UnknownHardwareError);
      const auto text = PackLine(message.GetLine(line));
      std::copy(text.begin(), text.end(), TxBuf.begin());
      Device->WriteExact(TxBuf.data(), static_cast<int32_t>(kLineSize));
      CheckEndAck();
    }
  });
}

void TMASSAK::GetDeviceMetrics(int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&,
                               std::u16string&) {
  // Raises without touching the output arguments.
  RaiseNotSupported();
}

}  // namespace vnkm
