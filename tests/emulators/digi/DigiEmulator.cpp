/*
 * Answers a label scale's two-byte commands on a Link, with numbers mostly in packed BCD, and
 * keeps records, totals and messages in maps by number. ServeOne reads the command and calls its
 * handler, which reads the rest, checks it with a Reader, works on the maps under stateMutex_ and
 * replies once the lock is released. Records are stored as the bytes that came, and Decode turns
 * them into fields when they are wanted; Encode and Decode must therefore keep the same layout.
 * Tests fill and inspect the same maps through the public methods, from their own thread.
 */
#include "emulators/digi/DigiEmulator.h"

#include <chrono>
#include <cstdio>

#include "platform/CodePage.h"

namespace vnkm::emu {
namespace {

// Both halves must be decimal digits: 59 passes, 5A does not.
bool IsBcd(uint8_t b) { return (b >> 4) <= 9 && (b & 15) <= 9; }

// The low 2n digits of value in n bytes, most significant first.
std::string ToBcd(uint32_t value, size_t n) {
  std::string out(n, '\0');
  // Fills from the last byte, two digits a step: 1234 in 2 bytes gives 34, then 12. Digits that do
  // not fit are dropped, so 12345 becomes 23 45.
  for (size_t i = n; i-- > 0;) {
    out[i] = static_cast<char>((value / 10 % 10) << 4 | value % 10);
    value /= 100;
  }
  return out;
}

// Reads the fields of a record one after another; any byte missing or not BCD spoils it.
class Reader {
 public:
  explicit Reader(const std::string& data) : data_(data) {}
  // Once false it stays false, so a caller can read a whole run of fields and test just once at
  // the end.
  bool ok() const { return ok_; }
  bool AtEnd() const { return at_ == data_.size(); }
  uint8_t Byte() {
    // Past the end the position stays put and 0 comes back; the value means nothing unless ok()
    // still holds.
    if (at_ >= data_.size()) {
      ok_ = false;
      return 0;
    }
    return static_cast<uint8_t>(data_[at_++]);
  }
  uint32_t Bcd(size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      uint8_t b = Byte();
      if (!IsBcd(b)) ok_ = false;
      // Two digits a byte: 12 34 gives 12, then 12 * 100 + 34 = 1234. A byte that is not BCD is
      // still added in, but ok() is false by then.
      v = v * 100 + (b >> 4) * 10 + (b & 15);
    }
    return v;
  }
  std::string Text(size_t n) {
    // at_ never passes the size, so the subtraction cannot wrap. Too little text consumes what is
    // left and gives an empty string.
    if (data_.size() - at_ < n) {
      ok_ = false;
      at_ = data_.size();
      return {};
    }
    at_ += n;
    return data_.substr(at_ - n, n);
  }
  void Expect(uint8_t b) {
    if (Byte() != b) ok_ = false;
  }

 private:
  // Only a reference: the string must outlive the Reader, so a temporary must not be passed in.
  const std::string& data_;
  size_t at_ = 0;
  bool ok_ = true;
};

std::string BigEndian16(size_t v) {
  // Holds 16 bits, high byte first: 300 is 01 2C. Higher bits are lost.
  return std::string{static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
}

std::string Shown(const std::string& oem) {
  return vnkm::platform::Utf16ToUtf8(vnkm::platform::Cp866ToUtf16(oem));
}

}  // namespace

std::string DigiEmulator::Encode(const Record& r) {
  std::string out;
  out += static_cast<char>(r.status[0]);
  out += static_cast<char>(r.status[1]);
  // The presence bits follow the optional fields, whatever the caller left in status; Decode uses
  // these bits to know which fields to read.
  out += static_cast<char>((r.status[2] & ~0x40) | (r.tare ? 0x40 : 0));
  out += static_cast<char>((r.status[3] & ~0x02) | (r.message ? 0x02 : 0));
  out += static_cast<char>((r.status[4] & ~0x05) | (r.field04 ? 0x04 : 0) | (r.field01 ? 0x01 : 0));
  out += ToBcd(r.price, 4);
  // Group 0 goes out as FF, which is not BCD and so cannot be mistaken for a group number.
  out += r.group == 0 ? std::string(1, '\xFF') : ToBcd(r.group, 1);
  // The item code has five digits: 12345 goes as 12 34 and then 50, the last digit in the upper
  // half of its byte.
  out += ToBcd(r.itemCode / 10, 2);
  out += static_cast<char>(r.itemCode % 10 << 4);
  out += std::string(3, '\0');
  // Optional fields carry no tag, so their order here must be the order in which Decode reads
  // them.
  if (r.field04) out += ToBcd(*r.field04, 2);
  if (r.field01) out += ToBcd(*r.field01, 2);
  if (r.tare) out += ToBcd(*r.tare, 2);
  if (r.message) out += ToBcd(*r.message, 1);
  out += static_cast<char>(r.font);
  // The length is a single byte, so a name must not be longer than 255 bytes; the same holds for
  // the second name.
  out += static_cast<char>(r.name1.size());
  out += r.name1;
  if (r.name2) {
    out += '\x0D';
    out += static_cast<char>(r.font2);
    out += static_cast<char>(r.name2->size());
    out += *r.name2;
  }
  out += '\x0C';
  out += '\0';
  return out;
}

// Gives nothing for bytes that are not exactly one record. WriteRecord uses it as its test, Plu
// and Describe to show what is stored.
std::optional<DigiEmulator::Record> DigiEmulator::Decode(const std::string& data) {
  Reader in(data);
  Record r;
  for (auto& s : r.status) s = in.Byte();
  r.price = in.Bcd(4);
  uint8_t group = in.Byte();
  // Read as a plain byte, because Bcd would spoil the Reader on FF; r.group then keeps its
  // default.
  if (group != 0xFF) {
    if (!IsBcd(group)) return std::nullopt;
    r.group = static_cast<uint8_t>((group >> 4) * 10 + (group & 15));
  }
  r.itemCode = in.Bcd(2) * 10;
  uint8_t last = in.Byte();
  // The lower half of this byte must be 0, as only the fifth digit is carried here.
  if ((last & 15) != 0 || (last >> 4) > 9) return std::nullopt;
  r.itemCode += last >> 4;
  in.Text(3);  // not used
  if (r.status[4] & 0x04) r.field04 = static_cast<uint16_t>(in.Bcd(2));
  if (r.status[4] & 0x01) r.field01 = static_cast<uint16_t>(in.Bcd(2));
  if (r.status[2] & 0x40) r.tare = static_cast<uint16_t>(in.Bcd(2));
  if (r.status[3] & 0x02) r.message = static_cast<uint8_t>(in.Bcd(1));
  r.font = in.Byte();
  r.name1 = in.Text(in.Byte());
  uint8_t next = in.Byte();
  // 0D announces a second name, which 0C must then close; 0C at once means there is none. Another
  // byte here is no record.
  if (next == 0x0D) {
    r.font2 = in.Byte();
    r.name2 = in.Text(in.Byte());
    in.Expect(0x0C);
  } else if (next != 0x0C) {
    return std::nullopt;
  }
  in.Expect(0x00);
  // Earlier reads past the end show only now, through ok(). AtEnd refuses bytes left over after
  // the closing zero.
  if (!in.ok() || !in.AtEnd()) return std::nullopt;
  return r;
}

// PLU, price, count and weight in grams go as 8 digits each at fixed offsets; the bytes between
// them stay zero.
std::string DigiEmulator::EncodeTotals(uint32_t plu, const Totals& t) {
  std::string out(kTotalsSize, '\0');
  out.replace(0, 4, ToBcd(plu, 4));
  out.replace(28, 4, ToBcd(t.price, 4));
  out.replace(32, 4, ToBcd(t.count, 4));
  out.replace(38, 4, ToBcd(t.grams, 4));
  return out;
}

std::unique_ptr<Link> DigiEmulator::Listen(uint16_t port, uint32_t waitMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    auto link = MakeTcpLink(port);
    // Tries at least once, even with a wait of 0, and then every 50 ms. After the deadline the
    // last link comes back as it is, so the caller must test Ready().
    if (link->Ready() || std::chrono::steady_clock::now() >= deadline) return link;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

DigiEmulator::DigiEmulator(std::unique_ptr<Link> link) : Emulator(std::move(link)) {}

// The serving thread reads the state below: it ends before the state goes.
DigiEmulator::~DigiEmulator() { Stop(); }

std::optional<DigiEmulator::Record> DigiEmulator::Plu(uint32_t plu) const {
  auto raw = RawPlu(plu);
  if (!raw) return std::nullopt;
  // Empty both for a PLU that is not stored and for stored bytes that are no record; RawPlu tells
  // the two apart.
  return Decode(*raw);
}

std::optional<std::string> DigiEmulator::RawPlu(uint32_t plu) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = plu_.find(plu);
  if (it == plu_.end()) return std::nullopt;
  return it->second;
}

void DigiEmulator::SetPlu(uint32_t plu, const Record& record) { SetRawPlu(plu, Encode(record)); }

void DigiEmulator::SetRawPlu(uint32_t plu, const std::string& data) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // Neither the form nor the capacity is checked, so a test can plant bytes that WriteRecord would
  // refuse.
  plu_[plu] = data;
}

size_t DigiEmulator::PluCount() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return plu_.size();
}

DigiEmulator::Totals DigiEmulator::PluTotals(uint32_t plu) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = totals_.find(plu);
  // A PLU without totals reads as a default Totals, the same as ReadRecord sends for it.
  return it == totals_.end() ? Totals{} : it->second;
}

void DigiEmulator::SetPluTotals(uint32_t plu, const Totals& totals) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  totals_[plu] = totals;
}

std::optional<std::vector<std::string>> DigiEmulator::MessageLines(uint32_t number) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = messages_.find(number);
  if (it == messages_.end()) return std::nullopt;
  return it->second.lines;
}

std::optional<std::string> DigiEmulator::RawMessage(uint32_t number) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = messages_.find(number);
  if (it == messages_.end()) return std::nullopt;
  return it->second.raw;
}

size_t DigiEmulator::MessageCount() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return messages_.size();
}

void DigiEmulator::SetCapacity(size_t records, size_t messages) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // Limits new numbers only: what is stored already stays and can be overwritten.
  recordCapacity_ = records;
  messageCapacity_ = messages;
}

void DigiEmulator::SetStatusTail(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  statusTail_ = bytes;
}

void DigiEmulator::PadReplies(size_t extra) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // That many zero bytes are put after the data of each record or totals reply, and the length in
  // its header counts them.
  padding_ = extra;
}

std::string DigiEmulator::Describe() const {
  std::map<uint32_t, std::string> plu;
  std::map<uint32_t, Totals> totals;
  std::map<uint32_t, Message> messages;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Copied in one go under the lock, so the text shows a single moment and decoding does not
    // block the serving thread.
    plu = plu_, totals = totals_, messages = messages_;
  }
  std::string out = "PLU memory: " + std::to_string(plu.size()) + " record(s)\n";
  char line[240];
  for (const auto& [number, raw] : plu) {
    auto r = Decode(raw);
    if (!r) {
      out += "  PLU " + std::to_string(number) + "  (not a record) " + Hex(raw) + "\n";
      continue;
    }
    // The price is split into whole and hundredths: 1205 prints as 12.05.
    std::snprintf(line, sizeof line, "  PLU %u  price %u.%02u  group %u  item %u  font %u", number, r->price / 100,
                  r->price % 100, static_cast<unsigned>(r->group), r->itemCode, static_cast<unsigned>(r->font));
    out += line;
    if (r->field04) out += "  field 04 " + std::to_string(*r->field04);
    if (r->field01) out += "  shelf life " + std::to_string(*r->field01);
    if (r->tare) out += "  tare " + std::to_string(*r->tare) + " g";
    if (r->message) out += "  message " + std::to_string(*r->message);
    out += "\n";
    out += "      \"" + Shown(r->name1) + "\"";
    if (r->name2) out += " / \"" + Shown(*r->name2) + "\"";
    out += "\n";
  }
  out += "Totals: " + std::to_string(totals.size()) + "\n";
  for (const auto& [number, t] : totals) {
    std::snprintf(line, sizeof line, "  PLU %u  price %u.%02u  weight %u g  count %u\n", number, t.price / 100,
                  t.price % 100, t.grams, t.count);
    out += line;
  }
  out += "Messages: " + std::to_string(messages.size()) + "\n";
  for (const auto& [number, m] : messages) {
    out += "  message " + std::to_string(number) + "\n";
    for (size_t i = 0; i < m.lines.size(); ++i) out += "    " + std::to_string(i + 1) + ": \"" + Shown(m.lines[i]) + "\"\n";
  }
  return out;
}

void DigiEmulator::ServeOne() {
  std::string first, second;
  // Waits the idle time for the first byte only; a quiet line, or a first byte with no second,
  // ends the call without a reply.
  if (!Expect(1, first, IdleWaitMs) || !Expect(1, second)) return;
  uint8_t op = static_cast<uint8_t>(first[0]), kind = static_cast<uint8_t>(second[0]);
  if (op == 0xF1 && kind == 0x25) return WriteRecord();
  if (op == 0xF7 && kind == 0x25) return ReadRecord("read");
  if (op == 0xF7 && kind == 0x26) return ReadRecord("total");
  if (op == 0xF1 && kind == 0x3B) return WriteMessage();
  if (op == 0xF2 && kind == 0x25) return Clear();
  if (op == 0xF7 && kind == 0x2C) return Status();
  // The length of an unknown command is not known, so what follows is swallowed before the
  // refusal, or it would be read as the next command.
  Drain();
  Done(Reply("unknown", "ack", std::string(1, static_cast<char>(kRefused))));
}

void DigiEmulator::Drain() {
  std::string rest;
  // Asks for more than the largest frame the handlers take, so it normally ends by its short wait;
  // the result does not matter.
  Expect(kMaxData + 16, rest, 20);
}

bool DigiEmulator::Done(bool served) {
  // Counts the request only if the reply went out whole.
  if (served) RequestDone();
  return served;
}

void DigiEmulator::WriteRecord() {
  std::string head, data;
  if (!Expect(6, head)) return;
  Reader in(head);
  uint32_t plu = in.Bcd(4);
  size_t length = static_cast<size_t>(in.Byte()) << 8 | in.Byte();
  auto ack = [&](uint8_t b) { Done(Reply("write", "ack", std::string(1, static_cast<char>(b)))); };
  // The length includes the six bytes of head. Below 6 the subtraction would wrap, so that test
  // comes first. PLU 0 is refused as well.
  if (!in.ok() || plu == 0 || length < 6 || length - 6 > kMaxData) {
    Drain();
    return ack(kRefused);
  }
  if (DropHere("write", "frame") || !Expect(length - 6, data)) return;
  // Only a test: the bytes themselves are stored, so a later read returns them as they were
  // written.
  if (!Decode(data)) return ack(kRefused);
  uint8_t result = kAck;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // A stored PLU can be replaced even when the memory is full; only a new one needs room.
    if (!plu_.count(plu) && plu_.size() >= recordCapacity_) {
      result = kMemoryFull;
    } else {
      plu_[plu] = data;
    }
  }
  ack(result);
}

// The scale answers a key with the record after it: the driver asks for its PLU less 1.
void DigiEmulator::ReadRecord(const std::string& request) {
  std::string key;
  if (!Expect(4, key)) return;
  Reader in(key);
  uint32_t after = in.Bcd(4);
  std::optional<uint32_t> plu;
  std::string data;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // The first PLU above the key: with 100 and 205 stored, 99 finds 100 and 100 finds 205. A key
    // that is not BCD finds nothing.
    auto it = in.ok() ? plu_.upper_bound(after) : plu_.end();
    if (it != plu_.end()) {
      plu = it->first;
      if (request == "read") {
        data = it->second;
      } else {
        // Totals are looked up for stored records only; a record without any is sent with default
        // ones.
        auto t = totals_.find(it->first);
        data = EncodeTotals(it->first, t == totals_.end() ? Totals{} : t->second);
      }
      data += std::string(padding_, '\0');
    }
  }
  // Nothing after the key: a single refusal byte goes out, with no header or record.
  if (!plu) {
    Done(Reply(request, "status", std::string(1, static_cast<char>(kRefused))));
    return;
  }
  // Names the PLU found, since it may not be the one the driver meant when there is a gap. Three
  // bytes hold its low six digits.
  std::string header = ToBcd(*plu, 3) + BigEndian16(data.size());
  // The first part that fails stops the others, and the request is then not counted as done.
  Done(Reply(request, "status", std::string(1, '\0')) && Reply(request, "header", header) &&
       Reply(request, "record", data));
}

void DigiEmulator::WriteMessage() {
  std::string head, data;
  if (!Expect(6, head)) return;
  Reader in(head);
  uint32_t number = in.Bcd(4);
  size_t length = static_cast<size_t>(in.Byte()) << 8 | in.Byte();
  auto ack = [&](uint8_t b) { Done(Reply("message", "ack", std::string(1, static_cast<char>(b)))); };
  // Unlike a record's PLU, message number 0 is accepted.
  if (!in.ok() || length < 6 || length - 6 > kMaxData) {
    Drain();
    return ack(kRefused);
  }
  if (DropHere("message", "frame") || !Expect(length - 6, data)) return;
  // 00 00, then lines of 02, a length and the text, each closed by 0D, the last by 0C.
  Reader body(data);
  body.Expect(0x00);
  body.Expect(0x00);
  std::vector<std::string> lines;
  // Goes on while lines close with 0D, and may take one line more than allowed so that the test
  // below can see the excess. 00 00 02 02 41 42 0C gives the single line "AB".
  for (uint8_t end = 0x0D; body.ok() && end == 0x0D && lines.size() <= kMessageLines;) {
    body.Expect(0x02);
    lines.push_back(body.Text(body.Byte()));
    end = body.Byte();
    if (end != 0x0C && end != 0x0D) return ack(kRefused);
  }
  if (!body.ok() || !body.AtEnd() || lines.size() > kMessageLines) return ack(kRefused);
  uint8_t result = kAck;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!messages_.count(number) && messages_.size() >= messageCapacity_) {
      result = kMemoryFull;
    } else {
      // Keeps the split lines for display and the raw bytes for exact comparison.
      messages_[number] = Message{lines, data};
    }
  }
  ack(result);
}

// The scale does what it is asked before it acknowledges: the driver may look at once.
void DigiEmulator::Clear() {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Only the records go; totals and messages stay.
    plu_.clear();
  }
  Done(Reply("clear", "ack", std::string(1, static_cast<char>(kAck))));
}

void DigiEmulator::Status() {
  std::string key;
  if (!Expect(4, key)) return;
  std::string tail;
  // Only a key of four zero bytes gets the tail; other keys are answered with the refusal byte and
  // a length of 6.
  if (key == std::string(4, '\0')) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    tail = statusTail_;
  }
  // The length counts this head too, 1 + 3 + 2 = 6 bytes: a tail of 4 gives 00 0A.
  std::string head = std::string(1, static_cast<char>(key == std::string(4, '\0') ? 0x00 : kRefused)) +
                     std::string(3, '\0') + BigEndian16(6 + tail.size());
  Done(Reply("status", "reply", head) && (tail.empty() || Reply("status", "tail", tail)));
}

}  // namespace vnkm::emu
