/*
 * Carries bytes between an emulated scale and the driver over a serial peer, a TCP client, UDP
 * datagrams, or a paced wrapper around another link. The factories at the end hand each one out as
 * a Link. The TCP and UDP links learn who the driver is inside their receive calls, so a Send
 * before the first successful receive fails. The paced link reads its inner link on a thread of
 * its own, stamps the bytes with arrival times and queues them under a mutex for the scale's
 * thread.
 */
#include "emulators/EmuLink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/SerialPeer.h"
#include "platform/Socket.h"

namespace vnkm::emu {
namespace {

// Forwards to the serial peer. ReceiveSome is not overridden, so the base version applies and
// takes one byte at a time.
class SerialPeerLink : public Link {
 public:
  explicit SerialPeerLink(int com) : peer_(com), com_(com) {}
  bool Ready() const override { return peer_.Ready(); }
  std::string Error() const override { return peer_.Error(); }
  std::string Receive(size_t count, uint32_t timeoutMs) override { return peer_.Receive(count, timeoutMs); }
  std::string ReceiveFramed(size_t count, uint32_t timeoutMs, std::string& parity) override {
    return peer_.Receive(count, timeoutMs, parity);
  }
  bool Send(const std::string& bytes) override { return peer_.Send(bytes); }
  void HangUp() override { peer_.HangUp(); }
  std::string Address() const override { return "COM" + std::to_string(com_); }

 private:
  test::SerialPeer peer_;
  int com_;
};

// The client is accepted inside Take, not in the constructor, so a driver's connection is taken up
// only while the scale is receiving. connected_ tells whether client_ is usable.
class TcpLink : public Link {
 public:
  explicit TcpLink(uint16_t port) {
    if (!listener_.Listen("127.0.0.1", port, 4)) error_ = "cannot listen on loopback";
  }
  ~TcpLink() override { client_.Abort(); }
  bool Ready() const override { return error_.empty(); }
  std::string Error() const override { return error_; }
  std::string Receive(size_t count, uint32_t timeoutMs) override { return Take(count, timeoutMs, false); }
  std::string ReceiveSome(size_t count, uint32_t timeoutMs) override { return Take(count, timeoutMs, true); }
  // some: back with the first bytes that come, rather than waiting for count of them.
  std::string Take(size_t count, uint32_t timeoutMs, bool some) {
    std::string got;
    // One deadline covers the accept and the reads: with 300 ms, a client accepted after 200 ms
    // has 100 ms left for its bytes.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Under a whole millisecond left counts as over, so a timeoutMs of 0 returns empty without
      // looking at the socket.
      if (left.count() <= 0) break;
      auto wait = static_cast<uint32_t>(left.count());
      if (!connected_) {
        if (!listener_.Accept(client_, wait)) continue;
        connected_ = true;
        ++accepted_;
        continue;
      }
      if (client_.WaitForData(wait) <= 0) continue;
      char buffer[4096];
      // Asks for no more than is still missing, so later bytes stay in the socket for the next
      // call. For a count of 5000 the first read takes at most 4096 and the next at least asks for
      // the remaining 904.
      int64_t n = client_.Read(buffer, static_cast<uint32_t>(std::min(sizeof buffer, count - got.size())));
      if (n <= 0) {  // the client went away: wait for the next one
        client_.Close();
        connected_ = false;
        // Bytes read before the client left are still returned, and the next call starts by
        // accepting.
        break;
      }
      got.append(buffer, static_cast<size_t>(n));
      if (some) break;
    }
    return got;
  }
  bool Send(const std::string& bytes) override {
    return connected_ && client_.Write(bytes.data(), static_cast<uint32_t>(bytes.size())) ==
                             static_cast<int64_t>(bytes.size());
  }
  // The listener stays open, so the next receive can take a new client; accepted_ keeps its count.
  void HangUp() override {
    client_.Abort();
    connected_ = false;
  }
  std::string Address() const override { return "127.0.0.1:" + std::to_string(listener_.Port()); }
  int Connections() const override { return accepted_; }

 private:
  platform::TcpListener listener_;
  platform::TcpSocket client_;
  bool connected_ = false;
  // Atomic because Connections() may be asked from the test's thread while the serving thread
  // accepts.
  std::atomic<int> accepted_{0};
  std::string error_;
};

class UdpLink : public Link {
 public:
  explicit UdpLink(uint16_t port) {
    if (!socket_.Bind("127.0.0.1", port)) error_ = "cannot bind on loopback";
  }
  bool Ready() const override { return error_.empty(); }
  std::string Error() const override { return error_; }
  std::string Receive(size_t count, uint32_t timeoutMs) override {
    // Zero is raised to 1 ms, since a socket receive timeout of zero means waiting without end.
    socket_.SetReceiveTimeout(std::max<uint32_t>(timeoutMs, 1));
    // Large enough for the biggest UDP datagram, so the cut to count happens below. What is cut is
    // lost, not kept: with count 4, a datagram of 10 bytes gives 4 and the other 6 are gone.
    std::string buffer(65536, '\0');
    int64_t n = socket_.ReceiveFrom(buffer.data(), static_cast<uint32_t>(buffer.size()), &peerHost_, &peerPort_);
    if (n <= 0) return {};
    buffer.resize(std::min(static_cast<size_t>(n), count));
    return buffer;
  }
  bool Send(const std::string& bytes) override {
    if (peerPort_ == 0) return false;
    return socket_.SendTo(bytes.data(), static_cast<uint32_t>(bytes.size()), peerHost_, peerPort_) ==
           static_cast<int64_t>(bytes.size());
  }
  // Port 0 marks that there is no peer. The socket stays bound, so the next datagram received sets
  // a peer again.
  void HangUp() override { peerPort_ = 0; }
  std::string Address() const override { return "127.0.0.1:" + std::to_string(socket_.LocalPort()); }
  bool SendForeign(const std::string& bytes) override {
    // The second socket is bound on first use to a free port, which gives its datagrams another
    // source port than socket_ has.
    if (peerPort_ == 0 || (!foreign_.IsOpen() && !foreign_.Bind("127.0.0.1", 0))) return false;
    return foreign_.SendTo(bytes.data(), static_cast<uint32_t>(bytes.size()), peerHost_, peerPort_) ==
           static_cast<int64_t>(bytes.size());
  }

 private:
  platform::UdpSocket socket_;
  platform::UdpSocket foreign_;
  std::string peerHost_;
  uint16_t peerPort_ = 0;
  std::string error_;
};

// Sleeps to just before the moment and spins the rest: a plain sleep wakes some 50 us late, which
// on a paced line would be the line's cost, not the driver's.
void WaitUntil(std::chrono::steady_clock::time_point moment) {
  using Clock = std::chrono::steady_clock;
  // Wider than the usual lateness of a sleep, so the wake-up still falls before the moment.
  constexpr auto kSpin = std::chrono::microseconds(150);
  if (moment - Clock::now() > kSpin) std::this_thread::sleep_until(moment - kSpin);
  while (Clock::now() < moment) {
  }
}

class PacedLink : public Link {
 public:
  using Clock = std::chrono::steady_clock;
  // byte_ is the line time of one byte: 10 bits at 9600 baud give about 1.04 ms. baud must not be
  // 0. transit_ is capped with byte_, so byte_ has to stay declared before it.
  PacedLink(std::unique_ptr<Link> inner, uint32_t baud, std::chrono::microseconds transit, uint32_t bitsPerByte)
      : inner_(std::move(inner)),
        byte_(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(bitsPerByte) / baud))),
        transit_(std::min<Clock::duration>(transit, byte_)) {
    // Started in the body, when the queue, mutex and stop flag that Read uses have been
    // constructed.
    reader_ = std::thread([this] { Read(); });
  }
  ~PacedLink() override { StopReading(); }
  bool Ready() const override { return inner_->Ready(); }
  std::string Error() const override { return inner_->Error(); }

  std::string Receive(size_t count, uint32_t timeoutMs) override {
    std::string parity;
    return ReceiveFramed(count, timeoutMs, parity);
  }

  std::string ReceiveFramed(size_t count, uint32_t timeoutMs, std::string& parity) override {
    parity.clear();
    if (count == 0) return {};
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!arrived_.wait_until(lock, deadline, [&] { return queue_.size() >= count; })) {
      // Short: what has come through by now.
      std::string got;
      // Bytes queued but not yet due stay for the next call.
      while (!queue_.empty() && got.size() < count && queue_.front().due <= Clock::now()) {
        got += queue_.front().byte;
        parity += queue_.front().parity;
        queue_.pop_front();
      }
      return got;
    }
    // Due times rise along the queue, so the last wanted byte's covers those before it. The
    // deadline limits the queueing above, not this wait.
    auto due = queue_[count - 1].due;
    // Unlocked so that Read can go on queueing. The count bytes are still there afterwards because
    // nothing but this method removes any, which holds for one receiving thread at a time.
    lock.unlock();
    WaitUntil(due);
    lock.lock();
    std::string got;
    for (size_t i = 0; i < count; ++i) {
      got += queue_.front().byte;
      parity += queue_.front().parity;
      queue_.pop_front();
    }
    return got;
  }

  bool Send(const std::string& bytes) override {
    // Deadlines from the start of the burst, not from each wake-up: a late wake-up does not slow
    // the bytes after it. A byte goes into the pty its transit early, so it arrives on time.
    txFreeAt_ = std::max(txFreeAt_, Clock::now());
    for (char c : bytes) {
      txFreeAt_ += byte_;
      // With 1 ms a byte and no transit, a burst begun at t sends its bytes at t+1, t+2 and t+3
      // ms.
      WaitUntil(txFreeAt_ - transit_);
      if (!inner_->Send(std::string(1, c))) return false;
    }
    return true;
  }

  // The reader is joined first, so the inner link is not hung up under a running receive. Reading
  // does not start again, but bytes already queued can still be received.
  void HangUp() override {
    StopReading();
    inner_->HangUp();
  }
  std::string Address() const override { return inner_->Address(); }

 private:
  struct Byte {
    Clock::time_point due;
    char byte;
    char parity;
  };

  // Takes the driver's bytes as they come and gives each the moment it would have arrived: its
  // time on the line after the one before it, counted from when it entered the pty.
  void Read() {
    while (!stop_) {
      std::string parity, more;
      // The short wait bounds how long StopReading has to wait for the thread.
      std::string chunk = inner_->ReceiveFramed(1, 20, parity);
      if (chunk.empty()) continue;
      auto entered = Clock::now() - transit_;
      // Adds what is already there without waiting; these bytes share the first one's entry time.
      chunk += inner_->ReceiveFramed(4095, 0, more);
      parity += more;
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t i = 0; i < chunk.size(); ++i) {
        // After an idle spell the line starts from entered; within a burst it goes on from the
        // byte before. At 1 ms a byte, three bytes entering at t are due at t+1, t+2 and t+3 ms.
        rxFreeAt_ = std::max(rxFreeAt_, entered) + byte_;
        queue_.push_back({rxFreeAt_, chunk[i], i < parity.size() ? parity[i] : test::parity::kUnknown});
      }
      arrived_.notify_all();
    }
  }

  // May run twice, from HangUp and then the destructor: the second call finds nothing to join.
  void StopReading() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }

  std::unique_ptr<Link> inner_;
  Clock::duration byte_;
  // How long a byte takes through the pty itself: part of its time on the line, not added to it.
  Clock::duration transit_;
  Clock::time_point txFreeAt_{};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Byte> queue_;
  Clock::time_point rxFreeAt_{};
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace

std::unique_ptr<Link> MakePacedLink(std::unique_ptr<Link> inner, uint32_t baud, std::chrono::microseconds transit,
                                    uint32_t bitsPerByte) {
  return std::make_unique<PacedLink>(std::move(inner), baud, transit, bitsPerByte);
}
std::unique_ptr<Link> MakeSerialPeerLink(int comNumber) { return std::make_unique<SerialPeerLink>(comNumber); }
std::unique_ptr<Link> MakeTcpLink(uint16_t port) { return std::make_unique<TcpLink>(port); }
// Tries at least once, even with waitMs 0. The link returned may still not be ready, so the caller
// has to check Ready().
std::unique_ptr<Link> MakeTcpLink(uint16_t port, uint32_t waitMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  auto link = MakeTcpLink(port);
  while (!link->Ready() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    link = MakeTcpLink(port);
  }
  return link;
}
std::unique_ptr<Link> MakeUdpLink(uint16_t port) { return std::make_unique<UdpLink>(port); }

}  // namespace vnkm::emu
