/*
 * Plays a scale that must be selected by its address before it takes a command. ServeOne echoes
 * the selection, signals ready and passes the command byte to a handler; handlers acknowledge
 * through Ack, and every reply goes through Answer, which can cut it short and hang up. Commands
 * that change the memory do so before the acknowledgement, while queries acknowledge first and
 * then send their data. stateMutex_ guards the state shared with callers and is not recursive, so
 * it is released before calling another method that locks it, and before sending.
 */
#include "emulators/caslp16/CasLp16Emulator.h"

#include <algorithm>

namespace vnkm::emu {
namespace {

constexpr uint8_t kReady = 0x80;
constexpr uint8_t kAck = 0xAA;
constexpr uint8_t kRefused = 0xEE;

// Low byte first, and only as many bytes as asked for: 300 in 2 bytes is 2C 01, and higher bits
// are dropped.
std::string LE(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// Needs at least two bytes; F4 01 is 500. It serves the four-byte PLU headers, whose last two
// bytes go unused, and the two-byte message number alike.
uint16_t PluOf(const std::string& header) {
  return static_cast<uint16_t>(static_cast<uint8_t>(header[0]) | static_cast<uint8_t>(header[1]) << 8);
}

}  // namespace

// The link with a way to break the connection that leaves the scale serving: the next
// connection is accepted as a real scale accepts it.
class CasLp16Emulator::DropLink : public Link {
 public:
  explicit DropLink(std::unique_ptr<Link> inner) : inner_(std::move(inner)) {}
  bool Ready() const override { return inner_->Ready(); }
  std::string Error() const override { return inner_->Error(); }
  std::string Receive(size_t count, uint32_t timeoutMs) override { return inner_->Receive(count, timeoutMs); }
  bool Send(const std::string& bytes) override { return inner_->Send(bytes); }
  void HangUp() override { inner_->HangUp(); }
  std::string Address() const override { return inner_->Address(); }

 private:
  std::unique_ptr<Link> inner_;
};

CasLp16Emulator::CasLp16Emulator(std::unique_ptr<Link> link)
    : CasLp16Emulator(new DropLink(std::move(link)), 0) {}

// The base class owns the link; drop_ is a plain pointer to the same object, kept so that Answer
// can reach it, and must never be deleted here.
CasLp16Emulator::CasLp16Emulator(DropLink* link, int) : Emulator(std::unique_ptr<Link>(link)), drop_(link) {}

// The serving thread reads the state below: it ends before the state goes.
CasLp16Emulator::~CasLp16Emulator() { Stop(); }

void CasLp16Emulator::SetAddress(uint8_t address) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  address_ = address;
}

std::optional<CasLp16Emulator::Body> CasLp16Emulator::Plu(uint16_t plu) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = plu_.find(plu);
  if (it == plu_.end()) return std::nullopt;
  return it->second;
}

void CasLp16Emulator::SetPlu(uint16_t plu, const Body& body) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  plu_[plu] = body;
}

// A PLU without totals reads as zeros, so a caller can't tell it from one whose totals were
// cleared.
CasLp16Emulator::Totals CasLp16Emulator::PluTotals(uint16_t plu) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = totals_.find(plu);
  return it == totals_.end() ? Totals{} : it->second;
}

void CasLp16Emulator::SetPluTotals(uint16_t plu, const Totals& totals) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  totals_[plu] = totals;
}

CasLp16Emulator::Totals CasLp16Emulator::GrandTotals() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return grand_;
}

void CasLp16Emulator::SetGrandTotals(const Totals& totals) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  grand_ = totals;
}

std::optional<CasLp16Emulator::Message> CasLp16Emulator::MessageText(uint16_t number) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = messages_.find(number);
  if (it == messages_.end()) return std::nullopt;
  return it->second;
}

std::optional<CasLp16Emulator::Clock> CasLp16Emulator::Date() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return date_;
}

std::optional<CasLp16Emulator::Clock> CasLp16Emulator::Time() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return time_;
}

void CasLp16Emulator::SetWeight(int32_t grams, int32_t unitPrice, int32_t totalPrice) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  grams_ = grams, unitPrice_ = unitPrice, totalPrice_ = totalPrice;
}

void CasLp16Emulator::SetAck(uint8_t command, uint8_t ack) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  acks_[command] = ack;
}

void CasLp16Emulator::RefusePlu(uint16_t plu) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  refused_.insert(plu);
}

void CasLp16Emulator::DropAt(const std::string& request, const std::string& point, size_t keep) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  dropAt_ = Drop{request, point, keep};
}

// Sends a reply unless a drop is set for this point. The drop is used up by its first match; then
// only its first keep bytes go out and the line is hung up. With keep 3, a 15-byte reply ends
// after 3 bytes, and with keep 0 nothing is sent. The false result makes the handler stop without
// calling RequestDone.
bool CasLp16Emulator::Answer(const std::string& request, const std::string& point, const std::string& bytes) {
  std::optional<Drop> drop;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (dropAt_ && dropAt_->point == point && (dropAt_->request == "any" || dropAt_->request == request)) {
      drop = dropAt_;
      dropAt_.reset();
    }
  }
  if (!drop) return Reply(request, point, bytes);
  std::string part = bytes.substr(0, std::min(drop->keep, bytes.size()));
  // This path goes around Reply, so the bytes sent are logged here.
  if (!part.empty() && drop_->Send(part)) Log().Add(false, part);
  drop_->HangUp();
  return false;
}

void CasLp16Emulator::ServeOne() {
  std::string b;
  if (!Expect(1, b, IdleWaitMs)) return;
  for (;;) {
    uint8_t address;
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      address = address_;
    }
    // A command without a selection, or another scale's selection: not for this scale.
    if (static_cast<uint8_t>(b[0]) != address) return;
    // The command is not known yet, so both steps run under the name "any": a drop set for a named
    // request such as "write" never matches at echo or ready.
    if (!Answer("any", "echo", b) || !Answer("any", "ready", std::string(1, static_cast<char>(kReady)))) return;
    // A status poll is the selection alone: the next selection may come where a command would.
    if (!Expect(1, b)) {
      RequestDone();
      return;
    }
    // The high bit tells a command from a new selection. A lower byte completes the poll before it
    // and goes back to the top, where it is checked against the address.
    if (static_cast<uint8_t>(b[0]) >= 0x80) break;
    RequestDone();
  }
  switch (static_cast<uint8_t>(b[0])) {
    case 0x89: Weight(); break;
    case 0x81: Read(); break;
    case 0x82: Write(); break;
    case 0x84: WriteMessage(); break;
    case 0x85: GrandTotal(); break;
    case 0x86: ClearAll(); break;
    case 0x92: ClearPluTotal(); break;
    case 0x99:
    case 0x9A: SetClock(static_cast<uint8_t>(b[0])); break;
    default: return;  // an unknown command gets no answer
  }
}

// Returns true only when kAck went out, so a handler may go on to its data. A refusal wins over a
// byte set with SetAck. Any other byte than kAck still completes the request, and RequestDone is
// called here because the handler stops on false.
bool CasLp16Emulator::Ack(const std::string& request, uint8_t command, bool refused) {
  uint8_t ack = kRefused;
  if (!refused) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto it = acks_.find(command);
    ack = it == acks_.end() ? kAck : it->second;
  }
  if (!Answer(request, "ack", std::string(1, static_cast<char>(ack)))) return false;
  if (ack != kAck) {
    RequestDone();
    return false;
  }
  return true;
}

void CasLp16Emulator::Weight() {
  if (!Ack("weight", 0x89)) return;
  std::string reply;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Weight goes as a sign byte and a 16-bit magnitude, not as two's complement: -300 g is 80 2C
    // 01. The whole reply is 15 bytes.
    auto magnitude = static_cast<uint32_t>(grams_ < 0 ? -grams_ : grams_);
    reply = std::string(1, static_cast<char>(grams_ < 0 ? 0x80 : 0x00)) + LE(magnitude, 2) +
            LE(static_cast<uint32_t>(unitPrice_), 4) + LE(static_cast<uint32_t>(totalPrice_), 4) + std::string(4, '\0');
  }
  if (Answer("weight", "reply", reply)) RequestDone();
}

void CasLp16Emulator::Read() {
  std::string header;
  if (!Expect(4, header)) return;
  uint16_t plu = PluOf(header);
  bool refused;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    refused = refused_.count(plu) != 0;
  }
  if (!Ack("read", 0x81, refused)) return;
  // A PLU that isn't stored is answered with a body of zeros, not with a refusal.
  Body body{};
  if (auto stored = Plu(plu)) body = *stored;
  Totals t = PluTotals(plu);
  // Grams come before the count here, whereas GrandTotal sends the count first. The count has 3
  // bytes in both.
  std::string reply = LE(plu, 2) + std::string(2, '\0') + std::string(body.begin(), body.end()) +
                      std::string(6, '\0') + LE(t.price, 4) + LE(t.grams, 4) + LE(t.count, 3);
  if (Answer("read", "reply", reply)) RequestDone();
}

void CasLp16Emulator::Write() {
  std::string header, body;
  // The body is taken in even for a refused PLU; left unread, its bytes would be met as the next
  // selection.
  if (!Expect(4, header) || !Expect(kBodySize, body)) return;
  uint16_t plu = PluOf(header);
  bool refused;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    refused = refused_.count(plu) != 0;
  }
  if (!refused) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // The first write for a PLU creates its entry. Only RefusePlu prevents the store: a byte set
    // with SetAck for 0x82 changes the answer alone.
    std::copy_n(body.begin(), kBodySize, plu_[plu].begin());
  }
  if (Ack("write", 0x82, refused)) RequestDone();
}

void CasLp16Emulator::WriteMessage() {
  std::string number;
  if (!Expect(2, number)) return;
  Message m;
  for (auto& line : m)
    if (!Expect(kLineSize, line)) return;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    messages_[PluOf(number)] = m;
  }
  if (Ack("message", 0x84)) RequestDone();
}

void CasLp16Emulator::GrandTotal() {
  if (!Ack("total", 0x85)) return;
  Totals t = GrandTotals();
  // 40 bytes in all: 19 zeros, price, count, grams and 10 zeros.
  std::string reply = std::string(19, '\0') + LE(t.price, 4) + LE(t.count, 3) + LE(t.grams, 4) + std::string(10, '\0');
  if (Answer("total", "reply", reply)) RequestDone();
}

// The scale does what it is asked before it acknowledges: the driver may look at once.
void CasLp16Emulator::ClearAll() {
  bool refused;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    auto it = acks_.find(0x86);
    // Unlike the PLU commands, this one has no number to refuse, so a byte other than kAck set for
    // 0x86 counts as a refusal and the totals stay. The PLU records are kept either way.
    refused = it != acks_.end() && it->second != kAck;
    if (!refused) {
      totals_.clear();
      grand_ = {};
    }
  }
  if (Ack("clearall", 0x86)) RequestDone();
}

void CasLp16Emulator::ClearPluTotal() {
  std::string header;
  if (!Expect(4, header)) return;
  uint16_t plu = PluOf(header);
  bool refused;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    refused = refused_.count(plu) != 0;
  }
  if (!refused) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Removes the totals only; the record stays, and PluTotals then gives zeros. Erasing a PLU
    // without totals does nothing.
    totals_.erase(plu);
  }
  if (Ack("clearplu", 0x92, refused)) RequestDone();
}

void CasLp16Emulator::SetClock(uint8_t command) {
  std::string data;
  if (!Expect(6, data)) return;
  Clock c;
  std::copy_n(data.begin(), c.size(), c.begin());
  // Each byte is a digit's value, not its character: 03 01 01 02 02 05 is 31, 12, 25. An ASCII '3'
  // is 51 and fails here.
  bool digits = std::all_of(c.begin(), c.end(), [](uint8_t d) { return d <= 9; });
  int v[3] = {c[0] * 10 + c[1], c[2] * 10 + c[3], c[4] * 10 + c[5]};
  // A date is day, month, year, with any two-digit year; a time is hours, minutes, seconds. Data
  // out of range leaves the clock as it was and is answered with kRefused.
  bool valid = digits && (command == 0x99 ? v[0] >= 1 && v[0] <= 31 && v[1] >= 1 && v[1] <= 12
                                          : v[0] < 24 && v[1] < 60 && v[2] < 60);
  if (valid) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    (command == 0x99 ? date_ : time_) = c;
  }
  if (Ack(command == 0x99 ? "date" : "time", command, !valid)) RequestDone();
}

}  // namespace vnkm::emu
