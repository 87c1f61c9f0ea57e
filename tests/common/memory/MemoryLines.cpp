/*
 * Plays the far end of a serial, TCP or UDP line from a queue of steps held by one MemoryPeer.
 * Reads take steps from the front and turn them into bytes, time-outs, closes or errors; writes
 * are recorded and handed to OnWrite, which may push the steps that the next read finds. A step
 * that is not at the front has no effect until those before it are used up, except that a purge, a
 * discard or a new TCP connection removes stale bytes anywhere in the queue. Time passes only
 * through the platform clock.
 */
#include "common/memory/MemoryLines.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Socket.h"
#include "support/cuErrors.h"

namespace vnkm::test {
namespace {

constexpr uint32_t kNoWaitLimitMs = 60000;

bool Arrived(MemoryPeer::Kind kind) { return kind == MemoryPeer::Kind::Data || kind == MemoryPeer::Kind::Stale; }

// A silence stands for its whole wait; one that would never end is taken as a minute.
void WaitOut(uint32_t timeoutMs) { platform::Clock().Sleep(timeoutMs == 0 ? kNoWaitLimitMs : timeoutMs); }

}  // namespace

void MemoryPeer::Push(Kind kind, std::string bytes) {
  // Bytes of nothing would answer a read with 0, which a TCP reader takes for a close.
  if (Arrived(kind) && bytes.empty()) return;
  steps_.push_back({kind, std::move(bytes)});
}

// The bytes are recorded before OnWrite runs, so a responder that looks at Written() already finds
// this write there.
void MemoryPeer::Wrote(const void* buffer, size_t count) {
  std::string bytes(static_cast<const char*>(buffer), count);
  written_ += bytes;
  if (OnWrite) OnWrite(bytes);
}

bool MemoryPeer::Connect() {
  // With 2, two attempts fail and the third succeeds, as the count has reached 0. A negative count
  // is not decremented and so refuses for good.
  if (RefuseConnects != 0) {
    if (RefuseConnects > 0) --RefuseConnects;
    return false;
  }
  ++connects_;
  return true;
}

void MemoryPeer::DropStale() {
  steps_.erase(std::remove_if(steps_.begin(), steps_.end(), [](const Step& s) { return s.kind == Kind::Stale; }),
               steps_.end());
}

// --- serial ---

MemoryDevice::MemoryDevice(MemoryPeer& peer) : TCommDeviceBase(ptCOM), peer_(peer) {}

MemoryDevice::~MemoryDevice() { Close(); }

void MemoryDevice::PurgeIn() { peer_.DropStale(); }

int32_t MemoryDevice::Read(void* buffer, int32_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t got = 0;
  auto& steps = peer_.steps_;
  // Joins neighbouring steps: with "abc" and "de" queued and a count of 4, it returns "abcd" and
  // leaves "e" in front. Any step that is not bytes stops the loop.
  while (got < count && !steps.empty() && Arrived(steps.front().kind)) {
    std::string& bytes = steps.front().bytes;
    size_t n = std::min(bytes.size(), static_cast<size_t>(count - got));
    memcpy(out + got, bytes.data(), n);
    got += static_cast<int32_t>(n);
    bytes.erase(0, n);
    if (bytes.empty()) steps.pop_front();
  }
  if (got < count) {
    // What did not come within the read's time-out: a silence, a close or a drop all read so.
    if (!steps.empty() && !Arrived(steps.front().kind)) steps.pop_front();
    // The whole time-out passes even when some bytes came, as a short read is one that waited in
    // vain for the rest.
    WaitOut(ReadTimeOut());
  }
  return got;
}

int32_t MemoryDevice::Write(const void* buffer, int32_t count) {
  if (!open_) RaiseDriverError(CommonErrorText(err::NoConnection), DriverErrorCode(err::NoConnection));
  auto& steps = peer_.steps_;
  // Only a drop at the front fails the write; one queued behind reply bytes waits until they are
  // read. The step is used up and open_ stays true, so a later write can succeed.
  if (!steps.empty() && steps.front().kind == MemoryPeer::Kind::Drop) {
    steps.pop_front();
    throw EComPortDeviceError(CommonErrorText(err::NoConnection), DriverErrorCode(err::NoConnection));
  }
  // A negative count would become a huge size_t, so it is recorded as no bytes.
  peer_.Wrote(buffer, static_cast<size_t>(std::max(count, 0)));
  return count;
}

// --- TCP ---

int64_t MemoryTcpLine::Fail(uint32_t code) {
  lastError_ = code;
  return -1;
}

bool MemoryTcpLine::Connect(const std::string& host, uint16_t port, uint32_t timeoutMs) {
  // Cleared first, so that a refused reconnect leaves the line closed.
  open_ = false;
  if (!peer_.Connect()) {
    Fail(platform::sockerr::ConnRefused);
    return false;
  }
  open_ = true;
  peerClosed_ = false;
  // A new connection starts clean: what the old one had waiting is gone with it.
  peer_.DropStale();
  return true;
}

int MemoryTcpLine::WaitForData(uint32_t timeoutMs) {
  if (!open_) return static_cast<int>(Fail(platform::sockerr::NotSocket));
  auto& steps = peer_.steps_;
  // A closed connection counts as readable, because Read then answers 0 at once without waiting.
  if (peerClosed_) return 1;
  if (steps.empty() || steps.front().kind == MemoryPeer::Kind::Silence) {
    // 0 ms asks only whether something is there: the silence is left for the read that waits.
    if (!steps.empty() && timeoutMs > 0) steps.pop_front();
    platform::Clock().Sleep(timeoutMs);
    return 0;
  }
  // A close or a drop in front is also reported as ready; the Read that follows uses up the step
  // and tells which it was.
  return 1;
}

int64_t MemoryTcpLine::Read(void* buffer, uint32_t count, uint32_t timeoutMs) {
  if (!open_) return Fail(platform::sockerr::NotSocket);
  if (peerClosed_) return 0;
  auto& steps = peer_.steps_;
  if (steps.empty() || steps.front().kind == MemoryPeer::Kind::Silence) {
    if (!steps.empty()) steps.pop_front();
    platform::Clock().Sleep(timeoutMs);
    return Fail(platform::sockerr::TimedOut);
  }
  MemoryPeer::Step& step = steps.front();
  if (step.kind == MemoryPeer::Kind::Close) {
    steps.pop_front();
    // Remembered because the step is gone: later reads must go on returning 0 until Connect clears
    // the flag.
    peerClosed_ = true;
    return 0;
  }
  if (step.kind == MemoryPeer::Kind::Drop) {
    steps.pop_front();
    return Fail(platform::sockerr::ConnReset);
  }
  // Unlike the serial read, this never joins steps. From "abcde" a count of 2 takes "ab" and
  // leaves "cde" for the next read.
  size_t n = std::min(step.bytes.size(), static_cast<size_t>(count));
  memcpy(buffer, step.bytes.data(), n);
  step.bytes.erase(0, n);
  if (step.bytes.empty()) steps.pop_front();
  return static_cast<int64_t>(n);
}

int64_t MemoryTcpLine::Write(const void* buffer, uint32_t count) {
  if (!open_) return Fail(platform::sockerr::NotSocket);
  auto& steps = peer_.steps_;
  if (!steps.empty() && steps.front().kind == MemoryPeer::Kind::Drop) {
    steps.pop_front();
    return Fail(platform::sockerr::ConnReset);
  }
  peer_.Wrote(buffer, count);
  return count;
}

// --- UDP ---

int64_t MemoryUdpLine::Fail(uint32_t code) {
  lastError_ = code;
  return -1;
}

bool MemoryUdpLine::Open(const std::string& host, uint16_t port) {
  open_ = peer_.Connect();
  if (!open_) Fail(platform::sockerr::ConnRefused);
  return open_;
}

bool MemoryUdpLine::SetReceiveTimeout(uint32_t timeoutMs) {
  // Fail returns -1, so the comparison is false: the error is stored and the call reports failure.
  if (!open_) return Fail(platform::sockerr::NotSocket) == 0;
  timeoutMs_ = timeoutMs;
  return true;
}

int64_t MemoryUdpLine::Send(const void* buffer, uint32_t count) {
  if (!open_) return Fail(platform::sockerr::NotSocket);
  peer_.Wrote(buffer, count);
  return count;
}

int64_t MemoryUdpLine::Receive(void* buffer, uint32_t count) {
  if (!open_) return Fail(platform::sockerr::NotSocket);
  auto& steps = peer_.steps_;
  // A datagram socket has no close to report, so a Close step acts as a silence here. A time-out
  // of 0 means no limit and moves the clock by a minute through WaitOut.
  if (steps.empty() || steps.front().kind == MemoryPeer::Kind::Silence ||
      steps.front().kind == MemoryPeer::Kind::Close) {
    if (!steps.empty()) steps.pop_front();
    WaitOut(timeoutMs_);
    return Fail(platform::sockerr::TimedOut);
  }
  // Taken off the queue before the size check, so the rest of a datagram too large for the buffer
  // is lost and not left for the next call.
  MemoryPeer::Step step = std::move(steps.front());
  steps.pop_front();
  if (step.kind == MemoryPeer::Kind::Drop) return Fail(platform::sockerr::ConnReset);
  // A datagram goes whole or not at all; one larger than the buffer leaves its first bytes.
  size_t n = std::min(step.bytes.size(), static_cast<size_t>(count));
  memcpy(buffer, step.bytes.data(), n);
  if (step.bytes.size() > count) return Fail(platform::sockerr::MessageSize);
  return static_cast<int64_t>(n);
}

int MemoryUdpLine::Discard() {
  auto before = peer_.steps_.size();
  peer_.DropStale();
  return static_cast<int>(before - peer_.steps_.size());
}

// --- the set ---

std::unique_ptr<TCommDeviceBase> MemoryLines::MakeSerialDevice() { return std::make_unique<MemoryDevice>(peer_); }
// The line keeps a reference, so the peer must outlive it. Lines made from the same set share one
// queue and one record of writes.
std::unique_ptr<TTcpLine> MemoryLines::MakeTcpLine() { return std::make_unique<MemoryTcpLine>(peer_); }
std::unique_ptr<TUdpLine> MemoryLines::MakeUdpLine() { return std::make_unique<MemoryUdpLine>(peer_); }

}  // namespace vnkm::test
