// The emulated МАССА-К scales over a real serial port: the driver's side is played with raw bytes
// through the platform's port, at the parity each byte must have (the address at mark, the rest at
// space), and every reply is checked byte for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "common/LineParity.h"
#include "emulators/massak/MassaKEmulator.h"
#include "platform/File.h"
#include "platform/Platform.h"
#include "platform/SerialPort.h"

namespace vnkm {
namespace {

using emu::Fault;
using emu::Hex;
using emu::MassaKEmulator;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kCom = 200;

constexpr uint8_t kNone = 0, kOdd = 1, kMark = 3, kSpace = 4;
// How long a reply may take to come whole, and how long a line must stay quiet to count as silent.
constexpr uint32_t kReplyWaitMs = 400;
constexpr uint32_t kQuietMs = 200;

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// PLU 300 with every field at the top of the range the driver reads back: package 1, group 99,
// item 999999, price 9999.99, tare 5 kg, shelf life 999; "Сыр" in OEM, and a name of full width.
const std::string kPlu300Request = Bytes({0x2C, 0x01, 0x21});
const std::string kRecord300 = Bytes({0x01, 0x63, 0x3F, 0x42, 0x0F, 0x3F, 0x42, 0x0F, 0x88, 0x13, 0xE7, 0x03, 0x00}) +
                               Padded("\x91\xEB\xE0", 24) + "ABCDEFGHIJKLMNOPQRSTUVWX";

MassaKEmulator::Goods Goods300() {
  MassaKEmulator::Goods g;
  g.packageType = 1;
  g.group = 99;
  g.itemCode = 999999;
  g.price = 999999;
  g.tare = 5000;
  g.shelfLife = 999;
  g.name1 = Padded("\x91\xEB\xE0", 24);
  g.name2 = "ABCDEFGHIJKLMNOPQRSTUVWX";
  return g;
}

MassaKEmulator::Record AsRecord(const std::string& bytes) {
  MassaKEmulator::Record r{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), r.size()), r.begin());
  return r;
}

std::string Str(const MassaKEmulator::Record& r) { return std::string(r.begin(), r.end()); }

// One exchange step: bytes the driver sends at a parity, and the reply it must get ("" for none).
struct Step {
  uint8_t parity;
  std::string send;
  std::string reply;
};

class MassaKEmulatorTest : public testing::Test {
 protected:
  void Start(const std::vector<uint8_t>& addresses = {1}, std::unique_ptr<emu::Link> link = nullptr) {
    if (!link) link = emu::MakeSerialPeerLink(kCom);
    scale_ = std::make_unique<MassaKEmulator>(std::move(link), addresses);
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 200;
    scale_->Start();
    ASSERT_TRUE(port_.Open(kCom)) << platform::LastErrorCode();
    ASSERT_TRUE(port_.SetState(Dcb(kNone)));
  }

  void TearDown() override {
    port_.Close();
    scale_.reset();
  }

  static platform::SerialDcb Dcb(uint8_t parity) {
    platform::SerialDcb d;
    d.BaudRate = 9600;
    d.Flags = platform::kDcbBinary;
    d.Parity = parity;
    d.XonChar = 17;
    d.XoffChar = 19;
    return d;
  }

  // The parity is set only when it changes, as the driver's port does: under Wine a pty refuses
  // a parity it already has (glibc's tcsetattr sees the enable bit the pty cleared, error 87).
  bool Send(const std::string& bytes, uint8_t parity) {
    if (parity != parity_) {
      if (!port_.SetState(Dcb(parity))) return false;
      parity_ = parity;
    }
    uint32_t done = 0;
    return port_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), done) && done == bytes.size();
  }

  // Up to count bytes within waitMs.
  std::string Receive(size_t count, uint32_t waitMs = kReplyWaitMs) {
    platform::SerialTimeouts t;
    t.ReadTotalTimeoutConstant = waitMs;
    t.WriteTotalTimeoutConstant = 500;
    if (!port_.SetTimeouts(t)) return "(no time-outs)";
    std::string bytes(count, '\0');
    uint32_t done = 0;
    port_.Read(bytes.data(), static_cast<uint32_t>(count), done);
    bytes.resize(done);
    return bytes;
  }

  // The steps in turn, each reply checked; then nothing more may come.
  void Talk(const std::vector<Step>& steps) {
    for (const auto& s : steps) {
      ASSERT_TRUE(Send(s.send, s.parity)) << Hex(s.send);
      std::string got = s.reply.empty() ? Receive(1, kQuietMs) : Receive(s.reply.size());
      ASSERT_EQ(Hex(got), Hex(s.reply)) << "after " << Hex(s.send);
    }
    EXPECT_EQ(Hex(Receive(1, kQuietMs)), "");
  }

  // A whole weight request to a scale that must answer it.
  void ExpectWeight(uint8_t address, const std::string& reply) {
    Talk({{kMark, Bytes({address}), "w"}, {kSpace, Bytes({9}), Bytes({1}) + reply}});
  }

  void AddFaults(const std::string& script) {
    std::vector<Fault> faults;
    std::string error;
    ASSERT_TRUE(emu::ParseFaults(script, faults, error)) << error;
    scale_->AddFaults(faults);
  }

  std::unique_ptr<MassaKEmulator> scale_;
  platform::SerialPort port_;
  uint8_t parity_ = kNone;
};

TEST_F(MassaKEmulatorTest, WeightIsSignedGramsInThreeBytes) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct {
    int32_t grams;
    std::string reply;
  } cases[] = {
      {10000, Bytes({0x10, 0x27, 0x00})}, {-1, Bytes({0xFF, 0xFF, 0xFF})}, {0, Bytes({0, 0, 0})},
      {8388607, Bytes({0xFF, 0xFF, 0x7F})}, {-8388608, Bytes({0x00, 0x00, 0x80})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grams);
    scale_->SetWeight(c.grams);
    ExpectWeight(1, c.reply);
  }
  EXPECT_EQ(scale_->Completed(), 5);
  EXPECT_EQ(scale_->Log().FromDriverParity(), "MSMSMSMSMS");
  EXPECT_TRUE(scale_->Misframed().empty());
}

// PLU 300 written, then read back: the record as the scale keeps it, field by field.
TEST_F(MassaKEmulatorTest, WritesAndReadsThePluRecord) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(kRecord300.size(), 61u);
  Talk({{kMark, Bytes({1}), "w"},
        {kSpace, Bytes({5}), Bytes({1})},
        {kSpace, kPlu300Request, Bytes({1})},
        {kSpace, kRecord300, Bytes({0x10})}});
  auto stored = scale_->Plu(300);
  ASSERT_TRUE(stored);
  EXPECT_EQ(Hex(Str(*stored)), Hex(kRecord300));
  EXPECT_EQ(MassaKEmulator::Decode(*stored), Goods300());
  EXPECT_EQ(scale_->PluCount(), 1u);

  Talk({{kMark, Bytes({1}), "w"}, {kSpace, Bytes({6}), Bytes({1})}, {kSpace, kPlu300Request, Bytes({1}) + kRecord300 + Bytes({0x10})}});
  EXPECT_EQ(scale_->Completed(), 2);
  EXPECT_EQ(scale_->Log().FromDriverParity(), "MSSSS" + std::string(61, 'S') + "MSSSS");
}

// What the scale holds goes out as it is, to the fields' full widths; a PLU never written reads
// as zeros.
TEST_F(MassaKEmulatorTest, ReadsPreloadedRecordsAtTheFieldWidths) {
  ASSERT_NO_FATAL_FAILURE(Start());
  MassaKEmulator::Goods wide;
  wide.packageType = 0xFF;
  wide.group = 0xFF;
  wide.itemCode = 0xFFFFFF;
  wide.price = 0xFFFFFF;
  wide.tare = 0xFFFF;
  wide.shelfLife = 0xFFFF;
  wide.name1 = "\x8C\xAE\xAB\xAE\xAA\xAE";  // "Молоко", blank-padded by the encoder
  scale_->SetPlu(65535, MassaKEmulator::Encode(wide));
  scale_->SetPlu(300, MassaKEmulator::Encode(Goods300()));
  struct {
    std::string request, record;
  } cases[] = {
      {Bytes({0xFF, 0xFF, 0x21}), std::string(12, '\xFF') + std::string(1, '\0') +
                                      Padded("\x8C\xAE\xAB\xAE\xAA\xAE", 24) + std::string(24, ' ')},
      {kPlu300Request, kRecord300},
      {Bytes({0x01, 0x00, 0x21}), std::string(61, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.request));
    Talk({{kMark, Bytes({1}), "w"}, {kSpace, Bytes({6}), Bytes({1})}, {kSpace, c.request, Bytes({1}) + c.record + Bytes({0x10})}});
  }
}

TEST_F(MassaKEmulatorTest, KeepsMessagesLineByLine) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::string line3 = Padded("\x8F\xE0\xA8\xA2\xA5\xE2", 48);  // "Привет"
  std::string line12 = std::string(48, 'Z');
  for (auto [line, text] : {std::pair<int, std::string>{3, line3}, {12, line12}}) {
    Talk({{kMark, Bytes({1}), "w"},
          {kSpace, Bytes({5}), Bytes({1})},
          {kSpace, Bytes({0x07, 0x00, line}), Bytes({1})},
          {kSpace, text, Bytes({0x10})}});
  }
  EXPECT_EQ(scale_->MessageLine(7, 3), line3);
  EXPECT_EQ(scale_->MessageLine(7, 12), line12);
  EXPECT_FALSE(scale_->MessageLine(7, 1));
  EXPECT_FALSE(scale_->MessageLine(8, 3));
  EXPECT_EQ(scale_->PluCount(), 0u);
  std::string shown = scale_->Describe();
  EXPECT_NE(shown.find("message 7\n      3: \"Привет\"\n      12: \"" + line12 + "\"\n"), std::string::npos) << shown;
}

// Each refusal is one 00 where the acknowledgement was due, and nothing after it; the scale then
// answers the next exchange as before.
TEST_F(MassaKEmulatorTest, RefusesWithZero) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::vector<Step> select = {{kMark, Bytes({1}), "w"}};
  struct {
    const char* what;
    std::function<void(MassaKEmulator&)> setUp;
    std::vector<Step> steps;
  } cases[] = {
      {"not ready", [](MassaKEmulator& s) { s.SetReady(false); }, {{kSpace, Bytes({5}), Bytes({0})}}},
      {"PLU above the scale's memory", [](MassaKEmulator& s) { s.SetPluLimit(299); },
       {{kSpace, Bytes({6}), Bytes({1})}, {kSpace, kPlu300Request, Bytes({0})}}},
      {"a written PLU above the scale's memory", [](MassaKEmulator& s) { s.SetPluLimit(299); },
       {{kSpace, Bytes({5}), Bytes({1})}, {kSpace, kPlu300Request, Bytes({0})}}},
      {"a read that is not of a PLU", [](MassaKEmulator&) {},
       {{kSpace, Bytes({6}), Bytes({1})}, {kSpace, Bytes({0x2C, 0x01, 0x03}), Bytes({0})}}},
      {"line 9 of a scale with 8", [](MassaKEmulator& s) { s.SetMessageLines(8); },
       {{kSpace, Bytes({5}), Bytes({1})}, {kSpace, Bytes({0x07, 0x00, 9}), Bytes({0})}}},
      {"line 0", [](MassaKEmulator&) {}, {{kSpace, Bytes({5}), Bytes({1})}, {kSpace, Bytes({0x07, 0x00, 0}), Bytes({0})}}},
      {"line 13", [](MassaKEmulator&) {}, {{kSpace, Bytes({5}), Bytes({1})}, {kSpace, Bytes({0x07, 0x00, 13}), Bytes({0})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.setUp(*scale_);
    std::vector<Step> steps = select;
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    Talk(steps);
    scale_->SetReady(true);
    scale_->SetPluLimit(0xFFFF);
    scale_->SetMessageLines(12);
    ExpectWeight(1, Bytes({0, 0, 0}));
  }
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_FALSE(scale_->MessageLine(7, 9));
}

// The scale listens by parity: the address at mark, everything after it at space. A byte framed
// otherwise is not taken, and the next exchange framed as it should be is answered.
TEST_F(MassaKEmulatorTest, TakesOnlyBytesFramedAsTheLineWants) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct {
    const char* what;
    std::vector<Step> steps;
    uint8_t byte;
    std::string seen;  // the letters the line may show (no parity and even look alike on Linux)
    char wanted;
  } cases[] = {
      {"address at space", {{kSpace, Bytes({1}), ""}}, 1, "S", 'M'},
      {"address without parity", {{kNone, Bytes({1}), ""}}, 1, "Nn", 'M'},
      {"address at odd parity", {{kOdd, Bytes({1}), ""}}, 1, "O", 'M'},
      {"command at mark", {{kMark, Bytes({1}), "w"}, {kMark, Bytes({9}), ""}}, 9, "M", 'S'},
      {"command without parity", {{kMark, Bytes({1}), "w"}, {kNone, Bytes({9}), ""}}, 9, "Nn", 'S'},
      {"PLU request at mark",
       {{kMark, Bytes({1}), "w"}, {kSpace, Bytes({6}), Bytes({1})}, {kMark, kPlu300Request, ""}}, 0x2C, "M", 'S'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t before = scale_->Misframed().size();
    ASSERT_NO_FATAL_FAILURE(Talk(c.steps));
    auto misframed = scale_->Misframed();
    ASSERT_EQ(misframed.size(), before + 1);
    EXPECT_EQ(misframed.back().byte, c.byte);
    EXPECT_NE(c.seen.find(misframed.back().seen), std::string::npos) << misframed.back().seen;
    EXPECT_EQ(misframed.back().wanted, c.wanted);
    ExpectWeight(1, Bytes({0, 0, 0}));
    EXPECT_EQ(scale_->Misframed().size(), misframed.size());
  }
  EXPECT_EQ(scale_->Completed(), 6);
}

// Two scales on one line, each with its own memory; an address that no scale has gets no answer,
// and a command sent at mark parity is an address: here it selects the scale of that number.
TEST_F(MassaKEmulatorTest, AnswersOnlyTheAddressedScale) {
  ASSERT_NO_FATAL_FAILURE(Start({1, 2, 0}));
  std::string record1 = kRecord300, record2 = kRecord300;
  record1[13] = 'A';
  record2[13] = 'B';
  for (auto [address, record] : {std::pair<int, std::string>{1, record1}, {2, record2}}) {
    Talk({{kMark, Bytes({address}), "w"},
          {kSpace, Bytes({5}), Bytes({1})},
          {kSpace, kPlu300Request, Bytes({1})},
          {kSpace, record, Bytes({0x10})}});
  }
  for (auto [address, record] : {std::pair<int, std::string>{2, record2}, {1, record1}}) {
    Talk({{kMark, Bytes({address}), "w"},
          {kSpace, Bytes({6}), Bytes({1})},
          {kSpace, kPlu300Request, Bytes({1}) + record + Bytes({0x10})}});
  }
  EXPECT_EQ(Hex(Str(*scale_->Plu(300, 1))), Hex(record1));
  EXPECT_EQ(Hex(Str(*scale_->Plu(300, 2))), Hex(record2));
  EXPECT_FALSE(scale_->Plu(300, 0));

  scale_->SetWeight(-1, 0);
  ExpectWeight(0, Bytes({0xFF, 0xFF, 0xFF}));  // DeviceNumber 256
  Talk({{kMark, Bytes({3}), ""}});
  // Scale 1 selected, then 02 at mark: scale 2 answers, and takes the command.
  Talk({{kMark, Bytes({1}), "w"}, {kMark, Bytes({2}), "w"}, {kSpace, Bytes({9}), Bytes({1, 0, 0, 0})}});
  EXPECT_TRUE(scale_->Misframed().size() == 1 && scale_->Misframed()[0].byte == 2);
}

// The script's faults at the points the driver's tests lean on: each changes what goes out there
// and nothing else, and the next exchange is answered as before.
TEST_F(MassaKEmulatorTest, ScriptFaultsChangeTheReplyAtTheirPoint) {
  ASSERT_NO_FATAL_FAILURE(Start());
  scale_->SetPlu(300, AsRecord(kRecord300));
  std::string garbled = kRecord300;
  for (auto& c : garbled) c = static_cast<char>(~static_cast<unsigned char>(c) ^ 0x5A);
  const Step select = {kMark, Bytes({1}), "w"};
  const Step readCommand = {kSpace, Bytes({6}), Bytes({1})};
  const Step writeCommand = {kSpace, Bytes({5}), Bytes({1})};
  struct {
    const char* fault;
    std::vector<Step> steps;
  } cases[] = {
      {"select silence", {{kMark, Bytes({1}), ""}}},
      {"select garbage", {{kMark, Bytes({1}), Bytes({0xD2})}}},
      {"weight.ack value 00", {select, {kSpace, Bytes({9}), Bytes({0, 0, 0, 0})}}},
      {"write.ack wrong", {select, {kSpace, Bytes({5}), Bytes({0})}, {kSpace, kPlu300Request, Bytes({1})}}},
      {"read.request value 02", {select, readCommand, {kSpace, kPlu300Request, Bytes({2}) + kRecord300 + Bytes({0x10})}}},
      {"read.record short", {select, readCommand, {kSpace, kPlu300Request, Bytes({1}) + kRecord300.substr(0, 60)}}},
      {"read.record garbage", {select, readCommand, {kSpace, kPlu300Request, Bytes({1}) + garbled + Bytes({0x10})}}},
      {"read.end silence", {select, readCommand, {kSpace, kPlu300Request, Bytes({1}) + kRecord300}}},
      {"write.end value 00",
       {select, writeCommand, {kSpace, kPlu300Request, Bytes({1})}, {kSpace, kRecord300, Bytes({0})}}},
      {"message.end wrong",
       {select, writeCommand, {kSpace, Bytes({1, 0, 1}), Bytes({1})}, {kSpace, std::string(48, ' '), Bytes({0x11})}}},
      {"weight.weight short", {select, {kSpace, Bytes({9}), Bytes({1, 0, 0})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_NO_FATAL_FAILURE(AddFaults(c.fault));
    ASSERT_NO_FATAL_FAILURE(Talk(c.steps));
    EXPECT_EQ(scale_->PendingFaults(), 0u);
    // The scale gives up an exchange the driver left, as a real one does before the next.
    std::this_thread::sleep_for(milliseconds(scale_->PartWaitMs + 50));
    ExpectWeight(1, Bytes({0, 0, 0}));
  }
}

// A reply in two pieces: the scale's gap ends the exchange after it; a split goes on with it.
TEST_F(MassaKEmulatorTest, SplitsAReplyWithAPause) {
  ASSERT_NO_FATAL_FAILURE(Start());
  scale_->SetPlu(300, AsRecord(kRecord300));
  scale_->GapMs = 150;
  ASSERT_NO_FATAL_FAILURE(AddFaults("read.record gap"));
  for (std::string end : {"", "\x10"}) {
    if (!end.empty()) scale_->SplitAt("read", "record", 20, 150);
    ASSERT_TRUE(Send(Bytes({1}), kMark));
    ASSERT_EQ(Receive(1), "w");
    ASSERT_TRUE(Send(Bytes({6}), kSpace));
    ASSERT_EQ(Receive(1), Bytes({1}));
    ASSERT_TRUE(Send(kPlu300Request, kSpace));
    auto start = Clock::now();
    // The port's read waits out the pause (no interval time-out is set).
    EXPECT_EQ(Hex(Receive(62)), Hex(Bytes({1}) + kRecord300));
    EXPECT_GE(MsSince(start), 140);
    EXPECT_EQ(Hex(Receive(1, kQuietMs)), Hex(end));
  }
}

// Bytes left on the line before a reply; a drop in the middle of a record, with the line gone
// after it or the scale waiting for the next address.
TEST_F(MassaKEmulatorTest, StaleBytesAndDrops) {
  ASSERT_NO_FATAL_FAILURE(Start());
  scale_->SetPlu(300, AsRecord(kRecord300));
  scale_->StaleAt("any", "select", Bytes({0x10, 0x01}));
  Talk({{kMark, Bytes({1}), Bytes({0x10, 0x01, 0x77})}, {kSpace, Bytes({9}), Bytes({1, 0, 0, 0})}});

  scale_->DropAt("read", "record", 30, false);
  Talk({{kMark, Bytes({1}), "w"}, {kSpace, Bytes({6}), Bytes({1})}, {kSpace, kPlu300Request, Bytes({1}) + kRecord300.substr(0, 30)}});
  ExpectWeight(1, Bytes({0, 0, 0}));

  scale_->DropAt("read", "record", 30);
  Talk({{kMark, Bytes({1}), "w"}, {kSpace, Bytes({6}), Bytes({1})}, {kSpace, kPlu300Request, Bytes({1}) + kRecord300.substr(0, 30)}});
  // The line is gone: the driver's next write fails.
  EXPECT_FALSE(Send(Bytes({1}), kMark));
}

// At the line's rate, eleven bits a byte: the record's 61 bytes take 559 ms at 1200 bit/s, and
// each byte keeps the framing it was sent with.
TEST_F(MassaKEmulatorTest, PacedLineCarriesTheFramingAtElevenBitsAByte) {
  if (platform::kIsWindows) GTEST_SKIP() << "the broker's peer under Wine cannot be read while the scale sends";
  ASSERT_NO_FATAL_FAILURE(Start({1}, emu::MakePacedLink(emu::MakeSerialPeerLink(kCom), 1200, {}, 11)));
  scale_->PartWaitMs = 1000;
  Talk({{kMark, Bytes({1}), "w"}, {kSpace, Bytes({5}), Bytes({1})}, {kSpace, kPlu300Request, Bytes({1})}});
  ASSERT_TRUE(Send(kRecord300, kSpace));
  auto start = Clock::now();
  EXPECT_EQ(Hex(Receive(1, 1500)), "10");
  EXPECT_GE(MsSince(start), 555);
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_EQ(scale_->Log().FromDriverParity(), "MSSSS" + std::string(61, 'S'));
  auto stored = scale_->Plu(300);
  ASSERT_TRUE(stored);
  EXPECT_EQ(Hex(Str(*stored)), Hex(kRecord300));
}

TEST_F(MassaKEmulatorTest, DescribesWhatEachScaleHolds) {
  ASSERT_NO_FATAL_FAILURE(Start({1, 2}));
  scale_->SetPlu(300, AsRecord(kRecord300), 2);
  EXPECT_EQ(scale_->Describe(),
            "Scale 1: PLU memory: 0 record(s)\n"
            "  Messages: 0\n"
            "Scale 2: PLU memory: 1 record(s)\n"
            "  PLU   300  item 999999  price 9999.99  tare 5000 g  shelf life 999  group 99  package 1\n"
            "             \"Сыр\" / \"ABCDEFGHIJKLMNOPQRSTUVWX\"\n"
            "  Messages: 0\n");
}

}  // namespace
}  // namespace vnkm
