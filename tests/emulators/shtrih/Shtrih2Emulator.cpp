/*
 * Answers a driver as a scale with PLU records, totals, messages, a date and time and batch
 * loading, over a serial line or UDP. A request passes from ServeOne through the line's framing to
 * Execute, which logs what Run decides, and ReplyTo turns the result into bytes for Answer to send
 * after any armed faults. Tests change and read the same state under stateMutex_; Take, Execute
 * and ReplyTo run with it held, Answer with it free. Clears of goods and totals are jobs that end
 * as the driver polls, and batches are taken only after a mode command has switched loading on.
 */
#include "emulators/shtrih/Shtrih2Emulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/CodePage.h"

namespace vnkm::emu {
namespace {

// A new command byte needs a name in RequestName, a length in Run's first switch and a case in its
// second. kPoll is handled before both because its data has no password.
constexpr uint8_t kWeight = 0x39;
constexpr uint8_t kCapacity = 0xD0;
constexpr uint8_t kRead = 0x58;
constexpr uint8_t kWrite = 0x57;
constexpr uint8_t kDelete = 0x54;
constexpr uint8_t kMode = 0x56;
constexpr uint8_t kBatch = 0x55;
constexpr uint8_t kLines = 0xD2;
constexpr uint8_t kMessage = 0x52;
constexpr uint8_t kTotal = 0x60;
constexpr uint8_t kClearPlu = 0x18;
constexpr uint8_t kClearAll = 0x19;
constexpr uint8_t kPoll = 0x12;
constexpr uint8_t kDate = 0x22;
constexpr uint8_t kTime = 0x21;

constexpr size_t kPasswordSize = 4;
// Larger than any request: a longer datagram is cut, and then refused for its LEN.
constexpr size_t kMaxDatagram = 1024;
constexpr uint32_t kHangUpDelayMs = 100;

// The explicit count keeps zero bytes: Byte(0) has length 1, while a C string holding only zero
// would be empty.
std::string Byte(uint8_t b) { return std::string(1, static_cast<char>(b)); }

using shtrih::Little;
using shtrih::PutLittle;

std::string Field(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

// The exclusive-or of every byte.
uint8_t Xor(const std::string& bytes) {
  uint8_t x = 0;
  for (char c : bytes) x ^= static_cast<uint8_t>(c);
  return x;
}

// A reply from another sender that a driver could take for the scale's: the same head, the rest
// inverted (all of it when there is no head).
std::string Inverted(const std::string& reply) {
  std::string out = reply;
  // The reply 02 02 57 00 to a write becomes 02 02 57 FF, so LEN and echo still match and the
  // error byte does not. Answers of three bytes or fewer are inverted whole.
  for (size_t i = out.size() > 3 ? 3 : 0; i < out.size(); ++i) out[i] = static_cast<char>(~out[i]);
  return out;
}

bool ValidDate(uint8_t day, uint8_t month, uint8_t year) {
  static const uint8_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || year > 99 || day < 1) return false;
  uint8_t last = days[month - 1];
  // Day 29 of month 2 passes for year 24, as 24 % 4 is 0, and fails for year 23.
  if (month == 2 && year % 4 == 0) last = 29;  // 2000 to 2099
  return day <= last;
}

// A name as the scale shows it: up to its first zero byte, without the blanks that fill it.
std::string Shown(const std::string& cp1251) {
  // Without a zero byte find gives npos, and substr then keeps the whole text.
  std::string text = cp1251.substr(0, cp1251.find('\0'));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return platform::Cp1251ToUtf8(text);
}

}  // namespace

Shtrih2Emulator::Goods Shtrih2Emulator::Decode(const std::string& r) { return shtrih::DecodeRecord(r); }

std::string Shtrih2Emulator::Encode(const Goods& g) { return shtrih::EncodeRecord(g); }

Shtrih2Emulator::Shtrih2Emulator(std::unique_ptr<Link> link, Line line) : Emulator(std::move(link)), line_(line) {}

// The serving thread reads the state below: it ends before the state goes.
Shtrih2Emulator::~Shtrih2Emulator() { Stop(); }

std::optional<Shtrih2Emulator::Goods> Shtrih2Emulator::Plu(uint16_t plu) const {
  auto raw = RawPlu(plu);
  if (!raw) return std::nullopt;
  return Decode(*raw);
}

std::optional<std::string> Shtrih2Emulator::RawPlu(uint16_t plu) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = plu_.find(plu);
  if (it == plu_.end()) return std::nullopt;
  return it->second;
}

void Shtrih2Emulator::SetPlu(const Goods& goods) { SetRawPlu(Encode(goods)); }

// Skips Check, so a test can plant a record that a write would refuse. Short records are
// zero-filled and long ones cut, and the first two bytes give the key, low byte first: 2C 01 is
// PLU 300.
void Shtrih2Emulator::SetRawPlu(const std::string& record) {
  std::string r = record;
  r.resize(kRecordSize, '\0');
  std::lock_guard<std::mutex> lock(stateMutex_);
  plu_[static_cast<uint16_t>(Little(r, 0, 2))] = r;
}

size_t Shtrih2Emulator::PluCount() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return plu_.size();
}

// A PLU without totals reads as zeros, the same as stored zeros; TotalsCount tells the two apart.
Shtrih2Emulator::Totals Shtrih2Emulator::PluTotals(uint16_t plu) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = totals_.find(plu);
  return it == totals_.end() ? Totals{} : it->second;
}

// Totals come from here alone: no command adds to them, and a clear of totals empties them.
void Shtrih2Emulator::SetPluTotals(uint16_t plu, const Totals& totals) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  totals_[plu] = totals;
}

size_t Shtrih2Emulator::TotalsCount() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return totals_.size();
}

std::optional<std::string> Shtrih2Emulator::MessageLine(uint16_t number, int line) const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  auto it = messages_.find(number);
  if (it == messages_.end()) return std::nullopt;
  auto l = it->second.find(line);
  if (l == it->second.end()) return std::nullopt;
  return l->second;
}

size_t Shtrih2Emulator::MessageCount() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return messages_.size();
}

// Empty until a date command is accepted, and then fixed at that date: nothing here advances the
// clock.
std::optional<Shtrih2Emulator::Date> Shtrih2Emulator::ClockDate() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return date_;
}

std::optional<Shtrih2Emulator::Time> Shtrih2Emulator::ClockTime() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return time_;
}

// Follows the last accepted mode command; a clear does not change it.
bool Shtrih2Emulator::Loading() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return loading_;
}

bool Shtrih2Emulator::Clearing() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return goodsClear_.active || totalsClear_.active;
}

std::vector<Shtrih2Emulator::Taken> Shtrih2Emulator::Commands() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return commands_;
}

void Shtrih2Emulator::ClearCommands() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  commands_.clear();
}

void Shtrih2Emulator::SetPassword(const std::string& password) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // Run compares four bytes of data with the whole of password_, so one of any other length would
  // never match.
  password_ = Field(password.substr(0, kPasswordSize), kPasswordSize);
}

void Shtrih2Emulator::SetCapacity(uint16_t capacity) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // Records already stored above a lowered capacity stay in plu_ and in PluCount, but read and
  // delete refuse their numbers.
  capacity_ = capacity;
}

void Shtrih2Emulator::SetMessageLines(uint8_t lines) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  messageLines_ = lines;
}

void Shtrih2Emulator::SetLimits(const Limits& limits) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  limits_ = limits;
}

void Shtrih2Emulator::SetWeight(int16_t grams, uint32_t unitPrice, uint32_t totalPrice, uint8_t error) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  grams_ = grams, unitPrice_ = unitPrice, totalPrice_ = totalPrice, weightError_ = error;
}

void Shtrih2Emulator::SetClearPolls(int polls) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  clearPolls_ = polls;
  // Jobs not running are skipped, as StartClear gives them clearPolls_. A count of 0 set here lets
  // the next poll end the job, not this call.
  for (ClearJob* job : {&goodsClear_, &totalsClear_})
    if (job->active) job->left = polls;
}

void Shtrih2Emulator::FailNextClear() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // One flag for both kinds of clear: whichever starts next takes it.
  failNextClear_ = true;
}

void Shtrih2Emulator::SetSyncMode(bool on) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // Read in ServeUdp alone; the serial path ignores it.
  sync_ = on;
}

void Shtrih2Emulator::SetHeldBy(const std::string& host, uint16_t port) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  std::string address;
  if (!host.empty() && std::sscanf(host.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) == 4) {
    // Two 16-bit words, low byte first, of the address's two halves; then the port.
    address = Byte(static_cast<uint8_t>(b)) + Byte(static_cast<uint8_t>(a)) + Byte(static_cast<uint8_t>(d)) +
              Byte(static_cast<uint8_t>(c)) + PutLittle(port, 2);
  }
  std::lock_guard<std::mutex> lock(stateMutex_);
  heldBy_ = address;
}

void Shtrih2Emulator::RefuseFrames(int count) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // Replaces what is left of an earlier count instead of adding to it; 0 cancels it.
  refuse_ = count;
}

void Shtrih2Emulator::FailNext(const std::string& request, uint8_t code, int times) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // One entry per failure, added under a single lock, so a request served meanwhile sees all of
  // them or none.
  for (int i = 0; i < times; ++i) armed_.push_back({Armed::Fail, request, {}, code, 0, 0, {}});
}

void Shtrih2Emulator::LoseAck(const std::string& request) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  armed_.push_back({Armed::Lose, request, {}, 0, 0, 0, {}});
}

void Shtrih2Emulator::ForgetReply(const std::string& request) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  armed_.push_back({Armed::Forget, request, {}, 0, 0, 0, {}});
}

void Shtrih2Emulator::ReframeAt(const std::string& request, uint8_t len) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  armed_.push_back({Armed::Reframe, request, {}, len, 0, 0, {}});
}

void Shtrih2Emulator::EchoAt(const std::string& request, uint8_t echo) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  armed_.push_back({Armed::Echo, request, {}, echo, 0, 0, {}});
}

void Shtrih2Emulator::DropAt(const std::string& request, const std::string& point, size_t keep) {
  if (line_ == Line::Udp) {
    Emulator::DropAt(request, point, keep);
    return;
  }
  std::lock_guard<std::mutex> lock(stateMutex_);
  armed_.push_back({Armed::Drop, request, point, 0, keep, 0, {}});
}

void Shtrih2Emulator::LateAt(const std::string& request, const std::string& point, uint32_t ms) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  armed_.push_back({Armed::Late, request, point, 0, 0, ms, {}});
}

void Shtrih2Emulator::StaleAt(const std::string& request, const std::string& point, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  armed_.push_back({Armed::Stale, request, point, 0, 0, 0, bytes});
}

void Shtrih2Emulator::ForeignAt(const std::string& request, const std::string& point, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  armed_.push_back({Armed::Foreign, request, point, 0, 0, 0, bytes});
}

std::string Shtrih2Emulator::Describe() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  char line[200];
  std::snprintf(line, sizeof line, "Штрих-Принт (%s): capacity %u, message lines %u\n",
                line_ == Line::Serial ? "RS-232" : "UDP", capacity_, messageLines_);
  std::string out = line;
  out += "PLU memory: " + std::to_string(plu_.size()) + " record(s)\n";
  for (const auto& entry : plu_) out += shtrih::DescribeRecord(entry.second);
  out += "Totals: " + std::to_string(totals_.size()) + "\n";
  for (const auto& [plu, t] : totals_) {
    std::snprintf(line, sizeof line, "  PLU %5u  %u.%02u  %u g  %u sold\n", plu, t.price / 100, t.price % 100,
                  t.grams, t.count);
    out += line;
  }
  out += "Messages: " + std::to_string(messages_.size()) + "\n";
  for (const auto& [number, lines] : messages_) {
    out += "  message " + std::to_string(number) + "\n";
    for (const auto& [n, text] : lines) out += "    " + std::to_string(n) + ": \"" + Shown(text) + "\"\n";
  }
  if (date_) {
    std::snprintf(line, sizeof line, "Date: %02u.%02u.%02u\n", date_->day, date_->month, date_->year);
    out += line;
  }
  if (time_) {
    std::snprintf(line, sizeof line, "Time: %02u:%02u:%02u\n", time_->hour, time_->minute, time_->second);
    out += line;
  }
  return out;
}

std::string Shtrih2Emulator::RequestName(uint8_t command) {
  switch (command) {
    case kWeight: return "weight";
    case kCapacity: return "capacity";
    case kRead: return "read";
    case kWrite: return "write";
    case kDelete: return "delete";
    case kMode: return "mode";
    case kBatch: return "batch";
    case kLines: return "lines";
    case kMessage: return "message";
    case kTotal: return "total";
    case kClearPlu: return "clearplu";
    case kClearAll: return "clearall";
    case kPoll: return "poll";
    case kDate: return "date";
    case kTime: return "time";
    default: return "unknown";
  }
}

std::optional<Shtrih2Emulator::Armed> Shtrih2Emulator::Take(Armed::What what, const std::string& request,
                                                           const std::string& point) {
  auto it = std::find_if(armed_.begin(), armed_.end(), [&](const Armed& a) {
    return a.what == what && a.point == point && (a.request == "any" || a.request == request);
  });
  if (it == armed_.end()) return std::nullopt;
  Armed a = *it;
  armed_.erase(it);
  return a;
}

bool Shtrih2Emulator::Collect(size_t count, std::string& bytes) {
  bytes.clear();
  while (bytes.size() < count) {
    std::string part;
    Expect(count - bytes.size(), part, PartWaitMs);
    if (part.empty()) return false;
    bytes += part;
  }
  return true;
}

// Up to one fault of each kind acts, in the order of the list below: late, stale, foreign, then
// drop. A failed stale send or a drop returns false at once, and Reply is not reached. Taking the
// faults needs stateMutex_, so the caller must have released it.
bool Shtrih2Emulator::Answer(const std::string& request, const std::string& point, const std::string& bytes) {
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

std::string Shtrih2Emulator::ReplyTo(const std::string& request, uint8_t command, const Result& result) {
  std::string body = Byte(command) + Byte(result.error) + result.data;
  if (auto e = Take(Armed::Echo, request)) body[0] = static_cast<char>(e->value);
  if (auto r = Take(Armed::Reframe, request)) body.resize(r->value, '\0');
  // LEN and the check are taken from the altered body, so the faults leave a frame whose framing
  // still holds. Reframed to 1, a reply is 02 01 and the echo, then the check on serial.
  std::string frame = Byte(kStx) + Byte(static_cast<uint8_t>(body.size())) + body;
  if (line_ == Line::Serial) frame += Byte(Xor(frame.substr(1)));
  return frame;
}

void Shtrih2Emulator::ServeOne() {
  if (line_ == Line::Serial) {
    ServeSerial();
  } else {
    ServeUdp();
  }
}

void Shtrih2Emulator::ServeSerial() {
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

void Shtrih2Emulator::ServeSerialFrame() {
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
  // With LEN 0 the body holds the check byte alone, which must not be taken for a command.
  auto command = static_cast<uint8_t>(n > 0 ? body[0] : 0);
  std::string request = n > 0 ? RequestName(command) : "unknown";
  bool refused = n == 0 || Xor(len + body.substr(0, n)) != static_cast<uint8_t>(body[n]);
  bool lost = false;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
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
  if (!lost && !Answer(request, "ack", Byte(kAck))) return;
  std::string reply;
  bool forget;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // n is at least 1 here, since LEN 0 was refused, so n - 1 cannot wrap.
    Result result = Execute(request, command, body.substr(1, n - 1u));
    reply = ReplyTo(request, command, result);
    // Held before sending, so a reply that a fault withholds can still be fetched with an ENQ,
    // with the same Echo or Reframe change in it.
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

void Shtrih2Emulator::ServeSerialEnq() {
  std::optional<std::string> held;
  std::string request = "idle";
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    held = held_;
    if (held) request = heldRequest_;
  }
  if (!Answer(request, "enq", Byte(held ? kAck : kNak)) || !held) return;
  Answer(request, "reply", *held);
}

void Shtrih2Emulator::ServeUdp() {
  std::string d;
  Expect(kMaxDatagram, d, IdleWaitMs);
  if (d.empty()) return;
  bool enq = d.size() == 1 && static_cast<uint8_t>(d[0]) == kEnq;
  std::string request = enq ? "idle" : d.size() >= 3 ? RequestName(static_cast<uint8_t>(d[2])) : "unknown";
  std::string answer;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    bool framed = !enq && static_cast<uint8_t>(d[0]) == kStx && d.size() >= 3 &&
                    static_cast<uint8_t>(d[1]) == d.size() - 2;
    // Being held outranks the rest: an ENQ gets this answer too, and no command is run or logged.
    // The flag and the address go in one datagram.
    if (Held()) {
      answer = Byte(kHeld) + heldBy_;
    } else if (enq) {
      answer = Byte(goodsClear_.active || totalsClear_.active ? kNak : kAck);
    } else if (!framed || refuse_ > 0) {
      // Refusals are counted down by well-formed datagrams only; a broken one gets the same answer
      // without using one up.
      if (framed) --refuse_;
      answer = Byte(kNak) + Byte(0);
    } else if (sync_) {
      // The command is neither run nor logged while sync_ is set.
      answer = Byte(kSync) + Byte(0);
    } else {
      auto command = static_cast<uint8_t>(d[2]);
      answer = ReplyTo(request, command, Execute(request, command, d.substr(3)));
    }
  }
  if (Answer(request, enq ? "enq" : "reply", answer)) RequestDone();
}

Shtrih2Emulator::Result Shtrih2Emulator::Execute(const std::string& request, uint8_t command,
                                                 const std::string& data) {
  Result result = Run(request, command, data);
  commands_.push_back({command, data, result.error});
  return result;
}

uint8_t Shtrih2Emulator::Check(const std::string& r) const { return shtrih::CheckRecord(r, capacity_, limits_); }

void Shtrih2Emulator::StartClear(ClearJob& job) {
  job.active = true;
  job.left = clearPolls_;
  // The armed failure moves into this job before a zero count can finish it, because Finish reads
  // job.fail.
  job.fail = failNextClear_;
  job.failed = false;
  failNextClear_ = false;
  // The address tells Finish which memory to empty, so StartClear must be given the member itself,
  // not a copy.
  if (job.left == 0) Finish(job, &job == &goodsClear_);
}

void Shtrih2Emulator::Finish(ClearJob& job, bool goods) {
  job.active = false;
  // Stays set until the same kind of clear starts again; a failed one leaves its memory as it was.
  job.failed = job.fail;
  if (job.fail) return;
  if (goods) {
    plu_.clear();
  } else {
    totals_.clear();
  }
}

std::string Shtrih2Emulator::Poll() {
  uint8_t status = 0;
  // Tests for the end before counting down, so job.left is the number of busy answers still due.
  // With 2 polls, the first two answer busy and the third finishes the job and reports the result.
  // A negative count is never lowered, so the job stays busy.
  auto step = [&](ClearJob& job, bool goods, uint8_t busy, uint8_t failed) {
    if (job.active && job.left == 0) Finish(job, goods);
    if (job.active) {
      status |= busy;
      if (job.left > 0) --job.left;
    }
    if (job.failed) status |= failed;
  };
  // Run lets no clear start while another is active, but a failed bit of one kind can stand beside
  // the other's busy bit.
  step(goodsClear_, true, kGoodsBusy, kGoodsFailed);
  step(totalsClear_, false, kTotalsBusy, kTotalsFailed);
  return std::string(2, '\0') + Byte(status);
}

Shtrih2Emulator::Result Shtrih2Emulator::Run(const std::string& request, uint8_t command, const std::string& data) {
  if (auto fail = Take(Armed::Fail, request)) {
    Result r{fail->value, {}};
    // A batch error names a record by its PLU; an armed failure names the first, whose number
    // follows the password and the count at offset 5.
    if (command == kBatch && data.size() >= 7) r.data = data.substr(5, 2);
    return r;
  }
  // Ahead of the password and busy checks, since a poll carries no password and is what ends a
  // clear.
  if (command == kPoll) return data.empty() ? Result{0, Poll()} : Result{kBadLength, {}};
  size_t want;
  switch (command) {
    case kWeight:
    case kCapacity:
    case kLines:
    case kClearPlu:
    case kClearAll: want = kPasswordSize; break;
    case kRead:
    case kDelete:
    case kTotal: want = kPasswordSize + 2; break;
    case kWrite: want = kPasswordSize + kRecordSize; break;
    case kMode: want = kPasswordSize + 1; break;
    // Accepts whatever length came, from 5 up; four bytes want 5 and fail.
    case kBatch: want = std::max(data.size(), kPasswordSize + 1); break;  // its count says more
    case kMessage: want = kPasswordSize + 3 + kLineSize; break;
    case kDate:
    case kTime: want = kPasswordSize + 3; break;
    default: return {kUnknownCommand, {}};
  }
  if (data.size() < kPasswordSize) return {kBadLength, {}};
  if (data.compare(0, kPasswordSize, password_) != 0) return {kBadPassword, {}};
  if (data.size() != want) return {kBadLength, {}};
  if ((goodsClear_.active || totalsClear_.active) && command != kWeight) return {kWrongMode, {}};
  auto at = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
  auto plu = [&] { return static_cast<uint16_t>(Little(data, kPasswordSize, 2)); };
  switch (command) {
    case kWeight: {
      bool withData = weightError_ == 0 || weightError_ == kUnstable || weightError_ == kCostOverflow;
      if (!withData) return {weightError_, {}};
      // Negative grams go out in two's complement: -5 is FB FF. The data are 11 bytes.
      return {weightError_, PutLittle(static_cast<uint16_t>(grams_), 2) + PutLittle(unitPrice_, 4) +
                                PutLittle(totalPrice_, 4) + Byte(0)};
    }
    case kCapacity: return {0, PutLittle(capacity_, 2)};
    case kLines: return {0, Byte(messageLines_)};
    case kRead: {
      if (plu() == 0 || plu() > capacity_) return {kBadPlu, {}};
      auto it = plu_.find(plu());
      if (it == plu_.end()) return {kEmptyPlu, {}};
      // The driver named the PLU, so its two bytes are left out of the answer.
      return {0, it->second.substr(2)};
    }
    case kDelete:
      if (plu() == 0 || plu() > capacity_) return {kBadPlu, {}};
      plu_.erase(plu());
      return {};
    case kTotal: {
      if (plu() == 0 || plu() > capacity_) return {kBadPlu, {}};
      auto it = totals_.find(plu());
      // Unlike a read, a PLU without an entry is not an error here: zeros are answered.
      Totals t = it == totals_.end() ? Totals{} : it->second;
      return {0, PutLittle(t.price, 4) + PutLittle(t.grams, 4) + PutLittle(t.count, 2)};
    }
    case kWrite: {
      std::string record = data.substr(kPasswordSize);
      // The record is checked whole before it is stored, so a refused write leaves the old record
      // in place.
      if (uint8_t error = Check(record)) return {error, {}};
      plu_[static_cast<uint16_t>(Little(record, 0, 2))] = record;
      return {};
    }
    case kMode:
      if (at(4) > 1) return {kBadParameter, {}};
      loading_ = at(4) == 1;
      return {};
    case kBatch: {
      size_t count = at(4);
      if (count < 1 || count > 3) return {kBadParameter, {}};
      // One record makes 87 bytes and three make 251; with the command byte that is LEN 252, which
      // still fits one byte.
      if (data.size() != kPasswordSize + 1 + kRecordSize * count) return {kBadLength, {}};
      // Tested after the count and length, so a malformed batch gets its own error even outside
      // loading.
      if (!loading_) return {kWrongMode, {}};
      // Records before a refused one stay taken.
      for (size_t i = 0; i < count; ++i) {
        std::string record = data.substr(kPasswordSize + 1 + kRecordSize * i, kRecordSize);
        // If the second of three is refused, the first is already stored, the third is not looked
        // at, and the reply names the second's PLU.
        if (uint8_t error = Check(record)) return {error, record.substr(0, 2)};
        plu_[static_cast<uint16_t>(Little(record, 0, 2))] = record;
      }
      return {};
    }
    case kMessage: {
      // Data offsets: 4 for the number, 6 for the line, 7 for the text.
      uint16_t number = plu();
      uint8_t line = at(6);
      if (number == 0 || number > limits_.message) return {kBadMessage, {}};
      if (line == 0 || line > messageLines_) return {kBadLine, {}};
      // Lines are stored one by one: the first creates the message, and a repeated line replaces
      // its text alone.
      messages_[number][line] = data.substr(7, kLineSize);
      return {};
    }
    case kClearPlu:
      StartClear(goodsClear_);
      return {};
    case kClearAll:
      StartClear(totalsClear_);
      return {};
    case kDate:
      // A refused date leaves the earlier one in place.
      if (!ValidDate(at(4), at(5), at(6))) return {kBadParameter, {}};
      date_ = Date{at(4), at(5), at(6)};
      return {};
    case kTime:
      if (at(4) > 23 || at(5) > 59 || at(6) > 59) return {kBadParameter, {}};
      time_ = Time{at(4), at(5), at(6)};
      return {};
    default:
      return {kUnknownCommand, {}};
  }
}

}  // namespace vnkm::emu
