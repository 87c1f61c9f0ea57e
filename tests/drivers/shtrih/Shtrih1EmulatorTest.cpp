// The emulated first-generation Штрих-Принт scale on its own, before any driver: the driver's side
// is played with raw bytes, over a serial port and over a UDP socket on loopback, and every reply
// and what the scale keeps are checked byte for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "drivers/shtrih/ShtrihRawTest.h"
#include "emulators/shtrih/Shtrih1Emulator.h"
#include "platform/File.h"
#include "platform/Platform.h"
#include "platform/SerialPort.h"
#include "platform/Socket.h"

namespace vnkm {
namespace {

using namespace shtrihtest;
using emu::Shtrih1Emulator;
using Line = Shtrih1Emulator::Line;

constexpr int kCom = 60;

// PLU 1, item code 1, blank names, the rest zero.
const std::string kRecord1 = H("01 00 01 00 00 00") + std::string(56, ' ') + std::string(13, '\0') +
                             std::string(4, ' ') + std::string(3, '\0');

using Shtrih1Test = shtrihtest::ShtrihRawTest<Shtrih1Emulator, kCom>;

// The worked examples of the clear-status poll, which carries no password, and a weight: the
// serial frames with their check byte, the datagrams without, and the reply that starts with 03.
TEST_F(Shtrih1Test, FramesAsTheWorkedExamples) {
  for (Line line : {Line::Serial, Line::Udp}) {
    SCOPED_TRACE(line == Line::Serial ? "serial" : "UDP");
    ASSERT_NO_FATAL_FAILURE(Start(line));
    scale_->SetWeight(1500, 100, 150, 0x98);
    if (line == Line::Serial) {
      EXPECT_EQ(Exchange(H("02 01 12 13")), "06 02 05 12 00 00 00 00 17");
      EXPECT_EQ(Exchange(H("02 05 39 37 32 35 31 3D")), "06 02 0D 39 98 DC 05 64 00 00 00 96 00 00 00 00 87");
    } else {
      EXPECT_EQ(Exchange(H("02 01 12")), "02 05 12 00 00 00 00");
      EXPECT_EQ(Exchange(H("02 05 39 37 32 35 31")), "02 0D 39 98 DC 05 64 00 00 00 96 00 00 00 00");
      scale_->SetAcknowledged(true);
      EXPECT_EQ(Exchange(H("02 01 12")), "03 05 12 00 00 00 00");
      SendDatagram(H("06"));
    }
    EXPECT_EQ(Quiet(), "");
    auto taken = scale_->Commands();
    ASSERT_GE(taken.size(), 2u);
    EXPECT_EQ(taken[0].command, 0x12);
    EXPECT_EQ(taken[0].data, "");
    EXPECT_EQ(taken[1].command, 0x39);
    EXPECT_EQ(taken[1].data, kPassword);
    EXPECT_EQ(scale_->Acknowledgements(), line == Line::Serial ? "" : "\x06");
    TearDown();
  }
}

class Shtrih1LineTest : public Shtrih1Test, public testing::WithParamInterface<Line> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start(GetParam())); }
};

// Every command of the set, each field at its limits, and what the scale refuses with its code:
// the second generation's totals, clock and batch commands are unknown to it.
TEST_P(Shtrih1LineTest, AnswersEachCommand) {
  scale_->SetRawPlu(kRecord1);
  struct {
    const char* what;
    std::string body;   // the command and its data
    std::string reply;  // echo, error byte, data
  } cases[] = {
      {"capacity", H("D0") + kPassword, "D0 00 A0 0F"},
      {"message lines", H("D2") + kPassword, "D2 00 08"},
      {"write PLU 4000", H("57") + kPassword + kRecord4000, "57 00"},
      {"read PLU 4000", H("58") + kPassword + H("A0 0F"), "58 00 " + Hex(kRecord4000.substr(2))},
      {"write PLU 4001", H("57") + kPassword + H("A1 0F") + kRecord4000.substr(2), "57 80"},
      {"write PLU 0", H("57") + kPassword + H("00 00") + kRecord4000.substr(2), "57 80"},
      {"read PLU 4001", H("58") + kPassword + H("A1 0F"), "58 80"},
      {"read PLU 0", H("58") + kPassword + H("00 00"), "58 80"},
      {"read an empty PLU", H("58") + kPassword + H("02 00"), "58 8C"},
      {"delete PLU 1", H("54") + kPassword + H("01 00"), "54 00"},
      {"read it", H("58") + kPassword + H("01 00"), "58 8C"},
      {"delete PLU 4001", H("54") + kPassword + H("A1 0F"), "54 80"},
      {"message 65535, line 1", H("52") + kPassword + H("FF FF 01") + std::string(50, 'M'), "52 00"},
      {"message 7, line 8", H("52") + kPassword + H("07 00 08") + Blanks("\xCF\xF0\xE8\xE2\xE5\xF2", 50), "52 00"},
      {"message 7, line 9", H("52") + kPassword + H("07 00 09") + std::string(50, ' '), "52 81"},
      {"message 7, line 0", H("52") + kPassword + H("07 00 00") + std::string(50, ' '), "52 81"},
      {"message 0", H("52") + kPassword + H("00 00 01") + std::string(50, ' '), "52 87"},
      {"a message line of 49", H("52") + kPassword + H("07 00 01") + std::string(49, ' '), "52 79"},
      {"PLU totals", H("60") + kPassword + H("01 00"), "60 78"},
      {"clear all totals", H("19") + kPassword, "19 78"},
      {"batch mode", H("56") + kPassword + H("01"), "56 78"},
      {"batch packet", H("55") + kPassword + H("01") + kRecord1, "55 78"},
      {"date", H("22") + kPassword + H("01 01 18"), "22 78"},
      {"time", H("21") + kPassword + H("08 00 00"), "21 78"},
      {"a wrong password", H("D0 37 32 35 30"), "D0 7A"},
      {"no password", H("D0 37 32"), "D0 79"},
      {"a read without its PLU", H("58") + kPassword + H("01"), "58 79"},
      {"a write a byte short", H("57") + kPassword + kRecord4000.substr(0, 81), "57 79"},
      {"a poll with data", H("12 00"), "12 79"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Ask(c.body), c.reply);
  }
  EXPECT_EQ(Quiet(), "");
  EXPECT_EQ(scale_->Plu(4000), Goods4000());
  ASSERT_TRUE(scale_->RawPlu(4000));
  EXPECT_EQ(Hex(*scale_->RawPlu(4000)), Hex(kRecord4000));
  EXPECT_FALSE(scale_->RawPlu(1));
  EXPECT_EQ(scale_->PluCount(), 1u);
  EXPECT_EQ(scale_->MessageLine(65535, 1), std::string(50, 'M'));
  EXPECT_EQ(scale_->MessageLine(7, 8), Blanks("\xCF\xF0\xE8\xE2\xE5\xF2", 50));
  EXPECT_FALSE(scale_->MessageLine(7, 9));
  EXPECT_FALSE(scale_->MessageLine(7, 1));
  EXPECT_EQ(scale_->MessageCount(), 2u);
  EXPECT_EQ(scale_->Commands().size(), std::size(cases));
  EXPECT_EQ(scale_->Commands().back().error, 0x79);
}

// The values the scale was set to: capacity, message lines (0: none), field limits, password.
TEST_P(Shtrih1LineTest, TakesWhatItWasSetTo) {
  scale_->SetCapacity(4);
  scale_->SetMessageLines(0);
  Shtrih1Emulator::Limits limits;
  limits.price = 99999;
  scale_->SetLimits(limits);
  Goods g = Goods4000();
  g.plu = 4;
  g.price = 99999;
  EXPECT_EQ(Command(0xD0), "D0 00 04 00");
  EXPECT_EQ(Command(0xD2), "D2 00 00");
  EXPECT_EQ(Command(0x52, H("01 00 01") + std::string(50, ' ')), "52 81");
  EXPECT_EQ(Command(0x57, emu::shtrih::EncodeRecord(g)), "57 00");
  g.price = 100000;
  EXPECT_EQ(Command(0x57, emu::shtrih::EncodeRecord(g)), "57 83");
  g.plu = 5;
  EXPECT_EQ(Command(0x57, emu::shtrih::EncodeRecord(g)), "57 80");
  EXPECT_EQ(Command(0x54, H("05 00")), "54 80");
  ASSERT_TRUE(scale_->Plu(4));
  EXPECT_EQ(scale_->Plu(4)->price, 99999u);

  scale_->SetPassword("12");
  EXPECT_EQ(Command(0xD0), "D0 7A");
  EXPECT_EQ(Ask(H("D0 31 32 20 20")), "D0 00 04 00");
  scale_->SetPassword("98765");
  EXPECT_EQ(Ask(H("D0 39 38 37 36")), "D0 00 04 00");
}

// The weight comes with its data when the scale's error byte is 00, 98 or 99; any other code
// comes alone.
TEST_P(Shtrih1LineTest, WeightWithItsErrorByte) {
  struct {
    int16_t grams;
    uint32_t unit, total;
    uint8_t error;
    std::string reply;
  } cases[] = {
      {32767, 0, 0, 0x00, "39 00 FF 7F 00 00 00 00 00 00 00 00 00"},
      {-32768, 1, 2, 0x98, "39 98 00 80 01 00 00 00 02 00 00 00 00"},
      {-1, 0xFFFFFFFF, 0xFFFFFFFF, 0x99, "39 99 FF FF FF FF FF FF FF FF FF FF 00"},
      {1500, 100, 150, 0x96, "39 96"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    scale_->SetWeight(c.grams, c.unit, c.total, c.error);
    EXPECT_EQ(Command(0x39), c.reply);
  }
}

// A clear is busy for the polls set, refuses other commands meanwhile but the weight, and
// empties the goods base when it ends; a failed one shows bit 3 and leaves the base as it was.
TEST_P(Shtrih1LineTest, ClearsOverStatusPolls) {
  const std::string poll = H("12");
  scale_->SetRawPlu(kRecord1);
  EXPECT_EQ(Command(0x18), "18 00");
  EXPECT_TRUE(scale_->Clearing());
  EXPECT_EQ(Command(0x58, H("01 00")), "58 7B");
  EXPECT_EQ(Command(0x18), "18 7B");
  EXPECT_EQ(Command(0x39), "39 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(Ask(poll), "12 00 00 00 01");
  EXPECT_EQ(Ask(poll), "12 00 00 00 01");
  EXPECT_EQ(scale_->PluCount(), 1u);
  EXPECT_EQ(Ask(poll), "12 00 00 00 00");
  EXPECT_FALSE(scale_->Clearing());
  EXPECT_EQ(scale_->PluCount(), 0u);

  scale_->SetRawPlu(kRecord1);
  scale_->SetClearPolls(0);
  scale_->FailNextClear();
  EXPECT_EQ(Command(0x18), "18 00");
  EXPECT_EQ(Ask(poll), "12 00 00 00 08");
  EXPECT_EQ(scale_->PluCount(), 1u);

  // One that never ends, until the test lets it.
  scale_->SetClearPolls(-1);
  EXPECT_EQ(Command(0x18), "18 00");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Ask(poll), "12 00 00 00 01");
  scale_->SetClearPolls(0);
  EXPECT_EQ(Ask(poll), "12 00 00 00 00");
  EXPECT_EQ(scale_->PluCount(), 0u);
}

// Injected device errors: each command of the request answered with the code and not carried
// out, its retries too, and the next one carried out.
TEST_P(Shtrih1LineTest, InjectedDeviceErrors) {
  scale_->FailNext("write", 0x83, 2);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Command(0x57, kRecord1), "57 83");
  EXPECT_FALSE(scale_->RawPlu(1));
  EXPECT_EQ(Command(0x57, kRecord1), "57 00");
  ASSERT_TRUE(scale_->RawPlu(1));
  EXPECT_EQ(Hex(*scale_->RawPlu(1)), Hex(kRecord1));
  auto taken = scale_->Commands();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].error, 0x83);
  EXPECT_EQ(taken[2].error, 0x00);
}

TEST_P(Shtrih1LineTest, DescribesWhatTheScaleHolds) {
  scale_->SetPlu(Goods4000());
  EXPECT_EQ(Command(0x52, H("07 00 02") + Blanks("\xCF\xF0\xE8\xE2\xE5\xF2", 50)), "52 00");
  EXPECT_EQ(scale_->Describe(),
            std::string("Штрих-Принт, first generation (") + (GetParam() == Line::Serial ? "RS-232" : "UDP") +
                "): capacity 4000, message lines 8\n"
                "PLU memory: 1 record(s)\n"
                "  PLU  4000  item 4294967295  price 123.45  tare 100 g  shelf life 999  group 65535  message 7  "
                "flags 80\n"
                "             \"Сыр\" / \"ABCDEFGHIJKLMNOPQRSTUVWXYZ01\"\n"
                "Messages: 1\n"
                "  message 7\n"
                "    2: \"Привет\"\n");
}

INSTANTIATE_TEST_SUITE_P(Lines, Shtrih1LineTest, testing::Values(Line::Serial, Line::Udp),
                         [](const testing::TestParamInfo<Line>& info) {
                           return info.param == Line::Serial ? "Serial" : "Udp";
                         });

class Shtrih1SerialTest : public Shtrih1Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start(Line::Serial)); }
  const std::string kPollFrame = H("02 01 12 13");
  const std::string kPollReply = "02 05 12 00 00 00 00 17";
};

// The ready check and the held reply: an ENQ is 15 (ready) while nothing is held, and 06 with the
// reply again while the driver has not taken it; a 15 keeps it held, the driver's 06 ends that, and
// a new frame drops it. A frame with a wrong check is answered 15 and not carried out.
TEST_F(Shtrih1SerialTest, HoldsItsReplyUntilTheDriversAck) {
  ASSERT_TRUE(Send(H("05")));
  EXPECT_EQ(Hex(Receive(1)), "15");
  ASSERT_TRUE(Send(H("02 01 12 12")));
  EXPECT_EQ(Hex(Receive(1)), "15");
  EXPECT_EQ(Quiet(), "");
  EXPECT_TRUE(scale_->Commands().empty());

  ASSERT_TRUE(Send(kPollFrame));
  EXPECT_EQ(Hex(Receive(9)), "06 " + kPollReply);
  ASSERT_TRUE(Send(H("15 05")));
  EXPECT_EQ(Hex(Receive(9)), "06 " + kPollReply);
  ASSERT_TRUE(Send(H("05")));
  EXPECT_EQ(Hex(Receive(9)), "06 " + kPollReply);
  ASSERT_TRUE(Send(H("06 05")));
  EXPECT_EQ(Hex(Receive(1)), "15");

  ASSERT_TRUE(Send(kPollFrame));
  EXPECT_EQ(Hex(Receive(9)), "06 " + kPollReply);
  EXPECT_EQ(Exchange(H("02 05 D2 37 32 35 31 D6")), "06 02 03 D2 00 08 D9");
  ASSERT_TRUE(Send(H("05")));
  EXPECT_EQ(Hex(Receive(1)), "15");
  EXPECT_EQ(Quiet(), "");
  EXPECT_EQ(scale_->Commands().size(), 3u);
}

// A reply with a wrong check byte and the driver's recovery (15, ENQ, the reply again); a scale
// that forgot its reply answers that ENQ 15. Both sends of a frame refused; a lost 06.
TEST_F(Shtrih1SerialTest, RecoveryRefusalsAndLostAck) {
  scale_->AddFault({"poll", "reply", emu::FaultKind::Wrong, {}});
  ASSERT_TRUE(Send(kPollFrame));
  EXPECT_EQ(Hex(Receive(9)), "06 02 05 12 00 00 00 00 16");
  ASSERT_TRUE(Send(H("15 05")));
  EXPECT_EQ(Hex(Receive(9)), "06 " + kPollReply);
  ASSERT_TRUE(Send(H("06")));

  scale_->AddFault({"poll", "reply", emu::FaultKind::Wrong, {}});
  scale_->ForgetReply("poll");
  ASSERT_TRUE(Send(kPollFrame));
  EXPECT_EQ(Hex(Receive(9)), "06 02 05 12 00 00 00 00 16");
  ASSERT_TRUE(Send(H("15 05")));
  EXPECT_EQ(Hex(Receive(1)), "15");
  EXPECT_EQ(Quiet(), "");

  scale_->RefuseFrames(2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(Send(kPollFrame));
    EXPECT_EQ(Hex(Receive(1)), "15");
  }
  EXPECT_EQ(Quiet(), "");
  EXPECT_EQ(scale_->Commands().size(), 2u);
  EXPECT_EQ(Exchange(kPollFrame), "06 " + kPollReply);

  scale_->LoseAck("poll");
  ASSERT_TRUE(Send(kPollFrame));
  EXPECT_EQ(Hex(Receive(9, 600)), kPollReply);
  EXPECT_EQ(scale_->Commands().size(), 4u);
}

// Frame faults at each reply point, from a fault script; the next exchange is answered as before.
TEST_F(Shtrih1SerialTest, ScriptFaultsChangeTheReplyAtTheirPoint) {
  struct {
    const char* script;
    std::string send;
    std::string reply;
  } cases[] = {
      {"ack silence", kPollFrame, ""},
      {"poll.ack value 07", kPollFrame, "07 " + kPollReply},
      {"reply short", kPollFrame, "06 02 05 12 00 00 00 00"},
      {"reply garbage", kPollFrame, "06 A7 A0 B7 A5 A5 A5 A5 B2"},
      {"reply gap", kPollFrame, "06 " + kPollReply},
      {"reply value 02 FF 12 00", kPollFrame, "06 02 FF 12 00"},
      {"idle.enq value 06", H("05"), "06"},
      {"idle.enq silence", H("05"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::vector<emu::Fault> faults;
    std::string error;
    ASSERT_TRUE(emu::ParseFaults(c.script, faults, error)) << error;
    scale_->AddFaults(faults);
    ASSERT_TRUE(Send(c.send));
    EXPECT_EQ(Hex(Receive(H(c.reply).size())), c.reply);
    EXPECT_EQ(Quiet(), "");
    EXPECT_EQ(scale_->PendingFaults(), 0u);
    ASSERT_TRUE(Send(H("06")));
    EXPECT_EQ(Exchange(kPollFrame), "06 " + kPollReply);
  }
}

// LEN or echo of the scale's choosing, the check byte to match: another command's echo, replies
// shorter than the weight's layout, and the longest LEN.
TEST_F(Shtrih1SerialTest, ReframedReplies) {
  const std::string weight = H("02 05 39 37 32 35 31 3D");
  scale_->SetWeight(1500, 100, 150);
  scale_->EchoAt("weight", 0x58);
  EXPECT_EQ(Exchange(weight), "06 02 0D 58 00 DC 05 64 00 00 00 96 00 00 00 00 7E");
  struct {
    uint8_t len;
    std::string reply;
  } cases[] = {
      {12, "02 0C 39 00 DC 05 64 00 00 00 96 00 00 00 1E"},
      {1, "02 01 39 38"},
      {0, "02 00 00"},
  };
  for (const auto& c : cases) {
    scale_->ReframeAt("weight", c.len);
    EXPECT_EQ(Exchange(weight), "06 " + c.reply);
  }
  scale_->ReframeAt("weight", 255);
  ASSERT_TRUE(Send(weight));
  std::string frame = Receive(1 + 2 + 255 + 1);
  ASSERT_EQ(frame.size(), 259u);
  EXPECT_EQ(Hex(frame.substr(0, 17)), "06 02 FF 39 00 DC 05 64 00 00 00 96 00 00 00 00 00");
  EXPECT_EQ(frame.substr(17, 241), std::string(241, '\0'));
  EXPECT_EQ(static_cast<uint8_t>(frame.back()), Xor(frame.substr(2, 256)));
  EXPECT_EQ(Quiet(), "");
}

// A late reply comes while the driver sends its next command, which the scale then answers; stale
// bytes go out before the 06; a drop leaves part of a reply and a line that is gone.
TEST_F(Shtrih1SerialTest, LateStaleAndDroppedReplies) {
  scale_->LateAt("weight", "reply", 400);
  ASSERT_TRUE(Send(H("02 05 39 37 32 35 31 3D")));
  EXPECT_EQ(Hex(Receive(1)), "06");
  EXPECT_EQ(Quiet(), "");
  ASSERT_TRUE(Send(H("02 05 D2 37 32 35 31 D6")));
  auto start = Clock::now();
  EXPECT_EQ(Hex(Receive(16 + 7)), "02 0D 39 00 00 00 00 00 00 00 00 00 00 00 00 34 06 02 03 D2 00 08 D9");
  EXPECT_GE(MsSince(start), 150);

  scale_->StaleAt("poll", "ack", H("02 03 D2 00 08 D9"));
  ASSERT_TRUE(Send(kPollFrame));
  EXPECT_EQ(Hex(Receive(15)), "02 03 D2 00 08 D9 06 " + kPollReply);
  ASSERT_TRUE(Send(H("06")));

  scale_->DropAt("read", "reply", 20);
  scale_->SetRawPlu(kRecord1);
  ASSERT_TRUE(Send(H("02 07 58 37 32 35 31 01 00 5F")));
  std::string got = Receive(200, 600);
  EXPECT_EQ(Hex(got.substr(0, 4)), "06 02 52 58");
  EXPECT_EQ(got.size(), 21u);
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_FALSE(Send(kPollFrame) && Receive(1, 300) == "\x06");
}

class Shtrih1UdpTest : public Shtrih1Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start(Line::Udp)); }
  const std::string kPoll = H("02 01 12");
  const std::string kPollReply = "02 05 12 00 00 00 00";
  const std::string kWeight = H("02 05 39 37 32 35 31");
};

// The status: 06 when ready, 15 while clearing; a scale held by another host answers 0B and then
// that host's address in a datagram of its own, to the status and to a command alike.
TEST_F(Shtrih1UdpTest, StatusAndTheHostThatHoldsTheScale) {
  EXPECT_EQ(Exchange(H("05")), "06");
  scale_->SetClearPolls(1);
  EXPECT_EQ(Exchange(H("02 05 18 37 32 35 31")), "02 02 18 00");
  EXPECT_EQ(Exchange(H("05")), "15");
  EXPECT_EQ(Exchange(kPoll), "02 05 12 00 00 00 01");
  EXPECT_EQ(Exchange(kPoll), kPollReply);
  EXPECT_EQ(Exchange(H("05")), "06");

  scale_->SetHeldBy("192.168.1.5", 5000);
  for (const std::string& request : {H("05"), kWeight}) {
    SendDatagram(request);
    EXPECT_EQ(Hex(ReceiveDatagram()), "0B");
    EXPECT_EQ(Hex(ReceiveDatagram()), "A8 C0 05 01 88 13");
  }
  scale_->SetHeldBy("10.0.0.255", 65535);
  SendDatagram(H("05"));
  EXPECT_EQ(Hex(ReceiveDatagram()), "0B");
  EXPECT_EQ(Hex(ReceiveDatagram()), "00 0A FF 00 FF FF");
  scale_->SetHeldBy("", 0);
  EXPECT_EQ(Exchange(kPoll), kPollReply);
  EXPECT_EQ(Quiet(), "");
  EXPECT_EQ(scale_->Commands().size(), 4u);
}

// Datagrams that are not requests are answered 15 and not carried out; a lone 06 or 15 that
// acknowledges nothing gets no answer.
TEST_F(Shtrih1UdpTest, RefusesWhatIsNotARequest) {
  for (const char* bad : {"02 05 12", "02 00 12", "03 01 12", "02", "02 00", "07"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Exchange(H(bad)), "15");
  }
  for (const char* control : {"06", "15"}) {
    SendDatagram(H(control));
    EXPECT_EQ(Quiet(), "");
  }
  scale_->RefuseFrames(1);
  EXPECT_EQ(Exchange(kPoll), "15");
  EXPECT_EQ(Exchange(kPoll), kPollReply);
  EXPECT_EQ(scale_->Commands().size(), 1u);
}

// Acknowledged mode: each reply starts with 03 and the driver's next datagram acknowledges it (06
// or 15) or does not; a short reply, six bytes with LEN 5, is one the driver answers 15.
TEST_F(Shtrih1UdpTest, AcknowledgedReplies) {
  scale_->SetAcknowledged(true);
  EXPECT_EQ(Exchange(kPoll), "03 05 12 00 00 00 00");
  SendDatagram(H("06"));
  scale_->AddFault({"poll", "reply", emu::FaultKind::Short, {}});
  EXPECT_EQ(Exchange(kPoll), "03 05 12 00 00 00");
  SendDatagram(H("15"));
  EXPECT_EQ(Quiet(), "");
  EXPECT_EQ(Exchange(kPoll), "03 05 12 00 00 00 00");
  scale_->SetAcknowledged(false);
  EXPECT_EQ(Exchange(kPoll), kPollReply);
  SendDatagram(H("06"));
  EXPECT_EQ(Quiet(), "");
  EXPECT_EQ(scale_->Acknowledgements(), H("06 15 00"));
  EXPECT_EQ(scale_->Commands().size(), 4u);
}

// A datagram from another port of this host comes before the scale's reply: a socket connected to
// the scale never sees it; one that takes any sender gets it first.
TEST_F(Shtrih1UdpTest, ForeignDatagram) {
  scale_->SetWeight(1500, 100, 150);
  scale_->ForeignAt("weight", "reply");
  EXPECT_EQ(Exchange(kWeight), "02 0D 39 00 DC 05 64 00 00 00 96 00 00 00 00");
  EXPECT_EQ(Quiet(), "");

  platform::UdpSocket any;
  ASSERT_TRUE(any.Bind("127.0.0.1", 0));
  any.SetReceiveTimeout(kReplyWaitMs);
  scale_->ForeignAt("poll", "reply", H("02 05 12 00 00 00 01"));
  ASSERT_EQ(any.SendTo(kPoll.data(), static_cast<uint32_t>(kPoll.size()), "127.0.0.1", ScalePort()),
            static_cast<int64_t>(kPoll.size()));
  for (const auto& [expected, fromScale] :
       {std::pair<std::string, bool>{"02 05 12 00 00 00 01", false}, {kPollReply, true}}) {
    std::string buffer(64, '\0'), host;
    uint16_t port = 0;
    int64_t n = any.ReceiveFrom(buffer.data(), 64, &host, &port);
    ASSERT_GT(n, 0);
    buffer.resize(static_cast<size_t>(n));
    EXPECT_EQ(Hex(buffer), expected);
    EXPECT_EQ(port == ScalePort(), fromScale) << port;
  }
}

// A late reply arrives while the driver waits for its next command's; a stale datagram comes
// before a reply; a reply split in two datagrams; a dropped one, after which the scale answers
// as before; and a held scale whose address datagram is lost.
TEST_F(Shtrih1UdpTest, LateStaleSplitAndDroppedReplies) {
  scale_->LateAt("weight", "reply", 300);
  SendDatagram(kWeight);
  EXPECT_EQ(Quiet(), "");
  SendDatagram(kPoll);
  EXPECT_EQ(Hex(ReceiveDatagram()), "02 0D 39 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(Hex(ReceiveDatagram()), kPollReply);

  scale_->StaleAt("poll", "reply", H("02 03 D2 00 08"));
  SendDatagram(kPoll);
  EXPECT_EQ(Hex(ReceiveDatagram()), "02 03 D2 00 08");
  EXPECT_EQ(Hex(ReceiveDatagram()), kPollReply);

  scale_->AddFault({"poll", "reply", emu::FaultKind::Gap, {}});
  SendDatagram(kPoll);
  EXPECT_EQ(Hex(ReceiveDatagram()), "02 05 12");
  EXPECT_EQ(Hex(ReceiveDatagram()), "00 00 00 00");

  scale_->SetRawPlu(kRecord1);
  scale_->DropAt("read", "reply", 20);
  EXPECT_EQ(Exchange(H("02 07 58 37 32 35 31 01 00")), Hex(H("02 52 58 00 01 00 00 00") + std::string(12, ' ')));
  EXPECT_EQ(Exchange(kPoll), kPollReply);

  scale_->SetHeldBy("192.168.1.5", 5000);
  scale_->AddFault({"idle", "address", emu::FaultKind::Silence, {}});
  EXPECT_EQ(Exchange(H("05")), "0B");
  EXPECT_EQ(Quiet(), "");
}

}  // namespace
}  // namespace vnkm
