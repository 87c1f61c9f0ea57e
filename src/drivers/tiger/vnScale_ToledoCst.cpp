/*
 * Turns goods, special offers, messages, status and clear requests into binary frames and
 * exchanges them over one TCP connection kept open between requests. A request encodes its record
 * with range checks, wraps it in Frame and hands it to SendFrame, which has Prepare empty or
 * reopen the line, writes, pauses and waits for a single ACK byte. The version table sets the
 * goods record's layout and the pauses. Socket and Stream are shared by all exchanges; when an
 * exchange leaves the line in doubt, Abandon closes it and the next Prepare connects again.
 */
#include "drivers/tiger/vnScale_ToledoCst.h"

#include <algorithm>

#include "comm/SocketClient.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/DriverConvUtils.h"
#include "drivers/DriverRange.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "support/KdrStrUtils.h"

namespace vnkm {
namespace {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kLineBreak = 0x10;
constexpr uint32_t kStreamTimeOutMs = 2000;
// Counts waits that bring nothing within one answer, so a silent scale holds a request for about
// three times AnswerWaitMs.
constexpr int kAnswerFailures = 3;
// Enough to empty what a scale could have left behind; a line that never stops talking does not
// hold the frame back for longer.
constexpr int kDiscardRounds = 16;

constexpr size_t kItemCodeDigits = 13;
constexpr size_t kNameChars = 28;
constexpr size_t kName2Chars = 30;
constexpr size_t kOfferNameWidth = 40;
constexpr size_t kMessageTextSize = TToledoCst::kMessageSize - 2;
constexpr int kMessageLinesSent = 8;
constexpr int64_t kWord = 0xFFFF;
constexpr int64_t kLongWord = 0xFFFFFFFF;

const std::string kPrefix = "Toledo: ";

std::string Ru(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

struct Kind {
  uint16_t command, operation;
  std::array<uint8_t, 3> tail;
};

Kind KindOf(TToledoCst::FrameKind kind) {
  using K = TToledoCst::FrameKind;
  switch (kind) {
    case K::Status: return {0xDA, 0x00, {0x01, 0x00, 0x01}};
    case K::Plu: return {0xCF, 0x00, {0x01, 0x00, 0x00}};
    case K::Clear: return {0xCF, 0x08, {0x01, 0x00, 0x00}};
    case K::OfferPrice: return {0xE0, 0x00, {0x01, 0x00, 0x00}};
    case K::OfferText: return {0xDF, 0x00, {0x00, 0x00, 0x01}};
    case K::Message: return {0xD1, 0x00, {0x01, 0x00, 0x02}};
  }
  return {};
}

// Low byte first, as many bytes as dest has: 108 in two bytes is 6C 00. Higher bits that do not
// fit are dropped silently, so callers check the range beforehand.
void PutLE(uint32_t value, std::span<uint8_t> dest) {
  for (auto& b : dest) {
    b = static_cast<uint8_t>(value & 0xFF);
    value >>= 8;
  }
}

// The text cut to chars characters, in OEM, filled with blanks to the field.
void PutText(const std::string& text, size_t chars, std::span<uint8_t> field) {
  // The cut is made while the text is still Windows-1251, where one byte is one character.
  std::string oem = platform::Cp1251ToCp866(text.substr(0, chars));
  std::fill(field.begin(), field.end(), static_cast<uint8_t>(' '));
  std::copy_n(oem.begin(), std::min(oem.size(), field.size()), field.begin());
}

uint16_t GroupField(int32_t group) {
  // The scale has no group 0: it goes as 1.
  auto value = CheckField(group, 0, kWord, err::IllegalValue);
  return static_cast<uint16_t>(value == 0 ? 1 : value);
}

uint32_t PluField(int32_t plu) {
  // A negative number would reach PLU 4294967295 and below.
  return static_cast<uint32_t>(CheckField(plu, 0, INT32_MAX, err::PluOutOfRange));
}

uint32_t PriceField(double price) { return static_cast<uint32_t>(RoundToField(price, 100, 0, kLongWord, err::BadPrice)); }

std::string Written(size_t frameSize) { return std::to_string(frameSize) + Ru(" байт записано"); }

}  // namespace

TToledoCst::TToledoCst(TVN80* owner, const TToledoVersion& version)
    : TVNScale(owner, version.ClassName), version_(version) {}

TToledoCst::~TToledoCst() {
  if (Socket && Socket->Connected()) Socket->Close();
  // The stream works on *Socket, so it has to go before the socket does.
  Stream.reset();
  Socket.reset();
}

// --- the codec ---

uint16_t TToledoCst::CRC16(std::span<const uint8_t> bytes) {
  // Built on the first call and kept: entry i is the remainder of byte i under polynomial 0x1021,
  // so that the loop below takes a whole byte per step. Starting from 0, the single byte 01h gives
  // 0x1021.
  static const auto kTable = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      uint16_t crc = static_cast<uint16_t>(i << 8);
      for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
      t[i] = crc;
    }
    return t;
  }();
  uint16_t crc = 0;
  for (uint8_t b : bytes) crc = static_cast<uint16_t>(kTable[((crc >> 8) ^ b) & 0xFF] ^ (crc << 8));
  return crc;
}

// The frame is STX, the header, the payload and two check bytes. The payload size stands in it
// twice, once with the header's tail counted in, so both fields follow from payload.size() and
// cannot disagree.
TToledoCst::Bytes TToledoCst::Frame(FrameKind kind, std::span<const uint8_t> payload) {
  const Kind k = KindOf(kind);
  const size_t length = payload.size();
  Bytes frame(kHeaderSize + length + 2, 0);
  std::span<uint8_t> out(frame);
  out[0] = kStx;
  // The 8 are the header bytes at offsets 7 to 14, which follow the length fields. A goods record
  // of 100 bytes gives 108 here and 100 at offset 5.
  PutLE(static_cast<uint32_t>(length + 8), out.subspan(1, 2));
  PutLE(1, out.subspan(3, 2));
  PutLE(static_cast<uint32_t>(length), out.subspan(5, 2));
  out[7] = 0;
  PutLE(k.command, out.subspan(8, 2));
  PutLE(k.operation, out.subspan(10, 2));
  std::copy(k.tail.begin(), k.tail.end(), out.begin() + 12);
  std::copy(payload.begin(), payload.end(), out.begin() + kHeaderSize);
  // STX is left out of the check sum. The sum is stored high byte first, the opposite of the
  // numbers PutLE writes.
  const uint16_t crc = CRC16(out.subspan(1, kHeaderSize - 1 + length));
  out[kHeaderSize + length] = static_cast<uint8_t>(crc >> 8);
  out[kHeaderSize + length + 1] = static_cast<uint8_t>(crc & 0xFF);
  return frame;
}

// All numbers pass their checks before a byte is laid down. The record starts zeroed, and the
// offsets no field is written to stay zero on the wire.
TToledoCst::Bytes TToledoCst::EncodePLU(const TVNCustomWareRec& rec, const TToledoVersion& version) {
  const uint32_t plu = PluField(rec.PLU);
  // Its decimal text: a minus sign would land among the digits.
  const auto itemCode = CheckField(rec.ItemCode, 0, INT32_MAX, err::BadItemCode);
  const uint32_t price = PriceField(rec.Price);
  const uint16_t group = GroupField(rec.GroupCode);
  const auto shelfLife = CheckField(rec.ShelfLife, 0, kWord, err::BadShelfLife);
  const auto message = CheckField(rec.MessageNumber, 0, kWord, err::BadMessageNumber);

  // The longer of the two records; each version takes its first PluSize bytes.
  std::array<uint8_t, 100> record{};
  std::span<uint8_t> out = std::span(record).first(std::min(version.PluSize, record.size()));
  PutLE(plu, out.subspan(0, 4));
  std::string digits = std::to_string(itemCode);
  // 42 becomes eleven zeros and 42. The check above allows at most ten digits, so the subtraction
  // cannot wrap round.
  digits.insert(0, kItemCodeDigits - digits.size(), '0');
  std::copy(digits.begin(), digits.end(), out.begin() + 4);
  size_t at = 4 + kItemCodeDigits;
  // The field is wider than the 28 characters let in, so blanks fill its end. A longer name is cut
  // without an error.
  PutText(rec.Name1, kNameChars, out.subspan(at, version.Name1Width));
  at += version.Name1Width;
  if (version.Name2Width > 0) {
    PutText(rec.Name2, kName2Chars, out.subspan(at, version.Name2Width));
    at += version.Name2Width;
  }
  // From here the offsets are relative to the end of the names, which lets one layout serve both
  // versions: the price starts at 46 with one name and at 78 with two.
  PutLE(price, out.subspan(at, 4));
  PutLE(group, out.subspan(at + 12, 2));
  // Only the lowest bit of PackageType is taken, so it cannot spill into the option bits.
  // PackageType 1 with both options set gives 0x23.
  out[at + 14] = static_cast<uint8_t>((rec.PackageType & 1) | (rec.OptionFlag1 != 0 ? 0x20 : 0) |
                                      (rec.OptionFlag2 != 0 ? 0x02 : 0));
  out[at + 15] = version.Mark;
  PutLE(static_cast<uint32_t>(shelfLife), out.subspan(at + 16, 2));
  PutLE(static_cast<uint32_t>(message), out.subspan(at + 20, 2));
  return Bytes(out.begin(), out.end());
}

// Group and PLU come in the reverse order of the goods record. Bytes 2 and 3 are not written and
// stay zero.
std::array<uint8_t, TToledoCst::kOfferPriceSize> TToledoCst::EncodeOfferPrice(const TVNCustomWareRec& rec) {
  const uint16_t group = GroupField(rec.GroupCode);
  const uint32_t plu = PluField(rec.PLU);
  const uint32_t price = PriceField(rec.SpecialOfferPrice);
  std::array<uint8_t, kOfferPriceSize> record{};
  std::span<uint8_t> out(record);
  PutLE(group, out.subspan(0, 2));
  PutLE(plu, out.subspan(4, 4));
  PutLE(price, out.subspan(8, 4));
  return record;
}

std::array<uint8_t, TToledoCst::kOfferTextSize> TToledoCst::EncodeOfferText(const TSpecialOffers& offer) {
  std::array<uint8_t, kOfferTextSize> record{};
  std::span<uint8_t> out(record);
  out[0] = offer.Tag[0];
  out[1] = offer.Tag[1];
  PutText(offer.Name, kOfferNameWidth, out.subspan(2, kOfferNameWidth));
  size_t at = 2 + kOfferNameWidth;
  for (TDateTime moment : {offer.Start, offer.Stop}) {
    const OfferTime t = DecodeOfferTime(moment);
    // Five single bytes for each moment, the start first, from offset 42 to 51. The year is cut to
    // two digits to fit: 2024 goes as 24.
    for (int32_t part : {t.Day, t.Month, t.Year % 100, t.Hour, t.Minute}) out[at++] = static_cast<uint8_t>(part);
  }
  return record;
}

std::array<uint8_t, TToledoCst::kMessageSize> TToledoCst::EncodeMessage(const TVNCustomMessage& message) {
  const auto number = CheckField(message.Number, 0, kWord, err::BadMessageNumber);
  std::string text;
  for (int line = 1; line <= kMessageLinesSent; ++line) {
    // The break goes between lines, so the eight lines always carry seven breaks, even when some
    // are empty. The joined text is then cut to the field as a whole, not line by line.
    if (line > 1) text += static_cast<char>(kLineBreak);
    text += message.GetLine(line);
  }
  std::array<uint8_t, kMessageSize> record{};
  std::span<uint8_t> out(record);
  PutLE(static_cast<uint32_t>(number), out.subspan(0, 2));
  PutText(text, kMessageTextSize, out.subspan(2, kMessageTextSize));
  return record;
}

// --- the connection ---

// Made on first use, over the lines the driver object has handed over by then.
TClientSocket& TToledoCst::Client() {
  if (!Socket) {
    Socket = std::make_unique<TClientSocket>(Lines->MakeTcpLine());
    // Failures show as a connection that does not open or a stream that fails, never from the event.
    Socket->SetOnError([](TErrorEvent, uint32_t& errorCode) { errorCode = 0; });
    // The stream is made together with the socket and bound to it for life; neither is replaced
    // alone.
    Stream = std::make_unique<TWinSocketStream>(*Socket, kStreamTimeOutMs);
  }
  return *Socket;
}

TWinSocketStream& TToledoCst::Line() {
  // Called for its effect: it makes Stream if this is the first use.
  Client();
  return *Stream;
}

void TToledoCst::GetScaleAddress(std::string& s) {
  TClientSocket& socket = Client();
  if (socket.Host().empty()) {
    s = ScaleAddress;
  } else {
    s = socket.Host() + ":" + std::to_string(socket.Port());
  }
}

// Takes "host:port", or a port alone: "5001" gives an empty host and port 5001. The new address
// takes effect on the next connection, so an open one is closed first.
void TToledoCst::SetScaleAddress(const std::string& s) {
  TVNScale::SetScaleAddress(s);
  const size_t colon = s.find(':');
  const std::string host = colon == std::string::npos ? std::string() : s.substr(0, colon);
  const int32_t port = StrToInt(colon == std::string::npos ? s : s.substr(colon + 1));
  // A port beyond 16 bits would reach another port, not fail.
  if (port < 0 || port > 0xFFFF) RaiseIllegalValue(ErrorText(err::IllegalValue));
  TClientSocket& socket = Client();
  // Enabled, not the socket's state, decides whether to reconnect: a driver switched on stays so
  // even if Abandon has closed its line meanwhile.
  const bool wasOn = Enabled;
  if (socket.Connected()) socket.Close();
  socket.SetHost(host);
  socket.SetPort(static_cast<uint16_t>(port));
  if (wasOn) Connect();
}

void TToledoCst::Connect() {
  TCPConnect(Client(), ConnectTimeoutMs);
  // Set only once the connection is open; when TCPConnect fails with an exception, Enabled keeps
  // its former value.
  Enabled = true;
}

void TToledoCst::Disconnect() {
  Enabled = false;
  Client().Close();
}

void TToledoCst::InitTransmission() {
  Disconnect();
  Connect();
}

// Leaves Enabled as it is: the driver still counts as switched on, and Prepare reconnects for the
// next frame.
void TToledoCst::Abandon() {
  LogWriteLevel(kPrefix + "Closing the connection", 1);
  Client().Close();
}

// On a kept connection a late answer to an earlier frame would answer this one: what is waiting
// goes first. A scale that has closed the connection meanwhile gets a new one.
void TToledoCst::Prepare() {
  TClientSocket& socket = Client();
  if (!socket.Connected()) {
    TCPConnect(socket, ConnectTimeoutMs);
    return;
  }
  uint8_t stale[64];
  for (int round = 0; round < kDiscardRounds; ++round) {
    int32_t n = 0;
    try {
      // A zero wait only asks whether something is there already; a quiet line returns at once and
      // costs the frame no delay.
      if (!Line().WaitForData(0)) return;
      n = Line().Read(stale, static_cast<int32_t>(sizeof stale));
    } catch (const EWinSocketError& e) {
      // A dropped connection leaves n at 0, so it joins the case of a read that returns nothing
      // and gets a new connection below. Other errors go to the caller.
      if (!e.IsConnectionDropped()) throw;
    }
    if (n <= 0) {
      socket.Close();
      TCPConnect(socket, ConnectTimeoutMs);
      return;
    }
    LogWriteLevel(kPrefix + "Discarded " + BufToHex(stale, static_cast<size_t>(n), ' '), 1);
  }
}

// A connection that broke while the answer was awaited carries nothing of this frame: the frame
// fails and the next one goes over a new connection.
void TToledoCst::ReceiveBytes(uint8_t* buf, int32_t count) {
  LogWrite(true, true, kPrefix + "Reading " + std::to_string(count));
  int32_t received = 0;
  int failures = 0;
  bool dropped = false;
  // Ends when the answer is complete, after three failures, or at once when the connection drops.
  // Bytes already received are kept between rounds but do not reset the failure count.
  while (received < count && failures < kAnswerFailures && !dropped) {
    try {
      if (!Line().WaitForData(AnswerWaitMs)) {
        ++failures;
      } else {
        const int32_t n = Line().Read(buf + received, count - received);
        if (n > 0) {
          received += n;
        } else {
          ++failures;
          dropped = true;
        }
      }
    } catch (const EWinSocketError& e) {
      if (!e.IsConnectionDropped()) {
        // Closed before the error goes on, since part of the answer may still be on its way.
        Abandon();
        throw;
      }
      ++failures;
      dropped = true;
    }
    LogWriteLevel(kPrefix + "Read " + std::to_string(received), 1);
  }
  LogWriteLevel(kPrefix + "Read Data: " + BufToHex(buf, static_cast<size_t>(received), ' '), 1);
  if (received < count) {
    // The answer may still come: it must not answer the next frame.
    Abandon();
    RaiseError(err::ScaleNotReady);
  }
}

// A frame cut short would leave the scale reading the next one as its rest: the connection goes.
void TToledoCst::SendFrame(const Bytes& frame, uint32_t pauseMs, const std::string& shortWrite) {
  Prepare();
  const auto size = static_cast<int32_t>(frame.size());
  int32_t written = 0;
  try {
    // An exception leaves written at 0, so a failed write and a short one end in the same branch
    // below, with the caller's own message.
    written = Line().Write(frame.data(), size);
  } catch (const EWinSocketError& e) {
    LogWriteLevel(kPrefix + e.what(), 1);
  }
  if (written != size) {
    Abandon();
    RaiseDriverError(shortWrite, DriverErrorCode(err::ScaleNotReady));
  }
  // The pause falls between writing and reading, so the time the scale spends on the record does
  // not use up the answer's waits.
  if (pauseMs > 0) platform::Clock().Sleep(pauseMs);
  uint8_t answer = 0;
  ReceiveBytes(&answer, 1);
  // Any other byte is a refusal. The connection stays open, because the one answer byte has been
  // read.
  if (answer != kAck) RaiseError(err::NoConnection);
}

// --- the requests ---

void TToledoCst::GetStatus() {
  const std::array<uint8_t, kStatusSize> zeros{};
  SendFrame(Frame(FrameKind::Status, zeros), 0, Ru("Не передано 21 байт"));
}

void TToledoCst::ReadWeight(double& weight, double& unitPrice, double& totalPrice) {
  // A full exchange with the scale comes first; if it fails, its error leaves here and the base
  // method is not reached.
  GetStatus();
  TVNScale::ReadWeight(weight, unitPrice, totalPrice);
}

void TToledoCst::WriteMessage(TVNCustomMessage& message) {
  const Bytes frame = Frame(FrameKind::Message, EncodeMessage(message));
  SendFrame(frame, 0, Written(frame.size()));
}

void TToledoCst::GetDeviceMetrics(int32_t& protocolVersion, int32_t& deviceType, int32_t& deviceModel,
                                  int32_t& deviceMode, int32_t& majorVersion, int32_t& minorVersion,
                                  int32_t& codePage, int32_t& build, std::u16string& description) {
  RaiseNotSupported();
}

void TToledoCst::SendPLU(TVNCustomWare& ware) {
  // Encoding comes before any traffic, so a value out of range fails without touching the
  // connection.
  const Bytes frame = Frame(FrameKind::Plu, EncodePLU(ware.Rec(), version_));
  SendFrame(frame, version_.PluPauseMs, Written(frame.size()));
}

void TToledoCst::SendSpecialOfferPrice(TVNCustomWare& ware) {
  const Bytes frame = Frame(FrameKind::OfferPrice, EncodeOfferPrice(ware.Rec()));
  LogWriteLevel("Write SO: " + BufToHex(frame, ' '), 1);
  SendFrame(frame, version_.OfferPricePauseMs, Written(frame.size()));
}

void TToledoCst::SendSpecialOfferText(const TSpecialOffers& offer) {
  const Bytes frame = Frame(FrameKind::OfferText, EncodeOfferText(offer));
  LogWriteLevel("Write SO text: " + BufToHex(frame, ' '), 1);
  SendFrame(frame, version_.OfferTextPauseMs, Written(frame.size()));
}

// Both records are checked before the first goes: a price that does not fit never leaves the
// goods record written without it.
void TToledoCst::WriteWareOf(TVNCustomWare& ware) {
  // A missing offer price is replaced by the ordinary one in the caller's own ware, which keeps
  // the change after the call.
  if (ware.GetSpecialOfferPrice() <= 0) ware.SetSpecialOfferPrice(ware.GetPrice());
  EncodePLU(ware.Rec(), version_);
  EncodeOfferPrice(ware.Rec());
  SendPLU(ware);
  SendSpecialOfferPrice(ware);
}

void TToledoCst::WriteSpecialOfferOf() {
  TSpecialOffers offer;
  GetSpecialOfferName(offer.Name);
  // Catches an empty name as well as one of blanks only.
  if (offer.Name.find_first_not_of(' ') == std::string::npos) offer.Name = Ru("СПЕЦ.ПРЕДЛОЖЕНИЕ");
  // Both moments have to convert before anything is sent; one invalid date stops the whole offer.
  if (!TryEncodeOfferTime(OfferStart, offer.Start) || !TryEncodeOfferTime(OfferStop, offer.Stop)) {
    RaiseIllegalValue(ErrorText(err::IllegalValue));
  }
  SendSpecialOfferText(offer);
}

void TToledoCst::ClearAllPLU() {
  const std::array<uint8_t, kClearSize> zeros{};
  // Clearing uses the goods command 0xCF with operation 8 in place of 0. Its pause is the same for
  // both versions, not taken from version_.
  SendFrame(Frame(FrameKind::Clear, zeros), kClearPauseMs, std::string());
}

}  // namespace vnkm
