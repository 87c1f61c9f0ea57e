// The emulated BIZERBA BC II on its own, before any driver: requests go to it as raw text over
// loopback, and its replies and memory are checked byte for byte. In the texts here '|' stands
// for ESC.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "emulators/bizerba/BizerbaEmulator.h"
#include "platform/Socket.h"

namespace vnkm {
namespace {

using emu::BizerbaEmulator;
using Record = BizerbaEmulator::Record;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// '|' as ESC, and back.
std::string E(std::string text) {
  // A '|' meant as data cannot be sent through here, because this loop turns each one into ESC.
  for (auto& c : text)
    if (c == '|') c = '\x1B';
  return text;
}
// The inverse of E for text without a '|' of its own. One that arrived as data looks the same as
// an ESC in the result.
std::string S(std::string bytes) {
  for (auto& c : bytes)
    if (c == '\x1B') c = '|';
  return bytes;
}

// A reply is three fields, each closed by ESC: the level, the text and the number. Here they are
// 0, empty and 0.
const std::string kOk = "ELEV0|ETEX|QUIT0|";
// The worked example: PLU 12, price 1.5, tare 0.02, shelf life 3, group 0, package 1, item 345,
// message 2, MILK.
const std::string kExample =
    "PLST  |S00|WALO0|PNUM12|GPR1150|ESPR150|TARA20|HBA13|ECO10020034500000|ALT12|KLAR1|PLTEMILK|BLK |";
// What a fetch sends for kExample. S00 and WALO0 belong to the request and are not part of the
// record. The thirteen digits sent in ECO1 come back as twelve, without the leading 0, and the end
// reads "BLK 0" instead of "BLK ".
const std::string kExampleAnswer =
    "PLST  |PNUM12|GPR1150|ESPR150|TARA20|HBA13|ECO1020034500000|ALT12|KLAR1|PLTEMILK|BLK 0|";
// The command decides what a PLST request does: S00 stores, H00 fetches and L00 clears.
const std::string kFetch = "PLST  |H00|BLK |";
const std::string kStatus = "TEST  |H00|BLK |";

// gtest builds this fixture anew for each test, so memory, counters and planned faults start from
// a new scale. Tests can use fixed PLU numbers without disturbing one another.
class Bizerba : public testing::Test {
 protected:
  // Port 0 leaves the choice of a free port to the system, which is why Connect reads the port
  // from Address. A failed ASSERT here makes gtest skip the test body, so no test runs against a
  // scale that did not open.
  void SetUp() override {
    scale_ = std::make_unique<BizerbaEmulator>(emu::MakeTcpLink(0));
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    // The wait for a further part of a request. RequestsInPiecesAndBackToBack sleeps 400 ms to get
    // past it, so raising this value means raising that sleep too.
    scale_->PartWaitMs = 150;
    scale_->Start();
    ASSERT_TRUE(Connect());
  }

  // The client closes before the scale is destroyed, so the scale goes down with no peer left on
  // the line.
  void TearDown() override {
    client_.Close();
    scale_.reset();
  }

  bool Connect() {
    client_.Close();
    std::string address = scale_->Address();
    auto port = static_cast<uint16_t>(std::stoi(address.substr(address.find(':') + 1)));
    return client_.Connect("127.0.0.1", port, 2000);
  }

  // Sends the bytes as they are, so callers pass '|' text through E first. A failed ASSERT in a
  // helper returns from the helper alone: the test is marked failed but runs on.
  void Send(const std::string& bytes) {
    ASSERT_EQ(client_.Write(bytes.data(), static_cast<uint32_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
  }

  // What comes within waitMs, until done says it is whole.
  template <typename Done>
  std::string ReadUntil(Done done, uint32_t waitMs) {
    // The deadline covers the whole call and is not renewed by each read. Running out of time or
    // losing the connection is no failure here: what has come so far is returned, and the caller's
    // comparison shows what is lacking.
    std::string got;
    auto deadline = Clock::now() + milliseconds(waitMs);
    // done sees the text only between reads, so one read may bring bytes past the end it looks
    // for. Those stay in the result.
    while (!done(got)) {
      // The cast drops fractions, so less than one millisecond left counts as none.
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || client_.WaitForData(static_cast<uint32_t>(left)) <= 0) break;
      char buffer[65536];
      int64_t n = client_.Read(buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
      // One entry per successful read, not per piece the scale sent: TCP may join several pieces
      // into one read.
      reads_.push_back(static_cast<size_t>(n));
    }
    return got;
  }

  // A reply is whole at the ESC after its QUIT field.
  static bool Whole(const std::string& got) {
    // The search starts at size - 2 to skip the closing ESC and find the one before the last
    // field. In "ELEV0|ETEX|QUIT0|" that is index 10, so the comparison starts at 11. With no
    // earlier ESC it starts at 0. A value such as "PLTEQUIT5" does not match, since its field
    // begins with PLTE.
    if (got.empty() || got.back() != '\x1B') return false;
    size_t begin = got.size() < 2 ? std::string::npos : got.find_last_of('\x1B', got.size() - 2);
    return got.compare(begin == std::string::npos ? 0 : begin + 1, 4, "QUIT") == 0;
  }

  // The reply to a request (in '|' text), with whatever follows it until the line is quiet.
  std::string Talk(const std::string& request, uint32_t waitMs = 1000) {
    // When no reply comes, this waits the full waitMs and returns an empty string. Tests that
    // expect silence therefore pass a short wait.
    Send(E(request));
    std::string got = ReadUntil(Whole, waitMs);
    // The "-" just gets the loop started. It is replaced before anything is appended, so it does
    // not reach the result. Reading goes on until 50 ms pass without a byte, which brings in a
    // second reply or stray bytes that Whole alone would leave unread.
    for (std::string more = "-"; !more.empty(); got += more) {
      more = ReadUntil([](const std::string& g) { return !g.empty(); }, 50);
    }
    return S(got);
  }

  // The scale has ended the connection: the next read finds it closed or reset.
  bool Gone() {
    // A closed connection also counts as readable, so the wait returns 1 and the read then gives
    // nothing. Unread bytes would make this false, so a test must first read what the scale sent
    // before it closed.
    char c;
    return client_.WaitForData(1000) == 1 && client_.Read(&c, 1) <= 0;
  }

  // A script holds one fault per line: the kind of request, a dot, the point in the reply, then
  // the action, as in "write.quit silence". A script that does not parse fails the ASSERT before
  // the scale is given anything.
  void AddFaults(const std::string& script) {
    std::vector<emu::Fault> faults;
    std::string error;
    ASSERT_TRUE(emu::ParseFaults(script, faults, error)) << error;
    scale_->AddFaults(faults);
  }

  std::unique_ptr<BizerbaEmulator> scale_;
  platform::TcpSocket client_;
  // Sizes of the reads in order, gathered over the whole test. FetchInSegmentsCutAcrossRecords
  // finds from their running sum where each read ended.
  std::vector<size_t> reads_;
};

TEST_F(Bizerba, WorkedExampleIsStoredAndFetchedBack) {
  EXPECT_EQ(scale_->Address().substr(0, 10), "127.0.0.1:");
  EXPECT_EQ(Talk(kExample), kOk);
  // Price 1.5 is held as 150 and tare 0.02 as 20, whole numbers as they travel. The code is held
  // in the twelve-digit form that goes back, not in the thirteen digits that came in.
  Record expected{.plu = 12, .price = 150, .specialPrice = 150, .tare = 20, .shelfLife = 3, .message = 2,
                  .packageType = 1, .code = "020034500000", .text = "MILK"};
  EXPECT_EQ(scale_->Plu(12), expected);
  // Six bytes come off, the length of "BLK 0|": the raw record ends at the ESC of its last field,
  // and the fetch adds the end.
  std::string answer = kExampleAnswer.substr(0, kExampleAnswer.size() - 6);
  EXPECT_EQ(S(scale_->RawPlu(12).value_or("")), answer);
  // Encode has to give the same bytes the scale made from the request, as other tests build their
  // expected fetches with it.
  EXPECT_EQ(S(BizerbaEmulator::Encode(expected)), answer);

  // Group 7, item 12345: the code goes back as 07 and 12345, then the five zeros.
  EXPECT_EQ(Talk("PLST  |S00|WALO0|PNUM13|ECO10071234500000|BLK |"), kOk);
  // An item code of six digits goes without ECO1, and comes back without it.
  EXPECT_EQ(Talk("PLST  |S00|WALO0|PNUM14|GPR1150|ESPR150|TARA20|HBA13|ALT12|KLAR1|PLTEMILK|BLK |"), kOk);
  // The quiet wait in Talk matters here: nothing may follow the closing reply. Each of the three
  // records carries its own "BLK 0".
  EXPECT_EQ(Talk(kFetch), kExampleAnswer + "PLST  |PNUM13|ECO1071234500000|BLK 0|" +
                              "PLST  |PNUM14|GPR1150|ESPR150|TARA20|HBA13|ALT12|KLAR1|PLTEMILK|BLK 0|" + kOk);
  EXPECT_EQ(scale_->PluCount(), 3u);
  // Three stores and one fetch.
  EXPECT_EQ(scale_->Completed(), 4);
}

// Each field at its limits, as the text arrives, as the scale holds it and as it answers it.
TEST_F(Bizerba, FieldsAtTheirLimits) {
  // The limit on a name counts bytes, not letters. "Я" takes two bytes in UTF-8, so fifty of them
  // reach 100, and the ASSERT catches a build that encodes the source otherwise.
  std::string cyrillic;
  for (int i = 0; i < 50; ++i) cyrillic += "Я";
  ASSERT_EQ(cyrillic.size(), 100u);
  std::string latin(100, 'x');
  // The first four characters of a field are its tag and the rest its value, so "GPR17" is GPR1
  // with 7. A field left out differs from a zero: the smallest case answers "GPR10", while the
  // number alone answers just "PNUM5".
  struct Case {
    const char* what;
    std::string fields;
    Record expected;
    // The order of fields here is fixed, whatever order they arrived in, and an LF that came in
    // raw goes out as "@0A".
    std::string answer;
  } cases[] = {
      {"largest of everything, two names of 100 bytes",
       "PNUM999999|GPR1999999|ESPR999999|TARA99999|HBA1999|ECO10999999999999|ALT199999999|KLAR99|PLTE" +
           cyrillic + "\n" + latin,
       {.plu = 999999, .price = 999999, .specialPrice = 999999, .tare = 99999, .shelfLife = 999,
        .message = 99999999, .packageType = 99, .code = "999999999999", .text = cyrillic + "\n" + latin},
       "PNUM999999|GPR1999999|ESPR999999|TARA99999|HBA1999|ECO1999999999999|ALT199999999|KLAR99|PLTE" + cyrillic +
           "@0A" + latin},
      {"smallest, an empty name",
       "PNUM1|GPR10|ESPR0|TARA0|HBA10|ECO10000000000000|ALT10|KLAR0|PLTE",
       {.plu = 1, .price = 0, .specialPrice = 0, .tare = 0, .shelfLife = 0, .message = 0, .packageType = 0,
        .code = "000000000000", .text = ""},
       "PNUM1|GPR10|ESPR0|TARA0|HBA10|ECO1000000000000|ALT10|KLAR0|PLTE"},
      {"the number alone", "PNUM5", {.plu = 5}, "PNUM5"},
      {"fields in another order", "KLAR2|PNUM6|GPR17", {.plu = 6, .price = 7, .packageType = 2},
       "PNUM6|GPR17|KLAR2"},
      {"an escaped @ and a second name", "PNUM7|PLTEA@40B\nC", {.plu = 7, .text = "A@B\nC"}, "PNUM7|PLTEA@40B@0AC"},
  };
  // Memory is not cleared between cases, so the fetch after the loop finds all five records.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Talk("PLST  |S00|WALO0|" + c.fields + "|BLK |"), kOk);
    EXPECT_EQ(scale_->Plu(c.expected.plu), c.expected);
    EXPECT_EQ(S(scale_->RawPlu(c.expected.plu).value_or("")), "PLST  |" + c.answer + "|");
    EXPECT_EQ(S(BizerbaEmulator::Encode(c.expected)), "PLST  |" + c.answer + "|");
  }
  // In the order of their numbers.
  EXPECT_EQ(Talk(kFetch), "PLST  |" + cases[1].answer + "|BLK 0|PLST  |" + cases[2].answer + "|BLK 0|PLST  |" +
                              cases[3].answer + "|BLK 0|PLST  |" + cases[4].answer + "|BLK 0|PLST  |" +
                              cases[0].answer + "|BLK 0|" + kOk);
}

TEST_F(Bizerba, RequestsItRefusesChangeNothing) {
  // A record put in beforehand lets the loop catch both kinds of change: a refused store that adds
  // one, and a refused clear that removes it.
  scale_->SetPlu({.plu = 9, .text = "KEPT"});
  const std::string write = "PLST  |S00|WALO0|";
  // The number tells the reason: 1 unknown type, 2 unknown command, 3 unknown field, 4 duplicate,
  // 5 missing, 6 invalid value. In this table the first two come at level 30 and the field errors
  // at 20. Types and commands are refused without naming what was sent, fields by their tag.
  struct Case {
    const char* what;
    // Inputs lie just past one limit so that no other rule explains the refusal. The cut name is
    // 99 letters and one byte, exactly the 100 allowed, which leaves the broken UTF-8 as the
    // cause. Twelve LF make thirteen lines, one more than a message may have.
    std::string request;
    std::string reply;
  } cases[] = {
      {"unknown record type", "XXXX  |S00|WALO0|PNUM1|BLK |", "ELEV30|ETEXUnknown record type|QUIT1|"},
      {"the end alone", "BLK |", "ELEV30|ETEXUnknown record type|QUIT1|"},
      {"unknown command", "PLST  |X00|BLK |", "ELEV30|ETEXUnknown command|QUIT2|"},
      {"status with a store", "TEST  |S00|BLK |", "ELEV30|ETEXUnknown command|QUIT2|"},
      {"fetch of messages", "ATST  |H00|BLK |", "ELEV30|ETEXUnknown command|QUIT2|"},
      {"no WALO", "PLST  |S00|PNUM1|BLK |", "ELEV20|ETEXMissing field WALO|QUIT5|"},
      {"WALO1", "PLST  |S00|WALO1|PNUM1|BLK |", "ELEV20|ETEXInvalid value in WALO|QUIT6|"},
      {"no PNUM", write + "GPR1100|BLK |", "ELEV20|ETEXMissing field PNUM|QUIT5|"},
      {"unknown tag", write + "PNUM1|XXXX5|BLK |", "ELEV20|ETEXUnknown field XXXX|QUIT3|"},
      {"short tag", write + "PNUM1|GP|BLK |", "ELEV20|ETEXUnknown field GP|QUIT3|"},
      {"empty field", write + "PNUM1||BLK |", "ELEV20|ETEXUnknown field |QUIT3|"},
      {"tag twice", write + "PNUM1|PNUM2|BLK |", "ELEV20|ETEXDuplicate field PNUM|QUIT4|"},
      {"PLU 0", write + "PNUM0|BLK |", "ELEV20|ETEXInvalid value in PNUM|QUIT6|"},
      {"PLU 1000000", write + "PNUM1000000|BLK |", "ELEV20|ETEXInvalid value in PNUM|QUIT6|"},
      {"PLU with a leading zero", write + "PNUM012|BLK |", "ELEV20|ETEXInvalid value in PNUM|QUIT6|"},
      {"PLU empty", write + "PNUM|BLK |", "ELEV20|ETEXInvalid value in PNUM|QUIT6|"},
      {"PLU -1", write + "PNUM-1|BLK |", "ELEV20|ETEXInvalid value in PNUM|QUIT6|"},
      {"PLU with a letter", write + "PNUM1a|BLK |", "ELEV20|ETEXInvalid value in PNUM|QUIT6|"},
      {"price 1000000", write + "PNUM1|GPR11000000|BLK |", "ELEV20|ETEXInvalid value in GPR1|QUIT6|"},
      {"price with a point", write + "PNUM1|GPR11.5|BLK |", "ELEV20|ETEXInvalid value in GPR1|QUIT6|"},
      {"special price -1", write + "PNUM1|ESPR-1|BLK |", "ELEV20|ETEXInvalid value in ESPR|QUIT6|"},
      {"tare 100000", write + "PNUM1|TARA100000|BLK |", "ELEV20|ETEXInvalid value in TARA|QUIT6|"},
      {"tare -0", write + "PNUM1|TARA-0|BLK |", "ELEV20|ETEXInvalid value in TARA|QUIT6|"},
      {"shelf life 1000", write + "PNUM1|HBA11000|BLK |", "ELEV20|ETEXInvalid value in HBA1|QUIT6|"},
      {"message 100000000", write + "PNUM1|ALT1100000000|BLK |", "ELEV20|ETEXInvalid value in ALT1|QUIT6|"},
      {"package 100", write + "PNUM1|KLAR100|BLK |", "ELEV20|ETEXInvalid value in KLAR|QUIT6|"},
      {"code of twelve", write + "PNUM1|ECO1002003450000|BLK |", "ELEV20|ETEXInvalid value in ECO1|QUIT6|"},
      {"code of group 100", write + "PNUM1|ECO101000034500000|BLK |", "ELEV20|ETEXInvalid value in ECO1|QUIT6|"},
      {"code of format 1", write + "PNUM1|ECO11020034500000|BLK |", "ELEV20|ETEXInvalid value in ECO1|QUIT6|"},
      {"code with a letter", write + "PNUM1|ECO1002003450000A|BLK |", "ELEV20|ETEXInvalid value in ECO1|QUIT6|"},
      {"name cut inside a letter", write + "PNUM1|PLTE" + std::string(99, 'x') + "\xD0|BLK |",
       "ELEV20|ETEXInvalid value in PLTE|QUIT6|"},
      {"name of 101 bytes", write + "PNUM1|PLTEA\n" + std::string(101, 'x') + "|BLK |",
       "ELEV20|ETEXInvalid value in PLTE|QUIT6|"},
      {"TAB in a name", write + "PNUM1|PLTEA\tB|BLK |", "ELEV20|ETEXInvalid value in PLTE|QUIT6|"},
      {"CR in a name", write + "PNUM1|PLTEA\rB|BLK |", "ELEV20|ETEXInvalid value in PLTE|QUIT6|"},
      {"three lines", write + "PNUM1|PLTEA\nB\nC|BLK |", "ELEV20|ETEXInvalid value in PLTE|QUIT6|"},
      {"clear with a field", "PLST  |L00|PNUM9|BLK |", "ELEV20|ETEXUnknown field PNUM|QUIT3|"},
      {"status with a field", "TEST  |H00|PNUM9|BLK |", "ELEV20|ETEXUnknown field PNUM|QUIT3|"},
      {"fetch with a field", "PLST  |H00|PNUM9|BLK |", "ELEV20|ETEXUnknown field PNUM|QUIT3|"},
      {"message without WALO", "ATST  |S00|ATNU1|ATTEA|BLK |", "ELEV20|ETEXMissing field WALO|QUIT5|"},
      {"message without number", "ATST  |S00|WALO0|ATTEA|BLK |", "ELEV20|ETEXMissing field ATNU|QUIT5|"},
      {"message without text", "ATST  |S00|WALO0|ATNU1|BLK |", "ELEV20|ETEXMissing field ATTE|QUIT5|"},
      {"message number -1", "ATST  |S00|WALO0|ATNU-1|ATTEA|BLK |", "ELEV20|ETEXInvalid value in ATNU|QUIT6|"},
      {"message with a PLU tag", "ATST  |S00|WALO0|ATNU1|ATTEA|PNUM1|BLK |", "ELEV20|ETEXUnknown field PNUM|QUIT3|"},
      {"thirteen lines", "ATST  |S00|WALO0|ATNU1|ATTE" + std::string(12, '\n') + "|BLK |",
       "ELEV20|ETEXInvalid value in ATTE|QUIT6|"},
      {"line of 51", "ATST  |S00|WALO0|ATNU1|ATTEA\n" + std::string(51, 'x') + "|BLK |",
       "ELEV20|ETEXInvalid value in ATTE|QUIT6|"},
      {"TAB in a message", "ATST  |S00|WALO0|ATNU1|ATTEA\tB|BLK |", "ELEV20|ETEXInvalid value in ATTE|QUIT6|"},
      {"message not in UTF-8", "ATST  |S00|WALO0|ATNU1|ATTE\xC0\xAF|BLK |", "ELEV20|ETEXInvalid value in ATTE|QUIT6|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Talk(c.request), c.reply);
    // Checked after each case, so a request that did change memory is reported under its own name.
    EXPECT_EQ(scale_->PluCount(), 1u);
    EXPECT_EQ(scale_->MessageCount(), 0u);
  }
  // The count alone would miss a record that was overwritten, so the contents are compared too.
  EXPECT_EQ(scale_->Plu(9), (Record{.plu = 9, .text = "KEPT"}));
  // The connection still serves.
  EXPECT_EQ(Talk(kExample), kOk);
}

TEST_F(Bizerba, MessagesKeepTheirTwelveLines) {
  // All twelve lines empty: eleven LF.
  EXPECT_EQ(Talk("ATST  |S00|WALO0|ATNU1|ATTE" + std::string(11, '\n') + "|BLK |"), kOk);
  // LF separates lines and does not end them, so eleven of them give twelve empty lines.
  EXPECT_EQ(scale_->MessageLines(1), std::vector<std::string>(12));
  EXPECT_EQ(scale_->RawMessage(1), std::string(11, '\n'));

  // Fifty characters a line: Cyrillic letters of two bytes, escaped @ of three.
  std::string cyrillic, ats, escaped;
  // The limit of fifty counts characters after unescaping, not bytes. The first line takes 100
  // bytes and the escaped one is 150 bytes on the wire, yet both fit.
  for (int i = 0; i < 50; ++i) {
    cyrillic += "ж";
    ats += "@";
    escaped += "@40";
  }
  // Eleven LF again: one after the first line, one after the second and nine before Z. That leaves
  // lines four to eleven empty and puts Z on the twelfth.
  std::string text = "A@40B\n" + cyrillic + "\n" + escaped + "\n\n\n\n\n\n\n\n\nZ";
  EXPECT_EQ(Talk("ATST  |S00|WALO0|ATNU99999999|ATTE" + text + "|BLK |"), kOk);
  std::vector<std::string> lines{"A@B", cyrillic, ats, "", "", "", "", "", "", "", "", "Z"};
  EXPECT_EQ(scale_->MessageLines(99999999), lines);
  // The raw form keeps the escapes as they were sent, while MessageLines returns them resolved.
  EXPECT_EQ(scale_->RawMessage(99999999), text);

  // Number 0, and a message written over.
  EXPECT_EQ(Talk("ATST  |S00|WALO0|ATNU0|ATTEfirst|BLK |"), kOk);
  EXPECT_EQ(Talk("ATST  |S00|WALO0|ATNU0|ATTEsecond|BLK |"), kOk);
  EXPECT_EQ(scale_->MessageLines(0), std::vector<std::string>{"second"});
  // Numbers 0, 1 and 99999999. The second write to 0 replaced the first.
  EXPECT_EQ(scale_->MessageCount(), 3u);
  EXPECT_EQ(scale_->PluCount(), 0u);
  // A number without a message gives no value, which differs from a message whose lines are empty.
  EXPECT_FALSE(scale_->MessageLines(2));
}

TEST_F(Bizerba, TextEscapesBothWays) {
  // Control characters and '@' itself are escaped, while a space and the bytes of Cyrillic letters
  // pass as they are. Without the escape of '@', the held text "@0A" would come back as an LF.
  struct Case {
    std::string held, sent;
  } cases[] = {
      {"A@B", "A@40B"}, {"ABC\nDEF", "ABC@0ADEF"}, {"@0A", "@400A"}, {std::string("\x01\x1F ", 3), "@01@1F "},
      {"", ""},         {"Я@", "Я@40"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    EXPECT_EQ(BizerbaEmulator::EscapeText(c.held), c.sent);
    EXPECT_EQ(BizerbaEmulator::UnescapeText(c.sent), c.held);
  }
  // What reads as an escape: "@", two hex digits, below 80.
  EXPECT_EQ(BizerbaEmulator::UnescapeText("@41@0a@80@4@zz@"), "A\n@80@4@zz@");

  // A name holding the text "@0A", escaped, stays one line; unescaped it is two.
  EXPECT_EQ(Talk("PLST  |S00|WALO0|PNUM1|PLTEx@400Ay|BLK |"), kOk);
  // Unescaping is one pass: "@40" becomes '@', and the "0A" behind it is not read again together
  // with it.
  EXPECT_EQ(scale_->Plu(1)->text, "x@0Ay");
  EXPECT_EQ(Talk("PLST  |S00|WALO0|PNUM2|PLTEx@0Ay|BLK |"), kOk);
  EXPECT_EQ(scale_->Plu(2)->text, "x\ny");
  EXPECT_EQ(Talk(kFetch), "PLST  |PNUM1|PLTEx@400Ay|BLK 0|PLST  |PNUM2|PLTEx@0Ay|BLK 0|" + kOk);
}

TEST_F(Bizerba, FullMemoryRefusesANewRecordOrMessage) {
  // PLU records and messages have separate room. The one record stored next does not stop the
  // first message further down.
  scale_->SetCapacity(1, 1);
  EXPECT_EQ(Talk(kExample), kOk);
  EXPECT_EQ(Talk("PLST  |S00|WALO0|PNUM13|BLK |"), "ELEV20|ETEXMemory full|QUIT7|");
  EXPECT_FALSE(scale_->Plu(13));
  // A record the scale holds is written over.
  EXPECT_EQ(Talk("PLST  |S00|WALO0|PNUM12|GPR11|BLK |"), kOk);
  // A store replaces the whole record. Tare, text and the rest of kExample are gone, not kept from
  // before.
  EXPECT_EQ(scale_->Plu(12), (Record{.plu = 12, .price = 1}));

  EXPECT_EQ(Talk("ATST  |S00|WALO0|ATNU1|ATTEA|BLK |"), kOk);
  EXPECT_EQ(Talk("ATST  |S00|WALO0|ATNU2|ATTEA|BLK |"), "ELEV20|ETEXMemory full|QUIT7|");
  EXPECT_EQ(Talk("ATST  |S00|WALO0|ATNU1|ATTEB|BLK |"), kOk);
  EXPECT_EQ(scale_->MessageLines(1), std::vector<std::string>{"B"});
  EXPECT_EQ(scale_->MessageCount(), 1u);
}

TEST_F(Bizerba, ClearEmptiesThePluMemoryOnlyAndStatusAnswers) {
  scale_->SetPlu({.plu = 1});
  scale_->SetPlu({.plu = 2});
  EXPECT_EQ(Talk("ATST  |S00|WALO0|ATNU1|ATTEA|BLK |"), kOk);
  EXPECT_EQ(Talk(kStatus), kOk);
  EXPECT_EQ(Talk("PLST  |L00|BLK |"), kOk);
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_EQ(scale_->MessageCount(), 1u);
  // An empty memory answers the fetch with the closing reply alone.
  EXPECT_EQ(Talk(kFetch), kOk);
  EXPECT_EQ(Talk(kStatus), kOk);
}

TEST_F(Bizerba, ThousandRecordsComeBackWhole) {
  std::string expected;
  for (uint32_t plu = 1; plu <= 1000; ++plu) {
    // Adding 10000 keeps the item at five digits from 10001 to 11000, so the code has its twelve
    // digits: two, five and five.
    Record r{.plu = plu, .price = plu * 3, .specialPrice = plu * 3, .tare = 5, .shelfLife = 10, .message = 1,
             .packageType = 0, .code = "01" + std::to_string(10000 + plu) + "00000",
             .text = "Товар №" + std::to_string(plu)};
    scale_->SetPlu(r);
    expected += BizerbaEmulator::Encode(r) + E("BLK 0|");
  }
  expected += E(kOk);
  // Sent and read without Talk, so the comparison is on the real bytes, with ESC and not '|'.
  // Whole cannot stop early between records, because no field in them starts with QUIT.
  Send(E(kFetch));
  std::string got = ReadUntil(Whole, 5000);
  EXPECT_EQ(got.size(), expected.size());
  // Compared inside EXPECT_TRUE, so a mismatch does not print both long texts. The size check
  // above already gives a first hint.
  EXPECT_TRUE(got == expected);
  // A thousand writes on the one connection.
  for (uint32_t plu = 1; plu <= 1000; ++plu) {
    Send(E("PLST  |S00|WALO0|PNUM" + std::to_string(plu) + "|GPR11|BLK |"));
    // Talk would add its 50 ms of quiet to each write, some 50 seconds over a thousand of them.
    ASSERT_EQ(S(ReadUntil(Whole, 1000)), kOk) << plu;
  }
  EXPECT_EQ(scale_->Plu(1000), (Record{.plu = 1000, .price = 1}));
  // The fetch and the thousand writes went over the connection made in SetUp.
  EXPECT_EQ(scale_->Connections(), 1);
}

TEST_F(Bizerba, FetchInSegmentsCutAcrossRecords) {
  scale_->SetPlu({.plu = 1, .price = 100, .text = "Молоко"});
  scale_->SetPlu({.plu = 2, .price = 200, .text = "Кефир"});
  scale_->SetPlu({.plu = 3, .price = 300, .text = "Сыр"});
  std::string expected = S(*scale_->RawPlu(1)) + "BLK 0|" + S(*scale_->RawPlu(2)) + "BLK 0|" + S(*scale_->RawPlu(3)) +
                         "BLK 0|" + kOk;
  // Pieces of 7 bytes, 10 ms apart. The end of a record falls on a multiple of 7 by chance at
  // most, so pieces run across the boundaries.
  scale_->SetSegments(7, 10);
  auto start = Clock::now();
  EXPECT_EQ(Talk(kFetch, 3000), expected);
  // There is one pause fewer than there are pieces, hence the minus one.
  EXPECT_GE(Clock::now() - start, milliseconds(10 * (expected.size() / 7 - 1)));
  // The pieces came one by one: some of them end inside a record, inside a field, or inside a
  // letter.
  EXPECT_GT(reads_.size(), expected.size() / 14);
  // at is the position reached after each read. A read counts as inside when the six bytes before
  // that position are not "BLK 0|" and the fetch is not yet over.
  size_t at = 0, inside = 0;
  for (size_t n : reads_) {
    at += n;
    if (at >= 6 && at < expected.size() && expected.compare(at - 6, 6, "BLK 0|") != 0) ++inside;
  }
  EXPECT_GT(inside, reads_.size() / 2);
  // Without pieces, each record, its end and the closing reply go as they are made.
  scale_->SetSegments(0, 0);
  EXPECT_EQ(Talk(kFetch), expected);
}

TEST_F(Bizerba, SplitReplyComesInTwoParts) {
  // The gap has to be longer than the 150 ms of the first read below, or both parts would arrive
  // in it.
  scale_->GapMs = 300;
  AddFaults("write.quit gap");
  auto start = Clock::now();
  Send(E(kExample));
  // Getting half of the QUIT field and nothing more within 150 ms shows that the rest was held
  // back.
  EXPECT_EQ(S(ReadUntil(Whole, 150)), "ELEV0|ETEX|QUI");
  // "T0|" does not begin with QUIT, so Whole rejects it and this read lasts its full second.
  EXPECT_EQ(S(ReadUntil(Whole, 1000)), "T0|");
  EXPECT_GE(Clock::now() - start, milliseconds(280));
  EXPECT_TRUE(scale_->Plu(12));
}

TEST_F(Bizerba, FaultsAtReplyPoints) {
  const std::string two = "PLST  |PNUM1|PLTEA|BLK 0|PLST  |PNUM2|PLTEB|BLK 0|";
  // The point "reply" covers ELEV and ETEX together, and "quit" the field after them. "silence"
  // leaves the part out, "short" drops its last byte and ends the reply, "value" sends the given
  // hex bytes in its place, and "wrong" alters its last byte. "garbage" keeps the length but not
  // the content.
  struct Case {
    const char* script;
    std::string request;
    std::string reply;
  } cases[] = {
      {"write.quit silence", kExample, "ELEV0|ETEX|"},  // a reply without QUIT
      {"write.reply silence", kExample, ""},
      {"write.reply short", kExample, "ELEV0|ETEX"},  // a short part ends the reply
      // QUIT inside another field's value, never at the start of a field.
      {"write.reply value 45 4C 45 56 30 1B 45 54 45 58", kExample, "ELEV0|ETEXQUIT0|"},
      {"write.quit wrong", kExample, "ELEV0|ETEX|QUIT0\x1A"},
      {"write.quit value 51 55 49 54 33 1B", kExample, "ELEV0|ETEX|QUIT3|"},
      {"write.reply garbage", kExample, S(std::string(11, '\0')) + "QUIT0|"},
      {"message.quit silence", "ATST  |S00|WALO0|ATNU1|ATTEA|BLK |", "ELEV0|ETEX|"},
      {"clear.quit short", "PLST  |L00|BLK |", "ELEV0|ETEX|QUIT0"},
      {"status.quit silence", kStatus, "ELEV0|ETEX|"},
      {"unknown.quit silence", "XXXX|BLK |", "ELEV30|ETEXUnknown record type|"},
      {"any.quit silence", kStatus, "ELEV0|ETEX|"},
      // A record without its end, and the fetch goes on.
      {"report.end silence", kFetch, "PLST  |PNUM1|PLTEA|PLST  |PNUM2|PLTEB|BLK 0|" + kOk},
      {"report.end value 42 4C 4B 20 31 1B", kFetch, "PLST  |PNUM1|PLTEA|BLK 1|PLST  |PNUM2|PLTEB|BLK 0|" + kOk},
      // A short or withheld record ends the fetch there.
      {"report.record short", kFetch, "PLST  |PNUM1|PLTEA"},
      {"report.record silence", kFetch, ""},
      // A fetch that never ends.
      {"report.quit silence", kFetch, two + "ELEV0|ETEX|"},
      {"report.reply value 45 4C 45 56 30 1B", kFetch, two + "ELEV0|QUIT0|"},
  };
  // The order of the table matters. The write cases leave PLU 12 in memory, and the clear case
  // removes it before the fetch cases, whose expected replies hold just PLU 1 and 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ASSERT_TRUE(Connect());
    // Set again in each round, because the clear case empties the memory even though its reply is
    // cut short.
    scale_->SetRawPlu(1, E("PLST  |PNUM1|PLTEA|"));
    scale_->SetRawPlu(2, E("PLST  |PNUM2|PLTEB|"));
    AddFaults(c.script);
    std::string got = Talk(c.request, 300);
    if (std::string(c.script).find("garbage") != std::string::npos) {
      // The same count of other bytes.
      ASSERT_EQ(got.size(), c.reply.size());
      // The garbage bytes are not fixed, so the test can ask just that they differ from the real
      // "ELEV0|ETEX|", which is 11 bytes long. The zeros in the table serve for their count.
      EXPECT_NE(got.substr(0, 11), "ELEV0|ETEX|");
      EXPECT_EQ(got.substr(11), "QUIT0|");
    } else {
      EXPECT_EQ(got, c.reply);
    }
    // A fault is used up by the reply it hits. One still pending would mean that the script named
    // a point the request did not pass.
    EXPECT_EQ(scale_->PendingFaults(), 0u);
    // The connection still serves.
    EXPECT_EQ(Talk(kStatus), kOk);
  }
}

TEST_F(Bizerba, SilentScaleStillDidTheWork) {
  // Two faults wait side by side, and each is taken by its own kind of request.
  AddFaults("write.reply silence\nclear.quit silence");
  EXPECT_EQ(Talk(kExample, 300), "");
  EXPECT_TRUE(scale_->Plu(12));
  EXPECT_EQ(Talk("PLST  |L00|BLK |", 300), "ELEV0|ETEX|");
  EXPECT_EQ(scale_->PluCount(), 0u);
  // Both requests took effect, but neither counts as completed without its full reply.
  EXPECT_EQ(scale_->Completed(), 0);
}

TEST_F(Bizerba, ErrorRepliesAtEachLevel) {
  // Levels 20 and 30 refuse the work, while 0, 10 and 40 report with the work done. The highest
  // level is therefore not a refusal, and a plain "level >= 20" would misread it.
  struct Case {
    int32_t level;
    bool done;
  } cases[] = {{0, true}, {10, true}, {20, false}, {30, false}, {40, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    // Clearing first makes the check for PLU 12 below speak for this level and not for an earlier
    // round.
    ASSERT_EQ(Talk("PLST  |L00|BLK |"), kOk);
    // The order here is number, level, text, while the reply puts level, text, number: {3, 20,
    // "Paper end"} goes out as "ELEV20|ETEXPaper end|QUIT3|".
    scale_->AddError("write", {3, c.level, "Paper end"});
    // Another request does not take it.
    EXPECT_EQ(Talk(kStatus), kOk);
    EXPECT_EQ(Talk(kExample), "ELEV" + std::to_string(c.level) + "|ETEXPaper end|QUIT3|");
    EXPECT_EQ(scale_->Plu(12).has_value(), c.done);
    // The error is spent after one request. This store also leaves PLU 12 in memory for the
    // fetches after the loop.
    EXPECT_EQ(Talk(kExample), kOk);
  }
  // In UTF-8, for any request.
  scale_->AddError("any", {9, 20, "Нет бумаги"});
  EXPECT_EQ(Talk(kStatus), "ELEV20|ETEXНет бумаги|QUIT9|");
  // A fetch refused sends no record; a warning closes the records.
  scale_->AddError("report", {4, 30, "Busy"});
  EXPECT_EQ(Talk(kFetch), "ELEV30|ETEXBusy|QUIT4|");
  scale_->AddError("report", {5, 10, "Low battery"});
  EXPECT_EQ(Talk(kFetch), kExampleAnswer + "ELEV10|ETEXLow battery|QUIT5|");
  // Negative codes, as the scale writes them.
  scale_->AddError("clear", {-2, 20, "Locked"});
  EXPECT_EQ(Talk("PLST  |L00|BLK |"), "ELEV20|ETEXLocked|QUIT-2|");
  // The refused clear left the record in place.
  EXPECT_EQ(scale_->PluCount(), 1u);
  EXPECT_EQ(BizerbaEmulator::EncodeReply({3, 20, "Paper end"}), E("ELEV20|ETEXPaper end|QUIT3|"));
}

TEST_F(Bizerba, EndlessFetchKeepsSendingUntilTheDriverGoes) {
  scale_->SetPlu({.plu = 1, .text = "A"});
  scale_->SetPlu({.plu = 2, .text = "B"});
  scale_->SetEndlessReport(1);
  Send(E(kFetch));
  // Size ends this read, as Whole would not find a QUIT. One round of both records is 50 bytes, so
  // 5000 means about a hundred rounds.
  std::string got = S(ReadUntil([](const std::string& g) { return g.size() > 5000; }, 5000));
  EXPECT_GT(got.size(), 5000u);
  EXPECT_EQ(got.find("QUIT"), std::string::npos);
  std::string both = "PLST  |PNUM1|PLTEA|BLK 0|PLST  |PNUM2|PLTEB|BLK 0|";
  EXPECT_EQ(got.substr(0, 3 * both.size()), both + both + both);

  // The driver goes: the scale takes the next connection.
  scale_->SetEndlessReport(std::nullopt);
  // Closing the old connection is what ends the sending. Endless mode is already off, so the next
  // fetch can close normally.
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Talk(kStatus, 3000), kOk);
  EXPECT_EQ(Talk(kFetch), both + kOk);

  // An empty memory sends nothing, and never closes the fetch.
  scale_->SetEndlessReport(0);
  EXPECT_EQ(Talk("PLST  |L00|BLK |"), kOk);
  EXPECT_EQ(Talk(kFetch, 300), "");
  // A fetch left without an answer does not block the connection for the next request.
  EXPECT_EQ(Talk(kStatus), kOk);
}

TEST_F(Bizerba, ScaleStopsInTheMiddleOfAnEndlessFetch) {
  scale_->SetPlu({.plu = 1});
  scale_->SetEndlessReport(1);
  Send(E(kFetch));
  // Waits until records are flowing, so that Stop really meets a fetch under way.
  ReadUntil([](const std::string& g) { return g.size() > 100; }, 2000);
  auto start = Clock::now();
  scale_->Stop();
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
}

TEST_F(Bizerba, DropInTheMiddleOfTheFetchLeavesTheScaleServing) {
  scale_->SetPlu({.plu = 1, .text = "A"});
  scale_->SetPlu({.plu = 2, .text = "B"});
  scale_->DropAt("report", "record", 10);
  // Ten bytes of the record get out: "PLST  |" is seven and "PNU" three more.
  EXPECT_EQ(Talk(kFetch, 500), "PLST  |PNU");
  EXPECT_TRUE(Gone());
  ASSERT_TRUE(Connect());
  // The drop is spent, and the new fetch starts again from the first record, not from where the
  // old one broke off.
  EXPECT_EQ(Talk(kFetch), "PLST  |PNUM1|PLTEA|BLK 0|PLST  |PNUM2|PLTEB|BLK 0|" + kOk);
  EXPECT_EQ(scale_->Connections(), 2);

  // The same while the fetch goes out in pieces: what was cut off before the drop goes first.
  scale_->SetSegments(4, 0);
  scale_->DropAt("report", "end", 3);
  // Nineteen bytes of record and three of its end make 22, which is no multiple of 4. The last,
  // shorter piece has to go out before the connection closes.
  EXPECT_EQ(Talk(kFetch, 500), "PLST  |PNUM1|PLTEA|BLK");
  EXPECT_TRUE(Gone());
}

TEST_F(Bizerba, DropWhileTheRequestComesIn) {
  scale_->DropAt("write", "head");
  // The type and command are complete, so the scale can tell this is a store although the request
  // has not ended.
  Send(E("PLST  |S00|WAL"));
  EXPECT_TRUE(Gone());
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Talk(kExample), kOk);
  EXPECT_EQ(scale_->Connections(), 2);
}

TEST_F(Bizerba, RequestsInPiecesAndBackToBack) {
  // A byte at a time.
  std::string request = E(kExample);
  // The gaps are far below the 150 ms of PartWaitMs, which runs for each further part and not for
  // the request as a whole.
  for (char c : request) {
    Send(std::string(1, c));
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_EQ(S(ReadUntil(Whole, 1000)), kOk);
  // Two requests in one write, two replies in order.
  EXPECT_EQ(Talk(kStatus + "PLST  |S00|WALO0|PNUM13|BLK |"), kOk + kOk);
  EXPECT_TRUE(scale_->Plu(13));
  // A request that stops half-way is let go; what comes after is a request of its own.
  Send(E("PLST  |S00|WALO0|PNUM14"));
  // Longer than PartWaitMs, so the scale has given up the half request before the next one
  // arrives.
  std::this_thread::sleep_for(milliseconds(400));
  EXPECT_EQ(Talk(kStatus), kOk);
  EXPECT_FALSE(scale_->Plu(14));
  // What a connection left half-way does not reach the next one.
  Send(E("PLST  |S00|WALO0|PNUM15|"));
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Talk(kStatus), kOk);
  EXPECT_FALSE(scale_->Plu(15));
  // The example, the status and store sent together, and the two later status requests. The two
  // stores that did not end are not counted.
  EXPECT_EQ(scale_->Completed(), 5);
}

// The scale answers as soon as a request's end is in, not after one of its waits (50 ms for the
// start of a request, PartWaitMs for each further part).
TEST_F(Bizerba, RepliesComeAtOnce) {
  // Long enough that a single wait for a further part would break the limit at the end.
  scale_->PartWaitMs = 1000;
  auto start = Clock::now();
  for (int i = 0; i < 20; ++i) {
    Send(E(kStatus));
    ASSERT_EQ(S(ReadUntil(Whole, 2000)), kOk);
  }
  // An average of 20 ms a round. Waiting out even the 50 ms for the start of a request each time
  // would take a full second.
  EXPECT_LT(Clock::now() - start, milliseconds(20 * 20));
}

TEST_F(Bizerba, RequestTooLongIsRefused) {
  // A field that does not end.
  Send(E("PLST  |S00|WALO0|PNUM1|PLTE") + std::string(BizerbaEmulator::kMaxRequest, 'x'));
  // The request has no end, so the refusal comes from the size alone. The status that follows
  // shows that the excess is not taken for the start of another request.
  EXPECT_EQ(S(ReadUntil(Whole, 3000)), "ELEV30|ETEXRequest too long|QUIT8|");
  EXPECT_EQ(Talk(kStatus), kOk);
  // Fields that do, past the size, and the end with them.
  std::string fields;
  while (fields.size() <= BizerbaEmulator::kMaxRequest) fields += "GPR11|";
  // GPR1 repeats here, yet the reply names the length and not a duplicate. Exactly one reply is
  // expected, so the rest of the request, its BLK included, must not be answered as a second one.
  EXPECT_EQ(Talk("PLST  |S00|WALO0|PNUM1|" + fields + "BLK |"), "ELEV30|ETEXRequest too long|QUIT8|");
  EXPECT_EQ(Talk(kStatus), kOk);
  EXPECT_EQ(scale_->PluCount(), 0u);
}

// A reply sent twice: on a kept connection the second copy is waiting when the next request goes.
TEST_F(Bizerba, StaleReplyBeforeTheNextOne) {
  AddFaults("write.quit value 51 55 49 54 30 1B 45 4C 45 56 32 30 1B 45 54 45 58 1B 51 55 49 54 39 1B");
  // Both replies may come in one read or in two. Talk returns them together either way, because it
  // reads on until the line is quiet.
  EXPECT_EQ(Talk(kExample), "ELEV0|ETEX|QUIT0|ELEV20|ETEX|QUIT9|");
}

TEST_F(Bizerba, HangUpEndsTheScale) {
  AddFaults("status.reply hangup");
  Send(E(kStatus));
  EXPECT_TRUE(Gone());
  // Unlike a drop, which leaves the scale serving, a hangup lasts: a connection can still be made,
  // but the request on it gets no answer.
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Talk(kStatus, 300), "");
}

TEST_F(Bizerba, DecodeReadsOnlyWhatTheScaleSends) {
  Record full{.plu = 42, .price = 1, .specialPrice = 2, .tare = 3, .shelfLife = 4, .message = 5, .packageType = 6,
              .code = "071234500000", .text = "A@B\nC"};
  EXPECT_EQ(BizerbaEmulator::Decode(BizerbaEmulator::Encode(full)), full);
  // In turn: nothing, no fields, no closing ESC, no PNUM, a header one space short, a leading
  // zero, a second PNUM, a field that belongs to requests, a number that is not one, and the end
  // that a fetch adds after the record.
  for (const char* bad : {"", "PLST  |", "PLST  |PNUM1", "PLST  |GPR11|", "PLST |PNUM1|", "PLST  |PNUM01|",
                          "PLST  |PNUM1|PNUM2|", "PLST  |PNUM1|WALO0|", "PLST  |PNUMx|", "PLST  |PNUM1|BLK 0|"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(BizerbaEmulator::Decode(E(bad)));
  }
  scale_->SetRawPlu(7, E("PLST  |PNUM7|PLTEQUIT5|"));
  scale_->SetRawPlu(8, "junk");
  EXPECT_EQ(scale_->Plu(7), (Record{.plu = 7, .text = "QUIT5"}));
  // Plu decodes the raw bytes, so a record that does not decode looks absent here although the
  // scale still holds it.
  EXPECT_FALSE(scale_->Plu(8));
  // A fetch sends them as they are.
  EXPECT_EQ(Talk(kFetch), "PLST  |PNUM7|PLTEQUIT5|BLK 0|junkBLK 0|" + kOk);
}

TEST_F(Bizerba, DescribeShowsTheMemory) {
  EXPECT_EQ(Talk(kExample), kOk);
  EXPECT_EQ(Talk("PLST  |S00|WALO0|PNUM13|PLTEA\nB|BLK |"), kOk);
  EXPECT_EQ(Talk("ATST  |S00|WALO0|ATNU3|ATTEhello\n|BLK |"), kOk);
  // A raw record skips the checks a request goes through. Describe still counts it among the three
  // and shows its bytes in hex.
  scale_->SetRawPlu(20, "junk");
  std::string text = scale_->Describe();
  // Each part is searched for separately, so their order in the text is not checked. A dash marks
  // a field the record does not have, and the LF at the end of "hello" gives the message a second,
  // empty line.
  for (const char* part : {"PLU memory: 3 record(s)\n",
                           "  PLU 12  price 150  special 150  tare 20 g  shelf life 3  code 020034500000  message 2  "
                           "package 1\n      \"MILK\"\n",
                           "  PLU 13  price -  special -  tare - g  shelf life -  code -  message -  package -\n"
                           "      \"A\" / \"B\"\n",
                           "  PLU 20  (not a record) 6A 75 6E 6B\n",
                           "Messages: 1\n  message 3\n    1: \"hello\"\n    2: \"\"\n"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

}  // namespace
}  // namespace vnkm
