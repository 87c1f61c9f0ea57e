/*
 * Plays a scale that takes framed requests over a link and answers a frame with one byte. ServeOne
 * reads the fixed header, finds its kind by comparing it with the headers built from kKinds, then
 * reads the payload and the CRC and passes a payload with a good check to Take. Take runs the
 * matching Decode function and stores the payload's raw bytes, which the getters and Describe
 * decode again when asked. The serving thread and the callers share the maps, the counter and the
 * arrivals under stateMutex_.
 */
#include "emulators/tiger/TigerEmulator.h"

#include <array>
#include <cstdio>

#include "platform/CodePage.h"

namespace vnkm::emu {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kX01PluSize = 68;
constexpr size_t kX02PluSize = 100;
constexpr size_t kOfferPriceSize = 24;
// 2 leading bytes, 40 of name, two moments of 5 bytes and a closing zero: 53.
constexpr size_t kOfferSize = 53;
constexpr size_t kMessageSize = 2 + TigerEmulator::kMessageTextSize;
constexpr uint8_t kLineBreak = 0x10;
// The union of the three flags that EncodePlu can set: 0x01, 0x02 and 0x20. DecodePlu refuses a
// record with another bit set.
constexpr uint8_t kKnownFlags = 0x23;

// One kind of frame: what its header is built from, and its payload size on both versions. Sizes
// differ between versions for the PLU record alone.
struct Kind {
  const char* request;
  uint8_t command, operation;
  std::array<uint8_t, 3> tail;
  size_t x01Size, x02Size;
};
// "plu" and "clear" share command CF and are told apart by the operation and the payload size. A
// new kind needs a row here and a branch in Take, which otherwise answers NAK.
constexpr Kind kKinds[] = {
    {"status", 0xDA, 0x00, {0x01, 0x00, 0x01}, 4, 4},
    {"plu", 0xCF, 0x00, {0x01, 0x00, 0x00}, kX01PluSize, kX02PluSize},
    {"clear", 0xCF, 0x08, {0x01, 0x00, 0x00}, 45, 45},
    {"price", 0xE0, 0x00, {0x01, 0x00, 0x00}, kOfferPriceSize, kOfferPriceSize},
    {"offer", 0xDF, 0x00, {0x00, 0x00, 0x01}, kOfferSize, kOfferSize},
    {"message", 0xD1, 0x00, {0x01, 0x00, 0x02}, kMessageSize, kMessageSize},
};

// Takes the low 16 bits and drops the rest, so Le32 has to shift the high half down itself.
std::string Le16(uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
// The casts to uint8_t keep bytes from 80 up from being sign-extended where char is signed. There
// is no bounds check here: the callers check the record's size first.
uint32_t GetLe16(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8;
}
uint32_t GetLe32(const std::string& s, size_t at) { return GetLe16(s, at) | GetLe16(s, at + 2) << 16; }

// A range that runs past the end compares as unequal, so it gives false; a start beyond the end
// throws.
bool AllZero(const std::string& s, size_t at, size_t count) {
  return s.compare(at, count, std::string(count, '\0')) == 0;
}

// The field's bytes, cut or filled with blanks to its width.
std::string Field(const std::string& text, size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

std::string TrimBlanks(std::string text) {
  // For text that is all blanks the search gives npos, and npos + 1 is 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string Shown(const std::string& oem) { return platform::Utf16ToUtf8(platform::Cp866ToUtf16(oem)); }

// The month is checked before it indexes the table of days. February gets a 29th day when the year
// divides by four: 29.02.24 passes, 29.02.23 does not.
bool ValidMoment(const TigerEmulator::Moment& m) {
  static const uint8_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m.month < 1 || m.month > 12 || m.day < 1 || m.year > 99 || m.hour > 23 || m.minute > 59) return false;
  // The years of the century two thousand: every fourth one is a leap year.
  uint8_t last = days[m.month - 1] + (m.month == 2 && m.year % 4 == 0 ? 1 : 0);
  return m.day <= last;
}

std::string EncodeMoment(const TigerEmulator::Moment& m) {
  return {static_cast<char>(m.day), static_cast<char>(m.month), static_cast<char>(m.year), static_cast<char>(m.hour),
          static_cast<char>(m.minute)};
}

// The braces fill Moment in the order of its fields, so that order must stay day, month, year,
// hour, minute, as EncodeMoment writes them.
TigerEmulator::Moment DecodeMoment(const std::string& s, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[at + i]); };
  return {b(0), b(1), b(2), b(3), b(4)};
}

std::string ShownMoment(const TigerEmulator::Moment& m) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u.%02u.%02u %02u:%02u", static_cast<unsigned>(m.day),
                static_cast<unsigned>(m.month), static_cast<unsigned>(m.year), static_cast<unsigned>(m.hour),
                static_cast<unsigned>(m.minute));
  return text;
}

}  // namespace

// Starts from 0 and applies no final XOR. The usual test text "123456789" gives 31C3.
uint16_t TigerEmulator::Crc16(std::string_view bytes) {
  // Bit by bit, so that it stands apart from any table-driven one.
  uint16_t crc = 0;
  for (unsigned char b : bytes) {
    // The shift binds tighter than the XOR: the byte goes into the top half of the register, and
    // the eight steps below then push it out bit by bit.
    crc = static_cast<uint16_t>(crc ^ b << 8);
    for (int i = 0; i < 8; ++i)
      crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
  }
  return crc;
}

// A status header is 02, 0C 00, 01 00, 04 00, 00, DA 00, 00 00, 01 00 01: fifteen bytes, with L1 =
// 4 + 8 = 12.
std::string TigerEmulator::Header(const std::string& request, Version version) {
  for (const auto& k : kKinds) {
    if (request != k.request) continue;
    size_t size = version == Version::X01 ? k.x01Size : k.x02Size;
    std::string h(1, static_cast<char>(kStx));
    h += Le16(static_cast<uint32_t>(size + 8)) + Le16(1) + Le16(static_cast<uint32_t>(size));
    // Appended as a character, since a string literal holding a zero byte would add nothing.
    h += '\0';
    h += Le16(k.command) + Le16(k.operation);
    for (uint8_t t : k.tail) h += static_cast<char>(t);
    return h;
  }
  return {};
}

// The first byte stays out of the CRC. The input must hold at least that byte: substr(1) throws on
// an empty string.
std::string TigerEmulator::Seal(const std::string& headerAndPayload) {
  uint16_t crc = Crc16(std::string_view(headerAndPayload).substr(1));
  return headerAndPayload + static_cast<char>(crc >> 8) + static_cast<char>(crc & 0xFF);
}

std::string TigerEmulator::EncodePlu(const Plu& p, Version version) {
  char digits[24];
  // Pads with zeros to 13 digits, so 123 becomes 0000000000123. The buffer has room for the 20
  // digits a 64-bit number can have; of a longer code the first 13 digits are kept.
  std::snprintf(digits, sizeof digits, "%013llu", static_cast<unsigned long long>(p.itemCode));
  std::string out = Le32(p.plu) + std::string(digits).substr(0, kItemCodeSize);
  if (version == Version::X01) {
    // name2 has no place in an X.01 record and is left out.
    out += Field(p.name1, 29);
  } else {
    out += Field(p.name1, 30) + Field(p.name2, 31);
  }
  // The group lands 12 bytes after the price, behind the eight zero bytes; DecodePlu counts its
  // offsets from the price in the same way.
  out += Le32(p.price) + std::string(8, '\0') + Le16(p.group);
  out += static_cast<char>((p.packed ? 0x01 : 0) | (p.option1 ? 0x20 : 0) | (p.option2 ? 0x02 : 0));
  // This byte depends on the version, and DecodePlu refuses a record with the wrong one.
  out += static_cast<char>(version == Version::X01 ? 5 : 0);
  out += Le16(p.shelfLife) + Le16(0) + Le16(p.message);
  return out;
}

// The exact size is checked first, and the fixed offsets below rely on it. A record is taken whole
// or not at all.
std::optional<TigerEmulator::Plu> TigerEmulator::DecodePlu(const std::string& r, Version version) {
  bool x01 = version == Version::X01;
  if (r.size() != (x01 ? kX01PluSize : kX02PluSize)) return std::nullopt;
  Plu p;
  p.plu = GetLe32(r, 0);
  // Thirteen digits reach at most 9999999999999, which fits 64 bits. Any other character, a blank
  // included, refuses the record.
  for (size_t i = 4; i < 4 + kItemCodeSize; ++i) {
    if (r[i] < '0' || r[i] > '9') return std::nullopt;
    p.itemCode = p.itemCode * 10 + static_cast<uint64_t>(r[i] - '0');
  }
  size_t at = x01 ? 46 : 78;  // the price, after the names
  p.name1 = TrimBlanks(r.substr(17, x01 ? 29 : 30));
  if (!x01) p.name2 = TrimBlanks(r.substr(47, 31));
  p.price = GetLe32(r, at);
  p.group = static_cast<uint16_t>(GetLe16(r, at + 12));
  auto flags = static_cast<uint8_t>(r[at + 14]);
  auto mark = static_cast<uint8_t>(r[at + 15]);
  p.packed = flags & 0x01;
  p.option1 = flags & 0x20;
  p.option2 = flags & 0x02;
  p.shelfLife = static_cast<uint16_t>(GetLe16(r, at + 16));
  p.message = static_cast<uint16_t>(GetLe16(r, at + 20));
  // The fields EncodePlu writes as constants must hold those constants, the group must not be 0,
  // and no unknown flag may be set.
  if (!AllZero(r, at + 4, 8) || p.group == 0 || (flags & ~kKnownFlags) != 0 || mark != (x01 ? 5 : 0) ||
      !AllZero(r, at + 18, 2))
    return std::nullopt;
  return p;
}

// Group at 0, two zero bytes, PLU at 4, price at 8 and twelve zero bytes: 24 in all.
std::string TigerEmulator::EncodeOfferPrice(uint32_t plu, const OfferPrice& price) {
  return Le16(price.group) + Le16(0) + Le32(plu) + Le32(price.price) + std::string(12, '\0');
}

// plu is written only when the record is taken; on a refusal the caller's variable keeps its
// value.
std::optional<TigerEmulator::OfferPrice> TigerEmulator::DecodeOfferPrice(const std::string& r, uint32_t& plu) {
  if (r.size() != kOfferPriceSize || !AllZero(r, 2, 2) || !AllZero(r, 12, 12)) return std::nullopt;
  OfferPrice price;
  price.group = static_cast<uint16_t>(GetLe16(r, 0));
  price.price = GetLe32(r, 8);
  if (price.group == 0) return std::nullopt;
  plu = GetLe32(r, 4);
  return price;
}

std::string TigerEmulator::EncodeOffer(const Offer& offer) {
  // The length is given because the literal would otherwise end at its zero byte.
  return std::string("\x01\x00", 2) + Field(offer.name, kOfferNameSize) + EncodeMoment(offer.start) +
         EncodeMoment(offer.stop) + std::string(1, '\0');
}

// The name starts at 2, the start moment at 42 and the stop at 47; byte 52 must be zero. A date
// that does not exist refuses the whole record.
std::optional<TigerEmulator::Offer> TigerEmulator::DecodeOffer(const std::string& r) {
  if (r.size() != kOfferSize || r[0] != 1 || r[1] != 0 || r[kOfferSize - 1] != 0) return std::nullopt;
  Offer offer;
  offer.name = TrimBlanks(r.substr(2, kOfferNameSize));
  offer.start = DecodeMoment(r, 2 + kOfferNameSize);
  offer.stop = DecodeMoment(r, 2 + kOfferNameSize + 5);
  if (!ValidMoment(offer.start) || !ValidMoment(offer.stop)) return std::nullopt;
  return offer;
}

// The lines "AB" and "C" become AB, 10, C and 196 blanks. Joined text longer than 200 bytes is
// cut.
std::string TigerEmulator::EncodeMessage(const Message& message) {
  std::string text;
  for (size_t i = 0; i < message.lines.size(); ++i) {
    if (i > 0) text += static_cast<char>(kLineBreak);
    text += message.lines[i];
  }
  return Le16(message.number) + Field(text, kMessageTextSize);
}

std::optional<TigerEmulator::Message> TigerEmulator::DecodeMessage(const std::string& r) {
  if (r.size() != kMessageSize) return std::nullopt;
  Message message;
  message.number = static_cast<uint16_t>(GetLe16(r, 0));
  std::string text = r.substr(2);
  // Lines before a break keep their trailing blanks; the last is trimmed, since the fill follows
  // it. Two breaks in a row give an empty line, and a blank text gives one empty line.
  for (size_t from = 0;;) {
    size_t end = text.find(static_cast<char>(kLineBreak), from);
    if (end == std::string::npos) {
      message.lines.push_back(TrimBlanks(text.substr(from)));
      break;
    }
    message.lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  if (message.lines.size() > kMessageLines) return std::nullopt;
  return message;
}

TigerEmulator::TigerEmulator(std::unique_ptr<Link> link, Version version)
    : Emulator(std::move(link)), version_(version) {}

// The serving thread reads the state below: it ends before the state goes.
TigerEmulator::~TigerEmulator() { Stop(); }

// RawPlu takes the lock and hands back a copy, so the decoding runs without it. Holding
// stateMutex_ here would deadlock, as std::mutex cannot be locked twice by one thread.
std::optional<TigerEmulator::Plu> TigerEmulator::PluRecord(uint32_t plu) const {
  auto raw = RawPlu(plu);
  if (!raw) return std::nullopt;
  return DecodePlu(*raw, version_);
}

std::optional<std::string> TigerEmulator::RawPlu(uint32_t plu) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = plu_.find(plu);
  if (it == plu_.end()) return std::nullopt;
  return it->second;
}

// Kept as encoded bytes, the same form in which Take stores a frame's payload, so both are read
// back through DecodePlu.
void TigerEmulator::SetPlu(const Plu& plu) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  plu_[plu.plu] = EncodePlu(plu, version_);
}

size_t TigerEmulator::PluCount() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return plu_.size();
}

std::optional<TigerEmulator::OfferPrice> TigerEmulator::PluOfferPrice(uint32_t plu) const {
  auto raw = RawOfferPrice(plu);
  if (!raw) return std::nullopt;
  // DecodeOfferPrice needs somewhere to put the PLU; the caller already knows it.
  uint32_t number = 0;
  return DecodeOfferPrice(*raw, number);
}

std::optional<std::string> TigerEmulator::RawOfferPrice(uint32_t plu) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = prices_.find(plu);
  if (it == prices_.end()) return std::nullopt;
  return it->second;
}

void TigerEmulator::SetOfferPrice(uint32_t plu, const OfferPrice& price) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  prices_[plu] = EncodeOfferPrice(plu, price);
}

std::optional<TigerEmulator::Offer> TigerEmulator::SpecialOffer() const {
  auto raw = RawOffer();
  if (!raw) return std::nullopt;
  return DecodeOffer(*raw);
}

std::optional<std::string> TigerEmulator::RawOffer() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return offer_;
}

std::optional<TigerEmulator::Message> TigerEmulator::MessageText(uint16_t number) const {
  auto raw = RawMessage(number);
  if (!raw) return std::nullopt;
  return DecodeMessage(*raw);
}

std::optional<std::string> TigerEmulator::RawMessage(uint16_t number) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = messages_.find(number);
  if (it == messages_.end()) return std::nullopt;
  return it->second;
}

void TigerEmulator::SetMessage(const Message& message) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  messages_[message.number] = EncodeMessage(message);
}

size_t TigerEmulator::MessageCount() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return messages_.size();
}

int TigerEmulator::Statuses() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return statuses_;
}

std::vector<TigerEmulator::Arrival> TigerEmulator::Arrivals() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return arrivals_;
}

void TigerEmulator::ClearArrivals() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  arrivals_.clear();
}

// Copies the state under the lock and formats the copy after letting go, so that a frame coming in
// does not wait for the text.
std::string TigerEmulator::Describe() const {
  std::map<uint32_t, std::string> plu, prices;
  std::optional<std::string> offer;
  std::map<uint16_t, std::string> messages;
  std::vector<Arrival> arrivals;
  int statuses = 0;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    plu = plu_, prices = prices_, offer = offer_, messages = messages_, arrivals = arrivals_;
    statuses = statuses_;
  }
  std::string out = std::string("Tiger ") + (version_ == Version::X01 ? "X.01" : "X.02") + "\n";
  out += "PLU memory: " + std::to_string(plu.size()) + " record(s)\n";
  char line[256];
  for (const auto& [number, raw] : plu) {
    // A record that does not decode is still listed, as hex. Prices are split by 100: 12345 shows
    // as 123.45.
    auto p = DecodePlu(raw, version_);
    if (!p) {
      out += "  PLU " + std::to_string(number) + "  (not a record) " + Hex(raw) + "\n";
      continue;
    }
    std::snprintf(line, sizeof line,
                  "  PLU %u  item %013llu  price %u.%02u  group %u  flags%s%s%s  shelf life %u  message %u\n",
                  number, static_cast<unsigned long long>(p->itemCode), p->price / 100, p->price % 100,
                  static_cast<unsigned>(p->group), p->packed ? " packed" : "", p->option1 ? " option1" : "",
                  p->option2 ? " option2" : "", static_cast<unsigned>(p->shelfLife), static_cast<unsigned>(p->message));
    out += line;
    out += "      \"" + Shown(p->name1) + "\"";
    if (version_ == Version::X02) out += " / \"" + Shown(p->name2) + "\"";
    out += "\n";
  }
  out += "Special-offer prices: " + std::to_string(prices.size()) + "\n";
  for (const auto& [number, raw] : prices) {
    uint32_t at = 0;
    // An entry that does not decode is passed over, though the count above includes it.
    auto price = DecodeOfferPrice(raw, at);
    if (!price) continue;
    std::snprintf(line, sizeof line, "  PLU %u  price %u.%02u  group %u\n", number, price->price / 100,
                  price->price % 100, static_cast<unsigned>(price->group));
    out += line;
  }
  if (auto o = offer ? DecodeOffer(*offer) : std::nullopt) {
    out += "Special offer: \"" + Shown(o->name) + "\" from " + ShownMoment(o->start) + " to " + ShownMoment(o->stop) +
           "\n";
  } else {
    out += "Special offer: none\n";
  }
  out += "Messages: " + std::to_string(messages.size()) + "\n";
  for (const auto& [number, raw] : messages) {
    auto m = DecodeMessage(raw);
    if (!m) continue;
    out += "  message " + std::to_string(number) + "\n";
    for (size_t i = 0; i < m->lines.size(); ++i)
      out += "    " + std::to_string(i + 1) + ": \"" + Shown(m->lines[i]) + "\"\n";
  }
  out += "Status frames: " + std::to_string(statuses) + "\n";
  // When each frame came in, from the first one: the pauses the driver kept between them.
  out += "Frames: " + std::to_string(arrivals.size()) + "\n";
  for (const auto& a : arrivals) {
    // front() is reached only with at least one arrival in the list; the first one shows as +0 ms.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(a.lastByte - arrivals.front().lastByte).count();
    std::snprintf(line, sizeof line, "  +%lld ms  %s  %s  %02X\n", static_cast<long long>(ms), a.request.c_str(),
                  a.checkOk ? "check ok" : "check wrong", static_cast<unsigned>(a.answer));
    out += line;
  }
  return out;
}

void TigerEmulator::Drain() {
  std::string rest;
  // Asks for up to 1024 + 15 + 2 = 1041 bytes with a short wait and ignores how many came.
  Expect(kMaxPayload + kHeaderSize + 2, rest, 20);
}

// Holds the lock throughout, and each branch checks the payload before it changes anything, so a
// NAK leaves the state as it was. The name "unknown" falls through to the last NAK.
uint8_t TigerEmulator::Take(const std::string& request, const std::string& payload) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  if (request == "status") {
    if (!AllZero(payload, 0, payload.size())) return kNak;
    ++statuses_;
  } else if (request == "clear") {
    if (!AllZero(payload, 0, payload.size())) return kNak;
    // A PLU's special-offer price goes with it.
    plu_.clear();
    prices_.clear();
  } else if (request == "plu") {
    auto p = DecodePlu(payload, version_);
    if (!p) return kNak;
    // Stored under the number inside the record, replacing an earlier record of that PLU.
    plu_[p->plu] = payload;
  } else if (request == "price") {
    uint32_t plu = 0;
    if (!DecodeOfferPrice(payload, plu)) return kNak;
    prices_[plu] = payload;
  } else if (request == "offer") {
    if (!DecodeOffer(payload)) return kNak;
    offer_ = payload;
  } else if (request == "message") {
    auto m = DecodeMessage(payload);
    if (!m) return kNak;
    messages_[m->number] = payload;
  } else {
    return kNak;
  }
  return kAck;
}

void TigerEmulator::ServeOne() {
  std::string stx, rest, body;
  if (!Expect(1, stx, IdleWaitMs)) return;
  // Stale or stray bytes: the scale waits for the start of a frame.
  if (static_cast<uint8_t>(stx[0]) != kStx) return;
  auto firstByte = Clock::now();
  if (!Expect(kHeaderSize - 1, rest)) return;
  std::string header = stx + rest;
  std::string request = "unknown";
  // All fifteen bytes must match, the lengths included, so a known request implies a payload of
  // the right size. Otherwise the name stays "unknown", and the frame is still read to its end and
  // answered.
  for (const auto& k : kKinds)
    if (header == Header(k.request, version_)) request = k.request;
  size_t length = GetLe16(header, 5);
  Clock::time_point lastByte;
  // Reads lastByte by reference, so it must be set before the call. The arrival is stored before
  // the byte goes out: a driver that has its answer finds the frame in Arrivals(). The lock is
  // released before Reply.
  auto answer = [&](const std::string& frame, bool checkOk, uint8_t byte) {
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      arrivals_.push_back({request, frame, checkOk, byte, firstByte, lastByte});
    }
    if (Reply(request, "ack", std::string(1, static_cast<char>(byte)))) RequestDone();
  };
  if (length > kMaxPayload) {
    // The payload is thrown away, so the arrival holds the header alone and counts as a wrong
    // check.
    Drain();
    lastByte = Clock::now();
    return answer(header, false, kNak);
  }
  // The two extra bytes are the CRC. Leaving here gives no answer and records no arrival.
  if (DropHere(request, "frame") || !Expect(length + 2, body)) return;
  lastByte = Clock::now();
  std::string frame = header + body;
  // Covers the 14 header bytes after the 02 and the payload. With a payload of 4 bytes the CRC
  // sits at 19 and 20.
  uint16_t crc = Crc16(std::string_view(frame).substr(1, kHeaderSize - 1 + length));
  bool checkOk = static_cast<uint8_t>(frame[kHeaderSize + length]) == crc >> 8 &&
                 static_cast<uint8_t>(frame[kHeaderSize + length + 1]) == (crc & 0xFF);
  // The scale does what it is asked before it answers: the driver may look at once.
  answer(frame, checkOk, checkOk ? Take(request, body.substr(0, length)) : kNak);
}

}  // namespace vnkm::emu
