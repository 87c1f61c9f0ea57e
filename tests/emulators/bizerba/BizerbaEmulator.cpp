/*
 * Plays a label scale for driver tests: it cuts the incoming bytes into ESC-terminated fields,
 * checks them, changes its record and message memory, and answers each request it took in whole
 * with a level, a text and a code. On the serving thread ServeOne calls ReadRequest, picks a
 * handler by the name of the request, and the handler ends in Answer, whose bytes leave through
 * SegmentLink. Test code reads and sets the same memory, limits and queued errors from outside, so
 * that state is touched under stateMutex_. A handler updates memory before it answers and releases
 * the lock before it sends. Bytes left over after one request stay in pending_ for the next call.
 */
#include "emulators/bizerba/BizerbaEmulator.h"

#include <chrono>
#include <string_view>
#include <thread>

namespace vnkm::emu {
namespace {

constexpr char kEsc = BizerbaEmulator::kEsc;
// Types are compared as whole fields, so the blanks that pad them are part of the match.
const std::string kRecordType = "PLST  ";
const std::string kMessageType = "ATST  ";
const std::string kTestType = "TEST  ";
// Matched as a prefix: a field that begins with these four characters ends the request, whatever
// follows them.
const std::string kEnd = "BLK ";
const std::string kRecordEnd = std::string("BLK 0") + kEsc;

// The value goes in as it stands. An ESC inside it would end the field early, so free text has to
// pass through EscapeText first.
std::string Field(const std::string& tag, const std::string& value) { return tag + value + kEsc; }

// A decimal number as the scale writes one: no leading zeros, a minus sign before a negative one.
std::optional<int64_t> Number(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  std::string_view digits = text.substr(negative ? 1 : 0);
  // Ten digits at most keep the sum far inside int64_t, so the loop needs no overflow check;
  // callers apply their own ranges. "0" passes, while "007", "-0", "+5" and an empty text do not.
  if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  if (negative && digits == "0") return std::nullopt;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// The characters of a valid UTF-8 text, or nullopt.
std::optional<size_t> Utf8Length(std::string_view s) {
  // The smallest code point that may take n bytes, indexed by n. It catches overlong forms: C0 80
  // decodes to 0, which is below 0x80, and is refused.
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length; 0 marks a byte that cannot start a character, such as a
    // continuation byte.
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || s.size() - i < n) return std::nullopt;
    // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. E2 82 AC thus starts as 2, becomes 0x82 and then 0x20AC, and counts as one
    // character.
    uint32_t code = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return std::nullopt;
      code = code << 6 | (d & 0x3F);
    }
    if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
    i += n;
  }
  return count;
}

// Takes either case; -1 for anything else, which callers must test before they shift the result.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// There is at least one line, even for an empty text, and a final line feed opens another: "a\n"
// gives "a" and "". Both count towards the line limits of the callers.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

// A tag as the scale quotes it in a refusal: printable ASCII only.
std::string Quoted(const std::string& field) {
  std::string tag = field.substr(0, 4);
  // Where char is signed, a byte from 0x80 up is negative and fails the first test; where it is
  // unsigned, it fails the second.
  for (auto& c : tag)
    if (c < 0x20 || c > 0x7E) c = '?';
  return tag;
}

// The tags a stored record may hold. Decode takes just these, and WriteRecord adds WALO, which
// belongs to the request and is not stored.
const char* const kPluTags[] = {"PNUM", "GPR1", "ESPR", "TARA", "HBA1", "ECO1", "ALT1", "KLAR", "PLTE"};

// The tagged fields of a request (after its type and command, before its end), each tag known
// and once.
std::optional<BizerbaEmulator::ErrorReply> TakeFields(const std::vector<std::string>& fields,
                                                      const std::vector<std::string>& known,
                                                      std::map<std::string, std::string>& values) {
  using E = BizerbaEmulator;
  // Skips the type, the command and the closing field. The first bad field in wire order decides
  // the error, and values then holds what came before it.
  for (size_t i = 2; i + 1 < fields.size(); ++i) {
    const std::string& f = fields[i];
    std::string tag = f.substr(0, 4);
    // A field shorter than a tag, an empty one included, is reported as unknown. A field of
    // exactly four characters is a tag with an empty value, which is left to the caller to judge.
    bool ok = f.size() >= 4;
    if (ok) {
      ok = false;
      for (const auto& k : known) ok = ok || k == tag;
    }
    if (!ok) return E::ErrorReply{E::kUnknownField, 20, "Unknown field " + Quoted(f)};
    // emplace does not overwrite, so a repeated tag shows as a failed insert.
    if (!values.emplace(tag, f.substr(4)).second)
      return E::ErrorReply{E::kDuplicateField, 20, "Duplicate field " + tag};
  }
  return std::nullopt;
}

BizerbaEmulator::ErrorReply Missing(const std::string& tag) {
  return {BizerbaEmulator::kMissingField, 20, "Missing field " + tag};
}
BizerbaEmulator::ErrorReply Invalid(const std::string& tag) {
  return {BizerbaEmulator::kInvalidValue, 20, "Invalid value in " + tag};
}

// Levels at which the scale has not done what it was asked.
bool Refusing(const BizerbaEmulator::ErrorReply& reply) {
  // A queued reply with any other level, or with code 0, is still sent to the driver, but the
  // request is carried out.
  return reply.code != 0 && (reply.level == 20 || reply.level == 30);
}

}  // namespace

// How the scale's bytes leave it: a reply in one piece, though its fault points are two; the
// fetch in pieces of a set size that fall wherever they fall.
class BizerbaEmulator::SegmentLink : public Link {
 public:
  explicit SegmentLink(std::unique_ptr<Link> inner) : inner_(std::move(inner)) {}
  bool Ready() const override { return inner_->Ready(); }
  std::string Error() const override { return inner_->Error(); }
  std::string Receive(size_t count, uint32_t timeoutMs) override { return inner_->Receive(count, timeoutMs); }
  std::string ReceiveSome(size_t count, uint32_t timeoutMs) override { return inner_->ReceiveSome(count, timeoutMs); }
  std::string Address() const override { return inner_->Address(); }
  int Connections() const override { return inner_->Connections(); }

  // With size_ at 0 bytes pass straight on, apart from one send held back by HoldNext. Otherwise
  // they are cut into pieces of exactly size_ bytes, and the remainder waits for the next send or
  // a flush: with a size of 10, 4 bytes held and 23 new ones, two pieces go out and 7 bytes stay.
  bool Send(const std::string& bytes) override {
    if (failed_) return false;
    held_ += bytes;
    if (size_ == 0) {
      if (holdNext_) {
        holdNext_ = false;
        return true;
      }
      return Flush();
    }
    size_t at = 0;
    for (; held_.size() - at >= size_; at += size_) {
      if (!Out(held_.substr(at, size_))) return false;
    }
    // Whole pieces have gone; just the tail shorter than size_ is kept.
    held_.erase(0, at);
    return true;
  }
  // What is held goes out first: the part of a reply before a drop.
  void HangUp() override {
    End();
    inner_->HangUp();
  }

  // The next send waits for the one after it (or Flush), and goes out with it.
  void HoldNext() { holdNext_ = size_ == 0; }
  // What is held goes out; false when it could not.
  bool Flush() {
    // Nothing held counts as success. What is held is dropped even when it could not be sent, so
    // it cannot turn up in front of a later reply.
    holdNext_ = false;
    bool ok = !failed_ && (held_.empty() || Out(held_));
    held_.clear();
    return ok;
  }
  // Pieces of size bytes, pauseMs after each, until End; 0: as they come.
  void Begin(size_t size, uint32_t pauseMs) {
    size_ = size;
    pauseMs_ = pauseMs;
    held_.clear();
    failed_ = false;
  }
  bool End() {
    // Must come before the resets below: the flush still needs the piece mode for its pause, and
    // its result has to reflect a piece that failed earlier.
    bool ok = Flush();
    size_ = 0;
    failed_ = false;
    return ok;
  }

 private:
  bool Out(const std::string& piece) {
    if (!inner_->Send(piece)) {
      failed_ = true;
      return false;
    }
    // The pause belongs to piece mode. A pauseMs_ left from the last Begin has no effect once End
    // has set size_ to 0.
    if (pauseMs_ > 0 && size_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
    return true;
  }

  std::unique_ptr<Link> inner_;
  size_t size_ = 0;
  uint32_t pauseMs_ = 0;
  std::string held_;
  bool holdNext_ = false;
  bool failed_ = false;
};

// Writes '@' and each control byte as '@' and two upper-case hex digits, so "a\nb" becomes "a@0Ab"
// and "@" becomes "@40". This keeps the field separator out of a value; UTF-8 bytes pass
// unchanged.
std::string BizerbaEmulator::EscapeText(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (c == '@' || b < 0x20) {
      out += '@';
      out += digits[b >> 4];
      out += digits[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string BizerbaEmulator::UnescapeText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The first digit must be below 8, so an escape yields ASCII alone and cannot break a text
    // already found to be valid UTF-8. Anything else, such as "@C3" or a cut-off "@4" at the end,
    // stays as it is.
    if (text[i] == '@' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 1]) < 8 &&
        HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) << 4 | HexDigit(text[i + 2]));
      // Steps over the digits, so the result is not read again: "@4040" becomes "@40", not "@".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The number comes first and the optional fields follow in a fixed order. A field without a value
// is left out, which keeps "not set" apart from 0. No ranges are checked here.
std::string BizerbaEmulator::Encode(const Record& r) {
  std::string out = kRecordType + kEsc + Field("PNUM", std::to_string(r.plu));
  auto number = [&](const char* tag, const std::optional<uint32_t>& v) {
    if (v) out += Field(tag, std::to_string(*v));
  };
  number("GPR1", r.price);
  number("ESPR", r.specialPrice);
  number("TARA", r.tare);
  number("HBA1", r.shelfLife);
  if (r.code) out += Field("ECO1", *r.code);
  number("ALT1", r.message);
  number("KLAR", r.packageType);
  if (r.text) out += Field("PLTE", EscapeText(*r.text));
  return out;
}

std::optional<BizerbaEmulator::Record> BizerbaEmulator::Decode(const std::string& bytes) {
  // Each field ends with ESC, the last one too. The loop below stops before that final ESC, so no
  // empty field is added at the end.
  if (bytes.empty() || bytes.back() != kEsc) return std::nullopt;
  std::vector<std::string> fields(1);
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == kEsc) {
      fields.emplace_back();
    } else {
      fields.back() += bytes[i];
    }
  }
  if (fields[0] != kRecordType) return std::nullopt;
  // The fields after the type, as a request's would be read.
  fields.insert(fields.begin() + 1, std::string());
  // Together with the empty command inserted above, this gives TakeFields the layout of a request,
  // whose first two fields and last field it skips.
  fields.push_back(kEnd);
  std::map<std::string, std::string> values;
  if (TakeFields(fields, {std::begin(kPluTags), std::end(kPluTags)}, values)) return std::nullopt;
  Record r;
  for (const auto& [tag, value] : values) {
    if (tag == "ECO1") {
      r.code = value;
    } else if (tag == "PLTE") {
      r.text = UnescapeText(value);
    } else {
      auto n = Number(value);
      // Ten digits can exceed 32 bits: 4294967295 is the largest value that fits, and 4294967296
      // is refused. The narrower ranges of WriteRecord do not apply here.
      if (!n || *n < 0 || *n > UINT32_MAX) return std::nullopt;
      auto v = static_cast<uint32_t>(*n);
      if (tag == "PNUM") r.plu = v;
      if (tag == "GPR1") r.price = v;
      if (tag == "ESPR") r.specialPrice = v;
      if (tag == "TARA") r.tare = v;
      if (tag == "HBA1") r.shelfLife = v;
      if (tag == "ALT1") r.message = v;
      if (tag == "KLAR") r.packageType = v;
    }
  }
  // Every other field is optional, but a record without its number is no record.
  if (!values.count("PNUM")) return std::nullopt;
  return r;
}

// The same bytes that Answer sends in two parts.
std::string BizerbaEmulator::EncodeReply(const ErrorReply& reply) {
  return Field("ELEV", std::to_string(reply.level)) + Field("ETEX", reply.text) +
         Field("QUIT", std::to_string(reply.code));
}

// The new SegmentLink is needed twice, as the Link the base class owns and as segments_, which
// does not own it. The second constructor therefore takes a raw pointer; its int carries nothing.
BizerbaEmulator::BizerbaEmulator(std::unique_ptr<Link> link) : BizerbaEmulator(new SegmentLink(std::move(link)), 0) {}

BizerbaEmulator::BizerbaEmulator(SegmentLink* link, int) : Emulator(std::unique_ptr<Link>(link)), segments_(link) {}

// The serving thread reads the state below: it ends before the state goes.
BizerbaEmulator::~BizerbaEmulator() { Stop(); }

std::optional<BizerbaEmulator::Record> BizerbaEmulator::Plu(uint32_t plu) const {
  // RawPlu takes the lock itself and returns a copy, so this method must not hold stateMutex_ when
  // it calls it.
  auto raw = RawPlu(plu);
  if (!raw) return std::nullopt;
  return Decode(*raw);
}

std::optional<std::string> BizerbaEmulator::RawPlu(uint32_t plu) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = plu_.find(plu);
  if (it == plu_.end()) return std::nullopt;
  return it->second;
}

// Goes round the range and capacity checks that a driver's write has to pass.
void BizerbaEmulator::SetPlu(const Record& record) { SetRawPlu(record.plu, Encode(record)); }

// The bytes are not checked, nor is the number inside them compared with plu. A report sends them
// as they stand, which lets tests store broken records.
void BizerbaEmulator::SetRawPlu(uint32_t plu, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  plu_[plu] = bytes;
}

size_t BizerbaEmulator::PluCount() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return plu_.size();
}

// The lines with their escapes resolved; RawMessage gives the text as the driver sent it.
std::optional<std::vector<std::string>> BizerbaEmulator::MessageLines(uint32_t number) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = messages_.find(number);
  if (it == messages_.end()) return std::nullopt;
  return it->second.lines;
}

std::optional<std::string> BizerbaEmulator::RawMessage(uint32_t number) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = messages_.find(number);
  if (it == messages_.end()) return std::nullopt;
  return it->second.raw;
}

size_t BizerbaEmulator::MessageCount() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return messages_.size();
}

// Lowering a limit removes nothing. It only stops new numbers; those already held can still be
// overwritten.
void BizerbaEmulator::SetCapacity(size_t records, size_t messages) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  recordCapacity_ = records;
  messageCapacity_ = messages;
}

// Each entry serves one request. The name is one that NameOf gives, or "any".
void BizerbaEmulator::AddError(const std::string& request, const ErrorReply& reply) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  errors_.emplace_back(request, reply);
}

// Report copies these when it starts, so a change applies from the next fetch on.
void BizerbaEmulator::SetSegments(size_t size, uint32_t pauseMs) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  segmentSize_ = size;
  segmentPauseMs_ = pauseMs;
}

void BizerbaEmulator::SetEndlessReport(std::optional<uint32_t> pauseMs) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  endless_ = pauseMs;
}

// Takes the oldest entry that fits and leaves the others in order: with "write" queued and then
// "any", a clear uses up the second and the next write still gets the first. Handlers ask only
// after their own checks of the fields, so a malformed request uses up no entry.
std::optional<BizerbaEmulator::ErrorReply> BizerbaEmulator::QueuedError(const std::string& request) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  for (auto it = errors_.begin(); it != errors_.end(); ++it) {
    if (it->first == "any" || it->first == request) {
      ErrorReply reply = it->second;
      errors_.erase(it);
      return reply;
    }
  }
  return std::nullopt;
}

std::string BizerbaEmulator::Describe() const {
  std::map<uint32_t, std::string> plu;
  std::map<uint32_t, Message> messages;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Copies let the decoding and formatting run without holding up the serving thread.
    plu = plu_, messages = messages_;
  }
  std::string out = "PLU memory: " + std::to_string(plu.size()) + " record(s)\n";
  auto shown = [](const std::optional<uint32_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
  for (const auto& [number, raw] : plu) {
    auto r = Decode(raw);
    if (!r) {
      out += "  PLU " + std::to_string(number) + "  (not a record) " + Hex(raw) + "\n";
      continue;
    }
    out += "  PLU " + std::to_string(number) + "  price " + shown(r->price) + "  special " + shown(r->specialPrice) +
           "  tare " + shown(r->tare) + " g  shelf life " + shown(r->shelfLife) + "  code " + r->code.value_or("-") +
           "  message " + shown(r->message) + "  package " + shown(r->packageType) + "\n";
    if (r->text) {
      std::string text = *r->text;
      // Each line feed becomes a closing quote, a slash and an opening quote. That is five
      // characters, so the search resumes just after them.
      for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 5))
        text.replace(at, 1, "\" / \"");
      out += "      \"" + text + "\"\n";
    }
  }
  out += "Messages: " + std::to_string(messages.size()) + "\n";
  for (const auto& [number, m] : messages) {
    out += "  message " + std::to_string(number) + "\n";
    for (size_t i = 0; i < m.lines.size(); ++i) out += "    " + std::to_string(i + 1) + ": \"" + m.lines[i] + "\"\n";
  }
  return out;
}

namespace {

// The result picks the handler and also names the request for queued errors and fault points. Type
// and command must match as a pair, so a known command under the wrong type is "unknown".
std::string NameOf(const std::string& type, const std::string& command) {
  if (type == kRecordType && command == "S00") return "write";
  if (type == kMessageType && command == "S00") return "message";
  if (type == kRecordType && command == "L00") return "clear";
  if (type == kRecordType && command == "H00") return "report";
  if (type == kTestType && command == "H00") return "status";
  return "unknown";
}

}  // namespace

// Adds to pending_ until a closing field is complete. None means there is nothing to answer:
// silence, a request that stopped half-way, or a drop.
BizerbaEmulator::Taken BizerbaEmulator::ReadRequest(std::vector<std::string>& fields, std::string& name) {
  fields.clear();
  name = "unknown";
  size_t start = 0;  // where the next field begins in pending_
  for (;;) {
    size_t esc = pending_.find(kEsc, start);
    if (esc != std::string::npos) {
      fields.push_back(pending_.substr(start, esc - start));
      start = esc + 1;
      // Two complete fields are the earliest point at which the request has a name, so a drop
      // armed for its head can fire here.
      if (fields.size() == 2) {
        name = NameOf(fields[0], fields[1]);
        if (DropHere(name, "head")) {
          pending_.clear();
          return Taken::None;
        }
      }
      if (fields.back().compare(0, kEnd.size(), kEnd) == 0) {
        // Only this request is removed; bytes of the next one that came in the same read stay. The
        // length test after it uses start, which counts the separators too.
        pending_.erase(0, start);
        return start > kMaxRequest ? TooLong() : Taken::Whole;
      }
      continue;
    }
    // Catches a request that grows past the limit without its end ever arriving.
    if (pending_.size() > kMaxRequest) return TooLong();
    // With nothing pending the scale waits for a new request; with part of one it waits for the
    // rest, under a separate timeout.
    bool idle = pending_.empty();
    std::string more;
    if (!ExpectSome(4096, more, idle ? IdleWaitMs : PartWaitMs)) {
      // A request that stops half-way is abandoned.
      pending_.clear();
      return Taken::None;
    }
    // Tested after the read, because the new bytes may be the first of a new connection. The old
    // remains go, and start with them, before more is appended.
    if (Connections() != connection_) {
      // What was left belonged to a connection that has gone.
      connection_ = Connections();
      pending_.clear();
      fields.clear();
      name = "unknown";
      start = 0;
    }
    pending_ += more;
  }
}

// The rest of a request too long to take in is let go until the driver pauses.
BizerbaEmulator::Taken BizerbaEmulator::TooLong() {
  pending_.clear();
  std::string more;
  // Stops at 20 ms of quiet, or after about a second, so that a driver that never pauses cannot
  // hold the serving thread here.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < until && ExpectSome(65536, more, 20)) {
  }
  return Taken::TooLong;
}

bool BizerbaEmulator::Answer(const std::string& request, const ErrorReply& reply) {
  // The two Reply calls give faults two points to act on, while the driver sees one piece. In
  // piece mode HoldNext does nothing, since sends are gathered there anyway.
  segments_->HoldNext();
  bool whole = Reply(request, "reply", Field("ELEV", std::to_string(reply.level)) + Field("ETEX", reply.text)) &&
               Reply(request, "quit", Field("QUIT", std::to_string(reply.code)));
  // A withheld QUIT leaves the rest of the reply to go alone.
  return segments_->Flush() && whole;
}

void BizerbaEmulator::ServeOne() {
  std::vector<std::string> fields;
  std::string name;
  Taken taken = ReadRequest(fields, name);
  // No reply and no RequestDone for a request that did not arrive whole.
  if (taken == Taken::None) return;
  if (taken == Taken::TooLong) {
    if (Answer(name, {kTooLong, 30, "Request too long"})) RequestDone();
    return;
  }
  if (name == "write") return WriteRecord(fields);
  if (name == "message") return WriteMessage(fields);
  if (name == "clear") return Clear(fields);
  if (name == "report") return Report(fields);
  if (name == "status") return Status(fields);
  // A whole request has at least its closing field, so fields[0] exists even when nothing else
  // came.
  const std::string& type = fields[0];
  bool known = type == kRecordType || type == kMessageType || type == kTestType;
  if (Answer(name, known ? ErrorReply{kUnknownCommand, 30, "Unknown command"}
                         : ErrorReply{kUnknownType, 30, "Unknown record type"}))
    RequestDone();
}

void BizerbaEmulator::WriteRecord(const std::vector<std::string>& fields) {
  std::map<std::string, std::string> values;
  std::vector<std::string> known{std::begin(kPluTags), std::end(kPluTags)};
  known.push_back("WALO");
  // The order of the checks decides which error a request with several faults gets: unknown or
  // repeated fields, WALO, PNUM, the numbers in table order, the code, the text, and at the end a
  // queued error or full memory.
  auto check = [&]() -> std::optional<ErrorReply> {
    if (auto refused = TakeFields(fields, known, values)) return refused;
    if (!values.count("WALO")) return Missing("WALO");
    if (values["WALO"] != "0") return Invalid("WALO");
    if (!values.count("PNUM")) return Missing("PNUM");
    return std::nullopt;
  };
  auto refused = check();
  Record r;
  // Each number with the scale's range for it.
  const struct {
    const char* tag;
    int64_t least, most;
    std::optional<uint32_t>* into;
  } numbers[] = {{"GPR1", 0, 999999, &r.price},         {"ESPR", 0, 999999, &r.specialPrice},
                 {"TARA", 0, 99999, &r.tare},            {"HBA1", 0, 999, &r.shelfLife},
                 {"ALT1", 0, 99999999, &r.message},      {"KLAR", 0, 99, &r.packageType}};
  if (!refused) {
    auto plu = Number(values["PNUM"]);
    if (!plu || *plu < 1 || *plu > 999999) refused = Invalid("PNUM");
    // The fallback 0 is a filler: without a number refused is set, and r is not stored.
    r.plu = static_cast<uint32_t>(plu.value_or(0));
  }
  for (const auto& n : numbers) {
    // Keeps the first error and passes over absent fields, whose optional stays empty. A price of
    // 999999 is taken, 1000000 gives "Invalid value in GPR1".
    if (refused || !values.count(n.tag)) continue;
    auto v = Number(values[n.tag]);
    if (!v || *v < n.least || *v > n.most) {
      refused = Invalid(n.tag);
    } else {
      *n.into = static_cast<uint32_t>(*v);
    }
  }
  if (!refused && values.count("ECO1")) {
    // A format digit, 0 the only one here, and the twelve digits of the code.
    const std::string& code = values["ECO1"];
    bool ok = code.size() == 13 && code[0] == '0';
    for (char c : code) ok = ok && c >= '0' && c <= '9';
    if (!ok) {
      refused = Invalid("ECO1");
    } else {
      // The format digit is checked but not kept: "0123456789012" is stored as "123456789012", and
      // Encode writes it back in that form.
      r.code = code.substr(1);
    }
  }
  if (!refused && values.count("PLTE")) {
    const std::string& text = values["PLTE"];
    // Lines and lengths are measured on the text as it came, in bytes and before unescaping, so an
    // "@40" takes up three. A message line is measured differently, in characters after
    // unescaping.
    bool ok = Utf8Length(text).has_value();
    for (char c : text) ok = ok && (static_cast<unsigned char>(c) >= 0x20 || c == '\n');
    auto lines = Lines(text);
    ok = ok && lines.size() <= 2;
    for (const auto& line : lines) ok = ok && line.size() <= kTextLine;
    if (!ok) {
      refused = Invalid("PLTE");
    } else {
      r.text = UnescapeText(text);
    }
  }
  if (!refused) {
    auto queued = QueuedError("write");
    if (!queued || !Refusing(*queued)) {
      std::lock_guard<std::mutex> lock(stateMutex_);
      // Full memory refuses new numbers only; a record already held can be replaced.
      if (!plu_.count(r.plu) && plu_.size() >= recordCapacity_) {
        refused = ErrorReply{kMemoryFull, 20, "Memory full"};
      } else {
        plu_[r.plu] = Encode(r);
      }
    }
    // Full memory outranks a queued reply that does not refuse. That entry has been used up all
    // the same.
    if (!refused && queued) refused = queued;
  }
  // With nothing refused, a default ErrorReply is the answer.
  if (Answer("write", refused.value_or(ErrorReply{}))) RequestDone();
}

void BizerbaEmulator::WriteMessage(const std::vector<std::string>& fields) {
  std::map<std::string, std::string> values;
  auto refused = TakeFields(fields, {"WALO", "ATNU", "ATTE"}, values);
  if (!refused) {
    // Goes through the tags in a fixed order, so the first missing one is named wherever the
    // others stand in the request.
    for (const char* tag : {"WALO", "ATNU", "ATTE"}) {
      if (!refused && !values.count(tag)) refused = Missing(tag);
    }
  }
  if (!refused && values["WALO"] != "0") refused = Invalid("WALO");
  // If ATNU is missing, the lookup adds an empty value, which gives no number; refused is already
  // set by then and keeps its error.
  auto number = Number(values["ATNU"]);
  // 0 is a usable message number, whereas PLU numbers start at 1.
  if (!refused && (!number || *number < 0 || *number > 99999999)) refused = Invalid("ATNU");
  Message m;
  if (!refused) {
    m.raw = values["ATTE"];
    bool ok = Utf8Length(m.raw).has_value();
    for (char c : m.raw) ok = ok && (static_cast<unsigned char>(c) >= 0x20 || c == '\n');
    auto lines = Lines(m.raw);
    ok = ok && lines.size() <= kMessageLines;
    for (const auto& line : lines) {
      // Unescaped after the split, so an "@0A" puts a line feed inside a line and does not start a
      // new one.
      m.lines.push_back(UnescapeText(line));
      auto length = Utf8Length(m.lines.back());
      ok = ok && length && *length <= kMessageLine;
    }
    if (!ok) refused = Invalid("ATTE");
  }
  if (!refused) {
    auto queued = QueuedError("message");
    if (!queued || !Refusing(*queued)) {
      // number holds a value here, because a missing or bad one has set refused above.
      auto n = static_cast<uint32_t>(*number);
      std::lock_guard<std::mutex> lock(stateMutex_);
      if (!messages_.count(n) && messages_.size() >= messageCapacity_) {
        refused = ErrorReply{kMemoryFull, 20, "Memory full"};
      } else {
        messages_[n] = m;
      }
    }
    if (!refused && queued) refused = queued;
  }
  if (Answer("message", refused.value_or(ErrorReply{}))) RequestDone();
}

// The scale does what it is asked before it replies: the driver may look at once.
void BizerbaEmulator::Clear(const std::vector<std::string>& fields) {
  std::map<std::string, std::string> values;
  // With no tags allowed, any field between the command and the end is refused as unknown.
  auto refused = TakeFields(fields, {}, values);
  if (!refused) {
    refused = QueuedError("clear");
    if (!refused || !Refusing(*refused)) {
      std::lock_guard<std::mutex> lock(stateMutex_);
      // Only the records go; the messages stay.
      plu_.clear();
    }
  }
  if (Answer("clear", refused.value_or(ErrorReply{}))) RequestDone();
}

// Changes nothing in memory: it reports a queued error, or success when there is none.
void BizerbaEmulator::Status(const std::vector<std::string>& fields) {
  std::map<std::string, std::string> values;
  auto refused = TakeFields(fields, {}, values);
  if (!refused) refused = QueuedError("status");
  if (Answer("status", refused.value_or(ErrorReply{}))) RequestDone();
}

void BizerbaEmulator::Report(const std::vector<std::string>& fields) {
  std::map<std::string, std::string> values;
  auto refused = TakeFields(fields, {}, values);
  if (!refused) refused = QueuedError("report");
  std::vector<std::string> records;
  size_t size;
  uint32_t pauseMs;
  std::optional<uint32_t> endless;
  {
    // Records and settings are copied in one step, so the fetch shows a single state of the memory
    // and the lock is free during slow sends and pauses. After a refusing error the list stays
    // empty and only the reply goes out.
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!refused || !Refusing(*refused)) {
      records.reserve(plu_.size());
      for (const auto& [plu, raw] : plu_) records.push_back(raw);
    }
    size = segmentSize_, pauseMs = segmentPauseMs_, endless = endless_;
  }
  // From here to End all bytes share one stream of pieces, so a piece may span two records or the
  // last record and the reply.
  segments_->Begin(size, pauseMs);
  // A withheld end leaves the record without it, and the fetch goes on; on a line that has gone,
  // the next record does not go out.
  auto send = [&](const std::string& record) {
    if (!Reply("report", "record", record)) return false;
    Reply("report", "end", kRecordEnd);
    return true;
  };
  bool whole = true;
  for (const auto& record : records) {
    if (!(whole = send(record))) break;
  }
  if (whole && endless) {
    // An endless report never reaches its closing reply, so it does not count as done. It repeats
    // the records in turn, the first after the last, until a send fails or the emulator is
    // stopping; with no records it ends at once.
    whole = false;
    for (size_t i = 0; !records.empty() && !Stopping(); i = (i + 1) % records.size()) {
      if (*endless > 0) std::this_thread::sleep_for(std::chrono::milliseconds(*endless));
      if (!send(records[i])) break;
    }
  }
  whole = whole && Answer("report", refused.value_or(ErrorReply{}));
  // End stands first so that it runs on every path: it sends the last short piece and leaves piece
  // mode, which the replies to later requests depend on.
  if (segments_->End() && whole) RequestDone();
}

}  // namespace vnkm::emu
