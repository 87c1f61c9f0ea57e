// The emulated CAS CL5000J scale, played from the driver's side with raw bytes: a TCP client on
// loopback for the Ethernet scale (a connection an operation, as the driver holds it), the
// platform's serial port for the RS-232 one. Replies are checked byte for byte; the check bytes
// in the literals were worked out by hand.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "emulators/cl5000j/Cl5000jEmulator.h"
#include "platform/SerialPort.h"
#include "platform/Socket.h"

namespace vnkm {
namespace {

using emu::Cl5000jEmulator;
using emu::Fault;
using emu::Hex;
using Wire = Cl5000jEmulator::Wire;
using Record = Cl5000jEmulator::Record;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kCom = 28;
constexpr uint32_t kReplyWaitMs = 800;
constexpr uint32_t kQuietMs = 150;

// "01 A5" as its bytes.
std::string Bytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 3) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string Zeros(size_t n) { return std::string(n, '\0'); }

// Bytes put into a zero-filled run at their offsets.
std::string Placed(size_t size, std::initializer_list<std::pair<size_t, std::string>> parts) {
  std::string out(size, '\0');
  for (const auto& [at, bytes] : parts) out.replace(at, bytes.size(), bytes);
  return out;
}

const std::string kSyr = "\xD1\xFB\xF0";  // "Сыр" in Windows-1251

// PLU 1 of department 1: package type 0 (byte 1), group 12, item 123456, price 12.34 with two
// decimals, tare 0.150 with three, barcode type 7, 30 days, message 5.
Record Record1() {
  Record r;
  r.department = 1;
  r.plu = 1;
  r.packageByte = 1;
  r.name1 = kSyr;
  r.group = 12;
  r.itemCode = 123456;
  r.price = 1234;
  r.tare = 150;
  r.barcodeType = 7;
  r.shelfLife = 30;
  r.messageNumber = 5;
  return r;
}
const std::string kRecord1 = Placed(147, {{0, Bytes("01 00")},
                                          {2, Bytes("01 00 00 00")},
                                          {6, Bytes("01")},
                                          {7, kSyr},
                                          {92, Bytes("0C 00")},
                                          {105, Bytes("40 E2 01 00")},
                                          {113, Bytes("D2 04 00 00")},
                                          {121, Bytes("96 00 00 00")},
                                          {126, Bytes("07 00")},
                                          {135, Bytes("1E 00 00 00")},
                                          {140, Bytes("05 00")}});

// Its write with the long text "Long" (L 152, 165 bytes), the scale's answer, the read of PLU 1
// and its reply (L 151).
const std::string kWrite1 = Bytes("57 4C 00 00 00 00 2C 98 00 3A") + kRecord1 + "Long" + Zeros(1) + Bytes("3A 4C 0D");
// A write, a clear and a message are answered with the letter alone.
const std::string kWritten = Bytes("47 4C 00 00 00 00 2C 00 00 3A 3A A0 0D");
const std::string kRead1 = Bytes("52 4C 00 00 00 00 2C 04 00 3A 01 00 00 00 3A A5 0D");
const std::string kReadReply1 = Bytes("57 4C 00 00 00 00 2C 97 00 3A 01 00 00 00") + kRecord1 + Bytes("3A BC 0D");
const std::string kStatus = Bytes("52 4E 00 00 00 00 2C 00 00 3A 3A A0 0D");
const std::string kClear = Bytes("57 4C 00 00 00 00 2C 06 00 3A 00 00 00 00 00 00 3A A6 0D");
// The status block of a fresh scale: three weight decimals, two price decimals, nothing weighed.
const std::string kStatusReply = Bytes("57 4E 00 00 00 00 2C 1E 00 3A") + Placed(30, {{5, Bytes("03 02")}}) +
                                 Bytes("3A C3 0D");

std::string WireName(const testing::TestParamInfo<Wire>& info) {
  return info.param == Wire::Ethernet ? "Ethernet" : "Serial";
}

// --- Frames and records, without a line ---

TEST(Cl5000jFrames, FixedFramesAndTheirChecks) {
  EXPECT_EQ(Hex(Cl5000jEmulator::Frame("RN", "")), Hex(kStatus));
  EXPECT_EQ(Hex(Cl5000jEmulator::Frame("WL", Zeros(6))), Hex(kClear));
  EXPECT_EQ(Hex(Cl5000jEmulator::Frame("RL", Bytes("01 00 00 00"))), Hex(kRead1));
  EXPECT_EQ(Hex(Cl5000jEmulator::Frame("WL", kRecord1 + "Long" + Zeros(1))), Hex(kWrite1));
  std::string message = Cl5000jEmulator::Frame("WM", Bytes("01 00 00 00") + Zeros(400));
  EXPECT_EQ(message.size(), 417u);
  EXPECT_EQ(Hex(message.substr(0, 10)), "57 4D 00 00 00 00 2C 94 01 3A");
  EXPECT_EQ(Hex(message.substr(414)), "3A 36 0D");
  // The sum runs from offset 2 to the second ":" and wraps at 256; the letters are not in it.
  EXPECT_EQ(Cl5000jEmulator::Check(Cl5000jEmulator::Frame("ZZ", "")), 0xA0);
  EXPECT_EQ(Cl5000jEmulator::Check(Cl5000jEmulator::Frame("RL", Bytes("FF FF FF FF"))), 0xA0);
}

TEST(Cl5000jRecord, FieldsStandAtTheirOffsets) {
  Record full;
  full.department = 0xFFFF;
  full.plu = 0xFFFFFFFF;
  full.packageByte = 0xFF;
  full.name1 = std::string(40, 'A');
  full.name2 = std::string(40, 'B');
  full.group = 0xFFFF;
  full.itemCode = 0xFFFFFFFF;
  full.price = INT32_MIN;
  full.tare = INT32_MAX;
  full.barcodeType = 0xFFFF;
  full.shelfLife = 0xFFFFFFFF;
  full.messageNumber = 0xFFFF;
  Record negative = Record1();
  negative.price = -1;
  negative.tare = -150;
  struct {
    const char* what;
    Record record;
    std::string bytes;
  } cases[] = {
      {"PLU 1", Record1(), kRecord1},
      {"every field at its top", full,
       Placed(147, {{0, Bytes("FF FF FF FF FF FF FF")},
                    {7, std::string(40, 'A') + std::string(40, 'B')},
                    {92, Bytes("FF FF")},
                    {105, Bytes("FF FF FF FF")},
                    {113, Bytes("00 00 00 80")},
                    {121, Bytes("FF FF FF 7F")},
                    {126, Bytes("FF FF")},
                    {135, Bytes("FF FF FF FF")},
                    {140, Bytes("FF FF")}})},
      {"negative price and tare", negative,
       std::string(kRecord1).replace(113, 4, Bytes("FF FF FF FF")).replace(121, 4, Bytes("6A FF FF FF"))},
      {"all zero", Record{0, 0, 0, "", "", 0, 0, 0, 0, 0, 0, 0}, Zeros(147)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Hex(Cl5000jEmulator::EncodeRecord(c.record)), Hex(c.bytes));
    std::vector<std::string> complaints;
    EXPECT_EQ(Cl5000jEmulator::DecodeRecord(c.bytes, &complaints), c.record);
    EXPECT_TRUE(complaints.empty());
  }
  Record wide = Record1();
  wide.name2 = std::string(41, 'x');
  EXPECT_THROW(Cl5000jEmulator::EncodeRecord(wide), std::invalid_argument);
}

// The bytes between the fields stay zero; one that is not shows a field written off its place.
TEST(Cl5000jRecord, BytesBetweenTheFieldsAreNoted) {
  for (size_t at : {87u, 91u, 94u, 95u, 104u, 109u, 112u, 117u, 125u, 128u, 139u, 142u, 146u}) {
    SCOPED_TRACE(at);
    std::string bytes = kRecord1;
    bytes[at] = 0x05;
    std::vector<std::string> complaints;
    Record r = Cl5000jEmulator::DecodeRecord(bytes, &complaints);
    ASSERT_EQ(complaints.size(), 1u);
    EXPECT_EQ(complaints[0], "PLU 1: record byte " + std::to_string(at) + " is 05 where 00 belongs");
    EXPECT_EQ(r, Record1());
  }
}

// --- The scale over its line ---

class Cl5000jEmulatorTest : public testing::TestWithParam<Wire> {
 protected:
  void SetUp() override {
    auto link = Ethernet() ? emu::MakeTcpLink(0) : emu::MakeSerialPeerLink(kCom);
    scale_ = std::make_unique<Cl5000jEmulator>(std::move(link), GetParam());
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 200;
    scale_->Start();
    if (Ethernet()) {
      ASSERT_TRUE(Connect());
    } else {
      ASSERT_TRUE(port_.Open(kCom));
      platform::SerialDcb d;
      d.BaudRate = 9600;
      d.Flags = platform::kDcbBinary;
      d.XonChar = 17;
      d.XoffChar = 19;
      ASSERT_TRUE(port_.SetState(d));
    }
  }

  void TearDown() override {
    client_.Close();
    port_.Close();
    scale_.reset();
  }

  static bool Ethernet() { return GetParam() == Wire::Ethernet; }

  bool Connect() {
    std::string address = scale_->Address();
    return client_.Connect("127.0.0.1", static_cast<uint16_t>(std::stoi(address.substr(address.find(':') + 1))), 2000);
  }
  // On Ethernet the driver opens a connection for each operation and closes it after.
  void Reconnect() {
    if (!Ethernet()) return;
    client_.Close();
    ASSERT_TRUE(Connect());
  }

  bool Send(const std::string& bytes) {
    if (Ethernet())
      return client_.Write(bytes.data(), static_cast<uint32_t>(bytes.size())) == static_cast<int64_t>(bytes.size());
    uint32_t done = 0;
    return port_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), done) && done == bytes.size();
  }

  // Up to count bytes within waitMs.
  std::string Receive(size_t count, uint32_t waitMs = kReplyWaitMs) {
    std::string got;
    if (Ethernet()) {
      auto deadline = Clock::now() + milliseconds(waitMs);
      char buffer[1024];
      while (got.size() < count) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        int64_t n = client_.Read(buffer, static_cast<uint32_t>(std::min(sizeof buffer, count - got.size())),
                                 static_cast<uint32_t>(left));
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
      }
      return got;
    }
    platform::SerialTimeouts t;
    t.ReadTotalTimeoutConstant = waitMs;
    t.WriteTotalTimeoutConstant = 500;
    if (!port_.SetTimeouts(t)) return "(no time-outs)";
    got.assign(count, '\0');
    uint32_t done = 0;
    port_.Read(got.data(), static_cast<uint32_t>(count), done);
    got.resize(done);
    return got;
  }

  // One frame out, its reply in ("" for none), then nothing more on the line.
  void Exchange(const std::string& request, const std::string& reply) {
    ASSERT_TRUE(Send(request)) << Hex(request);
    std::string got = reply.empty() ? Receive(1, kQuietMs) : Receive(reply.size());
    EXPECT_EQ(Hex(got), Hex(reply)) << "after " << Hex(request.substr(0, 10));
    if (!reply.empty()) {
      EXPECT_EQ(Hex(Receive(1, kQuietMs)), "");
    }
  }

  static std::string Refusal(char second, const std::string& number, char why) {
    return Cl5000jEmulator::Frame(std::string("N") + second, Bytes(number) + why);
  }
  static std::string WriteOf(const std::string& record, const std::string& longText = {}) {
    return Cl5000jEmulator::Frame("WL", record + longText + Zeros(1));
  }
  static std::string ReadOf(uint32_t plu) { return Cl5000jEmulator::Frame("RL", Cl5000jEmulator::LE(plu, 4)); }
  static std::string ReadReply(uint32_t asked, const std::string& record) {
    return Cl5000jEmulator::Frame("WL", Cl5000jEmulator::LE(asked, 4) + record);
  }
  static std::string WithPlu(uint32_t plu, uint16_t department = 1) {
    return std::string(kRecord1).replace(2, 4, Cl5000jEmulator::LE(plu, 4)).replace(0, 2, Cl5000jEmulator::LE(department, 2));
  }

  std::string AllComplaints() const {
    std::string all;
    for (const auto& c : scale_->Complaints()) all += c + "\n";
    return all;
  }

  void AddFaults(const std::string& script) {
    std::vector<Fault> faults;
    std::string error;
    ASSERT_TRUE(emu::ParseFaults(script, faults, error)) << error;
    scale_->AddFaults(faults);
  }

  std::unique_ptr<Cl5000jEmulator> scale_;
  platform::TcpSocket client_;
  platform::SerialPort port_;
};

INSTANTIATE_TEST_SUITE_P(Wires, Cl5000jEmulatorTest, testing::Values(Wire::Ethernet, Wire::Serial), WireName);

class Cl5000jEthernet : public Cl5000jEmulatorTest {};
INSTANTIATE_TEST_SUITE_P(Wire, Cl5000jEthernet, testing::Values(Wire::Ethernet), WireName);
class Cl5000jSerial : public Cl5000jEmulatorTest {};
INSTANTIATE_TEST_SUITE_P(Wire, Cl5000jSerial, testing::Values(Wire::Serial), WireName);

// The status block with its decimals; the weight is signed, the prices are not.
TEST_P(Cl5000jEmulatorTest, StatusReportsDecimalsAndASignedWeight) {
  Exchange(kStatus, kStatusReply);
  scale_->SetDecimals(3, 2);
  scale_->SetWeight(-1500, 1234, 1851);
  Reconnect();
  Exchange(kStatus, Bytes("57 4E 00 00 00 00 2C 1E 00 3A 00 00 00 00 00 03 02 00 00 00 00 00 24 FA FF FF D2 04 00 00 "
                          "3B 07 00 00 00 00 00 00 00 00 3A F7 0D"));
  for (uint8_t decimals : {0, 1, 2, 3}) {
    SCOPED_TRACE(static_cast<int>(decimals));
    scale_->SetDecimals(decimals, decimals);
    Reconnect();
    ASSERT_TRUE(Send(kStatus));
    std::string reply = Receive(43);
    ASSERT_EQ(reply.size(), 43u);
    EXPECT_EQ(reply[15], static_cast<char>(decimals));
    EXPECT_EQ(reply[16], static_cast<char>(decimals));
    EXPECT_EQ(static_cast<uint8_t>(reply[41]), Cl5000jEmulator::Check(reply));
    EXPECT_EQ(Hex(Receive(1, kQuietMs)), "");
  }
  EXPECT_EQ(scale_->Completed(), 6);
  EXPECT_EQ(AllComplaints(), "");
}

// A write keeps the record's bytes and its long text; a read gives the bytes back as they are,
// the message number at 140 included.
TEST_P(Cl5000jEmulatorTest, WrittenRecordIsKeptAndReadBack) {
  Exchange(kWrite1, kWritten);
  auto stored = scale_->Plu(1);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->record, Record1());
  EXPECT_EQ(Hex(stored->bytes), Hex(kRecord1));
  EXPECT_EQ(stored->longText, "Long");
  Reconnect();
  Exchange(kRead1, kReadReply1);
  EXPECT_EQ(Hex(kReadReply1.substr(14 + 140, 2)), "05 00");

  // The longest long text and the shortest, each replacing what the PLU held.
  const std::string longest(299, 'x');
  Reconnect();
  std::string frame = WriteOf(kRecord1, longest);
  ASSERT_EQ(frame.size(), 460u);
  EXPECT_EQ(Hex(frame.substr(7, 2)), "BF 01");
  Exchange(frame, kWritten);
  EXPECT_EQ(scale_->Plu(1)->longText, longest);
  Reconnect();
  frame = WriteOf(kRecord1);
  ASSERT_EQ(frame.size(), 161u);
  Exchange(frame, kWritten);
  EXPECT_EQ(scale_->Plu(1)->longText, "");
  EXPECT_EQ(scale_->PluCount(), 1u);
  EXPECT_EQ(scale_->Completed(), 4);
  EXPECT_EQ(AllComplaints(), "");
  auto history = scale_->History();
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[0].request, "write");
  EXPECT_EQ(history[1].request, "read");
  EXPECT_EQ(history[0].connection, Ethernet() ? 1 : 0);
  EXPECT_EQ(history[3].connection, Ethernet() ? 4 : 0);
  EXPECT_NE(scale_->Describe().find("PLU 1  department 1  package byte 1  group 12  item 123456  price 1234  tare 150"
                                    "  barcode 7  shelf life 30  message 5\n    \"Сыр\" / \"\"\n"),
            std::string::npos)
      << scale_->Describe();
}

// A batch: one write after another on the one connection, each answered before the next.
TEST_P(Cl5000jEmulatorTest, ABatchGoesOverOneConnection) {
  for (uint32_t plu = 1; plu <= 5; ++plu)
    Exchange(WriteOf(WithPlu(plu), std::string(plu * 50, 'a')), kWritten);
  EXPECT_EQ(scale_->StoredOrder(), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(scale_->Plu(5)->longText, std::string(250, 'a'));
  auto history = scale_->History();
  ASSERT_EQ(history.size(), 5u);
  for (const auto& h : history) EXPECT_EQ(h.connection, Ethernet() ? 1 : 0);
  EXPECT_EQ(scale_->Completed(), 5);
  EXPECT_EQ(AllComplaints(), "");
}

// What the scale will not store is refused with its reason, and nothing is kept.
TEST_P(Cl5000jEmulatorTest, WritesTheScaleRefuses) {
  scale_->SetPlu(Record1());
  scale_->SetPluRange(1, 1000);
  scale_->SetCapacity(1);
  struct {
    const char* what;
    std::string frame;
    std::string reply;
  } cases[] = {
      {"department 0", WriteOf(WithPlu(1, 0)), Refusal('L', "01 00 00 00", 'D')},
      {"PLU 0", WriteOf(WithPlu(0)), Refusal('L', "00 00 00 00", 'R')},
      {"a PLU above the range", WriteOf(WithPlu(1001)), Refusal('L', "E9 03 00 00", 'R')},
      {"a new PLU into a full memory", WriteOf(WithPlu(2)), Refusal('L', "02 00 00 00", 'Y')},
      {"a long text of 300 bytes", WriteOf(kRecord1, std::string(300, 'x')), Refusal('L', "00 00 00 00", 'E')},
      {"a record one byte short", Cl5000jEmulator::Frame("WL", kRecord1.substr(0, 146) + Zeros(1)),
       Refusal('L', "00 00 00 00", 'E')},
      {"no zero byte after the long text", Cl5000jEmulator::Frame("WL", kRecord1 + "Long"),
       Refusal('L', "01 00 00 00", 'E')},
      {"a message of 403 bytes", Cl5000jEmulator::Frame("WM", Zeros(403)), Refusal('M', "00 00 00 00", 'E')},
      {"a clear that is not six zero bytes", Cl5000jEmulator::Frame("WL", Bytes("00 00 00 00 00 01")),
       Refusal('L', "00 00 00 00", 'E')},
      {"a read of two bytes", Cl5000jEmulator::Frame("RL", Bytes("01 00")), Refusal('L', "00 00 00 00", 'E')},
      {"a status with a body", Cl5000jEmulator::Frame("RN", Bytes("00")), Refusal('N', "00 00 00 00", 'E')},
      {"an unknown command", Cl5000jEmulator::Frame("XY", ""), Refusal('Y', "00 00 00 00", 'E')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reconnect();
    Exchange(c.frame, c.reply);
    EXPECT_EQ(Hex(scale_->Plu(1)->bytes), Hex(kRecord1));
  }
  EXPECT_EQ(scale_->PluCount(), 1u);
  EXPECT_EQ(scale_->Clears(), 0);
  EXPECT_FALSE(scale_->Message(0));
  // The refusal of department 0, in full: a driver reads the reason at offset 14.
  EXPECT_EQ(Hex(cases[0].reply), "4E 4C 00 00 00 00 2C 05 00 3A 01 00 00 00 44 3A EA 0D");
}

// Below 1000000 a read answers the N-th record stored, whatever its PLU; at 1000000 and above,
// or with the lookup by PLU, the PLU asked for.
TEST_P(Cl5000jEmulatorTest, ReadsByPlaceAndByNumber) {
  scale_->SetPluRange(1, 5000000);
  for (uint32_t plu : {3u, 1u, 2000000u}) {
    Reconnect();
    Exchange(WriteOf(WithPlu(plu)), kWritten);
  }
  // Written again, a PLU keeps its place.
  Reconnect();
  Exchange(WriteOf(WithPlu(3)), kWritten);
  EXPECT_EQ(scale_->StoredOrder(), (std::vector<uint32_t>{3, 1, 2000000}));
  // A scale reads by place unless told otherwise.
  Reconnect();
  Exchange(ReadOf(1), ReadReply(1, WithPlu(3)));
  struct {
    bool byIndex;
    uint32_t asked;
    std::string reply;
  } cases[] = {
      {true, 1, ReadReply(1, WithPlu(3))},
      {true, 2, ReadReply(2, WithPlu(1))},
      {true, 3, ReadReply(3, WithPlu(2000000))},
      {true, 4, Refusal('L', "04 00 00 00", 'c')},
      {true, 0, Refusal('L', "00 00 00 00", 'R')},
      {true, 999999, Refusal('L', "3F 42 0F 00", 'c')},
      {true, 2000000, ReadReply(2000000, WithPlu(2000000))},
      {true, 1000000, Refusal('L', "40 42 0F 00", 'c')},
      {true, 5000001, Refusal('L', "41 4B 4C 00", 'R')},
      {false, 1, ReadReply(1, WithPlu(1))},
      {false, 3, ReadReply(3, WithPlu(3))},
      {false, 2, Refusal('L', "02 00 00 00", 'c')},
  };
  EXPECT_EQ(Hex(cases[3].reply), "4E 4C 00 00 00 00 2C 05 00 3A 04 00 00 00 63 3A 0C 0D");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.asked) + (c.byIndex ? " by place" : " by PLU"));
    scale_->SetReadByIndex(c.byIndex);
    Reconnect();
    Exchange(ReadOf(c.asked), c.reply);
  }
  EXPECT_EQ(AllComplaints(), "");
}

TEST_P(Cl5000jEmulatorTest, MessagesAreKeptAndClearEmptiesThePluMemory) {
  std::string text = std::string(50, 'a') + "Line two" + std::string(342, '\0');
  std::string frame = Cl5000jEmulator::Frame("WM", Bytes("01 00 00 00") + text);
  Exchange(frame, Bytes("47 4D 00 00 00 00 2C 00 00 3A 3A A0 0D"));
  EXPECT_EQ(scale_->Message(1), text);
  scale_->SetPlu(Record1());
  scale_->SetPlu(Cl5000jEmulator::DecodeRecord(WithPlu(2)), "Text");
  Reconnect();
  Exchange(kClear, kWritten);
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_TRUE(scale_->StoredOrder().empty());
  EXPECT_EQ(scale_->Clears(), 1);
  EXPECT_EQ(scale_->Message(1), text);
  // Places count again from the first record written after the clear.
  Reconnect();
  Exchange(WriteOf(WithPlu(7)), kWritten);
  Reconnect();
  Exchange(ReadOf(1), ReadReply(1, WithPlu(7)));
  EXPECT_EQ(AllComplaints(), "");
}

// Refusals set from a test, for each request, until taken back.
TEST_P(Cl5000jEmulatorTest, RefusalsOnRequest) {
  scale_->SetPlu(Record1());
  scale_->SetRefusal("write", 'Y');
  scale_->SetRefusal("read", 'A');
  scale_->SetRefusal("clear", 'c');
  scale_->SetRefusal("message", 'R');
  Exchange(WriteOf(WithPlu(2)), Refusal('L', "02 00 00 00", 'Y'));
  Reconnect();
  Exchange(kRead1, Refusal('L', "01 00 00 00", 'A'));
  Reconnect();
  Exchange(kClear, Refusal('L', "00 00 00 00", 'c'));
  Reconnect();
  Exchange(Cl5000jEmulator::Frame("WM", Bytes("09 00 00 00") + Zeros(400)), Refusal('M', "09 00 00 00", 'R'));
  EXPECT_EQ(scale_->PluCount(), 1u);
  EXPECT_FALSE(scale_->Message(9));
  scale_->SetRefusal("read", 0);
  Reconnect();
  Exchange(kRead1, kReadReply1);
}

// A frame the scale cannot trust gets no answer; it notes why, and answers the next one.
TEST_P(Cl5000jEmulatorTest, FramesWithoutAnAnswer) {
  std::string badCheck = kWrite1;
  badCheck[badCheck.size() - 2] = 0x4D;
  std::string noColon = kRead1;
  noColon[14] = ';';
  std::string noCr = kRead1;
  noCr[16] = '\n';
  std::string noComma = kStatus;
  noComma[6] = '.';
  std::string notZero = kStatus;
  notZero[3] = 0x01;
  struct {
    const char* what;
    std::string frame;
    std::string complaint;
  } cases[] = {
      {"a wrong check", badCheck, "write frame: check 4D where its bytes give 4C"},
      {"no second colon", noColon, "read frame ends with 3B A5 0D where 3A, the check and 0D belong"},
      {"no CR", noCr, "read frame ends with 3A A5 0A"},
      {"no comma", noComma, "not a frame head: 52 4E 00 00 00 00 2E 00 00 3A"},
      {"a head byte that is not zero", notZero, "not a frame head: 52 4E 00 01"},
      {"a length beyond the buffer", Bytes("57 4C 00 00 00 00 2C F4 0F 3A") + std::string(100, 'x'),
       "write frame: length 4084 beyond the scale's buffer"},
      {"a head cut short", Bytes("52 4E 00 00 00"), "a frame head cut short: 52 4E 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scale_->ClearHistory();
    Reconnect();
    Exchange(c.frame, "");
    std::this_thread::sleep_for(milliseconds(scale_->PartWaitMs + 100));
    auto complaints = scale_->Complaints();
    ASSERT_EQ(complaints.size(), 1u) << AllComplaints();
    EXPECT_NE(complaints[0].find(c.complaint), std::string::npos) << complaints[0];
    Reconnect();
    Exchange(kStatus, kStatusReply);
  }
  EXPECT_EQ(scale_->PluCount(), 0u);
}

// --- Faults ---

TEST_P(Cl5000jEmulatorTest, ScriptedFaultsChangeTheReplies) {
  scale_->SetPlu(Record1());
  auto flipped = [](std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  const std::string longHead = Bytes("57 4C 00 00 00 00 2C FF FF 3A");
  struct {
    const char* script;
    std::string request;
    std::string reply;
  } cases[] = {
      {"status.head silence", kStatus, ""},
      {"read.body silence", kRead1, kReadReply1.substr(0, 10)},
      {"check wrong", kStatus, flipped(kStatusReply, 41)},
      {"read.check wrong", kRead1, flipped(kReadReply1, kReadReply1.size() - 2)},
      {"end short", kRead1, kReadReply1.substr(0, kReadReply1.size() - 1)},
      {"read.body short", kRead1, kReadReply1.substr(0, kReadReply1.size() - 4)},
      {"read.head value 57 4C 00 00 00 00 2C FF FF 3A", kRead1, longHead + kReadReply1.substr(10)},
      {"write.head value 4E 4C 00 00 00 00 2C 05 00 3A", kWrite1, Bytes("4E 4C 00 00 00 00 2C 05 00 3A 3A A0 0D")},
      {"status.body garbage", kStatus, kStatusReply.substr(0, 10) + "\xA5\xA5\xA5\xA5\xA5\xA6\xA7" +
                                           std::string(23, '\xA5') + kStatusReply.substr(40)},
      {"clear.end wrong", kClear, kWritten.substr(0, 12) + "\x0C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    AddFaults(c.script);
    Reconnect();
    Exchange(c.request, c.reply);
    EXPECT_EQ(scale_->PendingFaults(), 0u);
  }
  // The scale still answers as before (the clear above emptied its memory).
  scale_->SetPlu(Record1());
  Reconnect();
  Exchange(kRead1, kReadReply1);
  EXPECT_EQ(AllComplaints(), "");
}

// Bytes left on the line after a reply wait there for the next exchange.
TEST_P(Cl5000jEmulatorTest, StaleBytesWaitForTheNextExchange) {
  AddFaults("status.end value 0D 47 4C 00");
  ASSERT_TRUE(Send(kStatus));
  EXPECT_EQ(Hex(Receive(43)), Hex(kStatusReply));
  std::this_thread::sleep_for(milliseconds(50));
  // Over Ethernet the stale bytes wait on the connection they came on: the driver's next
  // operation on a new connection does not see them.
  if (!Ethernet()) {
    ASSERT_TRUE(Send(kRead1));
    EXPECT_EQ(Hex(Receive(3 + 18)), Hex(Bytes("47 4C 00") + Refusal('L', "01 00 00 00", 'c')));
  } else {
    EXPECT_EQ(Hex(Receive(3)), "47 4C 00");
    Reconnect();
    Exchange(kRead1, Refusal('L', "01 00 00 00", 'c'));
  }
}

// A reply split where its parts meet, and one that comes late.
TEST_P(Cl5000jEmulatorTest, SplitAndLateReplies) {
  scale_->PartPauseMs = 80;
  auto start = Clock::now();
  ASSERT_TRUE(Send(kStatus));
  EXPECT_EQ(Hex(Receive(43, 40)), Hex(kStatusReply.substr(0, 10)));
  EXPECT_EQ(Hex(Receive(43, 1000)), Hex(kStatusReply.substr(10)));
  EXPECT_GE(Clock::now() - start, milliseconds(3 * 80));
  scale_->PartPauseMs = 0;

  scale_->ReplyDelayMs = 300;
  Reconnect();
  start = Clock::now();
  ASSERT_TRUE(Send(kStatus));
  EXPECT_EQ(Hex(Receive(43, 150)), "");
  EXPECT_EQ(Hex(Receive(43, 1000)), Hex(kStatusReply));
  EXPECT_GE(Clock::now() - start, milliseconds(300));
  scale_->ReplyDelayMs = 0;

  // A gap stops the part it splits half-way for GapMs; the reply ends there.
  AddFaults("status.head gap");
  scale_->GapMs = 150;
  Reconnect();
  ASSERT_TRUE(Send(kStatus));
  EXPECT_EQ(Hex(Receive(43, 100)), Hex(kStatusReply.substr(0, 5)));
  EXPECT_EQ(Hex(Receive(43, 400)), Hex(kStatusReply.substr(5, 5)));
  EXPECT_EQ(scale_->Completed(), 2);
}

// The line goes away instead of the reply, and the scale serves no more.
TEST_P(Cl5000jEmulatorTest, HangUpInsteadOfTheReply) {
  AddFaults("status.head hangup");
  ASSERT_TRUE(Send(kStatus));
  EXPECT_EQ(Hex(Receive(43, 300)), "");
  if (Ethernet()) {
    client_.Close();
    platform::TcpSocket again;
    // The listener may still take the connection; nobody answers on it.
    std::string address = scale_->Address();
    if (again.Connect("127.0.0.1", static_cast<uint16_t>(std::stoi(address.substr(address.find(':') + 1))), 500)) {
      again.Write(kStatus.data(), static_cast<uint32_t>(kStatus.size()));
      char buffer[64];
      EXPECT_LE(again.Read(buffer, sizeof buffer, 300), 0);
    }
  } else {
    uint32_t done = 0;
    port_.Write(kStatus.data(), static_cast<uint32_t>(kStatus.size()), done);
    EXPECT_EQ(Hex(Receive(43, 300)), "");
  }
  EXPECT_EQ(scale_->Completed(), 0);
}

// A connection broken while the driver sends a write: nothing is kept, and the next connection
// is served afresh; the rest of the old frame on it is no frame.
TEST_P(Cl5000jEthernet, DropInTheMiddleOfAWrite) {
  scale_->DropAt("write", "frame");
  ASSERT_TRUE(Send(kWrite1));
  EXPECT_EQ(Receive(1, 1000), "");
  Reconnect();
  Exchange(kWrite1.substr(10), "");
  std::this_thread::sleep_for(milliseconds(scale_->PartWaitMs));
  Reconnect();
  Exchange(kWrite1, kWritten);
  EXPECT_EQ(scale_->PluCount(), 1u);
  EXPECT_EQ(scale_->Connections(), 3);
  auto complaints = scale_->Complaints();
  ASSERT_FALSE(complaints.empty());
  EXPECT_EQ(complaints[0].rfind("connection 2: not a frame head", 0), 0u) << complaints[0];
  auto history = scale_->History();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].connection, 3);
}

TEST_P(Cl5000jEthernet, DropInTheMiddleOfAReply) {
  scale_->SetPlu(Record1());
  scale_->DropAt("read", "body", 20);
  ASSERT_TRUE(Send(kRead1));
  EXPECT_EQ(Hex(Receive(200, 1000)), Hex(kReadReply1.substr(0, 30)));
  Reconnect();
  Exchange(kRead1, kReadReply1);
  EXPECT_EQ(scale_->Completed(), 1);
}

// On the serial line a drop is a hang-up: at most the part of the reply before it (a line that
// goes away may lose what it still held), then nothing more.
TEST_P(Cl5000jSerial, DropInTheMiddleOfAReplyEndsTheLine) {
  scale_->SetPlu(Record1());
  scale_->DropAt("read", "body", 5);
  ASSERT_TRUE(Send(kRead1));
  std::string got = Receive(200, 500);
  EXPECT_LE(got.size(), 15u);
  EXPECT_EQ(Hex(got), Hex(kReadReply1.substr(0, got.size())));
  uint32_t done = 0;
  port_.Write(kStatus.data(), static_cast<uint32_t>(kStatus.size()), done);
  EXPECT_EQ(Hex(Receive(43, 300)), "");
  EXPECT_EQ(scale_->Completed(), 0);
}

}  // namespace
}  // namespace vnkm
