#include "drivers/digi/vnScale_DIGI300_TCP.h"

#include <algorithm>

#include "comm/SocketClient.h"
#include "core/VN_Type.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/DriverBufUtils.h"
#include "drivers/DriverConvUtils.h"
#include "drivers/DriverRange.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "support/KdrStrUtils.h"

namespace vnkm {
namespace {

constexpr uint8_t kWrite = 0xF1, kRead = 0xF7, kClear = 0xF2;
constexpr uint8_t kRecords = 0x25, kTotals = 0x26, kMessages = 0x3B, kStatus = 0x2C;
constexpr uint8_t kAck = 0x06, kMemoryFull = 0xE3;
constexpr uint8_t kNextLine = 0x0D, kEndOfText = 0x0C;

constexpr uint16_t kBasePort = 2000;
constexpr int32_t kMaxEightDigits = 99999999;
constexpr int kMessageLinesSent = 8;
// Enough to empty what a scale could have left behind; a line that never stops talking gets a
// new connection instead.
constexpr int kDiscardRounds = 16;

// Status bytes of a goods record.
constexpr uint8_t kStatus1 = 0x7C, kStatus3 = 0x08, kStatus3Tare = 0x40, kStatus4 = 0x20, kStatus4Message = 0x02;
constexpr uint8_t kStatus5Field04 = 0x04, kStatus5ShelfLife = 0x01;
// Offsets in the data part of a totals reply.
constexpr size_t kTotalPriceAt = 28, kTotalWeightAt = 38;

std::string Ru(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

const std::string& ReadAddition() {
  static const std::string text = Ru("возможно, эта модель не поддерживает чтение данных из весов");
  return text;
}

// Error 2010 with the count of what did not come or go in place of its standard text.
[[noreturn]] void NotReceived(size_t count) {
  RaiseDriverError(std::to_string(count) + Ru(" байт не получено"), DriverErrorCode(err::ScaleNotReady));
}
[[noreturn]] void NotSent(size_t count) {
  RaiseDriverError(std::to_string(count) + Ru(" байт не передано"), DriverErrorCode(err::ScaleNotReady));
}
[[noreturn]] void NoByte() { RaiseDriverError(Ru("0 байт получено"), DriverErrorCode(err::ScaleNotReady)); }

[[noreturn]] void BadPlu(bool withAddition) {
  if (withAddition) RaiseError(err::BadPlu, ReadAddition());
  RaiseError(err::BadPlu);
}

void PutBCD(TDIGI300_TCP::Frame& out, int64_t value, int32_t bytes) {
  std::array<uint8_t, 4> b{};
  IntToBCDBytes(static_cast<int32_t>(value), b, bytes);
  out.insert(out.end(), b.begin(), b.begin() + bytes);
}

void PutBE16(TDIGI300_TCP::Frame& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

uint64_t ElapsedSince(uint64_t start) {
  uint64_t now = platform::Clock().Ticks();
  return now >= start ? now - start : 0;
}

// The fields of a reply one after another; one that would run past the data is error 2012.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}
  std::span<const uint8_t> Take(size_t count) {
    if (data_.size() - at_ < count) RaiseError(err::ReceiveError);
    at_ += count;
    return data_.subspan(at_ - count, count);
  }
  uint8_t Byte() { return Take(1)[0]; }
  // BCD here is the scale's: high nibble × 10 + low nibble, without a digit check.
  int32_t Bcd(size_t bytes) { return BCDToInt(Take(bytes), static_cast<int32_t>(bytes)); }
  std::string Text() {
    auto bytes = Take(Byte());
    return platform::Cp866ToCp1251(std::string(bytes.begin(), bytes.end()));
  }

 private:
  std::span<const uint8_t> data_;
  size_t at_ = 0;
};

}  // namespace

using Frame = TDIGI300_TCP::Frame;

TDIGI300_TCP::TDIGI300_TCP(TVN80* owner) : TVNScale(owner, "TDIGI300_TCP") {}

TDIGI300_TCP::~TDIGI300_TCP() {
  if (Socket && Socket->Connected()) Socket->Close();
  Stream.reset();
  Socket.reset();
}

std::unique_ptr<TVNScale> TDIGI300_TCP::Create(TVN80* owner) { return std::make_unique<TDIGI300_TCP>(owner); }

// --- frames and replies ---

Frame TDIGI300_TCP::EncodePLU(const TVNCustomWareRec& rec) {
  const auto plu = CheckField(rec.PLU, 1, kMaxPlu, err::PluOutOfRange);
  const auto price = RoundToField(rec.Price, 100, 0, kMaxEightDigits, err::BadPrice);
  const auto group = CheckField(rec.GroupCode, 0, 99, err::IllegalValue);
  const auto item = CheckField(rec.ItemCode, 0, 99999, err::BadItemCode);
  const auto shelfLife = CheckField(rec.ShelfLife, 0, 9999, err::BadShelfLife);
  const auto tare = RoundToField(rec.Tare, 1000, 0, 9999, err::IllegalValue);
  const auto message = CheckField(rec.MessageNumber, 0, 99, err::BadMessageNumber);
  // Both go as their low byte: a larger one would arrive as another font or package type.
  const auto font = static_cast<uint8_t>(CheckField(rec.LabelFont, 0, 0xFF, err::IllegalValue));
  const auto package = static_cast<uint8_t>(CheckField(rec.PackageType, 0, 0xFF, err::IllegalValue));
  const bool withTare = rec.Tare > 0;
  const std::string name1 = platform::Cp1251ToCp866(rec.Name1);
  const std::string name2 = platform::Cp1251ToCp866(rec.Name2);
  const size_t size = 28 + name1.size() + (name2.empty() ? 0 : 3 + name2.size()) + (shelfLife > 0 ? 4 : 0) +
                      (withTare ? 2 : 0) + (message > 0 ? 1 : 0);
  // Its length travels in one byte: a longer record would go cut short.
  CheckField(static_cast<int64_t>(size), 0, kMaxPluFrame, err::IllegalValue);

  Frame out;
  out.reserve(size);
  out.push_back(kWrite);
  out.push_back(kRecords);
  PutBCD(out, plu, 4);
  PutBE16(out, size - 2);
  out.push_back(static_cast<uint8_t>(kStatus1 | package));
  out.push_back(0x00);
  out.push_back(withTare ? kStatus3 | kStatus3Tare : kStatus3);
  out.push_back(message > 0 ? kStatus4 | kStatus4Message : kStatus4);
  out.push_back(shelfLife > 0 ? kStatus5Field04 | kStatus5ShelfLife : 0x00);
  PutBCD(out, price, 4);
  out.push_back(group == 0 ? 0xFF : ByteToBCD(static_cast<uint8_t>(group)));
  out.push_back(ByteToBCD(static_cast<uint8_t>(item / 1000 % 100)));
  out.push_back(ByteToBCD(static_cast<uint8_t>(item / 10 % 100)));
  out.push_back(static_cast<uint8_t>(item % 10 << 4));
  out.insert(out.end(), 3, 0x00);
  if (shelfLife > 0) {
    PutBCD(out, shelfLife, 2);
    PutBCD(out, shelfLife, 2);
  }
  if (withTare) PutBCD(out, tare, 2);
  if (message > 0) PutBCD(out, message, 1);
  out.push_back(font);
  out.push_back(static_cast<uint8_t>(name1.size()));
  out.insert(out.end(), name1.begin(), name1.end());
  if (!name2.empty()) {
    out.push_back(kNextLine);
    out.push_back(font);
    out.push_back(static_cast<uint8_t>(name2.size()));
    out.insert(out.end(), name2.begin(), name2.end());
  }
  out.push_back(kEndOfText);
  out.push_back(0x00);
  return out;
}

Frame TDIGI300_TCP::EncodeMessage(const TVNCustomMessage& message) {
  const auto number = CheckField(message.Number, 0, kMaxEightDigits, err::BadMessageNumber);
  std::vector<std::string> lines;
  for (int i = 1; i <= kMessageLinesSent; ++i) {
    std::string line = message.GetLine(i);
    if (line.empty()) break;
    // The message object holds 50 characters a line; the length byte could hold no more than 255.
    CheckField(static_cast<int64_t>(line.size()), 0, 0xFF, err::IllegalValue);
    lines.push_back(platform::Cp1251ToCp866(line));
  }
  if (lines.empty()) return {};
  size_t length = 8;
  for (const auto& line : lines) length += 3 + line.size();
  Frame out;
  out.reserve(length + 2);
  out.push_back(kWrite);
  out.push_back(kMessages);
  PutBCD(out, number, 4);
  PutBE16(out, length);
  out.push_back(0x00);
  out.push_back(0x00);
  for (size_t i = 0; i < lines.size(); ++i) {
    out.push_back(0x02);
    out.push_back(static_cast<uint8_t>(lines[i].size()));
    out.insert(out.end(), lines[i].begin(), lines[i].end());
    out.push_back(i + 1 < lines.size() ? kNextLine : kEndOfText);
  }
  return out;
}

std::array<uint8_t, 6> TDIGI300_TCP::ReadRequest(uint8_t kind, int32_t plu) {
  const auto key = CheckField(plu, 1, kMaxPlu, err::PluOutOfRange) - 1;
  std::array<uint8_t, 6> request{kRead, kind};
  IntToBCDBytes(static_cast<int32_t>(key), std::span(request).subspan(2), 4);
  return request;
}

int32_t TDIGI300_TCP::HeaderPLU(std::span<const uint8_t, kHeaderSize> header) {
  return BCDToByte(header[1]) * 100 + BCDToByte(header[2]);
}

size_t TDIGI300_TCP::HeaderLength(std::span<const uint8_t, kHeaderSize> header) {
  return static_cast<size_t>(header[3]) << 8 | header[4];
}

void TDIGI300_TCP::DecodePLU(std::span<const uint8_t> data, TVNCustomWare& ware) {
  Reader in(data);
  auto status = in.Take(5);
  if ((status[0] & ~1) != kStatus1 || status[1] != 0 || (status[2] & ~kStatus3Tare) != kStatus3 ||
      (status[3] & ~kStatus4Message) != kStatus4 || (status[4] & ~(kStatus5Field04 | kStatus5ShelfLife)) != 0) {
    RaiseError(err::UnexpectedStatus);
  }
  const int32_t price = in.Bcd(4);
  const uint8_t groupByte = in.Byte();
  const int32_t group = groupByte == 0xFF ? 0 : BCDToByte(groupByte);
  auto item = in.Take(3);
  const int32_t itemCode = BCDToByte(item[0]) * 1000 + BCDToByte(item[1]) * 10 + (item[2] >> 4);
  in.Take(3);  // not used
  // Either shelf-life field may come; the first that does is the one taken, but only a record
  // with bit 01 has a shelf life at all.
  int32_t firstField = 0;
  if (status[4] & kStatus5Field04) firstField = in.Bcd(2);
  if (status[4] & kStatus5ShelfLife) {
    const int32_t second = in.Bcd(2);
    if (!(status[4] & kStatus5Field04)) firstField = second;
  }
  const int32_t shelfLife = (status[4] & kStatus5ShelfLife) ? firstField : 0;
  const int32_t tareGrams = (status[2] & kStatus3Tare) ? in.Bcd(2) : 0;
  const int32_t message = (status[3] & kStatus4Message) ? in.Bcd(1) : 0;
  const uint8_t font = in.Byte();
  const std::string name1 = in.Text();
  std::string name2;
  if (in.Byte() != kEndOfText) {
    in.Byte();  // the font of the second line
    name2 = in.Text();
  }

  ware.SetPackageType(status[0] & 1);
  ware.SetPrice(price / 100.0);
  ware.SetGroupCode(group);
  ware.SetItemCode(itemCode);
  ware.SetShelfLife(shelfLife);
  ware.SetTare(tareGrams / 1000.0);
  ware.SetMessageNumber(message);
  ware.SetLabelFont(font);
  ware.SetName1(name1);
  ware.SetName2(name2);
}

TDIGI300_TCP::Totals TDIGI300_TCP::DecodeTotals(std::span<const uint8_t> data) {
  if (data.size() < kTotalWeightAt + 4) RaiseError(err::ReceiveError);
  Totals totals;
  totals.TotalPrice = BCDToInt(data.subspan(kTotalPriceAt, 4), 4) / 100.0;
  totals.Weight = BCDToInt(data.subspan(kTotalWeightAt, 4), 4) / 1000.0;
  return totals;
}

size_t TDIGI300_TCP::StatusTail(std::span<const uint8_t, kStatusSize> reply) {
  if (reply[0] != 0) RaiseError(err::UnknownHardwareError);
  const size_t length = static_cast<size_t>(reply[4]) << 8 | reply[5];
  if (length <= kStatusSize) return 0;
  if (length - kStatusSize > kMaxData) RaiseError(err::ReceiveError);
  return length - kStatusSize;
}

// --- the connection ---

// Made on first use, over the lines the driver object has handed over by then.
TClientSocket& TDIGI300_TCP::Client() {
  if (!Socket) {
    Socket = std::make_unique<TClientSocket>(Lines->MakeTcpLine());
    // Failures show as a connection that does not open or a transfer that moves nothing.
    Socket->SetOnError([](TErrorEvent, uint32_t& errorCode) { errorCode = 0; });
    Stream = std::make_unique<TWinSocketStream>(*Socket, StreamTimeOutMs);
  }
  return *Socket;
}

TWinSocketStream& TDIGI300_TCP::Line() {
  Client();
  return *Stream;
}

void TDIGI300_TCP::EnsureConnected() {
  TClientSocket& socket = Client();
  if (!socket.Connected()) TCPConnect(socket, ConnectTimeoutMs);
}

void TDIGI300_TCP::CloseIfConnected() {
  TClientSocket& socket = Client();
  if (socket.Connected()) socket.Close();
}

void TDIGI300_TCP::Prepare() {
  TClientSocket& socket = Client();
  if (socket.Connected() && !DropStale()) socket.Close();
  EnsureConnected();
}

// False when the scale has closed or dropped the connection, or never stops talking.
bool TDIGI300_TCP::DropStale() {
  TWinSocketStream& line = Line();
  for (int round = 0; round < kDiscardRounds; ++round) {
    int32_t n = 0;
    try {
      if (!line.WaitForData(0)) return true;
      line.SetTimeOut(0);
      n = line.Read(RxBuf.data(), static_cast<int32_t>(RxBuf.size()));
    } catch (const EWinSocketError&) {
      return false;
    }
    if (n <= 0) return false;
    LogWriteLevel("Discarded: " + BufToHex(RxBuf.data(), static_cast<size_t>(n), ' '), 1);
  }
  return false;
}

template <class Body>
void TDIGI300_TCP::Exchange(bool keep, Body body) {
  try {
    body();
  } catch (const std::exception&) {
    CloseIfConnected();
    throw;
  }
  if (!keep) CloseIfConnected();
}

int32_t TDIGI300_TCP::Send(const uint8_t* buffer, int32_t count) {
  TWinSocketStream& line = Line();
  line.SetTimeOut(StreamTimeOutMs);
  try {
    return line.Write(buffer, count);
  } catch (const EWinSocketError&) {
    return 0;
  }
}

// TCP splits replies: the pieces are gathered until the count has come or the time-out passed.
int32_t TDIGI300_TCP::Receive(uint8_t* buffer, int32_t count) {
  TWinSocketStream& line = Line();
  const uint64_t start = platform::Clock().Ticks();
  int32_t got = 0;
  while (got < count) {
    const uint64_t elapsed = ElapsedSince(start);
    if (elapsed >= StreamTimeOutMs) break;
    line.SetTimeOut(static_cast<uint32_t>(StreamTimeOutMs - elapsed));
    int32_t n = 0;
    try {
      n = line.Read(buffer + got, count - got);
    } catch (const EWinSocketError&) {
      break;
    }
    if (n <= 0) break;  // nothing within the time-out, or the scale has closed the connection
    got += n;
  }
  return got;
}

void TDIGI300_TCP::ReadAck(bool memoryFullCase) {
  if (Receive(&RxByte, 1) < 1) NoByte();
  if (RxByte == kAck) return;
  if (memoryFullCase && RxByte == kMemoryFull) RaiseError(err::ScaleMemoryFull);
  RaiseError(err::UnknownHardwareError, std::to_string(RxByte));
}

std::span<const uint8_t> TDIGI300_TCP::RequestRecord(uint8_t kind, int32_t plu, bool withAddition) {
  const auto request = ReadRequest(kind, plu);
  std::copy(request.begin(), request.end(), TxBuf.begin());
  if (Send(TxBuf.data(), static_cast<int32_t>(request.size())) < static_cast<int32_t>(request.size())) {
    NotSent(request.size());
  }
  if (Receive(&RxByte, 1) < 1) NoByte();
  if (RxByte != 0) BadPlu(withAddition);
  if (Receive(RxBuf.data(), kHeaderSize) < static_cast<int32_t>(kHeaderSize)) NotReceived(kHeaderSize);
  const auto header = std::span<const uint8_t, kHeaderSize>(RxBuf.data(), kHeaderSize);
  const size_t length = HeaderLength(header);
  if (length > kMaxData) RaiseError(err::ReceiveError);
  if (Receive(DataBuf.data(), static_cast<int32_t>(length)) < static_cast<int32_t>(length)) NotReceived(length);
  if (HeaderPLU(header) != plu) BadPlu(withAddition);
  return std::span<const uint8_t>(DataBuf.data(), length);
}

// --- operations ---

void TDIGI300_TCP::GetScaleAddress(std::string& s) {
  TClientSocket& socket = Client();
  if (socket.Host().empty()) {
    s = ScaleAddress;
  } else {
    s = socket.Host() + ":" + std::to_string(socket.Port());
  }
}

// The port written after ":" is not used: the scale's is 2000 plus its last octet. A new address
// leaves the switched-on flag as it was.
void TDIGI300_TCP::SetScaleAddress(const std::string& s) {
  TVNScale::SetScaleAddress(s);
  const size_t colon = s.find(':');
  const std::string host = colon == std::string::npos ? std::string() : s.substr(0, colon);
  std::string octet = host;
  for (int i = 0; i < 3; ++i) {
    const size_t dot = octet.find('.');
    if (dot != std::string::npos) octet.erase(0, dot + 1);
  }
  const int64_t port = kBasePort + static_cast<int64_t>(StrToInt(octet));
  // A port beyond 16 bits would reach another port.
  CheckField(port, 0, 0xFFFF, err::IllegalValue);
  TClientSocket& socket = Client();
  if (socket.Connected()) socket.Close();
  socket.SetHost(host);
  socket.SetPort(static_cast<uint16_t>(port));
}

void TDIGI300_TCP::ReadWeight(double& weight, double& unitPrice, double& totalPrice) {
  GetStatus();
  weight = 0;
  unitPrice = 0;
  totalPrice = 0;
}

void TDIGI300_TCP::WriteWare(TVNCustomWare& ware) {
  TVNCustomWareRec rec = ware.Rec();
  if (rec.Name1.empty()) rec.Name1 = std::to_string(rec.PLU);
  const Frame frame = EncodePLU(rec);
  if (ware.GetName1().empty()) ware.SetName1(rec.Name1);
  // Inside a batch the connection is the batch's: reopened when something closed or broke it.
  Exchange(Adding, [&] {
    Prepare();
    LogWriteLevel("Writing: " + BufToHex(frame, ' '), 1);
    if (Send(frame.data(), static_cast<int32_t>(frame.size())) < static_cast<int32_t>(frame.size())) {
      RaiseDriverError(std::to_string(frame.size()) + Ru(" байт записано"), DriverErrorCode(err::ScaleNotReady));
    }
    ReadAck(true);
  });
}

void TDIGI300_TCP::ReadWare(TVNCustomWare& ware) {
  const int32_t plu = ware.GetPLU();
  ReadRequest(kRecords, plu);  // a PLU whose key does not fit is refused before anything is sent
  LastPLU = plu;
  Exchange(InReport, [&] {
    Prepare();
    DecodePLU(RequestRecord(kRecords, plu, true), ware);
  });
  ware.SetModel(ModelNumber(kModelIndex));
}

// The totals of the PLU last read; a scale that cannot give them answers zeros, and the call
// succeeds.
void TDIGI300_TCP::ReadPLUTotal(int32_t plu, double& weight, double& totalPrice, int32_t& salesQuantity) {
  Prepare();
  salesQuantity = 0;
  try {
    const Totals totals = DecodeTotals(RequestRecord(kTotals, LastPLU, false));
    weight = totals.Weight;
    totalPrice = totals.TotalPrice;
  } catch (const Exception&) {
    weight = 0;
    totalPrice = 0;
    CloseIfConnected();
  }
  if (!InReport) CloseIfConnected();
}

void TDIGI300_TCP::WriteMessage(TVNCustomMessage& message) {
  const Frame frame = EncodeMessage(message);
  Exchange(false, [&] {
    Prepare();
    if (frame.empty()) return;
    if (Send(frame.data(), static_cast<int32_t>(frame.size())) < static_cast<int32_t>(frame.size())) {
      NotSent(frame.size());
    }
    ReadAck(true);
  });
}

void TDIGI300_TCP::ClearPLU() {
  Exchange(false, [&] {
    Prepare();
    TxBuf[0] = kClear;
    TxBuf[1] = kRecords;
    if (Send(TxBuf.data(), 2) < 2) NotSent(2);
    ReadAck(false);
  });
}

void TDIGI300_TCP::GetStatus() {
  Exchange(false, [&] {
    Prepare();
    const uint8_t request[] = {kRead, kStatus, 0, 0, 0, 0};
    std::copy(std::begin(request), std::end(request), TxBuf.begin());
    if (Send(TxBuf.data(), kStatusSize) < static_cast<int32_t>(kStatusSize)) NotSent(kStatusSize);
    if (Receive(RxBuf.data(), kStatusSize) < static_cast<int32_t>(kStatusSize)) NotReceived(kStatusSize);
    const size_t tail = StatusTail(std::span<const uint8_t, kStatusSize>(RxBuf.data(), kStatusSize));
    // The rest of the status record is not used: it is read within one time-out and dropped.
    if (Receive(DataBuf.data(), static_cast<int32_t>(tail)) < static_cast<int32_t>(tail)) NoByte();
  });
}

void TDIGI300_TCP::BeginReport() {
  TVNScale::BeginReport();
  EnsureConnected();
}

void TDIGI300_TCP::EndReport() {
  TVNScale::EndReport();
  CloseIfConnected();
}

void TDIGI300_TCP::BeginAdd() {
  TVNScale::BeginAdd();
  EnsureConnected();
}

void TDIGI300_TCP::EndAdd() {
  TVNScale::EndAdd();
  CloseIfConnected();
}

}  // namespace vnkm
