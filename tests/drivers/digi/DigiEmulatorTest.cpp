// The emulated DIGI SM scale on its own, before any driver: requests go to it as raw bytes over
// loopback, and its replies and memory are checked byte for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "emulators/digi/DigiEmulator.h"
#include "platform/Socket.h"

namespace vnkm {
namespace {

using emu::DigiEmulator;
using emu::Hex;
using Record = DigiEmulator::Record;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bytes from hex text: "F1 25 00".
std::string H(const std::string& hex) {
  // Splits on blanks, so each pair must stand alone: "F1 25" gives two bytes, and empty text gives
  // an empty string. std::stoi throws on a token that does not begin with a hex digit, so a typing
  // error there ends the test.
  std::istringstream in(hex);
  std::string out, pair;
  while (in >> pair) out += static_cast<char>(std::stoi(pair, nullptr, 16));
  return out;
}

// The protocol's worked example: PLU 123, price 1.50, no group, item 12345, name "AB".
const std::string kExample = "F1 25 00 00 01 23 00 1C 7C 00 08 20 00 00 00 01 50 FF 12 34 50 00 00 00 00 02 41 42 0C 00";

// Gives each test a fresh emulated scale and one client already connected to it. That connection
// is the first the scale counts, which the tests on Connections() build on.
class Digi : public testing::Test {
 protected:
  void SetUp() override {
    scale_ = std::make_unique<DigiEmulator>(DigiEmulator::Listen());
    // A fatal failure here skips the test body, but TearDown still runs, so it has to cope with a
    // client that never connected.
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 150;
    scale_->Start();
    ASSERT_TRUE(Connect());
  }

  void TearDown() override {
    // The client closes first, so the scale's fixed port is left with nothing waiting on it.
    client_.Close();
    scale_.reset();
  }

  // Also used inside tests to start over after a drop or a fault: the old connection is closed
  // first, and whatever was unread on it goes with it.
  bool Connect() {
    client_.Close();
    return client_.Connect("127.0.0.1", DigiEmulator::kPort, 2000);
  }

  // Up to count bytes, or what came within waitMs.
  std::string Read(size_t count, uint32_t waitMs = 1000) {
    std::string got;
    // One deadline covers the whole reply. The time left is worked out anew before each wait, so a
    // reply that trickles in cannot stretch the call beyond waitMs.
    auto deadline = Clock::now() + milliseconds(waitMs);
    while (got.size() < count) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || client_.WaitForData(static_cast<uint32_t>(left)) <= 0) break;
      char buffer[8192];
      // Never takes more than was asked for. Extra bytes stay in the socket for the next Read,
      // which is how AskHex and the stale byte test get to see them.
      int64_t n = client_.Read(buffer, static_cast<uint32_t>(std::min(sizeof buffer, count - got.size())));
      // A closed or broken connection ends the loop like a time-out does. The caller gets the
      // bytes so far and has to check their number or content itself.
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  std::string Ask(const std::string& request, size_t count, uint32_t waitMs = 1000) {
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns a string.
    EXPECT_EQ(client_.Write(request.data(), static_cast<uint32_t>(request.size())),
              static_cast<int64_t>(request.size()));
    return Read(count, waitMs);
  }

  // Hex of the reply, with a short wait after it for bytes that should not be there.
  std::string AskHex(const std::string& requestHex, size_t count) {
    // A reply that is too short costs the full default second before the comparison fails; a right
    // one still costs the 100 ms of the second read. An unexpected byte is appended to the hex, so
    // the caller's comparison fails on it.
    std::string reply = Ask(H(requestHex), count);
    reply += Read(1, 100);
    return Hex(reply);
  }

  // The scale has ended the connection: the next read finds it closed or reset.
  bool Gone() {
    char c;
    // Both an orderly end (0) and a reset (negative) count as gone. Silence for a second does not,
    // and neither does a waiting byte, which this call would consume.
    return client_.WaitForData(1000) == 1 && client_.Read(&c, 1) <= 0;
  }

  void AddFaults(const std::string& script) {
    std::vector<emu::Fault> faults;
    std::string error;
    // A script that does not parse leaves only this helper: the test is marked failed but goes on
    // without its faults.
    ASSERT_TRUE(emu::ParseFaults(script, faults, error)) << error;
    scale_->AddFaults(faults);
  }

  std::unique_ptr<DigiEmulator> scale_;
  platform::TcpSocket client_;
};

TEST_F(Digi, WorkedExampleIsKeptAsSentAndReadsBack) {
  EXPECT_EQ(scale_->Address(), "127.0.0.1:2001");
  EXPECT_EQ(AskHex(kExample, 1), "06");
  // The eight bytes skipped are the command (2), the PLU (4) and L (2). L counts itself, the PLU
  // and the data: 1C is 28 = 4 + 2 + 22, and the frame is 28 + 2 = 30 bytes.
  std::string data = H(kExample).substr(8);
  ASSERT_EQ(scale_->RawPlu(123), data);
  Record expected;
  // Prices are whole hundredths: the BCD bytes 00 00 01 50 are 150, shown as 1.50 by Describe.
  expected.price = 150;
  expected.itemCode = 12345;
  expected.name1 = "AB";
  EXPECT_EQ(scale_->Plu(123), expected);
  // The scale's encoder agrees with the example.
  EXPECT_EQ(Hex(DigiEmulator::Encode(expected)), Hex(data));

  // A read asks for the PLU less 1; the header is the record's PLU, then the data length.
  EXPECT_EQ(AskHex("F7 25 00 00 01 22", 1 + 5 + 22), "00 00 01 23 00 16 " + Hex(data));
  EXPECT_NE(scale_->Describe().find("PLU 123  price 1.50  group 0  item 12345  font 0\n      \"AB\"\n"),
            std::string::npos)
      << scale_->Describe();
}

TEST_F(Digi, OptionalFieldsFollowTheirStatusBits) {
  // The example with shelf life 30 (sent twice), tare 250 g and message 7.
  EXPECT_EQ(AskHex("F1 25 00 00 01 23 00 23 7C 00 48 22 05 00 00 01 50 FF 12 34 50 00 00 00 "
                   "00 30 00 30 02 50 07 00 02 41 42 0C 00",
                   1),
            "06");
  auto r = scale_->Plu(123);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->field04, 30);
  EXPECT_EQ(r->field01, 30);
  EXPECT_EQ(r->tare, 250);
  EXPECT_EQ(r->message, 7);
  EXPECT_EQ(r->name1, "AB");
}

// Each field at its limits, as the bytes arrive and as the scale reads them.
TEST_F(Digi, FieldsAtTheirLimits) {
  struct Case {
    const char* what;
    uint32_t plu;
    std::string frame;
    Record expected;
  } cases[] = {
      {"largest of everything, both names", 99999999,
       "F1 25 99 99 99 99 00 29 7D 00 48 22 05 99 99 99 99 99 99 99 90 00 00 00 99 99 99 98 99 99 99 FF "
       "02 4E 31 0D 03 03 8C AE AB 0C 00",
       {.status = {0x7D, 0x00, 0x48, 0x22, 0x05}, .price = 99999999, .group = 99, .itemCode = 99999,
        .field04 = 9999, .field01 = 9998, .tare = 9999, .message = 99, .font = 0xFF, .name1 = "N1",
        .name2 = "\x8C\xAE\xAB", .font2 = 3}},
      {"smallest: group 1, empty name", 1,
       "F1 25 00 00 00 01 00 1A 7C 00 08 20 00 00 00 00 00 01 00 00 00 00 00 00 00 00 0C 00",
       {.group = 1, .name1 = ""}},
      {"only the field of bit 04", 2,
       "F1 25 00 00 00 02 00 1D 7C 00 08 20 04 00 00 00 01 FF 00 00 10 00 00 00 12 34 00 01 41 0C 00",
       {.status = {0x7C, 0x00, 0x08, 0x20, 0x04}, .price = 1, .itemCode = 1, .field04 = 1234, .name1 = "A"}},
      {"only the shelf life of bit 01", 3,
       "F1 25 00 00 00 03 00 1D 7C 00 08 20 01 00 00 00 01 FF 00 00 00 00 00 00 00 07 00 01 41 0C 00",
       {.status = {0x7C, 0x00, 0x08, 0x20, 0x01}, .price = 1, .field01 = 7, .name1 = "A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string frame = H(c.frame);
    // Checks the table itself before the scale sees it: a frame whose L does not match its bytes
    // would be refused for a reason the case is not about.
    ASSERT_EQ((static_cast<uint8_t>(frame[6]) << 8 | static_cast<uint8_t>(frame[7])) + 2u, frame.size());
    EXPECT_EQ(AskHex(c.frame, 1), "06");
    EXPECT_EQ(scale_->Plu(c.plu), c.expected);
    // The same record has to encode to the very bytes that were sent, so decoder and encoder are
    // held to each other at each limit.
    EXPECT_EQ(Hex(DigiEmulator::Encode(c.expected)), Hex(frame.substr(8)));
  }
  // The header carries the PLU's six lowest digits: 99999999 reads back as 99 99 99.
  std::string data = H(cases[0].frame).substr(8);
  // The key is the PLU less 1, 99999998. The data length is L less six: 29 hex is 41, and 41 - 6 =
  // 35, or 23 hex. This line and the next rely on the order of the first two cases in the table.
  EXPECT_EQ(AskHex("F7 25 99 99 99 98", 6 + data.size()), "00 99 99 99 00 23 " + Hex(data));
  EXPECT_EQ(AskHex("F7 25 00 00 00 00", 6 + 20), "00 00 00 01 00 14 " + Hex(H(cases[1].frame).substr(8)));
}

TEST_F(Digi, RecordsItCannotReadAreRefused) {
  struct Case {
    const char* what;
    std::string frame;
  } cases[] = {
      {"PLU 0", "F1 25 00 00 00 00 00 1C 7C 00 08 20 00 00 00 01 50 FF 12 34 50 00 00 00 00 02 41 42 0C 00"},
      {"PLU not in BCD", "F1 25 00 00 01 2A 00 1C 7C 00 08 20 00 00 00 01 50 FF 12 34 50 00 00 00 00 02 41 42 0C 00"},
      {"price not in BCD", "F1 25 00 00 01 23 00 1C 7C 00 08 20 00 00 00 01 5A FF 12 34 50 00 00 00 00 02 41 42 0C 00"},
      {"group not in BCD", "F1 25 00 00 01 23 00 1C 7C 00 08 20 00 00 00 01 50 A0 12 34 50 00 00 00 00 02 41 42 0C 00"},
      {"item code's last nibble", "F1 25 00 00 01 23 00 1C 7C 00 08 20 00 00 00 01 50 FF 12 34 55 00 00 00 00 02 41 42 0C 00"},
      {"missing tare", "F1 25 00 00 01 23 00 1C 7C 00 48 20 00 00 00 01 50 FF 12 34 50 00 00 00 00 02 41 42 0C 00"},
      {"name longer than the record", "F1 25 00 00 01 23 00 1C 7C 00 08 20 00 00 00 01 50 FF 12 34 50 00 00 00 00 05 41 42 0C 00"},
      {"no 0C after the name", "F1 25 00 00 01 23 00 1C 7C 00 08 20 00 00 00 01 50 FF 12 34 50 00 00 00 00 02 41 42 0B 00"},
      {"no 0C after Name2", "F1 25 00 00 01 23 00 1F 7C 00 08 20 00 00 00 01 50 FF 12 34 50 00 00 00 00 02 41 42 0D 00 01 43 00"},
      {"no closing 00", "F1 25 00 00 01 23 00 1C 7C 00 08 20 00 00 00 01 50 FF 12 34 50 00 00 00 00 02 41 42 0C 0C"},
      {"a byte after the closing 00", "F1 25 00 00 01 23 00 1D 7C 00 08 20 00 00 00 01 50 FF 12 34 50 00 00 00 00 02 41 42 0C 00 00"},
      {"L below its own six bytes", "F1 25 00 00 01 23 00 05"},
      {"L beyond the memory's area", "F1 25 00 00 01 23 0F AB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AskHex(c.frame, 1), "15");
    // Checked after each case, so a record that was stored in spite of its 15 is pinned to the
    // frame that caused it.
    EXPECT_EQ(scale_->PluCount(), 0u);
  }
  // The connection still serves.
  EXPECT_EQ(AskHex(kExample, 1), "06");
}

TEST_F(Digi, FullMemoryAnswersE3ForANewRecordOrMessage) {
  // Room for one PLU record and one message, so the second new one of either kind meets a full
  // memory.
  scale_->SetCapacity(1, 1);
  EXPECT_EQ(AskHex(kExample, 1), "06");
  std::string other = H(kExample);
  // Byte 5 holds the two lowest PLU digits: 23 becomes 24, and the frame is now a valid record for
  // PLU 124.
  other[5] = 0x24;
  EXPECT_EQ(Hex(Ask(other, 1)), "E3");
  EXPECT_FALSE(scale_->RawPlu(124));
  // A record the scale holds is written over.
  EXPECT_EQ(AskHex(kExample, 1), "06");

  EXPECT_EQ(AskHex("F1 3B 00 00 00 01 00 0B 00 00 02 00 0C", 1), "06");
  EXPECT_EQ(AskHex("F1 3B 00 00 00 02 00 0B 00 00 02 00 0C", 1), "E3");
  // Message 1 is already held, so it may be replaced while the memory is full, even by a longer
  // text.
  EXPECT_EQ(AskHex("F1 3B 00 00 00 01 00 0C 00 00 02 01 41 0C", 1), "06");
  EXPECT_EQ(scale_->MessageLines(1), std::vector<std::string>{"A"});
}

TEST_F(Digi, ReadAnswersTheRecordAfterItsKey) {
  Record r;
  r.name1 = "X";
  scale_->SetPlu(5, r);
  scale_->SetPlu(7, r);
  scale_->SetPlu(12345678, r);
  std::string data = Hex(DigiEmulator::Encode(r));
  // A record with a one-letter name is 21 bytes (15 hex), one more than the 20 of a record with an
  // empty name.
  EXPECT_EQ(AskHex("F7 25 00 00 00 04", 6 + 21), "00 00 00 05 00 15 " + data);
  // PLU 6 is not there: the scale answers with PLU 7.
  EXPECT_EQ(AskHex("F7 25 00 00 00 05", 6 + 21), "00 00 00 07 00 15 " + data);
  // The first 00 is the status byte. The header has room for six digits only, so 12345678 comes
  // back as 34 56 78.
  EXPECT_EQ(AskHex("F7 25 12 34 56 77", 6 + 21), "00 34 56 78 00 15 " + data);
  // The key is the highest PLU held, so no record follows it and the whole reply is the single
  // byte 15.
  EXPECT_EQ(AskHex("F7 25 12 34 56 78", 1), "15");
  // Were 0A taken as a number, PLU 12345678 would still follow it; the 15 is therefore for the
  // digit that is not BCD.
  EXPECT_EQ(AskHex("F7 25 00 00 00 0A", 1), "15");
}

TEST_F(Digi, TotalsOfThePluAfterTheKey) {
  scale_->SetPlu(123, Record{});
  scale_->SetPlu(200, Record{});
  scale_->SetPluTotals(123, {123456, 7890, 12});
  // The 48 bytes by offset: the PLU at 0, 123456 at 28, 12 at 32 and 7890 at 38, each as four BCD
  // bytes, with zeros elsewhere.
  std::string expected = "00 00 01 23 " + Hex(std::string(24, '\0')) + " 00 12 34 56 00 00 00 12 00 00 00 00 78 90 " +
                         Hex(std::string(6, '\0'));
  EXPECT_EQ(AskHex("F7 26 00 00 01 22", 6 + 48), "00 00 01 23 00 30 " + expected);
  // A PLU that sold nothing has zeros.
  EXPECT_EQ(AskHex("F7 26 00 00 01 23", 6 + 48),
            "00 00 02 00 00 30 00 00 02 00 " + Hex(std::string(44, '\0')));
  // PLU 200 is the last one held, so a key of 200 finds nothing after it, just as in a record
  // read.
  EXPECT_EQ(AskHex("F7 26 00 00 02 00", 1), "15");
}

TEST_F(Digi, MessagesAreKeptLineByLine) {
  // The protocol's example: lines "A" and "BC", L = 17.
  EXPECT_EQ(AskHex("F1 3B 00 00 00 05 00 11 00 00 02 01 41 0D 02 02 42 43 0C", 1), "06");
  EXPECT_EQ(scale_->MessageLines(5), (std::vector<std::string>{"A", "BC"}));
  EXPECT_EQ(Hex(*scale_->RawMessage(5)), "00 00 02 01 41 0D 02 02 42 43 0C");

  // Eight lines of fifty: L = 432 and a frame of 434 bytes.
  std::string frame = H("F1 3B 99 99 99 99 01 B0 00 00");
  // Each line is 02, its length (32 hex is 50), the text and an end byte: 0D when another line
  // follows, 0C after the last. Eight lines of 53 bytes and the ten bytes before them make 434.
  for (int i = 0; i < 8; ++i) frame += H("02 32") + std::string(50, static_cast<char>('a' + i)) + (i < 7 ? "\x0D" : "\x0C");
  ASSERT_EQ(frame.size(), 434u);
  EXPECT_EQ(Hex(Ask(frame, 1)), "06");
  auto lines = scale_->MessageLines(99999999);
  // Fatal, because the lines below dereference the result, which is empty when the message was not
  // stored.
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 8u);
  EXPECT_EQ((*lines)[7], std::string(50, 'h'));

  struct Case {
    const char* what;
    std::string frame;
  } refused[] = {
      {"no 00 00", "F1 3B 00 00 00 06 00 0C 01 00 02 01 41 0C"},
      {"line without 02", "F1 3B 00 00 00 06 00 0C 00 00 03 01 41 0C"},
      {"another line announced, none there", "F1 3B 00 00 00 06 00 0C 00 00 02 01 41 0D"},
      {"bytes after the last line", "F1 3B 00 00 00 06 00 0D 00 00 02 01 41 0C 00"},
      {"line longer than the frame", "F1 3B 00 00 00 06 00 0C 00 00 02 02 41 0C"},
      {"number not in BCD", "F1 3B 00 00 00 0F 00 0C 00 00 02 01 41 0C"},
      {"no line", "F1 3B 00 00 00 06 00 08 00 00"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AskHex(c.frame, 1), "15");
  }
  std::string nine = H("F1 3B 00 00 00 06 00 23 00 00");
  // Nine empty lines, well formed otherwise: L is 6 + 2 + 9 * 3 = 35, or 23 hex, so the ninth line
  // is the one thing the scale can refuse.
  for (int i = 0; i < 9; ++i) nine += H(i < 8 ? "02 00 0D" : "02 00 0C");
  EXPECT_EQ(Hex(Ask(nine, 1)), "15");
  // The two are numbers 5 and 99999999; none of the refused frames left a message behind.
  EXPECT_EQ(scale_->MessageCount(), 2u);
}

TEST_F(Digi, ClearEmptiesThePluFileOnly) {
  scale_->SetPlu(1, Record{});
  scale_->SetPlu(2, Record{});
  EXPECT_EQ(AskHex("F1 3B 00 00 00 01 00 0C 00 00 02 01 41 0C", 1), "06");
  EXPECT_EQ(AskHex("F2 25", 1), "06");
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_EQ(scale_->MessageCount(), 1u);
  EXPECT_EQ(AskHex("F7 25 00 00 00 00", 1), "15");
}

TEST_F(Digi, StatusRecordAndUnknownCommands) {
  // The length in a status reply counts its own first six bytes: 00 10 is 16, six and a tail of
  // ten. With a tail of two it is 8, and with none it is 6.
  EXPECT_EQ(AskHex("F7 2C 00 00 00 00", 16), "00 00 00 00 00 10 " + Hex(std::string(10, '\0')));
  scale_->SetStatusTail(H("AB CD"));
  EXPECT_EQ(AskHex("F7 2C 00 00 00 00", 8), "00 00 00 00 00 08 AB CD");
  scale_->SetStatusTail("");
  EXPECT_EQ(AskHex("F7 2C 00 00 00 00", 6), "00 00 00 00 00 06");
  // A refused status still has the full six bytes, with 15 in the first, where a refused read is
  // one byte long.
  EXPECT_EQ(AskHex("F7 2C 00 00 00 01", 6), "15 00 00 00 00 06");
  EXPECT_EQ(AskHex("F7 99 00 00 00 00", 1), "15");
  EXPECT_EQ(AskHex("F2 26", 1), "15");
  // A valid record right after the unknown commands shows that none of their bytes were left over
  // to be taken for the start of this frame.
  EXPECT_EQ(AskHex(kExample, 1), "06");
}

TEST_F(Digi, ConnectionsAreCounted) {
  // A batch of a thousand records on the connection of the set-up.
  std::string frame = H(kExample);
  for (uint32_t plu = 1; plu <= 1000; ++plu) {
    // Bytes 4 and 5 take the four lowest digits, two to a byte: PLU 1000 gives 10 00 and PLU 57
    // gives 00 57.
    frame[4] = static_cast<char>((plu / 1000 % 10) << 4 | plu / 100 % 10);
    frame[5] = static_cast<char>((plu / 10 % 10) << 4 | plu % 10);
    // Ask and not AskHex, whose 100 ms wait for surplus bytes would add well over a minute to a
    // thousand records.
    ASSERT_EQ(Hex(Ask(frame, 1)), "06") << plu;
  }
  EXPECT_EQ(scale_->PluCount(), 1000u);
  EXPECT_EQ(scale_->Connections(), 1);
  ASSERT_TRUE(Connect());
  // The exchange comes before the count, so the scale has certainly taken up the new connection
  // when Connections() is read.
  EXPECT_EQ(AskHex("F2 25", 1), "06");
  EXPECT_EQ(scale_->Connections(), 2);
}

TEST_F(Digi, FaultsAtReplyPoints) {
  const std::string read = "F7 25 00 00 01 22";
  const std::string data = Hex(H(kExample).substr(8));
  struct Case {
    const char* script;
    std::string request;
    size_t count;
    std::string reply;
  } cases[] = {
      {"write.ack silence", kExample, 1, ""},
      {"write.ack wrong", kExample, 1, "07"},
      {"write.ack value E3", kExample, 1, "E3"},
      {"read.status value 01", read, 28, "01 00 01 23 00 16 " + data},
      {"read.status silence", read, 28, ""},
      {"read.header short", read, 28, "00 00 01 23 00"},  // a short part ends the reply
      {"read.header value 00 01 23 FF FF", read, 28, "00 00 01 23 FF FF " + data},
      {"read.record silence", read, 28, "00 00 01 23 00 16"},
      {"read.record short", read, 27, "00 00 01 23 00 16 " + data.substr(0, data.size() - 3)},
      {"total.status value E3", "F7 26 00 00 01 22", 1, "E3 00 01 23 00 30 00 00 01 23 " + Hex(std::string(44, '\0'))},
      {"message.ack value 00", "F1 3B 00 00 00 01 00 0C 00 00 02 01 41 0C", 1, "00"},
      {"clear.ack wrong", "F2 25", 1, "07"},
      {"status.reply value 01 00 00 00 00 06", "F7 2C 00 00 00 00", 6, "01 00 00 00 00 06 " + Hex(std::string(10, '\0'))},
      {"status.tail silence", "F7 2C 00 00 00 00", 16, "00 00 00 00 00 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // A new connection for each case, so that bytes or a broken state left by one fault cannot
    // reach the next.
    ASSERT_TRUE(Connect());
    // Stored anew each time, so the read and total cases do not depend on what the requests before
    // them did to the memory.
    scale_->SetRawPlu(123, H(kExample).substr(8));
    AddFaults(c.script);
    std::string got = Ask(H(c.request), c.count, 300);
    // Gathers the rest of replies longer than c.count. The total case waits for one byte and gets
    // its other 53 here, so the comparison covers the whole reply.
    got += Read(100, 100);
    EXPECT_EQ(Hex(got), c.reply);
    // The fault has to be used up by its own request; one left waiting would strike in a later
    // case.
    EXPECT_EQ(scale_->PendingFaults(), 0u);
  }
}

TEST_F(Digi, SilentScaleStillDidTheWrite) {
  AddFaults("write.ack silence");
  EXPECT_EQ(Ask(H(kExample), 1, 300), "");
  // No acknowledgement does not mean no record: a client that gives up here has still changed the
  // scale's memory.
  EXPECT_TRUE(scale_->RawPlu(123));
}

TEST_F(Digi, GarbageKeepsTheReplyLength) {
  scale_->SetRawPlu(123, H(kExample).substr(8));
  AddFaults("read.record garbage");
  std::string got = Ask(H("F7 25 00 00 01 22"), 28);
  ASSERT_EQ(got.size(), 28u);
  // The fault names the record part alone, so status and header arrive intact and still announce
  // 22 bytes.
  EXPECT_EQ(Hex(got.substr(0, 6)), "00 00 01 23 00 16");
  EXPECT_NE(got.substr(6), H(kExample).substr(8));
}

TEST_F(Digi, SplitReplyComesInTwoParts) {
  scale_->GapMs = 300;
  scale_->SetRawPlu(123, H(kExample).substr(8));
  AddFaults("read.record gap");
  auto start = Clock::now();
  // The 150 ms given here are shorter than the 300 ms gap, so the call returns with what came
  // before it: six bytes of status and header and half of the 22 data bytes.
  std::string first = Ask(H("F7 25 00 00 01 22"), 28, 150);
  EXPECT_EQ(first.size(), 6u + 11u);
  std::string rest = Read(28 - first.size(), 1000);
  EXPECT_GE(Clock::now() - start, milliseconds(280));
  EXPECT_EQ(Hex(first + rest), "00 00 01 23 00 16 " + Hex(H(kExample).substr(8)));
}

// A reply with a byte too many: on a kept connection the extra byte is already waiting when the
// next request goes out.
TEST_F(Digi, StaleByteBeforeTheNextReply) {
  // With room for one record the second write has to answer E3, which can be told apart from the
  // surplus 06 in front of it.
  scale_->SetCapacity(1, 1);
  AddFaults("write.ack value 06 06");
  EXPECT_EQ(Hex(Ask(H(kExample), 1)), "06");
  // Gives the second 06 time to arrive, so it is already waiting when the next request is written.
  std::this_thread::sleep_for(milliseconds(50));
  std::string other = H(kExample);
  other[5] = 0x24;
  EXPECT_EQ(Hex(Ask(other, 2)), "06 E3");
}

TEST_F(Digi, OverLongLengthIsBackedByItsBytes) {
  scale_->SetRawPlu(123, H(kExample).substr(8));
  scale_->PadReplies(4100);
  std::string got = Ask(H("F7 25 00 00 01 22"), 6 + 22 + 4100);
  ASSERT_EQ(got.size(), 6u + 22 + 4100);
  EXPECT_EQ(Read(1, 100), "");
  // The padding is counted in the header: 22 + 4100 = 4122, which is 10 1A in hex.
  EXPECT_EQ(Hex(got.substr(0, 6)), "00 00 01 23 10 1A");
  EXPECT_EQ(got.substr(28), std::string(4100, '\0'));
}

TEST_F(Digi, DropInTheMiddleOfAReplyLeavesTheScaleServing) {
  scale_->SetRawPlu(123, H(kExample).substr(8));
  // The connection ends after ten bytes of the record part, so 6 + 10 = 16 bytes reach the client.
  scale_->DropAt("read", "record", 10);
  std::string got = Ask(H("F7 25 00 00 01 22"), 28, 500);
  EXPECT_EQ(Hex(got), "00 00 01 23 00 16 " + Hex(H(kExample).substr(8, 10)));
  EXPECT_TRUE(Gone());
  ASSERT_TRUE(Connect());
  // The same read now comes through whole: the drop applied once and left the record as it was.
  EXPECT_EQ(AskHex("F7 25 00 00 01 22", 28), "00 00 01 23 00 16 " + Hex(H(kExample).substr(8)));
  EXPECT_EQ(scale_->Connections(), 2);
}

TEST_F(Digi, DropWhileARecordComesIn) {
  scale_->DropAt("write", "frame");
  // Sends the command, PLU and L but none of the 22 data bytes, so the scale is still in the
  // middle of the frame.
  client_.Write(H(kExample).data(), 8);
  EXPECT_TRUE(Gone());
  EXPECT_EQ(scale_->PluCount(), 0u);
  ASSERT_TRUE(Connect());
  EXPECT_EQ(AskHex(kExample, 1), "06");

  scale_->DropAt("message", "frame");
  Ask(H("F1 3B 00 00 00 01 00 0C 00 00 02 01 41 0C"), 1, 500);
  EXPECT_EQ(scale_->MessageCount(), 0u);
}

// A scale that goes while a driver is still connected drops the connection, so the fixed port is
// free for the next scale at once.
TEST_F(Digi, PortIsFreeAgainRightAfterTheScaleGoes) {
  // A completed exchange proves that the scale holds the connection before it is destroyed; the
  // client stays open on purpose.
  EXPECT_EQ(AskHex("F2 25", 1), "06");
  scale_.reset();
  // A wait of 0 leaves no time for the port to become free later.
  EXPECT_TRUE(DigiEmulator::Listen(DigiEmulator::kPort, 0)->Ready());
}

TEST_F(Digi, ListenWaitsWhileThePortIsHeld) {
  EXPECT_FALSE(DigiEmulator::Listen(DigiEmulator::kPort, 200)->Ready());
  // From here until the join the client and the scale belong to this thread; the test must not
  // touch them in between.
  std::thread release([this] {
    std::this_thread::sleep_for(milliseconds(300));
    client_.Close();
    scale_.reset();
  });
  auto start = Clock::now();
  auto link = DigiEmulator::Listen(DigiEmulator::kPort, 5000);
  // Joined before the checks and before TearDown, which uses the same two members. A thread
  // destroyed while still joinable would end the whole process.
  release.join();
  EXPECT_TRUE(link->Ready());
  // Less than the 300 ms of the sleep, because the thread may have been asleep for a while before
  // start was taken.
  EXPECT_GE(Clock::now() - start, milliseconds(250));
}

}  // namespace
}  // namespace vnkm
