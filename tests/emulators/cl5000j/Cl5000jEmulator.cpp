/*
 * Answers a label scale's binary frames on a Link and keeps the PLU records, messages and status
 * block they touch. ServeOne takes one frame from the line, checks its head, ending and check
 * byte, notes it in the history and hands the body to a handler, which changes the state and
 * replies through Answer or Refuse. The public setters and getters reach the same state from other
 * threads, so stateMutex_ guards all of it. That mutex is not recursive: Complain, RefusalOf and
 * StatusBlock lock it themselves and must be called with it free. Replies go out after the lock is
 * released.
 */
#include "emulators/cl5000j/Cl5000jEmulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "platform/CodePage.h"

namespace vnkm::emu {
namespace {

constexpr char kCr = 0x0D;
constexpr size_t kHeadSize = 10;
// Below this a read asks for the N-th stored record.
constexpr uint32_t kIndexedBelow = 1000000;

// Walks from the last byte down, so the highest byte is shifted in first: 2C 01 gives 0x01, then
// 0x012C = 300. The caller makes sure that at + count lies within bytes, and count is at most 4.
uint32_t FromLE(const std::string& bytes, size_t at, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

// The record's fields: where each stands and how wide it is. What lies between them stays zero.
struct Field {
  size_t at, size;
};
// Must agree with the offsets in EncodeRecord and DecodeRecord: a field missing here would draw a
// complaint for each of its non-zero bytes. The gaps are 87-91, 94-104, 109-112, 117-120, 125,
// 128-134, 139 and 142-146.
constexpr Field kFields[] = {{0, 2},   {2, 4},   {6, 1},   {7, 40},  {47, 40}, {92, 2},
                             {105, 4}, {113, 4}, {121, 4}, {126, 2}, {135, 4}, {140, 2}};

std::string Name(const std::string& name) {
  // A longer name is refused rather than cut, since its extra bytes would run into the field after
  // it in the record.
  if (name.size() > Cl5000jEmulator::kNameSize)
    throw std::invalid_argument("a name of " + std::to_string(name.size()) + " bytes");
  std::string field = name;
  field.resize(Cl5000jEmulator::kNameSize, '\0');
  return field;
}

std::string WithoutFill(const std::string& field) {
  // Only the zeros at the end go; a zero byte inside the text stays. A field of nothing but zeros
  // gives npos and so an empty string.
  size_t end = field.find_last_not_of('\0');
  return end == std::string::npos ? std::string() : field.substr(0, end + 1);
}

std::string Quoted(const std::string& bytes) {
  std::string out = "\"";
  // Taken as unsigned char so that bytes from 0x80 up count as printable: UTF-8 text passes
  // through whole, and only control bytes and 7F turn into \xNN.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

}  // namespace

// Keeps the low bytes of value and drops the rest: 300 in 2 bytes is 2C 01. At most 4 bytes may be
// asked for, because a shift by 32 is undefined on a 32-bit value.
std::string Cl5000jEmulator::LE(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::string Cl5000jEmulator::EncodeRecord(const Record& r) {
  std::string b(kRecordSize, '\0');
  // Replaces as many bytes as it is given, so the record keeps its 147 bytes as long as each field
  // ends inside it.
  auto put = [&](size_t at, const std::string& bytes) { b.replace(at, bytes.size(), bytes); };
  put(0, LE(r.department, 2));
  put(2, LE(r.plu, 4));
  put(6, LE(r.packageByte, 1));
  put(7, Name(r.name1));
  put(47, Name(r.name2));
  put(92, LE(r.group, 2));
  put(105, LE(r.itemCode, 4));
  // Negative prices and tares go out in two's complement, -1 as FF FF FF FF; DecodeRecord casts
  // them back to signed.
  put(113, LE(static_cast<uint32_t>(r.price), 4));
  put(121, LE(static_cast<uint32_t>(r.tare), 4));
  put(126, LE(r.barcodeType, 2));
  put(135, LE(r.shelfLife, 4));
  put(140, LE(r.messageNumber, 2));
  return b;
}

Cl5000jEmulator::Record Cl5000jEmulator::DecodeRecord(const std::string& bytes, std::vector<std::string>* complaints) {
  std::string b = bytes;
  // Brings the copy to exactly 147 bytes, so the fixed offsets below can be read whatever the
  // length of the input; missing bytes count as zero.
  b.resize(kRecordSize, '\0');
  Record r;
  r.department = static_cast<uint16_t>(FromLE(b, 0, 2));
  r.plu = FromLE(b, 2, 4);
  r.packageByte = static_cast<uint8_t>(b[6]);
  r.name1 = WithoutFill(b.substr(7, kNameSize));
  r.name2 = WithoutFill(b.substr(47, kNameSize));
  r.group = static_cast<uint16_t>(FromLE(b, 92, 2));
  r.itemCode = FromLE(b, 105, 4);
  r.price = static_cast<int32_t>(FromLE(b, 113, 4));
  r.tare = static_cast<int32_t>(FromLE(b, 121, 4));
  r.barcodeType = static_cast<uint16_t>(FromLE(b, 126, 2));
  r.shelfLife = FromLE(b, 135, 4);
  r.messageNumber = static_cast<uint16_t>(FromLE(b, 140, 2));
  if (complaints) {
    // Looks at each byte outside kFields and notes it if it is not zero. The decoded fields are
    // the same with or without complaints.
    for (size_t i = 0; i < kRecordSize; ++i) {
      bool inField = std::any_of(std::begin(kFields), std::end(kFields),
                                 [i](const Field& f) { return i >= f.at && i < f.at + f.size; });
      if (!inField && b[i] != '\0') {
        char text[96];
        std::snprintf(text, sizeof text, "PLU %u: record byte %zu is %02X where 00 belongs", r.plu, i,
                      static_cast<uint8_t>(b[i]));
        complaints->push_back(text);
      }
    }
  }
  return r;
}

uint8_t Cl5000jEmulator::Check(const std::string& frame) {
  unsigned sum = 0;
  // Leaves out the two letters in front and the last two bytes, the check itself and CR, so it
  // works both on a frame being built and on one received. An empty "RN" frame sums 2C + 3A + 3A =
  // A0.
  for (size_t i = 2; i + 2 < frame.size(); ++i) sum += static_cast<uint8_t>(frame[i]);
  return static_cast<uint8_t>(sum & 0xFF);
}

std::string Cl5000jEmulator::Frame(const std::string& letters, const std::string& body) {
  // The length field has 16 bits: a longer body would go out with a length that does not match it.
  if (letters.size() != 2 || body.size() > 0xFFFF) throw std::invalid_argument("not a frame");
  // The check's place is filled by the character '\0'; as a string literal "\0" it would add
  // nothing and the frame would be one byte short.
  std::string frame = letters + std::string(4, '\0') + "," + LE(static_cast<uint32_t>(body.size()), 2) + ":" + body +
                      ":" + '\0' + kCr;
  // Set last, since Check reads the finished frame; the placeholder under it is not part of the
  // sum.
  frame[frame.size() - 2] = static_cast<char>(Check(frame));
  return frame;
}

// The link, with a note of when the scale broke it: a serial line that is gone stays gone.
class Cl5000jEmulator::Line : public Link {
 public:
  explicit Line(std::unique_ptr<Link> inner) : inner_(std::move(inner)) {}
  bool Ready() const override { return inner_->Ready(); }
  std::string Error() const override { return inner_->Error(); }
  std::string Receive(size_t count, uint32_t timeoutMs) override { return inner_->Receive(count, timeoutMs); }
  std::string ReceiveSome(size_t count, uint32_t timeoutMs) override { return inner_->ReceiveSome(count, timeoutMs); }
  bool Send(const std::string& bytes) override { return inner_->Send(bytes); }
  void HangUp() override {
    // Set before the inner link is hung up, so whoever sees that link closed by this call also
    // finds Gone() true.
    gone_ = true;
    inner_->HangUp();
  }
  std::string Address() const override { return inner_->Address(); }
  int Connections() const override { return inner_->Connections(); }
  bool Gone() const { return gone_; }

 private:
  std::unique_ptr<Link> inner_;
  // Atomic, so that HangUp and Gone may run on different threads without a lock.
  std::atomic<bool> gone_{false};
};

// Wraps the link in a Line before the base class takes it; the private constructor can then hand
// over ownership and still keep a pointer to the wrapper.
Cl5000jEmulator::Cl5000jEmulator(std::unique_ptr<Link> link, Wire wire)
    : Cl5000jEmulator(new Line(std::move(link)), wire) {}

// The base receives ownership of the Line; line_ only points at it, for ServeOne to ask Gone(),
// and must not be deleted here.
Cl5000jEmulator::Cl5000jEmulator(Line* line, Wire wire)
    : Emulator(std::unique_ptr<Link>(line)), line_(line), wire_(wire), status_(kStatusSize, '\0') {
  // The status block starts with 3 weight decimals and 2 price decimals and zeros elsewhere, until
  // a setter changes it.
  status_[5] = 3;
  status_[6] = 2;
}

// The serving thread reads the state below: it ends before the state goes.
Cl5000jEmulator::~Cl5000jEmulator() { Stop(); }

std::optional<Cl5000jEmulator::Stored> Cl5000jEmulator::Plu(uint32_t plu) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = plu_.find(plu);
  if (it == plu_.end()) return std::nullopt;
  return it->second;
}

std::vector<uint32_t> Cl5000jEmulator::StoredOrder() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return order_;
}

void Cl5000jEmulator::SetPlu(const Record& record, const std::string& longText) {
  SetPluBytes(EncodeRecord(record), longText);
}

// Stores directly, past the checks that Write makes: PLU range, department 0 and capacity do not
// apply here, so a test can plant a record that a driver could not write.
void Cl5000jEmulator::SetPluBytes(const std::string& bytes, const std::string& longText) {
  if (bytes.size() != kRecordSize) throw std::invalid_argument("a record is 147 bytes");
  Stored s{bytes, DecodeRecord(bytes), longText};
  std::lock_guard<std::mutex> lock(stateMutex_);
  // Each PLU stands once in order_, at the place of its first storing; an overwrite does not move
  // it. Reads by index and Describe rely on order_ and plu_ holding the same numbers.
  if (!plu_.count(s.record.plu)) order_.push_back(s.record.plu);
  plu_[s.record.plu] = s;
}

size_t Cl5000jEmulator::PluCount() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return plu_.size();
}

void Cl5000jEmulator::SetPluRange(uint32_t first, uint32_t last) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // Both ends belong to the range. Records already stored outside it stay in memory, but a read by
  // PLU then refuses them.
  first_ = first, last_ = last;
}

void Cl5000jEmulator::SetCapacity(size_t records) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // A capacity below the present count removes nothing: it only keeps new PLUs out, while stored
  // ones can still be overwritten.
  capacity_ = records;
}

void Cl5000jEmulator::SetReadByIndex(bool byIndex) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  byIndex_ = byIndex;
}

std::optional<std::string> Cl5000jEmulator::Message(uint32_t number) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = messages_.find(number);
  if (it == messages_.end()) return std::nullopt;
  return it->second;
}

int Cl5000jEmulator::Clears() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return clears_;
}

void Cl5000jEmulator::SetDecimals(uint8_t weightDecimals, uint8_t priceDecimals) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  status_[5] = static_cast<char>(weightDecimals);
  status_[6] = static_cast<char>(priceDecimals);
}

void Cl5000jEmulator::SetWeight(int32_t weight, uint32_t unitPrice, uint32_t totalPrice) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // Four bytes replace four, so the block keeps its length. A weight of -5 is stored as FB FF FF
  // FF.
  status_.replace(12, 4, LE(static_cast<uint32_t>(weight), 4));
  status_.replace(16, 4, LE(unitPrice, 4));
  status_.replace(20, 4, LE(totalPrice, 4));
}

void Cl5000jEmulator::SetStatusBlock(const std::string& block) {
  // The other setters and Describe use fixed offsets into the block, so its length must not
  // change.
  if (block.size() != kStatusSize) throw std::invalid_argument("a status block is 30 bytes");
  std::lock_guard<std::mutex> lock(stateMutex_);
  status_ = block;
}

std::string Cl5000jEmulator::StatusBlock() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return status_;
}

void Cl5000jEmulator::SetRefusal(const std::string& request, uint8_t why) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (why == 0) {
    refusals_.erase(request);
  } else {
    refusals_[request] = why;
  }
}

uint8_t Cl5000jEmulator::RefusalOf(const std::string& request) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = refusals_.find(request);
  // 0 stands for no refusal set, which is why SetRefusal erases the entry for 0 instead of storing
  // it.
  return it == refusals_.end() ? 0 : it->second;
}

std::vector<Cl5000jEmulator::Heard> Cl5000jEmulator::History() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return heard_;
}

std::vector<std::string> Cl5000jEmulator::Complaints() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return complaints_;
}

void Cl5000jEmulator::ClearHistory() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // Only the records of the traffic go; PLUs, messages, settings and the count of clears stay.
  heard_.clear();
  complaints_.clear();
}

void Cl5000jEmulator::Complain(const std::string& text) {
  // On Ethernet the line names the connection it came from, since each operation has its own; the
  // prefix is built before the lock is taken.
  std::string where = wire_ == Wire::Ethernet ? "connection " + std::to_string(Connections()) + ": " : "";
  std::lock_guard<std::mutex> lock(stateMutex_);
  complaints_.push_back(where + text);
}

// Whatever else is on the line, up to a quiet moment: the scale looks for the next frame after it.
void Cl5000jEmulator::Drain() {
  std::string bytes;
  // Ends at the first wait that ExpectSome reports as failed, or when the emulator is stopping, so
  // a line that keeps sending cannot hold up the shutdown.
  while (!Stopping() && ExpectSome(4096, bytes, IdleWaitMs)) {
  }
}

std::string Cl5000jEmulator::Describe() const {
  std::map<uint32_t, Stored> memory;
  std::vector<uint32_t> order;
  std::map<uint32_t, std::string> messages;
  std::vector<std::string> complaints;
  std::string status;
  int clears;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Takes one consistent copy under the lock; the slower conversion and formatting below work on
    // the copy and do not hold up the serving thread.
    memory = plu_, order = order_, messages = messages_, complaints = complaints_, status = status_, clears = clears_;
  }
  std::string out = "PLU memory: " + std::to_string(memory.size()) + " record(s), in the order stored\n";
  for (uint32_t plu : order) {
    // Every number in order has its entry in memory, so this lookup adds none.
    const Record& r = memory[plu].record;
    char line[320];
    std::snprintf(line, sizeof line,
                  "  PLU %u  department %u  package byte %u  group %u  item %u  price %d  tare %d  barcode %u"
                  "  shelf life %u  message %u\n",
                  r.plu, r.department, r.packageByte, r.group, r.itemCode, r.price, r.tare, r.barcodeType,
                  r.shelfLife, r.messageNumber);
    out += line;
    out += "    " + Quoted(platform::Cp1251ToUtf8(r.name1)) + " / " + Quoted(platform::Cp1251ToUtf8(r.name2)) + "\n";
    if (!memory[plu].longText.empty()) out += "    long text " + Quoted(platform::Cp1251ToUtf8(memory[plu].longText)) + "\n";
  }
  out += "Messages: " + std::to_string(messages.size()) + "\n";
  for (const auto& [number, text] : messages)
    out += "  " + std::to_string(number) + ": " + Quoted(platform::Cp1251ToUtf8(WithoutFill(text))) + "\n";
  out += "Decimals: weight " + std::to_string(static_cast<uint8_t>(status[5])) + ", price " +
         std::to_string(static_cast<uint8_t>(status[6])) + "\n";
  out += "Clears: " + std::to_string(clears) + "\n";
  out += "Complaints: " + std::to_string(complaints.size()) + "\n";
  for (const auto& c : complaints) out += "  " + c + "\n";
  return out;
}

// Sends one reply frame in four named parts, so that a fault can be set on each. Returns false as
// soon as Reply does, and the rest of the frame then stays unsent.
bool Cl5000jEmulator::Answer(const std::string& request, const std::string& letters, const std::string& body) {
  std::string frame = Frame(letters, body);
  // Loads the atomic once, so the value tested is also the value slept.
  if (uint32_t delay = ReplyDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  // For a read reply the body has 151 bytes: head is 0-9, body 10-160, check 161-162 and end 163.
  const std::pair<const char*, std::string> parts[] = {{"head", frame.substr(0, kHeadSize)},
                                                       {"body", body},
                                                       {"check", frame.substr(kHeadSize + body.size(), 2)},
                                                       {"end", frame.substr(frame.size() - 1)}};
  bool first = true;
  for (const auto& [point, bytes] : parts) {
    if (!first)
      if (uint32_t pause = PartPauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    first = false;
    // An empty body is not passed to Reply, so "GL" and "GM" replies have no "body" fault point.
    if (bytes.empty()) continue;
    if (!Reply(request, point, bytes)) return false;
  }
  // Reached only when each part went out; a reply cut by a fault does not count as a request done.
  RequestDone();
  return true;
}

void Cl5000jEmulator::Refuse(const std::string& request, char second, uint32_t number, uint8_t why) {
  // The body is always 5 bytes: a read of 5 with no such record is answered "NL" with 05 00 00 00
  // 63.
  Answer(request, std::string("N") + second, LE(number, 4) + static_cast<char>(why));
}

void Cl5000jEmulator::ServeOne() {
  // After a drop on the serial line nothing is there to read: the scale stops, as after a hang-up.
  if (wire_ == Wire::Serial && line_->Gone()) return HangUpLine();
  std::string first, rest;
  // A quiet line is no error: the call returns without a complaint once the idle wait is over.
  // Only after a first byte does a missing rest count as a cut frame.
  if (!ExpectSome(1, first, IdleWaitMs)) return;
  if (!Expect(kHeadSize - 1, rest)) {
    Complain("a frame head cut short: " + Hex(first + rest));
    return;
  }
  std::string head = first + rest;
  // Without these fixed bytes the length at offset 7 cannot be relied on, so the frame's end is
  // unknown and the line is drained instead.
  if (head.compare(2, 5, std::string(4, '\0') + ",") != 0 || head[9] != ':') {
    Complain("not a frame head: " + Hex(head));
    Drain();
    return;
  }
  std::string letters = head.substr(0, 2);
  size_t length = FromLE(head, 7, 2);
  // The name chosen here serves as fault point, refusal key and history entry. "WL" is both clear
  // and write; length 6 tells them apart, as a write has at least 148.
  std::string request = letters == "RN"   ? "status"
                        : letters == "RL" ? "read"
                        : letters == "WL" ? (length == 6 ? "clear" : "write")
                        : letters == "WM" ? "message"
                                          : "other";
  // Tested before the body is read, so an over-long length cannot make the scale wait for up to
  // 65535 bytes.
  if (length > kMaxBody) {
    Complain(request + " frame: length " + std::to_string(length) + " beyond the scale's buffer");
    Drain();
    return;
  }
  if (DropHere(request, "frame")) return;
  // The body and the three bytes after it: ":", the check and CR. For the longest body that is
  // 4086 bytes, which adds 8172 ms to the usual wait.
  std::string tail;
  // A long body takes its time on a slow line: some 1 ms a byte at 9600 bit/s.
  if (!Expect(length + 3, tail, PartWaitMs + 2 * static_cast<uint32_t>(length + 3))) {
    Complain(request + " frame cut short: " + std::to_string(tail.size()) + " of " + std::to_string(length + 3) +
             " bytes after its head");
    return;
  }
  std::string frame = head + tail;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Noted before the ending and the check are tested, so the history also holds whole-length
    // frames that get no answer.
    heard_.push_back({wire_ == Wire::Ethernet ? Connections() : 0, request, frame});
  }
  std::string body = tail.substr(0, length);
  uint8_t check = static_cast<uint8_t>(tail[length + 1]);
  if (tail[length] != ':' || tail[length + 2] != kCr) {
    Complain(request + " frame ends with " + Hex(tail.substr(length)) + " where 3A, the check and 0D belong");
    Drain();
    return;
  }
  // A mismatch returns before any handler runs: the state is untouched and the driver hears
  // nothing.
  if (check != Check(frame)) {
    char text[96];
    std::snprintf(text, sizeof text, " frame: check %02X where its bytes give %02X", check, Check(frame));
    Complain(request + text);
    return;
  }
  if (request == "status") {
    if (length != 0) return Refuse(request, 'N', 0, kBadFrame);
    // StatusBlock locks for itself and returns a copy, so a slow reply does not hold the mutex.
    Answer(request, "WN", StatusBlock());
  } else if (request == "read") {
    Read(body);
  } else if (request == "write") {
    Write(body);
  } else if (request == "clear") {
    Clear(body);
  } else if (request == "message") {
    WriteMessage(body);
  } else {
    Complain("unknown command " + Quoted(letters));
    // The refusal repeats the second letter of the unknown command: "RX" is answered "NX".
    Refuse(request, letters[1], 0, kBadFrame);
  }
}

void Cl5000jEmulator::Read(const std::string& body) {
  if (body.size() != 4) return Refuse("read", 'L', 0, kBadFrame);
  uint32_t n = FromLE(body, 0, 4);
  // A refusal set by the test comes before any lookup, so it applies whether or not the record
  // exists.
  if (uint8_t why = RefusalOf("read")) return Refuse("read", 'L', n, why);
  std::optional<Stored> found;
  // Stands for both misses below: an index past the last record, and a PLU in range that is not
  // stored.
  uint8_t why = kNoRecord;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Must come first: in the index branch 0 would pass the size test and n - 1 would wrap round.
    if (n == 0) {
      why = kNoSuchRange;
    } else if (byIndex_ && n < kIndexedBelow) {
      // The index counts from 1: with PLU 500 stored first and 7 second, a read of 2 gives PLU 7.
      if (n <= order_.size()) found = plu_[order_[n - 1]];
    } else if (n < first_ || n > last_) {
      // Also reached in index mode from 1000000 on; with the default range such a read is refused,
      // as last_ is 999999.
      why = kNoSuchRange;
    } else if (auto it = plu_.find(n); it != plu_.end()) {
      found = it->second;
    }
  }
  if (!found) return Refuse("read", 'L', n, why);
  // Repeats the number asked for, which in index mode is the position; the PLU itself stands in
  // the record.
  Answer("read", "WL", LE(n, 4) + found->bytes);
}

void Cl5000jEmulator::Write(const std::string& body) {
  // At least the record and the closing zero, 147 + 1 = 148; at most 299 text bytes between them,
  // 147 + 299 + 1 = 447.
  if (body.size() < kRecordSize + 1 || body.size() > kRecordSize + 1 + kMaxLongText) {
    Complain("write frame: length " + std::to_string(body.size()) + " outside 148 .. 447");
    return Refuse("write", 'L', 0, kBadFrame);
  }
  std::string bytes = body.substr(0, kRecordSize);
  std::vector<std::string> complaints;
  // Decoded before the ending is tested, so that each refusal from here on can name the PLU.
  Record r = DecodeRecord(bytes, &complaints);
  if (body.back() != '\0') {
    Complain("write frame: the long text ends with " + Hex(body.substr(body.size() - 1)) + " where 00 belongs");
    return Refuse("write", 'L', r.plu, kBadFrame);
  }
  // Stray bytes are only noted: the write goes on, and the record is stored with them.
  for (const auto& c : complaints) Complain(c);
  if (uint8_t why = RefusalOf("write")) return Refuse("write", 'L', r.plu, why);
  uint8_t why = 0;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // The order decides which reason is sent when several apply: a PLU out of range with
    // department 0 is refused as out of range.
    if (r.plu < first_ || r.plu > last_) {
      why = kNoSuchRange;
    } else if (r.department == 0) {
      why = kDepartmentZero;
    } else if (!plu_.count(r.plu) && plu_.size() >= capacity_) {
      // Only a new PLU needs room; at 10000 of 10000 records a stored one can still be replaced.
      why = kMemoryFull;
    } else {
      if (!plu_.count(r.plu)) order_.push_back(r.plu);
      // The long text lies between the record and the closing zero: a body of 150 bytes leaves 150
      // - 147 - 1 = 2.
      plu_[r.plu] = Stored{bytes, r, body.substr(kRecordSize, body.size() - kRecordSize - 1)};
    }
  }
  if (why != 0) return Refuse("write", 'L', r.plu, why);
  Answer("write", "GL", "");
}

// The scale clears before it answers: the driver may look at once.
void Cl5000jEmulator::Clear(const std::string& body) {
  // The length alone made it a clear: its body must be the six zero bytes.
  if (body != std::string(6, '\0')) {
    Complain("clear frame: body " + Hex(body) + " where six zero bytes belong");
    return Refuse("clear", 'L', 0, kBadFrame);
  }
  // A refused clear leaves the memory as it is and is not counted.
  if (uint8_t why = RefusalOf("clear")) return Refuse("clear", 'L', 0, why);
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Both go together, or index reads would point at records no longer there. Messages are kept.
    plu_.clear();
    order_.clear();
    ++clears_;
  }
  Answer("clear", "GL", "");
}

void Cl5000jEmulator::WriteMessage(const std::string& body) {
  if (body.size() != 4 + kMessageSize) {
    Complain("message frame: length " + std::to_string(body.size()) + " where 404 belongs");
    return Refuse("message", 'M', 0, kBadFrame);
  }
  uint32_t n = FromLE(body, 0, 4);
  if (uint8_t why = RefusalOf("message")) return Refuse("message", 'M', n, why);
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Any number is taken, 0 included, with no limit on how many; the same number again replaces
    // the text. The zero fill is kept.
    messages_[n] = body.substr(4);
  }
  Answer("message", "GM", "");
}

}  // namespace vnkm::emu
