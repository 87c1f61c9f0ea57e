/*
 * Plays the scale's end of a byte protocol: ServeOne takes a handshake byte, answers it, reads one
 * command byte and passes control to its handler, which runs the rest of the exchange and calls
 * RequestDone only once its last reply has gone out. Multi-byte numbers travel high byte first.
 * The stored records, messages, weight and metrics are shared with callers on other threads, so
 * stateMutex_ guards them and is released before any waiting or sending.
 */
#include "emulators/caslp15/CasLp15Emulator.h"

#include <cstdio>

#include "platform/CodePage.h"

namespace vnkm::emu {
namespace {

// Kept as char because b[0] is one: where char is signed, b[0] would never equal the int 0xA5.
constexpr char kHandshake = static_cast<char>(0xA5);

// 300 in 4 bytes becomes 00 00 01 2C. A negative weight cast to uint32_t keeps its two's
// complement, so -5 goes out as FF FF FF FB.
std::string BigEndian(uint32_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

uint32_t Number(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// An OEM field as the scale would show it: blanks at the end left out.
std::string Shown(const std::string& oem) {
  // For a field of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the text
  // is empty.
  std::string text = oem.substr(0, oem.find_last_not_of(' ') + 1);
  return vnkm::platform::Utf16ToUtf8(vnkm::platform::Cp866ToUtf16(text));
}

}  // namespace

std::string CasLp15Emulator::Describe() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  std::string out = "PLU memory: " + std::to_string(plu_.size()) + " record(s)\n";
  for (const auto& [plu, r] : plu_) {
    char line[200];
    // The record as read here: item at 0, two names of 28 bytes at 4 and 32, price at 60, shelf
    // life at 64, tare at 66, group at 68, message at 70. A price of 1205 prints as 12.05.
    std::snprintf(line, sizeof line,
                  "  PLU %5u  item %u  price %u.%02u  tare %u g  shelf life %u  group %u  message %u\n", plu,
                  Number(&r[0], 4), Number(&r[60], 4) / 100, Number(&r[60], 4) % 100, Number(&r[66], 2),
                  Number(&r[64], 2), Number(&r[68], 2), Number(&r[70], 2));
    out += line;
    out += "             \"" + Shown(std::string(r.begin() + 4, r.begin() + 32)) + "\" / \"" +
           Shown(std::string(r.begin() + 32, r.begin() + 60)) + "\"\n";
  }
  out += "Messages: " + std::to_string(messages_.size()) + "\n";
  for (const auto& [number, m] : messages_) {
    out += "  message " + std::to_string(number) + "\n";
    for (size_t i = 0; i < m.size(); ++i) {
      // A blank line is left out, but the others keep their own numbers.
      if (m[i].find_first_not_of(' ') == std::string::npos) continue;
      out += "    " + std::to_string(i + 1) + ": \"" + Shown(m[i]) + "\"\n";
    }
  }
  return out;
}

std::optional<CasLp15Emulator::Record> CasLp15Emulator::Plu(uint16_t plu) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = plu_.find(plu);
  if (it == plu_.end()) return std::nullopt;
  return it->second;
}

void CasLp15Emulator::SetPlu(uint16_t plu, const Record& record) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  plu_[plu] = record;
}

std::optional<CasLp15Emulator::Message> CasLp15Emulator::MessageText(uint16_t number) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = messages_.find(number);
  if (it == messages_.end()) return std::nullopt;
  return it->second;
}

void CasLp15Emulator::SetWeight(int32_t grams, int32_t unitPrice, int32_t totalPrice) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  grams_ = grams, unitPrice_ = unitPrice, totalPrice_ = totalPrice;
}

void CasLp15Emulator::SetMetrics(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  metrics_ = bytes;
  // Shorter input is filled up with zeros and longer input cut, so the reply is 33 bytes whatever
  // was passed.
  metrics_.resize(33, '\0');
}

void CasLp15Emulator::ServeOne() {
  std::string b;
  // Anything but the handshake byte is line noise to the scale.
  if (!Expect(1, b, IdleWaitMs) || b[0] != kHandshake) return;
  if (!Reply("any", "handshake", "w")) return;
  // A status poll is the handshake alone: the next handshake may come where a command would.
  while (Expect(1, b) && b[0] == kHandshake) {
    RequestDone();
    if (!Reply("any", "handshake", "w")) return;
  }
  // Nothing followed the handshake, so it was a poll. This has to come before the switch: b[0] of
  // an empty string reads as 0, which is the command for writing a message.
  if (b.empty()) {
    RequestDone();
    return;
  }
  switch (static_cast<uint8_t>(b[0])) {
    case 0x02: Write(); break;
    case 0x05: Read(); break;
    case 0x06: Weight(); break;
    case 0x00: WriteMessage(); break;
    case 0x80: Metrics(); break;
    default: return;  // an unknown command gets no answer
  }
}

void CasLp15Emulator::Write() {
  std::string number, record;
  if (!Reply("write", "ack", std::string(1, static_cast<char>(WriteAck)))) return;
  if (!Expect(2, number) || !Reply("write", "echo", number)) return;
  if (!Expect(kRecordSize, record)) return;
  Record r;
  std::copy(record.begin(), record.end(), r.begin());
  // Stored before the closing byte, so a driver that has seen the close finds the record in place.
  // The bytes 01 F4 give PLU 500; the inner casts stop a byte above 7F from being sign-extended.
  SetPlu(static_cast<uint16_t>(static_cast<uint8_t>(number[0]) << 8 | static_cast<uint8_t>(number[1])), r);
  if (Reply("write", "close", std::string(1, static_cast<char>(WriteEnd)))) RequestDone();
}

void CasLp15Emulator::Read() {
  std::string number;
  if (!Reply("read", "ack", "\x01")) return;
  if (!Expect(2, number) || !Reply("read", "echo", number)) return;
  auto plu = static_cast<uint16_t>(static_cast<uint8_t>(number[0]) << 8 | static_cast<uint8_t>(number[1]));
  // An empty PLU reads as a record of zeros with blank names.
  Record r{};
  std::fill(r.begin() + 4, r.begin() + 60, static_cast<uint8_t>(' '));
  if (auto stored = Plu(plu)) r = *stored;
  if (!Reply("read", "record", number + std::string(r.begin(), r.end()))) return;
  if (Reply("read", "close", "\x10")) RequestDone();
}

void CasLp15Emulator::Weight() {
  std::string reply;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    reply = BigEndian(static_cast<uint32_t>(grams_), 4) + BigEndian(static_cast<uint32_t>(unitPrice_), 4) +
            BigEndian(static_cast<uint32_t>(totalPrice_), 4);
  }
  if (Reply("weight", "weight", reply)) RequestDone();
}

void CasLp15Emulator::WriteMessage() {
  std::string number;
  if (!Reply("message", "ack", "\x01")) return;
  if (!Expect(2, number) || !Reply("message", "echo", number)) return;
  // Filled locally first: if a line fails to arrive, the message stored before stays as it was.
  Message m;
  for (auto& line : m)
    if (!Expect(kLineSize, line)) return;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    messages_[static_cast<uint16_t>(static_cast<uint8_t>(number[0]) << 8 | static_cast<uint8_t>(number[1]))] = m;
  }
  if (Reply("message", "close", std::string(1, static_cast<char>(MessageEnd)))) RequestDone();
}

void CasLp15Emulator::Metrics() {
  std::string reply;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    reply = metrics_;
  }
  if (Reply("metrics", "metrics", reply)) RequestDone();
}

}  // namespace vnkm::emu
