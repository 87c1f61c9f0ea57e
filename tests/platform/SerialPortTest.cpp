#include "platform/SerialPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/SerialPeer.h"
#include "common/TestSupport.h"
#include "platform/Event.h"
#include "platform/File.h"
#include "platform/Platform.h"

namespace vnkm::platform {
namespace {

using test::SerialPeer;

// Each test has its own COM number: the Windows tests run as separate programs at the same time,
// all in one Wine prefix. Numbers far above any real port, which Wine would map to /dev/ttyS*.
constexpr int kOpenPort = 71;
constexpr int kMissingPort = 72;
constexpr int kDcbPort = 73;
constexpr int kRefusedPort = 74;
constexpr int kTotalPort = 75;
constexpr int kIntervalPort = 76;
constexpr int kFullPort = 77;
constexpr int kImmediatePort = 78;
constexpr int kWritePort = 79;
constexpr int kPurgePort = 80;
constexpr int kHangUpPort = 81;
constexpr int kPropertiesPort = 82;
constexpr int kClosedPort = 83;
constexpr int kPermissionPort = 84;
constexpr int kStuckPort = 85;
constexpr int kOverlappedPort = 86;
constexpr int kEventsPort = 87;

constexpr uint32_t kMaxDword = 0xFFFFFFFF;

int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

SerialDcb Dcb(uint32_t rate, uint8_t byteSize, uint8_t parity, uint8_t stopBits, uint32_t flags = kDcbBinary) {
  SerialDcb dcb;
  dcb.BaudRate = rate;
  dcb.ByteSize = byteSize;
  dcb.Parity = parity;
  dcb.StopBits = stopBits;
  dcb.Flags = flags;
  dcb.XonChar = 17;
  dcb.XoffChar = 19;
  return dcb;
}

SerialTimeouts ReadTimeouts(uint32_t interval, uint32_t multiplier, uint32_t constant) {
  SerialTimeouts t;
  t.ReadIntervalTimeout = interval;
  t.ReadTotalTimeoutMultiplier = multiplier;
  t.ReadTotalTimeoutConstant = constant;
  t.WriteTotalTimeoutConstant = 500;
  return t;
}

// A port with its far end, opened at 9600 8N1 with the given read time-outs.
class SerialPortTest : public testing::Test {
 protected:
  void Start(int comNumber, const SerialTimeouts& timeouts = ReadTimeouts(0, 0, 200)) {
    peer_ = std::make_unique<SerialPeer>(comNumber);
    ASSERT_TRUE(peer_->Ready()) << peer_->Error();
    ASSERT_TRUE(port_.Open(comNumber)) << LastErrorCode();
    ASSERT_TRUE(port_.SetState(Dcb(9600, 8, 0, 0))) << LastErrorCode();
    ASSERT_TRUE(port_.SetTimeouts(timeouts)) << LastErrorCode();
  }

  std::string Read(uint32_t count) {
    std::string bytes(count, '\0');
    uint32_t done = 0;
    readOk_ = port_.Read(bytes.data(), count, done);
    bytes.resize(done);
    return bytes;
  }

  bool Write(const std::string& bytes) {
    uint32_t done = 0;
    return port_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), done) && done == bytes.size();
  }

  // What the far end sent takes a moment to reach the port's queue.
  uint32_t WaitForInput(uint32_t count) {
    SerialStatus status;
    auto start = std::chrono::steady_clock::now();
    do {
      if (!port_.ClearError(status)) return kMaxDword;
      if (status.inQueue >= count) break;
    } while (ElapsedMs(start) < 1000);
    return status.inQueue;
  }

  std::unique_ptr<SerialPeer> peer_;
  SerialPort port_;
  bool readOk_ = false;
};

TEST_F(SerialPortTest, OpensOnceAndRefusesMissingAndHeldPorts) {
  SerialPeer peer(kOpenPort);
  ASSERT_TRUE(peer.Ready()) << peer.Error();

  SerialPort missing;
  EXPECT_FALSE(missing.Open(kMissingPort));
  EXPECT_EQ(LastErrorCode(), 2u);
  EXPECT_FALSE(missing.IsOpen());

  SerialPort first;
  ASSERT_TRUE(first.Open(kOpenPort)) << LastErrorCode();
  EXPECT_TRUE(first.IsOpen());
  // Another holder is refused with a sharing violation on both builds (Windows itself answers
  // "access denied" for a COM port in use).
  SerialPort second;
  EXPECT_FALSE(second.Open(kOpenPort));
  EXPECT_EQ(LastErrorCode(), 32u);
  EXPECT_FALSE(second.IsOpen());

  // Closing lets it go; a closed port opens again and works.
  first.Close();
  EXPECT_FALSE(first.IsOpen());
  first.Close();
  ASSERT_TRUE(second.Open(kOpenPort)) << LastErrorCode();
  ASSERT_TRUE(second.SetState(Dcb(9600, 8, 0, 0)));
  uint32_t done = 0;
  EXPECT_TRUE(second.Write("ok", 2, done));
  EXPECT_EQ(peer.Receive(2, 500), "ok");
  second.Close();
  ASSERT_TRUE(first.Open(kOpenPort)) << LastErrorCode();
}

// A user outside the port's group may not open it at all: that is access denied, not a port
// in use. One that may open it but finds it held is told it is in use.
TEST_F(SerialPortTest, UnprivilegedUserIsDeniedAShutPortAndFindsAHeldOneInUse) {
  SerialPeer peer(kPermissionPort);
  ASSERT_TRUE(peer.Ready()) << peer.Error();
  const struct {
    const char* what;
    unsigned mode;
    bool held;
    uint32_t code;  // 0: opens
  } cases[] = {
      {"shut to the user", 0, false, 5},
      {"held by another program", 0666, true, 32},
      {"free and open to all", 0666, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SerialPort holder;
    if (c.held) {
      ASSERT_TRUE(holder.Open(kPermissionPort)) << LastErrorCode();
    }
    SerialPort port;
    bool opened = false;
    uint32_t code = 0;
    bool arranged = peer.AsUnprivilegedUser(c.mode, [&] {
      opened = port.Open(kPermissionPort);
      code = LastErrorCode();
    });
    if (!arranged) GTEST_SKIP() << "no unprivileged user to be here";
    EXPECT_EQ(opened, c.code == 0);
    if (c.code != 0) {
      EXPECT_EQ(code, c.code);
      EXPECT_FALSE(port.IsOpen());
    }
  }
}

TEST_F(SerialPortTest, LineSettingsComeBackAsSet) {
  ASSERT_NO_FATAL_FAILURE(Start(kDcbPort));
  struct Case {
    SerialDcb dcb;
    bool classicRate;  // one that termios has a code for
  } cases[] = {
      {Dcb(9600, 8, 0, 0), true},
      {Dcb(19200, 7, 2, 0), true},
      {Dcb(4800, 7, 1, 2), true},
      {Dcb(1200, 8, 3, 0), true},  // mark
      {Dcb(2400, 8, 4, 0), true},  // space
      {Dcb(9600, 5, 3, 1), true},  // one and a half stop bits, only with five data bits
      {Dcb(9600, 6, 4, 2), true},
      {Dcb(115200, 8, 0, 0), true},
      {Dcb(14400, 8, 0, 0), false},
      {Dcb(56000, 8, 2, 0), false},
      {Dcb(128000, 8, 0, 0), false},
      {Dcb(256000, 8, 0, 0), false},
      {Dcb(9600, 8, 2, 0, kDcbBinary | kDcbParity), true},
      {Dcb(9600, 8, 0, 0, kDcbBinary | kDcbOutxCtsFlow), true},
      {Dcb(9600, 8, 0, 0, kDcbBinary | kDcbOutX | kDcbInX), true},
  };
  // Under Wine the port is a pseudo-terminal, which keeps neither data bits nor parity; Wine reads
  // them back as eight bits and an undefined parity, a rate without a termios code as 38400, and
  // drops fParity. Wine takes every setting all the same. The posix layer gives back what was set.
  const bool exact = !kIsWindows;
  for (const Case& c : cases) {
    const SerialDcb& set = c.dcb;
    SCOPED_TRACE(testing::Message() << set.BaudRate << " " << int(set.ByteSize) << " parity " << int(set.Parity)
                                    << " stop " << int(set.StopBits) << " flags " << set.Flags);
    ASSERT_TRUE(port_.SetState(set)) << LastErrorCode();
    SerialDcb got;
    std::memset(static_cast<void*>(&got), 0xAA, sizeof got);
    ASSERT_TRUE(port_.GetState(got)) << LastErrorCode();
    EXPECT_EQ(got.DCBlength, 28u);
    if (exact || c.classicRate) {
      EXPECT_EQ(got.BaudRate, set.BaudRate);
    }
    if (exact) {
      EXPECT_EQ(got.ByteSize, set.ByteSize);
      EXPECT_EQ(got.Parity, set.Parity);
      EXPECT_EQ(got.wReserved, 0);
      EXPECT_EQ(got.wReserved1, 0);
    }
    if (exact || set.ByteSize != 5) {
      EXPECT_EQ(got.StopBits, set.StopBits);
    }
    uint32_t lineFlags = kDcbBinary | kDcbOutxCtsFlow | kDcbOutX | kDcbInX | (exact ? kDcbParity : 0);
    EXPECT_EQ(got.Flags & lineFlags, set.Flags & lineFlags);
    EXPECT_EQ(got.XonChar, 17);
    EXPECT_EQ(got.XoffChar, 19);
  }
  // Raw in any setting: bytes pass unchanged both ways.
  ASSERT_TRUE(port_.SetState(Dcb(9600, 8, 0, 0)));
  const std::string all = std::string("\r\n\x03\x11\x13\x7f\xff\0", 8);
  ASSERT_TRUE(Write(all));
  EXPECT_EQ(peer_->Receive(all.size(), 500), all);
  ASSERT_TRUE(peer_->Send(all));
  EXPECT_EQ(Read(static_cast<uint32_t>(all.size())), all);
}

TEST_F(SerialPortTest, RefusesSettingsTheSerialDriverRefuses) {
  ASSERT_NO_FATAL_FAILURE(Start(kRefusedPort));
  SerialDcb sameFlowCharacters = Dcb(9600, 8, 0, 0);
  sameFlowCharacters.XoffChar = sameFlowCharacters.XonChar;
  struct Case {
    SerialDcb dcb;
    bool wineRefuses;  // Wine takes some that Windows refuses
  } cases[] = {
      {Dcb(9600, 4, 0, 0), true},
      {Dcb(9600, 9, 0, 0), true},
      {Dcb(9600, 8, 5, 0), true},
      {Dcb(9600, 8, 0, 3), true},
      {Dcb(9600, 8, 0, 1), false},  // one and a half stop bits with eight data bits
      {Dcb(9600, 5, 0, 2), false},  // two stop bits with five data bits
      {Dcb(0, 8, 0, 0), false},
      {sameFlowCharacters, false},
  };
  for (const Case& c : cases) {
    const SerialDcb& set = c.dcb;
    SCOPED_TRACE(testing::Message() << set.BaudRate << " " << int(set.ByteSize) << " parity " << int(set.Parity)
                                    << " stop " << int(set.StopBits));
    if (kIsWindows && !c.wineRefuses) continue;
    EXPECT_FALSE(port_.SetState(set));
    // Windows answers "invalid parameter"; Wine "not supported" for a value out of range.
    uint32_t code = LastErrorCode();
    if (kIsWindows) {
      EXPECT_TRUE(code == 87u || code == 50u) << code;
    } else {
      EXPECT_EQ(code, 87u);
    }
  }
  // The port keeps its last good settings.
  SerialDcb got;
  ASSERT_TRUE(port_.GetState(got));
  EXPECT_EQ(got.BaudRate, 9600u);
  EXPECT_EQ(got.ByteSize, 8);
  EXPECT_EQ(got.StopBits, 0);
  EXPECT_EQ(got.XoffChar, 19);
}

TEST_F(SerialPortTest, TotalTimeOutEndsAReadThatGetsNothing) {
  // Constant alone, and constant plus multiplier x count.
  ASSERT_NO_FATAL_FAILURE(Start(kTotalPort, ReadTimeouts(50, 0, 150)));
  for (auto timeouts : {ReadTimeouts(50, 0, 150), ReadTimeouts(50, 10, 50)}) {
    ASSERT_TRUE(port_.SetTimeouts(timeouts));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Read(10), "");
    int64_t elapsed = ElapsedMs(start);
    EXPECT_TRUE(readOk_);
    EXPECT_GE(elapsed, 130);
    EXPECT_LT(elapsed, 600);
  }
}

TEST_F(SerialPortTest, IntervalTimeOutEndsAReadWhenTheLineFallsSilent) {
  ASSERT_NO_FATAL_FAILURE(Start(kIntervalPort, ReadTimeouts(50, 0, 2000)));
  ASSERT_TRUE(peer_->Send("abc"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Read(10), "abc");
  EXPECT_TRUE(readOk_);
  EXPECT_LT(ElapsedMs(start), 1000);
}

TEST_F(SerialPortTest, ReadReturnsAsSoonAsTheCountIsThere) {
  ASSERT_NO_FATAL_FAILURE(Start(kFullPort, ReadTimeouts(0, 0, 2000)));
  ASSERT_TRUE(peer_->Send("12345"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Read(5), "12345");
  EXPECT_LT(ElapsedMs(start), 1000);
  // The rest stays for the next read.
  ASSERT_TRUE(peer_->Send("678"));
  EXPECT_EQ(Read(2), "67");
  EXPECT_EQ(Read(1), "8");
}

TEST_F(SerialPortTest, MaxDwordIntervalReturnsAtOnceWithWhatIsThere) {
  ASSERT_NO_FATAL_FAILURE(Start(kImmediatePort, ReadTimeouts(kMaxDword, 0, 0)));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Read(4), "");
  EXPECT_TRUE(readOk_);
  EXPECT_LT(ElapsedMs(start), 100);
  ASSERT_TRUE(peer_->Send("xy"));
  ASSERT_EQ(WaitForInput(2), 2u);
  EXPECT_EQ(Read(4), "xy");
}

TEST_F(SerialPortTest, WrittenBytesReachTheFarEnd) {
  ASSERT_NO_FATAL_FAILURE(Start(kWritePort));
  // At 110 bit/s a real line needs 23 s for these; a pseudo-terminal has them once it takes them,
  // and a write that waits for its bytes to leave must not wait for the line's time here.
  ASSERT_TRUE(port_.SetState(Dcb(110, 8, 0, 0)));
  std::string frame;
  for (int i = 0; i < 256; ++i) frame += static_cast<char>(i);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Write(frame));
  EXPECT_LT(ElapsedMs(start), 300);
  EXPECT_EQ(peer_->Receive(frame.size(), 1000), frame);
  // Nothing else follows.
  EXPECT_EQ(peer_->Receive(1, 50), "");
}

TEST_F(SerialPortTest, WriteWhoseBytesCannotLeaveEndsAtTheWriteTimeOut) {
  SerialTimeouts timeouts = ReadTimeouts(0, 0, 100);
  timeouts.WriteTotalTimeoutConstant = 200;
  ASSERT_NO_FATAL_FAILURE(Start(kStuckPort, timeouts));
  // The far end reads nothing: the line's queues fill and the rest of the bytes cannot leave.
  const std::string bytes(256 * 1024, 'x');
  uint32_t done = 0;
  auto start = std::chrono::steady_clock::now();
  // Not a failure, as on Windows: fewer bytes went.
  EXPECT_TRUE(port_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), done)) << LastErrorCode();
  int64_t elapsed = ElapsedMs(start);
  EXPECT_GE(elapsed, 190);
  EXPECT_LT(elapsed, 200 + 400);
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, bytes.size());
  // The far end gets what was counted and nothing of the rest, then or later.
  EXPECT_EQ(peer_->Receive(bytes.size(), 1000).size(), done);
  EXPECT_EQ(peer_->Receive(1, 100), "");
}

TEST_F(SerialPortTest, PurgeDropsPendingInputAndClearErrorCountsIt) {
  ASSERT_NO_FATAL_FAILURE(Start(kPurgePort, ReadTimeouts(0, 0, 50)));
  ASSERT_TRUE(peer_->Send("stale reply"));
  EXPECT_EQ(WaitForInput(11), 11u);
  SerialStatus status;
  ASSERT_TRUE(port_.ClearError(status));
  EXPECT_EQ(status.errors, 0u);
  EXPECT_EQ(status.inQueue, 11u);
  EXPECT_EQ(status.outQueue, 0u);

  ASSERT_TRUE(port_.Purge(kPurgeRxAbort | kPurgeRxClear));
  ASSERT_TRUE(port_.ClearError(status));
  EXPECT_EQ(status.inQueue, 0u);
  EXPECT_EQ(Read(11), "");
  // The line still works after the purge.
  ASSERT_TRUE(peer_->Send("fresh"));
  EXPECT_EQ(WaitForInput(5), 5u);
  ASSERT_TRUE(port_.Purge(kPurgeTxAbort | kPurgeTxClear));
  EXPECT_EQ(Read(5), "fresh");
  ASSERT_TRUE(port_.Purge(kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear));
}

TEST_F(SerialPortTest, WriteFailsOnceTheLineHasGone) {
  ASSERT_NO_FATAL_FAILURE(Start(kHangUpPort, ReadTimeouts(0, 0, 100)));
  ASSERT_TRUE(Write("before"));
  EXPECT_EQ(peer_->Receive(6, 500), "before");
  peer_->HangUp();
  uint32_t done = 0;
  EXPECT_FALSE(port_.Write("after", 5, done));
  // Windows names a line that has gone "device not connected" or "general failure"; Wine, whose
  // line is a pseudo-terminal, "device not ready"; the posix layer "device not connected".
  uint32_t code = LastErrorCode();
  if (kIsWindows) {
    EXPECT_TRUE(code == 1167u || code == 31u || code == 21u) << code;
  } else {
    EXPECT_EQ(code, 1167u);
  }
  // The port stays open and the failure repeats; closing it still works.
  EXPECT_TRUE(port_.IsOpen());
  EXPECT_FALSE(port_.Write("again", 5, done));
  port_.Close();
  EXPECT_FALSE(port_.IsOpen());
}

TEST_F(SerialPortTest, PropertiesDescribeAnRs232Port) {
  ASSERT_NO_FATAL_FAILURE(Start(kPropertiesPort));
  ASSERT_TRUE(port_.Setup(1024, 2048)) << LastErrorCode();
  uint8_t properties[64];
  std::memset(properties, 0xAA, sizeof properties);
  ASSERT_TRUE(port_.GetProperties(properties)) << LastErrorCode();
  auto u16 = [&properties](size_t at) {
    uint16_t v;
    std::memcpy(&v, properties + at, sizeof v);
    return v;
  };
  auto u32 = [&properties](size_t at) {
    uint32_t v;
    std::memcpy(&v, properties + at, sizeof v);
    return v;
  };
  EXPECT_EQ(u32(4), 1u);              // dwServiceMask: SP_SERIALCOMM
  EXPECT_EQ(u32(24), 1u);             // dwProvSubType: PST_RS232
  EXPECT_NE(u32(36) & 0x800, 0u);     // dwSettableBaud has 9600
  EXPECT_EQ(u16(40) & 0x0F, 0x0F);    // wSettableData: 5 to 8 data bits
  EXPECT_EQ(u16(42) & 0x1F00, 0x1F00);  // wSettableStopParity: every parity, mark and space too
  // Wine gives 1 as the packet's length and version and ignores SetupComm's sizes here.
  if (!kIsWindows) {
    EXPECT_EQ(u16(0), 64u);   // wPacketLength
    EXPECT_EQ(u16(2), 2u);    // wPacketVersion
    EXPECT_EQ(u32(44), 2048u);  // dwCurrentTxQueue
    EXPECT_EQ(u32(48), 1024u);  // dwCurrentRxQueue
  }
}

TEST_F(SerialPortTest, ClosedPortRefusesEveryCall) {
  SerialPeer peer(kClosedPort);
  ASSERT_TRUE(peer.Ready()) << peer.Error();
  SerialPort port;
  ASSERT_TRUE(port.Open(kClosedPort));
  port.Close();
  SerialDcb dcb;
  SerialStatus status;
  uint8_t properties[64];
  char buffer[4] = {0};
  uint32_t done = 7;
  EXPECT_FALSE(port.GetState(dcb));
  EXPECT_EQ(LastErrorCode(), 6u);
  EXPECT_FALSE(port.SetState(Dcb(9600, 8, 0, 0)));
  EXPECT_FALSE(port.SetTimeouts(SerialTimeouts{}));
  EXPECT_FALSE(port.Setup(4096, 4096));
  EXPECT_FALSE(port.Purge(kPurgeRxClear));
  EXPECT_FALSE(port.ClearError(status));
  EXPECT_FALSE(port.GetProperties(properties));
  EXPECT_FALSE(port.Read(buffer, sizeof buffer, done));
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(port.Write(buffer, sizeof buffer, done));
  EXPECT_EQ(LastErrorCode(), 6u);
}

// Overlapped transfers end when the port's time-outs say, or at the caller's wait: then the
// transfer is called off, and what comes afterwards is there for the next one.
TEST_F(SerialPortTest, OverlappedTransfersEndAtTheirWait) {
  peer_ = std::make_unique<SerialPeer>(kOverlappedPort);
  ASSERT_TRUE(peer_->Ready()) << peer_->Error();
  ASSERT_TRUE(port_.Open(kOverlappedPort, true)) << LastErrorCode();
  EXPECT_TRUE(port_.Overlapped());
  ASSERT_TRUE(port_.SetState(Dcb(9600, 8, 0, 0)));
  SerialTimeouts intervalOnly;
  intervalOnly.ReadIntervalTimeout = 50;
  ASSERT_TRUE(port_.SetTimeouts(intervalOnly));
  SerialTimeouts back;
  ASSERT_TRUE(port_.GetTimeouts(back));
  EXPECT_EQ(back.ReadIntervalTimeout, 50u);
  EXPECT_EQ(back.ReadTotalTimeoutConstant, 0u);

  // The synchronous calls have no place on an overlapped port.
  char buffer[8] = {};
  uint32_t done = 9;
  EXPECT_FALSE(port_.Read(buffer, 1, done));
  EXPECT_EQ(LastErrorCode(), 87u);
  EXPECT_FALSE(port_.Write("a", 1, done));
  EXPECT_EQ(LastErrorCode(), 87u);

  Event event;
  bool timedOut = true;
  ASSERT_TRUE(port_.WriteOverlapped("abc", 3, event, 1000, done, timedOut)) << LastErrorCode();
  EXPECT_EQ(done, 3u);
  EXPECT_FALSE(timedOut);
  EXPECT_TRUE(event.IsSet());
  EXPECT_EQ(peer_->Receive(3, 1000), "abc");

  event.Reset();
  ASSERT_TRUE(peer_->Send("xyz"));
  ASSERT_TRUE(port_.ReadOverlapped(buffer, 3, event, 1000, done, timedOut)) << LastErrorCode();
  EXPECT_EQ(std::string(buffer, done), "xyz");
  EXPECT_FALSE(timedOut);

  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(port_.ReadOverlapped(buffer, 1, event, 200, done, timedOut)) << LastErrorCode();
  EXPECT_TRUE(timedOut);
  EXPECT_EQ(done, 0u);
  EXPECT_GE(ElapsedMs(start), 190);
  EXPECT_LT(ElapsedMs(start), 1000);
  ASSERT_TRUE(peer_->Send("z"));
  ASSERT_TRUE(port_.ReadOverlapped(buffer, 1, event, 1000, done, timedOut));
  EXPECT_EQ(std::string(buffer, done), "z");

  SerialPort synchronous;
  port_.Close();
  ASSERT_TRUE(synchronous.Open(kOverlappedPort));
  EXPECT_FALSE(synchronous.Overlapped());
  EXPECT_FALSE(synchronous.ReadOverlapped(buffer, 1, event, 10, done, timedOut));
  EXPECT_EQ(LastErrorCode(), 87u);
}

// What the posix layer sees of a pseudo-terminal: bytes that come, a write that has left, a
// hang-up; a wait also ends when its event is set by someone else.
TEST_F(SerialPortTest, LineEventsOfAPseudoTerminal) {
  if (kIsWindows) GTEST_SKIP() << "the line events of a port under Wine are Wine's own";
  peer_ = std::make_unique<SerialPeer>(kEventsPort);
  ASSERT_TRUE(peer_->Ready()) << peer_->Error();
  ASSERT_TRUE(port_.Open(kEventsPort, true)) << LastErrorCode();
  ASSERT_TRUE(peer_->Send("old"));
  ASSERT_EQ(WaitForInput(3), 3u);
  // Only what comes after the mask is set is news.
  ASSERT_TRUE(port_.SetEventMask(kEvRxChar | kEvTxEmpty));
  Event event;
  uint32_t mask = 7;
  EXPECT_FALSE(port_.StartEventWait(event, mask));
  EXPECT_EQ(LastErrorCode(), 997u);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(port_.FinishEventWait(event, 50, mask), SerialPort::EventWait::TimedOut);

  std::thread waker([&] {
    test::SleepMs(30);
    event.Set();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port_.FinishEventWait(event, 2000, mask), SerialPort::EventWait::Woken);
  EXPECT_LT(ElapsedMs(start), 1000);
  waker.join();
  EXPECT_FALSE(event.IsSet());

  ASSERT_TRUE(peer_->Send("n"));
  EXPECT_EQ(port_.FinishEventWait(event, 2000, mask), SerialPort::EventWait::Done);
  EXPECT_EQ(mask, kEvRxChar);
  EXPECT_TRUE(event.IsSet());
  event.Reset();
  EXPECT_FALSE(port_.StartEventWait(event, mask));
  EXPECT_EQ(port_.FinishEventWait(event, 50, mask), SerialPort::EventWait::TimedOut);
  port_.CancelEventWait();

  uint32_t done = 0;
  bool timedOut = false;
  ASSERT_TRUE(port_.WriteOverlapped("w", 1, event, 1000, done, timedOut));
  EXPECT_TRUE(port_.StartEventWait(event, mask));
  EXPECT_EQ(mask, kEvTxEmpty);

  EXPECT_FALSE(port_.StartEventWait(event, mask));
  EXPECT_EQ(LastErrorCode(), 997u);
  peer_->HangUp();
  EXPECT_EQ(port_.FinishEventWait(event, 2000, mask), SerialPort::EventWait::Failed);
  EXPECT_EQ(LastErrorCode(), 1167u);
  EXPECT_FALSE(port_.StartEventWait(event, mask));
  EXPECT_EQ(LastErrorCode(), 1167u);
}

TEST(SerialDevicePathTest, NamesThePortAsTheSystemDoes) {
  if (kIsWindows) {
    EXPECT_EQ(SerialDevicePath(5), "\\\\.\\COM5");
    EXPECT_EQ(SerialDevicePath(12), "\\\\.\\COM12");
    return;
  }
  {
    test::ScopedEnvironmentVar unset("OvekSerialPorts", "");
    EXPECT_EQ(SerialDevicePath(1), "/dev/ttyS0");
    EXPECT_EQ(SerialDevicePath(5), "/dev/ttyS4");
  }
  test::ScopedEnvironmentVar folder("OvekSerialPorts", "/run/ports/");
  EXPECT_EQ(SerialDevicePath(12), "/run/ports/com12");
}

}  // namespace
}  // namespace vnkm::platform
