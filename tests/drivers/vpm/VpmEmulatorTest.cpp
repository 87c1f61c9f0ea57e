// The emulated МАССА-К ВПМ scale, played from the driver's side with raw bytes: the platform's
// serial port for model 15, a TCP client and UDP sockets on loopback for model 16. Replies are
// checked byte for byte; their checks were worked out apart from the emulator's own.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "emulators/vpm/VpmEmulator.h"
#include "platform/File.h"
#include "platform/Platform.h"
#include "platform/SerialPort.h"
#include "platform/Socket.h"

namespace vnkm {
namespace {

using emu::Fault;
using emu::FaultKind;
using emu::Hex;
using emu::VpmEmulator;
using Goods = VpmEmulator::Goods;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The family's tests hold the lock vnkm_com290; COM290 itself is past COM256, the last port a
// driver (and Wine) can name.
constexpr int kCom = 29;
// The longest a test waits for an expected reply. Receive comes back as soon as the bytes asked
// for are in, so raising this slows down failing runs rather than passing ones.
constexpr uint32_t kReplyWaitMs = 500;
// Time spent proving that nothing comes. A silence check that passes uses the whole of it, and
// Talk ends with one such check, so this value adds directly to the running time of the suite.
constexpr uint32_t kQuietMs = 150;

// Takes ints, so that bytes of 0x80 and up can be written in braces without a narrowing error
// where char is signed. The cast keeps the low eight bits of each value.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}
// Built from a length, because a literal handed over as a C string would end at its first zero
// byte.
std::string Zeros(size_t n) { return std::string(n, '\0'); }

// A frame is F8 55 CE, the body's length in two bytes, the body and its CRC in two bytes, low byte
// first throughout. Here the length is 1, the body is 80 and the CRC 0x0080 goes out as 80 00.
const std::string kStatus = Bytes({0xF8, 0x55, 0xCE, 0x01, 0x00, 0x80, 0x80, 0x00});
const std::string kClear = Bytes({0xF8, 0x55, 0xCE, 0x05, 0x00, 0x81, 0x01, 0x00, 0x00, 0x00, 0x5B, 0x3F});
// The last two body bytes are the packet number, low byte first. This and the next request differ
// there and in the CRC.
const std::string kRead1 = Bytes({0xF8, 0x55, 0xCE, 0x06, 0x00, 0x85, 0x01, 0x00, 0x00, 0x01, 0x00, 0x4D, 0x57});
const std::string kRead2 = Bytes({0xF8, 0x55, 0xCE, 0x06, 0x00, 0x85, 0x01, 0x00, 0x00, 0x02, 0x00, 0x4D, 0x54});
const std::string kPoll = Bytes({0xF8, 0x55, 0xCE, 0x01, 0x00, 0x00, 0x00, 0x00});
// Replies of one code byte: the CRC of one byte is that byte.
std::string CodeReply(int code) { return Bytes({0xF8, 0x55, 0xCE, 0x01, 0x00, code, code, 0x00}); }
// The length 0x1B is 27: the code byte 01 and 26 zeros. The CRC is sent as B4 45, that is 0x45B4.
const std::string kPollReply = Bytes({0xF8, 0x55, 0xCE, 0x1B, 0x00, 0x01}) + Zeros(26) + Bytes({0xB4, 0x45});

// PLU 1, packed, 10.00, "AB" in font 1, nothing else.
Goods Plu1() {
  Goods g;
  g.plu = 1;
  g.packing = 2;
  g.price = 1000;
  g.name1 = "AB";
  return g;
}
// 55 bytes. The 0x31 at byte 4 is 49, the record's size less the six bytes of the PLU and of this
// length itself. The price 1000 is E8 03 00 00 from byte 11. The last byte is the sum of bytes 5
// to 53, cut to eight bits: 540 is 0x21C, so 1C. The constants below are built from this one, and
// must stay after it because globals of one source file are initialised in order of definition.
const std::string kRecord1 = Bytes({0x01, 0x00, 0x00, 0x00, 0x31, 0x00, 0x02, 0x00, 0x01, 0x01, 0x00, 0xE8, 0x03,
                                    0x00, 0x00}) +
                             Zeros(20) +
                             Bytes({0x20, 0x20, 0x20, 0x20, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x41, 0x42, 0x0D,
                                    0x00, 0x00, 0x0D, 0x00, 0x00, 0x0D, 0x1C});
// The frame length 0x3F is 63: eight bytes of request head and the record's 55. The head's own
// last two bytes, 37 00, give the 55 again; the scale compares the two, as the refusal tests show.
const std::string kWrite1 = Bytes({0xF8, 0x55, 0xCE, 0x3F, 0x00, 0x82, 0x65, 0x00, 0x00, 0x00, 0x00, 0x37, 0x00}) +
                            kRecord1 + Bytes({0x9B, 0xDF});
// After 45 01 come the number of packets (1), this packet's number (1) and the count of data bytes
// (55), two bytes each.
const std::string kReadReply1 = Bytes({0xF8, 0x55, 0xCE, 0x3F, 0x00, 0x45, 0x01, 0x01, 0x00, 0x01, 0x00, 0x37, 0x00}) +
                                kRecord1 + Bytes({0x2C, 0x8A});
// An empty memory is reported as packet 1 of 0 with no data, not as a refusal. The body is then
// just its eight-byte head.
const std::string kEmptyReadReply =
    Bytes({0xF8, 0x55, 0xCE, 0x08, 0x00, 0x45, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x71, 0xB0});

// The operands are promoted to int, which is what Bytes takes. For example 1024 gives 00 04.
std::string Le16(uint16_t v) { return Bytes({v & 0xFF, v >> 8}); }
// The total goes before the number, so Packet(3, 2, ...) is packet 2 of 3. The data length is
// written from the data itself; a test that needs the two to disagree has to build the body by
// hand.
std::string Packet(uint16_t total, uint16_t number, const std::string& data) {
  return VpmEmulator::Frame("\x82\x01" + Le16(total) + Le16(number) + Le16(static_cast<uint16_t>(data.size())) + data);
}
// The explicit length 4 keeps the two zero bytes of the literal; as a plain C string it would stop
// after 85 01.
std::string ReadRequest(uint16_t number) { return VpmEmulator::Frame(std::string("\x85\x01\x00\x00", 4) + Le16(number)); }
// Puts the record in as given, without checking it, so that the tests can also send damaged ones.
std::string RecordWrite(const std::string& record) {
  return VpmEmulator::Frame(std::string("\x82\x65\x00\x00\x00\x00", 6) + Le16(static_cast<uint16_t>(record.size())) +
                            record);
}

// Goods whose records make a file of more than one packet: names of 200 bytes, 253 bytes a record.
std::vector<Goods> LongGoods(uint32_t first, int count) {
  // The 253 bytes are 43 of head, 2 for font and length, 200 of name, 7 of closing fields and 1
  // check byte. Five such goods make 1265 bytes, which go as one packet of 1024 and one of 241.
  // The fifth record starts at byte 1012 and so straddles the packet border.
  std::vector<Goods> goods;
  for (int i = 0; i < count; ++i) {
    Goods g;
    g.plu = first + static_cast<uint32_t>(i);
    g.name1 = std::string(200, static_cast<char>('a' + i));
    goods.push_back(g);
  }
  return goods;
}
// A goods file is its records end to end, with no header or separator; a reader finds the next
// record from the length inside the current one.
std::string FileOf(const std::vector<Goods>& goods) {
  std::string data;
  for (const auto& g : goods) data += VpmEmulator::EncodeRecord(g);
  return data;
}

enum class Wire { Serial, Ethernet };
// Gives the test names a readable suffix in place of the index that gtest would use.
std::string WireName(const testing::TestParamInfo<Wire>& info) {
  return info.param == Wire::Ethernet ? "Ethernet" : "Serial";
}

// Runs one test body over either wire. Send, Receive and Talk hide the difference, so tests
// written with them need not know which wire they are on; GetParam decides in SetUp which of
// client_ and port_ is opened.
class VpmEmulatorTest : public testing::TestWithParam<Wire> {
 protected:
  void SetUp() override {
    // On loopback the emulator picks its own address, which Port reads back. On serial it takes
    // the peer end of the port that the test opens below.
    scale_ = Ethernet() ? VpmEmulator::OnLoopback() : std::make_unique<VpmEmulator>(emu::MakeSerialPeerLink(kCom));
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    // Set before Start, so that the emulator runs with it from the first request. It bounds how
    // long an unfinished request is waited for, and the tests that leave one behind derive their
    // own pauses from it.
    scale_->PartWaitMs = 200;
    scale_->Start();
    if (Ethernet()) {
      // The UDP side that answers polls exists only along with the Ethernet wire; the serial
      // branch checks that it is absent.
      ASSERT_NE(scale_->Presence(), nullptr);
      ASSERT_TRUE(Connect());
    } else {
      ASSERT_EQ(scale_->Presence(), nullptr);
      ASSERT_TRUE(port_.Open(kCom)) << platform::LastErrorCode();
      platform::SerialDcb d;
      // The line settings of the driver's end. The flags hold nothing but binary mode, so the XON
      // and XOFF characters are filled in without flow control being switched on, and bytes 17 and
      // 19 in a record pass as data.
      d.BaudRate = 57600;
      d.Flags = platform::kDcbBinary;
      d.XonChar = 17;
      d.XoffChar = 19;
      ASSERT_TRUE(port_.SetState(d));
    }
  }

  void TearDown() override {
    // The driver's ends are closed before the emulator is destroyed. Closing both is right on
    // either wire, since one of them was not opened.
    client_.Close();
    port_.Close();
    scale_.reset();
  }

  static bool Ethernet() { return GetParam() == Wire::Ethernet; }
  // Reads the number after the first colon of the address. std::stoi throws if no digits follow,
  // so this is for the Ethernet wire.
  uint16_t Port() const {
    std::string address = scale_->Address();
    return static_cast<uint16_t>(std::stoi(address.substr(address.find(':') + 1)));
  }
  bool Connect() { return client_.Connect("127.0.0.1", Port(), 2000); }

  // A partial write counts as failure, since a test that went on would be judging the reply to a
  // request that was not sent whole.
  bool Send(const std::string& bytes) {
    if (Ethernet())
      return client_.Write(bytes.data(), static_cast<uint32_t>(bytes.size())) == static_cast<int64_t>(bytes.size());
    uint32_t done = 0;
    return port_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), done) && done == bytes.size();
  }

  // Up to count bytes within waitMs (on TCP, what came before the scale broke the connection).
  std::string Receive(size_t count, uint32_t waitMs = kReplyWaitMs) {
    std::string got;
    auto deadline = Clock::now() + milliseconds(waitMs);
    if (Ethernet()) {
      char buffer[2048];
      // TCP may deliver a reply in several pieces, so reads are repeated until count is reached.
      // Each read gets the time left to the common deadline, not a fresh wait.
      while (got.size() < count) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        int64_t n = client_.Read(buffer, static_cast<uint32_t>(std::min(sizeof buffer, count - got.size())),
                                 static_cast<uint32_t>(left));
        // Covers the time-out, the peer's close and an error alike; what was gathered so far is
        // still returned.
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
      }
      return got;
    }
    // The serial port keeps time by itself: a single read with a total time-out returns when count
    // bytes are in or the time is up, and done says how many came.
    platform::SerialTimeouts t;
    t.ReadTotalTimeoutConstant = waitMs;
    t.WriteTotalTimeoutConstant = 500;
    // A text no reply can equal, so that a failure to set the time-outs shows in the comparison
    // and does not pass for silence.
    if (!port_.SetTimeouts(t)) return "(no time-outs)";
    got.assign(count, '\0');
    uint32_t done = 0;
    port_.Read(got.data(), static_cast<uint32_t>(count), done);
    got.resize(done);
    return got;
  }

  // Each request and its reply ("" for none); then the line stays quiet.
  void Talk(const std::vector<std::pair<std::string, std::string>>& steps) {
    for (const auto& [send, reply] : steps) {
      ASSERT_TRUE(Send(send)) << Hex(send);
      // With no reply expected, a single byte is asked for: one is enough to fail, and the wait is
      // the short one.
      std::string got = reply.empty() ? Receive(1, kQuietMs) : Receive(reply.size());
      ASSERT_EQ(Hex(got), Hex(reply)) << "after " << Hex(send);
    }
    EXPECT_EQ(Hex(Receive(1, kQuietMs)), "");
  }

  // One fault to a line of the script. A script that does not parse injects nothing, so a misspelt
  // one fails here and not as a puzzling reply later on.
  void AddFaults(const std::string& script) {
    std::vector<Fault> faults;
    std::string error;
    ASSERT_TRUE(emu::ParseFaults(script, faults, error)) << error;
    scale_->Inject(faults);
  }

  // Each complaint ends in a newline, the last one too, which exact comparisons have to include.
  std::string AllComplaints() const {
    std::string all;
    for (const auto& c : scale_->Complaints()) all += c + "\n";
    return all;
  }

  std::unique_ptr<VpmEmulator> scale_;
  platform::TcpSocket client_;
  platform::SerialPort port_;
};

INSTANTIATE_TEST_SUITE_P(Wires, VpmEmulatorTest, testing::Values(Wire::Serial, Wire::Ethernet), WireName);
// Separate suites for what makes sense on one wire only. They take over the fixture, not the tests
// written for VpmEmulatorTest, so nothing is run twice.
class VpmEthernet : public VpmEmulatorTest {};
INSTANTIATE_TEST_SUITE_P(Wire, VpmEthernet, testing::Values(Wire::Ethernet), WireName);
class VpmSerial : public VpmEmulatorTest {};
INSTANTIATE_TEST_SUITE_P(Wire, VpmSerial, testing::Values(Wire::Serial), WireName);

// The first table pins the checksum alone, the second the framing around it. If only the second
// fails, the fault lies in the header, the length or the byte order.
TEST(VpmCodec, ChecksAndFixedFrames) {
  struct {
    std::string body;
    uint16_t crc;
  } checks[] = {{"abc", 0x1EE4}, {"123456789", 0xBEEF}, {"\x80", 0x0080}, {"", 0}};
  for (const auto& c : checks) EXPECT_EQ(VpmEmulator::Crc(c.body), c.crc) << Hex(c.body);
  struct {
    std::string built, literal;
  } frames[] = {{VpmEmulator::Frame("\x80"), kStatus},
                {VpmEmulator::Frame(std::string("\x81\x01\x00\x00\x00", 5)), kClear},
                {ReadRequest(1), kRead1},
                {ReadRequest(2), kRead2},
                {VpmEmulator::PollRequest(), kPoll},
                {VpmEmulator::PollReply(), kPollReply},
                {RecordWrite(kRecord1), kWrite1}};
  for (const auto& f : frames) EXPECT_EQ(Hex(f.built), Hex(f.literal));
}

TEST(VpmCodec, RecordsBothWays) {
  EXPECT_EQ(Hex(VpmEmulator::EncodeRecord(Plu1())), Hex(kRecord1));
  auto back = VpmEmulator::DecodeRecord(kRecord1);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, Plu1());

  // Every field at the top of its width, and a second line: R is 560, the largest there is.
  Goods top;
  // Values of all ones or with the sign bit set show a field written too narrow or widened with
  // the wrong sign. Price and item code are signed, hence -1 and 0x80000000.
  top.plu = 0xFFFFFFFF;
  top.packing = 0xFFFF;
  top.price = -1;
  top.tare = 0x7FFFFFFF;
  top.itemCode = static_cast<int32_t>(0x80000000);
  top.shelfLife = 0xFFFFFFFF;
  top.extraText = "\xC0\xC1\xC2\xC3";
  top.group = 0xFFFF;
  top.font = 0xFF;
  top.name1 = std::string(255, 'x');
  top.name2 = std::string(255, 'y');
  std::string r = VpmEmulator::EncodeRecord(top);
  // 43 of head, 257 for the first line (font, length, 255 characters), 258 for the second with its
  // leading 0C, 7 of closing fields and the check byte make 566. Less six, that is 560, or 30 02
  // in bytes 4 and 5.
  ASSERT_EQ(r.size(), 566u);
  EXPECT_EQ(Hex(r.substr(0, 43)),
            Hex(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x30, 0x02, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                       0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80}) +
                Zeros(6) + Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xC0, 0xC1, 0xC2, 0xC3, 0xFF, 0xFF, 0x00, 0x00})));
  EXPECT_EQ(Hex(r.substr(43, 3)), "FF FF 78");
  // 0C joins the second line to the first; without a second line, 0D stands in this place.
  EXPECT_EQ(Hex(r.substr(43 + 257, 4)), "0C FF FF 79");
  EXPECT_EQ(Hex(r.substr(43 + 257 + 258, 7)), "0D 00 00 0D 00 00 0D");
  back = VpmEmulator::DecodeRecord(r);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, top);

  // A short ExtraText is padded with blanks; an empty Name1 still makes a line.
  Goods bare;
  bare.extraText = "A";
  // From byte 35 on. The check byte can be followed by hand: 41 and three blanks make 161, the
  // font 1, three 0D 39, and the two 01 of bytes 8 and 9 make 203, which is CB.
  EXPECT_EQ(Hex(VpmEmulator::EncodeRecord(bare).substr(35)),
            Hex(Bytes({0x41, 0x20, 0x20, 0x20, 0, 0, 0, 0, 0x01, 0x00, 0x0D, 0, 0, 0x0D, 0, 0, 0x0D, 0xCB})));
}

TEST(VpmCodec, RecordsAndFilesThatAreNotWholeAreRefused) {
  // Changes one byte and leaves the check byte alone. That is enough to spoil the sum for bytes 5
  // to 53, but byte 4 is outside it, so the wrong length below is met with a check byte that still
  // agrees.
  auto with = [](size_t at, int value) {
    std::string r = kRecord1;
    r[at] = static_cast<char>(value);
    return r;
  };
  // The record with its text replaced, R and the check byte made to agree.
  auto withText = [](const std::string& text) {
    // Keeps the 43-byte head. The length and the sum have to agree, or the decoder could refuse
    // the record for those and not for the text under test. Only the low length byte is set, so
    // the text must stay short: up to 217 bytes.
    std::string r = kRecord1.substr(0, 43) + text;
    r[4] = static_cast<char>(text.size() + 38);
    unsigned sum = 0;
    for (size_t i = 5; i < r.size(); ++i) sum += static_cast<uint8_t>(r[i]);
    return r + static_cast<char>(sum);
  };
  struct {
    const char* what;
    std::string record;
    const char* reason;
  } records[] = {
      {"wrong check byte", with(54, 0x1D), "check byte 1D, the bytes add up to 1C"},
      {"R one too many", with(4, 0x32), "R is 50 in a record of 55 bytes"},
      {"cut short", kRecord1.substr(0, 40), "a record of 40 bytes, shorter than its head"},
      {"name past the text", withText(Bytes({1, 9, 0x41, 0x0D, 0, 0, 0x0D, 0, 0, 0x0D})), "has no whole first line"},
      {"second line cut", withText(Bytes({1, 1, 0x41, 0x0C, 1})), "has no whole second line"},
      {"no closing fields", withText(Bytes({1, 1, 0x41, 0x0D, 0, 0, 0x0D})), "does not end in"},
      {"bytes after them", withText(Bytes({1, 1, 0x41, 0x0D, 0, 0, 0x0D, 0, 0, 0x0D, 0})), "does not end in"},
  };
  for (const auto& c : records) {
    std::string why;
    EXPECT_FALSE(VpmEmulator::DecodeRecord(c.record, &why)) << c.what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
  }
  // The counterpart to the refusals: a second line with a font and a length of 0 is whole, and is
  // taken. It also shows that withText itself builds valid records.
  ASSERT_TRUE(VpmEmulator::DecodeRecord(withText(Bytes({1, 1, 0x41, 0x0C, 1, 0, 0x0D, 0, 0, 0x0D, 0, 0, 0x0D}))));

  struct {
    std::string data;
    const char* reason;
  } files[] = {{kRecord1 + kRecord1.substr(0, 5), "at byte 55 of the file: the file ends inside a record's head"},
               {kRecord1 + kRecord1.substr(0, 54), "at byte 55 of the file: a record of 55 bytes runs past"},
               {with(54, 0) + kRecord1, "at byte 0 of the file: check byte 00"}};
  for (const auto& f : files) {
    std::string why;
    EXPECT_FALSE(VpmEmulator::SplitFile(f.data, &why)) << f.reason;
    // rfind from position 0 matches at the start only, so the message must begin with the offset.
    // That offset counts from the start of the file, not of the record.
    EXPECT_EQ(why.rfind(f.reason, 0), 0u) << why;
  }
  auto two = VpmEmulator::SplitFile(kRecord1 + kRecord1);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
}

TEST_P(VpmEmulatorTest, StatusAndClear) {
  scale_->SetGoods(Plu1());
  // The memory is filled first, so that the clear has something to remove and the empty list below
  // proves that it worked.
  Talk({{kStatus, CodeReply(0x40)}, {kClear, CodeReply(0x41)}});
  EXPECT_TRUE(scale_->Plus().empty());
  Talk({{kRead1, kEmptyReadReply}});
  EXPECT_EQ(scale_->Completed(), 3);
  EXPECT_EQ(AllComplaints(), "");
}

TEST_P(VpmEmulatorTest, RecordWrittenIsKeptAndReadBack) {
  Talk({{kWrite1, CodeReply(0x42)}, {kRead1, kReadReply1}});
  auto kept = scale_->Record(1);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, Plu1());
  // The raw bytes are compared as well as the decoded goods, since two different records could
  // decode to the same goods.
  EXPECT_EQ(Hex(*scale_->RawRecord(1)), Hex(kRecord1));

  // Written again, the PLU's record is replaced, not added.
  Goods changed = Plu1();
  changed.price = 1;
  changed.name2 = "C";
  Talk({{RecordWrite(VpmEmulator::EncodeRecord(changed)), CodeReply(0x42)}});
  EXPECT_EQ(scale_->Plus(), std::vector<uint32_t>{1});
  EXPECT_EQ(*scale_->Record(1), changed);
  EXPECT_EQ(AllComplaints(), "");

  // Bytes the scale reads past are kept as they came, and noted when they are not as laid out.
  std::string odd = VpmEmulator::EncodeRecord(changed);
  // Counted from the end: the check byte, seven closing bytes, the one-letter name and its length
  // come first, so the font is the eleventh.
  odd[9] = 0x00, odd[24] = 0x07, odd[odd.size() - 11] = 0x05;  // the second line's font byte
  unsigned sum = 0;
  for (size_t i = 5; i + 1 < odd.size(); ++i) sum += static_cast<uint8_t>(odd[i]);
  // The sum is made good again; otherwise the write would be refused for its check byte and the
  // odd fields not be reached.
  odd.back() = static_cast<char>(sum);
  Talk({{RecordWrite(odd), CodeReply(0x42)}});
  EXPECT_EQ(Hex(*scale_->RawRecord(1)), Hex(odd));
  EXPECT_EQ(AllComplaints(),
            "PLU 1 kept, though bytes 8 to 10 are 01 00 00; bytes 23 to 28 are 00 07 00 00 00 00; the second "
            "line's font is 05\n");
}

TEST_P(VpmEmulatorTest, RecordWritesTheScaleRefuses) {
  std::string badCheck = kRecord1;
  badCheck.back() = 0x1D;
  std::string write = RecordWrite(kRecord1);
  // The outer frame gets a true length and CRC from Frame, and only the inner count is off by one.
  // That is why the scale answers 43 here, where a broken frame gets no answer.
  std::string longD = std::string("\x82\x65\x00\x00\x00\x00", 6) + Le16(56) + kRecord1;
  std::string nonZero = std::string("\x82\x65\x00\x01\x00\x00", 6) + Le16(55) + kRecord1;
  struct {
    const char* what;
    std::string frame;
    const char* complaint;
  } cases[] = {
      {"check byte", RecordWrite(badCheck), "check byte 1D"},
      {"D unlike L", VpmEmulator::Frame(longD), "a record write with D = 56 and 55 bytes after it"},
      {"bytes 2 to 5 not zero", VpmEmulator::Frame(nonZero), "a write the scale cannot read"},
  };
  for (const auto& c : cases) {
    scale_->ClearHistory();
    // The complaint is checked as well as the code, because the same 43 stands for these different
    // refusals.
    Talk({{c.frame, CodeReply(0x43)}});
    EXPECT_TRUE(scale_->Plus().empty()) << c.what;
    EXPECT_NE(AllComplaints().find(c.complaint), std::string::npos) << c.what << ": " << AllComplaints();
  }
  // A PLU the scale is told to refuse: no complaint, the driver did nothing wrong.
  scale_->ClearHistory();
  scale_->RefusePlu(1);
  Talk({{write, CodeReply(0x43)}});
  EXPECT_TRUE(scale_->Plus().empty());
  EXPECT_EQ(AllComplaints(), "");
}

TEST_P(VpmEmulatorTest, GoodsFileReplacesTheMemoryAndGoesBackInPackets) {
  scale_->SetGoods(Plu1());
  auto goods = LongGoods(10, 5);
  std::string data = FileOf(goods);
  ASSERT_EQ(data.size(), 1265u);
  // 1024 bytes is a full packet. It ends 12 bytes into the fifth record, so records can be split
  // only after the packets are joined.
  Talk({{Packet(2, 1, data.substr(0, 1024)), CodeReply(0x42)}});
  // Nothing changes until the last packet is in.
  EXPECT_EQ(scale_->Plus(), std::vector<uint32_t>{1});
  Talk({{Packet(2, 2, data.substr(1024)), CodeReply(0x42)}});
  EXPECT_EQ(scale_->Plus(), (std::vector<uint32_t>{10, 11, 12, 13, 14}));
  for (const auto& g : goods) EXPECT_EQ(*scale_->Record(g.plu), g);

  // A full packet's reply is 1032 body bytes, served whole.
  std::string reply1 = VpmEmulator::Frame(Bytes({0x45, 0x01, 0x02, 0x00, 0x01, 0x00, 0x00, 0x04}) + data.substr(0, 1024));
  // 1024 data bytes and the eight-byte head make 1032, which is 0x0408, sent low byte first.
  ASSERT_EQ(Hex(reply1.substr(3, 2)), "08 04");
  std::string reply2 = VpmEmulator::Frame(Bytes({0x45, 0x01, 0x02, 0x00, 0x02, 0x00, 0xF1, 0x00}) + data.substr(1024));
  // Packet numbers start at 1, and the file has two: both 3 and 0 are refused with 46.
  Talk({{kRead1, reply1}, {kRead2, reply2}, {ReadRequest(3), CodeReply(0x46)}, {ReadRequest(0), CodeReply(0x46)}});
  auto history = scale_->History();
  ASSERT_EQ(history.size(), 6u);
  // Index 1 is the second file packet, 3 the second read, and 4 the refused read of packet 3.
  EXPECT_EQ(history[1].request, "file");
  EXPECT_EQ(history[1].packet, 2);
  EXPECT_EQ(history[3].packet, 2);
  EXPECT_EQ(history[4].reply, 0x46);
  EXPECT_EQ(AllComplaints(), "");
}

TEST_P(VpmEmulatorTest, PacketsOutOfTurnOrUnfinishedFilesAreRefused) {
  std::string data = FileOf(LongGoods(10, 5));
  std::string first = data.substr(0, 1024), rest = data.substr(1024);
  std::string refusedPlu = FileOf(LongGoods(20, 1));
  // A null complaint means that none may be made. In the unfinished case three records end at byte
  // 759 and the fourth would need 1012 bytes, but the file stops at 1000. In the last case one
  // refused PLU turns down the whole file.
  struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> steps;
    const char* complaint;
  } cases[] = {
      {"packet 2 first", {{Packet(2, 2, rest), CodeReply(0x43)}}, "packet 2 of 2 out of turn"},
      {"packet 3 after 1", {{Packet(3, 1, first), CodeReply(0x42)}, {Packet(3, 3, rest), CodeReply(0x43)}},
       "packet 3 of 3 out of turn (packet 2 of 3 was due)"},
      {"another count", {{Packet(2, 1, first), CodeReply(0x42)}, {Packet(3, 2, rest), CodeReply(0x43)}},
       "packet 2 of 3 out of turn"},
      {"a file of no packets", {{Packet(0, 1, first), CodeReply(0x43)}}, "packet 1 of 0 out of turn"},
      {"last record unfinished", {{Packet(1, 1, data.substr(0, 1000)), CodeReply(0x43)}},
       "at byte 759 of the file: a record of 253 bytes runs past"},
      {"D unlike L", {{VpmEmulator::Frame("\x82\x01" + Le16(1) + Le16(1) + Le16(5) + kRecord1), CodeReply(0x43)}},
       "packet 1 with D = 5 and 55 bytes after it"},
      {"refused PLU", {{Packet(1, 1, kRecord1 + refusedPlu), CodeReply(0x43)}}, nullptr},
  };
  scale_->RefusePlu(20);
  for (const auto& c : cases) {
    scale_->ClearHistory();
    // Set anew for each case, so that an untouched memory is exactly PLU 1, whatever the case
    // before it did.
    scale_->SetGoods(Plu1());
    Talk(c.steps);
    EXPECT_EQ(scale_->Plus(), std::vector<uint32_t>{1}) << c.what;
    if (c.complaint)
      EXPECT_NE(AllComplaints().find(c.complaint), std::string::npos) << c.what << ": " << AllComplaints();
    else
      EXPECT_EQ(AllComplaints(), "") << c.what;
  }
  // A refused packet drops the file: its next packet does not go on with it.
  Talk({{Packet(2, 1, first), CodeReply(0x42)},
        {Packet(2, 2, VpmEmulator::Frame("x")), CodeReply(0x43)},
        {Packet(2, 2, rest), CodeReply(0x43)}});
  // A short packet before the last is taken, and noted.
  scale_->ClearHistory();
  Talk({{Packet(2, 1, kRecord1), CodeReply(0x42)}, {Packet(2, 2, kRecord1), CodeReply(0x42)}});
  EXPECT_NE(AllComplaints().find("packet 1 of 2 holds 55 bytes"), std::string::npos) << AllComplaints();
}

TEST_P(VpmEmulatorTest, ReadsThatCannotBeServed) {
  // With an empty memory, packet 1 gets the empty answer while packet 2 is refused.
  Talk({{kRead1, kEmptyReadReply}, {kRead2, CodeReply(0x46)}});
  scale_->SetGoods(Plu1());
  scale_->SetFileUnavailable(true);
  // Goods are there, so the 46 comes from the switch and not from an empty memory, which would
  // have answered packet 1 of 0.
  Talk({{kRead1, CodeReply(0x46)}});
  scale_->SetFileUnavailable(false);
  // Only the goods file (01) is there.
  Talk({{VpmEmulator::Frame(Bytes({0x85, 0x02, 0x00, 0x00, 0x01, 0x00})), CodeReply(0x46)}, {kRead1, kReadReply1}});
  EXPECT_NE(AllComplaints().find("a read the scale cannot serve: 85 02"), std::string::npos) << AllComplaints();
}

TEST_P(VpmEmulatorTest, FramesTheScaleDoesNotAnswer) {
  std::string badCrc = kStatus;
  badCrc.back() = 0x01;
  // Both damaged frames and sound frames with an unknown body stay unanswered. The length 1033 is
  // one more than the 1032 of a full packet, so it is the first value turned down.
  struct {
    const char* what;
    std::string bytes;
    const char* complaint;
  } cases[] = {
      {"wrong CRC", badCrc, "a frame with CRC 80 01 where its body gives 80 00: 80"},
      {"L of 0", Bytes({0xF8, 0x55, 0xCE, 0x00, 0x00, 0x00, 0x00}), "a frame with L = 0"},
      {"L over a packet's", Bytes({0xF8, 0x55, 0xCE, 0x09, 0x04}) + Zeros(20), "a frame with L = 1033"},
      {"unknown code", VpmEmulator::Frame("\x01"), "a request the scale does not take: 01"},
      {"status with more", VpmEmulator::Frame(Bytes({0x80, 0x00})), "a request the scale does not take: 80 00"},
      {"broken header", Bytes({0xF8, 0x55, 0xCF}), "F8 followed by 55 CF, not 55 CE"},
  };
  for (const auto& c : cases) {
    scale_->ClearHistory();
    Talk({{c.bytes, ""}});
    EXPECT_NE(AllComplaints().find(c.complaint), std::string::npos) << c.what << ": " << AllComplaints();
    // Gives the scale time to drop what it may still hold of this case's bytes, so that they are
    // not joined to the next case's.
    std::this_thread::sleep_for(milliseconds(scale_->PartWaitMs));
  }
  // Noise ahead of a frame is noted, and the frame after it answered.
  scale_->ClearHistory();
  Talk({{Bytes({0x00, 0x11}) + kStatus, CodeReply(0x40)}});
  EXPECT_EQ(AllComplaints(), "bytes outside a frame: 00 11\n");
  EXPECT_EQ(scale_->Completed(), 1);
}

TEST_P(VpmEmulatorTest, ScriptedFaultsChangeTheReplies) {
  const std::string ok = CodeReply(0x40);
  std::string wrong = ok, garbage;
  wrong.back() ^= 1;
  // Every bit is inverted and the result XORed with 5A, so F8 becomes 07 and then 5D. The length
  // is that of the right reply; the contents are not.
  for (char c : ok) garbage += static_cast<char>(~static_cast<unsigned char>(c) ^ 0x5A);
  struct {
    std::string script, reply;
  } cases[] = {
      {"status.reply silence", ""},
      {"status.reply wrong", wrong},
      {"status.reply short", ok.substr(0, 7)},
      {"status.reply garbage", garbage},
      {"status.reply value F8 55 CE FF FF", Bytes({0xF8, 0x55, 0xCE, 0xFF, 0xFF})},
      {"status.before value AA", "\xAA" + ok},
      // Stale bytes after the reply: the next request finds them ahead of its own answer.
      {"status.after value F8 55 CE 01 00 42 42 00", ok + CodeReply(0x42)},
      {"record.reply silence", ok},
  };
  for (const auto& c : cases) {
    AddFaults(c.script);
    Talk({{kStatus, c.reply}});
    std::this_thread::sleep_for(milliseconds(scale_->PartWaitMs));
  }
  // The fault left over is the one for record.reply: a status request does not use it up, so its
  // case got the normal answer. The others were spent by one request each.
  EXPECT_EQ(scale_->PendingFaults(), 1u);
}

TEST_P(VpmEmulatorTest, PacketFaultsHitTheirPacket) {
  std::string data = FileOf(LongGoods(10, 5));
  // The digit is the packet's number: the answers to packet 1 must come through unharmed, and
  // those to packet 2 are lost or spoilt.
  AddFaults("file.reply2 silence\nread.reply2 wrong");
  Talk({{Packet(2, 1, data.substr(0, 1024)), CodeReply(0x42)}, {Packet(2, 2, data.substr(1024)), ""}});
  // The scale took the file, though its answer was lost.
  EXPECT_EQ(scale_->Plus().size(), 5u);
  std::string reply2 = VpmEmulator::Frame(Bytes({0x45, 0x01, 0x02, 0x00, 0x02, 0x00, 0xF1, 0x00}) + data.substr(1024));
  reply2.back() ^= 1;
  Talk({{kRead1, VpmEmulator::Frame(Bytes({0x45, 0x01, 0x02, 0x00, 0x01, 0x00, 0x00, 0x04}) + data.substr(0, 1024))},
        {kRead2, reply2}});
  EXPECT_EQ(scale_->PendingFaults(), 0u);
}

TEST_P(VpmEmulatorTest, SplitReply) {
  scale_->SetGoods(Plu1());
  AddFaults("read.reply1 gap");
  // The gap has to be longer than the first wait below (100 ms) and shorter than the two waits
  // together. With a gap under 100 ms the first read would get both halves.
  scale_->GapMs = 150;
  ASSERT_TRUE(Send(kRead1));
  size_t half = kReadReply1.size() / 2;
  // Asks for all 70 bytes and gets 35, which shows that the scale really paused and the test did
  // not just stop reading.
  EXPECT_EQ(Hex(Receive(kReadReply1.size(), 100)), Hex(kReadReply1.substr(0, half)));
  EXPECT_EQ(Hex(Receive(kReadReply1.size() - half, 400)), Hex(kReadReply1.substr(half)));
}

// A request that stops half-way is dropped; the scale then takes the next one whole.
TEST_P(VpmEmulatorTest, RequestCutShortIsDropped) {
  // 30 of the frame's 70 bytes: the head has arrived and announces 63 bytes of body, so the scale
  // is left waiting for the rest.
  ASSERT_TRUE(Send(kWrite1.substr(0, 30)));
  // The scale's read that brought the rest of the head ends PartWaitMs after its start, the next
  // one brings nothing.
  EXPECT_EQ(Receive(1, 2 * scale_->PartWaitMs + 200), "");
  Talk({{kStatus, CodeReply(0x40)}});
  EXPECT_TRUE(scale_->Plus().empty());
}

TEST_P(VpmEthernet, DropInTheMiddleOfAGoodsFile) {
  std::string data = FileOf(LongGoods(10, 5));
  scale_->SetGoods(Plu1());
  // The connection breaks at the second packet's data, so the first packet is taken and answered
  // as usual.
  scale_->DropAt("file", "data2");
  Talk({{Packet(2, 1, data.substr(0, 1024)), CodeReply(0x42)}});
  ASSERT_TRUE(Send(Packet(2, 2, data.substr(1024))));
  EXPECT_EQ(Receive(1, 1000), "");
  client_.Close();
  ASSERT_TRUE(Connect());
  // The file's rest on a new connection does not finish the old file.
  Talk({{Packet(2, 2, data.substr(1024)), CodeReply(0x43)}});
  EXPECT_EQ(scale_->Plus(), std::vector<uint32_t>{1});
  auto history = scale_->History();
  // The packet lost in the drop leaves no entry: one is for packet 1 on the first connection, the
  // other for the refused packet on the second.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].connection, 1);
  EXPECT_EQ(history[1].connection, 2);
  EXPECT_NE(AllComplaints().find("packet 2 of 2 out of turn"), std::string::npos) << AllComplaints();
}

TEST_P(VpmEthernet, DropInTheMiddleOfAReply) {
  scale_->SetGoods(Plu1());
  scale_->DropAt("read", "reply1", 20);
  ASSERT_TRUE(Send(kRead1));
  // Asks for more than the 70 bytes of the whole reply, so anything sent beyond the 20 would be
  // seen.
  EXPECT_EQ(Hex(Receive(100, 1000)), Hex(kReadReply1.substr(0, 20)));
  client_.Close();
  ASSERT_TRUE(Connect());
  // The drop happens once; the same request on the new connection gets its full reply.
  Talk({{kRead1, kReadReply1}});
  EXPECT_EQ(scale_->Connections(), 2);
}

class VpmPresence : public VpmEmulatorTest {
 protected:
  // One datagram within waitMs, with its sender's port.
  static std::string Take(platform::UdpSocket& socket, uint16_t* from = nullptr, uint32_t waitMs = kReplyWaitMs) {
    socket.SetReceiveTimeout(waitMs);
    std::string buffer(2048, '\0');
    std::string host;
    uint16_t port = 0;
    int64_t n = socket.ReceiveFrom(buffer.data(), static_cast<uint32_t>(buffer.size()), &host, &port);
    if (from) *from = port;
    buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buffer;
  }
};
INSTANTIATE_TEST_SUITE_P(Wire, VpmPresence, testing::Values(Wire::Ethernet), WireName);

TEST_P(VpmPresence, PollIsAnsweredOnTheScalePort) {
  platform::UdpSocket udp;
  // The UDP port has the same number as the TCP one. As the socket is connected to it, a reply
  // from another port would not be delivered, so receiving one proves where it came from.
  ASSERT_TRUE(udp.Open("127.0.0.1", Port()));
  ASSERT_EQ(udp.Send(kPoll.data(), static_cast<uint32_t>(kPoll.size())), 8);
  EXPECT_EQ(Hex(Take(udp)), Hex(kPollReply));
  // Anything else is not answered.
  std::string other = kPoll + Zeros(1);
  ASSERT_EQ(udp.Send(other.data(), static_cast<uint32_t>(other.size())), 9);
  EXPECT_EQ(Hex(Take(udp, nullptr, kQuietMs)), "");
  EXPECT_EQ(AllComplaints(), "a datagram that is not the poll: F8 55 CE 01 00 00 00 00 00\n");
  EXPECT_EQ(scale_->Presence()->Completed(), 1);
  EXPECT_EQ(scale_->Presence()->Log().FromDriver(), kPoll + other);
  // The TCP side is another line: it saw none of it.
  EXPECT_EQ(scale_->Log().FromDriver(), "");
}

TEST_P(VpmPresence, PollFaultsAndAForeignSender) {
  platform::UdpSocket udp;
  // Port 0 lets the system choose a free port. The socket is not connected, so it also takes
  // datagrams from other ports, which the foreign sender needs.
  ASSERT_TRUE(udp.Bind("127.0.0.1", 0));
  auto poll = [&] { return udp.SendTo(kPoll.data(), 8, "127.0.0.1", Port()) == 8; };
  std::string badCrc = kPollReply;
  badCrc.back() ^= 1;
  AddFaults("poll.reply silence\npoll.reply wrong");
  // The scale hands faults named poll to its UDP side, so its own count stays at 0. Two faults for
  // the same reply are used one per poll, in the order of the script.
  EXPECT_EQ(scale_->Presence()->PendingFaults(), 2u);
  EXPECT_EQ(scale_->PendingFaults(), 0u);
  ASSERT_TRUE(poll());
  EXPECT_EQ(Hex(Take(udp, nullptr, kQuietMs)), "");
  ASSERT_TRUE(poll());
  EXPECT_EQ(Hex(Take(udp)), Hex(badCrc));
  // The foreign datagram comes first, from a port other than the scale's.
  AddFaults("poll.foreign value 01 02");
  ASSERT_TRUE(poll());
  uint16_t from = 0;
  EXPECT_EQ(Hex(Take(udp, &from)), "01 02");
  EXPECT_NE(from, Port());
  EXPECT_EQ(Hex(Take(udp, &from)), Hex(kPollReply));
  EXPECT_EQ(from, Port());
  AddFaults("poll.reply value F8 55 CE 01 00 02 02 00");
  ASSERT_TRUE(poll());
  EXPECT_EQ(Hex(Take(udp)), "F8 55 CE 01 00 02 02 00");

  // A socket connected to the scale never sees the foreign one.
  platform::UdpSocket connected;
  ASSERT_TRUE(connected.Open("127.0.0.1", Port()));
  AddFaults("poll.foreign value 01 02");
  ASSERT_EQ(connected.Send(kPoll.data(), 8), 8);
  EXPECT_EQ(Hex(Take(connected)), Hex(kPollReply));
  // The reply has come and nothing follows it, so the foreign datagram was not merely late.
  EXPECT_EQ(Hex(Take(connected, nullptr, kQuietMs)), "");

  auto history = scale_->History();
  // One entry for each of the five polls, the one met with silence included. The scale's history
  // takes in the UDP side as well.
  ASSERT_EQ(history.size(), 5u);
  EXPECT_EQ(history[0].request, "poll");
}

TEST_P(VpmPresence, ScaleWithoutPresenceAnswer) {
  // A second emulator, built by hand with a null presence link and not started. The fixture's own
  // scale plays no part in this test.
  auto scale = std::make_unique<VpmEmulator>(emu::MakeTcpLink(0), nullptr);
  ASSERT_TRUE(scale->Ready());
  EXPECT_EQ(scale->Presence(), nullptr);
  // Its poll faults have nowhere to go but the scale.
  scale->Inject({Fault{"poll", "reply", FaultKind::Silence, {}}});
  EXPECT_EQ(scale->PendingFaults(), 1u);
}

TEST_P(VpmSerial, HangUpTakesTheLineAway) {
  AddFaults("status.reply hangup");
  ASSERT_TRUE(Send(kStatus));
  EXPECT_EQ(Receive(1, 300), "");
  // A request whose answer ended in a hang-up does not count as completed.
  EXPECT_EQ(scale_->Completed(), 0);
}

}  // namespace
}  // namespace vnkm
