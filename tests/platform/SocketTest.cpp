#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/SocketPeer.h"
#include "common/TestSupport.h"
#include "platform/File.h"
#include "platform/Platform.h"

namespace vnkm::platform {
namespace {

using test::kLoopback;
using test::SleepMs;
using test::Stopwatch;
using test::TcpPeer;

// Waits are measured against real time; the slack covers a loaded machine and Wine, not a wait
// that runs on past its time-out by design.
constexpr int64_t kSlackMs = 300;

bool Send(TcpSocket& socket, const std::string& bytes) {
  return socket.Write(bytes.data(), static_cast<uint32_t>(bytes.size())) == static_cast<int64_t>(bytes.size());
}

std::string ReadSome(TcpSocket& socket, uint32_t count) {
  std::string buffer(count, '\0');
  int64_t n = socket.Read(buffer.data(), count);
  buffer.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return buffer;
}

bool SendDatagram(UdpSocket& from, const std::string& bytes, uint16_t port) {
  return from.SendTo(bytes.data(), static_cast<uint32_t>(bytes.size()), kLoopback, port) ==
         static_cast<int64_t>(bytes.size());
}

std::string ReceiveDatagram(UdpSocket& socket, uint32_t count = 64) {
  std::string buffer(count, '\0');
  int64_t n = socket.Receive(buffer.data(), count);
  if (n < 0) return "<failed " + std::to_string(LastErrorCode()) + ">";
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

TEST(SocketErrors, DroppedConnectionsAreKnownByNumberOnly) {
  for (uint32_t code : {64u, 10052u, 10053u, 10054u}) EXPECT_TRUE(IsConnectionDropped(code)) << code;
  // 10064 (host down) and 6400 hold the digits "64" and are not drops.
  for (uint32_t code : {0u, 10060u, 10061u, 10064u, 6400u, 10057u}) EXPECT_FALSE(IsConnectionDropped(code)) << code;
}

TEST(SocketErrors, StartupPairsWithCleanup) {
  ASSERT_EQ(SocketsStartup(), 0);
  SocketsCleanup();
}

// --- TCP connect ---

TEST(TcpConnect, RefusedQuicklyWith10061) {
  uint16_t port = test::RefusingPort();
  ASSERT_NE(port, 0);
  TcpSocket socket;
  Stopwatch watch;
  EXPECT_FALSE(socket.Connect(kLoopback, port, 3000));
  EXPECT_EQ(LastErrorCode(), sockerr::ConnRefused);
  EXPECT_LT(watch.ElapsedMs(), 1000);
  EXPECT_FALSE(socket.IsOpen());
}

TEST(TcpConnect, HangingConnectEndsAtItsTimeout) {
  test::FullListener listener;
  if (!listener.Full()) GTEST_SKIP() << "no hanging connect here: " << listener.Why();
  TcpSocket socket;
  Stopwatch watch;
  EXPECT_FALSE(socket.Connect(kLoopback, listener.Port(), 200));
  int64_t elapsed = watch.ElapsedMs();
  EXPECT_EQ(LastErrorCode(), sockerr::TimedOut);
  EXPECT_GE(elapsed, 190);
  EXPECT_LT(elapsed, 200 + kSlackMs);
  EXPECT_FALSE(socket.IsOpen());
}

TEST(TcpConnect, BadHostsFailWithLookupCodes) {
  TcpSocket socket;
  EXPECT_FALSE(socket.Connect("", 80, 500));
  EXPECT_EQ(LastErrorCode(), sockerr::DestAddressRequired);
  EXPECT_FALSE(socket.Connect(std::string("127.0.0.1\0evil", 14), 80, 500));
  EXPECT_EQ(LastErrorCode(), sockerr::HostNotFound);
  EXPECT_FALSE(socket.Connect("no.such.host.invalid", 80, 500));
  EXPECT_GE(LastErrorCode(), 11001u);
  EXPECT_LE(LastErrorCode(), 11004u);
}

TEST(TcpConnect, NamesResolveAndTheConnectionIsTwoWay) {
  TcpPeer peer([](TcpSocket& connection) {
    connection.SetReceiveTimeout(2000);
    std::string request = ReadSome(connection, 16);
    Send(connection, "re:" + request);
  });
  TcpSocket socket;
  ASSERT_TRUE(socket.Connect("localhost", peer.Port(), 2000)) << LastErrorCode();
  ASSERT_TRUE(socket.SetReceiveTimeout(2000));
  ASSERT_TRUE(Send(socket, "ping"));
  EXPECT_EQ(ReadSome(socket, 16), "re:ping");
}

// --- TCP transfers ---

class TcpTransfer : public testing::Test {
 protected:
  void Connect(TcpPeer& peer) {
    ASSERT_TRUE(socket_.Connect(kLoopback, peer.Port(), 2000)) << LastErrorCode();
  }
  TcpSocket socket_;
};

TEST_F(TcpTransfer, SilentPeerTimesOutOnTime) {
  TcpPeer peer([](TcpSocket&) { SleepMs(600); });
  Connect(peer);
  Stopwatch wait;
  EXPECT_EQ(socket_.WaitForData(100), 0);
  EXPECT_GE(wait.ElapsedMs(), 95);
  EXPECT_LT(wait.ElapsedMs(), 100 + kSlackMs);

  ASSERT_TRUE(socket_.SetReceiveTimeout(150));
  char byte;
  Stopwatch read;
  EXPECT_EQ(socket_.Read(&byte, 1), -1);
  EXPECT_EQ(LastErrorCode(), sockerr::TimedOut);
  EXPECT_GE(read.ElapsedMs(), 145);
  EXPECT_LT(read.ElapsedMs(), 150 + kSlackMs);
}

// A read with its own time-out keeps to it, also on a socket whose receive time-out is no limit.
TEST_F(TcpTransfer, ReadWithItsOwnTimeOutIgnoresTheSocketsEndlessOne) {
  TcpPeer peer([](TcpSocket& connection) {
    SleepMs(400);
    Send(connection, "late");
    SleepMs(300);
  });
  Connect(peer);
  ASSERT_TRUE(socket_.SetReceiveTimeout(0));
  char buffer[8];
  for (uint32_t timeoutMs : {0u, 150u}) {
    SCOPED_TRACE(timeoutMs);
    Stopwatch watch;
    EXPECT_EQ(socket_.Read(buffer, sizeof buffer, timeoutMs), -1);
    EXPECT_EQ(LastErrorCode(), sockerr::TimedOut);
    EXPECT_GE(watch.ElapsedMs() + 5, static_cast<int64_t>(timeoutMs));
    EXPECT_LT(watch.ElapsedMs(), timeoutMs + kSlackMs);
  }
  // What comes within the time is taken as soon as it is there.
  Stopwatch watch;
  ASSERT_EQ(socket_.Read(buffer, sizeof buffer, 2000), 4);
  EXPECT_EQ(std::string(buffer, 4), "late");
  EXPECT_LT(watch.ElapsedMs(), 1000);
}

TEST_F(TcpTransfer, ReplyInPiecesIsReadPromptlyAndWholeByALoop) {
  TcpPeer peer([](TcpSocket& connection) {
    for (const char* piece : {"AB", "CDE", "F"}) {
      Send(connection, piece);
      SleepMs(60);
    }
  });
  Connect(peer);
  ASSERT_TRUE(socket_.SetReceiveTimeout(1000));
  std::string reply;
  std::vector<size_t> pieces;
  Stopwatch watch;
  int64_t firstMs = -1;
  while (reply.size() < 6) {
    std::string piece = ReadSome(socket_, static_cast<uint32_t>(6 - reply.size()));
    if (piece.empty()) break;
    if (firstMs < 0) firstMs = watch.ElapsedMs();
    pieces.push_back(piece.size());
    reply += piece;
  }
  EXPECT_EQ(reply, "ABCDEF");
  // What has arrived comes back at once, without waiting for the count or the time-out.
  EXPECT_GT(pieces.size(), 1u);
  EXPECT_LT(firstMs, 500);
}

TEST_F(TcpTransfer, PeerThatClosesGivesItsDataThenZero) {
  TcpPeer peer([](TcpSocket& connection) { Send(connection, "xy"); });
  Connect(peer);
  peer.Join();
  ASSERT_TRUE(socket_.SetReceiveTimeout(1000));
  EXPECT_EQ(socket_.WaitForData(1000), 1);
  EXPECT_EQ(ReadSome(socket_, 8), "xy");
  Stopwatch watch;
  EXPECT_EQ(ReadSome(socket_, 8), "");
  EXPECT_LT(watch.ElapsedMs(), 500);
}

// A peer that resets: it closes with a linger of 0 and with our bytes unread, either of which
// makes the system reset the connection.
void ResetAfterRequest(TcpSocket& connection) {
  connection.WaitForData(2000);
  connection.Abort();
}

TEST_F(TcpTransfer, PeerThatResetsIsADroppedConnection) {
  TcpPeer peer(ResetAfterRequest);
  Connect(peer);
  ASSERT_TRUE(Send(socket_, "request"));
  peer.Join();
  ASSERT_TRUE(socket_.SetReceiveTimeout(1000));
  EXPECT_EQ(socket_.WaitForData(1000), 1);
  char buffer[8];
  int64_t n = socket_.Read(buffer, sizeof buffer);
  if (kIsWindows && n == 0) {
    // Wine reads a reset as the end of the stream; the next write tells the drop.
    EXPECT_EQ(socket_.Write("more", 4), -1);
  } else {
    EXPECT_EQ(n, -1);
  }
  EXPECT_TRUE(IsConnectionDropped(LastErrorCode())) << LastErrorCode();
}

TEST_F(TcpTransfer, WriteToAClosedPeerFailsAsDroppedWithoutASignal) {
  TcpPeer peer([](TcpSocket&) {});
  Connect(peer);
  peer.Join();
  // The first writes may still be taken; the peer's reset then fails the next one. A SIGPIPE
  // would end the test program here.
  int64_t result = 0;
  for (int i = 0; i < 50 && result >= 0; ++i) {
    result = socket_.Write("data", 4);
    if (result >= 0) SleepMs(10);
  }
  ASSERT_EQ(result, -1);
  EXPECT_TRUE(IsConnectionDropped(LastErrorCode())) << LastErrorCode();
}

TEST_F(TcpTransfer, WriteToAPeerThatNeverReadsEndsAtTheSendTimeout) {
  TcpPeer peer([](TcpSocket&) { SleepMs(600); });
  Connect(peer);
  socket_.SetSendTimeout(200);
  // Far more than the two ends' buffers hold.
  std::vector<char> bulk(64u << 20, 'x');
  Stopwatch watch;
  int64_t sent = socket_.Write(bulk.data(), static_cast<uint32_t>(bulk.size()));
  EXPECT_LT(watch.ElapsedMs(), 200 + kSlackMs + 200);
  EXPECT_GE(sent, 0);
  EXPECT_LT(sent, static_cast<int64_t>(bulk.size()));
  EXPECT_EQ(LastErrorCode(), sockerr::TimedOut);
}

TEST(TcpClosed, EveryCallFailsWith10038) {
  TcpSocket socket;
  char byte = 0;
  EXPECT_EQ(socket.Read(&byte, 1), -1);
  EXPECT_EQ(LastErrorCode(), sockerr::NotSocket);
  EXPECT_EQ(socket.Write(&byte, 1), -1);
  EXPECT_EQ(LastErrorCode(), sockerr::NotSocket);
  EXPECT_EQ(socket.WaitForData(0), -1);
  EXPECT_FALSE(socket.SetKeepAlive(true));
  EXPECT_FALSE(socket.SetReceiveTimeout(100));
  EXPECT_EQ(LastErrorCode(), sockerr::NotSocket);
}

TEST(TcpOptions, KeepAliveOnAnOpenConnection) {
  TcpPeer peer([](TcpSocket&) {});
  TcpSocket socket;
  ASSERT_TRUE(socket.Connect(kLoopback, peer.Port(), 2000));
  EXPECT_TRUE(socket.SetKeepAlive(true));
  EXPECT_TRUE(socket.SetKeepAlive(false));
}

// --- UDP ---

class Udp : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scale_.Bind(kLoopback, 0)) << LastErrorCode();
    ASSERT_TRUE(client_.Open(kLoopback, scale_.LocalPort())) << LastErrorCode();
    ASSERT_TRUE(client_.SetReceiveTimeout(1000));
  }
  // Datagrams on loopback arrive at once, but not within the same instant.
  static void LetArrive() { SleepMs(50); }

  UdpSocket scale_;   // answers whoever sent
  UdpSocket client_;  // connected to the scale
};

TEST_F(Udp, DatagramsFromAnyoneButThePeerAreIgnored) {
  UdpSocket stranger;
  ASSERT_TRUE(stranger.Bind(kLoopback, 0));
  ASSERT_TRUE(SendDatagram(stranger, "forged", client_.LocalPort()));
  LetArrive();

  ASSERT_EQ(client_.Send("ENQ", 3), 3);
  char request[16];
  std::string host;
  uint16_t port = 0;
  ASSERT_TRUE(scale_.SetReceiveTimeout(1000));
  ASSERT_EQ(scale_.ReceiveFrom(request, sizeof request, &host, &port), 3);
  EXPECT_EQ(host, kLoopback);
  EXPECT_EQ(port, client_.LocalPort());
  ASSERT_TRUE(SendDatagram(scale_, "ACK", port));

  EXPECT_EQ(ReceiveDatagram(client_), "ACK");
  ASSERT_TRUE(client_.SetReceiveTimeout(100));
  EXPECT_EQ(ReceiveDatagram(client_), "<failed 10060>");
}

TEST_F(Udp, ReceiveEndsAtItsTimeout) {
  ASSERT_TRUE(client_.SetReceiveTimeout(150));
  EXPECT_EQ(client_.ReceiveTimeout(), 150u);
  Stopwatch watch;
  char byte;
  EXPECT_EQ(client_.Receive(&byte, 1), -1);
  EXPECT_EQ(LastErrorCode(), sockerr::TimedOut);
  EXPECT_GE(watch.ElapsedMs(), 145);
  EXPECT_LT(watch.ElapsedMs(), 150 + kSlackMs);
}

TEST_F(Udp, DiscardDropsStaleDatagramsOnly) {
  for (const char* late : {"late-1", "late-2", "late-3"}) ASSERT_TRUE(SendDatagram(scale_, late, client_.LocalPort()));
  LetArrive();
  EXPECT_EQ(client_.Discard(), 3);
  EXPECT_EQ(client_.Discard(), 0);
  ASSERT_TRUE(SendDatagram(scale_, "fresh", client_.LocalPort()));
  EXPECT_EQ(ReceiveDatagram(client_), "fresh");
}

TEST_F(Udp, OversizedDatagramFailsWith10040AndEmptyOneIsZero) {
  ASSERT_TRUE(SendDatagram(scale_, "0123456789", client_.LocalPort()));
  ASSERT_TRUE(SendDatagram(scale_, "", client_.LocalPort()));
  ASSERT_TRUE(SendDatagram(scale_, "next", client_.LocalPort()));
  char small[4] = {0};
  EXPECT_EQ(client_.Receive(small, sizeof small), -1);
  EXPECT_EQ(LastErrorCode(), sockerr::MessageSize);
  EXPECT_EQ(std::string(small, 4), "0123");
  // The rest of that datagram is gone; the next ones come whole.
  EXPECT_EQ(ReceiveDatagram(client_), "");
  EXPECT_EQ(ReceiveDatagram(client_), "next");
}

// The system's answer that nothing listens on the peer's port reaches a connected socket with the
// same number on both builds, at the receive that waits for the reply, once.
TEST(UdpUnreachable, ClosedPeerPortIs10054OnceAtTheReceive) {
  uint16_t port = test::ClosedUdpPort();
  ASSERT_NE(port, 0);
  UdpSocket client;
  ASSERT_TRUE(client.Open(kLoopback, port)) << LastErrorCode();
  ASSERT_TRUE(client.SetReceiveTimeout(300));
  ASSERT_EQ(client.Send("ENQ", 3), 3) << LastErrorCode();
  char buffer[8];
  Stopwatch watch;
  EXPECT_EQ(client.Receive(buffer, sizeof buffer), -1);
  uint32_t code = LastErrorCode();
  if (kIsWindows && code == sockerr::TimedOut) {
    // Wine does not hand the answer to a receive (Windows does); a later send reports it.
    for (int i = 0; i < 20 && code == sockerr::TimedOut; ++i) {
      if (client.Send("ENQ", 3) < 0) code = LastErrorCode();
      SleepMs(10);
    }
  } else {
    EXPECT_LT(watch.ElapsedMs(), 500);
  }
  EXPECT_EQ(code, sockerr::ConnReset);
  // The scale comes up on its port: the socket goes on, and the old error does not come again.
  UdpSocket scale;
  ASSERT_TRUE(scale.Bind(kLoopback, port)) << LastErrorCode();
  ASSERT_TRUE(scale.SetReceiveTimeout(1000));
  ASSERT_EQ(client.Send("ENQ", 3), 3) << LastErrorCode();
  ASSERT_EQ(ReceiveDatagram(scale), "ENQ");
  ASSERT_TRUE(SendDatagram(scale, "ACK", client.LocalPort()));
  EXPECT_EQ(ReceiveDatagram(client), "ACK");
}

TEST(UdpClosed, CallsFailWith10038) {
  UdpSocket socket;
  char byte = 0;
  EXPECT_EQ(socket.Send(&byte, 1), -1);
  EXPECT_EQ(LastErrorCode(), sockerr::NotSocket);
  EXPECT_EQ(socket.Receive(&byte, 1), -1);
  EXPECT_FALSE(socket.SetReceiveTimeout(100));
  EXPECT_EQ(socket.Discard(), 0);
  EXPECT_FALSE(socket.Open("", 5001));
  EXPECT_EQ(LastErrorCode(), sockerr::DestAddressRequired);
}

}  // namespace
}  // namespace vnkm::platform
