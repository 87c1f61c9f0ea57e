/*
 * Talks to the scale in text requests made of tagged fields, each ended by ESC, and takes a reply
 * as complete once its QUIT field has ended. Writes are encoded and checked first, then run
 * Prepare and Request inside Exchange, which closes the connection after a failure and, outside a
 * batch, after success too. Reading works from a copy: BeginReport downloads the records into
 * Cache_, and ReadWare serves single wares from it without any traffic. ReadWare therefore needs a
 * completed BeginReport before it and is refused again after EndReport.
 */
#include "drivers/bizerba/vnScale_BIZERBA_TCP.h"

#include <limits>

#include "comm/SocketClient.h"
#include "core/VN_Type.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/DriverConvUtils.h"
#include "drivers/DriverRange.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "support/KdrLog.h"

namespace vnkm {
namespace {

constexpr int64_t kMaxInt = std::numeric_limits<int32_t>::max();
constexpr char kLf = '\x0A';
// The strings below are built from this one, so it has to stay above them: objects at namespace
// scope are initialised in the order of their definition.
const std::string kEscS(1, TBIZERBA_TCP::kEsc);
// The closing field of every request, and the end of a record of the fetch.
const std::string kEnd = "BLK " + kEscS;
const std::string kRecordHead = "PLST  " + kEscS;
const std::string kRecordEnd = "BLK 0" + kEscS;

std::string Ru(const char* utf8) { return platform::Utf8ToCp1251(utf8); }

[[noreturn]] void NotReady() { RaiseError(err::ScaleNotReady); }

uint64_t ElapsedSince(uint64_t start) {
  const uint64_t now = platform::Clock().Ticks();
  // A clock that steps back counts as no time passed; the unsigned difference would otherwise be
  // huge and end a wait at once.
  return now >= start ? now - start : 0;
}

std::string Field(const char* tag, const std::string& value) { return tag + value + kEscS; }

// Where the field of that tag begins, at the start of the text or right after an ESC.
size_t FindField(std::string_view text, std::string_view tag) {
  for (size_t at = text.find(tag); at != std::string_view::npos; at = text.find(tag, at + 1)) {
    // The ESC test keeps text inside a value from passing for a field: in a product name "TARA"
    // the tag's letters follow the E of PLTE, so the search goes on.
    if (at == 0 || text[at - 1] == TBIZERBA_TCP::kEsc) return at;
  }
  return std::string_view::npos;
}

// A number of a record: "0" in front, so an empty value is 0; anything else the conversion
// error.
int32_t Number(const std::optional<std::string>& value) {
  // A missing field counts like an empty one. A minus sign lands behind the 0, so "-5" becomes
  // "0-5" and fails.
  std::string text(1, '0');
  if (value) text.append(*value);
  return StrToInt(text);
}

// "@" and control characters as the line goes; the code page is changed after.
std::string Clean(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '@') {
      // "@" opens an escape on the line, so a literal one must travel as an escape itself.
      out += "@40";
    } else if (c >= 1 && c <= 31) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// "@40" back to "@"; other escapes stay as they came.
std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Each escape is turned back once and the result is not scanned again: "@400A" gives "@0A". At
    // the last character i + 1 equals the size, where substr returns an empty view instead of
    // throwing.
    if (text[i] == '@' && text.substr(i + 1, 2) == "40") {
      out += '@';
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

TBIZERBA_TCP::TBIZERBA_TCP(TVN80* owner) : TVNScale(owner, "TBIZERBA_TCP") {}

TBIZERBA_TCP::~TBIZERBA_TCP() {
  Cache_.Clear();
  if (Socket && Socket->Connected()) Socket->Close();
  Stream.reset();
  Socket.reset();
}

std::unique_ptr<TVNScale> TBIZERBA_TCP::Create(TVN80* owner) { return std::make_unique<TBIZERBA_TCP>(owner); }

// --- requests ---

std::string TBIZERBA_TCP::Eco1(int32_t itemCode, int32_t groupCode, int32_t packageType) {
  // Gives "0", two digits of group, five of item and five zeros, 13 characters in all: group 7
  // with item 123 is "0070012300000". Without a group the two digits come from the package type.
  // EncodePLU keeps the group to 99 and the item to 99999, since longer numbers would shift the
  // digits.
  std::string code = "0";
  if (groupCode != 0) {
    const std::string group = std::to_string(groupCode);
    if (group.size() < 2) code += '0';
    code += group;
  } else {
    code += packageType == 0 ? "01" : packageType == 1 ? "02" : "00";
  }
  const std::string item = std::to_string(itemCode);
  if (item.size() < 5) code.append(5 - item.size(), '0');
  return code + item + "00000";
}

std::string TBIZERBA_TCP::TextForm(const std::string& text) { return platform::Cp1251ToUtf8(Clean(text)); }

std::string TBIZERBA_TCP::NameForm(const std::string& name) {
  std::string text = TextForm(name);
  // The limit counts bytes of the UTF-8 form, where a Cyrillic letter takes two.
  if (text.size() <= kNameBytes) return text;
  size_t cut = kNameBytes;
  // Back to the first byte of the character the cut would split.
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

std::string TBIZERBA_TCP::EncodePLU(const TVNCustomWareRec& rec) {
  // The checks stand before any text is built, so a value out of range raises before the line is
  // touched.
  const auto plu = CheckField(rec.PLU, 1, kMaxInt, err::PluOutOfRange);
  // Price goes in hundredths and tare in thousandths: 12.34 is sent as 1234 and a tare of 0.25 as
  // 250. DecodeRecord divides by the same factors.
  const auto price = RoundToField(rec.Price, 100, 0, kMaxInt, err::BadPrice);
  const auto tare = RoundToField(rec.Tare, 1000, 0, kMaxInt, err::IllegalValue);
  const auto shelfLife = CheckField(rec.ShelfLife, 0, kMaxInt, err::BadShelfLife);
  const auto item = CheckField(rec.ItemCode, 0, kMaxInt, err::BadItemCode);
  // A group above 99 would lengthen the code and come back as another group and item.
  CheckField(rec.GroupCode, 0, 99, err::IllegalValue);
  const auto message = CheckField(rec.MessageNumber, 0, kMaxInt, err::BadMessageNumber);
  const auto package = CheckField(rec.PackageType, 0, kMaxInt, err::IllegalValue);

  std::string out = Field("PLST  ", "") + Field("S00", "") + Field("WALO0", "");
  out += Field("PNUM", std::to_string(plu));
  out += Field("GPR1", std::to_string(price));
  // The same price goes out under two tags; DecodeRecord reads back GPR1.
  out += Field("ESPR", std::to_string(price));
  out += Field("TARA", std::to_string(tare));
  out += Field("HBA1", std::to_string(shelfLife));
  // An item code of more than five digits does not fit the fixed layout, so the field is left out
  // rather than sent longer.
  if (item <= 99999) out += Field("ECO1", Eco1(rec.ItemCode, rec.GroupCode, rec.PackageType));
  out += Field("ALT1", std::to_string(message));
  out += Field("KLAR", std::to_string(package));
  std::string text = NameForm(rec.Name1);
  // Each name is cut to the limit by itself before they are joined. An empty second name adds no
  // line feed.
  if (!rec.Name2.empty()) text += kLf + NameForm(rec.Name2);
  out += Field("PLTE", text);
  return out + kEnd;
}

std::string TBIZERBA_TCP::EncodeMessage(const TVNCustomMessage& message) {
  const auto number = CheckField(message.Number, 0, kMaxInt, err::BadMessageNumber);
  std::string lines;
  for (int32_t i = 1; i <= kMessageLineCount; ++i) {
    // Empty lines keep their line feed, so the later ones stay in their places. Clean has already
    // removed line feeds inside a line, which leaves these as the separators.
    if (i > 1) lines += kLf;
    lines += Clean(message.GetLine(i));
  }
  return Field("ATST  ", "") + Field("S00", "") + Field("WALO0", "") + Field("ATNU", std::to_string(number)) +
         Field("ATTE", platform::Cp1251ToUtf8(lines)) + kEnd;
}

// Clearing and reading address the same PLST table and differ in the second field: L00 clears, H00
// asks. EncodePLU writes with S00.
std::string TBIZERBA_TCP::ClearRequest() { return Field("PLST  ", "") + Field("L00", "") + kEnd; }
std::string TBIZERBA_TCP::ReadRequest() { return Field("PLST  ", "") + Field("H00", "") + kEnd; }
std::string TBIZERBA_TCP::StatusRequest() { return Field("TEST  ", "") + Field("H00", "") + kEnd; }

// --- replies and records ---

std::optional<std::string> TBIZERBA_TCP::FieldValue(std::string_view text, std::string_view tag) {
  // An absent field gives nullopt and an empty one an empty string. A field without its closing
  // ESC runs to the end of the text.
  const size_t at = FindField(text, tag);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t from = at + tag.size();
  const size_t to = text.find(kEsc, from);
  return std::string(text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
}

// Gives the length of the text up to and including the ESC of QUIT, or 0 while the reply is
// unfinished. The ESC is required because a read may stop inside the number: "QUIT1" could still
// become "QUIT12".
size_t TBIZERBA_TCP::ReplyEnd(std::string_view text) {
  const size_t at = FindField(text, "QUIT");
  if (at == std::string_view::npos) return 0;
  const size_t esc = text.find(kEsc, at);
  return esc == std::string_view::npos ? 0 : esc + 1;
}

void TBIZERBA_TCP::CheckReply(std::string_view reply) {
  // Values that do not read as integers leave what was read so far, as the scale's own tools do.
  int32_t code = 0, level = 0;
  std::string text;
  try {
    code = StrToInt(FieldValue(reply, "QUIT").value_or(""));
    if (code > 0) {
      level = StrToInt(FieldValue(reply, "ELEV").value_or(""));
      text = FieldValue(reply, "ETEX").value_or("");
    }
  } catch (const Exception&) {
  }
  // Reached with 0 for success and also when QUIT did not read as a number.
  if (code == 0) return;
  const char* head = nullptr;
  // QUIT5 with ELEV20 raises "Error: " and the text of ETEX. A missing ELEV ends the reading above
  // with level 0, so the error is "Message: " without text. Levels other than these four raise
  // nothing.
  switch (level) {
    case 0: head = "Message: "; break;
    case 10: head = "Warning: "; break;
    case 20: head = "Error: "; break;
    case 30: head = "Fatal Error: "; break;
    default: return;
  }
  RaiseDriverError(head + platform::Utf8ToCp1251(text), DriverErrorCode(err::UnknownHardwareError));
}

void TBIZERBA_TCP::DecodeNames(std::string_view plte, std::string& name1, std::string& name2) {
  const std::string text = platform::Utf8ToCp1251(plte);
  // Split before "@40" turns back into "@": the text "@0A" in a name came as "@400A".
  size_t split = std::string::npos;
  // The bound keeps both digits after "@" inside the text.
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != '@' || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) continue;
    // The scale's line break arrives as "@0A": "Milk@0AFresh" splits at 4, leaving "Milk" in front
    // and "Fresh" from position 7.
    if (text.compare(i + 1, 2, "0A") == 0 || text.compare(i + 1, 2, "0a") == 0) {
      split = i;
      break;
    }
    // Steps over another escape as a whole, so the search resumes behind its two digits.
    i += 2;
  }
  if (split == std::string::npos) {
    name1 = Unescape(text);
    name2.clear();
  } else {
    name1 = Unescape(std::string_view(text).substr(0, split));
    name2 = Unescape(std::string_view(text).substr(split + 3));
  }
}

void TBIZERBA_TCP::DecodeRecord(std::string_view record, TVNCustomWare& ware) {
  // The fields are converted before the first setter runs, so a record with an unreadable number
  // leaves the ware untouched.
  const int32_t plu = Number(FieldValue(record, "PNUM"));
  const int32_t price = Number(FieldValue(record, "GPR1"));
  const int32_t tare = Number(FieldValue(record, "TARA"));
  const int32_t shelfLife = Number(FieldValue(record, "HBA1"));
  int32_t group = 0, item = 0;
  // The scale gives the code back without its leading "0": the prefix, then the item code.
  if (const auto code = FieldValue(record, "ECO1")) {
    // "0070012300000" comes back as "070012300000": the first two characters give group 7 and the
    // next five item 123.
    group = Number(code->substr(0, 2));
    // The size test matters for a code shorter than two characters, where substr(2) would throw.
    item = Number(code->size() > 2 ? code->substr(2, 5) : std::string());
  }
  const int32_t message = Number(FieldValue(record, "ALT1"));
  const int32_t package = Number(FieldValue(record, "KLAR"));
  std::string name1, name2;
  DecodeNames(FieldValue(record, "PLTE").value_or(""), name1, name2);

  ware.SetPLU(plu);
  ware.SetPrice(price / 100.0);
  ware.SetTare(tare / 1000.0);
  ware.SetShelfLife(shelfLife);
  ware.SetGroupCode(group);
  ware.SetItemCode(item);
  ware.SetMessageNumber(message);
  ware.SetPackageType(package);
  ware.SetName1(name1);
  ware.SetName2(name2);
}

// --- the connection ---

TClientSocket& TBIZERBA_TCP::Client() {
  if (!Socket) {
    Socket = std::make_unique<TClientSocket>(Lines->MakeTcpLine());
    // The event's error code is cleared so that a failed connection is reported by TCPConnect in
    // Open.
    Socket->SetOnError([](TErrorEvent, uint32_t& errorCode) { errorCode = 0; });
    Stream = std::make_unique<TWinSocketStream>(*Socket, ReplyTimeOutMs);
  }
  return *Socket;
}

TWinSocketStream& TBIZERBA_TCP::Line() {
  Client();
  return *Stream;
}

void TBIZERBA_TCP::Open() {
  TClientSocket& socket = Client();
  // An open connection is left as it is, so Prepare can call this inside a batch without losing
  // the batch's line.
  if (!socket.Connected()) TCPConnect(socket, ConnectTimeoutMs);
}

void TBIZERBA_TCP::Close() {
  // Does nothing before the socket exists, so Exchange may call it when the failure came earlier
  // than that.
  if (Socket && Socket->Connected()) Socket->Close();
}

void TBIZERBA_TCP::Prepare() {
  TClientSocket& socket = Client();
  // Bytes left from an earlier reply would be read as the answer to the coming request, so an open
  // line is emptied first.
  if (socket.Connected()) {
    TWinSocketStream& line = Line();
    bool usable = true;
    char scrap[512];
    // Enough rounds to empty what a scale leaves; one that never stops gets a new connection.
    for (int round = 0; round < 16; ++round) {
      try {
        // Nothing waiting means the line is quiet and can be used.
        if (!line.WaitForData(0)) break;
        line.SetTimeOut(0);
        // Reported ready yet giving no bytes means the scale has closed the connection.
        if (line.Read(scrap, sizeof scrap) <= 0) usable = false;
      } catch (const EWinSocketError&) {
        usable = false;
      }
      if (!usable) break;
      // Sixteen reads of up to 512 bytes clear at most 8192; a line still delivering in the last
      // round is replaced.
      if (round == 15) usable = false;
    }
    if (!usable) socket.Close();
  }
  Open();
}

// A failure closes the connection even when keep is set, so a late reply cannot reach the next
// request; within a batch the next Prepare opens a new one. The caller gets the original
// exception.
template <class Body>
void TBIZERBA_TCP::Exchange(bool keep, Body body) {
  try {
    body();
  } catch (const std::exception&) {
    Close();
    throw;
  }
  if (!keep) Close();
}

void TBIZERBA_TCP::SendText(const std::string& request) {
  TWinSocketStream& line = Line();
  line.SetTimeOut(ReplyTimeOutMs);
  int32_t written = 0;
  try {
    written = line.Write(request.data(), static_cast<int32_t>(request.size()));
  } catch (const EWinSocketError&) {
    // A broken write counts as nothing written and raises the same error as a short one, with the
    // number of bytes in its text.
    written = 0;
  }
  if (written < static_cast<int32_t>(request.size())) {
    RaiseDriverError(std::to_string(written) + Ru(" байт записано"), DriverErrorCode(err::ScaleNotReady));
  }
}

std::string TBIZERBA_TCP::ReceiveReply() {
  TWinSocketStream& line = Line();
  const uint64_t start = platform::Clock().Ticks();
  std::string reply;
  char piece[4096];
  while (ReplyEnd(reply) == 0) {
    const uint64_t elapsed = ElapsedSince(start);
    // The time-out covers the whole reply, not each piece: with a limit of 4000 ms and 1500 gone,
    // the next read may wait 2500. The test also keeps the subtraction below from going under
    // zero.
    if (elapsed >= ReplyTimeOutMs || reply.size() > kMaxReply) NotReady();
    line.SetTimeOut(static_cast<uint32_t>(ReplyTimeOutMs - elapsed));
    int32_t n = 0;
    try {
      n = line.Read(piece, sizeof piece);
    } catch (const EWinSocketError&) {
      NotReady();
    }
    if (n <= 0) NotReady();  // nothing within the time-out, or the scale has closed
    reply.append(piece, static_cast<size_t>(n));
  }
  return reply;
}

void TBIZERBA_TCP::Request(const std::string& request, bool check) {
  SendText(request);
  const std::string reply = ReceiveReply();
  if (check) CheckReply(reply);
}

// Works through the front of the received text and returns how many bytes it used up, which the
// caller then removes. Complete records go into the cache, a complete closing reply sets closed,
// and an unfinished piece at the end is left for the next read.
size_t TBIZERBA_TCP::TakeRecords(std::string_view rest, TVNWaresKM& cache, bool& closed) {
  closed = false;
  size_t taken = 0;
  for (;;) {
    const std::string_view at = rest.substr(taken);
    if (at.substr(0, kRecordHead.size()) == kRecordHead) {
      const size_t end = at.find(kRecordEnd);
      // The search starts behind this record's own head, so a hit is the next record. If that
      // comes before this one's end mark, the end was lost and the two would otherwise be read as
      // one.
      const size_t next = at.find(kRecordHead, kRecordHead.size());
      if (next != std::string_view::npos && (end == std::string_view::npos || next < end)) {
        RaiseError(err::ReceiveError);  // a record without its end
      }
      if (end == std::string_view::npos) {
        if (ReplyEnd(at) != 0) RaiseError(err::ReceiveError);  // the closing reply came first
        // The record is merely cut off by the read; its rest is still to come.
        return taken;
      }
      auto ware = std::make_unique<TVNCustomWare>();
      DecodeRecord(at.substr(0, end + kRecordEnd.size()), *ware);
      // Records added here stay in the cache if a later one fails. BeginReport has lowered
      // WaresLoaded by then, so ReadWare does not serve them.
      cache.Add(std::move(ware));
      taken += end + kRecordEnd.size();
      continue;
    }
    if (const size_t replyEnd = ReplyEnd(at)) {
      // A closing reply that reports an error raises here, so the download fails although its
      // records came through.
      CheckReply(at.substr(0, replyEnd));
      closed = true;
      return taken + replyEnd;
    }
    if (at.find(kRecordHead) != std::string_view::npos) {
      RaiseError(err::ReceiveError);  // bytes before a record that belong to none
    }
    // Neither a whole head nor a whole reply yet: a head split between two reads waits here for
    // its second half.
    return taken;
  }
}

// The records up to the closing reply. The read ends with the closing reply, or fails: silence or
// a hang-up before it, too much, or too long.
void TBIZERBA_TCP::DownloadPLUs() {
  Cache_.Clear();
  SendText(ReadRequest());
  TWinSocketStream& line = Line();
  const uint64_t start = platform::Clock().Ticks();
  std::string buffer;
  size_t received = 0;
  char piece[16384];
  for (;;) {
    bool closed = false;
    // The first pass meets an empty buffer and takes nothing. After that the used part is removed,
    // so a record spread over several reads grows at the front until it is complete.
    buffer.erase(0, TakeRecords(buffer, Cache_, closed));
    if (closed) return;
    // A record or the closing reply is short: this much without either is neither.
    if (buffer.size() > kMaxReply) RaiseError(err::ReceiveError);
    // ReplyTimeOutMs limits each silence, so these two bounds are what ends a download that keeps
    // sending: one on the total time, one on the total bytes.
    if (ElapsedSince(start) >= ReportDeadlineMs || received >= MaxReport) RaiseError(err::ReceiveError);
    line.SetTimeOut(ReplyTimeOutMs);
    int32_t n = 0;
    try {
      n = line.Read(piece, sizeof piece);
    } catch (const EWinSocketError&) {
      NotReady();
    }
    if (n <= 0) NotReady();
    buffer.append(piece, static_cast<size_t>(n));
    received += static_cast<size_t>(n);
  }
}

// --- operations ---

void TBIZERBA_TCP::GetScaleAddress(std::string& s) {
  TClientSocket& socket = Client();
  if (socket.Host().empty()) {
    s = ScaleAddress;
  } else {
    s = socket.Host() + ":" + std::to_string(socket.Port());
  }
}

void TBIZERBA_TCP::SetScaleAddress(const std::string& s) {
  TVNScale::SetScaleAddress(s);
  const size_t colon = s.find(':');
  const std::string host = colon == std::string::npos ? std::string() : s.substr(0, colon);
  // The text must hold a colon and a numeric port: without them the conversion fails and the
  // socket keeps its host and port.
  const int64_t port = StrToInt(colon == std::string::npos ? std::string() : s.substr(colon + 1));
  // A port beyond 16 bits would reach another port.
  CheckField(port, 0, 0xFFFF, err::IllegalValue);
  TClientSocket& socket = Client();
  // The connection to the old address is closed and not reopened here; the Prepare of the next
  // exchange connects to the new one.
  if (socket.Connected()) socket.Close();
  socket.SetHost(host);
  socket.SetPort(static_cast<uint16_t>(port));
}

void TBIZERBA_TCP::ReadWeight(double& weight, double& unitPrice, double& totalPrice) {
  // The scale is asked only whether it replies; the three results are then zero.
  GetStatus();
  weight = 0;
  unitPrice = 0;
  totalPrice = 0;
}

void TBIZERBA_TCP::ReadWare(TVNCustomWare& ware) {
  if (!WaresLoaded) RaiseError(err::WrongSequence);
  TVNCustomWare* found = nullptr;
  const int32_t plu = ware.GetPLU();
  // The PLU is the search key and is not copied. A number the download did not bring raises an
  // error that names it.
  if (!Cache_.Find(plu, found)) {
    RaiseDriverError(ErrorText(err::BadPlu) + " (" + std::to_string(plu) + ")", DriverErrorCode(err::BadPlu));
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
  ware.SetExtraCode(found->GetExtraCode());
  ware.SetExtraText(found->GetExtraText());
  ware.SetModel(ModelNumber(kModelIndex));
}

void TBIZERBA_TCP::WriteWare(TVNCustomWare& ware) {
  // Encoded outside Exchange, so a ware with a bad field raises without closing the connection of
  // a running batch.
  const std::string request = EncodePLU(ware.Rec());
  Exchange(Adding, [&] {
    Prepare();
    Request(request, true);
  });
}

void TBIZERBA_TCP::WriteMessage(TVNCustomMessage& message) {
  const std::string request = EncodeMessage(message);
  Exchange(Adding, [&] {
    Prepare();
    Request(request, true);
  });
}

void TBIZERBA_TCP::GetDeviceMetrics(int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&,
                                    std::u16string&) {
  RaiseError(err::NotSupported);
}

// Inside a batch these keep the batch's connection.
void TBIZERBA_TCP::ClearPLU() {
  Exchange(Adding, [&] {
    Prepare();
    Request(ClearRequest(), true);
  });
}

// The value of QUIT is not looked at: a reply is all the status asks for.
void TBIZERBA_TCP::GetStatus() {
  Exchange(Adding, [&] {
    Prepare();
    Request(StatusRequest(), false);
  });
}

void TBIZERBA_TCP::BeginReport() {
  // Lowered first and raised only after the download has finished, so after a failed one ReadWare
  // refuses instead of answering from an old or partial cache.
  WaresLoaded = false;
  Exchange(Adding, [&] {
    Prepare();
    DownloadPLUs();
  });
  WaresLoaded = true;
}

// The records stay in the cache until the next download clears it, but ReadWare no longer serves
// them.
void TBIZERBA_TCP::EndReport() { WaresLoaded = false; }

void TBIZERBA_TCP::Disconnect() {
  Enabled = false;
  // Nothing is sent to the scale before the connection closes.
  Close();
}

void TBIZERBA_TCP::BeginAdd() {
  TVNScale::BeginAdd();
  // Opened ahead of the first record, so an unreachable scale shows at the start of the batch. If
  // a failed write closes this connection, the next write opens another.
  Open();
}

void TBIZERBA_TCP::EndAdd() {
  TVNScale::EndAdd();
  // Ends the connection that the batch's exchanges left open.
  Close();
}

}  // namespace vnkm
