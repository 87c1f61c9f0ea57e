/*
 * Runs the TCP client socket, the stream over it and the UDP component against real loopback
 * sockets. For TCP, a peer script plays the far end on its own thread, so the tests order events
 * with Join, short sleeps and waits for data. Failures are checked by Winsock number: the client
 * and the stream throw them unless the client's error handler clears the code, while the UDP
 * component returns failure and keeps the number in LastError. Timed tests check a lower and an
 * upper bound where the time-out itself is under test.
 */
#include "comm/SocketClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/SocketPeer.h"
#include "common/TestSupport.h"
#include "platform/File.h"
#include "platform/Platform.h"

namespace vnkm {
namespace {

using platform::TcpSocket;
using test::kLoopback;
using test::SleepMs;
using test::Stopwatch;
using test::TcpPeer;

// How late a timed call may end on a busy machine: a 150 ms time-out passes below 450 ms.
constexpr int64_t kSlackMs = 300;

void Send(TcpSocket& connection, const std::string& bytes) {
  connection.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// --- the client ---

class ClientSocket : public testing::Test {
 protected:
  // Only stores the address; it has to come before Open, which does the connecting.
  void Point(uint16_t port) {
    client_.SetHost(kLoopback);
    client_.SetPort(port);
  }
  TClientSocket client_;
};

// With no error handler set, the failure leaves Open as an exception, and LastError keeps the code
// afterwards.
TEST_F(ClientSocket, RefusedConnectRaisesTheLibrarysErrorWithItsCode) {
  Point(test::RefusingPort());
  try {
    client_.Open();
    FAIL() << "no exception";
  } catch (const EWinSocketError& e) {
    EXPECT_EQ(e.Code(), 10061u);
    EXPECT_EQ(e.Api(), "connect");
    EXPECT_EQ(e.Message(), "Windows socket error: " + platform::SystemErrorMessage(10061) + " (10061), on API 'connect'");
    EXPECT_FALSE(e.IsConnectionDropped());
  }
  EXPECT_FALSE(client_.Connected());
  EXPECT_EQ(client_.LastError(), 10061u);
}

TEST_F(ClientSocket, ErrorHandlerSeesEachFailureAndMaySwallowIt) {
  std::vector<std::pair<TErrorEvent, uint32_t>> seen;
  // The code comes by reference: setting it to 0 makes Open return false instead of throwing.
  client_.SetOnError([&](TErrorEvent event, uint32_t& code) {
    seen.emplace_back(event, code);
    code = 0;
  });
  Point(test::RefusingPort());
  EXPECT_FALSE(client_.Open());
  client_.SetHost("");
  EXPECT_FALSE(client_.Open());
  // One call for each failed Open, told apart by stage: the first failed at the connect, the
  // second already at the lookup.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, TErrorEvent::eeConnect);
  EXPECT_EQ(seen[0].second, 10061u);
  EXPECT_EQ(seen[1].first, TErrorEvent::eeLookup);
  EXPECT_EQ(seen[1].second, 10039u);
  EXPECT_FALSE(client_.Connected());
}

TEST_F(ClientSocket, HandlerThatLeavesTheCodeLetsItRaise) {
  client_.SetOnError([](TErrorEvent, uint32_t&) {});
  Point(test::RefusingPort());
  EXPECT_THROW(client_.Open(), EWinSocketError);
}

TEST_F(ClientSocket, ConnectTimeoutIsTheClientsSetting) {
  EXPECT_EQ(client_.ConnectTimeout(), 5000u);
  test::FullListener listener;
  if (!listener.Full()) GTEST_SKIP() << "no hanging connect here: " << listener.Why();
  Point(listener.Port());
  // Well below the default of 5000, so an Open that ignored the setting would overrun the upper
  // bound.
  client_.SetConnectTimeout(150);
  Stopwatch watch;
  try {
    client_.Open();
    FAIL() << "no exception";
  } catch (const EWinSocketError& e) {
    EXPECT_EQ(e.Code(), 10060u);
  }
  // The 5 ms below the time-out allow for timer rounding.
  EXPECT_GE(watch.ElapsedMs(), 145);
  EXPECT_LT(watch.ElapsedMs(), 150 + kSlackMs);
}

TEST_F(ClientSocket, OpenCloseAndKeepAlive) {
  // This script returns at once, so the far end may already be closed during the checks; Connected
  // is still expected to hold until Close.
  TcpPeer peer([](TcpSocket&) {});
  Point(peer.Port());
  // Without an open socket the option fails by its result and 10038 in LastError, not by an
  // exception.
  EXPECT_FALSE(client_.SetKeepAlive(true));
  EXPECT_EQ(client_.LastError(), 10038u);
  ASSERT_TRUE(client_.Open());
  EXPECT_TRUE(client_.Active());
  EXPECT_TRUE(client_.Connected());
  EXPECT_NE(client_.Handle(), -1);
  EXPECT_TRUE(client_.SetKeepAlive(true));
  client_.Close();
  EXPECT_FALSE(client_.Connected());
  EXPECT_EQ(client_.Handle(), -1);
}

// --- the stream ---

class SocketStream : public ClientSocket {
 protected:
  // The drivers make the stream with the client, before any connection.
  TWinSocketStream stream_{client_, 200};

  // A failed ASSERT leaves only this helper; the calling test runs on.
  void Open(TcpPeer& peer) {
    Point(peer.Port());
    ASSERT_TRUE(client_.Open());
  }
  // Cuts the buffer to what arrived: Read(8) after "bye" gives 3 characters, and a time-out or a
  // closed peer gives an empty string.
  std::string Read(int32_t count) {
    std::string buffer(static_cast<size_t>(count), '\0');
    int32_t n = stream_.Read(buffer.data(), count);
    buffer.resize(static_cast<size_t>(n));
    return buffer;
  }
};

TEST_F(SocketStream, SilentPeerReadsZeroAtTheTimeout) {
  // The peer has to stay silent and connected beyond the 100 ms wait and the 200 ms read, since
  // its close would end the read early.
  TcpPeer peer([](TcpSocket&) { SleepMs(600); });
  Open(peer);
  Stopwatch wait;
  EXPECT_FALSE(stream_.WaitForData(100));
  EXPECT_LT(wait.ElapsedMs(), 100 + kSlackMs);
  Stopwatch read;
  EXPECT_EQ(Read(4), "");
  EXPECT_GE(read.ElapsedMs(), 195);
  EXPECT_LT(read.ElapsedMs(), 200 + kSlackMs);
}

TEST_F(SocketStream, ReplyInPiecesComesWholeThroughAReadLoop) {
  TcpPeer peer([](TcpSocket& connection) {
    connection.SetReceiveTimeout(1000);
    char request[4];
    if (connection.Read(request, 4) <= 0) return;
    for (const char* piece : {"01234", "567", "89"}) {
      Send(connection, piece);
      SleepMs(50);
    }
  });
  Open(peer);
  ASSERT_EQ(stream_.Write("GET?", 4), 4);
  std::string reply;
  int reads = 0;
  // Each round asks only for what is still missing: 10, then 5, then 2 when the pieces arrive
  // apart. The round limit ends the loop if the peer falls silent.
  for (int round = 0; round < 10 && reply.size() < 10; ++round) {
    if (!stream_.WaitForData(1000)) continue;
    reply += Read(static_cast<int32_t>(10 - reply.size()));
    ++reads;
  }
  EXPECT_EQ(reply, "0123456789");
  // Pieces may merge on the way, so the exact number of reads is left open.
  EXPECT_GT(reads, 1);
}

TEST_F(SocketStream, PeerCloseReadsZeroAtOnce) {
  TcpPeer peer([](TcpSocket& connection) { Send(connection, "bye"); });
  Open(peer);
  // The connection is closed when the peer's thread ends, so after Join both the bytes and the
  // close have been sent.
  peer.Join();
  EXPECT_TRUE(stream_.WaitForData(1000));
  EXPECT_EQ(Read(8), "bye");
  Stopwatch watch;
  EXPECT_EQ(Read(8), "");
  // Below the stream's 200 ms time-out, which proves that the close ended the read.
  EXPECT_LT(watch.ElapsedMs(), 150);
}

TEST_F(SocketStream, ResetRaisesADroppedConnectionEvenWithTheHandlerSet) {
  client_.SetOnError([](TErrorEvent, uint32_t& code) { code = 0; });
  // Our bytes left unread make the close a reset.
  TcpPeer peer([](TcpSocket& connection) {
    connection.WaitForData(2000);
    connection.Abort();
  });
  Open(peer);
  ASSERT_EQ(stream_.Write("request", 7), 7);
  peer.Join();
  // A reset makes the socket readable too, so the wait succeeds although no bytes came.
  ASSERT_TRUE(stream_.WaitForData(1000));
  try {
    // Wine reads a reset as the end of the stream; the next write tells the drop.
    if (Read(8).empty() && platform::kIsWindows) stream_.Write("more", 4);
    FAIL() << "no exception";
  } catch (const EWinSocketError& e) {
    EXPECT_TRUE(e.IsConnectionDropped()) << e.Message();
  }
}

TEST_F(SocketStream, WriteAfterThePeerClosedRaisesADroppedConnection) {
  TcpPeer peer([](TcpSocket&) {});
  Open(peer);
  peer.Join();
  uint32_t code = 0;
  // The first writes can succeed because the system buffers them before the peer's refusal comes
  // back. Up to 50 tries, 10 ms apart, give it time to arrive.
  for (int i = 0; i < 50 && code == 0; ++i) {
    try {
      stream_.Write("data", 4);
      SleepMs(10);
    } catch (const EWinSocketError& e) {
      code = e.Code();
      EXPECT_EQ(e.Api(), "send");
    }
  }
  EXPECT_TRUE(platform::IsConnectionDropped(code)) << code;
}

TEST_F(SocketStream, ServesEachNewConnectionOfTheClient) {
  // The stream exists before any connection, and reading then throws instead of returning 0.
  EXPECT_THROW(Read(1), EWinSocketError);
  for (const char* greeting : {"first", "second"}) {
    TcpPeer peer([greeting](TcpSocket& connection) { Send(connection, greeting); });
    Open(peer);
    ASSERT_TRUE(stream_.WaitForData(1000));
    EXPECT_EQ(Read(16), greeting);
    client_.Close();
  }
  try {
    stream_.Write("x", 1);
    FAIL() << "no exception";
  } catch (const EWinSocketError& e) {
    EXPECT_EQ(e.Code(), 10038u);
  }
}

// --- UDP ---

class UdpComponent : public testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which the component then takes as text.
  void SetUp() override {
    ASSERT_TRUE(scale_.Bind(kLoopback, 0));
    ASSERT_TRUE(scale_.SetReceiveTimeout(1000));
    udp_.SetRemoteHost(kLoopback);
    udp_.SetRemotePort(std::to_string(scale_.LocalPort()));
  }
  // The scale answers whoever asked.
  void Answer(const std::string& reply) {
    // Takes the oldest waiting request, so each call answers one SendBuf made before it.
    char request[64];
    std::string host;
    uint16_t port = 0;
    ASSERT_GE(scale_.ReceiveFrom(request, sizeof request, &host, &port), 0);
    ASSERT_EQ(scale_.SendTo(reply.data(), static_cast<uint32_t>(reply.size()), host, port),
              static_cast<int64_t>(reply.size()));
  }
  // Turns a failure into text, such as "<failed 10060>", so that one comparison also shows the
  // code.
  std::string Receive() {
    char buffer[64];
    int32_t n = udp_.ReceiveBuf(buffer, sizeof buffer);
    return n < 0 ? "<failed " + std::to_string(udp_.LastError()) + ">" : std::string(buffer, static_cast<size_t>(n));
  }

  platform::UdpSocket scale_;
  TUdpSocket udp_;
};

TEST_F(UdpComponent, PortTextsThatAreNotAPortDoNotOpen) {
  // 65536 is one past the highest port; "12a" and " 80" show that a number with anything around it
  // is refused as well.
  for (const char* port : {"", "abc", "12a", "-1", "65536", "123456", " 80"}) {
    SCOPED_TRACE(port);
    udp_.SetRemotePort(port);
    EXPECT_FALSE(udp_.Open());
    EXPECT_FALSE(udp_.Connected());
    EXPECT_EQ(udp_.LastError(), 10022u);
  }
}

TEST_F(UdpComponent, ExchangeWithThePeerOnlyAndStates) {
  ASSERT_TRUE(udp_.Open());
  EXPECT_TRUE(udp_.Active());
  EXPECT_TRUE(udp_.Connected());
  EXPECT_NE(udp_.Handle(), -1);
  ASSERT_TRUE(udp_.SetReceiveTimeout(1000));
  EXPECT_EQ(udp_.ReceiveTimeout(), 1000u);

  ASSERT_EQ(udp_.SendBuf("\x05", 1), 1);
  // A stranger learns the port from the scale's view and answers first.
  char request[8];
  std::string host;
  uint16_t port = 0;
  ASSERT_EQ(scale_.ReceiveFrom(request, sizeof request, &host, &port), 1);
  platform::UdpSocket stranger;
  ASSERT_TRUE(stranger.Bind(kLoopback, 0));
  ASSERT_EQ(stranger.SendTo("NAK", 3, host, port), 3);
  // Lets the stranger's datagram arrive first; a component that took datagrams from anyone would
  // then return "NAK".
  SleepMs(30);
  ASSERT_EQ(scale_.SendTo("\x06", 1, host, port), 1);
  EXPECT_EQ(Receive(), "\x06");

  udp_.Close();
  EXPECT_FALSE(udp_.Connected());
  EXPECT_EQ(udp_.Handle(), -1);
  EXPECT_EQ(udp_.ReceiveTimeout(), 0u);
  EXPECT_FALSE(udp_.SetReceiveTimeout(1000));
  EXPECT_EQ(udp_.SendBuf("\x05", 1), -1);
  EXPECT_EQ(udp_.LastError(), 10038u);
}

TEST_F(UdpComponent, ReceiveTimeoutAndDiscardOfALateAnswer) {
  ASSERT_TRUE(udp_.Open());
  ASSERT_TRUE(udp_.SetReceiveTimeout(150));
  ASSERT_EQ(udp_.SendBuf("Q1", 2), 2);
  Stopwatch watch;
  EXPECT_EQ(Receive(), "<failed 10060>");
  EXPECT_GE(watch.ElapsedMs(), 145);
  EXPECT_LT(watch.ElapsedMs(), 150 + kSlackMs);

  // The answer to the first request comes late; the second request must not take it.
  Answer("A1");
  // The late answer has to be in the queue before Discard, which returns the number of datagrams
  // dropped, here 1.
  SleepMs(50);
  EXPECT_EQ(udp_.Discard(), 1);
  ASSERT_EQ(udp_.SendBuf("Q2", 2), 2);
  // The earlier Answer took "Q1" off the scale's queue, so this one replies to "Q2".
  Answer("A2");
  EXPECT_EQ(Receive(), "A2");
}

}  // namespace
}  // namespace vnkm
