/*
 * Plays a label scale towards a driver: takes framed requests, keeps the goods and message lines
 * they carry, and answers with a status or with the lines asked for. ServeOne reads a frame's head
 * and entries and refuses broken framing itself; a well-formed frame goes to Serve, which judges
 * the text, changes the maps and answers. Lines are stored as text, so PluRecord, MessageText and
 * Describe decode them anew on each call. The serving thread and outside callers share the maps
 * and the arrival log under stateMutex_, which is released before a reply is sent.
 */
#include "emulators/ishida/IshidaEmulator.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/CodePage.h"

namespace vnkm::emu {
namespace {

using Clock = std::chrono::steady_clock;

// Frame and entry heads are both this long: a frame head ends in a 32-bit length that counts the
// head itself, an entry head in a 16-bit length that counts only the text after it.
constexpr size_t kHeadSize = 8;
constexpr size_t kMaxText = 65535;
// The longest frame the scale reads: a full batch of the longest texts.
constexpr uint64_t kMaxFrame = kHeadSize + IshidaEmulator::kBlock * (kHeadSize + kMaxText);
constexpr size_t kDrainChunk = 65536;
constexpr char kCr = '\x0D';

// The code is two raw bytes with no terminator, and the one for clear begins with a zero byte, so
// it has to be copied and compared with an explicit length of 2.
struct Kind {
  const char* request;
  char code[2];
  size_t maxEntries;
};
constexpr Kind kKinds[] = {
    {"clear", {'\x00', '\x01'}, 1},
    {"write", {'\x10', '\x01'}, IshidaEmulator::kBlock},
    {"message", {'\x10', '\x03'}, 1},
    {"read", {'\x20', '\x01'}, 1},
};

// The label fonts by the byte that follows a CR; the font's number is its place, from 1.
constexpr unsigned char kFontBytes[] = {0x01, 0x03, 0x08, 0x1A, 0x0A, 0x1B, 0x0D,
                                        '$',  '%',  0xF0, 0x1D, 0xF1, 0xF2, 0xF3};
// How a driver writes each font's byte after the marker: text where it is a control byte.
const char* const kFontTexts[] = {"\\x01", "\\x03", "\\x08", "\\x1A", "\\x0A", "\\x1B", "\\x0D",
                                  "$",     "%",     "\xF0",  "\\x1D", "\xF1",  "\xF2",  "\xF3"};

// The default texts of the 89 fields, field 1 first.
const std::vector<std::string>& Defaults() {
  // Built once, on the first call. Fields are numbered from 1, hence the -1 in each index; those
  // not set here stay empty, which Wide reads as 0.
  static const std::vector<std::string> defaults = [] {
    std::vector<std::string> d(IshidaEmulator::kPluFields);
    for (int f : {2,  4,  6,  10, 11, 12, 18, 19, 24, 25, 29, 30, 31, 32, 36, 43, 46, 47, 48, 49, 51, 52,
                  53, 54, 55, 58, 59, 60, 61, 62, 67, 68, 70, 71, 72, 74, 76, 77, 79, 86, 87, 88, 89})
      d[f - 1] = "0";
    d[3 - 1] = "4";
    d[8 - 1] = "2";
    d[13 - 1] = "1000";
    d[57 - 1] = "1";
    return d;
  }();
  return defaults;
}

std::string Be16(size_t v) { return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }
std::string Be32(uint64_t v) { return Be16(v >> 16 & 0xFFFF) + Be16(v & 0xFFFF); }
// The casts to uint8_t keep a byte of 80 or above from being sign-extended: 01 F4 gives 500.
uint32_t GetBe16(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 8 | static_cast<uint8_t>(s[at + 1]);
}
uint32_t GetBe32(const std::string& s, size_t at) { return GetBe16(s, at) << 16 | GetBe16(s, at + 2); }

bool AllZero(const std::string& s, size_t at, size_t count) {
  return s.compare(at, count, std::string(count, '\0')) == 0;
}

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// The quoted flag outlives the quotes because the two forms are not equal: 0 is a number, while
// "0" is a text that Wide and the clear request turn down.
struct Field {
  std::string text;
  bool quoted = false;
};

bool IsNumber(const std::string& t) {
  size_t digits = !t.empty() && t[0] == '-' ? 1 : 0;
  if (digits == t.size()) return false;
  for (size_t i = digits; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

// A comma closes every field, the last one included: 5, is one field, 5 without the comma does not
// read, and an empty line gives no fields at all. Inside quotes a doubled quote stands for one, so
// "a""b", reads a"b; after the closing quote only a comma may follow. An unquoted field must be
// empty or a whole number.
std::optional<std::vector<Field>> Split(const std::string& line) {
  std::vector<Field> fields;
  size_t i = 0;
  while (i < line.size()) {
    Field f;
    if (line[i] == '"') {
      f.quoted = true;
      for (++i;; ++i) {
        if (i >= line.size()) return std::nullopt;
        if (line[i] != '"') {
          f.text += line[i];
        } else if (i + 1 < line.size() && line[i + 1] == '"') {
          f.text += '"';
          ++i;
        } else {
          ++i;
          break;
        }
      }
    } else {
      while (i < line.size() && line[i] != ',') f.text += line[i++];
      if (!f.text.empty() && !IsNumber(f.text)) return std::nullopt;
    }
    if (i >= line.size() || line[i] != ',') return std::nullopt;
    ++i;
    fields.push_back(std::move(f));
  }
  return fields;
}

// A number field: empty reads 0; a text or a number beyond 32 bits does not read.
std::optional<int64_t> Wide(const Field& f) {
  if (f.quoted) return std::nullopt;
  if (f.text.empty()) return 0;
  bool negative = f.text[0] == '-';
  int64_t v = 0;
  for (size_t i = negative ? 1 : 0; i < f.text.size(); ++i) {
    // The cap applied after each digit keeps this product far below the 64-bit limit, however many
    // digits come. A capped value still lies outside 32 bits, so Int refuses it and NumberStatus
    // can report it as too high.
    v = v * 10 + (f.text[i] - '0');
    // Past the widest number anyone asks about: it stays too large.
    if (v > int64_t{1} << 40) v = int64_t{1} << 40;
  }
  return negative ? -v : v;
}

std::optional<int32_t> Int(const Field& f) {
  auto v = Wide(f);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*v);
}

// The status of a PLU or message number field.
uint16_t NumberStatus(const Field& f) {
  auto v = Wide(f);
  // Empty is tested apart because Wide reads it as 0, which would come out as too low; a missing
  // number is a refused line instead.
  if (!v || f.text.empty()) return IshidaEmulator::kLineRefused;
  if (*v < 1) return IshidaEmulator::kNumberTooLow;
  if (*v > IshidaEmulator::kTopNumber) return IshidaEmulator::kNumberTooHigh;
  return IshidaEmulator::kDone;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns each \x and two hex digits into one byte in a single pass, so bytes it produces are not
// looked at again. A backslash without two hex digits behind it stays as text.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        HexDigit(text[i + 2]) >= 0 && HexDigit(text[i + 3]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 2]) << 4 | HexDigit(text[i + 3]));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string Shown(const std::string& cp1251) { return platform::Cp1251ToUtf8(cp1251); }

std::string ShownLines(const std::vector<IshidaEmulator::Line>& lines) {
  std::string out;
  for (const auto& l : lines) out += " [font " + std::to_string(l.font) + "] \"" + Shown(l.text) + "\"";
  return out;
}

}  // namespace

std::string IshidaEmulator::Command(const std::string& request) {
  for (const auto& k : kKinds)
    if (request == k.request) return std::string(k.code, 2);
  return {};
}

// An entry is the code, four zeros, a 16-bit text length and the text. A read of "5," has an entry
// of 8 + 2 bytes, so the frame length is 18: 20 01 00 00 00 00 00 12, then 20 01 00 00 00 00 00 02
// and the text.
std::string IshidaEmulator::EncodeFrame(const std::string& request, const std::vector<std::string>& entries) {
  std::string code = Command(request);
  std::string body;
  for (const auto& e : entries) body += code + std::string(4, '\0') + Be16(e.size()) + e;
  return code + std::string(2, '\0') + Be32(kHeadSize + body.size()) + body;
}

std::string IshidaEmulator::EncodeResult(const std::string& request, uint16_t status) {
  std::string code = Command(request);
  // Two zeros hold the place of an unknown code, so the offsets stay fixed and ServeOne can put
  // the received code over bytes 0 and 8.
  if (code.empty()) code.assign(2, '\0');
  return code + std::string(2, '\0') + Be32(kResultSize) + code + std::string(8, '\0') + Be16(status);
}

// The status is the single byte at offset 3 of the head, unlike a result, where it is the last 16
// bits. With no lines the reply is the head alone, with length 8.
std::string IshidaEmulator::EncodeReadReply(uint8_t status, const std::vector<std::string>& lines) {
  std::string code = Command("read");
  std::string body;
  for (const auto& l : lines) body += code + std::string(4, '\0') + Be16(l.size()) + l;
  return code + '\0' + static_cast<char>(status) + Be32(kHeadSize + body.size()) + body;
}

std::optional<std::vector<std::string>> IshidaEmulator::Fields(const std::string& line) {
  auto fields = Split(line);
  if (!fields) return std::nullopt;
  std::vector<std::string> texts;
  for (auto& f : *fields) texts.push_back(std::move(f.text));
  return texts;
}

// Gives the marker as the four characters \x0D, not as a raw CR, followed by the font's text: font
// 8 gives \x0D$. Font 0 counts as 1, and a number outside 0 to 14 gives the marker alone.
std::string IshidaEmulator::Escape(int font) {
  std::string escape = "\\x0D";
  if (font == 0) font = 1;
  if (font >= 1 && font <= 14) escape += kFontTexts[font - 1];
  return escape;
}

std::string IshidaEmulator::EncodeLines(const std::vector<Line>& lines) {
  std::string out;
  for (const auto& l : lines) out += Escape(l.font) + l.text;
  return out;
}

std::vector<IshidaEmulator::Line> IshidaEmulator::DecodeLines(const std::string& text) {
  // Unescaping comes first, so a marker or font byte sent raw and one sent as \x text read the
  // same.
  std::string bytes = Unescape(text);
  std::vector<Line> lines;
  for (size_t i = 0; i < bytes.size();) {
    if (bytes[i] != kCr) {
      // Text ahead of the first marker still needs a line to go into; it gets one with the default
      // font.
      if (lines.empty()) lines.emplace_back();
      lines.back().text += bytes[i++];
      continue;
    }
    Line line;
    ++i;
    // At most one byte after the CR is taken as the font; an unlisted byte is left to begin the
    // line's text. Since 0D is itself font 7, two CRs in a row open one line in font 7, not two
    // lines.
    for (int f = 0; i < bytes.size() && f < 14; ++f) {
      if (static_cast<unsigned char>(bytes[i]) == kFontBytes[f]) {
        line.font = f + 1;
        ++i;
        break;
      }
    }
    lines.push_back(line);
  }
  return lines;
}

std::string IshidaEmulator::EncodePlu(const Plu& p) {
  std::vector<std::string> f = Defaults();
  auto set = [&](int field, int32_t v) { f[field - 1] = std::to_string(v); };
  set(1, p.plu);
  set(10, p.shelfLife);
  set(25, p.group);
  set(29, p.message);
  f[50 - 1] = Quote(EncodeLines(p.names));
  set(51, p.packageType);
  set(52, p.price);
  set(53, p.price);
  set(62, p.tare);
  set(71, p.itemCode);
  std::string line;
  // The comma goes after the last field too, or Split would refuse the line.
  for (const auto& t : f) line += t + ",";
  return line;
}

std::optional<IshidaEmulator::Plu> IshidaEmulator::DecodePlu(const std::string& line, uint16_t* status) {
  uint16_t ignored = 0;
  uint16_t& result = status ? *status : ignored;
  // The refusal is set ahead of the checks so that each early return reports it. The number is
  // judged last: a line with both a bad field and a number out of range is therefore refused as a
  // line, not as too low or too high.
  result = kLineRefused;
  auto fields = Split(line);
  if (!fields || fields->size() != kPluFields) return std::nullopt;
  const auto& f = *fields;
  Plu p;
  for (auto [field, to] : {std::pair{10, &p.shelfLife}, {25, &p.group}, {29, &p.message}, {51, &p.packageType},
                           {52, &p.price}, {62, &p.tare}, {71, &p.itemCode}}) {
    auto v = Int(f[field - 1]);
    if (!v) return std::nullopt;
    *to = *v;
  }
  // The second price only has to read as a number; its value is dropped, and the record takes its
  // price from field 52.
  if (!Int(f[53 - 1])) return std::nullopt;
  if (!f[50 - 1].quoted && !f[50 - 1].text.empty()) return std::nullopt;
  p.names = DecodeLines(f[50 - 1].text);
  result = NumberStatus(f[0]);
  if (result != kDone) return std::nullopt;
  // NumberStatus has just shown the number to be between 1 and kTopNumber, so Int has a value
  // here.
  p.plu = *Int(f[0]);
  return p;
}

std::string IshidaEmulator::EncodeMessage(const Message& m) {
  return std::to_string(m.number) + "," + Quote(EncodeLines(m.lines)) + ",";
}

std::optional<IshidaEmulator::Message> IshidaEmulator::DecodeMessage(const std::string& line, uint16_t* status) {
  uint16_t ignored = 0;
  uint16_t& result = status ? *status : ignored;
  result = kLineRefused;
  auto fields = Split(line);
  // The text must be quoted or empty; a bare number in its place refuses the line.
  if (!fields || fields->size() != 2 || (!(*fields)[1].quoted && !(*fields)[1].text.empty())) return std::nullopt;
  result = NumberStatus((*fields)[0]);
  if (result != kDone) return std::nullopt;
  return Message{*Int((*fields)[0]), DecodeLines((*fields)[1].text)};
}

std::unique_ptr<Link> IshidaEmulator::Listen(uint16_t port, uint32_t waitMs) { return MakeTcpLink(port, waitMs); }

IshidaEmulator::IshidaEmulator(std::unique_ptr<Link> link) : Emulator(std::move(link)) {}

// The serving thread reads the state below: it ends before the state goes.
IshidaEmulator::~IshidaEmulator() { Stop(); }

// RawPlu takes the lock and returns a copy, so decoding runs without it. The result is empty both
// when nothing is stored and when the stored line does not decode.
std::optional<IshidaEmulator::Plu> IshidaEmulator::PluRecord(int32_t plu) const {
  auto raw = RawPlu(plu);
  if (!raw) return std::nullopt;
  return DecodePlu(*raw);
}

std::optional<std::string> IshidaEmulator::RawPlu(int32_t plu) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = plu_.find(plu);
  if (it == plu_.end()) return std::nullopt;
  return it->second;
}

void IshidaEmulator::SetPlu(const Plu& plu) { SetRawPlu(plu.plu, EncodePlu(plu)); }

// Stores the line unchecked under the number given, even if the line names another PLU or is no
// record at all; Describe then shows it as not a record.
void IshidaEmulator::SetRawPlu(int32_t plu, const std::string& line) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  plu_[plu] = line;
}

size_t IshidaEmulator::PluCount() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return plu_.size();
}

std::optional<IshidaEmulator::Message> IshidaEmulator::MessageText(int32_t number) const {
  auto raw = RawMessage(number);
  if (!raw) return std::nullopt;
  return DecodeMessage(*raw);
}

std::optional<std::string> IshidaEmulator::RawMessage(int32_t number) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = messages_.find(number);
  if (it == messages_.end()) return std::nullopt;
  return it->second;
}

void IshidaEmulator::SetMessage(const Message& message) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  messages_[message.number] = EncodeMessage(message);
}

size_t IshidaEmulator::MessageCount() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return messages_.size();
}

std::vector<IshidaEmulator::Arrival> IshidaEmulator::Arrivals() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return arrivals_;
}

void IshidaEmulator::ClearArrivals() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  arrivals_.clear();
}

std::string IshidaEmulator::Describe() const {
  std::map<int32_t, std::string> plu, messages;
  std::vector<Arrival> arrivals;
  {
    // Copies are taken under one lock, so the three parts belong to the same moment and the
    // formatting does not hold up the serving thread.
    std::lock_guard<std::mutex> lock(stateMutex_);
    plu = plu_, messages = messages_, arrivals = arrivals_;
  }
  std::string out = "ISHIDA BC-4000\nPLU memory: " + std::to_string(plu.size()) + " record(s)\n";
  char text[256];
  for (const auto& [number, line] : plu) {
    auto p = DecodePlu(line);
    if (!p) {
      out += "  PLU " + std::to_string(number) + "  (not a record) " + Shown(line) + "\n";
      continue;
    }
    // The sign is printed apart because division loses it for small amounts: -5 gives 0 and 05,
    // shown as -0.05. Dividing before std::abs also keeps the lowest 32-bit price from
    // overflowing.
    std::snprintf(text, sizeof text,
                  "  PLU %d  price %s%d.%02d  tare %d g  group %d  item %d  message %d  shelf life %d  package %d\n",
                  number, p->price < 0 ? "-" : "", std::abs(p->price / 100), std::abs(p->price % 100), p->tare,
                  p->group, p->itemCode, p->message, p->shelfLife, p->packageType);
    out += text;
    out += "     " + ShownLines(p->names) + "\n";
  }
  out += "Messages: " + std::to_string(messages.size()) + "\n";
  for (const auto& [number, line] : messages) {
    auto m = DecodeMessage(line);
    out += "  message " + std::to_string(number);
    out += (m ? ShownLines(m->lines) : "  (not a message) " + Shown(line)) + "\n";
  }
  // When each frame came in, from the first one: the pauses the driver kept between them.
  out += "Frames: " + std::to_string(arrivals.size()) + "\n";
  for (const auto& a : arrivals) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(a.lastByte - arrivals.front().lastByte).count();
    std::snprintf(text, sizeof text, "  +%lld ms  connection %d  %s  %u entr%s  status %u\n",
                  static_cast<long long>(ms), a.connection, a.request.c_str(), static_cast<unsigned>(a.entries.size()),
                  a.entries.size() == 1 ? "y" : "ies", static_cast<unsigned>(a.status));
    out += text;
  }
  return out;
}

void IshidaEmulator::Drain() {
  // Until the driver has been quiet a moment; a chunk that comes in full means more is on its way.
  auto until = Clock::now() + std::chrono::seconds(2);
  std::string chunk;
  do {
    Expect(kDrainChunk, chunk, 30);
  } while (chunk.size() == kDrainChunk && Clock::now() < until);
}

void IshidaEmulator::Answer(const Arrival& arrival, const std::string& point, const std::string& bytes) {
  {
    // Logged before the reply goes out, so whoever has seen the answer also finds the arrival. The
    // braces end the lock before Reply.
    std::lock_guard<std::mutex> lock(stateMutex_);
    arrivals_.push_back(arrival);
  }
  if (Reply(arrival.request, point, bytes)) RequestDone();
}

void IshidaEmulator::ServeOne() {
  std::string first, rest;
  // Waiting for the first byte has its own idle limit; once it is in, the rest of the head falls
  // under the default wait. A frame that breaks off is neither answered nor logged.
  if (!Expect(1, first, IdleWaitMs)) return;
  Arrival arrival;
  arrival.firstByte = Clock::now();
  arrival.connection = Connections();
  if (!Expect(kHeadSize - 1, rest)) return;
  std::string head = first + rest;
  const Kind* kind = nullptr;
  for (const auto& k : kKinds)
    if (head.compare(0, 2, k.code, 2) == 0) kind = &k;
  arrival.request = kind ? kind->request : "unknown";
  uint64_t length = GetBe32(head, 4);
  // What is left of the frame must be read away first, or its bytes would be taken for the head of
  // the next request. The arrival is logged with the entries read so far, and lastByte then
  // includes the quiet wait. A read is refused in its own reply form, anything else with a result.
  auto refuse = [&] {
    Drain();
    arrival.lastByte = Clock::now();
    if (arrival.request == "read") {
      arrival.status = kReadRefused;
      return Answer(arrival, "head", EncodeReadReply(kReadRefused, {}));
    }
    arrival.status = kFrameRefused;
    std::string result = EncodeResult(arrival.request, kFrameRefused);
    // The code of a request it does not know goes back as it came.
    result.replace(0, 2, head.substr(0, 2));
    result.replace(8, 2, head.substr(0, 2));
    Answer(arrival, "result", result);
  };
  // The lower bound of 16 leaves room for at least one entry head, so a frame that reaches Serve
  // has an entry and entries[0] exists there.
  if (!kind || !AllZero(head, 2, 2) || length < 2 * kHeadSize || length > kMaxFrame) return refuse();
  if (DropHere(arrival.request, "frame")) return;
  for (uint64_t remaining = length - kHeadSize; remaining > 0;) {
    std::string entryHead, text;
    // Leftover bytes too few for a head are refused, and so is an entry beyond the kind's limit,
    // such as a second one in a clear. This check also keeps remaining - kHeadSize below from
    // wrapping around.
    if (remaining < kHeadSize || arrival.entries.size() == kind->maxEntries) return refuse();
    if (!Expect(kHeadSize, entryHead)) return;
    size_t n = GetBe16(entryHead, 6);
    // Each entry repeats the frame's code, and its text must fit in what the frame length has
    // left: with 10 bytes remaining, a length of 2 passes and 3 is refused.
    if (entryHead.compare(0, 2, head, 0, 2) != 0 || !AllZero(entryHead, 2, 4) || n > remaining - kHeadSize)
      return refuse();
    if (!Expect(n, text)) return;
    arrival.entries.push_back(text);
    remaining -= kHeadSize + n;
  }
  arrival.lastByte = Clock::now();
  Serve(arrival);
}

// The scale does what it is asked before it answers: the driver may look at once.
void IshidaEmulator::Serve(Arrival& arrival) {
  const auto& entries = arrival.entries;
  const std::string& request = arrival.request;
  if (request == "read") {
    auto fields = Split(entries[0]);
    std::vector<std::string> lines;
    uint8_t status = kReadRefused;
    if (fields && fields->size() == 1 && !(*fields)[0].text.empty()) {
      uint16_t number = NumberStatus((*fields)[0]);
      // Translates the 16-bit line statuses into the one-byte codes of a read reply.
      status = number == kNumberTooLow ? kReadTooLow : number == kNumberTooHigh ? kReadTooHigh : kReadRefused;
      if (number == kDone) {
        status = 0;
        int32_t from = *Int((*fields)[0]);
        // This lock ends with its block, before the log takes the same mutex again; holding it
        // until then would lock a std::mutex twice on one thread.
        std::lock_guard<std::mutex> lock(stateMutex_);
        // From is at most the top number: the block's end stays well inside 32 bits.
        auto end = plu_.lower_bound(from + static_cast<int32_t>(kBlock));
        for (auto it = plu_.lower_bound(from); it != end; ++it) lines.push_back(it->second);
      }
    }
    arrival.status = status;
    std::string reply = EncodeReadReply(status, lines);
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      arrivals_.push_back(arrival);
    }
    // Head and entries go out separately, so a fault can strike between them, although the head
    // already announces the full length. When Reply returns false the rest is not sent and the
    // request does not count as done.
    if (!Reply(request, "head", reply.substr(0, kHeadSize))) return;
    for (size_t at = kHeadSize, i = 0; i < lines.size(); ++i) {
      size_t size = kHeadSize + lines[i].size();
      if (!Reply(request, "entry", reply.substr(at, size))) return;
      at += size;
    }
    RequestDone();
    return;
  }
  uint16_t status = kDone;
  if (request == "write") {
    // A write is all or nothing: lines are collected first, and the first bad one stops the loop
    // with its status and leaves the memory as it was. If a PLU occurs twice in a batch, the later
    // line stays.
    std::vector<std::pair<int32_t, std::string>> taken;
    for (const auto& line : entries) {
      auto p = DecodePlu(line, &status);
      if (!p) break;
      taken.emplace_back(p->plu, line);
    }
    if (status == kDone) {
      std::lock_guard<std::mutex> lock(stateMutex_);
      for (auto& [plu, line] : taken) plu_[plu] = std::move(line);
    }
  } else if (request == "message") {
    auto m = DecodeMessage(entries[0], &status);
    if (m) {
      std::lock_guard<std::mutex> lock(stateMutex_);
      messages_[m->number] = entries[0];
    }
  } else if (request == "clear") {
    auto fields = Split(entries[0]);
    // Only a bare 0 clears: "0" in quotes, 00 or an empty field is refused. Messages are kept.
    if (fields && fields->size() == 1 && (*fields)[0].text == "0" && !(*fields)[0].quoted) {
      std::lock_guard<std::mutex> lock(stateMutex_);
      plu_.clear();
    } else {
      status = kLineRefused;
    }
  }
  arrival.status = status;
  Answer(arrival, "result", EncodeResult(request, status));
}

}  // namespace vnkm::emu
