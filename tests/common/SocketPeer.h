#pragma once
// The far end of a socket in tests: a loopback listener that accepts one connection and plays a
// script on it on its own thread, ports where nothing listens, a listener whose backlog is full
// (connects to it hang until their time-out), and a stopwatch in real time.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"

namespace vnkm::test {

inline constexpr const char* kLoopback = "127.0.0.1";

class TcpPeer {
 public:
  using Script = std::function<void(platform::TcpSocket& connection)>;
  // Listens at once; the script runs when a client has connected (none within acceptTimeoutMs:
  // the script does not run).
  explicit TcpPeer(Script script, uint32_t acceptTimeoutMs = 3000);
  ~TcpPeer();  // waits for the script to end
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  uint16_t Port() const { return port_; }
  // Waits for the script to end.
  void Join();

 private:
  platform::TcpListener listener_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// A loopback port that refuses connections (it was free a moment ago).
uint16_t RefusingPort();
// A loopback UDP port where nothing listens (it was free a moment ago).
uint16_t ClosedUdpPort();

// A listener with a full backlog: a connect to it neither succeeds nor is refused.
class FullListener {
 public:
  FullListener();
  // False when the system would not leave a connect hanging (then Why() tells).
  bool Full() const { return full_; }
  const std::string& Why() const { return why_; }
  uint16_t Port() const { return listener_.Port(); }

 private:
  platform::TcpListener listener_;
  std::vector<std::unique_ptr<platform::TcpSocket>> fillers_;
  bool full_ = false;
  std::string why_;
};

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  int64_t ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace vnkm::test
