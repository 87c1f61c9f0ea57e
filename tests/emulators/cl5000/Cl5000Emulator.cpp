/*
 * Serves the scale's side of a line protocol: ServeOne collects a header, chooses a handler by its
 * prefix, and the handler reads any binary tail, checks it, changes the stored records or messages
 * and replies through Answer. Static encoders and decoders turn records into runs of blocks and
 * back, and both the handlers and outside callers use them. Setters and getters may run on other
 * threads than the serving one, so the shared state is touched under stateMutex_. That mutex is
 * not recursive, so a handler leaves its locked scope before it calls Answer, Busy or Note, which
 * lock it themselves.
 */
#include "emulators/cl5000/Cl5000Emulator.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/CodePage.h"

namespace vnkm::emu {
namespace {

// Bounds the header loop in ServeOne, so input with neither LF nor colon cannot grow the header
// without end.
constexpr size_t kMaxHeader = 64;
constexpr uint32_t kQuietMs = 50;
constexpr uint8_t kText = 0x53;

constexpr uint8_t kIdPlu = 0x02, kIdPackage = 0x04, kIdPrice = 0x06, kIdGroup = 0x09, kIdName1 = 0x0A,
                  kIdItem = 0x0B, kIdTare = 0x0D, kIdShelf = 0x10, kIdMessage = 0x19, kIdName2 = 0x1E;

// The type and size a stored field must have; Write checks incoming blocks against it.
struct Known {
  uint8_t id, type;
  size_t size;  // 0: a text of up to kMaxName bytes
};
// An id absent from this table skips the type and size check in Write and is stored as it came. A
// field added here also needs a case in DecodePlu to show up in a decoded record.
constexpr Known kKnown[] = {
    {kIdPlu, 0x04, 4},   {kIdPackage, 0x4D, 1}, {kIdPrice, 0x4C, 4}, {kIdGroup, 0x57, 2},    {kIdName1, kText, 0},
    {kIdItem, 0x4C, 4},  {kIdTare, 0x4C, 4},    {kIdShelf, 0x4C, 4}, {kIdMessage, 0x57, 2}, {kIdName2, kText, 0},
};

// Gives null for an id outside the table, which Write takes as a field to accept unchecked.
const Known* KnownField(uint8_t id) {
  for (const auto& k : kKnown)
    if (k.id == id) return &k;
  return nullptr;
}

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Upper-case hexadecimal of at least minDigits digits; a value past 32 bits stays above them.
bool ParseHex(const std::string& text, size_t minDigits, uint64_t& value) {
  // minDigits is a lower bound only: longer input is accepted, so callers that need an exact width
  // cut the text first.
  if (text.size() < minDigits || text.empty()) return false;
  value = 0;
  for (char c : text) {
    int d = Digit(c);
    if (d < 0) return false;
    // The cap at 2^40 is applied at each digit, so value * 16 stays far below 64 bits however long
    // the text is. The capped value still exceeds the limits the callers test, so a huge number is
    // refused instead of wrapping into range.
    value = std::min<uint64_t>(value * 16 + static_cast<uint64_t>(d), uint64_t{1} << 40);
  }
  return true;
}

// Data shorter than four bytes reads as if padded with zeros, and bytes past the fourth are
// ignored. The bytes 10 27 give 0x2710, which is 10000.
uint32_t FromLittleEndian(const std::string& data) {
  uint32_t v = 0;
  // The inner cast to uint8_t keeps a byte of 0x80 or more from being sign-extended where char is
  // signed, which would set all the higher bits.
  for (size_t i = 0; i < data.size() && i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << (8 * i);
  return v;
}

std::string Code(uint8_t code) { return Cl5000Emulator::HexField(code, 2); }

}  // namespace

// digits is a minimum width, not a maximum: HexField(0x12345, 4) gives "12345". Callers with a
// fixed-width field must keep the value small enough themselves.
std::string Cl5000Emulator::HexField(uint64_t value, size_t digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The loop body runs before the test so that zero yields one digit rather than an empty string.
  do {
    out.insert(out.begin(), kDigits[value & 15]);
    value >>= 4;
  } while (value != 0);
  if (out.size() < digits) out.insert(0, digits - out.size(), '0');
  return out;
}

char Cl5000Emulator::Check(const std::string& bytes) {
  unsigned char x = 0;
  for (unsigned char c : bytes) x ^= c;
  return static_cast<char>(x);
}

std::string Cl5000Emulator::EncodeBlock(const Block& block) {
  // The length field has two digits, and HexField would widen to three for 256, which shifts the
  // colon that DecodeBlocks expects at a fixed place.
  if (block.data.size() > 255) throw std::invalid_argument("a block holds at most 255 bytes");
  return "F=" + HexField(block.id, 2) + "." + HexField(block.type, 2) + "," + HexField(block.data.size(), 2) + ":" +
         block.data;
}

// bytes may be at most 4, since a shift of a 32-bit value by 32 or more is undefined.
// LittleEndian(10000, 2) gives the bytes 10 27; higher bytes of the value are dropped.
std::string Cl5000Emulator::LittleEndian(uint32_t value, size_t bytes) {
  std::string out;
  for (size_t i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// The blocks are listed by hand in ascending id, the same order Write sorts into, so a record set
// here and one written over the line read back alike. The department has no block: it travels in
// the header and is stored beside the body.
std::string Cl5000Emulator::EncodePlu(const Plu& p) {
  if (p.name1.size() > kMaxName || p.name2.size() > kMaxName) throw std::invalid_argument("a name over 40 bytes");
  return EncodeBlock(kIdPlu, 0x04, LittleEndian(p.plu, 4)) + EncodeBlock(kIdPackage, 0x4D, LittleEndian(p.packageType, 1)) +
         EncodeBlock(kIdPrice, 0x4C, LittleEndian(p.price, 4)) + EncodeBlock(kIdGroup, 0x57, LittleEndian(p.group, 2)) +
         EncodeBlock(kIdName1, kText, p.name1) + EncodeBlock(kIdItem, 0x4C, LittleEndian(p.itemCode, 4)) +
         EncodeBlock(kIdTare, 0x4C, LittleEndian(p.tare, 4)) + EncodeBlock(kIdShelf, 0x4C, LittleEndian(p.shelfLife, 4)) +
         EncodeBlock(kIdMessage, 0x57, LittleEndian(p.message, 2)) + EncodeBlock(kIdName2, kText, p.name2);
}

// An empty run is well formed and gives an empty list, not nullopt; Write refuses that case on its
// own.
std::optional<std::vector<Cl5000Emulator::Block>> Cl5000Emulator::DecodeBlocks(const std::string& run, std::string* why) {
  std::vector<Block> blocks;
  size_t at = 0;
  // Captures at by reference, so the reported offset is the start of the block being parsed when
  // it fails.
  auto fail = [&](const std::string& reason) -> std::optional<std::vector<Block>> {
    if (why) *why = "at " + std::to_string(at) + ": " + reason;
    return std::nullopt;
  };
  while (at < run.size()) {
    constexpr size_t kKey = 11;  // F=ii.tt,nn:
    if (run.size() - at < kKey) return fail("a block head cut short");
    std::string key = run.substr(at, kKey);
    uint64_t id, type, n;
    // Each number is cut to exactly two digits, so it fits a byte and the casts below lose
    // nothing.
    if (key.compare(0, 2, "F=") != 0 || key[4] != '.' || key[7] != ',' || key[10] != ':' ||
        !ParseHex(key.substr(2, 2), 2, id) || !ParseHex(key.substr(5, 2), 2, type) || !ParseHex(key.substr(8, 2), 2, n))
      return fail("\"" + key + "\" is not a block head");
    // Compares with the bytes left after the head, which the earlier check has shown to be at
    // least zero, so the subtraction cannot wrap.
    if (run.size() - at - kKey < n) return fail("a block of " + std::to_string(n) + " bytes past the end");
    blocks.push_back({static_cast<uint8_t>(id), static_cast<uint8_t>(type), run.substr(at + kKey, n)});
    at += kKey + n;
  }
  return blocks;
}

// The number comes from the argument, and a PLU block in the body is ignored. Types and sizes are
// not checked here, and when an id occurs twice the later block wins.
std::optional<Cl5000Emulator::Plu> Cl5000Emulator::DecodePlu(uint32_t plu, uint8_t department, const std::string& body) {
  auto blocks = DecodeBlocks(body);
  if (!blocks) return std::nullopt;
  Plu p;
  p.plu = plu;
  p.department = department;
  for (const auto& b : *blocks) {
    uint32_t v = FromLittleEndian(b.data);
    switch (b.id) {
      case kIdPackage: p.packageType = static_cast<uint8_t>(v); break;
      case kIdPrice: p.price = v; break;
      case kIdGroup: p.group = static_cast<uint16_t>(v); break;
      case kIdName1: p.name1 = b.data; break;
      case kIdItem: p.itemCode = v; break;
      case kIdTare: p.tare = v; break;
      case kIdShelf: p.shelfLife = v; break;
      case kIdMessage: p.message = static_cast<uint16_t>(v); break;
      case kIdName2: p.name2 = b.data; break;
      default: break;
    }
  }
  return p;
}

// The check covers the body alone. A lengthField that differs from the body's size therefore
// changes only the header, while the body and its check stay consistent.
std::string Cl5000Emulator::EncodeReadReply(uint32_t plu, uint8_t department, const std::string& body,
                                            std::optional<uint32_t> lengthField) {
  return "W02A" + HexField(plu, 5) + "," + HexField(department, 2) + "L" + HexField(lengthField.value_or(
                                                                                        static_cast<uint32_t>(body.size())),
                                                                                    4) +
         ":" + body + Check(body);
}

std::string Cl5000Emulator::ReadRequest(uint32_t plu) { return "R13F01" + HexField(plu, 6) + ",00\n"; }

// The length counts the blocks without the check character, which is why Write waits for length +
// 1 bytes.
std::string Cl5000Emulator::WriteRequest(uint32_t plu, uint8_t department, const std::string& blocks) {
  return "W02A" + HexField(plu, 4) + "," + HexField(department, 2) + "L" + HexField(blocks.size(), 4) + ":" + blocks +
         Check(blocks);
}

// Two lengths are nested: the text "AB" becomes "D=002.AB", whose 8 bytes give the header length
// "008". The check covers the "D=" part as well as the text.
std::string Cl5000Emulator::MessageRequest(uint32_t number, const std::string& text) {
  std::string data = "D=" + HexField(text.size(), 3) + "." + text;
  return "W30F01," + HexField(number, 4) + "L" + HexField(data.size(), 3) + ":" + data + Check(data);
}

Cl5000Emulator::Cl5000Emulator(std::unique_ptr<Link> link) : Emulator(std::move(link)) {}

// The serving thread reads the state below: it ends before the state goes.
Cl5000Emulator::~Cl5000Emulator() { Stop(); }

// Gives nullopt both for a missing record and for a body that does not decode; RawBody tells the
// two apart.
std::optional<Cl5000Emulator::Plu> Cl5000Emulator::Record(uint32_t plu) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = plu_.find(plu);
  if (it == plu_.end()) return std::nullopt;
  return DecodePlu(plu, it->second.department, it->second.body);
}

std::optional<std::string> Cl5000Emulator::RawBody(uint32_t plu) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = plu_.find(plu);
  if (it == plu_.end()) return std::nullopt;
  return it->second.body;
}

std::optional<uint8_t> Cl5000Emulator::Department(uint32_t plu) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = plu_.find(plu);
  if (it == plu_.end()) return std::nullopt;
  return it->second.department;
}

// Encoding comes first, so a name that is too long throws before the stored record is touched.
void Cl5000Emulator::SetRecord(const Plu& plu) { SetRawBody(plu.plu, plu.department, EncodePlu(plu)); }

// Replaces any earlier record and ignores the capacity, which only requests over the line are held
// to.
void Cl5000Emulator::SetRawBody(uint32_t plu, uint8_t department, const std::string& body) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  plu_[plu] = {department, body};
}

size_t Cl5000Emulator::PluCount() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return plu_.size();
}

std::optional<std::string> Cl5000Emulator::MessageText(uint32_t number) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = messages_.find(number);
  if (it == messages_.end()) return std::nullopt;
  return it->second;
}

void Cl5000Emulator::SetMessage(uint32_t number, const std::string& text) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  messages_[number] = text;
}

size_t Cl5000Emulator::MessageCount() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return messages_.size();
}

void Cl5000Emulator::SetWeight(uint32_t value, uint8_t decimals) {
  // Status writes the decimals as one character counted up from '0', so a value over 9 would give
  // something other than a digit.
  if (decimals > 9) throw std::invalid_argument("the decimals are one digit");
  std::lock_guard<std::mutex> lock(stateMutex_);
  weight_ = value;
  decimals_ = decimals;
}

// Lowering a capacity below the present count removes nothing. Existing entries can still be
// overwritten; only new numbers are refused.
void Cl5000Emulator::SetCapacity(size_t plus, size_t messages) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  pluCapacity_ = plus;
  messageCapacity_ = messages;
}

void Cl5000Emulator::SetBusy(int count) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  busy_ = count;
}

// Stays armed until a read finds a stored record: a refused read, or one for a missing PLU, does
// not use it up.
void Cl5000Emulator::OverstateLength(uint32_t extra) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  overstate_ = extra;
}

// Holds one delay per request name, so a second call before the reply replaces the first.
void Cl5000Emulator::Delay(const std::string& request, uint32_t ms) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  delays_[request] = ms;
}

void Cl5000Emulator::SendStale(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  stale_ += bytes;
}

bool Cl5000Emulator::StalePending() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return !stale_.empty();
}

// Returns a copy, so the caller can walk it while the serving thread adds more.
std::vector<Cl5000Emulator::Arrival> Cl5000Emulator::Arrivals() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return arrivals_;
}

std::vector<std::string> Cl5000Emulator::Requests() const {
  // Takes no lock here, because Arrivals locks the mutex itself.
  std::vector<std::string> names;
  for (const auto& a : Arrivals()) names.push_back(a.request);
  return names;
}

void Cl5000Emulator::ClearArrivals() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  arrivals_.clear();
}

std::string Cl5000Emulator::Describe() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  std::string out;
  for (const auto& [number, stored] : plu_) {
    out += "PLU " + std::to_string(number) + " department " + std::to_string(stored.department);
    auto p = DecodePlu(number, stored.department, stored.body);
    // A body set by SetRawBody need not be blocks, so it is shown as hex instead of being left
    // out.
    if (!p) {
      out += ": " + Hex(stored.body) + "\n";
      continue;
    }
    out += ": package " + std::to_string(p->packageType) + ", price " + std::to_string(p->price) + ", item " +
           std::to_string(p->itemCode) + ", group " + std::to_string(p->group) + ", shelf life " +
           std::to_string(p->shelfLife) + ", tare " + std::to_string(p->tare) + ", message " +
           std::to_string(p->message) + ", \"" + platform::Cp1251ToUtf8(p->name1) + "\", \"" +
           platform::Cp1251ToUtf8(p->name2) + "\"\n";
  }
  for (const auto& [number, text] : messages_) {
    std::string shown = platform::Cp1251ToUtf8(text);
    // Keeps each message on one line of the output. It is done after the conversion, and a byte
    // equal to LF never occurs inside a longer UTF-8 character.
    std::replace(shown.begin(), shown.end(), '\n', '|');
    out += "message " + std::to_string(number) + ": \"" + shown + "\"\n";
  }
  return out;
}

void Cl5000Emulator::Note(const std::string& request, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  arrivals_.push_back({request, bytes, Connections(), std::chrono::steady_clock::now()});
}

// The bytes taken are thrown away and not noted. Without this, the tail of a request with a bad
// header would be read as the start of the next one.
void Cl5000Emulator::Drain() {
  std::string more;
  while (ExpectSome(kMaxRequest, more, kQuietMs)) {
  }
}

// Each call that returns true uses up one busy answer. The handlers call it after the form check
// and before the range check, so an unreadable request leaves the count alone while an
// out-of-range one uses it.
bool Cl5000Emulator::Busy() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (busy_ <= 0) return false;
  --busy_;
  return true;
}

bool Cl5000Emulator::Answer(const std::string& request, const std::string& point, const std::string& bytes) {
  uint32_t delay = 0;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto it = delays_.find(request);
    // The delay is spent on the point "reply" only, so the progress lines of a clear neither wait
    // for it nor remove it.
    if (it != delays_.end() && point == "reply") {
      delay = it->second;
      delays_.erase(it);
    }
  }
  // Sleeps with the mutex released, so other threads can still read and set the state during a
  // long delay.
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  return Reply(request, point, bytes);
}

void Cl5000Emulator::ServeOne() {
  std::string stale;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    stale = stale_;
  }
  if (!stale.empty() && SendRaw(stale)) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Erases only the bytes that were sent, since SendStale may have appended more while the lock
    // was released. When the send fails, everything stays pending for the next round.
    stale_.erase(0, stale.size());
  }
  std::string head, b;
  if (!Expect(1, head, IdleWaitMs)) return;
  // A header ends at the LF of a command line or at the colon before binary data.
  while (head.back() != '\n' && head.back() != ':' && head.size() < kMaxHeader) {
    if (!Expect(1, b)) {
      Note("unknown", head);
      return;
    }
    head += b;
  }
  if (head == "R45F04,00\n") {
    Note("status", head);
    Status();
  } else if (head == "C00A02\n") {
    Note("clear", head);
    Clear();
  } else if (head.rfind("R13F01", 0) == 0 && head.back() == '\n') {
    Read(head);
  } else if (head.rfind("W02A", 0) == 0 && head.back() == ':') {
    Write(head);
  } else if (head.rfind("W30F01,", 0) == 0 && head.back() == ':') {
    Message(head);
  } else {
    // A header that ended at a colon or at the size limit may have binary data behind it; one that
    // ended at LF is complete, so nothing is drained.
    if (head.back() != '\n') Drain();
    Note("unknown", head);
  }
}

void Cl5000Emulator::Read(const std::string& line) {
  Note("read", line);
  // Cuts off the six-character prefix and the LF. From "R13F0100000F,00" this leaves "00000F,00",
  // and the part before ",00" is PLU 15.
  std::string digits = line.substr(6, line.size() - 6 - 1);
  uint64_t plu = 0;
  bool readable = digits.size() > 3 && digits.compare(digits.size() - 3, 3, ",00") == 0 &&
                  ParseHex(digits.substr(0, digits.size() - 3), 6, plu);
  std::string reply;
  if (!readable) {
    reply = "W02A:E" + Code(kUnreadable) + "\n";
  } else if (Busy()) {
    reply = "W02A:E" + Code(kNotReady) + "\n";
  } else if (plu < 1 || plu > kTopPlu) {
    reply = "W02A:E" + Code(kOutOfRange) + "\n";
  } else {
    // The lock ends with this branch, before Answer takes the same mutex.
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto it = plu_.find(static_cast<uint32_t>(plu));
    if (it == plu_.end()) {
      reply = EncodeReadReply(kNoPlu, 0, "N=0000");
    } else {
      std::optional<uint32_t> length;
      if (overstate_) length = static_cast<uint32_t>(it->second.body.size()) + *overstate_;
      overstate_.reset();
      reply = EncodeReadReply(static_cast<uint32_t>(plu), it->second.department, it->second.body, length);
    }
  }
  if (Answer("read", "reply", reply)) RequestDone();
}

void Cl5000Emulator::Write(std::string header) {
  auto refuse = [&](uint8_t code) {
    if (Answer("write", "reply", "W02:E" + Code(code) + "\n")) RequestDone();
  };
  // W02A<plu>,<dept>L<length>:
  size_t comma = header.find(',');
  uint64_t plu = 0, department = 0, length = 0;
  // The size test comes before header[comma + 3] is read. In "W02A000F,01L0010:" the comma is at
  // 8, the L at 11, and the 17 - 8 - 5 = 4 characters from 12 give a length of 16.
  bool readable = comma != std::string::npos && comma + 4 < header.size() && header[comma + 3] == 'L' &&
                  ParseHex(header.substr(4, comma - 4), 4, plu) && ParseHex(header.substr(comma + 1, 2), 2, department) &&
                  ParseHex(header.substr(comma + 4, header.size() - comma - 5), 4, length) && length <= kMaxRequest;
  if (!readable) {
    // With no usable length the end of the blocks is unknown, so the line is emptied before the
    // refusal goes out.
    Drain();
    Note("write", header);
    return refuse(kUnreadable);
  }
  if (DropHere("write", "blocks")) {
    Note("write", header);
    return;
  }
  std::string rest;
  // The extra byte is the check character. It also means rest is never empty once whole is true,
  // so rest.back() below is valid even for a length of 0.
  bool whole = Expect(length + 1, rest);
  Note("write", header + rest);
  if (!whole) return;
  std::string blocks = rest.substr(0, length);
  auto decoded = DecodeBlocks(blocks);
  std::set<uint8_t> ids;
  bool wellFormed = decoded && !decoded->empty() && Check(blocks) == rest.back();
  if (wellFormed)
    for (const auto& b : *decoded) wellFormed = wellFormed && ids.insert(b.id).second;
  if (!wellFormed) return refuse(kUnreadable);
  if (Busy()) return refuse(kNotReady);
  bool inRange = plu >= 1 && plu <= kTopPlu && department >= 1 && department <= 99;
  for (const auto& b : *decoded) {
    const Known* k = KnownField(b.id);
    if (!k) continue;
    bool fits = b.type == k->type && (k->size == 0 ? b.data.size() <= kMaxName : b.data.size() == k->size);
    // Compared only when the type and size fit, so a PLU block of the wrong size is refused for
    // its form and not by a partly read number.
    if (b.id == kIdPlu && fits) fits = FromLittleEndian(b.data) == plu;
    inRange = inRange && fits;
  }
  if (!inRange) return refuse(kOutOfRange);
  std::vector<Block> sorted = *decoded;
  // Ids are unique by now, so the order is fully determined although std::sort is not stable.
  std::sort(sorted.begin(), sorted.end(), [](const Block& a, const Block& z) { return a.id < z.id; });
  std::string body;
  for (const auto& b : sorted) body += EncodeBlock(b);
  bool full;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto key = static_cast<uint32_t>(plu);
    // A number already stored may be rewritten even when the memory is full. The test and the
    // store share one lock, so a setter on another thread cannot come between them.
    full = plu_.count(key) == 0 && plu_.size() >= pluCapacity_;
    if (!full) plu_[key] = {static_cast<uint8_t>(department), body};
  }
  if (full) return refuse(kMemoryFull);
  if (Answer("write", "reply", "W02:O01\n")) RequestDone();
}

void Cl5000Emulator::Message(std::string header) {
  auto answer = [&](const std::string& reply) {
    if (Answer("message", "reply", reply)) RequestDone();
  };
  // Refusals here carry "O00" before the code, unlike those of Write; the not-ready answer below
  // is the exception and uses "E".
  auto refuse = [&](uint8_t code) { answer("W30:O00" + Code(code) + "\n"); };
  // W30F01,<number>L<length>:
  size_t l = header.find('L', 7);
  uint64_t number = 0, length = 0;
  // In "W30F01,0001L008:" the L is at 11, so the number is the 4 characters from 7 and the length
  // the 16 - 11 - 2 = 3 characters before the colon.
  bool readable = l != std::string::npos && ParseHex(header.substr(7, l - 7), 4, number) &&
                  ParseHex(header.substr(l + 1, header.size() - l - 2), 3, length) && length <= kMaxRequest;
  if (!readable) {
    Drain();
    Note("message", header);
    return refuse(kUnreadable);
  }
  if (DropHere("message", "data")) {
    Note("message", header);
    return;
  }
  std::string rest;
  bool whole = Expect(length + 1, rest);
  Note("message", header + rest);
  if (!whole) return;
  std::string data = rest.substr(0, length);
  // D=<text length>.<text>
  size_t dot = data.find('.');
  uint64_t textLength = 0;
  // The order of the tests matters: once "D=" is known to be there, a found dot lies at 2 or later
  // and dot - 2 cannot wrap. For "D=002.AB" the dot is at 5, and 8 - 5 - 1 = 2 matches the stated
  // length.
  bool wellFormed = Check(data) == rest.back() && data.rfind("D=", 0) == 0 && dot != std::string::npos &&
                    ParseHex(data.substr(2, dot - 2), 3, textLength) && textLength == data.size() - dot - 1;
  if (!wellFormed) return refuse(kUnreadable);
  if (Busy()) return answer("W30:E" + Code(kNotReady) + "\n");
  if (number < 1 || number > kTopMessage) return refuse(kOutOfRange);
  bool full;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto key = static_cast<uint32_t>(number);
    full = messages_.count(key) == 0 && messages_.size() >= messageCapacity_;
    if (!full) messages_[key] = data.substr(dot + 1);
  }
  if (full) return refuse(kMemoryFull);
  answer("W30:O0001\n");
}

// Busy is not consulted, so a status query neither gets a not-ready answer nor uses one up. A
// weight of 1500 with 3 decimals goes out as "W45:W=5DC.w=3".
void Cl5000Emulator::Status() {
  std::string reply;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    reply = "W45:W=" + HexField(weight_, 1) + ".w=" + static_cast<char>('0' + decimals_) + "\n";
  }
  if (Answer("status", "reply", reply)) RequestDone();
}

void Cl5000Emulator::Clear() {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // The records go before the first progress line, so a clear cut short by Stopping has still
    // emptied the memory.
    plu_.clear();
  }
  // The scale reports its progress whether anyone listens or not; it takes nothing meanwhile.
  for (int i = 0; i < ClearLines && !Stopping(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ClearLineMs));
    // With 11 lines the steps are 0, 10 and so on to 100; with 4 they are 0, 33, 66 and 100. A
    // single line reports 100 at once, which also avoids dividing by zero.
    int percent = ClearLines > 1 ? i * 100 / (ClearLines - 1) : 100;
    std::string line = "C00:P" + std::to_string(percent);
    // "C00:P" is five characters, so this pads the number to three digits: "C00:P10" becomes
    // "C00:P010". The percentage never exceeds 100, so the count of zeros cannot go negative.
    line.insert(5, 3 - (line.size() - 5), '0');
    Answer("clear", "progress", line + "\n");
  }
  RequestDone();
}

}  // namespace vnkm::emu
