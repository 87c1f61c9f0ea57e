/*
 * Turns wares and messages into comma-separated lines, packs them into big-endian frames for the
 * scale, and decodes its read replies back into wares. A write builds its lines before it opens
 * the connection, so a bad value fails with nothing sent. Exchange closes the connection after the
 * work, and Prepare must open it before a send. Reads and writes also run under Attempts, which
 * repeats them after a transfer error; the clear and the status check do not. BeginReport fills
 * Cache_, from which ReadWare answers while WaresLoaded is set, and with Adding set WriteWare
 * queues into Wares for WriteWareList.
 */
#include "drivers/ishida/vnScale_ISHIDABC4000_TCP.h"

#include <algorithm>
#include <limits>

#include "comm/SocketClient.h"
#include "core/VN_Type.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/DriverRange.h"
#include "drivers/ishida/Type_ISHIDABC4000_TCP.h"
#include "platform/Clock.h"

namespace vnkm {
namespace {

// Bounds for price and tare after scaling: SetInt takes 32 bits, so a larger result has to be
// refused before the cast in PluLine.
constexpr int64_t kMinInt = std::numeric_limits<int32_t>::min();
constexpr int64_t kMaxInt = std::numeric_limits<int32_t>::max();
// The longest read reply: a block of the longest entries.
constexpr uint64_t kMaxReply =
    TISHIDABC4000_TCP::kHeadSize +
    TISHIDABC4000_TCP::kBlock * (TISHIDABC4000_TCP::kHeadSize + TISHIDABC4000_TCP::kMaxText);
// Enough reads to empty what a scale leaves on a kept connection; one that never stops sending is
// not kept.
constexpr int kDiscardRounds = 16;

// Indexed by the label font, so the order is part of the protocol. Entry 0 repeats entry 1, and a
// name written with font 0 therefore reads back as font 1.
const char* const kEscapes[] = {"\\x0D\\x01", "\\x0D\\x01", "\\x0D\\x03", "\\x0D\\x08", "\\x0D\\x1A",
                                "\\x0D\\x0A", "\\x0D\\x1B", "\\x0D\\x0D", "\\x0D$",      "\\x0D%",
                                "\\x0D\xF0",  "\\x0D\\x1D", "\\x0D\xF1",  "\\x0D\xF2",  "\\x0D\xF3"};

// High byte first, so 300 goes as 0x01 0x2C. Bits above the low 16 are dropped, and the caller
// must have checked the range.
void PutBe16(std::string& out, uint32_t v) {
  out += static_cast<char>(v >> 8 & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

void PutBe32(std::string& out, uint64_t v) {
  PutBe16(out, static_cast<uint32_t>(v >> 16 & 0xFFFF));
  PutBe16(out, static_cast<uint32_t>(v & 0xFFFF));
}

// The bytes are widened to unsigned before the shifts, so a high byte of 0x80 or more cannot end
// up in a sign bit.
uint32_t Be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }

// Eight bytes: the command, four zeros and the text length. The length has 16 bits, so a text of
// 65536 bytes would announce itself as 0; Fits keeps PLU and message lines below that.
std::string EntryHead(uint16_t command, size_t textLength) {
  std::string head;
  PutBe16(head, command);
  head.append(4, '\0');
  PutBe16(head, static_cast<uint32_t>(textLength));
  return head;
}

// The length counts this head too: a frame with one entry of two characters announces 8 + 8 + 2 =
// 18.
std::string FrameHead(uint16_t command, uint64_t length) {
  std::string head;
  PutBe16(head, command);
  head.append(2, '\0');
  PutBe32(head, length);
  return head;
}

// A line goes whole in one entry or not at all.
const std::string& Fits(const std::string& line) {
  CheckField(static_cast<int64_t>(line.size()), 0, TISHIDABC4000_TCP::kMaxText, err::IllegalValue);
  return line;
}

[[noreturn]] void NoSuchPlu(int32_t plu) { RaiseError(err::BadPlu, std::to_string(plu)); }

// These two codes are what Attempts repeats. A refusal by the scale, such as an unknown PLU, is an
// answer and would be the same the next time.
bool IsTransferError(const EDriverError& e) {
  return e.ErrorCode() == DriverErrorCode(err::TransmitError) || e.ErrorCode() == DriverErrorCode(err::ReceiveError);
}

}  // namespace

// The outputs are cleared before the field is read, so the field must not be a view into either of
// them. With font 1, "Milk" and "Fresh", the first escape fills positions 0 to 7 and the second
// marker is found at 12, so the first line is positions 0 to 11 and the second starts at 12.
void ISHIDASplitNames(std::string_view field, std::string& name1, std::string& name2) {
  name1.clear();
  name2.clear();
  auto find = [&](size_t from) {
    for (size_t at = from; at < field.size(); ++at) {
      if (field[at] == '\\' && ISHIDAEscapeLength(field.substr(at)) > 0) return at;
    }
    return std::string_view::npos;
  };
  const size_t p = find(0);
  if (p == std::string_view::npos) {
    name1 = field;
    return;
  }
  // The search resumes after the whole escape, not after the marker. The code of font 7 has the
  // same text as the marker, so a search from just behind the marker would take that code for the
  // start of the second line.
  const size_t q = find(p + ISHIDAEscapeLength(field.substr(p)));
  if (q == std::string_view::npos) {
    name1 = field.substr(p);
    return;
  }
  name1 = field.substr(p, q - p);
  const size_t r = find(q + ISHIDAEscapeLength(field.substr(q)));
  name2 = field.substr(q, r == std::string_view::npos ? std::string_view::npos : r - q);
}

TISHIDABC4000_TCP::TISHIDABC4000_TCP(TVN80* owner) : TVNScale(owner, "TISHIDABC4000_TCP") {}

TISHIDABC4000_TCP::~TISHIDABC4000_TCP() {
  Cache_.Clear();
  // The stream was built on the socket, so it is released before it.
  Close();
  Stream.reset();
  Socket.reset();
}

std::unique_ptr<TVNScale> TISHIDABC4000_TCP::Create(TVN80* owner) {
  return std::make_unique<TISHIDABC4000_TCP>(owner);
}

// --- the lines ---

std::string TISHIDABC4000_TCP::FontPrefix(int32_t code) {
  // The check also guards the table index. A font outside 0 to 14 gets the marker without a code,
  // which NameField then has to test for misreading.
  if (code < 0 || code > 14) return "\\x0D";
  return kEscapes[code];
}

// Builds the field, then splits and decodes it again to see whether the same names come back. With
// font 20 and the name "$5 ham" the marker stands directly before "$", which reads as the code of
// font 8 and leaves "5 ham"; the comparison fails and CheckField refuses font 20.
std::string TISHIDABC4000_TCP::NameField(int32_t font, const std::string& name1, const std::string& name2) {
  const std::string prefix = FontPrefix(font);
  std::string field = prefix + ISHIDAEscapeText(name1);
  if (!name2.empty()) field += prefix + ISHIDAEscapeText(name2);
  // Only the marker alone can be misread: by a name that begins as a font's code, or a first
  // line left empty before the second's marker.
  std::string line1, line2;
  ISHIDASplitNames(field, line1, line2);
  if (ISHIDAUnescapeText(ISHIDAStripFontPrefix(line1)) != name1 ||
      ISHIDAUnescapeText(ISHIDAStripFontPrefix(line2)) != name2) {
    CheckField(font, 0, 14, err::IllegalValue);
  }
  return field;
}

std::string TISHIDABC4000_TCP::MessageText(const TVNCustomMessage& message) {
  std::string text;
  for (int32_t i = 1; i <= kMessageLineCount; ++i) {
    const std::string line = message.GetLine(i);
    if (!line.empty()) text += FontPrefix(message.Font) + ISHIDAEscapeText(line);
  }
  return text;
}

// Price goes in hundredths and tare in thousandths: 12.34 becomes 1234 and 0.25 becomes 250. The
// price fills two fields, of which DecodePluLine reads back the first. Fields not set here go with
// the writer's default texts.
std::string TISHIDABC4000_TCP::PluLine(const TVNCustomWareRec& rec) {
  const auto price = static_cast<int32_t>(RoundToField(rec.Price, 100, kMinInt, kMaxInt, err::BadPrice));
  const auto tare = static_cast<int32_t>(RoundToField(rec.Tare, 1000, kMinInt, kMaxInt, err::IllegalValue));
  TISHIDA_Writer writer;
  writer.SetInt(ishida_field::PLU, rec.PLU);
  writer.SetInt(ishida_field::Format, 4);
  writer.SetInt(ishida_field::ShelfLife, rec.ShelfLife);
  writer.SetInt(ishida_field::GroupCode, rec.GroupCode);
  writer.SetInt(ishida_field::MessageNumber, rec.MessageNumber);
  writer.SetStr(ishida_field::Names, NameField(rec.LabelFont, rec.Name1, rec.Name2));
  writer.SetInt(ishida_field::PackageType, rec.PackageType);
  writer.SetInt(ishida_field::Price, price);
  writer.SetInt(ishida_field::PriceAgain, price);
  writer.SetInt(ishida_field::Tare, tare);
  writer.SetInt(ishida_field::ItemCode, rec.ItemCode);
  return Fits(writer.GetLine());
}

std::string TISHIDABC4000_TCP::MessageLine(const TVNCustomMessage& message) {
  TISHIDA_Writer writer;
  // Count limits GetLine to the number and the text; a message line has none of the further PLU
  // fields.
  writer.Count = 2;
  writer.SetInt(1, message.Number);
  writer.SetStr(2, MessageText(message));
  return Fits(writer.GetLine());
}

// The result is "0,", as GetLine puts a comma after the last field too.
std::string TISHIDABC4000_TCP::ClearLine() {
  TISHIDA_Writer writer;
  writer.Count = 1;
  writer.SetInt(1, 0);
  return writer.GetLine();
}

// Takes 64 bits because ReadRange computes the start of each block in 64 bits. PLU 250 gives
// "250,".
std::string TISHIDABC4000_TCP::ReadRequest(int64_t plu) { return std::to_string(plu) + ","; }

// The frame length is known once the body is built. SendCommand and SendBatch put the same bytes
// on the line in pieces, so a change of layout has to be made in all three.
std::string TISHIDABC4000_TCP::EncodeFrame(uint16_t command, const std::vector<std::string>& texts) {
  std::string body;
  for (const auto& text : texts) body += EntryHead(command, text.size()) + text;
  return FrameHead(command, kHeadSize + body.size()) + body;
}

// A line fails here when it has too few fields; a field that is not an integer reads as 0 and the
// record is still taken. The font comes from the first name line, and the escape of the second is
// dropped.
void TISHIDABC4000_TCP::DecodePluLine(std::string_view line, TVNCustomWare& ware) {
  TISHIDA_Reader reader;
  reader.SetText(line);
  if (reader.Count() < ishida_field::ItemCode) RaiseError(err::ReceiveError);
  std::string line1, line2;
  ISHIDASplitNames(reader.GetStr(ishida_field::Names), line1, line2);
  ware.SetPLU(reader.GetInt(ishida_field::PLU));
  ware.SetItemCode(reader.GetInt(ishida_field::ItemCode));
  ware.SetGroupCode(reader.GetInt(ishida_field::GroupCode));
  ware.SetMessageNumber(reader.GetInt(ishida_field::MessageNumber));
  ware.SetTare(reader.GetInt(ishida_field::Tare) / 1000.0);
  ware.SetPrice(reader.GetInt(ishida_field::Price) / 100.0);
  ware.SetPackageType(reader.GetInt(ishida_field::PackageType));
  ware.SetShelfLife(reader.GetInt(ishida_field::ShelfLife));
  ware.SetLabelFont(ISHIDAFontCodeOf(line1));
  // The escape is stripped before the text is unescaped. In the other order a backslash restored
  // from the name could join a marker without a code and be stripped as part of it.
  ware.SetName1(ISHIDAUnescapeText(ISHIDAStripFontPrefix(line1)));
  ware.SetName2(ISHIDAUnescapeText(ISHIDAStripFontPrefix(line2)));
}

// The status is the big-endian pair at bytes 18 and 19, so 0x27 0x13 is 10003 and reports the PLU
// as unknown. The PLU serves the error text alone; callers without one pass 0.
void TISHIDABC4000_TCP::CheckResult(const uint8_t (&result)[kResultSize], int32_t plu) {
  const uint32_t status = Be16(result + 18);
  if (status == 0) return;
  if (status == 10003 || status == 10004) NoSuchPlu(plu);
  RaiseDriverError(ErrorText(err::UnknownHardwareError) + " : " + std::to_string(status),
                   DriverErrorCode(err::UnknownHardwareError));
}

uint32_t TISHIDABC4000_TCP::ReplyRest(const uint8_t (&head)[kHeadSize]) {
  const uint32_t length = Be32(head + 4);
  // The lower bound keeps the subtraction below from wrapping to a huge count. A length of exactly
  // 8 is valid and means a reply without records.
  if (length < kHeadSize || length > kMaxReply) RaiseError(err::ReceiveError);
  return length - static_cast<uint32_t>(kHeadSize);
}

uint32_t TISHIDABC4000_TCP::EntryText(const uint8_t (&entryHead)[kHeadSize], uint32_t rest) {
  // Checked first so that rest - kHeadSize cannot wrap. With 50 bytes left, a text of up to 42
  // fits.
  if (rest < kHeadSize) RaiseError(err::ReceiveError);
  const uint32_t n = Be16(entryHead + 6);
  if (n > rest - kHeadSize) RaiseError(err::ReceiveError);
  return n;
}

// --- the connection ---

TClientSocket& TISHIDABC4000_TCP::Client() {
  // Socket and Stream are created together on first use and kept until the destructor, so a set
  // Socket means Stream is set as well. Closing the connection leaves both objects in place.
  if (!Socket) {
    Socket = std::make_unique<TClientSocket>(Lines->MakeTcpLine());
    Socket->SetOnError([](TErrorEvent, uint32_t& errorCode) { errorCode = 0; });
    Socket->SetPort(kPort);
    Stream = std::make_unique<TWinSocketStream>(*Socket, StreamTimeOutMs);
  }
  return *Socket;
}

TWinSocketStream& TISHIDABC4000_TCP::Line() {
  Client();
  // Set again on each call, because Prepare lowers the time-out to 0 while it empties the line and
  // StreamTimeOutMs may have changed since the stream was made.
  Stream->SetTimeOut(StreamTimeOutMs);
  return *Stream;
}

// On a kept connection, waiting bytes are read and thrown away so that they cannot be taken for
// the reply to the next command. The loop ends with the connection kept once nothing waits. A read
// without data, a socket error or bytes still waiting after 16 reads of up to 512 cause a close,
// and the second Connected test then opens a new one.
void TISHIDABC4000_TCP::Prepare() {
  TClientSocket& socket = Client();
  if (socket.Connected()) {
    TWinSocketStream& line = Line();
    bool usable = true;
    uint8_t scrap[512];
    for (int round = 0; usable; ++round) {
      try {
        if (!line.WaitForData(0)) break;
        line.SetTimeOut(0);
        usable = round < kDiscardRounds && line.Read(scrap, sizeof scrap) > 0;
      } catch (const EWinSocketError&) {
        usable = false;
      }
    }
    if (!usable) socket.Close();
  }
  if (!socket.Connected()) {
    TCPConnect(socket, kConnectWaitMs);
    socket.SetKeepAlive(true);
  }
}

void TISHIDABC4000_TCP::Close() {
  if (Socket && Socket->Connected()) Socket->Close();
}

template <class Body>
void TISHIDABC4000_TCP::Exchange(Body body) {
  try {
    body();
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

// Other errors than transfer errors leave at once, and a fifth transfer error is reported as
// ReceiveError even if it was a failed send. The body may run several times, so it must reset what
// it collects and call Prepare itself, since the connection is closed between attempts. Disconnect
// and Connect merely switch Enabled, which is true after a retry.
template <class Attempt>
void TISHIDABC4000_TCP::Attempts(Attempt attempt) {
  for (int i = 1; i <= kAttempts; ++i) {
    try {
      attempt();
      return;
    } catch (const EDriverError& e) {
      if (!IsTransferError(e)) throw;
      Disconnect();
      Connect();
      Close();
    }
  }
  RaiseError(err::ReceiveError);
}

void TISHIDABC4000_TCP::Send(const uint8_t* bytes, size_t count) {
  try {
    ProtectedWrite(Line(), bytes, static_cast<int32_t>(count));
  } catch (const EWinSocketError&) {
    // Socket errors become driver errors here and in Receive, as Attempts recognizes a failed
    // transfer by the driver's error code.
    RaiseError(err::TransmitError);
  }
}

void TISHIDABC4000_TCP::Receive(uint8_t* bytes, size_t count) {
  try {
    ProtectedRead(Line(), bytes, static_cast<int32_t>(count));
  } catch (const EWinSocketError&) {
    RaiseError(err::ReceiveError);
  }
}

void TISHIDABC4000_TCP::SendCommand(uint16_t command, const std::string& text) {
  const std::string head = FrameHead(command, 2 * kHeadSize + text.size()) + EntryHead(command, text.size());
  Send(reinterpret_cast<const uint8_t*>(head.data()), head.size());
  if (!text.empty()) Send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void TISHIDABC4000_TCP::SendBatch(uint16_t command, const std::vector<std::string>& texts) {
  // The total has to be summed beforehand because the frame head goes out before the entries.
  uint64_t length = kHeadSize;
  for (const auto& text : texts) length += kHeadSize + text.size();
  const std::string head = FrameHead(command, length);
  Send(reinterpret_cast<const uint8_t*>(head.data()), head.size());
  for (const auto& text : texts) {
    const std::string entry = EntryHead(command, text.size()) + text;
    Send(reinterpret_cast<const uint8_t*>(entry.data()), entry.size());
  }
  platform::Clock().Sleep(kBatchPauseMs);
}

void TISHIDABC4000_TCP::ReadResult(int32_t plu) {
  uint8_t result[kResultSize];
  Receive(result, kHeadSize);
  Receive(result + kHeadSize, kResultSize - kHeadSize);
  // The pause precedes the check so that it is also kept when CheckResult raises.
  platform::Clock().Sleep(kResultPauseMs);
  CheckResult(result, plu);
}

// Records go to take as they arrive, so a reply that breaks off has already delivered some;
// callers drop those when the attempt starts again. A nonzero status byte means a refusal: its
// remaining bytes are read off and BadPlu is raised, which is not retried.
template <class Take>
void TISHIDABC4000_TCP::ReadReply(Take take) {
  uint8_t head[kHeadSize];
  Receive(head, kHeadSize);
  uint32_t rest = ReplyRest(head);
  if (head[3] != 0) {
    // Only the rest of a refusal can be longer than one entry.
    if (rest > kMaxText) RaiseError(err::ReceiveError);
    std::string scrap(rest, '\0');
    if (rest > 0) Receive(reinterpret_cast<uint8_t*>(scrap.data()), rest);
    RaiseError(err::BadPlu);
  }
  std::string text;
  for (size_t entries = 0; rest > 0; ++entries) {
    // ReplyRest limits the bytes, not the records: many short entries would fit its limit, so the
    // count is checked here.
    if (entries == kBlock) RaiseError(err::ReceiveError);
    uint8_t entryHead[kHeadSize];
    // Tested before the read, since otherwise Receive would wait for a head that the frame does
    // not contain.
    if (rest < kHeadSize) RaiseError(err::ReceiveError);
    Receive(entryHead, kHeadSize);
    const uint32_t n = EntryText(entryHead, rest);
    // EntryText has made sure that this cannot go below zero. With 110 bytes left, texts of 42 and
    // 52 take 50 and 60, and the loop ends exactly at 0.
    rest -= static_cast<uint32_t>(kHeadSize) + n;
    text.assign(n, '\0');
    if (n > 0) Receive(reinterpret_cast<uint8_t*>(text.data()), n);
    auto ware = std::make_unique<TVNCustomWare>();
    DecodePluLine(text, *ware);
    take(std::move(ware));
    platform::Clock().Sleep(kRecordPauseMs);
  }
  platform::Clock().Sleep(kRecordPauseMs);
}

// The connection is opened even for an empty range. Clearing the cache here lets a retry start
// over without records from the broken attempt.
void TISHIDABC4000_TCP::ReadRange() {
  Prepare();
  Cache_.Clear();
  if (LastRecord < FirstRecord) return;
  const int64_t first = FirstRecord, last = LastRecord;
  // Rounded up in 64 bits, as the width of the range may not fit 32. PLUs 1 to 250 give (250 + 99)
  // / 100 = 3 requests, starting at 1, 101 and 201; records past 250 are dropped below.
  const int64_t requests = (last - first + 1 + static_cast<int64_t>(kBlock) - 1) / static_cast<int64_t>(kBlock);
  for (int64_t i = 0; i < requests; ++i) {
    Prepare();
    SendCommand(kRead, ReadRequest(first + i * static_cast<int64_t>(kBlock)));
    ReadReply([&](std::unique_ptr<TVNCustomWare> ware) {
      if (ware->GetPLU() >= first && ware->GetPLU() <= last) Cache_.Add(std::move(ware));
    });
  }
}

// --- operations ---

void TISHIDABC4000_TCP::GetScaleAddress(std::string& s) {
  TClientSocket& socket = Client();
  // An empty host means that no "host:port" text was set, so the text in ScaleAddress is given
  // back instead.
  if (socket.Host().empty()) {
    s = ScaleAddress;
  } else {
    s = socket.Host() + ":" + std::to_string(socket.Port());
  }
}

// The scale listens on its one port: a port in the text is not used.
void TISHIDABC4000_TCP::SetScaleAddress(const std::string& s) {
  TVNScale::SetScaleAddress(s);
  TClientSocket& socket = Client();
  if (Enabled) Close();
  const size_t colon = s.find(':');
  // "host:9000" is kept as "host" and reads back as "host:7061". A text without a colon leaves the
  // host empty.
  socket.SetHost(colon == std::string::npos ? std::string() : s.substr(0, colon));
  socket.SetPort(kPort);
  if (Enabled) Connect();
}

// Gives zeros for all three values, but GetStatus runs first, so a connection error is raised
// before they are set.
void TISHIDABC4000_TCP::ReadWeight(double& weight, double& unitPrice, double& totalPrice) {
  GetStatus();
  weight = 0;
  unitPrice = 0;
  totalPrice = 0;
}

// During a report the cache decides alone, and a PLU missing there is an error without asking the
// scale. Otherwise the reply may hold further records, of which the one with the wanted PLU is
// kept. Fields the line does not carry stay as they are in the ware.
void TISHIDABC4000_TCP::ReadWare(TVNCustomWare& ware) {
  const int32_t plu = ware.GetPLU();
  std::unique_ptr<TVNCustomWare> read;
  const TVNCustomWare* found = nullptr;
  if (WaresLoaded) {
    TVNCustomWare* cached = nullptr;
    if (!Cache_.Find(plu, cached)) NoSuchPlu(plu);
    found = cached;
  } else {
    Attempts([&] {
      Exchange([&] {
        Prepare();
        Cache_.Clear();
        read.reset();
        SendCommand(kRead, ReadRequest(plu));
        ReadReply([&](std::unique_ptr<TVNCustomWare> record) {
          if (record->GetPLU() == plu) read = std::move(record);
        });
      });
    });
    if (!read) NoSuchPlu(plu);
    found = read.get();
  }
  ware.SetPackageType(found->GetPackageType());
  ware.SetShelfLife(found->GetShelfLife());
  ware.SetItemCode(found->GetItemCode());
  ware.SetGroupCode(found->GetGroupCode());
  ware.SetMessageNumber(found->GetMessageNumber());
  ware.SetTare(found->GetTare());
  ware.SetPrice(found->GetPrice());
  ware.SetLabelFont(found->GetLabelFont());
  ware.SetName1(found->GetName1());
  ware.SetName2(found->GetName2());
  ware.SetModel(ModelNumber(kModelIndex));
}

void TISHIDABC4000_TCP::WriteWare(TVNCustomWare& ware) {
  const TVNCustomWareRec& rec = ware.Rec();
  // A record that cannot go is refused here, before it joins a batch.
  const std::string line = PluLine(rec);
  if (Adding) {
    // Copies the fields PluLine reads. A field added there must be added here too, or batches
    // would send its default.
    TVNCustomWareRec queued;
    queued.PLU = rec.PLU;
    queued.PackageType = rec.PackageType;
    queued.ShelfLife = rec.ShelfLife;
    queued.GroupCode = rec.GroupCode;
    queued.MessageNumber = rec.MessageNumber;
    queued.ItemCode = rec.ItemCode;
    queued.Tare = rec.Tare;
    queued.Price = rec.Price;
    queued.Name1 = rec.Name1;
    queued.Name2 = rec.Name2;
    queued.LabelFont = rec.LabelFont;
    Wares.Add(queued);
    // After a failed batch the list grows until EndAdd sends it all.
    if (Wares.Count() == static_cast<int32_t>(kBlock)) WriteWareList();
    return;
  }
  const int32_t plu = rec.PLU;
  Exchange([&] {
    // Outside Attempts, so an error in first opening the connection goes to the caller at once.
    // The Prepare inside reopens it after a failed attempt.
    Prepare();
    Attempts([&] {
      Prepare();
      SendCommand(kWrite, line);
      ReadResult(plu);
    });
  });
}

// Each line is built before the first group goes out, so one bad record stops the whole list. With
// 250 records the groups are 100, 100 and 50, each retried by itself. Wares is cleared after the
// last group succeeds; after a failure it stays whole, and the next call sends accepted groups
// again.
int32_t TISHIDABC4000_TCP::WriteWareList() {
  const int32_t count = Wares.Count();
  if (count == 0) return 0;
  std::vector<std::string> lines;
  std::vector<int32_t> plus;
  for (int32_t i = 0; i < count; ++i) {
    TVNCustomWareRec rec;
    Wares.Get(i, rec);
    lines.push_back(PluLine(rec));
    plus.push_back(rec.PLU);
  }
  Exchange([&] {
    Prepare();
    for (size_t from = 0; from < lines.size(); from += kBlock) {
      const size_t to = std::min(lines.size(), from + kBlock);
      const std::vector<std::string> group(lines.begin() + static_cast<std::ptrdiff_t>(from),
                                           lines.begin() + static_cast<std::ptrdiff_t>(to));
      Attempts([&] {
        Prepare();
        SendBatch(kWrite, group);
        // One result answers the whole group, so an error names the group's last PLU, whichever
        // record caused it.
        ReadResult(plus[to - 1]);
      });
    }
  });
  Wares.Clear();
  return count;
}

void TISHIDABC4000_TCP::WriteMessage(TVNCustomMessage& message) {
  const std::string line = MessageLine(message);
  Exchange([&] {
    Prepare();
    Attempts([&] {
      Prepare();
      SendCommand(kMessage, line);
      ReadResult(0);
    });
  });
}

// Gives zeros without contacting the scale.
void TISHIDABC4000_TCP::ReadPLUTotal(int32_t, double& weight, double& totalPrice, int32_t& salesQuantity) {
  weight = 0;
  totalPrice = 0;
  salesQuantity = 0;
}

// Sent once, without Attempts: a transfer error goes straight to the caller.
void TISHIDABC4000_TCP::ClearPLU() {
  const std::string line = ClearLine();
  Exchange([&] {
    Prepare();
    SendCommand(kClear, line);
    ReadResult(0);
  });
}

// No command is sent; a connection that opens is the whole test.
void TISHIDABC4000_TCP::GetStatus() {
  Exchange([&] { Prepare(); });
}

void TISHIDABC4000_TCP::BeginReport() {
  Attempts([&] { Exchange([&] { ReadRange(); }); });
  // Set after the range is complete, so a failed read does not make ReadWare answer from a partial
  // cache.
  WaresLoaded = true;
}

void TISHIDABC4000_TCP::EndReport() { WaresLoaded = false; }

}  // namespace vnkm
