/*
 * Plays an ACOM scale at its end of a line, on the Ethernet or the serial wire. ServeOne waits for
 * a first byte, and an ENQ there opens Session, which answers the handshake, reads one frame,
 * checks it and passes it to the handler for its request; an ENQ in place of the closing byte
 * starts another round. Records are held as the text that arrived and are decoded when wanted. The
 * serving thread and the callers share the memory, settings and history under stateMutex_, which
 * is released before anything is sent.
 */
#include "emulators/acom/AcomEmulator.h"

#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "platform/CodePage.h"

namespace vnkm::emu {
namespace {

enum class Align { Right, Left };

// A number in its field: decimal digits, "-" first for a negative value, the rest of the field
// blanks on the left (right-aligned) or on the right (left-aligned).
std::optional<int64_t> Number(std::string_view field, Align align) {
  // The blanks are stripped on one side alone, so a number on the wrong side of its field fails at
  // the digit loop: right-aligned "  12" gives 12, while "12  " gives nothing.
  size_t begin = 0, end = field.size();
  if (align == Align::Right) {
    while (begin < end && field[begin] == ' ') ++begin;
  } else {
    while (end > begin && field[end - 1] == ' ') --end;
  }
  std::string_view text = field.substr(begin, end - begin);
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  // A blank field or a lone "-" is no number. Eighteen digits is the most that goes through, which
  // keeps the sum below within int64_t.
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::string Aligned(const std::string& text, size_t width, Align align) {
  // A value too wide is an error and is not cut: 100 in a field of 2 throws, since a cut number
  // would still look like a good one.
  if (text.size() > width) throw std::invalid_argument("\"" + text + "\" does not fit " + std::to_string(width));
  std::string fill(width - text.size(), ' ');
  return align == Align::Right ? fill + text : text + fill;
}

std::string Quoted(const std::string& bytes) {
  std::string out = "\"";
  // The bytes are taken as unsigned, or one such as 0xE0 would be widened as a negative number and
  // print as FFFFFFE0.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

std::string One(char c) { return std::string(1, c); }

// A name of blanks alone gives an empty string: find_last_not_of returns npos, and npos + 1 wraps
// to 0. Blanks that ended the name before it was encoded are lost with the fill.
std::string WithoutFill(const std::string& name) { return name.substr(0, name.find_last_not_of(' ') + 1); }

// This goes for the number fields of a record only. Names are left-aligned on both wires, and so
// are the PLU fields of a read request and the serial length field right-aligned whatever the
// wire.
Align RecordAlign(AcomEmulator::Wire wire) {
  return wire == AcomEmulator::Wire::Ethernet ? Align::Right : Align::Left;
}

struct NumberField {
  const char* name;
  size_t at, width;
  int64_t AcomEmulator::Record::*field;
};

// Encoding and decoding both walk this table, so the two cannot drift apart. The offsets count
// from 0 and leave gaps: kFixed fills four of them, position 38 is the package type and the names
// start at 40 and 68. The order here also decides which bad field is reported first.
constexpr NumberField kNumbers[] = {
    {"GroupCode", 0, 2, &AcomEmulator::Record::group},      {"PLU", 2, 8, &AcomEmulator::Record::plu},
    {"price", 10, 8, &AcomEmulator::Record::price},         {"ItemCode", 18, 6, &AcomEmulator::Record::itemCode},
    {"ShelfLife", 27, 3, &AcomEmulator::Record::shelfLife}, {"tare", 33, 5, &AcomEmulator::Record::tare},
};

struct FixedField {
  size_t at;
  const char* text;
};

// Constant characters between the numbers. They are written as they stand, and a record with
// anything else in these places is refused.
constexpr FixedField kFixed[] = {{24, "000"}, {30, "  "}, {32, "0"}, {39, "0"}};

}  // namespace

// Throws when a number or a name does not fit its field. A price of 1250 becomes "    1250" on
// Ethernet and "1250    " on the serial wire, so a text made for one wire does not generally
// decode on the other.
std::string AcomEmulator::EncodeRecord(const Record& r, Wire wire) {
  Align align = RecordAlign(wire);
  std::string text(kRecordSize, ' ');
  for (const auto& n : kNumbers) text.replace(n.at, n.width, Aligned(std::to_string(r.*n.field), n.width, align));
  for (const auto& f : kFixed) text.replace(f.at, std::string_view(f.text).size(), f.text);
  text[38] = r.packageType;
  text.replace(40, kNameSize, Aligned(r.name1, kNameSize, Align::Left));
  text.replace(68, kNameSize, Aligned(r.name2, kNameSize, Align::Left));
  return text;
}

// Gives nothing for a text that breaks the layout and puts the first reason found into why, when
// the caller passed one.
std::optional<AcomEmulator::Record> AcomEmulator::DecodeRecord(const std::string& text, Wire wire, std::string* why) {
  std::string reason;
  Record r;
  Align align = RecordAlign(wire);
  if (text.size() != kRecordSize) {
    reason = "a record of " + std::to_string(text.size()) + " characters where 96 belong";
  }
  for (const auto& n : kNumbers) {
    // The first fault ends the checks. This also keeps substr from being called past the end of a
    // text that is too short, which would throw.
    if (!reason.empty()) break;
    std::string field = text.substr(n.at, n.width);
    auto value = Number(field, align);
    if (value) {
      r.*n.field = *value;
    } else {
      reason = std::string(n.name) + " " + Quoted(field) + " is not a number " +
               (align == Align::Right ? "right" : "left") + "-aligned in " + std::to_string(n.width);
    }
  }
  for (const auto& f : kFixed) {
    if (!reason.empty()) break;
    std::string field = text.substr(f.at, std::string_view(f.text).size());
    if (field != f.text) reason = Quoted(field) + " at " + std::to_string(f.at) + " where " + Quoted(f.text) + " belongs";
  }
  if (reason.empty()) {
    // The character right after the tare field is kept as it is, not turned into a number; a digit
    // or a minus sign is accepted.
    r.packageType = text[38];
    if ((r.packageType < '0' || r.packageType > '9') && r.packageType != '-')
      reason = "PackageType " + Quoted(One(r.packageType)) + " is not the first character of a number";
    r.name1 = WithoutFill(text.substr(40, kNameSize));
    r.name2 = WithoutFill(text.substr(68, kNameSize));
  }
  if (!reason.empty()) {
    if (why) *why = reason;
    return std::nullopt;
  }
  return r;
}

// XOR of the payload bytes, written as a decimal number in three places: the payload "01" is 0x30
// ^ 0x31 = 1 and gives "  1". The result is at most 255, so it fits. The length and the command
// are not covered.
std::string AcomEmulator::EthernetCheck(const std::string& payload) {
  unsigned x = 0;
  for (unsigned char c : payload) x ^= c;
  return Aligned(std::to_string(x), 3, Align::Right);
}

// Sum of the payload bytes modulo 100, in two bytes. The payload "00" sums to 96 and gives "96"; a
// lone "d" sums to 100 and gives "0" and the zero byte.
std::string AcomEmulator::SerialCheck(const std::string& payload) {
  unsigned sum = 0;
  for (unsigned char c : payload) sum += c;
  std::string text = std::to_string(sum % 100);
  // One digit goes with a zero byte after it, as the drivers send it.
  if (text.size() == 1) text += '\0';
  return text;
}

// The length counts the payload alone, in three digits with leading zeros. Command "18" with
// payload "00" makes STX, "002", "18", "00", "  0", ETX, CR: 13 bytes.
std::string AcomEmulator::EthernetFrame(const std::string& command, const std::string& payload) {
  if (payload.size() > 999) throw std::invalid_argument("a payload of more than 999 bytes");
  char length[4];
  std::snprintf(length, sizeof length, "%03u", static_cast<unsigned>(payload.size()));
  return One(kStx) + length + command + payload + EthernetCheck(payload) + kEtx + kCr;
}

// Here the command comes before the length, and the length is filled with blanks: 96 goes as "
// 96". This is the shape of a write request and of the reply to a read; the read and clear
// requests carry neither length nor check.
std::string AcomEmulator::SerialFrame(const std::string& command, const std::string& payload) {
  if (payload.size() > 999) throw std::invalid_argument("a payload of more than 999 bytes");
  return One(kEsc) + command + Aligned(std::to_string(payload.size()), 3, Align::Right) + payload +
         SerialCheck(payload) + kCr;
}

AcomEmulator::AcomEmulator(std::unique_ptr<Link> link, Wire wire) : Emulator(std::move(link)), wire_(wire) {}

// The serving thread reads the state below: it ends before the state goes.
AcomEmulator::~AcomEmulator() { Stop(); }

// Gives nothing both when the PLU is absent and when its text does not decode; PluText tells the
// two apart.
std::optional<AcomEmulator::Record> AcomEmulator::Plu(int64_t plu) const {
  auto text = PluText(plu);
  if (!text) return std::nullopt;
  return DecodeRecord(*text, wire_);
}

std::optional<std::string> AcomEmulator::PluText(int64_t plu) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = plu_.find(plu);
  if (it == plu_.end()) return std::nullopt;
  return it->second;
}

void AcomEmulator::SetPlu(const Record& record) { SetPluText(record.plu, EncodeRecord(record, wire_)); }

// The text is stored undecoded and the PLU range is not consulted, so a test can plant a malformed
// record, or one whose own PLU differs from its key, and see what a driver makes of the reply.
void AcomEmulator::SetPluText(int64_t plu, const std::string& text) {
  if (text.size() > kMaxText) throw std::invalid_argument("a record text longer than a reply carries");
  std::lock_guard<std::mutex> lock(stateMutex_);
  plu_[plu] = text;
}

size_t AcomEmulator::PluCount() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return plu_.size();
}

// Both ends belong to the range. It is checked when a record is written over the line; records
// already held stay, and reads and SetPlu ignore it.
void AcomEmulator::SetPluRange(int64_t first, int64_t last) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  first_ = first, last_ = last;
}

void AcomEmulator::SetBusy(bool busy) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  busy_ = busy;
}

// The answer stays in force until it is set again. The handlers look up "write" and "clear"; any
// answer but ACK also leaves the memory as it was.
void AcomEmulator::SetAnswer(const std::string& request, char answer) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  answers_[request] = answer;
}

int AcomEmulator::Clears() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return clears_;
}

int AcomEmulator::EndsOfWork() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return ends_;
}

std::vector<AcomEmulator::Heard> AcomEmulator::History() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return heard_;
}

std::vector<std::string> AcomEmulator::Complaints() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return complaints_;
}

// The counts of clears and ends of work are not reset with the history.
void AcomEmulator::ClearHistory() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  heard_.clear();
  complaints_.clear();
}

std::string AcomEmulator::Describe() const {
  std::map<int64_t, std::string> memory;
  std::vector<std::string> complaints;
  int clears, ends;
  {
    // Copies are taken under the lock, so that decoding and formatting do not hold up the serving
    // thread.
    std::lock_guard<std::mutex> lock(stateMutex_);
    memory = plu_;
    complaints = complaints_;
    clears = clears_, ends = ends_;
  }
  std::string out = "PLU memory: " + std::to_string(memory.size()) + " record(s)\n";
  for (const auto& [plu, text] : memory) {
    std::string why;
    auto r = DecodeRecord(text, wire_, &why);
    if (!r) {
      out += "  PLU " + std::to_string(plu) + "  " + Quoted(text) + " (" + why + ")\n";
      continue;
    }
    char line[256];
    // The sign is printed apart from the amount, since whole-number division would lose it: -50 /
    // 100 is 0, yet the line must read -0.50.
    std::snprintf(line, sizeof line,
                  "  PLU %lld  group %lld  price %s%lld.%02lld  item %lld  shelf life %lld  tare %lld g  package %c\n",
                  static_cast<long long>(plu), static_cast<long long>(r->group), r->price < 0 ? "-" : "",
                  static_cast<long long>((r->price < 0 ? -r->price : r->price) / 100),
                  static_cast<long long>((r->price < 0 ? -r->price : r->price) % 100), static_cast<long long>(r->itemCode),
                  static_cast<long long>(r->shelfLife), static_cast<long long>(r->tare), r->packageType);
    out += line;
    out += "    \"" + platform::Cp1251ToUtf8(r->name1) + "\" / \"" + platform::Cp1251ToUtf8(r->name2) + "\"\n";
  }
  out += "Clears: " + std::to_string(clears) + ", ends of work: " + std::to_string(ends) + "\n";
  out += "Complaints: " + std::to_string(complaints.size()) + "\n";
  for (const auto& c : complaints) out += "  " + c + "\n";
  return out;
}

// Returns whether all count bytes came; on false, bytes may still hold the part that did. quiet
// gets the milliseconds since the last byte in either direction and is left alone when nothing
// came, so callers set it to 0 first. Wrong parity on the serial wire is put down as a complaint,
// but the bytes are still used.
bool AcomEmulator::Take(size_t count, std::string& bytes, uint32_t waitMs, int64_t* quiet) {
  bool whole;
  if (wire_ == Wire::Serial) {
    std::string parity;
    whole = ExpectFramed(count, bytes, parity, waitMs);
    std::string off;
    for (size_t i = 0; i < parity.size(); ++i) {
      char p = parity[i];
      if (p != test::parity::kEven && p != test::parity::kNoneOrEven && p != test::parity::kUnknown) {
        if (off.empty()) off = Hex(bytes.substr(i, 1)) + " at parity " + p;
      }
    }
    if (!off.empty()) Complain("bytes framed otherwise than at even parity, the first " + off);
  } else {
    whole = Expect(count, bytes, waitMs);
  }
  if (!bytes.empty()) {
    auto now = Clock::now();
    if (quiet) *quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastByte_).count();
    lastByte_ = now;
  }
  return whole;
}

bool AcomEmulator::Answer(const std::string& request, const std::string& point, const std::string& bytes) {
  bool sent = Reply(request, point, bytes);
  // The clock restarts after the reply, so the next quiet time measures how long the driver took
  // to respond to it.
  lastByte_ = Clock::now();
  return sent;
}

void AcomEmulator::Note(const std::string& what, const std::string& bytes, int64_t quietMs, int64_t plu) {
  Heard h{Connections(), what, bytes, plu, quietMs};
  std::lock_guard<std::mutex> lock(stateMutex_);
  heard_.push_back(std::move(h));
}

void AcomEmulator::Complain(const std::string& text) {
  int connection = Connections();
  std::lock_guard<std::mutex> lock(stateMutex_);
  complaints_.push_back(connection > 0 ? "connection " + std::to_string(connection) + ": " + text : text);
}

// Collects what is left of a garbled message, so that its tail is not taken for the start of the
// next one. It ends when a wait of 30 ms brings nothing, or at 4096 bytes.
std::string AcomEmulator::Drain() {
  std::string all, more;
  while (all.size() < 4096) {
    Take(4096 - all.size(), more, 30);
    if (more.empty()) break;
    all += more;
  }
  return all;
}

// True means that the fault script has cut the line here and the caller must leave without
// answering or noting the frame.
bool AcomEmulator::DroppedAt(const std::string& request, const std::string& point) {
  if (!DropHere(request, point)) return false;
  // A serial line does not come back: the scale is gone with it.
  if (Connections() == 0) HangUpLine();
  return true;
}

void AcomEmulator::ServeOne() {
  std::string b;
  int64_t quiet = 0;
  auto start = Clock::now();
  if (!Take(1, b, IdleWaitMs, &quiet)) {
    // A serial line that has gone away answers at once: no spinning on it. (A TCP line waits for
    // the next connection.)
    if (wire_ == Wire::Serial && Clock::now() - start < std::chrono::milliseconds(IdleWaitMs / 2))
      std::this_thread::sleep_for(std::chrono::milliseconds(IdleWaitMs));
    return;
  }
  if (b[0] == kEnq) {
    Note("ENQ", b, quiet);
    Session();
  } else if (b[0] == kEot) {
    // The close of an exchange that the scale had given up, or a driver's spare EOT.
    Note("EOT", b, quiet);
  } else if (b[0] == Lead()) {
    // The stray frame is read to its end so that it is noted as one thing and its remaining bytes
    // do not come back as noise. It gets no answer, whether it is well formed or not.
    Frame f;
    f.bytes = b;
    std::string why;
    if (ReadFrame(f, why) == Taken::Dropped) return;
    Note("frame", f.bytes, quiet);
    Complain("a frame without a handshake: " + Quoted(f.bytes));
  } else {
    b += Drain();
    Note("noise", b, quiet);
    Complain("bytes outside an exchange: " + Hex(b));
  }
}

// Each round starts with an ENQ already read: by ServeOne for the first, and by the repeated-ENQ
// branch or by Await for the later ones. The busy flag is looked at again in each round, so a
// scale made busy midway refuses the next handshake.
void AcomEmulator::Session() {
  for (;;) {
    bool busy;
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      busy = busy_;
    }
    if (busy) {
      Answer("any", "handshake", One(kNak));
      return;
    }
    if (!Answer("any", "handshake", One(kAck))) return;
    std::string b;
    int64_t quiet = 0;
    if (!Take(1, b, PartWaitMs, &quiet)) return;
    if (b[0] == kEnq) {
      Note("ENQ", b, quiet);
      continue;
    }
    if (b[0] == kEot) {
      // A status: the handshake alone.
      Note("EOT", b, quiet);
      RequestDone();
      return;
    }
    if (b[0] != Lead()) {
      b += Drain();
      Note("noise", b, quiet);
      Complain("after the handshake: " + Hex(b) + " where a frame or EOT belongs");
      return;
    }
    Frame f;
    f.bytes = b;
    std::string why;
    // A frame that stops short gets no answer, only a complaint; one that arrived but is wrong
    // gets a NAK through Refuse. Either way the driver must begin again with ENQ.
    switch (ReadFrame(f, why)) {
      case Taken::Dropped:
        return;
      case Taken::Cut:
        Note("frame", f.bytes, quiet);
        Complain((f.request.empty() ? std::string("a frame") : f.request + " frame") + " cut short after " +
                 std::to_string(f.bytes.size()) + " bytes: " + Quoted(f.bytes));
        return;
      case Taken::Bad:
        Refuse(f, quiet, why);
        return;
      case Taken::Whole:
        break;
    }
    if (Serve(f, quiet) != Next::Enq) return;
  }
}

AcomEmulator::Taken AcomEmulator::ReadFrame(Frame& frame, std::string& why) {
  return wire_ == Wire::Ethernet ? ReadEthernetFrame(frame, why) : ReadSerialFrame(frame, why);
}

AcomEmulator::Taken AcomEmulator::ReadEthernetFrame(Frame& f, std::string& why) {
  static const std::map<std::string, std::string> kRequests = {
      {"02", "write"}, {"16", "read"}, {"13", "clear"}, {"18", "end"}};
  // Three characters of length and two of command; the lead byte is already in f.bytes.
  std::string head;
  bool whole = Take(5, head, PartWaitMs);
  f.bytes += head;
  if (!whole) return Taken::Cut;
  std::string length = head.substr(0, 3), command = head.substr(3, 2);
  auto request = kRequests.find(command);
  // The request is named before the length is judged, so that even a frame with a bad length is
  // refused under its own request, where a fault script can address the NAK.
  if (request != kRequests.end()) f.request = request->second;
  if (length.find_first_not_of("0123456789") != std::string::npos) {
    f.bytes += Drain();
    why = "length field " + Quoted(length) + " is not three digits";
    return Taken::Bad;
  }
  if (!f.request.empty() && DroppedAt(f.request, "frame")) return Taken::Dropped;
  size_t n = static_cast<size_t>(std::stoi(length));
  std::string rest;
  // After the payload come three check characters, ETX and CR. A read has length 018, so 23 bytes
  // are still due.
  whole = Take(n + 5, rest, PartWaitMs);
  f.bytes += rest;
  if (!whole) return Taken::Cut;
  f.payload = rest.substr(0, n);
  std::string check = rest.substr(n, 3), end = rest.substr(n + 3);
  struct Shape {
    size_t length;
    std::string prefix;
  };
  // The length includes the prefix: a write is "01" and a record of 96, a read is "00" and two PLU
  // fields of 8. For clear and end the prefix is the whole payload.
  static const std::map<std::string, Shape> kShapes = {
      {"write", {98, "01"}}, {"read", {18, "00"}}, {"clear", {10, "0100000000"}}, {"end", {2, "00"}}};
  // One reason is reported, and the order matters: an unknown command has no entry in kShapes, and
  // at() would throw for it. Its frame has still been read whole by its length field.
  if (f.request.empty()) {
    why = "unknown command " + Quoted(command);
  } else if (end != One(kEtx) + kCr) {
    why = f.request + " frame ends with " + Quoted(end) + " where ETX CR belong";
  } else if (check != EthernetCheck(f.payload)) {
    why = f.request + " frame: check " + Quoted(check) + " where its payload gives " + Quoted(EthernetCheck(f.payload));
  } else if (n != kShapes.at(f.request).length) {
    why = f.request + " frame: length " + std::to_string(n) + " where " + std::to_string(kShapes.at(f.request).length) +
          " belongs";
  } else if (f.payload.compare(0, kShapes.at(f.request).prefix.size(), kShapes.at(f.request).prefix) != 0) {
    why = f.request + " frame: payload " + Quoted(f.payload) + " does not start with " +
          Quoted(kShapes.at(f.request).prefix);
  }
  if (!why.empty()) return Taken::Bad;
  // Without the two leading digits the payload is the same as on the serial wire, so Write and
  // Read need no case for the wire here.
  f.payload.erase(0, 2);
  return Taken::Whole;
}

AcomEmulator::Taken AcomEmulator::ReadSerialFrame(Frame& f, std::string& why) {
  std::string command;
  bool whole = Take(2, command, PartWaitMs);
  f.bytes += command;
  if (!whole) return Taken::Cut;
  if (command == "00") {
    f.request = "write";
  } else if (command == "50") {
    f.request = "read";
  } else if (command == "08") {
    f.request = "clear";
  } else {
    // Without a known command there is no telling how long the frame is, so whatever follows is
    // swallowed.
    f.bytes += Drain();
    why = "unknown command " + Quoted(command);
    return Taken::Bad;
  }
  if (DroppedAt(f.request, "frame")) return Taken::Dropped;
  std::string rest;
  if (f.request == "write") {
    std::string length;
    whole = Take(3, length, PartWaitMs);
    f.bytes += length;
    if (!whole) return Taken::Cut;
    auto n = Number(length, Align::Right);
    if (!n || *n < 0) {
      f.bytes += Drain();
      why = "write frame: length field " + Quoted(length) + " is not a number right-aligned in three";
      return Taken::Bad;
    }
    // Two check characters and CR follow the payload: for " 96" that is 99 bytes. At least three
    // bytes are thus in rest, and back() has something to return.
    whole = Take(static_cast<size_t>(*n) + 3, rest, PartWaitMs);
    f.bytes += rest;
    if (!whole) return Taken::Cut;
    f.payload = rest.substr(0, static_cast<size_t>(*n));
    std::string check = rest.substr(f.payload.size(), 2);
    if (rest.back() != kCr) {
      why = "write frame ends with " + Quoted(rest.substr(rest.size() - 1)) + " where CR belongs";
    } else if (check != SerialCheck(f.payload)) {
      why = "write frame: check " + Quoted(check) + " where its payload gives " + Quoted(SerialCheck(f.payload));
    } else if (f.payload.size() != kRecordSize) {
      why = "write frame: length " + std::to_string(f.payload.size()) + " where 96 belongs";
    }
  } else if (f.request == "read") {
    // A serial read has a fixed size, two PLU fields of 8 with CR LF, and no checksum; the doubled
    // PLU, compared in Read, is what shows up a damaged number.
    whole = Take(18, rest, PartWaitMs);
    f.bytes += rest;
    if (!whole) return Taken::Cut;
    f.payload = rest.substr(0, 16);
    if (rest.substr(16) != One(kCr) + kLf) why = "read frame ends with " + Quoted(rest.substr(16)) + " where CR LF belong";
  } else {
    whole = Take(1, rest, PartWaitMs);
    f.bytes += rest;
    if (!whole) return Taken::Cut;
    if (rest[0] != kCr) why = "clear frame ends with " + Quoted(rest) + " where CR belongs";
  }
  return why.empty() ? Taken::Whole : Taken::Bad;
}

// The frame goes into the history before the complaint and the NAK, under the name "frame" rather
// than its request, so refused requests can be told from served ones.
void AcomEmulator::Refuse(const Frame& frame, int64_t quietMs, const std::string& why) {
  Note("frame", frame.bytes, quietMs);
  Complain(why);
  Answer(frame.request.empty() ? "any" : frame.request, "nak", One(kNak));
}

AcomEmulator::Next AcomEmulator::Serve(const Frame& frame, int64_t quietMs) {
  if (frame.request == "write") return Write(frame, quietMs);
  if (frame.request == "read") return Read(frame, quietMs);
  if (frame.request == "clear") return Clear(frame, quietMs);
  // Only "end" is left by now: Session passes on whole frames alone, and those have a known
  // request. The serial reader does not produce it, so ends of work are counted on Ethernet only.
  return End(frame, quietMs);
}

AcomEmulator::Next AcomEmulator::Write(const Frame& frame, int64_t quietMs) {
  std::string why;
  auto record = DecodeRecord(frame.payload, wire_, &why);
  if (!record) {
    Refuse(frame, quietMs, "write frame: " + why);
    return Next::Over;
  }
  Note("write", frame.bytes, quietMs, record->plu);
  char answer = kAck;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto it = answers_.find("write");
    if (it != answers_.end()) answer = it->second;
    // The range is checked last and so overrides an answer set by SetAnswer.
    if (record->plu < first_ || record->plu > last_) answer = kOutOfRange;
    // The text is kept as received, to be read back byte for byte. This happens before the answer
    // goes out, so if the line drops at the ACK the record is in memory although the driver was
    // not told.
    if (answer == kAck) plu_[record->plu] = frame.payload;
  }
  if (!Answer("write", "ack", One(answer))) return Next::Over;
  return Closed("write");
}

AcomEmulator::Next AcomEmulator::Read(const Frame& frame, int64_t quietMs) {
  // The PLU twice, right-aligned in 8 on both wires.
  std::string first = frame.payload.substr(0, 8), second = frame.payload.substr(8, 8);
  // The second field is compared as text, so the same number written in another way does not pass.
  auto plu = Number(first, Align::Right);
  if (!plu || first != second) {
    Refuse(frame, quietMs,
           "read frame: the PLU fields " + Quoted(first) + " and " + Quoted(second) +
               " are not one number right-aligned in 8 twice");
    return Next::Over;
  }
  Note("read", frame.bytes, quietMs, *plu);
  std::optional<std::string> text;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto it = plu_.find(*plu);
    if (it != plu_.end()) text = it->second;
  }
  bool ethernet = wire_ == Wire::Ethernet;
  if (!text) {
    // A missing PLU is answered with EOT where the record would start. Ethernet adds CR and then
    // waits for the driver's closing EOT; on the serial wire the exchange ends at once.
    if (!Answer("read", "missing", ethernet ? One(kEot) + kCr : One(kEot))) return Next::Over;
    if (ethernet) return Closed("read");
    RequestDone();
    return Next::Over;
  }
  // On Ethernet the "00" counts in the length and in the check: a record of 96 is announced as
  // "098", on the serial wire as " 96".
  std::string payload = ethernet ? "00" + *text : *text;
  char length[4];
  std::snprintf(length, sizeof length, ethernet ? "%03u" : "%3u", static_cast<unsigned>(payload.size()));
  // Joined together, the parts are what EthernetFrame with "16" or SerialFrame with "50" would
  // build. They go out one by one under names of their own, so a fault can strike between any two
  // of them.
  const std::pair<const char*, std::string> parts[] = {
      {"start", ethernet ? One(kStx) : One(kEsc) + "50"},
      {"length", length},
      {"record", ethernet ? "16" + payload : payload},
      {"check", ethernet ? EthernetCheck(payload) : SerialCheck(payload)},
      {"end", ethernet ? One(kEtx) + kCr : One(kCr)},
  };
  bool firstPart = true;
  for (const auto& [point, bytes] : parts) {
    if (!firstPart && PartPauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(PartPauseMs));
    firstPart = false;
    if (!Answer("read", point, bytes)) return Next::Over;
  }
  // The driver confirms the record with ACK and the scale replies EOT. The serial exchange is then
  // over, while Ethernet goes on with an EOT from the driver and a last ACK.
  Next next = Await("read", kAck, "ACK");
  if (next != Next::Go) return next;
  if (!Answer("read", "done", One(kEot))) return Next::Over;
  if (!ethernet) {
    RequestDone();
    return Next::Over;
  }
  next = Await("read", kEot, "EOT");
  if (next != Next::Go) return next;
  if (Answer("read", "bye", One(kAck))) RequestDone();
  return Next::Over;
}

AcomEmulator::Next AcomEmulator::Clear(const Frame& frame, int64_t quietMs) {
  Note("clear", frame.bytes, quietMs);
  char answer = kAck;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto it = answers_.find("clear");
    if (it != answers_.end()) answer = it->second;
    // With any other answer the memory is kept and the clear is not counted.
    if (answer == kAck) {
      plu_.clear();
      ++clears_;
    }
  }
  if (!Answer("clear", "ack", One(answer))) return Next::Over;
  return Closed("clear");
}

AcomEmulator::Next AcomEmulator::End(const Frame& frame, int64_t quietMs) {
  Note("end", frame.bytes, quietMs);
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    ++ends_;
  }
  // No EOT is awaited after the end of work, unlike after a write or a clear: the ACK completes
  // it.
  if (Answer("end", "ack", One(kAck))) RequestDone();
  return Next::Over;
}

// The request counts as done only when the driver's EOT has come. After an accepted write or clear
// the memory stays changed even if that EOT does not arrive.
AcomEmulator::Next AcomEmulator::Closed(const std::string& request) {
  Next next = Await(request, kEot, "EOT");
  if (next != Next::Go) return next;
  RequestDone();
  return Next::Over;
}

// Go means that the expected byte came, Over that the exchange is finished, and Enq that the
// driver has already opened a new one. That ENQ is used up here, so the result must travel back to
// Session, which answers it with a fresh handshake.
AcomEmulator::Next AcomEmulator::Await(const std::string& request, char byte, const std::string& name) {
  std::string b;
  int64_t quiet = 0;
  // A driver that has gone quiet has given the exchange up: nothing to find wrong in that.
  if (!Take(1, b, PartWaitMs, &quiet)) return Next::Over;
  if (b[0] == byte) {
    Note(name, b, quiet);
    return Next::Go;
  }
  if (b[0] == kEnq) {
    Note("ENQ", b, quiet);
    Complain(request + ": ENQ where " + name + " belongs");
    return Next::Enq;
  }
  b += Drain();
  Note("noise", b, quiet);
  Complain(request + ": " + Hex(b) + " where " + name + " belongs");
  return Next::Over;
}

}  // namespace vnkm::emu
