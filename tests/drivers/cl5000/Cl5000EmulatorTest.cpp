// The emulated CAS CL5000 on its own, before any driver: requests go to it as raw bytes, over a
// TCP client on loopback and over the platform's serial port, and its replies and its memory are
// checked byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "emulators/cl5000/Cl5000Emulator.h"
#include "platform/SerialPort.h"
#include "platform/Socket.h"

namespace vnkm {
namespace {

using emu::Cl5000Emulator;
using emu::Hex;
using Plu = Cl5000Emulator::Plu;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Wine knows no port above COM256: the family's serial line is COM27, under its lock vnkm_com270.
constexpr int kCom = 27;
// How long a reply may take to start, and how long the line must stay quiet after it.
constexpr uint32_t kReplyWaitMs = 1000;
// Longer than the 20 ms between two progress lines of a clear, so that one Collect takes them all,
// and shorter than the 400 ms pause of the split reply, whose halves must come apart.
constexpr uint32_t kQuietMs = 150;

// Zero bytes are added by count because a std::string made from a plain literal ends at its first
// NUL.
std::string Z(size_t n) { return std::string(n, '\0'); }

// The XOR check, worked out here on its own.
std::string X(const std::string& bytes) {
  // Starting from 0 gives a run of no bytes the check 0, which is why the empty bodies below end
  // in Z(1). XOR does not see the order of the bytes.
  unsigned char x = 0;
  for (unsigned char c : bytes) x ^= c;
  return std::string(1, static_cast<char>(x));
}

// One byte a letter, hence the length 03 in the Name1 block. The constants below are built from
// earlier ones at start-up in the order they stand, so this one must stay above kName1.
const std::string kSyr = "\xD1\xFB\xF0";  // "Сыр" in Windows-1251

// PLU 1: package type 1 (sent as 2), price 1.50, item 123456, group 12, 30 days, tare 0.25 kg,
// Name1 "Сыр", no Name2, message 5. Its blocks in the order a write sends them, and in the order
// the scale keeps them.
const std::string kPackage = std::string("F=04.4D,01:") + "\x02";
// A block is an eleven-character head, with the length of its data in hex, and then the data,
// integers lowest byte first. The price counts hundredths: 1.50 is 150, or 0x96.
const std::string kPrice = std::string("F=06.4C,04:") + "\x96" + Z(3);
const std::string kPluNo = std::string("F=02.04,04:") + "\x01" + Z(3);
// 123456 is 0x01E240, so its bytes go out as 40 E2 01 00.
const std::string kItem = std::string("F=0B.4C,04:") + "\x40\xE2\x01" + Z(1);
const std::string kGroup = std::string("F=09.57,02:") + "\x0C" + Z(1);
const std::string kShelf = std::string("F=10.4C,04:") + "\x1E" + Z(3);
// Tare is in thousandths of a kilogram: 0.25 kg is 250, or 0xFA.
const std::string kTare = std::string("F=0D.4C,04:") + "\xFA" + Z(3);
const std::string kName1 = "F=0A.53,03:" + kSyr;
const std::string kName2 = "F=1E.53,00:";
const std::string kMessage = std::string("F=19.57,02:") + "\x05" + Z(1);
// Ten heads of 11 bytes and 28 bytes of data make 138, the 008A written out in the requests below.
// A change to any block changes that length too.
const std::string kWritten = kPackage + kPrice + kPluNo + kItem + kGroup + kShelf + kTare + kName1 + kName2 + kMessage;
// The same ten blocks in another order have the same length and the same XOR, so neither can tell
// the two orders apart. The tests compare the bytes themselves.
const std::string kKept = kPluNo + kPackage + kPrice + kGroup + kName1 + kItem + kTare + kShelf + kMessage + kName2;

// The decoded form of the blocks above, to be kept in step with them. The department is in no
// block: it comes from the header of the write.
Plu Plu1() {
  Plu p;
  p.plu = 1;
  p.department = 1;
  p.packageType = 2;
  p.price = 150;
  p.itemCode = 123456;
  p.group = 12;
  p.shelfLife = 30;
  p.tare = 250;
  p.name1 = kSyr;
  p.message = 5;
  return p;
}

// --- The codec, without a line ---

TEST(Cl5000Codec, RequestsAndRepliesOfTheWorkedExamples) {
  EXPECT_EQ(kWritten.size(), 0x8Au);
  // Six digits are the least a read request carries, not the most: 255 is padded to 0000FF, while
  // 16777216 keeps all seven digits of 1000000.
  EXPECT_EQ(Hex(Cl5000Emulator::ReadRequest(1)), Hex("R13F01000001,00\n"));
  EXPECT_EQ(Hex(Cl5000Emulator::ReadRequest(255)), Hex("R13F010000FF,00\n"));
  EXPECT_EQ(Hex(Cl5000Emulator::ReadRequest(16777216)), Hex("R13F011000000,00\n"));
  EXPECT_EQ(Hex(Cl5000Emulator::WriteRequest(1, 1, kWritten)), Hex("W02A0001,01L008A:" + kWritten + X(kWritten)));
  // The PLU of a write has at least four digits and grows to five here. With no blocks the length
  // is 0000 and the check is a zero byte.
  EXPECT_EQ(Hex(Cl5000Emulator::WriteRequest(0x12345, 1, "")), Hex(std::string("W02A12345,01L0000:") + Z(1)));
  // Four empty lines: three LF bytes.
  EXPECT_EQ(Hex(Cl5000Emulator::MessageRequest(1, "\n\n\n")), Hex("W30F01,0001L009:D=003.\n\n\n\x6E"));
  EXPECT_EQ(Hex(Cl5000Emulator::EncodeReadReply(1, 1, kKept)), Hex("W02A00001,01L008A:" + kKept + X(kKept)));
  // The answer for a PLU that is not stored is itself a well-formed record reply: PLU F4240, which
  // is 1000000 and one past the highest the scale takes, with N=0000 where the blocks would be.
  EXPECT_EQ(Hex(Cl5000Emulator::EncodeReadReply(Cl5000Emulator::kNoPlu, 0, "N=0000")),
            Hex("W02AF4240,00L0006:N=0000" + X("N=0000")));
  EXPECT_EQ(Hex(Cl5000Emulator::EncodePlu(Plu1())), Hex(kKept));
  // Decoding takes the blocks in the order of a write as well. PLU and department are passed in
  // because the header holds them, not the run.
  EXPECT_EQ(Cl5000Emulator::DecodePlu(1, 1, kWritten), Plu1());
  EXPECT_EQ(Cl5000Emulator::Check(""), '\0');
  EXPECT_EQ(Cl5000Emulator::HexField(0xFFFFFFFF, 4), "FFFFFFFF");
  // What a block cannot hold is the test's mistake, not bytes to send.
  Plu wide = Plu1();
  // One byte more than the 40 a name may have.
  wide.name2 = std::string(41, 'x');
  EXPECT_THROW(Cl5000Emulator::EncodePlu(wide), std::invalid_argument);
}

TEST(Cl5000Codec, RunsThatAreNotBlocksAreRefusedWithTheirPlace) {
  // kPrice is 11 bytes of head and 4 of data, so the cut head after it is reported at 15. The last
  // run claims 8 bytes of data where 4 are left, and is reported at 0, where its block begins.
  struct {
    const char* what;
    std::string run;
    std::string reason;
  } cases[] = {
      {"a head cut short", kPrice + "F=0A.53,0", "at 15: a block head cut short"},
      {"a lower-case digit", "F=0a.53,00:", "\"F=0a.53,00:\" is not a block head"},
      {"a dot missing", "F=0A,53,00:", "is not a block head"},
      {"data past the end", "F=06.4C,08:" + Z(4), "at 0: a block of 8 bytes past the end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    EXPECT_FALSE(Cl5000Emulator::DecodeBlocks(c.run, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
  // Decoding looks at the form alone: field 7F and type 41, which no record here uses, come
  // through as they are, and so does a block without data.
  auto blocks = Cl5000Emulator::DecodeBlocks("F=7F.41,02:ab" + kName2);
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->size(), 2u);
  EXPECT_EQ((*blocks)[0], (Cl5000Emulator::Block{0x7F, 0x41, "ab"}));
  EXPECT_EQ((*blocks)[1], (Cl5000Emulator::Block{0x1E, 0x53, ""}));
}

// --- The scale on its two lines ---

enum class Line { Tcp, Serial };

std::string LineName(const testing::TestParamInfo<Line>& info) { return info.param == Line::Tcp ? "Tcp" : "Serial"; }

// Runs each test against a scale of its own, once for each line the suite is instantiated with.
// Tests talk through Send, Collect and Ask, which hide the line in use, and look into the scale's
// memory through scale_.
class Cl5000Scale : public testing::TestWithParam<Line> {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, which Connect then reads from the scale's address.
    scale_ = std::make_unique<Cl5000Emulator>(Tcp() ? emu::MakeTcpLink(0) : emu::MakeSerialPeerLink(kCom));
    // A fatal failure in SetUp keeps the test body from running, so a port that cannot be had
    // shows as the scale's own error and not as a row of missing replies.
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 300;
    scale_->Start();
    if (Tcp()) {
      ASSERT_TRUE(Connect());
    } else {
      ASSERT_TRUE(port_.Open(kCom));
      platform::SerialDcb d;
      d.BaudRate = 9600;
      // Binary mode alone, without XON/XOFF flow control: a check byte can have any value, 17 and
      // 19 included, and has to pass as data.
      d.Flags = platform::kDcbBinary;
      d.XonChar = 17;
      d.XoffChar = 19;
      ASSERT_TRUE(port_.SetState(d));
    }
  }

  // Both ends are closed whichever line the test used, and the test's end goes before the scale.
  void TearDown() override {
    client_.Close();
    port_.Close();
    scale_.reset();
  }

  static bool Tcp() { return GetParam() == Line::Tcp; }

  // Closes the earlier connection first, so a test can call it again after the scale has dropped
  // the line.
  bool Connect() {
    client_.Close();
    std::string address = scale_->Address();
    return client_.Connect("127.0.0.1", static_cast<uint16_t>(std::stoi(address.substr(address.find(':') + 1))), 2000);
  }

  // True when one call took all the bytes. A part written counts as a failure and is not
  // continued.
  bool Send(const std::string& bytes) {
    if (Tcp()) return client_.Write(bytes.data(), static_cast<uint32_t>(bytes.size())) == static_cast<int64_t>(bytes.size());
    uint32_t done = 0;
    return port_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), done) && done == bytes.size();
  }

  // What comes within waitMs, read until the line has been quiet for quietMs.
  std::string Collect(uint32_t waitMs = kReplyWaitMs, uint32_t quietMs = kQuietMs) {
    // Over TCP waitMs limits the time to the first byte alone. Once something has come, each
    // further wait is quietMs, so a long reply may run past the deadline.
    std::string got;
    if (Tcp()) {
      auto deadline = Clock::now() + milliseconds(waitMs);
      for (;;) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        // The time left can be below zero here; cast to unsigned without the clamp, it would
        // become a wait of weeks.
        uint32_t wait = got.empty() ? static_cast<uint32_t>(std::max<int64_t>(left, 0)) : quietMs;
        if (client_.WaitForData(wait) <= 0) break;
        char buffer[4096];
        int64_t n = client_.Read(buffer, sizeof buffer, 0);
        // A closed or reset connection ends the collecting but keeps what came before it, which
        // the tests of a dropped line rely on.
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
      }
      return got;
    }
    // As these time-outs work on Windows, the interval counts between bytes once the first is in,
    // and the constant limits the whole read. A serial reply must therefore end within waitMs,
    // where a TCP reply need only begin.
    platform::SerialTimeouts t;
    t.ReadIntervalTimeout = quietMs;
    t.ReadTotalTimeoutConstant = waitMs;
    t.WriteTotalTimeoutConstant = 1000;
    // Text that no test expects, so the failure shows in the comparison even where silence is the
    // right answer.
    if (!port_.SetTimeouts(t)) return "(no time-outs)";
    for (;;) {
      constexpr uint32_t kChunk = 8192;
      std::string chunk(kChunk, '\0');
      uint32_t done = 0;
      port_.Read(chunk.data(), kChunk, done);
      got.append(chunk, 0, done);
      // A read that ends before its count has seen the line quiet for the interval.
      if (done < kChunk) break;
    }
    return got;
  }

  // The scale's whole answer to a request.
  std::string Ask(const std::string& request, uint32_t waitMs = kReplyWaitMs) {
    // EXPECT and not ASSERT, since a fatal assertion cannot stand in a function that returns a
    // value. The answer comes back in hex, to be compared with Hex of the expected bytes, or with
    // "" for silence.
    EXPECT_TRUE(Send(request)) << Hex(request);
    return Hex(Collect(waitMs));
  }

  // Queues the faults of a script. A script that does not parse fails the test with the parser's
  // message, and none of its faults is added.
  void AddFaults(const std::string& script) {
    std::vector<emu::Fault> faults;
    std::string error;
    ASSERT_TRUE(emu::ParseFaults(script, faults, error)) << error;
    scale_->AddFaults(faults);
  }

  std::unique_ptr<Cl5000Emulator> scale_;
  platform::TcpSocket client_;
  platform::SerialPort port_;
};

INSTANTIATE_TEST_SUITE_P(Lines, Cl5000Scale, testing::Values(Line::Tcp, Line::Serial), LineName);

// A suite of its own for the tests that need a connection to be closed and made again; under
// Cl5000Scale they would run on the serial line too.
class Cl5000Tcp : public Cl5000Scale {};
INSTANTIATE_TEST_SUITE_P(Line, Cl5000Tcp, testing::Values(Line::Tcp), LineName);

TEST_P(Cl5000Scale, KeepsAWrittenRecordAndReadsItBackInItsOwnOrder) {
  EXPECT_EQ(Ask("W02A0001,01L008A:" + kWritten + X(kWritten)), Hex("W02:O01\n"));
  EXPECT_EQ(scale_->Record(1), Plu1());
  EXPECT_EQ(Hex(*scale_->RawBody(1)), Hex(kKept));
  EXPECT_EQ(Ask("R13F01000001,00\n"), Hex("W02A00001,01L008A:" + kKept + X(kKept)));
  // A second write replaces the whole record: what it leaves out is gone.
  std::string priceOnly = std::string("F=06.4C,04:") + "\xFF\xFF\xFF\xFF";
  // Fifteen bytes, 000F: one head and a price of four. The department changes to 7 with the same
  // write, as the header belongs to the record.
  EXPECT_EQ(Ask("W02A0001,07L000F:" + priceOnly + X(priceOnly)), Hex("W02:O01\n"));
  EXPECT_EQ(Ask("R13F01000001,00\n"), Hex("W02A00001,07L000F:" + priceOnly + X(priceOnly)));
  Plu p;
  p.plu = 1;
  p.department = 7;
  p.price = 0xFFFFFFFF;
  EXPECT_EQ(scale_->Record(1), p);
  EXPECT_EQ(scale_->PluCount(), 1u);
  EXPECT_EQ(scale_->Requests(), (std::vector<std::string>{"write", "read", "write", "read"}));
}

TEST_P(Cl5000Scale, TakesEachFieldAtItsLimits) {
  const std::string kForty = "0123456789012345678901234567890123456789";
  // Each \xFF has a literal to itself: an F directly after it would be taken as a further digit of
  // the escape. Ten heads and 105 bytes of data make 215, or D7.
  std::string blocks = std::string("F=04.4D,01:") + "\xFF" + "F=06.4C,04:" + "\xFF\xFF\xFF\xFF" + "F=02.04,04:" +
                       "\x3F\x42\x0F" + Z(1) + "F=0B.4C,04:" + Z(4) + "F=09.57,02:" + "\xFF\xFF" + "F=10.4C,04:" +
                       "\xFF\xFF\xFF\xFF" + "F=0D.4C,04:" + Z(4) + "F=0A.53,28:" + kForty + "F=1E.53,28:" + kForty +
                       "F=19.57,02:" + "\xFF\xFF";
  ASSERT_EQ(blocks.size(), 0xD7u);
  EXPECT_EQ(Ask("W02AF423F,63L00D7:" + blocks + X(blocks)), Hex("W02:O01\n"));
  Plu p;
  p.plu = 999999;
  p.department = 99;
  p.packageType = 0xFF;
  p.price = 0xFFFFFFFF;
  p.group = 0xFFFF;
  p.shelfLife = 0xFFFFFFFF;
  p.name1 = p.name2 = kForty;
  p.message = 0xFFFF;
  EXPECT_EQ(scale_->Record(999999), p);
  // The blocks come back in the scale's own order with PLU F423F, which is 999999, and department
  // 63, which is 99.
  std::string kept = Cl5000Emulator::EncodePlu(p);
  EXPECT_EQ(Ask("R13F010F423F,00\n"), Hex("W02AF423F,63L00D7:" + kept + X(kept)));
  // More digits than the form asks for are the same number.
  EXPECT_EQ(Ask("R13F0100000F423F,00\n"), Hex("W02AF423F,63L00D7:" + kept + X(kept)));
}

TEST_P(Cl5000Scale, RefusesAWriteItCannotReadOrTake) {
  // Works out a correct check for whatever it is given, so that a case is refused for the mistake
  // in its name and not for its check.
  auto write = [](const std::string& head, const std::string& blocks) { return head + blocks + X(blocks); };
  auto lengthOf = [](const std::string& blocks) { return Cl5000Emulator::HexField(blocks.size(), 4); };
  // This block names PLU 2 under a header that names PLU 1.
  std::string plu2 = std::string("F=02.04,04:") + "\x02" + Z(3);
  std::string shortPrice = std::string("F=06.4C,02:") + "\x96" + Z(1);
  std::string longName = "F=0A.53,29:" + std::string(41, 'x');
  std::string twice = kPrice + kPrice;
  std::string past = kName2 + "F=06.4C,08:" + Z(4);
  std::string wrongType = std::string("F=06.57,04:") + Z(4);
  // E82 answers a request that can be read but holds a number, size or type the scale does not
  // take: F4240 is 1000000, and department 64 is 100. E80 answers one whose form, check or set of
  // blocks is wrong. In the row with the lower-case length the value is right, 15, and only the
  // letter is refused.
  struct {
    const char* what;
    std::string request;
    std::string reply;
  } cases[] = {
      {"PLU 0", write("W02A0000,01L" + lengthOf(kPrice) + ":", kPrice), "W02:E82\n"},
      {"PLU 1000000", write("W02AF4240,01L" + lengthOf(kPrice) + ":", kPrice), "W02:E82\n"},
      {"department 0", write("W02A0001,00L" + lengthOf(kPrice) + ":", kPrice), "W02:E82\n"},
      {"department 100", write("W02A0001,64L" + lengthOf(kPrice) + ":", kPrice), "W02:E82\n"},
      {"a PLU block of another PLU", write("W02A0001,01L" + lengthOf(plu2) + ":", plu2), "W02:E82\n"},
      {"a price of two bytes", write("W02A0001,01L" + lengthOf(shortPrice) + ":", shortPrice), "W02:E82\n"},
      {"a price of the word type", write("W02A0001,01L" + lengthOf(wrongType) + ":", wrongType), "W02:E82\n"},
      {"a name of 41 bytes", write("W02A0001,01L" + lengthOf(longName) + ":", longName), "W02:E82\n"},
      {"a wrong check", "W02A0001,01L" + lengthOf(kPrice) + ":" + kPrice + static_cast<char>(X(kPrice)[0] ^ 1), "W02:E80\n"},
      {"a field twice", write("W02A0001,01L" + lengthOf(twice) + ":", twice), "W02:E80\n"},
      {"a block past the length", write("W02A0001,01L" + lengthOf(past) + ":", past), "W02:E80\n"},
      {"no blocks", write("W02A0001,01L0000:", ""), "W02:E80\n"},
      {"a PLU of three digits", write("W02A001,01L" + lengthOf(kPrice) + ":", kPrice), "W02:E80\n"},
      {"a lower-case length", write("W02A0001,01L000f:", kPrice), "W02:E80\n"},
      {"a length of three digits", write("W02A0001,01L00F:", kPrice), "W02:E80\n"},
  };
  // All cases go over one line, one after another, so bytes left over from a refused request would
  // spoil the answer to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Ask(c.request), Hex(c.reply));
  }
  EXPECT_EQ(scale_->PluCount(), 0u);
  // Still serving after all of them.
  EXPECT_EQ(Ask(write("W02A0001,01L008A:", kWritten)), Hex("W02:O01\n"));
}

TEST_P(Cl5000Scale, AnswersMemoryFullAndNotReady) {
  // The smallest record with a PLU: a single block of 11 and 4 bytes, hence the length 000F.
  auto write = [](uint32_t plu) {
    std::string blocks = std::string("F=02.04,04:") + Cl5000Emulator::LittleEndian(plu, 4);
    return "W02A" + Cl5000Emulator::HexField(plu, 4) + ",01L000F:" + blocks + X(blocks);
  };
  // Room for one record and one message.
  scale_->SetCapacity(1, 1);
  EXPECT_EQ(Ask(write(1)), Hex("W02:O01\n"));
  EXPECT_EQ(Ask(write(2)), Hex("W02:E99\n"));
  EXPECT_EQ(Ask(write(1)), Hex("W02:O01\n"));  // a record it holds is overwritten
  // L009 counts the data from D= on, and the 003 inside it counts the text, three line feeds. The
  // check 6E is the XOR of those nine bytes. A full memory is reported as O0099 here, where a
  // write gets E99.
  EXPECT_EQ(Ask("W30F01,0001L009:D=003.\n\n\n\x6E"), Hex("W30:O0001\n"));
  EXPECT_EQ(Ask("W30F01,0002L009:D=003.\n\n\n\x6E"), Hex("W30:O0099\n"));
  EXPECT_EQ(scale_->PluCount(), 1u);
  EXPECT_EQ(scale_->MessageCount(), 1u);

  // The count is shared by all kinds of request: a write, a read and a message use it up, and the
  // fourth request is served.
  scale_->SetBusy(3);
  EXPECT_EQ(Ask(write(1)), Hex("W02:EFE\n"));
  EXPECT_EQ(Ask("R13F01000001,00\n"), Hex("W02A:EFE\n"));
  EXPECT_EQ(Ask("W30F01,0001L009:D=003.\n\n\n\x6E"), Hex("W30:EFE\n"));
  // The beginning is enough to tell a record from a refusal.
  EXPECT_EQ(Ask("R13F01000001,00\n").substr(0, Hex("W02A00001").size()), Hex("W02A00001"));
}

TEST_P(Cl5000Scale, AnswersReadsOfRecordsItLacksOrCannotHold) {
  scale_->SetRecord(Plu1());
  // A PLU in range but not stored gets the N=0000 record, not an error. Out of range gives E82,
  // also for 123456789, which needs 33 bits; a request in the wrong form gives E80.
  struct {
    const char* what;
    std::string request;
    std::string reply;
  } cases[] = {
      {"a PLU not stored", "R13F01000002,00\n", "W02AF4240,00L0006:N=0000" + X("N=0000")},
      {"PLU 0", "R13F01000000,00\n", "W02A:E82\n"},
      {"PLU 1000000", "R13F010F4240,00\n", "W02A:E82\n"},
      {"a PLU above 32 bits", "R13F01123456789,00\n", "W02A:E82\n"},
      {"five digits", "R13F0100001,00\n", "W02A:E80\n"},
      {"a lower-case digit", "R13F0100000a,00\n", "W02A:E80\n"},
      {"another tail", "R13F01000001,01\n", "W02A:E80\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Ask(c.request), Hex(c.reply));
  }
}

TEST_P(Cl5000Scale, KeepsMessagesAndRefusesWhatItCannotTake) {
  EXPECT_EQ(Ask("W30F01,0001L009:D=003.\n\n\n\x6E"), Hex("W30:O0001\n"));
  EXPECT_EQ(scale_->MessageText(1), "\n\n\n");
  // The text has 8 bytes with its line feeds, and the six of "D=008." make 14, the 00E of the
  // header.
  std::string data = "D=008.\xD1\xFB\xF0\nB\n\nD";
  // FFFF is the highest number taken. The reply is still O0001, so those digits are a result and
  // not the number of the message.
  EXPECT_EQ(Ask("W30F01,FFFFL00E:" + data + X(data)), Hex("W30:O0001\n"));
  EXPECT_EQ(scale_->MessageText(0xFFFF), "\xD1\xFB\xF0\nB\n\nD");
  // The refusals mirror those of a write, with 0082 for a number out of range and 0080 for a form
  // or check that is wrong. Where the text length is at fault, the check is right for the bytes
  // sent.
  struct {
    const char* what;
    std::string request;
    std::string reply;
  } cases[] = {
      {"number 0", "W30F01,0000L009:D=003.\n\n\n\x6E", "W30:O0082\n"},
      {"number 65536", "W30F01,10000L009:D=003.\n\n\n\x6E", "W30:O0082\n"},
      {"a wrong check", "W30F01,0002L009:D=003.\n\n\n\x6F", "W30:O0080\n"},
      {"a text length unlike the text", "W30F01,0002L009:D=004.\n\n\n" + X("D=004.\n\n\n"), "W30:O0080\n"},
      {"a number of three digits", "W30F01,002L009:D=003.\n\n\n\x6E", "W30:O0080\n"},
      {"a data length of two digits", "W30F01,0002L09:D=003.\n\n\n\x6E", "W30:O0080\n"},
      {"data without D=", "W30F01,0002L009:E=003.\n\n\n" + X("E=003.\n\n\n"), "W30:O0080\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Ask(c.request), Hex(c.reply));
  }
  // The two from above: none of the refused requests left a message 2 behind.
  EXPECT_EQ(scale_->MessageCount(), 2u);
}

TEST_P(Cl5000Scale, ReportsItsWeight) {
  // The weight is a whole number in hex without leading zeros, and w tells how many of its decimal
  // digits are decimals: 3E8 with 3 is 1.000, and 19 with 1 is 2.5.
  struct {
    uint32_t value;
    uint8_t decimals;
    std::string reply;
  } cases[] = {
      {1000, 3, "W45:W=3E8.w=3\n"},
      {0, 3, "W45:W=0.w=3\n"},
      {0xFFFFFFFF, 0, "W45:W=FFFFFFFF.w=0\n"},
      {25, 1, "W45:W=19.w=1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    scale_->SetWeight(c.value, c.decimals);
    EXPECT_EQ(Ask("R45F04,00\n"), Hex(c.reply));
  }
}

TEST_P(Cl5000Scale, ClearsItsRecordsAtOnceAndReportsProgressBeforeTheNextReply) {
  scale_->SetRecord(Plu1());
  Plu p2 = Plu1();
  p2.plu = 2;
  scale_->SetRecord(p2);
  scale_->SetMessage(3, "A");
  scale_->SetWeight(1000);
  // Taken before the request goes out, so the time measured cannot be shorter than the clear.
  auto start = Clock::now();
  ASSERT_TRUE(Send("C00A02\n"));
  // A request while it clears waits for the clear's last line.
  std::this_thread::sleep_for(milliseconds(30));
  // Sent about 30 ms into a clear of at least 200 ms, so it arrives between progress lines.
  ASSERT_TRUE(Send("R45F04,00\n"));
  std::string lines;
  // Steps of ten from 0 to 100 give eleven lines, padded to three digits: C00:P000, C00:P010 and
  // so on to C00:P100.
  for (int percent = 0; percent <= 100; percent += 10) {
    std::string digits = std::to_string(percent);
    lines += "C00:P" + std::string(3 - digits.size(), '0') + digits + "\n";
  }
  EXPECT_EQ(Hex(Collect()), Hex(lines + "W45:W=3E8.w=3\n"));
  // Eleven lines, one each 20 ms after the first: the last came no sooner than 200 ms in.
  EXPECT_GE(Clock::now() - start, milliseconds(200 + kQuietMs));
  EXPECT_EQ(scale_->PluCount(), 0u);
  // A clear empties the PLU records and leaves the messages.
  EXPECT_EQ(scale_->MessageText(3), "A");
  EXPECT_EQ(scale_->Requests(), (std::vector<std::string>{"clear", "status"}));
}

TEST_P(Cl5000Scale, LeavesUnknownCommandsUnansweredAndGoesOn) {
  // The tail 01 where a status request has 00 is enough to make it unknown. The shorter wait saves
  // time, as no reply is due.
  EXPECT_EQ(Ask("R45F04,01\n", 300), "");
  EXPECT_EQ(Ask("X99:" + std::string(20, 'z'), 300), "");
  EXPECT_EQ(Ask(std::string(100, 'q'), 300), "");
  EXPECT_EQ(Ask("R45F04,00\n"), Hex("W45:W=0.w=3\n"));
  auto requests = scale_->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back(), "status");
  // How many entries a run of strange bytes makes in the log is left open; what counts is that all
  // before the last are unknown.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "unknown"), static_cast<std::ptrdiff_t>(requests.size() - 1));
}

// --- Faults ---

TEST_P(Cl5000Scale, ScriptedFaultsChangeTheReplyAtTheirPoint) {
  scale_->SetRecord(Plu1());
  const std::string reply = "W02A00001,01L008A:" + kKept + X(kKept);
  std::string wrong = reply;
  // The last byte of this reply is its check, so the record arrives whole and fails on the check
  // alone.
  wrong.back() = static_cast<char>(wrong.back() ^ 1);
  std::string garbage = "W02:O01\n";
  // Inverting and then XORing with 5A turns each byte of the good reply into another and keeps the
  // length: W, 57, becomes F2.
  for (auto& c : garbage) c = static_cast<char>(~static_cast<unsigned char>(c) ^ 0x5A);
  struct {
    const char* fault;
    std::string request;
    std::string reply;
  } cases[] = {
      {"read.reply silence", "R13F01000001,00\n", ""},
      {"read.reply wrong", "R13F01000001,00\n", wrong},
      {"read.reply short", "R13F01000001,00\n", reply.substr(0, reply.size() - 1)},
      {"write.reply garbage", "W02A0001,01L008A:" + kWritten + X(kWritten), garbage},
      {"write.reply value 57 30 32 3A 45 39 39 0A", "W02A0001,01L008A:" + kWritten + X(kWritten), "W02:E99\n"},
      {"message.reply wrong", "W30F01,0001L009:D=003.\n\n\n\x6E", "W30:O0001\x0B"},
      {"status.reply short", "R45F04,00\n", "W45:W=0.w=3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    AddFaults(c.fault);
    EXPECT_EQ(Ask(c.request), Hex(c.reply));
    EXPECT_EQ(scale_->PendingFaults(), 0u);
  }
  // Each fault was used once: the same request is answered whole again.
  EXPECT_EQ(Ask("R13F01000001,00\n"), Hex(reply));
}

TEST_P(Cl5000Scale, SplitsAReplyWithAPause) {
  scale_->SetRecord(Plu1());
  // The pause must outlast the 150 ms of quiet that end the first Collect, or both halves would
  // come back as one.
  scale_->GapMs = 400;
  AddFaults("read.reply gap");
  ASSERT_TRUE(Send("R13F01000001,00\n"));
  std::string reply = "W02A00001,01L008A:" + kKept + X(kKept);
  std::string first = Collect(kReplyWaitMs, 150);
  auto half = Clock::now();
  std::string rest = Collect(kReplyWaitMs, 150);
  // The reply has 157 bytes, 18 of header, 138 of blocks and the check, so the first part is 78
  // bytes and the second 79.
  EXPECT_EQ(Hex(first), Hex(reply.substr(0, reply.size() / 2)));
  EXPECT_EQ(Hex(rest), Hex(reply.substr(reply.size() / 2)));
  EXPECT_GT(Clock::now() - half, milliseconds(150));
}

TEST_P(Cl5000Scale, OverstatesALengthOrSendsAStoredBodyAsItIs) {
  scale_->SetRecord(Plu1());
  // Adds 16 to the length of one reply, 8A to 9A. The body and its check stay as they were, and
  // the next read is right again.
  scale_->OverstateLength(0x10);
  EXPECT_EQ(Ask("R13F01000001,00\n"), Hex("W02A00001,01L009A:" + kKept + X(kKept)));
  EXPECT_EQ(Ask("R13F01000001,00\n"), Hex("W02A00001,01L008A:" + kKept + X(kKept)));
  // A block that claims more than the body holds, and an integer of eight bytes.
  std::string body = "F=0A.53,FF:abc";
  // A raw body goes into memory without the checks a write passes through, so a reply can carry
  // blocks that a write would be refused for.
  scale_->SetRawBody(3, 1, body);
  EXPECT_EQ(Ask("R13F01000003,00\n"), Hex("W02A00003,01L000E:" + body + X(body)));
  body = "F=06.4C,08:" + std::string("\x01\x02\x03\x04\x05\x06\x07\x08");
  scale_->SetRawBody(4, 2, body);
  EXPECT_EQ(Ask("R13F01000004,00\n"), Hex("W02A00004,02L0013:" + body + X(body)));
  // Of the eight bytes the decoded price takes the first four, lowest first.
  EXPECT_EQ(scale_->Record(4)->price, 0x04030201u);
  // A body of no bytes makes a reply of 19.
  scale_->SetRawBody(5, 1, "");
  EXPECT_EQ(Ask("R13F01000005,00\n"), Hex(std::string("W02A00005,01L0000:") + Z(1)));
}

TEST_P(Cl5000Scale, SendsStaleBytesBeforeTheNextRequest) {
  // On TCP the scale has taken the connection once it answered.
  EXPECT_EQ(Ask("R45F04,00\n"), Hex("W45:W=0.w=3\n"));
  scale_->SendStale("W02:O01\n");
  // The stale bytes come without any request, and taking them here leaves the line empty for the
  // question that follows.
  EXPECT_EQ(Hex(Collect()), Hex("W02:O01\n"));
  EXPECT_FALSE(scale_->StalePending());
  EXPECT_EQ(Ask("R45F04,00\n"), Hex("W45:W=0.w=3\n"));
}

TEST_P(Cl5000Scale, DelaysAReply) {
  scale_->Delay("status", 400);
  auto start = Clock::now();
  ASSERT_TRUE(Send("R45F04,00\n"));
  EXPECT_EQ(Hex(Collect(2000)), Hex("W45:W=0.w=3\n"));
  EXPECT_GE(Clock::now() - start, milliseconds(400));
  start = Clock::now();
  EXPECT_EQ(Ask("R45F04,00\n"), Hex("W45:W=0.w=3\n"));
  // Ask itself lasts at least the quiet time after the reply, so the limit is that plus the delay,
  // which must not apply a second time.
  EXPECT_LT(Clock::now() - start, milliseconds(400 + kQuietMs));
}

TEST_P(Cl5000Scale, LeavesOutAProgressLine) {
  AddFaults("clear.progress silence");
  // Three lines stand at 0, 50 and 100 percent. The fault takes the first, so C00:P000 is the one
  // missing.
  scale_->ClearLines = 3;
  EXPECT_EQ(Ask("C00A02\n"), Hex("C00:P050\nC00:P100\n"));
}

TEST_P(Cl5000Scale, DropsTheLineInTheMiddleOfAReply) {
  scale_->SetRecord(Plu1());
  // Ten bytes are "W02A00001,", the header up to its comma.
  scale_->DropAt("read", "reply", 10);
  ASSERT_TRUE(Send("R13F01000001,00\n"));
  std::string got = Collect();
  if (!Tcp()) {
    // A line that hangs up may lose what was on its way.
    EXPECT_EQ(std::string("W02A00001,").substr(0, got.size()), got);
    return;
  }
  EXPECT_EQ(Hex(got), Hex("W02A00001,"));
  // The scale takes the next connection and serves it.
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Ask("R45F04,00\n"), Hex("W45:W=0.w=3\n"));
  // Connections count from 1, so the request after the drop came over the second.
  EXPECT_EQ(scale_->Arrivals().back().connection, 2);
}

TEST_P(Cl5000Tcp, DropsTheLineBetweenAWriteHeaderAndItsBlocks) {
  scale_->DropAt("write", "blocks");
  // The header goes alone: the drop is set for the point where the blocks would be read, so
  // nothing can have been stored.
  EXPECT_EQ(Ask("W02A0001,01L008A:"), "");
  char byte;
  EXPECT_LE(client_.Read(&byte, 1, 500), 0);  // reset or closed
  EXPECT_EQ(scale_->PluCount(), 0u);
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Ask("W02A0001,01L008A:" + kWritten + X(kWritten)), Hex("W02:O01\n"));
  EXPECT_EQ(scale_->Record(1), Plu1());
}

TEST_P(Cl5000Tcp, HangsUpForGoodInsteadOfAReply) {
  AddFaults("status.reply hangup");
  EXPECT_EQ(Ask("R45F04,00\n"), "");
  // The scale serves no one after it.
  client_.Close();
  platform::TcpSocket again;
  std::string address = scale_->Address();
  // Connecting may fail or succeed, as a system can complete a connection that nobody accepts.
  // Either is right as long as no answer comes.
  if (again.Connect("127.0.0.1", static_cast<uint16_t>(std::stoi(address.substr(address.find(':') + 1))), 1000)) {
    std::string request = "R45F04,00\n";
    again.Write(request.data(), static_cast<uint32_t>(request.size()));
    char buffer[64];
    EXPECT_LE(again.Read(buffer, sizeof buffer, 500), 0);
  }
}

TEST_P(Cl5000Tcp, ClearsWhenTheClientHasAlreadyGone) {
  scale_->SetRecord(Plu1());
  ASSERT_TRUE(Send("C00A02\n"));
  client_.Close();
  // With the client gone, no reply can show that the clear is over, so the scale's own count is
  // polled for up to two seconds.
  auto deadline = Clock::now() + milliseconds(2000);
  while (scale_->Completed() < 1 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(scale_->PluCount(), 0u);
  // The progress lines went to the old connection, none to the next.
  ASSERT_TRUE(Connect());
  // The exact comparison would fail if even one progress line reached the new connection.
  EXPECT_EQ(Ask("R45F04,00\n"), Hex("W45:W=0.w=3\n"));
}

}  // namespace
}  // namespace vnkm
