/*
 * Plays one or more scales sharing a serial line, one exchange at a time. ServeOne finds an
 * address, Serve answers it and picks a handler by the command byte, and the handler alternates
 * between Data, which takes the driver's bytes, and Answer, which sends a reply or the fault armed
 * for that point. A false from either ends the exchange, and the next ServeOne starts afresh, from
 * pending_ if an address cut in. The public calls reach the same memory from other threads, so
 * stateMutex_ guards it, but it is not held while sending or waiting.
 */
#include "emulators/massak/MassaKEmulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/CodePage.h"

namespace vnkm::emu {
namespace {

namespace parity = test::parity;

constexpr char kSelected = 0x77;
constexpr char kAck = 0x01;
constexpr char kRefused = 0x00;
constexpr char kEnd = 0x10;
constexpr uint8_t kPluRequest = 0x21;

constexpr uint32_t kHangUpDelayMs = 100;

constexpr uint8_t kWeight = 9;
constexpr uint8_t kRead = 6;
constexpr uint8_t kWrite = 5;

// Low byte first, so the loop runs from the last byte down: 39 30 00 gives 0x003039, which is
// 12345.
uint32_t Little(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Bytes above the count are dropped without a sign: 12345 in 3 bytes is 39 30 00, while 16777216
// in 3 bytes is all zeros.
void PutLittle(uint8_t* p, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

std::string Byte(char c) { return std::string(1, c); }

// An OEM field as the scale shows it: blanks and control codes at either end left out.
std::string Shown(const std::string& oem) {
  // The casts to uint8_t matter where char is signed: OEM letters from 0x80 up would be negative
  // there and be trimmed as if they were blanks. A field of blanks alone comes out empty.
  size_t from = 0, to = oem.size();
  while (from < to && static_cast<uint8_t>(oem[from]) <= 32) ++from;
  while (to > from && static_cast<uint8_t>(oem[to - 1]) <= 32) --to;
  return platform::Utf16ToUtf8(platform::Cp866ToUtf16(oem.substr(from, to - from)));
}

}  // namespace

// The offsets are the record's layout and must match Encode: the numbers fill bytes 0 to 12, the
// names 13 to 36 and 37 to 60, which makes up the 61 bytes. Names keep their padding here; Shown
// trims it for display.
MassaKEmulator::Goods MassaKEmulator::Decode(const Record& r) {
  Goods g;
  g.packageType = r[0];
  g.group = r[1];
  g.itemCode = Little(&r[2], 3);
  g.price = Little(&r[5], 3);
  g.tare = static_cast<uint16_t>(Little(&r[8], 2));
  g.shelfLife = static_cast<uint16_t>(Little(&r[10], 2));
  g.spare = r[12];
  g.name1.assign(r.begin() + 13, r.begin() + 13 + kNameSize);
  g.name2.assign(r.begin() + 37, r.begin() + 37 + kNameSize);
  return g;
}

MassaKEmulator::Record MassaKEmulator::Encode(const Goods& g) {
  Record r{};
  r[0] = g.packageType;
  r[1] = g.group;
  PutLittle(&r[2], g.itemCode, 3);
  PutLittle(&r[5], g.price, 3);
  PutLittle(&r[8], g.tare, 2);
  PutLittle(&r[10], g.shelfLife, 2);
  r[12] = g.spare;
  std::string n1 = g.name1, n2 = g.name2;
  n1.resize(kNameSize, ' ');
  n2.resize(kNameSize, ' ');
  std::copy(n1.begin(), n1.end(), r.begin() + 13);
  std::copy(n2.begin(), n2.end(), r.begin() + 37);
  return r;
}

MassaKEmulator::MassaKEmulator(std::unique_ptr<Link> link, const std::vector<uint8_t>& addresses)
    : Emulator(std::move(link)) {
  // Indexing creates a scale with its default state, so an address given twice still makes one
  // scale.
  for (uint8_t a : addresses) scales_[a];
  if (!addresses.empty()) first_ = addresses.front();
}

// The serving thread reads the state below: it ends before the state goes.
MassaKEmulator::~MassaKEmulator() { Stop(); }

// The kFirst test comes before the cast, since -1 cast to a byte would be address 255. An address
// with no scale makes at() throw std::out_of_range. The reference is good only while the caller
// holds stateMutex_.
MassaKEmulator::Scale& MassaKEmulator::At(int address) {
  return scales_.at(static_cast<uint8_t>(address == kFirst ? first_ : address));
}

const MassaKEmulator::Scale& MassaKEmulator::At(int address) const {
  return scales_.at(static_cast<uint8_t>(address == kFirst ? first_ : address));
}

std::optional<MassaKEmulator::Record> MassaKEmulator::Plu(uint16_t plu, int address) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  const auto& memory = At(address).plu;
  auto it = memory.find(plu);
  if (it == memory.end()) return std::nullopt;
  return it->second;
}

void MassaKEmulator::SetPlu(uint16_t plu, const Record& record, int address) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  At(address).plu[plu] = record;
}

size_t MassaKEmulator::PluCount(int address) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return At(address).plu.size();
}

std::optional<std::string> MassaKEmulator::MessageLine(uint16_t number, int line, int address) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  const auto& messages = At(address).messages;
  auto it = messages.find(number);
  // None also comes back for a line in range that was not written, because the stored element is
  // itself an empty optional.
  if (it == messages.end() || line < 1 || line > kLines) return std::nullopt;
  return it->second[static_cast<size_t>(line - 1)];
}

void MassaKEmulator::SetWeight(int32_t grams, int address) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  At(address).grams = grams;
}

void MassaKEmulator::SetReady(bool ready, int address) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  At(address).ready = ready;
}

void MassaKEmulator::SetPluLimit(uint16_t limit, int address) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  At(address).pluLimit = limit;
}

void MassaKEmulator::SetMessageLines(int lines, int address) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  At(address).lines = lines;
}

std::vector<MassaKEmulator::Misframe> MassaKEmulator::Misframed() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return misframed_;
}

std::string MassaKEmulator::Describe() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  std::string out;
  for (const auto& [address, scale] : scales_) {
    out += "Scale " + std::to_string(address) + ": PLU memory: " + std::to_string(scale.plu.size()) + " record(s)\n";
    for (const auto& [plu, r] : scale.plu) {
      Goods g = Decode(r);
      char line[200];
      // Price is split in integers: 12345 prints as 123.45, and the 02 width keeps 1205 as 12.05
      // rather than 12.5.
      std::snprintf(line, sizeof line,
                    "  PLU %5u  item %u  price %u.%02u  tare %u g  shelf life %u  group %u  package %u\n", plu,
                    g.itemCode, g.price / 100, g.price % 100, g.tare, g.shelfLife, g.group, g.packageType);
      out += line;
      out += "             \"" + Shown(g.name1) + "\" / \"" + Shown(g.name2) + "\"\n";
    }
    out += "  Messages: " + std::to_string(scale.messages.size()) + "\n";
    for (const auto& [number, lines] : scale.messages) {
      out += "    message " + std::to_string(number) + "\n";
      for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i]) out += "      " + std::to_string(i + 1) + ": \"" + Shown(*lines[i]) + "\"\n";
      }
    }
  }
  return out;
}

void MassaKEmulator::Arm(const Armed& armed) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  armed_.push_back(armed);
}

void MassaKEmulator::DropAt(const std::string& request, const std::string& point, size_t keep, bool hangUp) {
  Armed a;
  a.what = Armed::Drop;
  a.request = request;
  a.point = point;
  a.at = keep;
  a.hangUp = hangUp;
  Arm(a);
}

void MassaKEmulator::SplitAt(const std::string& request, const std::string& point, size_t at, uint32_t pauseMs) {
  Armed a;
  a.what = Armed::Split;
  a.request = request;
  a.point = point;
  a.at = at;
  a.pauseMs = pauseMs;
  Arm(a);
}

void MassaKEmulator::StaleAt(const std::string& request, const std::string& point, const std::string& bytes) {
  Armed a;
  a.what = Armed::Stale;
  a.request = request;
  a.point = point;
  a.bytes = bytes;
  Arm(a);
}

// Sends one reply, or plays the earliest armed fault that fits the point. The result tells the
// handler whether to go on with the exchange: a Drop gives false even though its bytes went out,
// while Split and Stale let it continue when sending works.
bool MassaKEmulator::Answer(const std::string& request, const std::string& point, const std::string& bytes) {
  std::optional<Armed> armed;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    for (auto it = armed_.begin(); it != armed_.end(); ++it) {
      if (it->point == point && (it->request == "any" || it->request == request)) {
        armed = *it;
        // A fault is used once: it is taken off the list before it plays, so arming the same one
        // twice hits two successive replies. It is copied first, because the sleeps and sends
        // below run without the lock.
        armed_.erase(it);
        break;
      }
    }
  }
  if (!armed) return Reply(request, point, bytes);
  // A count beyond the reply's length is cut to it, so a Drop with 100 kept bytes at a 1-byte
  // reply sends that byte and then drops.
  std::string head = bytes.substr(0, std::min(armed->at, bytes.size()));
  switch (armed->what) {
    case Armed::Drop:
      if (!head.empty()) SendRaw(head);
      if (armed->hangUp) {
        // A pseudo-terminal that hangs up loses what its far end has not read yet; a wire that is
        // cut does not take back what has crossed it.
        std::this_thread::sleep_for(std::chrono::milliseconds(kHangUpDelayMs));
        HangUpLine();
      }
      return false;
    case Armed::Split:
      if (!SendRaw(head)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(armed->pauseMs));
      return SendRaw(bytes.substr(head.size()));
    case Armed::Stale:
      if (!SendRaw(armed->bytes)) return false;
      break;
  }
  return Reply(request, point, bytes);
}

// Sorts one byte by its parity and logs a mismatch. Without parity information the byte is taken
// as whatever the exchange wanted. It locks stateMutex_ itself, so a caller must not hold it.
MassaKEmulator::Heard MassaKEmulator::Hear(uint8_t byte, char seen, bool wantAddress) {
  char wanted = wantAddress ? parity::kMark : parity::kSpace;
  if (seen == parity::kUnknown) return wantAddress ? Heard::Address : Heard::Data;
  if (seen != wanted) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    misframed_.push_back({byte, seen, wanted});
  }
  // The parity bit is the receiver's ninth bit: set, the byte is an address wherever it comes.
  if (seen == parity::kMark) return Heard::Address;
  // Space parity counts as data only when data was due; a data byte heard while waiting for an
  // address is lost, so the tail of a broken exchange cannot select a scale.
  if (seen == parity::kSpace && !wantAddress) return Heard::Data;
  return Heard::Lost;
}

bool MassaKEmulator::Data(size_t count, std::string& bytes) {
  std::string framing;
  if (!ExpectFramed(count, bytes, framing, PartWaitMs)) return false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    Heard heard = Hear(static_cast<uint8_t>(bytes[i]), framing[i], false);
    // The address is kept for the next ServeOne, since it has already been read off the line and
    // would not come again. The current exchange still ends, through the test below.
    if (heard == Heard::Address) pending_ = static_cast<uint8_t>(bytes[i]);
    if (heard != Heard::Data) return false;
  }
  return true;
}

// A pending address goes first and is cleared before serving, as Serve may set a new one. A byte
// that is not an address is used up, and the next call listens again.
void MassaKEmulator::ServeOne() {
  uint8_t address;
  if (pending_) {
    address = *pending_;
    pending_.reset();
  } else {
    std::string b, framing;
    if (!ExpectFramed(1, b, framing, IdleWaitMs)) return;
    if (Hear(static_cast<uint8_t>(b[0]), framing[0], true) != Heard::Address) return;
    address = static_cast<uint8_t>(b[0]);
  }
  Serve(address);
}

void MassaKEmulator::Serve(uint8_t address) {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Another scale's address: the scales here keep quiet.
    if (scales_.count(address) == 0) return;
  }
  if (!Answer("any", "select", Byte(kSelected))) return;
  std::string command;
  if (!Data(1, command)) return;
  switch (static_cast<uint8_t>(command[0])) {
    case kWeight: Weight(address); break;
    case kRead: Read(address); break;
    case kWrite: Write(address); break;
    default: break;  // an unknown command gets no answer
  }
}

// False means either that the reply did not go through or that the scale is not ready, and the
// handler stops in both cases. A refusal is a finished request, so RequestDone is called for it
// here and not by the handler.
bool MassaKEmulator::Ack(const std::string& request, uint8_t address) {
  bool ready;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    ready = At(address).ready;
  }
  if (!Answer(request, "ack", Byte(ready ? kAck : kRefused))) return false;
  if (!ready) RequestDone();
  return ready;
}

void MassaKEmulator::Weight(uint8_t address) {
  if (!Ack("weight", address)) return;
  uint8_t bytes[3];
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // The sign survives as two's complement in 24 bits: -5 grams goes out as FB FF FF.
    PutLittle(bytes, static_cast<uint32_t>(At(address).grams), 3);
  }
  if (Answer("weight", "weight", std::string(bytes, bytes + 3))) RequestDone();
}

void MassaKEmulator::Read(uint8_t address) {
  if (!Ack("read", address)) return;
  std::string request;
  if (!Data(3, request)) return;
  auto plu = static_cast<uint16_t>(Little(reinterpret_cast<const uint8_t*>(request.data()), 2));
  Record record{};
  bool taken;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    const Scale& scale = At(address);
    // The third byte must be the PLU mark, and a number equal to the limit is still taken.
    taken = static_cast<uint8_t>(request[2]) == kPluRequest && plu <= scale.pluLimit;
    auto it = scale.plu.find(plu);
    // A number with no record is not refused: the driver gets the zero-filled record. The copy is
    // made under the lock, so a SetPlu during the reply cannot mix two records.
    if (it != scale.plu.end()) record = it->second;
  }
  if (!Answer("read", "request", Byte(taken ? kAck : kRefused))) return;
  if (!taken) {
    RequestDone();
    return;
  }
  if (!Answer("read", "record", std::string(record.begin(), record.end()))) return;
  if (Answer("read", "end", Byte(kEnd))) RequestDone();
}

// The request's third byte tells a PLU record (the character !) from a message line (its number).
void MassaKEmulator::Write(uint8_t address) {
  if (!Ack("write", address)) return;
  std::string request;
  if (!Data(3, request)) return;
  uint16_t number = static_cast<uint16_t>(Little(reinterpret_cast<const uint8_t*>(request.data()), 2));
  auto third = static_cast<uint8_t>(request[2]);
  bool record = third == kPluRequest;
  std::string name = record ? "write" : "message";
  bool taken;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    const Scale& scale = At(address);
    // The PLU limit does not apply to message numbers. The mark is 33, beyond the 12 lines, so the
    // two meanings of the third byte cannot clash. The kLines test guards the array index below
    // even when SetMessageLines was given more.
    taken = record ? number <= scale.pluLimit : third >= 1 && third <= scale.lines && third <= kLines;
  }
  if (!Answer(name, "request", Byte(taken ? kAck : kRefused))) return;
  if (!taken) {
    RequestDone();
    return;
  }
  std::string data;
  // The size follows from the request alone, 61 or 48 bytes. Nothing is stored until the whole
  // block has come, so a broken transfer leaves the old contents.
  if (!Data(record ? kRecordSize : kLineSize, data)) return;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    Scale& scale = At(address);
    if (record) {
      std::copy(data.begin(), data.end(), scale.plu[number].begin());
    } else {
      scale.messages[number][third - 1] = data;
    }
  }
  // The data is stored before the end byte goes out, so a driver that has seen it finds the write
  // done, and a fault at this point loses the acknowledgement but not the record.
  if (Answer(name, "end", Byte(kEnd))) RequestDone();
}

}  // namespace vnkm::emu
