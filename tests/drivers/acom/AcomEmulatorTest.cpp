// The emulated ACOM NETS scale, played from the driver's side with raw bytes: a TCP client on
// loopback for the Ethernet scale, the platform's serial port at the line's 115200 baud, 8 bits
// and even parity for the serial one. Every reply is checked byte for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "emulators/acom/AcomEmulator.h"
#include "platform/File.h"
#include "platform/Platform.h"
#include "platform/SerialPort.h"
#include "platform/Socket.h"

namespace vnkm {
namespace {

using emu::AcomEmulator;
using emu::Fault;
using emu::Hex;
using Wire = AcomEmulator::Wire;
using Record = AcomEmulator::Record;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kCom = 220;
// How long a reply may take to come whole, and how long a line must stay quiet to count as silent.
constexpr uint32_t kReplyWaitMs = 500;
constexpr uint32_t kQuietMs = 150;

const std::string STX = "\x02", ETX = "\x03", EOT = "\x04", ENQ = "\x05", ACK = "\x06", LF = "\x0A", CR = "\x0D",
                  NAK = "\x15", OUT = "\x19", ESC = "\x1B";

std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

const std::string kSyr = "\xD1\xFB\xF0";  // "Сыр" in Windows-1251

// PLU 1 of group 12: price 1.15, item 123456, 30 days, tare 250 g, package 1, "Сыр" and no Name2.
Record Record1() {
  Record r;
  r.group = 12;
  r.plu = 1;
  r.price = 115;
  r.itemCode = 123456;
  r.shelfLife = 30;
  r.tare = 250;
  r.packageType = '1';
  r.name1 = kSyr;
  return r;
}

// Its text on each wire: numbers right-aligned on Ethernet, left-aligned on the serial line.
const std::string kText1Ethernet = std::string("12") + "       1" + "     115" + "123456" + "000" + " 30" + "  " + "0" +
                                   "  250" + "1" + "0" + Padded(kSyr, 28) + std::string(28, ' ');
const std::string kText1Serial = std::string("12") + "1       " + "115     " + "123456" + "000" + "30 " + "  " + "0" +
                                 "250  " + "1" + "0" + Padded(kSyr, 28) + std::string(28, ' ');

// Every field at the top of its width.
Record RecordFull() {
  Record r;
  r.group = 99;
  r.plu = 99999999;
  r.price = 99999999;
  r.itemCode = 999999;
  r.shelfLife = 999;
  r.tare = 99999;
  r.packageType = '9';
  r.name1 = "ABCDEFGHIJKLMNOPQRSTUVWXYZab";
  r.name2 = "0123456789012345678901234567";
  return r;
}
const std::string kTextFull = std::string("99") + "99999999" + "99999999" + "999999" + "000" + "999" + "  " + "0" +
                              "99999" + "9" + "0" + "ABCDEFGHIJKLMNOPQRSTUVWXYZab" + "0123456789012345678901234567";

// The frames of the exchanges with PLU 1, as each wire carries them; the checks worked out by hand.
struct Frames {
  std::string write, readRequest, readReply, clear;
};
Frames FramesOf(Wire wire) {
  if (wire == Wire::Ethernet) {
    return {STX + "098" + "02" + "01" + kText1Ethernet + "238" + ETX + CR,
            STX + "018" + "16" + "00" + "       1" + "       1" + "  0" + ETX + CR,
            STX + "098" + "16" + "00" + kText1Ethernet + "239" + ETX + CR,
            STX + "010" + "13" + "0100000000" + "  1" + ETX + CR};
  }
  return {ESC + "00" + " 96" + kText1Serial + "87" + CR, ESC + "50" + "       1" + "       1" + CR + LF,
          ESC + "50" + " 96" + kText1Serial + "87" + CR, ESC + "08" + CR};
}

std::string WireName(const testing::TestParamInfo<Wire>& info) {
  return info.param == Wire::Ethernet ? "Ethernet" : "Serial";
}

// One step of an exchange: what the driver sends, and the reply it must get ("" for none).
struct Step {
  std::string send;
  std::string reply;
};

class AcomEmulatorTest : public testing::TestWithParam<Wire> {
 protected:
  void SetUp() override {
    auto link = Ethernet() ? emu::MakeTcpLink(0) : emu::MakeSerialPeerLink(kCom);
    scale_ = std::make_unique<AcomEmulator>(std::move(link), GetParam());
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 200;
    scale_->Start();
    if (Ethernet()) {
      ASSERT_TRUE(Connect());
    } else {
      ASSERT_TRUE(port_.Open(kCom)) << platform::LastErrorCode();
      ASSERT_TRUE(SetParity(2));
    }
  }

  void TearDown() override {
    client_.Close();
    port_.Close();
    scale_.reset();
  }

  static bool Ethernet() { return GetParam() == Wire::Ethernet; }
  static Frames Frame() { return FramesOf(GetParam()); }

  bool Connect() { return client_.Connect("127.0.0.1", Port(), 2000); }
  uint16_t Port() const {
    std::string address = scale_->Address();
    return static_cast<uint16_t>(std::stoi(address.substr(address.find(':') + 1)));
  }

  // The line's settings; under Wine a pty refuses a parity it already has, so each is set once.
  bool SetParity(uint8_t parity) {
    platform::SerialDcb d;
    d.BaudRate = 115200;
    d.Flags = platform::kDcbBinary | (parity != 0 ? platform::kDcbParity : 0);
    d.Parity = parity;
    d.XonChar = 17;
    d.XoffChar = 19;
    return port_.SetState(d);
  }

  bool Send(const std::string& bytes) {
    if (Ethernet()) return client_.Write(bytes.data(), static_cast<uint32_t>(bytes.size())) == static_cast<int64_t>(bytes.size());
    uint32_t done = 0;
    return port_.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), done) && done == bytes.size();
  }

  // Up to count bytes within waitMs; on Ethernet also what came before the scale broke the
  // connection.
  std::string Receive(size_t count, uint32_t waitMs = kReplyWaitMs) {
    std::string got;
    auto deadline = Clock::now() + milliseconds(waitMs);
    if (Ethernet()) {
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

  // The steps in turn, each reply checked; then nothing more may come.
  void Talk(const std::vector<Step>& steps) {
    for (const auto& s : steps) {
      ASSERT_TRUE(Send(s.send)) << Hex(s.send);
      std::string got = s.reply.empty() ? Receive(1, kQuietMs) : Receive(s.reply.size());
      ASSERT_EQ(Hex(got), Hex(s.reply)) << "after " << Hex(s.send);
    }
    EXPECT_EQ(Hex(Receive(1, kQuietMs)), "");
  }

  // The exchanges of each request, as the drivers hold them.
  std::vector<Step> WriteSteps(const std::string& frame, const std::string& answer = ACK) {
    return {{ENQ, ACK}, {frame, answer}, {EOT, ""}};
  }
  std::vector<Step> ReadSteps(const std::string& request, const std::string& reply) {
    std::vector<Step> steps = {{ENQ, ACK}, {request, reply}, {ACK, EOT}};
    if (Ethernet()) steps.push_back({EOT, ACK});
    return steps;
  }
  std::vector<Step> MissingSteps(const std::string& request) {
    if (Ethernet()) return {{ENQ, ACK}, {request, EOT + CR}, {EOT, ""}};
    return {{ENQ, ACK}, {request, EOT}};
  }

  // A read request for a PLU field as the driver writes it (8 characters).
  static std::string ReadRequest(const std::string& field) {
    if (Ethernet()) return AcomEmulator::EthernetFrame("16", "00" + field + field);
    return ESC + "50" + field + field + CR + LF;
  }
  static std::string WriteFrame(const std::string& text) {
    if (Ethernet()) return AcomEmulator::EthernetFrame("02", "01" + text);
    return AcomEmulator::SerialFrame("00", text);
  }

  std::vector<std::string> Whats() const {
    std::vector<std::string> whats;
    for (const auto& h : scale_->History()) whats.push_back(h.what);
    return whats;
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

  std::unique_ptr<AcomEmulator> scale_;
  platform::TcpSocket client_;
  platform::SerialPort port_;
};

INSTANTIATE_TEST_SUITE_P(Wires, AcomEmulatorTest, testing::Values(Wire::Ethernet, Wire::Serial), WireName);

// What one wire has and the other has not.
class AcomEthernet : public AcomEmulatorTest {};
INSTANTIATE_TEST_SUITE_P(Wire, AcomEthernet, testing::Values(Wire::Ethernet), WireName);
class AcomSerial : public AcomEmulatorTest {};
INSTANTIATE_TEST_SUITE_P(Wire, AcomSerial, testing::Values(Wire::Serial), WireName);

// --- The record text and the frames, without a line ---

TEST(AcomRecordText, FieldsStandWhereEachWirePutsThem) {
  Record zero;
  zero.plu = 65535;
  const std::string kZeroEthernet = std::string(" 0") + "   65535" + "       0" + "     0" + "000" + "  0" + "  " + "0" +
                                    "    0" + "0" + "0" + std::string(56, ' ');
  const std::string kZeroSerial = std::string("0 ") + "65535   " + "0       " + "0     " + "000" + "0  " + "  " + "0" +
                                  "0    " + "0" + "0" + std::string(56, ' ');
  Record negative = Record1();
  negative.price = -5;
  negative.packageType = '-';
  struct {
    const char* what;
    Record record;
    Wire wire;
    std::string text;
  } cases[] = {
      {"PLU 1 on Ethernet", Record1(), Wire::Ethernet, kText1Ethernet},
      {"PLU 1 on the serial line", Record1(), Wire::Serial, kText1Serial},
      {"every field full", RecordFull(), Wire::Ethernet, kTextFull},
      {"every field full, serial", RecordFull(), Wire::Serial, kTextFull},
      {"zeros and empty names", zero, Wire::Ethernet, kZeroEthernet},
      {"zeros and empty names, serial", zero, Wire::Serial, kZeroSerial},
      {"a negative price", negative, Wire::Ethernet, kText1Ethernet.substr(0, 10) + "      -5" + kText1Ethernet.substr(18, 20) +
                                                         "-" + kText1Ethernet.substr(39)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.text.size(), 96u);
    EXPECT_EQ(AcomEmulator::EncodeRecord(c.record, c.wire), c.text);
    std::string why;
    auto decoded = AcomEmulator::DecodeRecord(c.text, c.wire, &why);
    ASSERT_TRUE(decoded) << why;
    EXPECT_EQ(*decoded, c.record);
  }
  // What does not fit is the test's mistake, not a text to send.
  Record wide = Record1();
  wide.plu = 123456789;
  EXPECT_THROW(AcomEmulator::EncodeRecord(wide, Wire::Ethernet), std::invalid_argument);
  wide = Record1();
  wide.name2 = std::string(29, 'x');
  EXPECT_THROW(AcomEmulator::EncodeRecord(wide, Wire::Serial), std::invalid_argument);
}

TEST(AcomRecordText, TextThatIsNotARecordIsRefusedWithItsReason) {
  auto with = [](std::string text, size_t at, const std::string& part) { return text.replace(at, part.size(), part); };
  struct {
    const char* what;
    std::string text;
    Wire wire;
    std::string reason;
  } cases[] = {
      {"a left-aligned PLU on Ethernet", with(kText1Ethernet, 2, "1       "), Wire::Ethernet,
       "PLU \"1       \" is not a number right-aligned in 8"},
      {"a right-aligned PLU on the serial line", with(kText1Serial, 2, "       1"), Wire::Serial,
       "PLU \"       1\" is not a number left-aligned in 8"},
      {"a price of blanks", with(kText1Ethernet, 10, "        "), Wire::Ethernet, "price \"        \" is not a number"},
      {"a letter in the item code", with(kText1Serial, 18, "12345X"), Wire::Serial, "ItemCode \"12345X\""},
      {"a blank inside the tare", with(kText1Ethernet, 33, " 2 50"), Wire::Ethernet, "tare \" 2 50\""},
      {"a lone minus", with(kText1Ethernet, 0, " -"), Wire::Ethernet, "GroupCode \" -\""},
      {"the constant at 24", with(kText1Ethernet, 24, "001"), Wire::Ethernet, "\"001\" at 24 where \"000\" belongs"},
      {"the blanks at 30", with(kText1Serial, 30, "00"), Wire::Serial, "\"00\" at 30 where \"  \" belongs"},
      {"the zero at 32", with(kText1Ethernet, 32, " "), Wire::Ethernet, "\" \" at 32 where \"0\" belongs"},
      {"the zero at 39", with(kText1Ethernet, 39, "1"), Wire::Ethernet, "\"1\" at 39 where \"0\" belongs"},
      {"a package type that is no digit", with(kText1Ethernet, 38, "A"), Wire::Ethernet, "PackageType \"A\""},
      {"one character short", kText1Ethernet.substr(0, 95), Wire::Ethernet, "a record of 95 characters where 96 belong"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    EXPECT_FALSE(AcomEmulator::DecodeRecord(c.text, c.wire, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

// The worked examples: the clear and end frames, and the checks at their edges.
TEST(AcomFrames, ChecksAndFramesAsTheScaleReadsThem) {
  EXPECT_EQ(Hex(AcomEmulator::EthernetFrame("13", "0100000000")), Hex(STX + "010" + "13" + "0100000000" + "  1" + ETX + CR));
  EXPECT_EQ(Hex(AcomEmulator::EthernetFrame("18", "00")), Hex(STX + "002" + "18" + "00" + "  0" + ETX + CR));
  EXPECT_EQ(AcomEmulator::EthernetFrame("16", "00" + std::string("12345678") + "12345678").size(), 29u);
  EXPECT_EQ(AcomEmulator::EthernetFrame("02", "01" + kText1Ethernet).size(), 109u);
  EXPECT_EQ(AcomEmulator::EthernetCheck(""), "  0");
  EXPECT_EQ(AcomEmulator::EthernetCheck("\xF0\x0F"), "255");
  EXPECT_EQ(AcomEmulator::EthernetCheck("\x30\x3A"), " 10");
  // The sum modulo 100: two digits, or one and a zero byte.
  EXPECT_EQ(Hex(AcomEmulator::SerialCheck("")), Hex(std::string("0\0", 2)));
  EXPECT_EQ(Hex(AcomEmulator::SerialCheck("\x09")), Hex(std::string("9\0", 2)));
  EXPECT_EQ(AcomEmulator::SerialCheck("\x0A"), "10");
  EXPECT_EQ(AcomEmulator::SerialCheck("\xFF\xFF"), "10");  // 510
  EXPECT_EQ(AcomEmulator::SerialCheck("\x63"), "99");
  std::string write = AcomEmulator::SerialFrame("00", kText1Serial);
  EXPECT_EQ(Hex(write), Hex(ESC + "00" + " 96" + kText1Serial + "87" + CR));
  // PLU 1 at frame offsets 8 to 15, after ESC, "00", " 96" and the group.
  EXPECT_EQ(write.substr(8, 8), "1       ");
}

// --- The scale over its line ---

TEST_P(AcomEmulatorTest, WrittenRecordIsKeptAndReadBack) {
  Talk(WriteSteps(Frame().write));
  auto text = scale_->PluText(1);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, Ethernet() ? kText1Ethernet : kText1Serial);
  EXPECT_EQ(scale_->Plu(1), Record1());
  EXPECT_EQ(scale_->PluCount(), 1u);

  Talk(ReadSteps(Frame().readRequest, Frame().readReply));
  EXPECT_EQ(scale_->Completed(), 2);
  std::vector<std::string> heard = {"ENQ", "write", "EOT", "ENQ", "read", "ACK"};
  if (Ethernet()) heard.push_back("EOT");
  EXPECT_EQ(Whats(), heard);
  auto history = scale_->History();
  EXPECT_EQ(history[1].plu, 1);
  EXPECT_EQ(history[4].plu, 1);
  EXPECT_EQ(history[1].connection, Ethernet() ? 1 : 0);
  EXPECT_EQ(AllComplaints(), "");
  EXPECT_NE(scale_->Describe().find("PLU 1  group 12  price 1.15  item 123456  shelf life 30  tare 250 g  package 1\n"
                                    "    \"Сыр\" / \"\"\n"),
            std::string::npos)
      << scale_->Describe();
}

TEST_P(AcomEmulatorTest, PreloadedTextGoesBackAsItStands) {
  scale_->SetPlu(RecordFull());
  // Shorter and longer than a record: the length field says what follows.
  std::string shortText = kText1Ethernet.substr(0, 58), longText = std::string(300, 'L');
  scale_->SetPluText(7, shortText);
  scale_->SetPluText(8, longText);
  struct {
    std::string field;
    std::string reply;
  } cases[] = {
      {"99999999", Ethernet() ? STX + "098" + "16" + "00" + kTextFull + " 17" + ETX + CR
                              : ESC + "50" + " 96" + kTextFull + "57" + CR},
      {"       7", Ethernet() ? AcomEmulator::EthernetFrame("16", "00" + shortText)
                              : AcomEmulator::SerialFrame("50", shortText)},
      {"       8", Ethernet() ? AcomEmulator::EthernetFrame("16", "00" + longText)
                              : AcomEmulator::SerialFrame("50", longText)},
  };
  EXPECT_EQ(cases[1].reply.substr(0, 4), Ethernet() ? STX + "060" : ESC + "50 ");
  EXPECT_EQ(cases[2].reply.substr(Ethernet() ? 1 : 3, 3), Ethernet() ? "302" : "300");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    Talk(ReadSteps(ReadRequest(c.field), c.reply));
  }
  EXPECT_FALSE(scale_->Plu(7));
  EXPECT_EQ(*scale_->PluText(7), shortText);
  EXPECT_EQ(AllComplaints(), "");
}

TEST_P(AcomEmulatorTest, PluNotHeldIsAnsweredWithEot) {
  scale_->SetPlu(RecordFull());
  Talk(MissingSteps(ReadRequest("       1")));
  Talk(MissingSteps(ReadRequest("99999998")));
  EXPECT_EQ(scale_->Completed(), 2);
  EXPECT_EQ(AllComplaints(), "");
}

TEST_P(AcomEmulatorTest, ClearEmptiesTheMemoryUnlessRefused) {
  scale_->SetPlu(Record1());
  scale_->SetPlu(RecordFull());
  scale_->SetAnswer("clear", '\x19');
  Talk(WriteSteps(Frame().clear, OUT));
  EXPECT_EQ(scale_->PluCount(), 2u);
  EXPECT_EQ(scale_->Clears(), 0);
  scale_->SetAnswer("clear", '\x06');
  Talk(WriteSteps(Frame().clear));
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_EQ(scale_->Clears(), 1);
  EXPECT_EQ(Whats(), (std::vector<std::string>{"ENQ", "clear", "EOT", "ENQ", "clear", "EOT"}));
  EXPECT_EQ(AllComplaints(), "");
}

// A status is the handshake and EOT; a busy scale answers every ENQ with NAK and takes nothing.
TEST_P(AcomEmulatorTest, StatusAndBusyScale) {
  Talk({{ENQ, ACK}, {EOT, ""}});
  EXPECT_EQ(scale_->Completed(), 1);
  scale_->SetBusy(true);
  Talk({{ENQ, NAK}, {ENQ, NAK}, {ENQ, NAK}, {EOT, ""}});
  scale_->SetBusy(false);
  Talk({{ENQ, ACK}, {ENQ, ACK}, {EOT, ""}});  // a second ENQ opens the session anew
  EXPECT_EQ(scale_->Completed(), 2);
  EXPECT_EQ(AllComplaints(), "");
}

// 19 for a PLU outside the scale's range, and for whatever the scale is told to refuse; neither
// is kept.
TEST_P(AcomEmulatorTest, WritesOutsideTheRangeAreRefusedWith19) {
  scale_->SetPluRange(2, 99999999);
  Talk(WriteSteps(Frame().write, OUT));
  scale_->SetPluRange(1, 1);
  Talk(WriteSteps(WriteFrame(AcomEmulator::EncodeRecord(RecordFull(), GetParam())), OUT));
  EXPECT_EQ(scale_->PluCount(), 0u);
  scale_->SetAnswer("write", '\x19');
  Talk(WriteSteps(Frame().write, OUT));
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_EQ(AllComplaints(), "");
}

// A frame the scale cannot take is answered NAK, noted with the reason, and not carried out.
TEST_P(AcomEmulatorTest, EveryFrameIsCheckedBeforeItIsCarriedOut) {
  auto with = [](std::string text, size_t at, const std::string& part) { return text.replace(at, part.size(), part); };
  const std::string text = Ethernet() ? kText1Ethernet : kText1Serial;
  const std::string write = Frame().write;
  struct Case {
    const char* what;
    std::string frame;
    std::string reason;
  };
  std::vector<Case> cases;
  if (Ethernet()) {
    cases = {
        {"a wrong check", with(write, 104, "237"), "write frame: check \"237\" where its payload gives \"238\""},
        {"a check left-aligned", AcomEmulator::EthernetFrame("13", "0100000000").replace(16, 3, "1  "),
         "clear frame: check \"1  \" where its payload gives \"  1\""},
        {"a length that is no number", with(write, 1, "09A"), "length field \"09A\" is not three digits"},
        {"a length that is not the command's", AcomEmulator::EthernetFrame("02", "01" + text.substr(0, 95)),
         "write frame: length 97 where 98 belongs"},
        {"no ETX", with(write, 107, "X"), "write frame ends with \"X\\x0D\" where ETX CR belong"},
        {"a write's payload without 01", AcomEmulator::EthernetFrame("02", "00" + text),
         "write frame: payload \"00"},
        {"a left-aligned number", AcomEmulator::EthernetFrame("02", "01" + with(text, 10, "115     ")),
         "write frame: price \"115     \" is not a number right-aligned in 8"},
        {"two PLUs in a read", AcomEmulator::EthernetFrame("16", "00       1       2"),
         "read frame: the PLU fields \"       1\" and \"       2\" are not one number"},
        {"a left-aligned PLU in a read", AcomEmulator::EthernetFrame("16", "001       1       "),
         "the PLU fields \"1       \" and \"1       \""},
        {"a clear of something else", AcomEmulator::EthernetFrame("13", "0100000001"),
         "clear frame: payload \"0100000001\" does not start with \"0100000000\""},
        {"an end with another payload", AcomEmulator::EthernetFrame("18", "01"), "end frame: payload \"01\""},
        {"an unknown command", AcomEmulator::EthernetFrame("77", "00"), "unknown command \"77\""},
    };
  } else {
    // PLU 10 makes a sum of 3: one digit and a zero byte.
    std::string low = with(text, 2, "10      ");
    cases = {
        {"a wrong check", with(write, 102, "88"), "write frame: check \"88\" where its payload gives \"87\""},
        {"a check below 10 with a leading zero", ESC + "00" + " 96" + low + "03" + CR,
         "write frame: check \"03\" where its payload gives \"3\\x00\""},
        {"a check below 10 with a blank", ESC + "00" + " 96" + low + "3 " + CR, "check \"3 \""},
        {"a left-aligned length", with(write, 3, "96 "),
         "write frame: length field \"96 \" is not a number right-aligned in three"},
        {"a length that is not 96", AcomEmulator::SerialFrame("00", text.substr(0, 95)),
         "write frame: length 95 where 96 belongs"},
        {"no CR", with(write, 104, LF), "write frame ends with \"\\x0A\" where CR belongs"},
        {"a right-aligned number", AcomEmulator::SerialFrame("00", with(text, 10, "     115")),
         "write frame: price \"     115\" is not a number left-aligned in 8"},
        {"two PLUs in a read", ESC + "50" + "       1" + "       2" + CR + LF, "the PLU fields \"       1\" and \"       2\""},
        {"a left-aligned PLU in a read", ESC + "50" + "1       " + "1       " + CR + LF,
         "the PLU fields \"1       \" and \"1       \""},
        {"a read without LF", ESC + "50" + "       1" + "       1" + CR + CR, "read frame ends with \"\\x0D\\x0D\""},
        {"a clear without CR", ESC + "08" + LF, "clear frame ends with \"\\x0A\""},
        {"an unknown command", ESC + "99" + CR, "unknown command \"99\""},
    };
  }
  scale_->SetPlu(RecordFull());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scale_->ClearHistory();
    Talk(WriteSteps(c.frame, NAK));
    auto complaints = scale_->Complaints();
    ASSERT_EQ(complaints.size(), 1u) << AllComplaints();
    EXPECT_NE(complaints[0].find(c.reason), std::string::npos) << complaints[0];
    EXPECT_EQ(Whats(), (std::vector<std::string>{"ENQ", "frame", "EOT"}));
    EXPECT_EQ(scale_->PluCount(), 1u);
    EXPECT_EQ(scale_->Clears(), 0);
  }
  EXPECT_EQ(scale_->Completed(), 0);
}

// Bytes that belong to no exchange get no answer, and the scale finds them wrong: a frame without
// its handshake, line noise, a close that is not EOT.
TEST_P(AcomEmulatorTest, BytesOutsideTheDialogueAreNotedAndNotAnswered) {
  Talk({{Frame().write, ""}});
  Talk({{"abc", ""}});
  Talk({{ENQ, ACK}, {"x", ""}});
  Talk({{ENQ, ACK}, {Frame().write, ACK}, {ENQ, ACK}, {EOT, ""}});
  auto complaints = scale_->Complaints();
  ASSERT_EQ(complaints.size(), 4u) << AllComplaints();
  std::string prefix = Ethernet() ? "connection 1: " : "";
  EXPECT_EQ(complaints[0].rfind(prefix + "a frame without a handshake: \"" + (Ethernet() ? "\\x02098" : "\\x1B00"), 0), 0u)
      << complaints[0];
  EXPECT_EQ(complaints[1], prefix + "bytes outside an exchange: 61 62 63");
  EXPECT_EQ(complaints[2], prefix + "after the handshake: 78 where a frame or EOT belongs");
  EXPECT_EQ(complaints[3], prefix + "write: ENQ where EOT belongs");
  EXPECT_EQ(Whats(), (std::vector<std::string>{"frame", "noise", "ENQ", "noise", "ENQ", "write", "ENQ", "EOT"}));
  // The frame without a handshake was not carried out; the one after it was.
  EXPECT_EQ(scale_->PluCount(), 1u);
}

// The quiet on the line before each thing the scale hears: the driver's pauses, as the scale sees
// them.
TEST_P(AcomEmulatorTest, PausesOfTheDriverAreSeen) {
  scale_->SetPlu(Record1());
  ASSERT_TRUE(Send(ENQ));
  ASSERT_EQ(Receive(1), ACK);
  ASSERT_TRUE(Send(Frame().readRequest));
  ASSERT_EQ(Hex(Receive(Frame().readReply.size())), Hex(Frame().readReply));
  std::this_thread::sleep_for(milliseconds(80));
  ASSERT_TRUE(Send(ACK));
  ASSERT_EQ(Receive(1), EOT);
  if (Ethernet()) {
    ASSERT_TRUE(Send(EOT));
    ASSERT_EQ(Receive(1), ACK);
  }
  std::this_thread::sleep_for(milliseconds(150));
  Talk({{ENQ, ACK}, {EOT, ""}});
  auto history = scale_->History();
  ASSERT_EQ(history.size(), Ethernet() ? 6u : 5u);
  EXPECT_LT(history[1].quietMs, 60);  // the request right after the handshake
  EXPECT_GE(history[2].quietMs, 75);  // the ACK after the reply
  EXPECT_LT(history[2].quietMs, 600);
  const auto& next = history[history.size() - 2];
  EXPECT_EQ(next.what, "ENQ");
  EXPECT_GE(next.quietMs, 145);
  EXPECT_LT(next.quietMs, 700);
}

// --- Faults ---

TEST_P(AcomEmulatorTest, ScriptedFaultsChangeTheReplies) {
  scale_->SetPlu(Record1());
  const std::string reply = Frame().readReply;
  const size_t lengthAt = Ethernet() ? 1 : 3;
  const size_t checkAt = reply.size() - (Ethernet() ? 5 : 3);
  struct {
    const char* script;
    std::vector<Step> steps;
  } cases[] = {
      {"handshake silence", {{ENQ, ""}}},
      {"handshake wrong", {{ENQ, "\x07"}}},
      {"handshake garbage", {{ENQ, "\xA3"}}},
      {"handshake value 15", {{ENQ, NAK}}},
      {"write.ack wrong", {{ENQ, ACK}, {Frame().write, "\x07"}, {EOT, ""}}},
      {"write.ack value 19", {{ENQ, ACK}, {Frame().write, OUT}, {EOT, ""}}},
      // A wrong check and an over-long length field: the rest of the reply as before.
      {"read.check wrong", {{ENQ, ACK}, {Frame().readRequest, std::string(reply).replace(checkAt, Ethernet() ? 3 : 2, Ethernet() ? "238" : "86")}, {ACK, EOT}}},
      {"read.length value 39 39 39", {{ENQ, ACK}, {Frame().readRequest, std::string(reply).replace(lengthAt, 3, "999")}, {ACK, EOT}}},
      {"read.length garbage",
       {{ENQ, ACK}, {Frame().readRequest, std::string(reply).replace(lengthAt, 3, Ethernet() ? "\x95\x9C\x9D" : "\x85\x9C\x93")},
        {ACK, EOT}}},
      // A short reply: the exchange ends with it.
      {"read.end short", {{ENQ, ACK}, {Frame().readRequest, reply.substr(0, reply.size() - 1)}}},
      {"read.record silence", {{ENQ, ACK}, {Frame().readRequest, reply.substr(0, lengthAt + 3)}}},
      {"read.done silence", {{ENQ, ACK}, {Frame().readRequest, reply}, {ACK, ""}}},
      {"read.missing value 04 04", {{ENQ, ACK}, {ReadRequest("       5"), EOT + EOT}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    AddFaults(c.script);
    Talk(c.steps);
    EXPECT_EQ(scale_->PendingFaults(), 0u);
    std::this_thread::sleep_for(milliseconds(scale_->PartWaitMs));  // the scale gives up what was cut
    if (Ethernet()) Receive(10, 50);
  }
  // The scale still answers as before.
  Talk(ReadSteps(Frame().readRequest, reply));
}

// Bytes left on the line for the next exchange: a reply with more than its own bytes.
TEST_P(AcomEmulatorTest, StaleBytesWaitForTheNextExchange) {
  AddFaults("write.ack value 06 15");
  ASSERT_TRUE(Send(ENQ));
  ASSERT_EQ(Receive(1), ACK);
  ASSERT_TRUE(Send(Frame().write));
  ASSERT_EQ(Receive(1), ACK);
  ASSERT_TRUE(Send(EOT));
  std::this_thread::sleep_for(milliseconds(50));
  // The NAK waits: a driver that reads before it asks takes it for the answer to its ENQ.
  ASSERT_TRUE(Send(ENQ));
  EXPECT_EQ(Hex(Receive(2)), Hex(NAK + ACK));
  Talk({{EOT, ""}});
  EXPECT_EQ(scale_->PluCount(), 1u);
}

// A reply in parts: the scale's gap ends the exchange after the piece it splits; a pause between
// the reply's parts goes on with it.
TEST_P(AcomEmulatorTest, SplitReplies) {
  scale_->SetPlu(Record1());
  const std::string reply = Frame().readReply;
  const size_t lengthAt = Ethernet() ? 1 : 3;
  AddFaults("read.length gap");
  scale_->GapMs = 150;
  ASSERT_TRUE(Send(ENQ));
  ASSERT_EQ(Receive(1), ACK);
  ASSERT_TRUE(Send(Frame().readRequest));
  EXPECT_EQ(Hex(Receive(reply.size(), 100)), Hex(reply.substr(0, lengthAt + 1)));
  EXPECT_EQ(Hex(Receive(reply.size(), 400)), Hex(reply.substr(lengthAt + 1, 2)));
  std::this_thread::sleep_for(milliseconds(scale_->PartWaitMs));

  scale_->PartPauseMs = 60;
  ASSERT_TRUE(Send(ENQ));
  ASSERT_EQ(Receive(1), ACK);
  auto start = Clock::now();
  ASSERT_TRUE(Send(Frame().readRequest));
  EXPECT_EQ(Hex(Receive(reply.size(), 30)), Hex(reply.substr(0, lengthAt)));
  EXPECT_EQ(Hex(Receive(reply.size() - lengthAt, 1000)), Hex(reply.substr(lengthAt)));
  EXPECT_GE(Clock::now() - start, milliseconds(4 * 60));
  std::vector<Step> close = {{ACK, EOT}};
  if (Ethernet()) close.push_back({EOT, ACK});
  Talk(close);
  EXPECT_EQ(scale_->Completed(), 1);
}

// A connection broken while the driver sends a write: the record is not kept, the scale takes
// the next connection, and what comes there is heard apart from the old one.
TEST_P(AcomEthernet, DropInTheMiddleOfAWrite) {
  scale_->DropAt("write", "frame");
  ASSERT_TRUE(Send(ENQ));
  ASSERT_EQ(Receive(1), ACK);
  ASSERT_TRUE(Send(Frame().write));
  EXPECT_EQ(Receive(1, 1000), "");  // broken, not an answer
  client_.Close();
  ASSERT_TRUE(Connect());
  // A driver that carries the old frame's rest over to the new connection is found out.
  Talk({{Frame().write.substr(6), ""}});
  Talk(WriteSteps(Frame().write));
  auto complaints = scale_->Complaints();
  ASSERT_EQ(complaints.size(), 1u) << AllComplaints();
  EXPECT_EQ(complaints[0].rfind("connection 2: bytes outside an exchange: 30 31 31 32", 0), 0u) << complaints[0];
  auto history = scale_->History();
  ASSERT_EQ(history.size(), 5u);
  EXPECT_EQ(history[0].what, "ENQ");
  EXPECT_EQ(history[0].connection, 1);
  for (size_t i = 1; i < history.size(); ++i) EXPECT_EQ(history[i].connection, 2) << history[i].what;
  EXPECT_EQ(scale_->Connections(), 2);
  EXPECT_EQ(scale_->Completed(), 1);
  EXPECT_EQ(scale_->PluCount(), 1u);
  EXPECT_EQ(scale_->Log().FromDriver().substr(0, 7), ENQ + Frame().write.substr(0, 6));
}

TEST_P(AcomEthernet, DropInTheMiddleOfAReply) {
  scale_->SetPlu(Record1());
  scale_->DropAt("read", "record", 20);
  ASSERT_TRUE(Send(ENQ));
  ASSERT_EQ(Receive(1), ACK);
  ASSERT_TRUE(Send(Frame().readRequest));
  EXPECT_EQ(Hex(Receive(200, 1000)), Hex(Frame().readReply.substr(0, 24)));
  client_.Close();
  ASSERT_TRUE(Connect());
  Talk(ReadSteps(Frame().readRequest, Frame().readReply));
  EXPECT_EQ(AllComplaints(), "");
}

// End of work: the scale acknowledges, the driver closes, and the next connection starts afresh.
TEST_P(AcomEthernet, EndOfWorkBeforeTheConnectionCloses) {
  Talk({{ENQ, ACK}, {STX + "002" + "18" + "00" + "  0" + ETX + CR, ACK}});
  EXPECT_EQ(scale_->EndsOfWork(), 1);
  client_.Close();
  ASSERT_TRUE(Connect());
  Talk({{ENQ, ACK}, {EOT, ""}});
  EXPECT_EQ(scale_->Completed(), 2);
  EXPECT_EQ(scale_->History().back().connection, 2);
  EXPECT_EQ(AllComplaints(), "");
}

// Bytes at another parity than the line's even one.
TEST_P(AcomSerial, ParityOfTheLineIsChecked) {
  ASSERT_TRUE(SetParity(1));
  Talk({{ENQ, ACK}, {EOT, ""}});
  auto complaints = scale_->Complaints();
  ASSERT_EQ(complaints.size(), 2u) << AllComplaints();
  EXPECT_EQ(complaints[0], "bytes framed otherwise than at even parity, the first 05 at parity O");
}

// The line goes away instead of the answer: the scale serves no more.
TEST_P(AcomSerial, HangUpTakesTheLineAway) {
  AddFaults("write.ack hangup");
  ASSERT_TRUE(Send(ENQ));
  ASSERT_EQ(Receive(1), ACK);
  ASSERT_TRUE(Send(Frame().write));
  EXPECT_EQ(Receive(1, 300), "");
  EXPECT_EQ(scale_->Completed(), 0);
}

}  // namespace
}  // namespace vnkm
