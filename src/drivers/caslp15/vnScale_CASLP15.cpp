/*
 * Turns goods, messages, weights and device data into the scale's fixed-size blocks and back, and
 * runs the exchange that carries them. An outgoing value is checked, and a goods record packed
 * whole, before Handshake starts the dialogue. A reply is read into RxBuf at its full length and
 * then handed to a static decoder that touches no device. Transfers share the one-byte and
 * 256-byte buffers of the object, so operations on it must not overlap. An error leaves the
 * dialogue where it stopped, and the purge in the next Handshake clears what remained.
 */
#include "drivers/caslp15/vnScale_CASLP15.h"

#include <algorithm>
#include <limits>

#include "comm/CUComm.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/DriverBufUtils.h"
#include "drivers/DriverConvUtils.h"
#include "drivers/DriverRange.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

constexpr uint8_t kHandshake = 0xA5;
constexpr uint8_t kHandshakeAnswer = 0x77;  // 'w'
constexpr uint8_t kCmdMessage = 0x00;
constexpr uint8_t kCmdWrite = 0x02;
constexpr uint8_t kCmdRead = 0x05;
constexpr uint8_t kCmdWeight = 0x06;
constexpr uint8_t kCmdMetrics = 0x80;
constexpr uint8_t kAck = 0x01;
constexpr uint8_t kReadEnd = 0x10;

constexpr size_t kNameWidth = 28;
constexpr size_t kLineWidth = 50;
constexpr int kLinesSent = 8;
// Field limits are 64-bit because 0xFFFFFFFF would be -1 in a signed 32-bit integer.
constexpr int64_t kWord = 0xFFFF;
constexpr int64_t kLongWord = 0xFFFFFFFF;

[[noreturn]] void NoConnection() { RaiseError(err::NoConnection); }

// Blank-padded on the right to the width, cut to it, in OEM 866.
std::string OemField(const std::string& text, size_t width) {
  // The cut comes before the conversion; both code pages use one byte per character, so the width
  // still holds afterwards.
  std::string field = text.substr(0, width);
  field.resize(width, ' ');
  return platform::Cp1251ToCp866(field);
}

// Drops blanks and control bytes at both ends, keeping those inside. The comparison is unsigned
// because Cyrillic letters lie above 127 and would be negative as signed chars. Text with nothing
// to keep gives an empty string.
std::string TrimControls(const std::string& s) {
  auto keep = [](char c) { return static_cast<uint8_t>(c) > 32; };
  auto first = std::find_if(s.begin(), s.end(), keep);
  auto last = std::find_if(s.rbegin(), s.rend(), keep).base();
  return first < last ? std::string(first, last) : std::string();
}

std::string NameFromOem(std::span<const uint8_t> field) {
  return TrimControls(platform::Cp866ToCp1251(std::string(field.begin(), field.end())));
}

// The result is unsigned so that a four-byte price with its top bit set stays positive.
// DecodeWeight casts it back to signed where a negative value has a meaning.
uint32_t BigEndian(std::span<const uint8_t> bytes) {
  int32_t v = 0;
  BytesToIntBE(v, bytes, static_cast<int32_t>(bytes.size()));
  return static_cast<uint32_t>(v);
}

uint16_t PluField(int32_t plu) { return static_cast<uint16_t>(CheckField(plu, 0, kWord, err::PluOutOfRange)); }

}  // namespace

TCASLP15::TCASLP15(TVN80* owner) : TVNScale(owner, "TCASLP15") {}

std::unique_ptr<TVNScale> TCASLP15::Create(TVN80* owner) { return std::make_unique<TCASLP15>(owner); }

// Lays the record out as item code at 0, names at 4 and 32, price at 60, then shelf life, tare,
// group and message number as words from 64 to 70. Price goes in hundredths and tare in
// thousandths: 12.34 becomes 1234, sent as 00 00 04 D2, and 0.25 becomes 250, sent as 00 FA.
// DecodeRecord relies on the same offsets.
std::array<uint8_t, TCASLP15::kRecordSize> TCASLP15::PackRecord(const TVNCustomWareRec& rec) {
  // Every field is checked before the first byte goes out: nothing is cut to its low bits.
  auto price = RoundToField(rec.Price, 100, 0, kLongWord, err::BadPrice);
  auto shelfLife = CheckField(rec.ShelfLife, 0, kWord, err::BadShelfLife);
  auto tare = RoundToField(rec.Tare, 1000, 0, kWord, err::IllegalValue);
  auto group = CheckField(rec.GroupCode, 0, kWord, err::IllegalValue);
  auto message = CheckField(rec.MessageNumber, 0, kWord, err::BadMessageNumber);

  std::array<uint8_t, kRecordSize> r{};
  std::span<uint8_t> out(r);
  IntToBytesBE(rec.ItemCode, out.subspan(0, 4), 4);
  StrToBuf(OemField(rec.Name1, kNameWidth), out.subspan(4, kNameWidth), kNameWidth, ' ');
  StrToBuf(OemField(rec.Name2, kNameWidth), out.subspan(32, kNameWidth), kNameWidth, ' ');
  // A price above 2147483647 hundredths keeps its bit pattern through the two casts, and
  // DecodeRecord reads it back as unsigned.
  IntToBytesBE(static_cast<int32_t>(static_cast<uint32_t>(price)), out.subspan(60, 4), 4);
  IntToBytesBE(static_cast<int32_t>(shelfLife), out.subspan(64, 2), 2);
  IntToBytesBE(static_cast<int32_t>(tare), out.subspan(66, 2), 2);
  IntToBytesBE(static_cast<int32_t>(group), out.subspan(68, 2), 2);
  IntToBytesBE(static_cast<int32_t>(message), out.subspan(70, 2), 2);
  return r;
}

void TCASLP15::SendByte(uint8_t b) {
  TxByte = b;
  Device->WriteExact(&TxByte, 1);
}

uint8_t TCASLP15::ReceiveByte() {
  Device->ReadExact(&RxByte, 1);
  return RxByte;
}

// Must open each operation. Input is purged first, since a byte left from a broken exchange would
// otherwise be taken for the answer to this handshake.
void TCASLP15::Handshake() {
  Device->PurgeIn();
  Device->PurgeOut();
  Device->SetReadTimeOut(ReadTimeOutMs);
  SendByte(kHandshake);
  if (ReceiveByte() != kHandshakeAnswer) NoConnection();
}

// Number 300 goes as 01 2C and must come back the same. A mismatch is returned, not raised,
// because callers report it differently: BadPlu for goods, NoConnection for messages.
bool TCASLP15::SendNumberAndCheckEcho(uint16_t number) {
  IntToBytesBE(number, std::span(TxBuf).first(2), 2);
  Device->WriteExact(TxBuf.data(), 2);
  Device->ReadExact(RxBuf.data(), 2);
  return RxBuf[0] == TxBuf[0] && RxBuf[1] == TxBuf[1];
}

void TCASLP15::WriteWare(TVNCustomWare& ware) {
  // The PLU and the record are made before the handshake, so a refused value leaves the scale
  // without a half-sent command.
  uint16_t plu = PluField(ware.GetPLU());
  auto record = PackRecord(ware.Rec());
  Handshake();
  SendByte(kCmdWrite);
  if (ReceiveByte() == 0) NoConnection();
  if (!SendNumberAndCheckEcho(plu)) RaiseError(err::BadPlu);
  Device->WriteExact(record.data(), static_cast<int32_t>(record.size()));
  Device->SetReadTimeOut(ReadTimeOutMs);
  // The scale's closing byte is taken off the line here, which ends the exchange before the call
  // returns.
  ReceiveByte();
}

void TCASLP15::ReadWare(TVNCustomWare& ware) {
  uint16_t plu = PluField(ware.GetPLU());
  Handshake();
  SendByte(kCmdRead);
  if (ReceiveByte() != kAck) NoConnection();
  if (!SendNumberAndCheckEcho(plu)) RaiseError(err::BadPlu);
  Device->ReadExact(RxBuf.data(), static_cast<int32_t>(kReadReplySize));
  // The end byte is checked before decoding, so an exchange that ends wrongly leaves the ware
  // unchanged.
  if (ReceiveByte() != kReadEnd) NoConnection();
  DecodeRecord(std::span(RxBuf).first(kReadReplySize), plu, ware);
}

void TCASLP15::DecodeRecord(std::span<const uint8_t> reply, uint16_t plu, TVNCustomWare& ware) {
  if (reply.size() != kReadReplySize) RaiseError(err::ReceiveError);
  auto replyPlu = static_cast<int32_t>(BigEndian(reply.first(2)));
  // A record of another PLU is not the one asked for, whatever the echo said.
  if (replyPlu != plu) RaiseError(err::BadPlu);
  // Skipping the two PLU bytes makes the offsets below equal to those in PackRecord.
  auto r = reply.subspan(2);
  ware.SetPLU(replyPlu);
  // The record carries neither package type nor model, so both are set to 0 and no earlier value
  // lingers in the ware.
  ware.SetPackageType(0);
  ware.SetItemCode(static_cast<int32_t>(BigEndian(r.subspan(0, 4))));
  ware.SetName1(NameFromOem(r.subspan(4, kNameWidth)));
  ware.SetName2(NameFromOem(r.subspan(32, kNameWidth)));
  ware.SetPrice(BigEndian(r.subspan(60, 4)) / 100.0);
  ware.SetShelfLife(static_cast<int32_t>(BigEndian(r.subspan(64, 2))));
  ware.SetTare(BigEndian(r.subspan(66, 2)) / 1000.0);
  ware.SetGroupCode(static_cast<int32_t>(BigEndian(r.subspan(68, 2))));
  ware.SetMessageNumber(static_cast<int32_t>(BigEndian(r.subspan(70, 2))));
  ware.SetModel(0);
}

// No acknowledgement comes between the command and the reply: the 12 bytes are read straight after
// it.
void TCASLP15::ReadWeight(double& weight, double& unitPrice, double& totalPrice) {
  Handshake();
  SendByte(kCmdWeight);
  Device->ReadExact(RxBuf.data(), static_cast<int32_t>(kWeightReplySize));
  DecodeWeight(std::span(RxBuf).first(kWeightReplySize), weight, unitPrice, totalPrice);
}

void TCASLP15::DecodeWeight(std::span<const uint8_t> reply, double& weight, double& unitPrice, double& totalPrice) {
  if (reply.size() != kWeightReplySize) RaiseError(err::ReceiveError);
  // These three values are signed, unlike the price in a goods record: FF FF FF 38 is -200, a
  // weight of -0.2.
  weight = static_cast<int32_t>(BigEndian(reply.subspan(0, 4))) / 1000.0;
  unitPrice = static_cast<int32_t>(BigEndian(reply.subspan(4, 4))) / 100.0;
  totalPrice = static_cast<int32_t>(BigEndian(reply.subspan(8, 4))) / 100.0;
}

void TCASLP15::WriteMessage(TVNCustomMessage& message) {
  auto number = static_cast<uint16_t>(CheckField(message.Number, 0, kWord, err::BadMessageNumber));
  Handshake();
  SendByte(kCmdMessage);
  if (ReceiveByte() != kAck) NoConnection();
  if (!SendNumberAndCheckEcho(number)) NoConnection();
  // Eight lines of exactly 50 bytes, 400 in all, go without a length or separator; a short line is
  // therefore padded, as a missing byte would shift those after it.
  for (int line = 1; line <= kLinesSent; ++line) {
    std::string field = OemField(message.GetLine(line), kLineWidth);
    StrToBuf(field, std::span(TxBuf), static_cast<int32_t>(kLineWidth), ' ');
    Device->WriteExact(TxBuf.data(), static_cast<int32_t>(kLineWidth));
  }
  ReceiveByte();
}

void TCASLP15::GetDeviceMetrics(int32_t& protocolVersion, int32_t& deviceType, int32_t& deviceModel,
                                int32_t& deviceMode, int32_t& majorVersion, int32_t& minorVersion, int32_t& codePage,
                                int32_t& build, std::u16string& description) {
  Handshake();
  SendByte(kCmdMetrics);
  Device->ReadExact(RxBuf.data(), static_cast<int32_t>(kMetricsSize));
  DecodeMetrics(std::span(RxBuf).first(kMetricsSize), protocolVersion, deviceType, deviceModel, deviceMode,
                majorVersion, minorVersion, codePage, build, description);
}

void TCASLP15::DecodeMetrics(std::span<const uint8_t> m, int32_t& protocolVersion, int32_t& deviceType,
                             int32_t& deviceModel, int32_t& deviceMode, int32_t& majorVersion, int32_t& minorVersion,
                             int32_t& codePage, int32_t& build, std::u16string& description) {
  if (m.size() != kMetricsSize) RaiseError(err::ReceiveError);
  protocolVersion = m[1];
  deviceType = m[2];
  deviceModel = m[3];
  deviceMode = m[4];
  majorVersion = BCDToByte(m[6]);
  minorVersion = BCDToByte(m[7]);
  codePage = m[8];
  // Two packed decimal bytes form one number: 0x12 and 0x34 give 12 * 100 + 34 = 1234. The
  // description is the remaining 22 bytes, from 11 to 32.
  build = BCDToByte(m[9]) * 100 + BCDToByte(m[10]);
  description = platform::Cp866ToUtf16(std::string(m.begin() + 11, m.end()));
}

// A completed handshake is the whole test; an answer other than the expected byte raises
// NoConnection.
void TCASLP15::GetStatus() { Handshake(); }

}  // namespace vnkm
