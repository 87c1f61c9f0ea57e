// The emulated ISHIDA BC-4000 on its own, before any driver: frames go to it as raw bytes over
// loopback, and its replies, its memory of PLU and message lines and its record of frames are
// checked byte for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "emulators/ishida/IshidaEmulator.h"
#include "platform/CodePage.h"
#include "platform/Socket.h"

namespace vnkm {
namespace {

using emu::Hex;
using emu::IshidaEmulator;
using Line = IshidaEmulator::Line;
using Plu = IshidaEmulator::Plu;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bytes from hex text: "10 01 00".
std::string H(const std::string& hex) {
  std::istringstream in(hex);
  std::string out, pair;
  while (in >> pair) out += static_cast<char>(std::stoi(pair, nullptr, 16));
  return out;
}

// Windows-1251 text from the UTF-8 of this file.
std::string W(const std::string& utf8) { return platform::Utf8ToCp1251(utf8); }

// A text field: in double quotes, each one inside doubled.
std::string Q(const std::string& text) {
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The line of a cleared writer: the 89 default texts, each followed by a comma.
const std::string kDefaultLine =
    ",0,4,0,,0,,2,,0,0,0,1000,,,,,0,0,,,,,0,0,,,,0,0,0,0,,,,0,,,,,,,0,,,0,0,0,0,,0,0,0,0,0,,1,0,0,0,0,0,,,,,0,0,,0,0,0,"
    ",0,,0,0,,0,,,,,,,0,0,0,0,";
// PLU 12, Name1 MILK, LabelFont 3, Price 1.5, Tare 0.02.
const std::string kMilkLine =
    "12,0,4,0,,0,,2,,0,0,0,1000,,,,,0,0,,,,,0,0,,,,0,0,0,0,,,,0,,,,,,,0,,,0,0,0,0,\"\\x0D\\x08MILK\",0,150,150,0,0,,1,"
    "0,0,0,0,20,,,,,0,0,,0,0,0,,0,,0,0,,0,,,,,,,0,0,0,0,";

// The default line with some fields set (field 1 first).
std::string PluLine(const std::map<int, std::string>& set) {
  std::vector<std::string> fields;
  std::string field;
  for (char c : kDefaultLine) {
    if (c == ',') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  for (const auto& [index, text] : set) fields.at(static_cast<size_t>(index - 1)) = text;
  std::string line;
  for (const auto& f : fields) line += f + ",";
  return line;
}

std::string PluLine(int plu, const std::string& nameField = "") {
  return PluLine({{1, std::to_string(plu)}, {50, nameField}});
}

// A frame of the protocol's layout, built here on its own: the code, 0, the length, the entries.
std::string Frame(const std::string& code, const std::vector<std::string>& texts) {
  std::string entries;
  for (const auto& t : texts)
    entries += H(code + " 00 00 00 00") + static_cast<char>(t.size() >> 8) + static_cast<char>(t.size() & 0xFF) + t;
  size_t length = 8 + entries.size();
  return H(code + " 00 00") + static_cast<char>(length >> 24) + static_cast<char>(length >> 16 & 0xFF) +
         static_cast<char>(length >> 8 & 0xFF) + static_cast<char>(length & 0xFF) + entries;
}

// The result of a frame with a code and a status, as the scale lays it out.
std::string Result(const std::string& code, const std::string& status) {
  return code + " 00 00 00 00 00 14 " + code + " 00 00 00 00 00 00 00 00 " + status;
}

class Ishida : public testing::Test {
 protected:
  void SetUp() override {
    scale_ = std::make_unique<IshidaEmulator>(emu::MakeTcpLink(0));
    ASSERT_TRUE(scale_->Ready()) << scale_->Error();
    scale_->PartWaitMs = 150;
    scale_->Start();
    ASSERT_TRUE(Connect());
  }

  void TearDown() override {
    client_.Close();
    scale_.reset();
  }

  bool Connect() {
    client_.Close();
    std::string address = scale_->Address();
    return client_.Connect("127.0.0.1", static_cast<uint16_t>(std::stoi(address.substr(address.find(':') + 1))), 2000);
  }

  // Up to count bytes, or what came within waitMs.
  std::string Read(size_t count, uint32_t waitMs = 1000) {
    std::string got;
    auto deadline = Clock::now() + milliseconds(waitMs);
    while (got.size() < count) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || client_.WaitForData(static_cast<uint32_t>(left)) <= 0) break;
      char buffer[4096];
      int64_t n = client_.Read(buffer, static_cast<uint32_t>(std::min(sizeof buffer, count - got.size())));
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  void Send(const std::string& bytes) {
    EXPECT_EQ(client_.Write(bytes.data(), static_cast<uint32_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
  }

  // The reply to a frame, count bytes of it, and whatever else comes within a short wait after.
  std::string Ask(const std::string& frame, size_t count = IshidaEmulator::kResultSize, uint32_t waitMs = 1000) {
    Send(frame);
    std::string got = Read(count, waitMs);
    return Hex(got + Read(1, 60));
  }

  // The status bytes of the result to a write of these lines.
  std::string WriteStatus(const std::vector<std::string>& lines) {
    std::string reply = Ask(Frame("10 01", lines));
    return reply.size() == 59 ? reply.substr(54) : "reply " + reply;
  }

  // The scale has ended the connection: the next read finds it closed or reset.
  bool Gone() {
    char c;
    return client_.WaitForData(1000) == 1 && client_.Read(&c, 1) <= 0;
  }

  void AddFaults(const std::string& script) {
    std::vector<emu::Fault> faults;
    std::string error;
    ASSERT_TRUE(emu::ParseFaults(script, faults, error)) << error;
    scale_->AddFaults(faults);
  }

  std::unique_ptr<IshidaEmulator> scale_;
  platform::TcpSocket client_;
};

TEST_F(Ishida, FramesOfTheWorkedExamples) {
  ASSERT_EQ(kDefaultLine.size(), 139u);
  // A write of PLU 7: the head and the entry head, then the line of 140 bytes.
  std::string line7 = "7" + kDefaultLine;
  std::string write7 = H("10 01 00 00 00 00 00 9C 10 01 00 00 00 00 00 8C") + line7;
  EXPECT_EQ(Hex(IshidaEmulator::EncodeFrame("write", {line7})), Hex(write7));
  EXPECT_EQ(Ask(write7), Result("10 01", "00 00"));
  EXPECT_EQ(scale_->RawPlu(7), line7);
  EXPECT_EQ(scale_->PluRecord(7), Plu{.plu = 7});

  // The read request for PLU 12 is "12,": nothing there yet.
  std::string read12 = H("20 01 00 00 00 00 00 13 20 01 00 00 00 00 00 03 31 32 2C");
  EXPECT_EQ(Hex(IshidaEmulator::EncodeFrame("read", {"12,"})), Hex(read12));
  EXPECT_EQ(Ask(read12, 8), "20 01 00 00 00 00 00 08");

  // The clear frame of 18 bytes empties the memory.
  std::string clear = H("00 01 00 00 00 00 00 12 00 01 00 00 00 00 00 02 30 2C");
  EXPECT_EQ(Hex(IshidaEmulator::EncodeFrame("clear", {"0,"})), Hex(clear));
  EXPECT_EQ(Ask(clear), Result("00 01", "00 00"));
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_EQ(Hex(IshidaEmulator::EncodeResult("message", 10004)), Result("10 03", "27 14"));
  EXPECT_EQ(scale_->Completed(), 3);
}

TEST_F(Ishida, PluLineOfTheWorkedExample) {
  Plu milk{.plu = 12, .names = {{3, "MILK"}}, .price = 150, .tare = 20};
  EXPECT_EQ(IshidaEmulator::EncodePlu(milk), kMilkLine);
  EXPECT_EQ(IshidaEmulator::Escape(3), "\\x0D\\x08");
  ASSERT_EQ(kMilkLine.size(), 0xA0u);
  EXPECT_EQ(Ask(H("10 01 00 00 00 00 00 B0 10 01 00 00 00 00 00 A0") + kMilkLine), Result("10 01", "00 00"));
  EXPECT_EQ(scale_->PluRecord(12), milk);
  auto fields = IshidaEmulator::Fields(kMilkLine);
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 89u);
  EXPECT_EQ((*fields)[49], "\\x0D\\x08MILK");
  EXPECT_EQ((*fields)[52], "150");
  EXPECT_EQ((*fields)[2], "4");

  // Read back as it was kept: a block from 12 holds it alone.
  EXPECT_EQ(Ask(H("20 01 00 00 00 00 00 13 20 01 00 00 00 00 00 03 31 32 2C"), 8 + 8 + 0xA0),
            "20 01 00 00 00 00 00 B0 20 01 00 00 00 00 00 A0 " + Hex(kMilkLine));
  EXPECT_NE(scale_->Describe().find("  PLU 12  price 1.50  tare 20 g  group 0  item 0  message 0  shelf life 0  "
                                    "package 0\n      [font 3] \"MILK\"\n"),
            std::string::npos)
      << scale_->Describe();

  // Every field the record maps, at its limits.
  Plu full{.plu = IshidaEmulator::kTopNumber, .shelfLife = 2147483647, .group = -2147483647 - 1, .message = 1,
           .names = {{1, ""}, {14, W("Ёё")}}, .packageType = -1, .price = 2147483647, .tare = -1,
           .itemCode = 999999999};
  std::string line = PluLine({{1, "99999999"}, {10, "2147483647"}, {25, "-2147483648"}, {29, "1"},
                              {50, "\"\\x0D\\x01\\x0D\xF3" + W("Ёё") + "\""}, {51, "-1"}, {52, "2147483647"},
                              {53, "2147483647"}, {62, "-1"}, {71, "999999999"}});
  EXPECT_EQ(IshidaEmulator::EncodePlu(full), line);
  EXPECT_EQ(WriteStatus({line}), "00 00");
  EXPECT_EQ(scale_->PluRecord(IshidaEmulator::kTopNumber), full);
}

TEST_F(Ishida, EveryLabelFontReadsBackAsItself) {
  // The escape of each font as the driver writes it, after the marker "\x0D".
  const std::pair<int, std::string> escapes[] = {
      {0, "\\x01"}, {1, "\\x01"}, {2, "\\x03"}, {3, "\\x08"},  {4, "\\x1A"},  {5, "\\x0A"},  {6, "\\x1B"},
      {7, "\\x0D"}, {8, "$"},     {9, "%"},     {10, "\xF0"},  {11, "\\x1D"}, {12, "\xF1"},  {13, "\xF2"},
      {14, "\xF3"}, {15, ""},     {-1, ""}};
  // Names that start with a digit, a hex letter, a blank, "$", "%", and Cyrillic letters whose
  // bytes are those of the short escapes (р F0, с F1, т F2, у F3).
  const std::string names[] = {"1 SORT", "ABC", " X", "$5", "%", W("рыба"), W("сыр"), W("творог"), W("уха")};
  int plu = 0;
  for (const auto& [font, code] : escapes) {
    SCOPED_TRACE(font);
    EXPECT_EQ(IshidaEmulator::Escape(font), "\\x0D" + code);
    EXPECT_EQ(IshidaEmulator::Escape(font).size(), font < 0 || font > 14 ? 4u : code.size() == 1 ? 5u : 8u);
    std::vector<std::string> lines;
    for (const auto& name : names) lines.push_back(PluLine(++plu, Q("\\x0D" + code + name)));
    ASSERT_EQ(WriteStatus(lines), "00 00");
    plu -= static_cast<int>(std::size(names));
    for (const auto& name : names) {
      SCOPED_TRACE(name);
      auto p = scale_->PluRecord(++plu);
      ASSERT_TRUE(p);
      Line expected{font == 0 ? 1 : font, name};
      if (font < 0 || font > 14) {
        // The marker alone: the name's own first byte is read as a font where it is one.
        const std::map<char, int> fonts = {{'$', 8}, {'%', 9}, {'\xF0', 10}, {'\xF1', 12}, {'\xF2', 13}, {'\xF3', 14}};
        auto it = fonts.find(name[0]);
        expected = it == fonts.end() ? Line{0, name} : Line{it->second, name.substr(1)};
      }
      EXPECT_EQ(p->names, std::vector<Line>{expected});
      if (font >= 0 && font <= 14) {
        EXPECT_EQ(IshidaEmulator::EncodeLines({{font, name}}), "\\x0D" + code + name);
      }
    }
  }
}

TEST_F(Ishida, NameFieldsAsTheScaleReadsThem) {
  struct Case {
    std::string field;  // as it stands in the line
    std::vector<Line> names;
  } cases[] = {
      {Q("\\x0D\\x0A" + W("МОЛОКО") + "\\x0D\\x0A3,2%"), {{5, W("МОЛОКО")}, {5, "3,2%"}}},
      // Lower-case letters in the marker and the digits, and the byte itself instead of its text.
      {Q("\\x0d\\x1aAB"), {{4, "AB"}}},
      {Q("\\X0D\\X1DAB"), {{11, "AB"}}},
      {Q("\x0D\x1B" "AB"), {{6, "AB"}}},
      // Font 7's escape ends in a second marker: the scale reads it as the font's byte.
      {Q("\\x0D\\x0D\\x0D\\x0D" + W("Ёж")), {{7, ""}, {7, W("Ёж")}}},
      {Q("\\x0D\\x01\"A\" B"), {{1, "\"A\" B"}}},
      {Q("XY\\x0D\\x01Z"), {{0, "XY"}, {1, "Z"}}},
      {Q(W("МОЛОКО")), {{0, W("МОЛОКО")}}},
      {Q("\\x0D\\x01"), {{1, ""}}},
      {Q("\\x0D"), {{0, ""}}},
      {Q("\\x0D\\xZZ"), {{0, "\\xZZ"}}},
      {Q("A\\x4"), {{0, "A\\x4"}}},
      {Q(""), {}},
      {"", {}},
  };
  int plu = 0;
  std::vector<std::string> lines;
  for (const auto& c : cases) lines.push_back(PluLine(++plu, c.field));
  ASSERT_EQ(WriteStatus(lines), "00 00");
  plu = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    auto p = scale_->PluRecord(++plu);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->names, c.names);
  }
  // A quote inside a name goes doubled, and a comma stays inside its text.
  EXPECT_EQ(IshidaEmulator::EncodePlu({.plu = 1, .names = {{1, "\"A\", B"}}}),
            PluLine(1, "\"\\x0D\\x01\"\"A\"\", B\""));
}

TEST_F(Ishida, PluLinesAtTheirLimits) {
  std::string line = PluLine(5);
  struct Case {
    std::string line;
    std::string status;
  } cases[] = {
      {PluLine(1), "00 00"},
      {PluLine(99999999), "00 00"},
      {PluLine(0), "27 13"},
      {PluLine(-5), "27 13"},
      {PluLine(100000000), "27 14"},
      {PluLine({{1, "99999999999999999999"}}), "27 14"},
      {PluLine({{1, ""}}), "27 12"},
      {PluLine({{1, "\"5\""}}), "27 12"},
      {PluLine({{1, "5"}, {52, "-2147483648"}}), "00 00"},
      {PluLine({{1, "5"}, {52, "2147483648"}}), "27 12"},
      {PluLine({{1, "5"}, {62, "-2147483649"}}), "27 12"},
      {PluLine({{1, "5"}, {71, "\"7\""}}), "27 12"},
      {PluLine({{1, "5"}, {10, "1x"}}), "27 12"},
      {PluLine({{1, "5"}, {50, "MILK"}}), "27 12"},
      {PluLine({{1, "5"}, {50, "\"MILK"}}), "27 12"},
      {PluLine({{1, "5"}, {50, "\"MI\"LK\""}}), "27 12"},
      {PluLine({{1, " 5"}}), "27 12"},
      {line.substr(0, line.size() - 2), "27 12"},  // 88 fields
      {line + "0,", "27 12"},                      // 90 fields
      {line.substr(0, line.size() - 1), "27 12"},  // no comma at the end
      {"", "27 12"},
  };
  size_t kept = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(WriteStatus({c.line}), c.status);
    if (c.status == "00 00") ++kept;
    EXPECT_EQ(scale_->PluCount(), kept);
    EXPECT_EQ(scale_->Arrivals().back().status, std::stoi(c.status.substr(0, 2) + c.status.substr(3), nullptr, 16));
  }
  EXPECT_FALSE(scale_->RawPlu(0));
}

TEST_F(Ishida, BatchesOfUpToAHundred) {
  std::vector<std::string> lines;
  for (int plu = 1; plu <= 100; ++plu) lines.push_back(PluLine(plu, Q("\\x0D\\x01N" + std::to_string(plu))));
  EXPECT_EQ(WriteStatus(lines), "00 00");
  EXPECT_EQ(scale_->PluCount(), 100u);
  EXPECT_EQ(scale_->PluRecord(100)->names, (std::vector<Line>{{1, "N100"}}));
  ASSERT_EQ(scale_->Arrivals().size(), 1u);
  EXPECT_EQ(scale_->Arrivals()[0].entries, lines);

  // One more than the scale takes: it keeps none of them.
  for (auto& l : lines) l = PluLine(std::stoi(l) + 200);
  lines.push_back(PluLine(301));
  EXPECT_EQ(WriteStatus(lines), "27 11");
  // A refused line spoils its batch; the status is the first refused line's.
  lines.pop_back();
  lines[49] = PluLine(100000000);
  lines[60] = PluLine(0);
  EXPECT_EQ(WriteStatus(lines), "27 14");
  EXPECT_EQ(scale_->PluCount(), 100u);
  EXPECT_FALSE(scale_->RawPlu(201));
  // The same PLU twice in a batch: the later line stands.
  EXPECT_EQ(WriteStatus({PluLine(7, Q("A")), PluLine(7, Q("B"))}), "00 00");
  EXPECT_EQ(scale_->PluRecord(7)->names, (std::vector<Line>{{0, "B"}}));
}

TEST_F(Ishida, FramesItCannotFollowAreDrainedAndRefused) {
  std::string clear = "00 01 00 00 00 00 00 12 00 01 00 00 00 00 00 02 30 2C";
  struct Case {
    const char* what;
    std::string frame;
    std::string reply;
    size_t count = 20;
  } cases[] = {
      {"a length below one entry", H("00 01 00 00 00 00 00 0F 00 01 00 00 00 00 00 02 30 2C"),
       Result("00 01", "27 11")},
      {"head zero bytes", H("00 01 00 01 00 00 00 12 00 01 00 00 00 00 00 02 30 2C"), Result("00 01", "27 11")},
      {"entry code unlike the head's", H("00 01 00 00 00 00 00 12 10 01 00 00 00 00 00 02 30 2C"),
       Result("00 01", "27 11")},
      {"entry zero bytes", H("00 01 00 00 00 00 00 12 00 01 00 00 01 00 00 02 30 2C"), Result("00 01", "27 11")},
      {"an entry longer than its frame", H("00 01 00 00 00 00 00 12 00 01 00 00 00 00 00 03 30 2C 2C"),
       Result("00 01", "27 11")},
      {"bytes left after the entry", H("00 01 00 00 00 00 00 16 00 01 00 00 00 00 00 02 30 2C 00 00 00 00"),
       Result("00 01", "27 11")},
      {"two clear entries", Frame("00 01", {"0,", "0,"}), Result("00 01", "27 11")},
      {"two message entries", Frame("10 03", {"1,\"A\",", "2,\"B\","}), Result("10 03", "27 11")},
      {"an unknown code", Frame("30 01", {"0,"}), Result("30 01", "27 11")},
      {"a length beyond any frame", H("10 01 00 00 FF FF FF FF 10 01 00 00 00 00 FF FF"), Result("10 01", "27 11")},
      {"two read entries", Frame("20 01", {"1,", "1,"}), "20 01 00 01 00 00 00 08", 8},
      // Stray bytes before a frame: the head they make is not one the scale knows.
      {"bytes before a frame", H("00 00 " + clear), Result("00 00", "27 11")},
  };
  scale_->SetPlu({.plu = 1});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto start = Clock::now();
    EXPECT_EQ(Ask(c.frame, c.count, 1000), c.reply);
    EXPECT_LT(Clock::now() - start, milliseconds(900));
    EXPECT_EQ(scale_->Arrivals().back().status, c.reply.size() == 23 ? 1 : 10001);
  }
  EXPECT_EQ(scale_->PluCount(), 1u);
  EXPECT_EQ(scale_->MessageCount(), 0u);
  EXPECT_EQ(scale_->Arrivals().back().request, "unknown");
  // The connection still serves.
  EXPECT_EQ(Ask(H(clear)), Result("00 01", "00 00"));
  EXPECT_EQ(scale_->PluCount(), 0u);
}

TEST_F(Ishida, ReadGivesBlocksOfAHundred) {
  for (int plu = 1; plu <= 120; ++plu) scale_->SetPlu({.plu = plu, .price = plu});
  scale_->SetPlu({.plu = 205});
  // A line is given back as it is kept, whatever it holds.
  std::string odd = " 300 , 0 ,\"\\x0d\\x1aX\",";
  scale_->SetRawPlu(300, odd);
  auto read = [&](const std::string& request) {
    Send(IshidaEmulator::EncodeFrame("read", {request}));
    std::string head = Read(8);
    if (head.size() < 8) return std::make_pair(Hex(head), std::vector<std::string>{});
    size_t length = static_cast<uint8_t>(head[6]) << 8 | static_cast<uint8_t>(head[7]);
    std::string rest = Read(length - 8);
    EXPECT_EQ(Read(1, 60), "");
    std::vector<std::string> lines;
    for (size_t at = 0; at + 8 <= rest.size();) {
      EXPECT_EQ(Hex(rest.substr(at, 6)), "20 01 00 00 00 00");
      size_t n = static_cast<uint8_t>(rest[at + 6]) << 8 | static_cast<uint8_t>(rest[at + 7]);
      lines.push_back(rest.substr(at + 8, n));
      at += 8 + n;
    }
    return std::make_pair(Hex(head.substr(0, 4)), lines);
  };
  auto [status, lines] = read("1,");
  EXPECT_EQ(status, "20 01 00 00");
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines.front(), IshidaEmulator::EncodePlu({.plu = 1, .price = 1}));
  EXPECT_EQ(lines.back(), IshidaEmulator::EncodePlu({.plu = 100, .price = 100}));
  EXPECT_EQ(read("101,").second.size(), 20u);
  // A block is a range of numbers: from 120 it reaches 205.
  EXPECT_EQ(read("120,").second.size(), 2u);
  EXPECT_EQ(read("201,").second, (std::vector<std::string>{IshidaEmulator::EncodePlu({.plu = 205}), odd}));
  EXPECT_EQ(read("206,").second, std::vector<std::string>{odd});
  EXPECT_EQ(Hex(IshidaEmulator::EncodeReadReply(0, {odd})),
            "20 01 00 00 00 00 00 26 20 01 00 00 00 00 00 16 " + Hex(odd));
  struct Case {
    std::string request;
    std::string status;
  } cases[] = {
      {"301,", "20 01 00 00"},      {"99999999,", "20 01 00 00"}, {"0,", "20 01 00 03"},
      {"-3,", "20 01 00 03"},       {"100000000,", "20 01 00 04"}, {"abc,", "20 01 00 01"},
      {"1,2,", "20 01 00 01"},      {"\"1\",", "20 01 00 01"},     {"1", "20 01 00 01"},
      {"", "20 01 00 01"},          {",", "20 01 00 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto [got, none] = read(c.request);
    EXPECT_EQ(got, c.status);
    EXPECT_TRUE(none.empty());
  }
  EXPECT_EQ(scale_->PluCount(), 122u);
}

TEST_F(Ishida, MessagesAreKeptAsLabelLines) {
  // Message 5 with lines 1 and 3, each behind the escape of font 0.
  std::string line = "5,\"\\x0D\\x01LINE1\\x0D\\x01LINE3\",";
  ASSERT_EQ(line.size(), 0x1Fu);
  EXPECT_EQ(Ask(H("10 03 00 00 00 00 00 2F 10 03 00 00 00 00 00 1F") + line), Result("10 03", "00 00"));
  IshidaEmulator::Message expected{5, {{1, "LINE1"}, {1, "LINE3"}}};
  EXPECT_EQ(scale_->MessageText(5), expected);
  EXPECT_EQ(scale_->RawMessage(5), line);
  EXPECT_EQ(IshidaEmulator::EncodeMessage({5, {{0, "LINE1"}, {0, "LINE3"}}}), line);

  struct Case {
    std::string line;
    std::string status;
  } cases[] = {
      {"99999999,\"" + W("Привет") + "\",", "00 00"},
      {"7,\"\",", "00 00"},
      {"8,,", "00 00"},
      {"0,\"A\",", "27 13"},
      {"100000000,\"A\",", "27 14"},
      {",\"A\",", "27 12"},
      {"9,A,", "27 12"},
      {"9,\"A\",0,", "27 12"},
      {"9,\"A\"", "27 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Ask(Frame("10 03", {c.line})), Result("10 03", c.status));
  }
  EXPECT_EQ(scale_->MessageCount(), 4u);
  EXPECT_EQ(scale_->MessageText(99999999)->lines, (std::vector<Line>{{0, W("Привет")}}));
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_NE(scale_->Describe().find("  message 5 [font 1] \"LINE1\" [font 1] \"LINE3\"\n"), std::string::npos)
      << scale_->Describe();
}

TEST_F(Ishida, ClearEmptiesThePluMemoryOnly) {
  scale_->SetPlu({.plu = 1});
  scale_->SetPlu({.plu = 2});
  scale_->SetMessage({3, {{1, "hello"}}});
  for (const std::string refused : {"1,", ",", "\"0\",", "0", "0,0,"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(Ask(Frame("00 01", {refused})), Result("00 01", "27 12"));
  }
  EXPECT_EQ(scale_->PluCount(), 2u);
  EXPECT_EQ(Ask(Frame("00 01", {"0,"})), Result("00 01", "00 00"));
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_EQ(scale_->MessageText(3), (IshidaEmulator::Message{3, {{1, "hello"}}}));
}

TEST_F(Ishida, ArrivalsShowConnectionsAndPauses) {
  EXPECT_EQ(Ask(Frame("00 01", {"0,"})), Result("00 01", "00 00"));
  std::this_thread::sleep_for(milliseconds(120));
  // A frame in two parts, 60 ms apart, as a driver writes the head and the text.
  std::string frame = Frame("10 01", {kMilkLine});
  Send(frame.substr(0, 16));
  std::this_thread::sleep_for(milliseconds(60));
  EXPECT_EQ(Ask(frame.substr(16)), Result("10 01", "00 00"));
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Ask(Frame("10 03", {"1,\"A\","})), Result("10 03", "00 00"));
  auto arrivals = scale_->Arrivals();
  ASSERT_EQ(arrivals.size(), 3u);
  EXPECT_EQ(arrivals[0].request, "clear");
  EXPECT_EQ(arrivals[1].request, "write");
  EXPECT_EQ(arrivals[1].entries, std::vector<std::string>{kMilkLine});
  EXPECT_EQ(arrivals[2].request, "message");
  EXPECT_EQ(arrivals[0].connection, 1);
  EXPECT_EQ(arrivals[1].connection, 1);
  EXPECT_EQ(arrivals[2].connection, 2);
  EXPECT_EQ(scale_->Connections(), 2);
  EXPECT_GE(arrivals[1].firstByte - arrivals[0].lastByte, milliseconds(100));
  // A stamp comes when the scale reads the byte, which on a busy machine (or under Wine) may be a
  // little after it arrived: the gap is checked with room for that.
  EXPECT_GE(arrivals[1].lastByte - arrivals[1].firstByte, milliseconds(30));
  std::string text = scale_->Describe();
  EXPECT_NE(text.find("Frames: 3\n  +0 ms  connection 1  clear  1 entry  status 0\n  +"), std::string::npos) << text;
  EXPECT_NE(text.find(" ms  connection 2  message  1 entry  status 0\n"), std::string::npos) << text;
  scale_->ClearArrivals();
  EXPECT_TRUE(scale_->Arrivals().empty());
}

TEST_F(Ishida, FaultsAtTheResult) {
  std::string write = Frame("10 01", {PluLine(7)});
  std::string good = Result("10 01", "00 00");
  struct Case {
    std::string script;
    std::string frame;
    std::string reply;
  } cases[] = {
      {"write.result silence", write, ""},
      {"write.result short", write, good.substr(0, good.size() - 3)},
      {"write.result wrong", write, Result("10 01", "00 01")},
      {"write.result value " + Result("10 01", "27 14"), write, Result("10 01", "27 14")},
      // A fault for another request waits for its own.
      {"clear.result silence\nwrite.result value 00", write, "00"},
      {"any.result wrong", Frame("10 03", {"1,\"A\","}), Result("10 03", "00 01")},
      {"message.result silence", Frame("00 01", {"0,"}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    AddFaults(c.script);
    EXPECT_EQ(Ask(c.frame, 20, 300), c.reply);
  }
  EXPECT_EQ(scale_->PendingFaults(), 1u);
  // The scale did what it was asked, whatever its answer: the clear that went unanswered too.
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_TRUE(scale_->RawMessage(1));
  // Garbage keeps the count of bytes and spoils the status.
  AddFaults("write.result garbage");
  std::string got = Ask(write, 20, 300);
  EXPECT_EQ(got.size(), good.size());
  EXPECT_NE(got.substr(54), "00 00");
  EXPECT_TRUE(scale_->RawPlu(7));
}

TEST_F(Ishida, FaultsInAReadReply) {
  scale_->SetPlu({.plu = 1});
  scale_->SetPlu({.plu = 2});
  std::string line1 = IshidaEmulator::EncodePlu({.plu = 1}), line2 = IshidaEmulator::EncodePlu({.plu = 2});
  std::string entry1 = H("20 01 00 00 00 00 00 8E") + line1, entry2 = H("20 01 00 00 00 00 00 8E") + line2;
  ASSERT_EQ(line1.size(), 0x8Eu);
  std::string head = H("20 01 00 00 00 00 01 34");
  std::string read = IshidaEmulator::EncodeFrame("read", {"1,"});
  ASSERT_EQ(Ask(read, 0x134), Hex(head + entry1 + entry2));
  struct Case {
    std::string script;
    std::string reply;
  } cases[] = {
      {"read.head silence", ""},
      // A frame length beyond what follows, and a status with a rest too long to drop.
      {"read.head value 20 01 00 00 00 01 00 00", Hex(H("20 01 00 00 00 01 00 00") + entry1 + entry2)},
      {"read.head value 20 01 00 01 00 02 00 00", Hex(H("20 01 00 01 00 02 00 00") + entry1 + entry2)},
      // A reply that stays short stops there.
      {"read.head short", Hex(head.substr(0, 7))},
      // An entry length beyond its frame, in place of the first entry.
      {"read.entry value 20 01 00 00 00 00 FF FF", Hex(head + H("20 01 00 00 00 00 FF FF") + entry2)},
      {"read.entry short", Hex(head + entry1.substr(0, entry1.size() - 1))},
      {"read.entry silence", Hex(head)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    AddFaults(c.script);
    EXPECT_EQ(Ask(read, 0x134, 300), c.reply);
  }
  // The first reply passes, the second is cut short: faults take the replies in turn.
  AddFaults("read.head value " + Hex(head) + "\nread.head silence");
  EXPECT_EQ(Ask(read, 0x134, 300), Hex(head + entry1 + entry2));
  EXPECT_EQ(Ask(read, 0x134, 300), "");
  EXPECT_EQ(scale_->PendingFaults(), 0u);
}

TEST_F(Ishida, SplitReplyComesInTwoParts) {
  scale_->GapMs = 300;
  AddFaults("write.result gap");
  auto start = Clock::now();
  Send(Frame("10 01", {PluLine(7)}));
  EXPECT_EQ(Hex(Read(20, 150)), Result("10 01", "00 00").substr(0, 29));
  EXPECT_EQ(Hex(Read(10, 1000)), Result("10 01", "00 00").substr(30));
  EXPECT_GE(Clock::now() - start, milliseconds(280));
}

// A reply with stale bytes before it: the last ones of it wait on the connection, before the next.
TEST_F(Ishida, StaleBytesBeforeTheNextReply) {
  AddFaults("write.result value 00 00 " + Result("10 01", "00 00"));
  Send(Frame("10 01", {PluLine(7)}));
  EXPECT_EQ(Hex(Read(20)), "00 00 " + Result("10 01", "00 00").substr(0, 53));
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(Ask(Frame("00 01", {"0,"}), 22), "00 00 " + Result("00 01", "00 00"));
}

// A reply that comes late, after its driver has given up and connected again, goes to the
// connection that asked: the new one gets only its own.
TEST_F(Ishida, LateReplyStaysOnItsConnection) {
  scale_->GapMs = 400;
  AddFaults("write.result gap");
  Send(Frame("10 01", {PluLine(7)}));
  EXPECT_EQ(Read(20, 150).size(), 10u);
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Ask(Frame("00 01", {"0,"}), 20, 2000), Result("00 01", "00 00"));
  EXPECT_EQ(scale_->Connections(), 2);
}

TEST_F(Ishida, DropsInTheMiddleOfATransfer) {
  // After the head: the entries never come in.
  scale_->DropAt("write", "frame");
  std::string frame = Frame("10 01", {PluLine(7), PluLine(8)});
  Send(frame.substr(0, 8));
  EXPECT_TRUE(Gone());
  EXPECT_EQ(scale_->PluCount(), 0u);
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Ask(frame), Result("10 01", "00 00"));

  // Half-way through a read reply.
  scale_->DropAt("read", "entry", 5);
  std::string read = IshidaEmulator::EncodeFrame("read", {"7,"});
  std::string reply = IshidaEmulator::EncodeReadReply(0, {PluLine(7), PluLine(8)});
  EXPECT_EQ(Ask(read, reply.size(), 500), Hex(reply.substr(0, 8 + 5)));
  EXPECT_TRUE(Gone());
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Ask(read, reply.size()), Hex(reply));

  // Instead of the result: the record is in, the driver never hears so.
  scale_->DropAt("write", "result");
  Send(Frame("10 01", {PluLine(9)}));
  EXPECT_TRUE(Gone());
  EXPECT_TRUE(scale_->RawPlu(9));
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Ask(Frame("00 01", {"0,"})), Result("00 01", "00 00"));
  EXPECT_EQ(scale_->Connections(), 4);
}

TEST_F(Ishida, FrameThatStopsShortGetsNoAnswer) {
  std::string frame = Frame("10 01", {PluLine(7)});
  EXPECT_EQ(Ask(frame.substr(0, frame.size() - 10), 20, 400), "");
  EXPECT_EQ(scale_->PluCount(), 0u);
  EXPECT_TRUE(scale_->Arrivals().empty());
  EXPECT_EQ(Ask(frame), Result("10 01", "00 00"));
}

TEST_F(Ishida, HangUpEndsTheScale) {
  AddFaults("clear.result hangup");
  Send(Frame("00 01", {"0,"}));
  EXPECT_TRUE(Gone());
  ASSERT_TRUE(Connect());
  EXPECT_EQ(Ask(Frame("00 01", {"0,"}), 20, 300), "");
}

// The scale's own port, which the driver always takes; a scale that goes frees it at once.
TEST(IshidaPort, ListensOnItsPortAndWaitsWhileItIsHeld) {
  auto scale = std::make_unique<IshidaEmulator>(IshidaEmulator::Listen());
  ASSERT_TRUE(scale->Ready()) << scale->Error();
  EXPECT_EQ(scale->Address(), "127.0.0.1:7061");
  scale->Start();
  platform::TcpSocket client;
  ASSERT_TRUE(client.Connect("127.0.0.1", IshidaEmulator::kPort, 2000));
  std::string clear = IshidaEmulator::EncodeFrame("clear", {"0,"});
  ASSERT_EQ(client.Write(clear.data(), static_cast<uint32_t>(clear.size())), 18);
  char reply[20];
  ASSERT_EQ(client.Read(reply, 20, 1000), 20);
  EXPECT_FALSE(IshidaEmulator::Listen(IshidaEmulator::kPort, 200)->Ready());
  std::thread release([&] {
    std::this_thread::sleep_for(milliseconds(300));
    scale.reset();
  });
  auto start = Clock::now();
  auto link = IshidaEmulator::Listen(IshidaEmulator::kPort, 5000);
  release.join();
  EXPECT_TRUE(link->Ready());
  EXPECT_GE(Clock::now() - start, milliseconds(250));
}

}  // namespace
}  // namespace vnkm
