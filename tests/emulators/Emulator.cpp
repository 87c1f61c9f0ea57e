/*
 * Runs an emulated scale on its own thread and lets a test spoil chosen replies. Start launches
 * Run, which calls the derived class's ServeOne until a stop or a hang-up. ServeOne reads through
 * the Expect methods and answers through Reply, which applies an armed drop first, then at most
 * one fault. Received bytes are logged even when too few came, sent ones after the link took them.
 * One mutex guards both faults and drops, so a test can arm them while requests are served.
 */
#include "emulators/Emulator.h"

#include <algorithm>
#include <chrono>
#include <sstream>

namespace vnkm::emu {

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would give c >> 4 a negative index.
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

void Transcript::Add(bool fromDriver, const std::string& bytes, const std::string& parity) {
  // A receive that timed out empty leaves no entry.
  if (bytes.empty()) return;
  std::string letters;
  if (fromDriver) {
    letters = parity.substr(0, bytes.size());
    // Pads to one letter a byte, so FromDriverParity() stays aligned with FromDriver(). The
    // scale's own bytes get no letters.
    letters.resize(bytes.size(), test::parity::kUnknown);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Runs of one direction merge: A5 and then 77 from the driver become one entry, "> A5 77". How
  // the bytes were split between calls is not kept.
  if (!entries_.empty() && entries_.back().fromDriver == fromDriver) {
    entries_.back().bytes += bytes;
    entries_.back().parity += letters;
  } else {
    entries_.push_back({fromDriver, bytes, letters});
  }
}

// Returns a copy, so callers can walk it without the lock while the serving thread adds more.
std::vector<Transcript::Entry> Transcript::Entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

std::string Transcript::FromDriver() const {
  std::string all;
  for (const auto& e : Entries())
    if (e.fromDriver) all += e.bytes;
  return all;
}

std::string Transcript::FromDriverParity() const {
  std::string all;
  for (const auto& e : Entries())
    if (e.fromDriver) all += e.parity;
  return all;
}

std::string Transcript::ToDriver() const {
  std::string all;
  for (const auto& e : Entries())
    if (!e.fromDriver) all += e.bytes;
  return all;
}

std::string Transcript::Text() const {
  std::string text;
  for (const auto& e : Entries()) text += (e.fromDriver ? "> " : "< ") + Hex(e.bytes) + "\n";
  return text;
}

void Transcript::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

// Faults are collected in parsed and appended only when the whole script has been read, so a
// refused script leaves the caller's list as it was.
bool ParseFaults(const std::string& script, std::vector<Fault>& faults, std::string& error) {
  static const std::pair<const char*, FaultKind> kinds[] = {
      {"silence", FaultKind::Silence}, {"garbage", FaultKind::Garbage}, {"wrong", FaultKind::Wrong},
      {"short", FaultKind::Short},     {"gap", FaultKind::Gap},         {"hangup", FaultKind::HangUp},
      {"value", FaultKind::Value}};
  std::vector<Fault> parsed;
  std::istringstream lines(script);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string where, kind;
    // Blank and comment-only lines are skipped but still counted, which keeps the number in the
    // error message right.
    if (!(words >> where)) continue;
    Fault fault;
    // "write.ack" splits into request "write" and point "ack"; without a dot the request stays
    // "any".
    size_t dot = where.find('.');
    if (dot != std::string::npos) {
      fault.request = where.substr(0, dot);
      where.erase(0, dot + 1);
    }
    fault.point = where;
    bool known = false;
    if (words >> kind) {
      for (const auto& k : kinds) {
        if (kind == k.first) {
          fault.kind = k.second;
          known = true;
        }
      }
    }
    std::string hex;
    while (known && words >> hex) {
      // Bytes are accepted after "value" alone, so "ack silence 00" is refused.
      if (hex.size() != 2 || fault.kind != FaultKind::Value) {
        known = false;
        break;
      }
      try {
        fault.bytes += static_cast<char>(std::stoi(hex, nullptr, 16));
      } catch (const std::exception&) {
        known = false;
      }
    }
    // Also refuses an empty point, as in "write. silence", and a "value" with no bytes.
    if (!known || fault.point.empty() || (fault.kind == FaultKind::Value && fault.bytes.empty())) {
      error = "fault line " + std::to_string(number) + ": \"" + line + "\"";
      return false;
    }
    parsed.push_back(fault);
  }
  faults.insert(faults.end(), parsed.begin(), parsed.end());
  return true;
}

Emulator::Emulator(std::unique_ptr<Link> link) : link_(std::move(link)) {}

Emulator::~Emulator() { Stop(); }

// Does nothing while an earlier thread has not been joined by Stop. hungUp_ is not cleared, so
// after a hang-up a new thread ends at once.
void Emulator::Start() {
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

// The flag is looked at between requests, so the join waits for the current ServeOne to return.
void Emulator::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void Emulator::Run() {
  while (!stop_ && !hungUp_) ServeOne();
}

void Emulator::AddFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(faultMutex_);
  faults_.push_back(fault);
}

void Emulator::AddFaults(const std::vector<Fault>& faults) {
  for (const auto& f : faults) AddFault(f);
}

size_t Emulator::PendingFaults() const {
  std::lock_guard<std::mutex> lock(faultMutex_);
  return faults_.size();
}

void Emulator::DropAt(const std::string& request, const std::string& point, size_t keep) {
  std::lock_guard<std::mutex> lock(faultMutex_);
  drops_.push_back({request, point, keep});
}

bool Emulator::DropHere(const std::string& request, const std::string& point, const std::string& bytes) {
  size_t keep = 0;
  {
    std::lock_guard<std::mutex> lock(faultMutex_);
    // The earliest armed drop that matches is taken and erased, so two drops at one point act on
    // two successive visits.
    auto it = std::find_if(drops_.begin(), drops_.end(), [&](const Drop& d) {
      return d.point == point && (d.request == "any" || d.request == request);
    });
    if (it == drops_.end()) return false;
    keep = it->keep;
    drops_.erase(it);
  }
  std::string part = bytes.substr(0, std::min(keep, bytes.size()));
  // Sent outside the lock, so a slow line does not block a test that is arming faults.
  if (!part.empty() && link_->Send(part)) transcript_.Add(false, part);
  // hungUp_ stays false here, unlike after a HangUp fault, so Run goes on serving.
  link_->HangUp();
  return true;
}

bool Emulator::Expect(size_t count, std::string& bytes, uint32_t waitMs) {
  bytes = link_->Receive(count, waitMs);
  transcript_.Add(true, bytes);
  return bytes.size() == count;
}

bool Emulator::ExpectSome(size_t count, std::string& bytes, uint32_t waitMs) {
  bytes = link_->ReceiveSome(count, waitMs);
  transcript_.Add(true, bytes);
  return !bytes.empty();
}

bool Emulator::ExpectFramed(size_t count, std::string& bytes, std::string& parity, uint32_t waitMs) {
  bytes = link_->ReceiveFramed(count, waitMs, parity);
  parity.resize(bytes.size(), test::parity::kUnknown);
  transcript_.Add(true, bytes, parity);
  return bytes.size() == count;
}

bool Emulator::SendRaw(const std::string& bytes) {
  if (!link_->Send(bytes)) return false;
  transcript_.Add(false, bytes);
  return true;
}

void Emulator::HangUpLine() {
  link_->HangUp();
  hungUp_ = true;
}

// A drop leaves any fault armed for the same point in place for a later reply.
bool Emulator::Reply(const std::string& request, const std::string& point, std::string bytes) {
  if (DropHere(request, point, bytes)) return false;
  Fault fault;
  bool faulty = false;
  {
    std::lock_guard<std::mutex> lock(faultMutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      // Faults are tried in the order they were added, and the first match is used up.
      if (it->point == point && (it->request == "any" || it->request == request)) {
        fault = *it;
        faults_.erase(it);
        faulty = true;
        break;
      }
    }
  }
  std::string tail;
  if (faulty) {
    switch (fault.kind) {
      case FaultKind::Silence:
        return false;
      case FaultKind::HangUp:
        link_->HangUp();
        hungUp_ = true;
        return false;
      case FaultKind::Garbage:
        // Comes to XOR with 0xA5, so no byte keeps its value: 77 becomes D2.
        for (auto& c : bytes) c = static_cast<char>(~static_cast<unsigned char>(c) ^ 0x5A);
        break;
      case FaultKind::Wrong:
        // Flips the lowest bit: 77 becomes 76.
        if (!bytes.empty()) bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
        break;
      case FaultKind::Short:
        if (!bytes.empty()) bytes.pop_back();
        break;
      case FaultKind::Gap:
        // The tail is copied before bytes is cut. Five bytes split into 2 and 3; a single byte
        // goes out entirely after the gap.
        tail = bytes.substr(bytes.size() / 2);
        bytes.resize(bytes.size() / 2);
        break;
      case FaultKind::Value:
        bytes = fault.bytes;
        break;
    }
  }
  if (!link_->Send(bytes)) return false;
  transcript_.Add(false, bytes);
  if (!tail.empty()) {
    // Sleeps on the serving thread, so Stop has to wait this out too.
    std::this_thread::sleep_for(std::chrono::milliseconds(GapMs));
    if (!link_->Send(tail)) return false;
    transcript_.Add(false, tail);
  }
  // Short and Gap give false although bytes went out, so the request ends there. Wrong, Value and
  // Garbage give true, and the request carries on as after a good reply.
  return !faulty || fault.kind == FaultKind::Wrong || fault.kind == FaultKind::Value ||
         fault.kind == FaultKind::Garbage;
}

}  // namespace vnkm::emu
