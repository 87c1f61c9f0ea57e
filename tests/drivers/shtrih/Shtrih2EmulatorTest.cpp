// The emulated second-generation Штрих-Принт scale on its own, before any driver: the driver's
// side is played with raw bytes, over a serial port and over a UDP socket on loopback, and every
// reply and what the scale keeps are checked byte for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "drivers/shtrih/ShtrihRawTest.h"
#include "emulators/shtrih/Shtrih2Emulator.h"
#include "platform/File.h"
#include "platform/Platform.h"
#include "platform/SerialPort.h"
#include "platform/Socket.h"

namespace vnkm {
namespace {

using namespace shtrihtest;
using emu::Shtrih2Emulator;
using Line = Shtrih2Emulator::Line;

constexpr int kCom = 240;

// A record of PLU plu with item code plu and a blank name.
std::string Record(uint16_t plu) {
  Goods g;
  g.plu = plu;
  g.itemCode = plu;
  return Shtrih2Emulator::Encode(g);
}

using Shtrih2Test = shtrihtest::ShtrihRawTest<Shtrih2Emulator, kCom>;

// The worked examples: the clear-status poll, which carries no password, and a weight, framed on
// each line with the check byte on the serial one only.
TEST_F(Shtrih2Test, FramesAsTheWorkedExamples) {
  for (Line line : {Line::Serial, Line::Udp}) {
    SCOPED_TRACE(line == Line::Serial ? "serial" : "UDP");
    ASSERT_NO_FATAL_FAILURE(Start(line));
    scale_->SetWeight(-1, 999999, 0xFFFFFFFF);
    if (line == Line::Serial) {
      EXPECT_EQ(Exchange(H("02 01 12 13")), "06 02 05 12 00 00 00 00 17");
      EXPECT_EQ(Exchange(H("02 05 39 37 32 35 31 3D")), "06 02 0D 39 00 FF FF 3F 42 0F 00 FF FF FF FF 00 46");
    } else {
      EXPECT_EQ(Exchange(H("02 01 12")), "02 05 12 00 00 00 00");
      EXPECT_EQ(Exchange(H("02 05 39 37 32 35 31")), "02 0D 39 00 FF FF 3F 42 0F 00 FF FF FF FF 00");
    }
    EXPECT_EQ(Quiet(), "");
    auto taken = scale_->Commands();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].command, 0x12);
    EXPECT_EQ(taken[0].data, "");
    EXPECT_EQ(taken[1].command, 0x39);
    EXPECT_EQ(taken[1].data, kPassword);
    EXPECT_EQ(scale_->Completed(), 2);
    TearDown();
  }
}

class Shtrih2LineTest : public Shtrih2Test, public testing::WithParamInterface<Line> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start(GetParam())); }
};

// Every command of the set, each field at its limits, and what the scale refuses with its code.
TEST_P(Shtrih2LineTest, AnswersEachCommand) {
  scale_->SetCapacity(4000);
  scale_->SetPluTotals(4000, {0xFFFFFFFF, 1500, 65535});
  scale_->SetRawPlu(Record(1));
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
      {"read an empty PLU", H("58") + kPassword + H("02 00"), "58 8C"},
      {"totals of PLU 4000", H("60") + kPassword + H("A0 0F"), "60 00 FF FF FF FF DC 05 00 00 FF FF"},
      {"totals of an unsold PLU", H("60") + kPassword + H("02 00"), "60 00 00 00 00 00 00 00 00 00 00 00"},
      {"totals of PLU 0", H("60") + kPassword + H("00 00"), "60 80"},
      {"delete PLU 1", H("54") + kPassword + H("01 00"), "54 00"},
      {"read it", H("58") + kPassword + H("01 00"), "58 8C"},
      {"delete PLU 4001", H("54") + kPassword + H("A1 0F"), "54 80"},
      {"message 65535, line 1", H("52") + kPassword + H("FF FF 01") + std::string(50, 'M'), "52 00"},
      {"message 7, line 8", H("52") + kPassword + H("07 00 08") + Blanks("\xCF\xF0\xE8\xE2\xE5\xF2", 50), "52 00"},
      {"message 7, line 9", H("52") + kPassword + H("07 00 09") + std::string(50, ' '), "52 81"},
      {"message 7, line 0", H("52") + kPassword + H("07 00 00") + std::string(50, ' '), "52 81"},
      {"message 0", H("52") + kPassword + H("00 00 01") + std::string(50, ' '), "52 87"},
      {"date 29.02.24", H("22") + kPassword + H("1D 02 18"), "22 00"},
      {"date 29.02.23", H("22") + kPassword + H("1D 02 17"), "22 7C"},
      {"date 31.04.24", H("22") + kPassword + H("1F 04 18"), "22 7C"},
      {"date 01.13.24", H("22") + kPassword + H("01 0D 18"), "22 7C"},
      {"date 31.12.99", H("22") + kPassword + H("1F 0C 63"), "22 00"},
      {"year 100", H("22") + kPassword + H("01 01 64"), "22 7C"},
      {"time 24:00:00", H("21") + kPassword + H("18 00 00"), "21 7C"},
      {"time 23:59:59", H("21") + kPassword + H("17 3B 3B"), "21 00"},
      {"time 23:60:00", H("21") + kPassword + H("17 3C 00"), "21 7C"},
      {"load mode 2", H("56") + kPassword + H("02"), "56 7C"},
      {"an unknown command", H("33") + kPassword, "33 78"},
      {"a wrong password", H("D0 37 32 35 30"), "D0 7A"},
      {"no password", H("D0 37 32"), "D0 79"},
      {"a read without its PLU", H("58") + kPassword + H("01"), "58 79"},
      {"a poll with data", H("12 00"), "12 79"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Ask(c.body), c.reply);
  }
  EXPECT_EQ(Quiet(), "");
  EXPECT_EQ(scale_->Plu(4000), Goods4000());
  EXPECT_EQ(Hex(*scale_->RawPlu(4000)), Hex(kRecord4000));
  EXPECT_FALSE(scale_->RawPlu(1));
  EXPECT_EQ(scale_->PluCount(), 1u);
  EXPECT_EQ(scale_->MessageLine(65535, 1), std::string(50, 'M'));
  EXPECT_EQ(scale_->MessageLine(7, 8), Blanks("\xCF\xF0\xE8\xE2\xE5\xF2", 50));
  EXPECT_FALSE(scale_->MessageLine(7, 9));
  EXPECT_EQ(scale_->MessageCount(), 2u);
  EXPECT_EQ(scale_->ClockDate(), (Shtrih2Emulator::Date{31, 12, 99}));
  EXPECT_EQ(scale_->ClockTime(), (Shtrih2Emulator::Time{23, 59, 59}));
  EXPECT_FALSE(scale_->Loading());
  EXPECT_EQ(scale_->Commands().size(), std::size(cases));
  EXPECT_EQ(scale_->Commands().back().error, 0x79);
}

// The weight comes with its data when the scale's error byte is 00, 98 or 99; any other code
// comes alone.
TEST_P(Shtrih2LineTest, WeightWithItsErrorByte) {
  struct {
    int16_t grams;
    uint32_t unit, total;
    uint8_t error;
    std::string reply;
  } cases[] = {
      {32767, 0, 0, 0x00, "39 00 FF 7F 00 00 00 00 00 00 00 00 00"},
      {-32768, 1, 2, 0x98, "39 98 00 80 01 00 00 00 02 00 00 00 00"},
      {1500, 0xFFFFFFFF, 0xFFFFFFFF, 0x99, "39 99 DC 05 FF FF FF FF FF FF FF FF 00"},
      {1500, 100, 150, 0x96, "39 96"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    scale_->SetWeight(c.grams, c.unit, c.total, c.error);
    EXPECT_EQ(Command(0x39), c.reply);
  }
}

// The PLU record both ways: the emulator's codec against the record's literal bytes.
TEST(Shtrih2Record, CodecFollowsTheLayout) {
  EXPECT_EQ(Hex(Shtrih2Emulator::Encode(Goods4000())), Hex(kRecord4000));
  EXPECT_EQ(Shtrih2Emulator::Decode(kRecord4000), Goods4000());
  // Names are cut or blank-padded to their fields; the decoder keeps the field as it is.
  Goods g;
  g.plu = 1;
  g.name1 = std::string(30, 'N');
  g.name2 = "abc";
  std::string r = Shtrih2Emulator::Encode(g);
  ASSERT_EQ(r.size(), 82u);
  EXPECT_EQ(r.substr(6, 28), std::string(28, 'N'));
  EXPECT_EQ(r.substr(34, 28), Blanks("abc", 28));
  EXPECT_EQ(Shtrih2Emulator::Decode(r).name2, Blanks("abc", 28));
}

// A password shorter than four characters is blank-padded; the old one is refused then.
TEST_P(Shtrih2LineTest, PasswordIsFourBytes) {
  scale_->SetPassword("12");
  EXPECT_EQ(Command(0xD0), "D0 7A");
  EXPECT_EQ(Ask(H("D0 31 32 20 20")), "D0 00 A0 0F");
  scale_->SetPassword("98765");
  EXPECT_EQ(Ask(H("D0 39 38 37 36")), "D0 00 A0 0F");
  EXPECT_EQ(Ask(H("D0 39 38 37 35")), "D0 7A");
}

// A batch: packets of one to three records between 56 01 and 56 00, each at its exact length. A
// refused record stops its packet there, with its PLU in the reply.
TEST_P(Shtrih2LineTest, LoadsBatches) {
  EXPECT_EQ(Command(0x55, H("01") + Record(1)), "55 7B");
  EXPECT_EQ(Command(0x56, H("01")), "56 00");
  EXPECT_TRUE(scale_->Loading());
  std::string three = H("03") + Record(1) + Record(2) + Record(3);
  ASSERT_EQ(kPassword.size() + three.size(), 251u);
  EXPECT_EQ(Command(0x55, three), "55 00");
  EXPECT_EQ(Command(0x55, H("01") + Record(4)), "55 00");
  EXPECT_EQ(Command(0x55, H("04") + Record(5) + Record(6) + Record(7)), "55 7C");
  EXPECT_EQ(Command(0x55, H("00")), "55 7C");
  EXPECT_EQ(Command(0x55, H("02") + Record(5)), "55 79");
  EXPECT_EQ(Command(0x55), "55 79");
  scale_->SetCapacity(1000);
  EXPECT_EQ(Command(0x55, H("03") + Record(5) + Record(1234) + Record(6)), "55 80 D2 04");
  EXPECT_EQ(Command(0x56, H("00")), "56 00");
  EXPECT_FALSE(scale_->Loading());
  EXPECT_EQ(Command(0x55, H("01") + Record(7)), "55 7B");
  EXPECT_EQ(scale_->PluCount(), 5u);
  for (uint16_t plu : {1, 2, 3, 4, 5}) EXPECT_EQ(Hex(*scale_->RawPlu(plu)), Hex(Record(plu))) << plu;
  EXPECT_FALSE(scale_->RawPlu(6));
}

// The field limits a test sets are refused with their codes; the first failing field answers.
TEST_P(Shtrih2LineTest, RefusesFieldsBeyondTheLimits) {
  Shtrih2Emulator::Limits limits;
  limits.itemCode = 999999;
  limits.price = 99999999;
  limits.shelfLife = 999;
  limits.tare = 9999;
  limits.group = 99;
  limits.message = 500;
  scale_->SetLimits(limits);
  Goods top;
  top.plu = 1;
  top.itemCode = 999999, top.price = 99999999, top.shelfLife = 999, top.tare = 9999, top.group = 99, top.message = 500;
  EXPECT_EQ(Command(0x57, Shtrih2Emulator::Encode(top)), "57 00");
  struct {
    void (*over)(Goods&);
    std::string reply;
  } cases[] = {
      {[](Goods& g) { g.itemCode = 1000000; }, "57 82"}, {[](Goods& g) { g.price = 100000000; }, "57 83"},
      {[](Goods& g) { g.shelfLife = 1000; }, "57 84"},   {[](Goods& g) { g.tare = 10000; }, "57 85"},
      {[](Goods& g) { g.group = 100; }, "57 86"},        {[](Goods& g) { g.message = 501; }, "57 87"},
  };
  for (const auto& c : cases) {
    Goods g = top;
    g.plu = 2;
    c.over(g);
    EXPECT_EQ(Command(0x57, Shtrih2Emulator::Encode(g)), c.reply);
  }
  EXPECT_EQ(Command(0x52, H("F5 01 01") + std::string(50, ' ')), "52 87");
  EXPECT_EQ(scale_->PluCount(), 1u);
}

// A clear is busy for the polls set, refuses other commands meanwhile, and empties its part of
// the memory when it ends; a failed one shows its error bit and leaves the memory as it was.
TEST_P(Shtrih2LineTest, ClearsOverStatusPolls) {
  const std::string poll = H("12");
  scale_->SetRawPlu(Record(1));
  scale_->SetPluTotals(1, {100, 200, 3});
  EXPECT_EQ(Command(0x18), "18 00");
  EXPECT_TRUE(scale_->Clearing());
  EXPECT_EQ(Command(0x58, H("01 00")), "58 7B");
  EXPECT_EQ(Command(0x39), "39 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_EQ(Ask(poll), "12 00 00 00 01");
  EXPECT_EQ(Ask(poll), "12 00 00 00 01");
  EXPECT_EQ(scale_->PluCount(), 1u);
  EXPECT_EQ(Ask(poll), "12 00 00 00 00");
  EXPECT_FALSE(scale_->Clearing());
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_EQ(scale_->TotalsCount(), 1u);

  scale_->SetClearPolls(0);
  EXPECT_EQ(Command(0x19), "19 00");
  EXPECT_EQ(scale_->TotalsCount(), 0u);
  EXPECT_EQ(Ask(poll), "12 00 00 00 00");

  scale_->SetRawPlu(Record(1));
  scale_->SetPluTotals(1, {100, 200, 3});
  scale_->SetClearPolls(1);
  scale_->FailNextClear();
  EXPECT_EQ(Command(0x19), "19 00");
  EXPECT_EQ(Command(0x18), "18 7B");
  EXPECT_EQ(Ask(poll), "12 00 00 00 02");
  EXPECT_EQ(Ask(poll), "12 00 00 00 10");
  EXPECT_EQ(scale_->TotalsCount(), 1u);

  // One that never ends, until the test lets it.
  scale_->SetClearPolls(-1);
  EXPECT_EQ(Command(0x18), "18 00");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Ask(poll), "12 00 00 00 11");
  scale_->SetClearPolls(0);
  EXPECT_EQ(Ask(poll), "12 00 00 00 10");
  EXPECT_EQ(scale_->PluCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Lines, Shtrih2LineTest, testing::Values(Line::Serial, Line::Udp),
                         [](const testing::TestParamInfo<Line>& info) {
                           return info.param == Line::Serial ? "Serial" : "Udp";
                         });

class Shtrih2SerialTest : public Shtrih2Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start(Line::Serial)); }
  static const std::string kPollFrame;
  static const std::string kPollReply;
};
const std::string Shtrih2SerialTest::kPollFrame = H("02 01 12 13");
const std::string Shtrih2SerialTest::kPollReply = "02 05 12 00 00 00 00 17";

// The handshake: a frame with a wrong check is answered 15 and not carried out; an ENQ is 15 while
// nothing is held, and 06 with the reply again while the driver has not taken it; its 06 ends that.
TEST_F(Shtrih2SerialTest, HoldsItsReplyUntilTheDriversAck) {
  ASSERT_TRUE(Send(H("02 01 12 12")));
  EXPECT_EQ(Hex(Receive(1)), "15");
  EXPECT_EQ(Quiet(), "");
  EXPECT_TRUE(scale_->Commands().empty());
  ASSERT_TRUE(Send(H("05")));
  EXPECT_EQ(Hex(Receive(1)), "15");

  ASSERT_TRUE(Send(kPollFrame));
  EXPECT_EQ(Hex(Receive(1)), "06");
  EXPECT_EQ(Hex(ReceiveFrame()), kPollReply);
  for (const char* answer : {"\x15", "\x00", "\x99"}) {
    ASSERT_TRUE(Send(std::string(1, *answer) + "\x05"));
    EXPECT_EQ(Hex(Receive(1)), "06");
    EXPECT_EQ(Hex(ReceiveFrame()), kPollReply);
  }
  ASSERT_TRUE(Send(H("06 05")));
  EXPECT_EQ(Hex(Receive(1)), "15");

  // A new frame drops what is held.
  ASSERT_TRUE(Send(kPollFrame));
  EXPECT_EQ(Hex(Receive(9)), "06 " + kPollReply);
  EXPECT_EQ(Exchange(H("02 05 D2 37 32 35 31 D6")), "06 02 03 D2 00 08 D9");
  ASSERT_TRUE(Send(H("05")));
  EXPECT_EQ(Hex(Receive(1)), "15");
  EXPECT_EQ(Quiet(), "");
  EXPECT_EQ(scale_->Commands().size(), 3u);
}

// A reply with a wrong check byte, then the driver's recovery: 15, ENQ, and the reply again,
// good this time. A scale that forgot its reply answers that ENQ 15.
TEST_F(Shtrih2SerialTest, WrongCheckByteAndTheRecovery) {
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
  EXPECT_EQ(scale_->Commands().size(), 2u);
}

// Refused frames are answered 15 and not carried out; a lost 06 leaves the reply coming alone.
TEST_F(Shtrih2SerialTest, NakAndLostAck) {
  scale_->RefuseFrames(2);
  ASSERT_TRUE(Send(kPollFrame));
  EXPECT_EQ(Hex(Receive(1)), "15");
  ASSERT_TRUE(Send(kPollFrame));
  EXPECT_EQ(Hex(Receive(1)), "15");
  EXPECT_TRUE(scale_->Commands().empty());
  EXPECT_EQ(Exchange(kPollFrame), "06 " + kPollReply);

  scale_->LoseAck("poll");
  ASSERT_TRUE(Send(kPollFrame));
  EXPECT_EQ(Hex(Receive(9, 600)), kPollReply);
  EXPECT_EQ(scale_->Commands().size(), 2u);
}

// Frame faults at each reply point; the next exchange is answered as before.
TEST_F(Shtrih2SerialTest, ScriptFaultsChangeTheReplyAtTheirPoint) {
  struct {
    const char* script;
    std::string send;
    std::string reply;
  } cases[] = {
      {"ack silence", kPollFrame, ""},
      {"poll.ack value 15", kPollFrame, "15 " + kPollReply},
      {"reply short", kPollFrame, "06 02 05 12 00 00 00 00"},
      {"reply garbage", kPollFrame, "06 A7 A0 B7 A5 A5 A5 A5 B2"},
      {"reply gap", kPollFrame, "06 " + kPollReply},
      {"reply value 02 FF 12 00", kPollFrame, "06 02 FF 12 00"},
      {"enq value 06", H("05"), "06"},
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

// LEN or echo of the scale's choosing, the check byte to match: another command's echo, a reply
// shorter than its command's layout, and the lengths at the edges of the field.
TEST_F(Shtrih2SerialTest, ReframedReplies) {
  scale_->SetWeight(1500, 100, 150);
  scale_->EchoAt("weight", 0x58);
  EXPECT_EQ(Exchange(H("02 05 39 37 32 35 31 3D")), "06 02 0D 58 00 DC 05 64 00 00 00 96 00 00 00 00 7E");
  struct {
    uint8_t len;
    std::string reply;
  } cases[] = {
      {7, "02 07 39 00 DC 05 64 00 00 83"},
      {1, "02 01 39 38"},
      {0, "02 00 00"},
  };
  const std::string weight = H("02 05 39 37 32 35 31 3D");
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
// bytes go out before a reply; a drop leaves part of a reply and a line that is gone.
TEST_F(Shtrih2SerialTest, LateStaleAndDroppedReplies) {
  scale_->LateAt("weight", "reply", 400);
  ASSERT_TRUE(Send(H("02 05 39 37 32 35 31 3D")));
  EXPECT_EQ(Hex(Receive(1)), "06");
  EXPECT_EQ(Quiet(), "");
  ASSERT_TRUE(Send(H("02 05 D2 37 32 35 31 D6")));
  auto start = Clock::now();
  EXPECT_EQ(Hex(Receive(16 + 7)),
            "02 0D 39 00 00 00 00 00 00 00 00 00 00 00 00 34 06 02 03 D2 00 08 D9");
  EXPECT_GE(MsSince(start), 150);

  scale_->StaleAt("poll", "ack", H("02 03 D2 00 08 D9"));
  ASSERT_TRUE(Send(kPollFrame));
  EXPECT_EQ(Hex(Receive(15)), "02 03 D2 00 08 D9 06 " + kPollReply);
  ASSERT_TRUE(Send(H("06")));

  scale_->DropAt("read", "reply", 20);
  scale_->SetRawPlu(Record(1));
  ASSERT_TRUE(Send(H("02 07 58 37 32 35 31 01 00 5F")));
  std::string got = Receive(200, 600);
  EXPECT_EQ(Hex(got.substr(0, 4)), "06 02 52 58");
  EXPECT_EQ(got.size(), 21u);
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_FALSE(Send(kPollFrame) && Receive(1, 300) == "\x06");
}

class Shtrih2UdpTest : public Shtrih2Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start(Line::Udp)); }
  static const std::string kPoll;
  static const std::string kPollReply;
  static const std::string kWeight;
};
const std::string Shtrih2UdpTest::kPoll = H("02 01 12");
const std::string Shtrih2UdpTest::kPollReply = "02 05 12 00 00 00 00";
const std::string Shtrih2UdpTest::kWeight = H("02 05 39 37 32 35 31");

// The status, the control replies and datagrams that are not requests.
TEST_F(Shtrih2UdpTest, StatusAndControlReplies) {
  EXPECT_EQ(Exchange(H("05")), "06");
  EXPECT_EQ(Exchange(H("02 05 12")), "15 00");        // LEN says more than came
  EXPECT_EQ(Exchange(H("02 00 12")), "15 00");        // and less
  EXPECT_EQ(Exchange(H("03 01 12")), "15 00");        // not a request
  EXPECT_EQ(Exchange(H("02")), "15 00");
  EXPECT_EQ(Exchange(H("02 00")), "15 00");
  EXPECT_TRUE(scale_->Commands().empty());

  scale_->RefuseFrames(1);
  EXPECT_EQ(Exchange(kPoll), "15 00");
  EXPECT_EQ(Exchange(kPoll), kPollReply);

  scale_->SetSyncMode(true);
  EXPECT_EQ(Exchange(kWeight), "03 00");
  EXPECT_EQ(Exchange(H("05")), "06");
  scale_->SetSyncMode(false);

  scale_->SetHeldBy("192.168.1.5", 5000);
  EXPECT_EQ(Exchange(kWeight), "0B A8 C0 05 01 88 13");
  EXPECT_EQ(Exchange(H("05")), "0B A8 C0 05 01 88 13");
  scale_->SetHeldBy("", 0);
  EXPECT_EQ(Exchange(kPoll), kPollReply);

  scale_->SetClearPolls(1);
  EXPECT_EQ(Exchange(H("02 05 18 37 32 35 31")), "02 02 18 00");
  EXPECT_EQ(Exchange(H("05")), "15");
  EXPECT_EQ(Exchange(kPoll), "02 05 12 00 00 00 01");
  EXPECT_EQ(Exchange(kPoll), kPollReply);
  EXPECT_EQ(Exchange(H("05")), "06");
  EXPECT_EQ(scale_->Commands().size(), 5u);
}

// A datagram from another port of this host comes before the scale's reply: a socket connected to
// the scale never sees it; one that takes any sender gets it first.
TEST_F(Shtrih2UdpTest, ForeignDatagram) {
  scale_->SetWeight(1500, 100, 150);
  scale_->ForeignAt("weight", "reply");
  EXPECT_EQ(Exchange(kWeight), "02 0D 39 00 DC 05 64 00 00 00 96 00 00 00 00");
  EXPECT_EQ(Quiet(), "");

  platform::UdpSocket any;
  ASSERT_TRUE(any.Bind("127.0.0.1", 0));
  any.SetReceiveTimeout(kReplyWaitMs);
  scale_->ForeignAt("weight", "reply");
  scale_->ForeignAt("poll", "reply", H("02 05 12 00 00 00 01"));
  for (const auto& [request, foreign, reply] :
       {std::tuple<std::string, std::string, std::string>{kWeight, "02 0D 39 FF 23 FA 9B FF FF FF 69 FF FF FF FF",
                                                          "02 0D 39 00 DC 05 64 00 00 00 96 00 00 00 00"},
        {kPoll, "02 05 12 00 00 00 01", kPollReply}}) {
    ASSERT_EQ(any.SendTo(request.data(), static_cast<uint32_t>(request.size()), "127.0.0.1", ScalePort()),
              static_cast<int64_t>(request.size()));
    for (const auto& [expected, fromScale] : {std::pair<std::string, bool>{foreign, false}, {reply, true}}) {
      std::string buffer(64, '\0'), host;
      uint16_t port = 0;
      int64_t n = any.ReceiveFrom(buffer.data(), 64, &host, &port);
      ASSERT_GT(n, 0);
      buffer.resize(static_cast<size_t>(n));
      EXPECT_EQ(Hex(buffer), expected);
      EXPECT_EQ(host, "127.0.0.1");
      EXPECT_EQ(port == ScalePort(), fromScale) << port;
    }
  }
}

// A late reply arrives while the driver waits for its next command's; a stale datagram comes
// before a reply; a short one, and a reply split in two datagrams.
TEST_F(Shtrih2UdpTest, LateStaleShortAndSplitReplies) {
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

  scale_->AddFault({"poll", "reply", emu::FaultKind::Short, {}});
  EXPECT_EQ(Exchange(kPoll), "02 05 12 00 00 00");
  scale_->AddFault({"poll", "reply", emu::FaultKind::Gap, {}});
  SendDatagram(kPoll);
  EXPECT_EQ(Hex(ReceiveDatagram()), "02 05 12");
  EXPECT_EQ(Hex(ReceiveDatagram()), "00 00 00 00");
  scale_->ReframeAt("poll", 255);
  std::string reply = H(Exchange(kPoll));
  ASSERT_EQ(reply.size(), 257u);
  EXPECT_EQ(Hex(reply.substr(0, 7)), "02 FF 12 00 00 00 00");
  EXPECT_EQ(Quiet(), "");
}

// Injected device errors: each command of the request answered with the code, its retries too,
// and the next one carried out; a batch packet's error carries its first PLU.
TEST_F(Shtrih2UdpTest, InjectedDeviceErrors) {
  scale_->SetRawPlu(Record(1));
  scale_->FailNext("read", 0x80, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Command(0x58, H("01 00")), "58 80");
  EXPECT_EQ(Command(0x58, H("01 00")), "58 00 " + Hex(Record(1).substr(2)));
  Command(0x56, H("01"));
  scale_->FailNext("batch", 0xA8);
  EXPECT_EQ(Command(0x55, H("01") + Record(1234)), "55 A8 D2 04");
  EXPECT_FALSE(scale_->RawPlu(1234));
  auto taken = scale_->Commands();
  ASSERT_EQ(taken.size(), 6u);
  EXPECT_EQ(taken[4].error, 0x00);
  EXPECT_EQ(taken[5].error, 0xA8);
}

// A dropped reply: its first bytes go out, the scale forgets the driver, and answers the next
// datagram as before.
TEST_F(Shtrih2UdpTest, DropInTheMiddleOfAReply) {
  scale_->SetRawPlu(Record(1));
  scale_->DropAt("read", "reply", 20);
  EXPECT_EQ(Exchange(H("02 07 58 37 32 35 31 01 00")), Hex(H("02 52 58 00 01 00 00 00") + std::string(12, ' ')));
  EXPECT_EQ(Exchange(kPoll), kPollReply);
}

TEST_F(Shtrih2UdpTest, DescribesWhatTheScaleHolds) {
  scale_->SetPlu(Goods4000());
  scale_->SetPluTotals(4000, {123456, 1500, 3});
  EXPECT_EQ(Command(0x52, H("07 00 02") + Blanks("\xCF\xF0\xE8\xE2\xE5\xF2", 50)), "52 00");
  EXPECT_EQ(Command(0x22, H("01 03 18")), "22 00");
  EXPECT_EQ(Command(0x21, H("08 05 00")), "21 00");
  EXPECT_EQ(scale_->Describe(),
            "Штрих-Принт (UDP): capacity 4000, message lines 8\n"
            "PLU memory: 1 record(s)\n"
            "  PLU  4000  item 4294967295  price 123.45  tare 100 g  shelf life 999  group 65535  message 7  flags 80\n"
            "             \"Сыр\" / \"ABCDEFGHIJKLMNOPQRSTUVWXYZ01\"\n"
            "Totals: 1\n"
            "  PLU  4000  1234.56  1500 g  3 sold\n"
            "Messages: 1\n"
            "  message 7\n"
            "    2: \"Привет\"\n"
            "Date: 01.03.24\n"
            "Time: 08:05:00\n");
}

}  // namespace
}  // namespace vnkm
