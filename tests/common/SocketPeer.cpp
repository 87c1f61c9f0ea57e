/*
 * Provides loopback far ends for socket tests: a scripted peer, ports just released and a listener
 * with a full queue. Port 0 makes the system choose a free port each time.
 */
#include "common/SocketPeer.h"

#include "platform/File.h"

namespace vnkm::test {

TcpPeer::TcpPeer(Script script, uint32_t acceptTimeoutMs) {
  // On failure Port() stays 0 and no thread starts, so Join returns at once.
  if (!listener_.Listen(kLoopback, 0, 4)) return;
  port_ = listener_.Port();
  thread_ = std::thread([this, script = std::move(script), acceptTimeoutMs] {
    platform::TcpSocket connection;
    if (listener_.Accept(connection, acceptTimeoutMs)) script(connection);
  });
}

TcpPeer::~TcpPeer() { Join(); }

void TcpPeer::Join() {
  if (thread_.joinable()) thread_.join();
}

// The listener closes on return, which frees the port; another process could take it before the
// test connects.
uint16_t RefusingPort() {
  platform::TcpListener listener;
  if (!listener.Listen(kLoopback, 0, 1)) return 0;
  return listener.Port();
}

uint16_t ClosedUdpPort() {
  platform::UdpSocket socket;
  if (!socket.Bind(kLoopback, 0)) return 0;
  return socket.LocalPort();
}

FullListener::FullListener() {
  if (!listener_.Listen(kLoopback, 0, 0)) {
    why_ = "no listener: " + std::to_string(platform::LastErrorCode());
    return;
  }
  // The system takes a few connections into a queue of backlog 0; the first connect that hangs
  // shows the queue is full.
  constexpr int kMostFillers = 16;
  // Fillers that connect are kept open to hold their places in the queue. Only a time-out counts
  // as full; another error is reported through Why().
  for (int i = 0; i < kMostFillers; ++i) {
    auto filler = std::make_unique<platform::TcpSocket>();
    if (!filler->Connect(kLoopback, Port(), 100)) {
      full_ = platform::LastErrorCode() == platform::sockerr::TimedOut;
      if (!full_) why_ = "a filler connect failed with " + std::to_string(platform::LastErrorCode());
      return;
    }
    fillers_.push_back(std::move(filler));
  }
  why_ = "the system accepted " + std::to_string(kMostFillers) + " connections into a backlog of 0";
}

}  // namespace vnkm::test
