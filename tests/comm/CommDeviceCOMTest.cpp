/*
 * Plays both ends of serial port 90: a peer object acts as the far side while the device under
 * test opens, configures, reads, writes and closes the near side. The process log is as much a
 * result as the return values, so many tests compare exact lines, including hex dumps and the
 * order in which lines appear. A typical test discards the lines written so far, acts on the
 * device, then takes the fresh ones. Failures are checked by error code first and by message text
 * second, and where the system supplies part of the text, just its fixed start is compared.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "comm/CUCommDevCOM.h"
#include "common/LogFixture.h"
#include "common/SerialPeer.h"
#include "platform/Platform.h"
#include "support/cuErrors.h"

namespace vnkm {
namespace {

using test::CountLinesEndingWith;
using test::Ru;
using test::SplitLines;

// 24 characters is the width of a stamp such as "26.12.2026 09:05:07.042 " with its trailing
// space. Some log lines carry these blanks in place of the stamp.
const std::string kBlanks(24, ' ');
// The ten-digit field and its space add 11 characters, so the text of a full line starts at column
// 24 + 11 = 35.
const std::string kNoDelta = kBlanks + "0000000000 ";

class CommDeviceCOM : public test::ProcessLogTest {
 protected:
  static constexpr int kCom = 90;

  // The peer comes first because the port has to exist before a test opens it. The device is left
  // closed, so each test chooses its own settings before opening.
  void SetUp() override {
    test::ProcessLogTest::SetUp();
    peer_ = std::make_unique<test::SerialPeer>(kCom);
    ASSERT_TRUE(peer_->Ready()) << peer_->Error();
    device_ = std::make_unique<TCommDeviceCOM>();
    // Numbers above 1000 name COM ports by their remainder: 1090 is COM90.
    device_->SetPortNumber(1000 + kCom);
  }

  // The device goes before the peer, so that a port still open is closed while its far end exists.
  // The base fixture goes last, since destroying the device still writes to the log.
  void TearDown() override {
    device_.reset();
    peer_.reset();
    test::ProcessLogTest::TearDown();
  }

  // The log lines written since the last call.
  std::vector<std::string> NewLines() {
    // The whole log is split again on each call and the first seen_ lines are skipped. This holds
    // as long as the log just grows; a log cut short in between would put the start of the range
    // past its end.
    auto lines = SplitLines(LogContent());
    std::vector<std::string> fresh(lines.begin() + static_cast<long>(seen_), lines.end());
    seen_ = lines.size();
    return fresh;
  }

  std::unique_ptr<test::SerialPeer> peer_;
  std::unique_ptr<TCommDeviceCOM> device_;
  size_t seen_ = 0;
};

TEST_F(CommDeviceCOM, DefaultsAndTheirLogLines) {
  // Baud rate and data bits are table indexes, not line values: 6 selects 9600 bit/s and 4 selects
  // 8 data bits, as the settings dump after opening shows.
  EXPECT_EQ(device_->BaudRate(), 6);
  EXPECT_EQ(device_->DataBits(), 4);
  EXPECT_EQ(device_->ReadTimeOut(), 1000u);
  EXPECT_EQ(device_->ReadIntervalTimeout(), 100u);
  EXPECT_EQ(device_->WriteTimeOut(), 1000u);
  EXPECT_EQ(device_->InBufferSize(), 4096);
  EXPECT_EQ(device_->MonitorEvents(), kAllEventTypes);
  EXPECT_FALSE(device_->GetDeviceEnabled());
  std::string name;
  device_->GetName(name);
  EXPECT_EQ(name, "COM90");
  auto lines = NewLines();
  // The lines are counted from the end, so anything logged before the device was created does not
  // shift them.
  ASSERT_GE(lines.size(), 4u);
  // The defaults go in without a word; a later change says so, open or not.
  EXPECT_EQ(lines[lines.size() - 4].substr(24), "0000001000 " + Ru("Создание объекта \"COM0\""));
  // 1001 is the number the device starts with and 1090 the one given in SetUp. The creation line
  // still says COM0 because it is written before either is assigned.
  EXPECT_EQ(lines[lines.size() - 3], kNoDelta + "PortNumber := 1001");
  EXPECT_EQ(lines[lines.size() - 2], kNoDelta + "PortNumber := 1090");
  EXPECT_EQ(lines[lines.size() - 1], kNoDelta + Ru("Обновление параметров порта"));
}

TEST_F(CommDeviceCOM, OpeningAppliesTimeoutsAndLineSettings) {
  // Drops the lines from creation and SetUp, so the indexes below start at the opening.
  NewLines();
  device_->Open(false);
  ASSERT_TRUE(device_->GetDeviceEnabled());
  auto lines = NewLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "26.12.2026 09:05:07.042 0000000000 " + Ru("Открываем порт COM90"));
  EXPECT_EQ(lines[1], kBlanks + Ru("Обновление таймаутов: ReadIntervalTimeout = 100, ReadTimeOut = 1000, "
                                   "WriteTimeOut = 1000, WriteTimeOutMultiplier = 0"));
  // 28 bytes: length, 9600 bit/s, binary mode only, XON/XOFF limits of a quarter of 4096, 8N1,
  // DC1 and DC3.
  EXPECT_EQ(lines[2], kNoDelta + "Update DCB: 1C 00 00 00 80 25 00 00 01 00 00 00 00 00 00 04 00 04 08 00 00 "
                                 "11 13 00 00 00 00 00 ");
  // In the dump, multi-byte fields are little-endian: 80 25 00 00 is 0x2580 = 9600, and 00 04 is
  // 0x0400 = 1024, a quarter of the input buffer.
  EXPECT_EQ(device_->DCB().Flags, 1u);
}

TEST_F(CommDeviceCOM, ExchangeIsLoggedAsHexDumps) {
  device_->Open(false);
  NewLines();
  const uint8_t request[] = {0xA5, 0x02, 0x10};
  device_->WriteExact(request, 3);
  EXPECT_EQ(peer_->Receive(3, 500), std::string("\xA5\x02\x10", 3));
  // The explicit length keeps the zero byte; built from the literal alone, the string would end
  // after 0x77.
  peer_->Send(std::string("\x77\x00", 2));
  uint8_t reply[2] = {};
  device_->ReadExact(reply, 2);
  EXPECT_EQ(reply[0], 0x77);
  // The figures are bytes asked for and bytes moved, so 3/3 and 2/2 mark complete transfers.
  EXPECT_EQ(NewLines(), (std::vector<std::string>{kNoDelta + "Write3/3: A5 02 10 ", kNoDelta + "Read2/2: 77 00 "}));
}

TEST_F(CommDeviceCOM, SilentPeerEndsTheReadAtItsTimeOut) {
  device_->SetReadTimeOut(100);
  device_->Open(false);
  NewLines();
  uint8_t reply[4];
  // A plain Read reports a time-out as a count of 0 and does not raise; ReadExact below turns the
  // same silence into an error.
  EXPECT_EQ(device_->Read(reply, 1), 0);
  // Two bytes, then a pause longer than the interval: the read ends early with what came.
  device_->SetReadIntervalTimeout(30);
  device_->SetReadTimeOut(300);
  peer_->Send("\x01\x02");
  EXPECT_EQ(device_->Read(reply, 4), 2);
  try {
    device_->ReadExact(reply, 4);
    FAIL();
  } catch (const EDriverError& e) {
    // The code is a signed value with its top bit set, so it is cast before being compared with
    // the unsigned literal.
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041001u);
    EXPECT_EQ(e.Message(), Ru("Нет связи"));
  }
  auto lines = NewLines();
  EXPECT_EQ(lines[0], kNoDelta + "Read1/0: ");
  EXPECT_EQ(lines[1], kNoDelta + Ru("Обновление параметров порта"));
  // The new interval is applied at once, while the read time-out is still the old 100.
  EXPECT_EQ(lines[2], kBlanks + Ru("Обновление таймаутов: ReadIntervalTimeout = 30, ReadTimeOut = 100, "
                                   "WriteTimeOut = 1000, WriteTimeOutMultiplier = 0"));
  // Index 5, because each of the two time-out changes wrote a pair of lines: 1 and 2 for the
  // interval, 3 and 4 for the read time-out.
  EXPECT_EQ(lines[5], kNoDelta + "Read4/2: 01 02 ");
}

TEST_F(CommDeviceCOM, SameTimeOutTwiceUpdatesOnce) {
  device_->Open(false);
  NewLines();
  device_->SetReadTimeOut(3000);
  device_->SetReadTimeOut(3000);
  // One effective change writes two lines, the parameter update and the time-out update. Had the
  // repeated value been applied again, there would be four.
  EXPECT_EQ(NewLines().size(), 2u);
}

TEST_F(CommDeviceCOM, PortNumberAndBuffersAreRefusedWhileOpen) {
  device_->Open(false);
  // The unary plus turns each lambda into a plain function pointer, giving the list the single
  // element type it needs.
  for (auto change : {+[](TCommDeviceCOM& d) { d.SetPortNumber(1091); },
                      +[](TCommDeviceCOM& d) { d.SetInBufferSize(100); },
                      +[](TCommDeviceCOM& d) { d.SetMonitorEvents(0); },
                      +[](TCommDeviceCOM& d) { d.Open(false); }}) {
    try {
      change(*device_);
      ADD_FAILURE() << "accepted";
    } catch (const EDriverError& e) {
      EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041003u);
      EXPECT_EQ(e.Message(), Ru("Порт недоступен"));
    }
  }
  EXPECT_EQ(device_->PortNumber(), 1090);
  EXPECT_EQ(device_->InBufferSize(), 4096);
  // The assignment is logged before it is refused, so the line is present although the number
  // stays 1090.
  EXPECT_EQ(CountLinesEndingWith(LogContent(), "PortNumber := 1091"), 1);
  EXPECT_TRUE(device_->GetDeviceEnabled());
}

TEST_F(CommDeviceCOM, LineSettingsWaitForTheOpening) {
  device_->SetParity(2);  // even: stored, the port is closed
  EXPECT_EQ(CountLinesEndingWith(LogContent(), "Update DCB: "), 0);
  device_->Open(false);
  EXPECT_EQ(device_->DCB().Parity, 2);
  // Compared with the default dump, one byte differs: the 02 after the data bits 08 is the parity
  // stored before opening. A count of 1 shows that opening applied it once.
  EXPECT_EQ(CountLinesEndingWith(LogContent(),
                                 "Update DCB: 1C 00 00 00 80 25 00 00 01 00 00 00 00 00 00 04 00 04 08 02 00 "
                                 "11 13 00 00 00 00 00 "),
            1);
}

TEST_F(CommDeviceCOM, LineSettingsApplyWhileOpen) {
  device_->Open(false);
  // The argument is again an index into the rate table; entry 12 is 115200.
  device_->SetBaudRate(12);
  EXPECT_EQ(device_->DCB().BaudRate, 115200u);
  device_->EventChars().SetXonChar(0x21);
  EXPECT_EQ(device_->DCB().XonChar, 0x21);

  // The absent RTS option clears the RTS bit that the CTS option set. Wine's serial driver
  // refuses CTS flow without RTS handshaking, which the line then reports as error 3.
  try {
    device_->SetOptions(SetOf(coCTS));
  } catch (const EDriverError& e) {
    EXPECT_TRUE(platform::kIsWindows) << e.Message();
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041003u);
    EXPECT_EQ(e.Message().rfind(Ru("Невозможно установить параметры порта: "), 0), 0u);
  }
  // Starting from 0x0001, the CTS option sets 0x1004 and the missing RTS option then clears
  // 0x1000, leaving 0x0005. The stored flags are the same whether or not the driver accepted them.
  EXPECT_EQ(device_->DCB().Flags, 0x0005u);
  EXPECT_EQ(device_->FlowControl(), fcCTS);
  device_->SetOptions(0);
  EXPECT_EQ(device_->DCB().Flags, 0x0001u);

  // Wine on a pseudo-terminal refuses every change after the first one with parity on.
  device_->SetParity(3);
  EXPECT_EQ(device_->DCB().Parity, 3);
  if (platform::kIsWindows) return;
  device_->SetParity(4);
  EXPECT_EQ(device_->DCB().Parity, 4);
}

// Covers two failures that callers must tell apart: a port that does not exist gives error 3 with
// the system's reason, a port already open gives its own code with a fixed text.
TEST_F(CommDeviceCOM, MissingAndHeldPorts) {
  TCommDeviceCOM missing;
  missing.SetPortNumber(1099);
  try {
    missing.Open(false);
    FAIL();
  } catch (const EDriverError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041003u);
    const std::string prefix = Ru("Порт недоступен (System Error.  Code: 2.\r\n");
    // rfind with position 0 is a starts-with test. The system's wording follows the prefix and
    // varies, so beyond it just the closing bracket is checked.
    EXPECT_EQ(e.Message().rfind(prefix, 0), 0u) << e.Message();
    EXPECT_EQ(e.Message().back(), ')');
  }
  EXPECT_FALSE(missing.GetDeviceEnabled());

  device_->Open(false);
  TCommDeviceCOM second;
  second.SetPortNumber(1000 + kCom);
  try {
    second.Open(false);
    FAIL();
  } catch (const EDriverError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x8004100Eu);
    EXPECT_EQ(e.Message(), Ru("Порт занят"));
  }
  EXPECT_FALSE(second.GetDeviceEnabled());
}

// The open error as a user without privileges meets it: a port in use is busy, a port the user
// may not open is unavailable, with the system's reason.
TEST_F(CommDeviceCOM, PortInUseIsBusyAndAShutPortIsUnavailable) {
  const struct {
    const char* what;
    unsigned mode;
    bool held;
    uint32_t code;
    std::string text;  // the whole message, or its start before the system's text
  } cases[] = {
      {"held by another program", 0666, true, 0x8004100Eu, Ru("Порт занят")},
      {"shut to the user", 0, false, 0x80041003u, Ru("Порт недоступен (System Error.  Code: 5.\r\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.held) device_->Open(false);
    TCommDeviceCOM other;
    other.SetPortNumber(1000 + kCom);
    bool raised = false;
    bool arranged = peer_->AsUnprivilegedUser(c.mode, [&] {
      try {
        other.Open(false);
      } catch (const EDriverError& e) {
        raised = true;
        EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), c.code);
        if (c.code == 0x8004100Eu) {
          EXPECT_EQ(e.Message(), c.text);
        } else {
          EXPECT_EQ(e.Message().rfind(c.text, 0), 0u) << e.Message();
          EXPECT_EQ(e.Message().back(), ')');
          // The prefix plus the closing bracket alone would be an empty reason, hence more than
          // one extra character.
          EXPECT_GT(e.Message().size(), c.text.size() + 1) << "no reason given";
        }
      }
    });
    // Checked before raised, which means nothing if the attempt could not be set up.
    if (!arranged) GTEST_SKIP() << "no unprivileged user to be here";
    EXPECT_TRUE(raised);
    EXPECT_FALSE(other.GetDeviceEnabled());
    // Frees the port for the next case: were it still held, the second case could meet a busy port
    // instead of a denied one.
    device_->Close();
  }
}

TEST_F(CommDeviceCOM, PurgesNeverRaiseAndDropPendingInput) {
  // These three run on a closed port: they return normally and still write their log lines.
  device_->PurgeInOut();
  device_->PurgeIn();
  device_->PurgeOut();
  device_->SetReadTimeOut(50);
  device_->Open(false);
  peer_->Send("\x10\x20");
  // Let the bytes reach the port's queue before they are dropped.
  for (int i = 0; i < 100 && device_->InQueue() < 2; ++i) test::SleepMs(5);
  // Proves that both bytes had arrived; otherwise the empty read after the purge would show
  // nothing.
  EXPECT_EQ(device_->InQueue(), 2);
  device_->PurgeIn();
  uint8_t byte;
  EXPECT_EQ(device_->Read(&byte, 1), 0);
  // One from the closed port and one from the open one. The match is on the end of the line, so
  // PurgeInOut is not counted here.
  EXPECT_EQ(CountLinesEndingWith(LogContent(), " PurgeIn"), 2);
  EXPECT_EQ(CountLinesEndingWith(LogContent(), " PurgeInOut"), 1);
  EXPECT_EQ(CountLinesEndingWith(LogContent(), " PurgeOut"), 1);
}

TEST_F(CommDeviceCOM, WriteToALineThatWentAwayIsADeviceError) {
  device_->Open(false);
  peer_->HangUp();
  const uint8_t request[] = {0x01};
  try {
    device_->WriteExact(request, 1);
    FAIL() << "written";
  } catch (const EComPortDeviceError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041001u);
    EXPECT_EQ(e.Message().rfind(Ru("Нет связи. Ошибка записи в порт: "), 0), 0u) << e.Message();
  }
  EXPECT_TRUE(device_->GetDeviceEnabled());  // the port stays open
  // The failed attempt is logged too, with 0 of 1 bytes written and the byte that was meant to go.
  EXPECT_EQ(CountLinesEndingWith(LogContent(), "Write1/0: 01 "), 1);
}

// The write waits for its bytes to leave, within the write time-out; bytes that cannot leave make
// the exact write fail as no connection, not a success and not a wait past the time-out.
TEST_F(CommDeviceCOM, WriteThatCannotLeaveIsNoConnectionAtTheWriteTimeOut) {
  // Kept short because the test waits it out in full. The elapsed time must fall between 190 ms, a
  // little slack for timer rounding, and 600 ms.
  device_->SetWriteTimeOut(200);
  device_->Open(false);
  NewLines();
  // The far end reads nothing, so the line's queues fill.
  const std::vector<uint8_t> frame(256 * 1024, 0x55);
  auto start = std::chrono::steady_clock::now();
  try {
    device_->WriteExact(frame.data(), static_cast<int32_t>(frame.size()));
    FAIL() << "written";
  } catch (const EDriverError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041001u);
    EXPECT_EQ(e.Message(), Ru("Нет связи"));
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(elapsed.count(), 190);
  EXPECT_LT(elapsed.count(), 200 + 400);
  auto lines = NewLines();
  // The attempt with what went, then the error.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind(kNoDelta + "Write262144/", 0), 0u) << lines[0].substr(0, 60);
  // Some bytes may have left, but not all 262144, or the write would have had nothing to wait for.
  EXPECT_EQ(lines[0].find(kNoDelta + "Write262144/262144:"), std::string::npos);
  // Skips the 24-character stamp and the 11-character field after it.
  EXPECT_EQ(lines[1].substr(35), Ru("Исключение Нет связи"));
  EXPECT_TRUE(device_->GetDeviceEnabled());
}

TEST_F(CommDeviceCOM, DestroyingAnOpenDeviceClosesItFirst) {
  device_->Open(false);
  NewLines();
  device_.reset();
  auto lines = NewLines();
  // The log belongs to the fixture, so it can still be read after the device is gone. The closing
  // line has to come before the destruction lines.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "26.12.2026 09:05:07.042 0000000000 " + Ru("Закрываем порт COM90"));
  EXPECT_EQ(lines[1], kNoDelta + "Comm.Destroy...");
  EXPECT_EQ(lines[5], "26.12.2026 09:05:07.042 0000000000 " + Ru("Объект \"COM90\" разрушен"));
}

}  // namespace
}  // namespace vnkm
