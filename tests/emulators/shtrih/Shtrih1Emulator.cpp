/*
 * Answers a driver as the scale would, over a serial line or UDP, from state that a test sets
 * beforehand. ServeOne takes one frame, control byte or datagram; a request is named, run by
 * Execute and turned into bytes by ReplyTo under stateMutex_, and Answer then sends them after any
 * faults armed for that point. Tests set and read the state from their own thread under the same
 * mutex. Answer locks that mutex itself and may sleep or send, so it must be called with the mutex
 * free, while Take, Execute and ReplyTo need it held.
 */
#include "emulators/shtrih/Shtrih1Emulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace vnkm::emu {
namespace {

constexpr uint8_t kWeight = 0x39;
constexpr uint8_t kCapacity = 0xD0;
constexpr uint8_t kRead = 0x58;
constexpr uint8_t kWrite = 0x57;
constexpr uint8_t kDelete = 0x54;
constexpr uint8_t kLines = 0xD2;
constexpr uint8_t kMessage = 0x52;
constexpr uint8_t kClearPlu = 0x18;
constexpr uint8_t kPoll = 0x12;

constexpr size_t kPasswordSize = 4;
// Larger than any request: a longer datagram is cut, and then refused for its LEN.
constexpr size_t kMaxDatagram = 1024;
constexpr uint32_t kHangUpDelayMs = 100;

using shtrih::Little;
using shtrih::PutLittle;

std::string Byte(uint8_t b) { return std::string(1, static_cast<char>(b)); }

// The check covers LEN to the last data byte and leaves out the 02 in front. For a poll frame 02
// 01 12 it is 01 ^ 12 = 13 (hex).
uint8_t Xor(const std::string& bytes) {
  uint8_t x = 0;
  for (char c : bytes) x ^= static_cast<uint8_t>(c);
  return x;
}

// A reply from another sender that a driver could take for the scale's: the same head, the rest
// inverted (all of it when there is no head).
std::string Inverted(const std::string& reply) {
  std::string out = reply;
  // The capacity reply 02 04 D0 00 A0 0F becomes 02 04 D0 FF 5F F0, so its LEN and echo still
  // match. An answer of three bytes or fewer is inverted whole: 15 becomes EA.
  for (size_t i = out.size() > 3 ? 3 : 0; i < out.size(); ++i) out[i] = static_cast<char>(~out[i]);
  return out;
}

}  // namespace

Shtrih1Emulator::Shtrih1Emulator(std::unique_ptr<Link> link, Line line) : Emulator(std::move(link)), line_(line) {}

// The serving thread reads the state below: it ends before the state goes.
Shtrih1Emulator::~Shtrih1Emulator() { Stop(); }

std::optional<Shtrih1Emulator::Goods> Shtrih1Emulator::Plu(uint16_t plu) const {
  auto raw = RawPlu(plu);
  if (!raw) return std::nullopt;
  return shtrih::DecodeRecord(*raw);
}

std::optional<std::string> Shtrih1Emulator::RawPlu(uint16_t plu) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = plu_.find(plu);
  if (it == plu_.end()) return std::nullopt;
  return it->second;
}

void Shtrih1Emulator::SetPlu(const Goods& goods) { SetRawPlu(shtrih::EncodeRecord(goods)); }

// Stores without CheckRecord, so a test can plant a record that a write command would refuse, PLU
// 0 included. The map key comes from the record's first two bytes, low byte first: E8 03 is PLU
// 1000. A record with the same number is replaced.
void Shtrih1Emulator::SetRawPlu(const std::string& record) {
  std::string r = record;
  r.resize(shtrih::kRecordSize, '\0');
  std::lock_guard<std::mutex> lock(stateMutex_);
  plu_[static_cast<uint16_t>(Little(r, 0, 2))] = r;
}

size_t Shtrih1Emulator::PluCount() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return plu_.size();
}

std::optional<std::string> Shtrih1Emulator::MessageLine(uint16_t number, int line) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = messages_.find(number);
  if (it == messages_.end()) return std::nullopt;
  auto l = it->second.find(line);
  if (l == it->second.end()) return std::nullopt;
  return l->second;
}

size_t Shtrih1Emulator::MessageCount() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return messages_.size();
}

// No timer ends a clear: once under way it lasts until a poll finds no polls left, so this stays
// true while the driver does not poll.
bool Shtrih1Emulator::Clearing() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return clearing_;
}

std::vector<Shtrih1Emulator::Taken> Shtrih1Emulator::Commands() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return commands_;
}

void Shtrih1Emulator::ClearCommands() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  commands_.clear();
}

std::string Shtrih1Emulator::Acknowledgements() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return acks_;
}

void Shtrih1Emulator::SetPassword(const std::string& password) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  password_ = shtrih::Blanked(password.substr(0, kPasswordSize), kPasswordSize);
}

void Shtrih1Emulator::SetCapacity(uint16_t capacity) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  capacity_ = capacity;
}

void Shtrih1Emulator::SetMessageLines(uint8_t lines) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  messageLines_ = lines;
}

void Shtrih1Emulator::SetLimits(const Limits& limits) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  limits_ = limits;
}

void Shtrih1Emulator::SetWeight(int16_t grams, uint32_t unitPrice, uint32_t totalPrice, uint8_t error) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  grams_ = grams, unitPrice_ = unitPrice, totalPrice_ = totalPrice, weightError_ = error;
}

void Shtrih1Emulator::SetClearPolls(int polls) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  clearPolls_ = polls;
  if (clearing_) clearLeft_ = polls;
}

void Shtrih1Emulator::FailNextClear() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  failNextClear_ = true;
}

void Shtrih1Emulator::SetAcknowledged(bool on) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  acknowledged_ = on;
}

void Shtrih1Emulator::SetHeldBy(const std::string& host, uint16_t port) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  // Stays empty unless four numbers are parsed, and an empty heldBy_ means the scale is free.
  std::string address;
  if (!host.empty() && std::sscanf(host.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) == 4) {
    // Two 16-bit words, low byte first, of the address's two halves; then the port.
    address = Byte(static_cast<uint8_t>(b)) + Byte(static_cast<uint8_t>(a)) + Byte(static_cast<uint8_t>(d)) +
              Byte(static_cast<uint8_t>(c)) + PutLittle(port, 2);
  }
  std::lock_guard<std::mutex> lock(stateMutex_);
  heldBy_ = address;
}

// Faults are kept in the order they were armed, and Take uses the earliest match. The mutex is
// locked here, so callers must not hold it.
void Shtrih1Emulator::Arm(Armed armed) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  armed_.push_back(std::move(armed));
}

void Shtrih1Emulator::RefuseFrames(int count) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  refuse_ = count;
}

void Shtrih1Emulator::FailNext(const std::string& request, uint8_t code, int times) {
  // One entry per failure, since Take removes an entry when it is used: times = 3 fails three
  // commands.
  for (int i = 0; i < times; ++i) Arm({Armed::Fail, request, {}, code, 0, 0, {}});
}

void Shtrih1Emulator::LoseAck(const std::string& request) { Arm({Armed::Lose, request, {}, 0, 0, 0, {}}); }

void Shtrih1Emulator::ForgetReply(const std::string& request) { Arm({Armed::Forget, request, {}, 0, 0, 0, {}}); }

void Shtrih1Emulator::ReframeAt(const std::string& request, uint8_t len) {
  Arm({Armed::Reframe, request, {}, len, 0, 0, {}});
}

void Shtrih1Emulator::EchoAt(const std::string& request, uint8_t echo) {
  Arm({Armed::Echo, request, {}, echo, 0, 0, {}});
}

void Shtrih1Emulator::DropAt(const std::string& request, const std::string& point, size_t keep) {
  if (line_ == Line::Udp) {
    Emulator::DropAt(request, point, keep);
    return;
  }
  Arm({Armed::Drop, request, point, 0, keep, 0, {}});
}

void Shtrih1Emulator::LateAt(const std::string& request, const std::string& point, uint32_t ms) {
  Arm({Armed::Late, request, point, 0, 0, ms, {}});
}

void Shtrih1Emulator::StaleAt(const std::string& request, const std::string& point, const std::string& bytes) {
  Arm({Armed::Stale, request, point, 0, 0, 0, bytes});
}

void Shtrih1Emulator::ForeignAt(const std::string& request, const std::string& point, const std::string& bytes) {
  Arm({Armed::Foreign, request, point, 0, 0, 0, bytes});
}

std::string Shtrih1Emulator::Describe() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  char line[200];
  std::snprintf(line, sizeof line, "Штрих-Принт, first generation (%s): capacity %u, message lines %u\n",
                line_ == Line::Serial ? "RS-232" : "UDP", capacity_, messageLines_);
  std::string out = line;
  out += "PLU memory: " + std::to_string(plu_.size()) + " record(s)\n";
  for (const auto& entry : plu_) out += shtrih::DescribeRecord(entry.second);
  out += "Messages: " + std::to_string(messages_.size()) + "\n";
  for (const auto& [number, lines] : messages_) {
    out += "  message " + std::to_string(number) + "\n";
    for (const auto& [n, text] : lines) out += "    " + std::to_string(n) + ": \"" + shtrih::ShownName(text) + "\"\n";
  }
  return out;
}

// These names are the keys that armed faults are matched by, so changing one makes faults armed
// under the old name miss.
std::string Shtrih1Emulator::RequestName(uint8_t command) {
  switch (command) {
    case kWeight: return "weight";
    case kCapacity: return "capacity";
    case kRead: return "read";
    case kWrite: return "write";
    case kDelete: return "delete";
    case kLines: return "lines";
    case kMessage: return "message";
    case kClearPlu: return "clearplu";
    case kPoll: return "poll";
    default: return "unknown";
  }
}

// Finds the earliest armed fault that matches and removes it, so it acts once. "any" matches
// whatever request comes but does not widen the point: a fault armed for "reply" is not taken at
// "ack". Faults without a point are stored with an empty one, which the default argument matches.
std::optional<Shtrih1Emulator::Armed> Shtrih1Emulator::Take(Armed::What what, const std::string& request,
                                                           const std::string& point) {
  auto it = std::find_if(armed_.begin(), armed_.end(), [&](const Armed& a) {
    return a.what == what && a.point == point && (a.request == "any" || a.request == request);
  });
  if (it == armed_.end()) return std::nullopt;
  Armed a = *it;
  armed_.erase(it);
  return a;
}

// The wait starts anew after each part, so a slow sender is followed as long as it keeps sending.
// With 6 bytes wanted and 2 received, the next call asks for 4, which leaves the bytes of a later
// frame unread.
bool Shtrih1Emulator::Collect(size_t count, std::string& bytes) {
  bytes.clear();
  while (bytes.size() < count) {
    std::string part;
    Expect(count - bytes.size(), part, PartWaitMs);
    if (part.empty()) return false;
    bytes += part;
  }
  return true;
}

// Takes at most one fault of each kind per answer and runs them in the order of the list below,
// whatever order they were armed in; a second Late waits for the next answer. They are taken under
// the lock but carried out after it, so a sleep does not block the tests' calls. False tells the
// caller to stop there.
bool Shtrih1Emulator::Answer(const std::string& request, const std::string& point, const std::string& bytes) {
  std::vector<Armed> before;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    for (auto what : {Armed::Late, Armed::Stale, Armed::Foreign, Armed::Drop})
      if (auto a = Take(what, request, point)) before.push_back(*a);
  }
  for (const auto& a : before) {
    if (a.what == Armed::Late) std::this_thread::sleep_for(std::chrono::milliseconds(a.ms));
    if (a.what == Armed::Stale && !SendRaw(a.bytes)) return false;
    if (a.what == Armed::Foreign) SendForeign(a.bytes.empty() ? Inverted(bytes) : a.bytes);
    if (a.what == Armed::Drop) {
      std::string head = bytes.substr(0, std::min(a.keep, bytes.size()));
      if (!head.empty()) SendRaw(head);
      // A pseudo-terminal that hangs up loses what its far end has not read yet; a wire that is
      // cut does not take back what has crossed it.
      std::this_thread::sleep_for(std::chrono::milliseconds(kHangUpDelayMs));
      HangUpLine();
      return false;
    }
  }
  return Reply(request, point, bytes);
}

std::string Shtrih1Emulator::ReplyTo(const std::string& request, uint8_t start, uint8_t command,
                                     const Result& result) {
  std::string body = Byte(command) + Byte(result.error) + result.data;
  // Echo comes before Reframe, because a Reframe to 0 leaves no byte to replace.
  if (auto e = Take(Armed::Echo, request)) body[0] = static_cast<char>(e->value);
  if (auto r = Take(Armed::Reframe, request)) body.resize(r->value, '\0');
  // LEN and the check are computed after both faults, so an altered frame is still consistent. The
  // capacity reply for 4000 is 02 04 D0 00 A0 0F, with 7B as its serial check.
  std::string frame = Byte(start) + Byte(static_cast<uint8_t>(body.size())) + body;
  if (line_ == Line::Serial) frame += Byte(Xor(frame.substr(1)));
  return frame;
}

void Shtrih1Emulator::ServeOne() {
  if (line_ == Line::Serial) {
    ServeSerial();
  } else {
    ServeUdp();
  }
}

void Shtrih1Emulator::ServeSerial() {
  std::string b;
  if (!Expect(1, b, IdleWaitMs)) return;
  switch (static_cast<uint8_t>(b[0])) {
    case kStx:
      ServeSerialFrame();
      break;
    case kEnq:
      ServeSerialEnq();
      break;
    case kAck: {
      std::lock_guard<std::mutex> lock(stateMutex_);
      held_.reset();
      break;
    }
    default:
      break;  // a NAK leaves the reply held for the ENQ after it; anything else is noise
  }
}

void Shtrih1Emulator::ServeSerialFrame() {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Dropped before the frame is read: a frame that is then refused or breaks off still leaves
    // nothing for an ENQ to fetch.
    held_.reset();
  }
  std::string len, body;
  if (!Collect(1, len)) return;
  auto n = static_cast<uint8_t>(len[0]);
  // The command, the data and the check byte.
  if (!Collect(n + 1u, body)) return;
  auto command = static_cast<uint8_t>(n > 0 ? body[0] : 0);
  std::string request = n > 0 ? RequestName(command) : "unknown";
  bool refused = n == 0 || Xor(len + body.substr(0, n)) != static_cast<uint8_t>(body[n]);
  bool lost = false;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // A frame with a wrong check does not use up the refusal count, nor does a refused frame use
    // up a LoseAck.
    if (!refused && refuse_ > 0) {
      --refuse_;
      refused = true;
    }
    if (!refused) lost = Take(Armed::Lose, request).has_value();
  }
  if (refused) {
    if (Answer(request, "ack", Byte(kNak))) RequestDone();
    return;
  }
  // A lost 06 skips Answer, so faults armed at "ack" stay for a later frame.
  if (!lost && !Answer(request, "ack", Byte(kAck))) return;
  std::string reply;
  bool forget;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    reply = ReplyTo(request, kStx, command, Execute(request, command, body.substr(1, n - 1u)));
    // Held before it is sent, so an ENQ can fetch a reply that a fault kept from the driver. The
    // held bytes include any Echo or Reframe change, so the repeat is identical.
    held_ = reply;
    heldRequest_ = request;
    forget = Take(Armed::Forget, request).has_value();
  }
  bool sent = Answer(request, "reply", reply);
  if (forget) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    held_.reset();
  }
  if (sent) RequestDone();
}

void Shtrih1Emulator::ServeSerialEnq() {
  std::optional<std::string> held;
  std::string request = "idle";
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    held = held_;
    if (held) request = heldRequest_;
  }
  // The answer byte goes out even when nothing is held, so Answer must stay first in the
  // condition.
  if (!Answer(request, "enq", Byte(held ? kAck : kNak)) || !held) return;
  Answer(request, "reply", *held);
}

void Shtrih1Emulator::ServeUdp() {
  std::string d;
  Expect(kMaxDatagram, d, IdleWaitMs);
  if (d.empty()) return;
  bool control = d.size() == 1 && (static_cast<uint8_t>(d[0]) == kAck || static_cast<uint8_t>(d[0]) == kNak);
  bool enq = d.size() == 1 && static_cast<uint8_t>(d[0]) == kEnq;
  // The name is taken even when LEN is wrong, so a fault armed for a request also acts on the 15
  // sent to its broken datagram.
  std::string request = enq ? "idle" : d.size() >= 3 ? RequestName(static_cast<uint8_t>(d[2])) : "unknown";
  std::string answer, address;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Settled before anything else is decided about the datagram. After a reply with 03, a 06
    // appends 06 and goes no further, while a new request appends 00 and is then served.
    if (awaitingAck_) {
      awaitingAck_ = false;
      acks_ += control ? d[0] : '\0';
    }
    if (control) return;
    // The size is tested before d[1] is read and 2 is subtracted. A poll, 02 01 12, has size 3 and
    // LEN 1.
    bool framed = !enq && static_cast<uint8_t>(d[0]) == kStx && d.size() >= 3 &&
                  static_cast<uint8_t>(d[1]) == d.size() - 2;
    if (!heldBy_.empty()) {
      answer = Byte(kHeld);
      address = heldBy_;
    } else if (enq) {
      answer = Byte(clearing_ ? kNak : kAck);
    } else if (!framed || refuse_ > 0) {
      if (framed) --refuse_;
      answer = Byte(kNak);
    } else {
      auto command = static_cast<uint8_t>(d[2]);
      // Whatever becomes of the reply, the driver's next datagram is its answer to it.
      awaitingAck_ = acknowledged_;
      answer = ReplyTo(request, acknowledged_ ? kAcknowledged : kStx, command, Execute(request, command, d.substr(3)));
    }
  }
  bool sent = Answer(request, enq ? "enq" : "reply", answer);
  if (sent && !address.empty()) sent = Answer(request, "address", address);
  if (sent) RequestDone();
}

Shtrih1Emulator::Result Shtrih1Emulator::Execute(const std::string& request, uint8_t command,
                                                 const std::string& data) {
  Result result = Run(request, command, data);
  commands_.push_back({command, data, result.error});
  return result;
}

void Shtrih1Emulator::FinishClear() {
  clearing_ = false;
  clearFailed_ = clearFails_;
  if (!clearFails_) plu_.clear();
}

// The end is tested before the countdown, so the count gives the number of busy answers. With 2
// polls, the first answers 01 and leaves 1, the second answers 01 and leaves 0, and the third
// clears the memory and answers 00. A negative count neither meets the test nor is lowered, so the
// clear stays busy.
std::string Shtrih1Emulator::Poll() {
  if (clearing_ && clearLeft_ == 0) FinishClear();
  uint8_t status = 0;
  if (clearing_) {
    status |= kGoodsBusy;
    if (clearLeft_ > 0) --clearLeft_;
  }
  if (clearFailed_) status |= kGoodsFailed;
  return std::string(2, '\0') + Byte(status);
}

Shtrih1Emulator::Result Shtrih1Emulator::Run(const std::string& request, uint8_t command, const std::string& data) {
  // Checked first, so an armed failure wins over a bad length, a wrong password or an unknown
  // command.
  if (auto fail = Take(Armed::Fail, request)) return {fail->value, {}};
  if (command == kPoll) return data.empty() ? Result{0, Poll()} : Result{shtrih::kBadLength, {}};
  size_t want;
  switch (command) {
    case kWeight:
    case kCapacity:
    case kLines:
    case kClearPlu: want = kPasswordSize; break;
    case kRead:
    case kDelete: want = kPasswordSize + 2; break;
    case kWrite: want = kPasswordSize + shtrih::kRecordSize; break;
    case kMessage: want = kPasswordSize + 3 + kLineSize; break;
    default: return {shtrih::kUnknownCommand, {}};
  }
  if (data.size() < kPasswordSize) return {shtrih::kBadLength, {}};
  // The password is judged before the exact length, so data wrong in both ways get the password
  // error. Data shorter than a password were refused above.
  if (data.compare(0, kPasswordSize, password_) != 0) return {shtrih::kBadPassword, {}};
  if (data.size() != want) return {shtrih::kBadLength, {}};
  if (clearing_ && command != kWeight) return {shtrih::kWrongMode, {}};
  auto plu = [&] { return static_cast<uint16_t>(Little(data, kPasswordSize, 2)); };
  switch (command) {
    case kWeight: {
      bool withData = weightError_ == 0 || weightError_ == shtrih::kUnstable || weightError_ == shtrih::kCostOverflow;
      if (!withData) return {weightError_, {}};
      // Negative grams go out in two's complement: -5 is FB FF. The data are 11 bytes.
      return {weightError_, PutLittle(static_cast<uint16_t>(grams_), 2) + PutLittle(unitPrice_, 4) +
                                PutLittle(totalPrice_, 4) + Byte(0)};
    }
    case kCapacity: return {0, PutLittle(capacity_, 2)};
    case kLines: return {0, Byte(messageLines_)};
    case kRead: {
      if (plu() == 0 || plu() > capacity_) return {shtrih::kBadPlu, {}};
      auto it = plu_.find(plu());
      if (it == plu_.end()) return {shtrih::kEmptyPlu, {}};
      return {0, it->second.substr(2)};
    }
    case kDelete:
      if (plu() == 0 || plu() > capacity_) return {shtrih::kBadPlu, {}};
      plu_.erase(plu());
      return {};
    case kWrite: {
      std::string record = data.substr(kPasswordSize);
      if (uint8_t error = shtrih::CheckRecord(record, capacity_, limits_)) return {error, {}};
      plu_[static_cast<uint16_t>(Little(record, 0, 2))] = record;
      return {};
    }
    case kMessage: {
      uint16_t number = plu();
      auto line = static_cast<uint8_t>(data[6]);
      if (number == 0 || number > limits_.message) return {shtrih::kBadMessage, {}};
      if (line == 0 || line > messageLines_) return {shtrih::kBadLine, {}};
      messages_[number][line] = data.substr(7, kLineSize);
      return {};
    }
    case kClearPlu:
      clearing_ = true;
      clearLeft_ = clearPolls_;
      // The armed failure moves to this clear, so a later FailNextClear applies to the clear after
      // it. It must be set before FinishClear below, which reads it when the clear takes no polls.
      clearFails_ = failNextClear_;
      clearFailed_ = false;
      failNextClear_ = false;
      if (clearLeft_ == 0) FinishClear();
      return {};
    default:
      return {shtrih::kUnknownCommand, {}};
  }
}

}  // namespace vnkm::emu
