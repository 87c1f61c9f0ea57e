/*
 * Runs TVNScale's connect, protected read and protected write over real loopback sockets and
 * checks the retries, the errors and the log lines. NetScale is the driver under test and counts
 * how often its Connect and Disconnect are called, while a peer plays a script on another thread.
 * The pauses of TCPConnect go to the fixture's clock and cost no real time, but waits for data are
 * real. When a connection drops during a transfer the driver reopens it, yet the transfer still
 * fails, so the caller has to repeat the whole exchange.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/SocketClient.h"
#include "common/LogFixture.h"
#include "common/SocketPeer.h"
#include "core/vnError.h"
#include "core/vnScale.h"
#include "platform/Platform.h"
#include "support/cuErrors.h"

namespace vnkm {
namespace {

using test::CountLinesEndingWith;
using test::kLoopback;
using test::Ru;
using test::SplitLines;

// The start of a log line: 24 blanks, ten digits for the milliseconds since the previous line, and
// a space. That makes 35 characters, which is why tests cut a line at 35 to get its message when
// the time is unknown.
const std::string kDelta0 = std::string(24, ' ') + "0000000000 ";

// A network driver as the TCP drivers are: its connection is its socket, and the stream follows
// whichever connection the socket has.
class NetScale : public TVNScale {
 public:
  // The stream is tied to the socket at construction, so `socket` has to be declared before
  // `stream`. No connection is made here; the driver only learns where to connect.
  explicit NetScale(uint16_t port) : TVNScale(nullptr, "NetScale"), stream(socket, 500) {
    socket.SetHost(kLoopback);
    socket.SetPort(port);
  }
  void Connect() override {
    // Counted before the attempt, so a connect that throws is counted as well.
    ++connects;
    TCPConnect(socket, 1000);
  }
  void Disconnect() override {
    ++disconnects;
    // Clearing `closes` imitates a driver whose Disconnect leaves the connection open.
    if (closes) socket.Close();
  }

  TClientSocket socket;
  TWinSocketStream stream;
  int connects = 0;
  int disconnects = 0;
  bool closes = true;
};

// What the client sends until it closes (closed is then true) or nothing comes for timeoutMs.
std::string ReceiveUntilClosed(platform::TcpSocket& connection, uint32_t timeoutMs, bool* closed = nullptr) {
  // The limit applies to each read and not to the whole call, so a client that keeps sending keeps
  // this running.
  connection.SetReceiveTimeout(timeoutMs);
  std::string received;
  char buffer[4096];
  for (;;) {
    int64_t n = connection.Read(buffer, sizeof buffer);
    if (n <= 0) {
      // Zero bytes means an orderly close by the client; a negative result is a timeout or a
      // failure and reports false.
      if (closed) *closed = n == 0;
      return received;
    }
    received.append(buffer, static_cast<size_t>(n));
  }
}

void Send(platform::TcpSocket& connection, const std::string& bytes) {
  connection.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// A loopback listener that plays one script per connection, in the order the connections come.
class SequencePeer {
 public:
  using Script = test::TcpPeer::Script;
  explicit SequencePeer(std::vector<Script> scripts) {
    // Listening starts before the thread, so the port is known when the constructor returns and an
    // early client waits in the queue. If listening fails, the port stays 0 and no thread is
    // started.
    if (!listener_.Listen(kLoopback, 0, 4)) return;
    port_ = listener_.Port();
    thread_ = std::thread([this, scripts = std::move(scripts)] {
      for (const auto& script : scripts) {
        // Each script gets a socket object of its own, which goes out of scope before the next
        // connection is accepted.
        platform::TcpSocket connection;
        // The wait is limited, so a client that does not come ends the thread instead of blocking
        // Join.
        if (!listener_.Accept(connection, 3000)) return;
        script(connection);
      }
    });
  }
  // The thread uses the listener through `this`, so it has to finish before the members are
  // destroyed.
  ~SequencePeer() { Join(); }
  uint16_t Port() const { return port_; }
  // May be called repeatedly, since a joined thread is no longer joinable. Tests call it before
  // reading what a script stored, because the join orders the script's writes before that read.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  platform::TcpListener listener_;
  uint16_t port_ = 0;
  std::thread thread_;
};

class NetworkHelpers : public test::ProcessLogTest {
 protected:
  // The log lines written since the last call.
  std::vector<std::string> NewLines() {
    auto lines = SplitLines(LogContent());
    // Copies the lines from the count seen last time up to the end. This relies on the log only
    // growing during a test.
    std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(seen_), lines.end());
    seen_ = lines.size();
    return fresh;
  }

  static void ExpectError(const std::function<void()>& call, int number, const std::string& message) {
    try {
      call();
      ADD_FAILURE() << "no error " << number;
    } catch (const EDriverError& e) {
      // The code is the base 0x80041000 plus the number: 11, for example, gives 0x8004100B.
      EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041000u + static_cast<uint32_t>(number));
      EXPECT_EQ(e.Message(), message);
    }
  }

  size_t seen_ = 0;
};

// Builds the expected text with the same exception class the socket uses, so the tests don't
// depend on how the system words the error.
std::string SocketMessage(uint32_t code, const char* api) { return EWinSocketError(code, api).what(); }

// Ten attempts have nine pauses of 1000 ms between them, hence 9000 ms on the clock. The log has
// 13 lines: two on opening, ten failures and the final exception.
TEST_F(NetworkHelpers, RefusedConnectionIsTriedTenTimesOneSecondApart) {
  const uint16_t port = test::RefusingPort();
  ASSERT_NE(port, 0);
  NetScale scale(port);
  NewLines();
  test::Stopwatch watch;
  ExpectError([&] { scale.TCPConnect(scale.socket, 1000); }, err::NoConnection,
              Ru("Нет связи") + " (" + SocketMessage(platform::sockerr::ConnRefused, "connect") + ")");
  // The pauses went to the test's clock, not to real time.
  EXPECT_EQ(clock_.Slept(), 9000u);
  EXPECT_LT(watch.ElapsedMs(), 5000);
  EXPECT_FALSE(scale.socket.Connected());

  auto lines = NewLines();
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], kDelta0 + "TCPConnect 127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(lines[1], kDelta0 + Ru("Открываем соединение..."));
  EXPECT_EQ(lines[2], kDelta0 + Ru("Ошибка установки соединения!"));
  // These are the second to tenth failures, each logged 1000 ms after the one before because of
  // the pause. The first has no pause before it and is checked separately.
  for (size_t i = 3; i < 12; ++i) {
    EXPECT_EQ(lines[i], std::string(24, ' ') + "0000001000 " + Ru("Ошибка установки соединения!")) << i;
  }
  EXPECT_EQ(lines[12].substr(35), Ru("Исключение Нет связи (") + SocketMessage(10061, "connect") + ")");
  // A socket that was not connected needs no closing, and TCPConnect works on the socket itself,
  // so neither driver method is called.
  EXPECT_EQ(scale.connects + scale.disconnects, 0);
}

TEST_F(NetworkHelpers, SlowFirstAttemptCutsTheAttemptsShort) {
  const uint16_t port = test::RefusingPort();
  ASSERT_NE(port, 0);
  // With 59000 the second attempt fails at exactly 60000, which is not yet past the minute, so a
  // third follows at 61000. With 59001 the second fails at 60001 and is the last. Even 120000 gets
  // its second attempt.
  struct Case {
    uint64_t firstAttemptMs;  // how long the first attempt takes on the clock
    int attempts;
  };
  // The minute counts from the first attempt on, pauses included: past it, the second failure
  // (or any later one) is the last.
  for (const Case c : {Case{0, 10}, Case{59000, 3}, Case{59001, 2}, Case{120000, 2}, Case{30000, 10}}) {
    NetScale scale(port);
    int attempts = 0;
    // Moves the clock during the first failure only, as if that attempt had been slow. The error
    // code is left alone, so the failure is still raised and retried.
    scale.socket.SetOnError([&](TErrorEvent, uint32_t&) {
      if (++attempts == 1) clock_.Advance(c.firstAttemptMs);
    });
    // The clock's total grows from case to case, so only the difference belongs to this one.
    const uint64_t slept = clock_.Slept();
    ExpectError([&] { scale.TCPConnect(scale.socket, 1000); }, err::NoConnection,
                Ru("Нет связи") + " (" + SocketMessage(platform::sockerr::ConnRefused, "connect") + ")");
    EXPECT_EQ(attempts, c.attempts) << c.firstAttemptMs;
    EXPECT_EQ(clock_.Slept() - slept, static_cast<uint64_t>(c.attempts - 1) * 1000u) << c.firstAttemptMs;
  }
}

TEST_F(NetworkHelpers, ConnectsAndSaysSo) {
  test::TcpPeer peer([](platform::TcpSocket& connection) { ReceiveUntilClosed(connection, 3000); });
  NetScale scale(peer.Port());
  NewLines();
  scale.TCPConnect(scale.socket, 1000);
  EXPECT_TRUE(scale.socket.Connected());
  EXPECT_EQ(scale.disconnects, 0);
  EXPECT_EQ(clock_.Slept(), 0u);
  EXPECT_EQ(NewLines(), (std::vector<std::string>{
                            kDelta0 + "TCPConnect 127.0.0.1:" + std::to_string(peer.Port()),
                            kDelta0 + Ru("Открываем соединение..."),
                            kDelta0 + Ru("Ждём открытия соединения..."),
                            kDelta0 + Ru("Соединение установлено."),
                        }));
  // Closing ends the peer's script at once instead of leaving it to run into its 3000 ms timeout.
  scale.socket.Close();
}

TEST_F(NetworkHelpers, ConnectedSocketIsClosedThroughTheDriverFirst) {
  // Written by the peer's thread and read by the test's, hence atomic.
  std::atomic<bool> firstClosed{false};
  SequencePeer peer({[&](platform::TcpSocket& connection) {
                       bool closed = false;
                       ReceiveUntilClosed(connection, 3000, &closed);
                       firstClosed = closed;
                     },
                     [](platform::TcpSocket& connection) { ReceiveUntilClosed(connection, 3000); }});
  NetScale scale(peer.Port());
  scale.TCPConnect(scale.socket, 1000);
  // The socket is still connected, so TCPConnect first calls the driver's Disconnect and then
  // opens a second connection, which the second script serves.
  scale.TCPConnect(scale.socket, 1000);
  EXPECT_EQ(scale.disconnects, 1);
  EXPECT_TRUE(scale.socket.Connected());
  scale.socket.Close();
  // The first script must have finished before its result is checked.
  peer.Join();
  EXPECT_TRUE(firstClosed);
}

TEST_F(NetworkHelpers, DisconnectThatLeavesTheSocketOpenFailsAtTheTimeOut) {
  test::TcpPeer peer([](platform::TcpSocket& connection) { ReceiveUntilClosed(connection, 3000); });
  NetScale scale(peer.Port());
  scale.TCPConnect(scale.socket, 1000);
  scale.closes = false;
  const uint64_t slept = clock_.Slept();
  // With the socket still open after Disconnect, TCPConnect waits for it to close until the given
  // 300 ms are over and then fails without opening anything.
  ExpectError([&] { scale.TCPConnect(scale.socket, 300); }, err::NoConnection,
              Ru("Нет связи ( Невозможно закрыть соединение )"));
  EXPECT_GE(clock_.Slept() - slept, 300u);
  // The wait advances in steps and may overshoot the limit a little, so up to 310 ms is accepted.
  EXPECT_LE(clock_.Slept() - slept, 310u);
  EXPECT_EQ(scale.disconnects, 1);
  EXPECT_TRUE(scale.socket.Connected());  // as the failed step left it
  // The single line is from the first, successful call; the second did not get as far as opening.
  EXPECT_EQ(CountLinesEndingWith(LogContent(), Ru("Открываем соединение...")), 1);
  scale.socket.Close();
}

// Drivers that swallow the socket's failures see an open that does not raise: no retries, and the
// wait for the connection reports it.
TEST_F(NetworkHelpers, SwallowedOpenFailureShowsAsAConnectionThatDidNotOpen) {
  const uint16_t port = test::RefusingPort();
  ASSERT_NE(port, 0);
  NetScale scale(port);
  int attempts = 0;
  scale.socket.SetOnError([&](TErrorEvent, uint32_t& code) {
    ++attempts;
    // Setting the code to 0 tells the socket that the failure has been dealt with, so no exception
    // is raised and TCPConnect has nothing to retry.
    code = 0;
  });
  NewLines();
  ExpectError([&] { scale.TCPConnect(scale.socket, 200); }, err::NoConnection,
              Ru("Нет связи (Не открыто соединение)"));
  EXPECT_EQ(attempts, 1);
  EXPECT_GE(clock_.Slept(), 200u);
  // One pause between attempts would already add 1000 ms, so staying below that shows that only
  // the 200 ms wait took place.
  EXPECT_LT(clock_.Slept(), 1000u);
  auto lines = NewLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], kDelta0 + Ru("Ждём открытия соединения..."));
  EXPECT_EQ(CountLinesEndingWith(LogContent(), Ru("Ошибка установки соединения!")), 0);
}

TEST_F(NetworkHelpers, SilentPeerFailsTheReadAfterFiveWaits) {
  test::TcpPeer peer([](platform::TcpSocket& connection) { ReceiveUntilClosed(connection, 3000); });
  NetScale scale(peer.Port());
  // Shortens each wait so that five of them take about 200 ms of real time.
  scale.ReadWaitMs = 40;
  scale.Connect();
  NewLines();
  uint8_t buffer[8] = {};
  test::Stopwatch watch;
  ExpectError([&] { scale.ProtectedRead(scale.stream, buffer, 8); }, err::ReceiveError,
              Ru("Ошибка при получении данных"));
  // Allows 10 ms for timer granularity: at least 190 ms must have passed.
  EXPECT_GE(watch.ElapsedMs(), 5 * 40 - 10);
  auto lines = NewLines();
  // No "Read incomplete" line is expected, because that message needs at least some bytes to have
  // arrived.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kDelta0 + "Error: read 0 of 8");
  EXPECT_EQ(lines[1].substr(35), Ru("Исключение Ошибка при получении данных"));
  // Silence is not a dropped connection, so the driver does not reconnect.
  EXPECT_EQ(scale.connects, 1);
  scale.socket.Close();
}

TEST_F(NetworkHelpers, ReplyInTwoPiecesIsReadWhole) {
  test::TcpPeer peer([](platform::TcpSocket& connection) {
    Send(connection, "ABCD");
    // The gap makes the first read return with four bytes only; without it both pieces could
    // arrive together and no retry would be logged.
    test::SleepMs(150);
    Send(connection, "EFGH");
    ReceiveUntilClosed(connection, 3000);
  });
  NetScale scale(peer.Port());
  scale.Connect();
  NewLines();
  uint8_t buffer[8] = {};
  scale.ProtectedRead(scale.stream, buffer, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "ABCDEFGH");
  EXPECT_EQ(NewLines(), std::vector<std::string>{kDelta0 + "Read incomplete. Retry..."});
  scale.socket.Close();
}

TEST_F(NetworkHelpers, ReplyThatStopsShortFailsAfterFiveRounds) {
  test::TcpPeer peer([](platform::TcpSocket& connection) {
    Send(connection, "AB");
    ReceiveUntilClosed(connection, 3000);
  });
  NetScale scale(peer.Port());
  scale.ReadWaitMs = 30;
  scale.Connect();
  NewLines();
  uint8_t buffer[8] = {};
  ExpectError([&] { scale.ProtectedRead(scale.stream, buffer, 8); }, err::ReceiveError,
              Ru("Ошибка при получении данных"));
  auto lines = NewLines();
  // Five rounds give four retry lines, then come the summary and the exception, six in all.
  ASSERT_EQ(lines.size(), 6u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(lines[i], kDelta0 + "Read incomplete. Retry...") << i;
  EXPECT_EQ(lines[4], kDelta0 + "Error: read 2 of 8");
  // Bytes that did arrive stay in the buffer although the read failed, so its contents are not an
  // intact reply.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "AB");
  scale.socket.Close();
}

// The old reply is gone with its connection: what the new connection brings is not the rest of it.
TEST_F(NetworkHelpers, ConnectionDroppedDuringAReadIsReopenedAndTheReadFails) {
  SequencePeer peer({[](platform::TcpSocket& connection) {
                       Send(connection, "ABC");
                       // Gives the client time to take "ABC" first, since a reset can discard data
                       // that has not been read yet.
                       test::SleepMs(150);
                       connection.Abort();
                     },
                     [](platform::TcpSocket& connection) {
                       Send(connection, "FRESH");
                       ReceiveUntilClosed(connection, 3000);
                     }});
  NetScale scale(peer.Port());
  scale.Connect();
  NewLines();
  uint8_t buffer[8];
  // A marker that is in neither reply, so the last five bytes show that nothing from the new
  // connection was written behind "ABC".
  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  ExpectError([&] { scale.ProtectedRead(scale.stream, buffer, 8); }, err::ReceiveError,
              Ru("Ошибка при получении данных"));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "ABC");
  for (size_t i = 3; i < 8; ++i) EXPECT_EQ(buffer[i], 0xEE) << i;
  const std::string log = LogContent();
  EXPECT_EQ(CountLinesEndingWith(log, "Error: read 3 of 8"), 1);
  if (platform::kIsWindows && scale.connects == 1) {
    // Wine reads a reset as the end of the stream: the read ends short without a reconnect, and
    // the driver's next operation opens the connection again.
    EXPECT_EQ(CountLinesEndingWith(log, "Read incomplete. Retry..."), 4);
    scale.Connect();
  } else {
    EXPECT_EQ(scale.disconnects, 1);
    EXPECT_EQ(scale.connects, 2);
    EXPECT_TRUE(scale.socket.Connected());
    EXPECT_EQ(CountLinesEndingWith(log, Ru("Соединение установлено.")), 2);
  }

  // The next exchange starts from the first byte of the new connection.
  uint8_t next[5] = {};
  // "FRESH" may have been waiting since the reconnect. Reading it whole shows that the failed read
  // took none of its bytes.
  scale.ProtectedRead(scale.stream, next, 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(next), 5), "FRESH");
  scale.socket.Close();
}

TEST_F(NetworkHelpers, ConnectionDroppedBeforeAWriteIsReopenedAndTheWriteFails) {
  std::string secondGot;
  // The reset waits for the connect to have finished: a reset that beats the client's own look at
  // its connect fails the connect, and the retry's connection would then be the second one.
  std::promise<void> connected;
  std::shared_future<void> isConnected = connected.get_future().share();
  SequencePeer peer({[isConnected](platform::TcpSocket& connection) {
                       // The wait is limited, so a connect that fails in the test does not leave
                       // the peer's thread hanging.
                       isConnected.wait_for(std::chrono::seconds(3));
                       connection.Abort();
                     },
                     [&](platform::TcpSocket& connection) { secondGot = ReceiveUntilClosed(connection, 3000); }});
  NetScale scale(peer.Port());
  scale.Connect();
  // Releases the peer's reset only now that Connect has returned.
  connected.set_value();
  // The reset has arrived once the connection reads as ready; a fixed wait loses that race on a
  // busy machine.
  ASSERT_TRUE(scale.stream.WaitForData(3000));
  NewLines();
  const std::string request = "REQUEST-ONE";
  ExpectError([&] { scale.ProtectedWrite(scale.stream, reinterpret_cast<const uint8_t*>(request.data()), 11); },
              err::TransmitError, Ru("Ошибка при передаче данных"));
  EXPECT_EQ(scale.disconnects, 1);
  // One connect made by the test and one by the write itself, which reopened the connection before
  // it failed.
  EXPECT_EQ(scale.connects, 2);
  auto lines = NewLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], kDelta0 + "ProtectedWrite. Error 64. Reopening socket...");
  // The summary stands next to last because the exception is logged after it. None of the 11 bytes
  // count as written.
  EXPECT_EQ(lines[lines.size() - 2], kDelta0 + "Error: written 0 of 11");

  const std::string next = "NEXT";
  scale.ProtectedWrite(scale.stream, reinterpret_cast<const uint8_t*>(next.data()), 4);
  scale.socket.Close();
  // `secondGot` is a plain string filled on the peer's thread, so it may be read only after the
  // join.
  peer.Join();
  EXPECT_EQ(secondGot, "NEXT");  // nothing of the failed request went over the new connection
}

TEST_F(NetworkHelpers, WriteToAPeerThatDoesNotReadFailsAfterFiveRounds) {
  // The peer stays connected without reading for 800 ms, longer than five rounds of the 50 ms
  // timeout set below, so the write fails before the peer leaves.
  test::TcpPeer peer([](platform::TcpSocket& connection) { test::SleepMs(800); });
  NetScale scale(peer.Port());
  scale.Connect();
  scale.stream.SetTimeOut(50);
  NewLines();
  // Far more than the system buffers of both ends hold.
  const std::vector<uint8_t> data(32u << 20, 0x5A);
  const int32_t count = static_cast<int32_t>(data.size());
  ExpectError([&] { scale.ProtectedWrite(scale.stream, data.data(), count); }, err::TransmitError,
              Ru("Ошибка при передаче данных"));
  auto lines = NewLines();
  ASSERT_EQ(lines.size(), 6u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(lines[i], kDelta0 + "Write incomplete. Retry...") << i;
  const std::string prefix = kDelta0 + "Error: written ";
  const std::string suffix = " of " + std::to_string(count);
  // A reverse search limited to position 0 is a "starts with" test.
  ASSERT_EQ(lines[4].rfind(prefix, 0), 0u) << lines[4];
  // Makes sure something stands between prefix and suffix before it is converted, since std::stoll
  // throws when it finds no digits.
  ASSERT_GT(lines[4].size(), prefix.size() + suffix.size());
  EXPECT_EQ(lines[4].substr(lines[4].size() - suffix.size()), suffix);
  const int64_t written = std::stoll(lines[4].substr(prefix.size(), lines[4].size() - prefix.size() - suffix.size()));
  // The exact amount depends on the system's buffers, so only its range is checked: some bytes
  // went out, but not all.
  EXPECT_GT(written, 0);
  EXPECT_LT(written, count);
  // A peer that is merely slow causes no reconnect, unlike a dropped connection.
  EXPECT_EQ(scale.connects, 1);
  scale.socket.Close();
}

TEST_F(NetworkHelpers, OtherSocketFailuresPassUnchanged) {
  // The socket is not connected, so each transfer fails with a socket error that is not a dropped
  // connection. Such an error must reach the caller as it is, not turned into a driver error.
  NetScale scale(test::RefusingPort());  // never opened
  uint8_t buffer[4] = {};
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"read", [&] { scale.ProtectedRead(scale.stream, buffer, 4); }},
      {"write", [&] { scale.ProtectedWrite(scale.stream, buffer, 4); }},
  };
  for (const auto& [name, call] : calls) {
    try {
      call();
      ADD_FAILURE() << name;
    } catch (const EWinSocketError& e) {
      EXPECT_FALSE(e.IsConnectionDropped()) << name << ": " << e.what();
    }
  }
  // Only a dropped connection makes the driver reconnect, so neither counter moves here.
  EXPECT_EQ(scale.connects + scale.disconnects, 0);
  // The summary line of a failed transfer would end in " of 4". Its absence shows that the
  // exception left before the transfer was counted as short.
  EXPECT_EQ(CountLinesEndingWith(LogContent(), " of 4"), 0);
}

}  // namespace
}  // namespace vnkm
