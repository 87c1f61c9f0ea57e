// The ISHIDA BC-4000 record text and frames byte for byte: the writer's and reader's lines, the
// label-font escapes and the name field read back, the frames, the result statuses, and the values
// refused before anything is sent.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/LogFixture.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/ishida/Type_ISHIDABC4000_TCP.h"
#include "drivers/ishida/untISHIDA_Parser.h"
#include "drivers/ishida/vnScale_ISHIDABC4000_TCP.h"

namespace vnkm {
namespace {

using Driver = TISHIDABC4000_TCP;
using test::Ru;

// The line of a cleared writer.
const std::string kDefaultLine =
    ",0,4,0,,0,,2,,0,0,0,1000,,,,,0,0,,,,,0,0,,,,0,0,0,0,,,,0,,,,,,,0,,,0,0,0,0,,0,0,0,0,0,,1,0,0,0,0,0,,,,,0,0,,0,0,0,"
    ",0,,0,0,,0,,,,,,,0,0,0,0,";

// The default line with fields set, field 1 first.
std::string LineWith(const std::vector<std::pair<int, std::string>>& set) {
  // One empty field to begin with, since each comma opens the next. The default line ends in a
  // comma, so the split leaves one empty field too many at the end.
  std::vector<std::string> fields(1);
  for (char c : kDefaultLine) {
    if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  // Drops the empty field after the last comma. The join below puts a comma after each field, so
  // with an empty set the default line comes back unchanged.
  fields.pop_back();
  // Texts go in raw: a caller has to add the quotes and double the inner ones itself. An index of
  // 0 or past the last field makes at() throw instead of building a wrong expectation.
  for (const auto& [index, text] : set) fields.at(static_cast<size_t>(index - 1)) = text;
  std::string line;
  for (const auto& f : fields) line += f + ",";
  return line;
}

// Compares the code as 0x80041000 plus the number, unsigned because the value has its top bit set.
// An empty text leaves the message unchecked. ADD_FAILURE does not throw, so a call that wrongly
// succeeds is recorded and the test goes on; an exception of another type passes through to the
// test framework.
void ExpectError(int number, const std::string& text, const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "succeeded where error " << number << " was due";
  } catch (const EDriverError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041000u + static_cast<uint32_t>(number)) << e.Message();
    if (!text.empty()) {
      EXPECT_EQ(e.Message(), text);
    }
  }
}

// The base record of these tests. Its line is 160 characters, and the length test at the end
// counts on that: changing a value here changes the sums there.
TVNCustomWareRec Milk() {
  TVNCustomWareRec r;
  r.PLU = 12;
  r.Name1 = "MILK";
  r.LabelFont = 3;
  r.Price = 1.5;
  r.Tare = 0.02;
  return r;
}

class IshidaCodec : public test::ProcessLogTest {};

TEST_F(IshidaCodec, TheLinesOfTheWriter) {
  TISHIDA_Writer writer;
  EXPECT_EQ(writer.Count, 89);
  EXPECT_EQ(writer.GetLine(), kDefaultLine);
  EXPECT_EQ(kDefaultLine.size(), 139u);
  writer.SetStr(7, "a\"b");
  writer.SetInt(8, -12);
  // 512 is the highest index the writer takes. A field past Count may be set, but it does not
  // appear in the line.
  writer.SetInt(512, 1);
  writer.Count = 8;
  EXPECT_EQ(writer.GetLine(), ",0,4,0,,0,\"a\"\"b\",-12,");
  // Clear brings back Count as well as the fields: after the cut to 8 the line has its full length
  // again.
  writer.Clear();
  EXPECT_EQ(writer.GetLine(), kDefaultLine);
  writer.Count = 0;
  EXPECT_EQ(writer.GetLine(), "");
  // Indexes count from 1, so 0 and 513 are the first ones refused on either side.
  EXPECT_THROW(writer.SetInt(0, 1), Exception);
  EXPECT_THROW(writer.SetStr(513, ""), Exception);

  // Price goes in hundredths and into two fields, 52 and 53: 1.5 gives 150 in both. Tare goes in
  // thousandths: 0.02 gives 20. Font 3 supplies the escape in front of the name.
  EXPECT_EQ(Driver::PluLine(Milk()),
            LineWith({{1, "12"}, {50, "\"\\x0D\\x08MILK\""}, {52, "150"}, {53, "150"}, {62, "20"}}));
  TVNCustomWareRec all = Milk();
  all.ShelfLife = 30;
  all.GroupCode = 9999;
  all.MessageNumber = 99999999;
  all.PackageType = 2;
  all.ItemCode = -7;
  all.Name2 = Ru("2,5% \"Ё\"");
  all.Price = -0.125;  // an exact half in hundredths goes to the even neighbour
  // Also a half, now in thousandths: 2.5 goes to 2.
  all.Tare = 0.0025;
  // LongText and ExtraCode have no field in the line, so setting them must leave the expected text
  // as it is.
  all.LongText = "not sent";
  all.ExtraCode = 5;
  EXPECT_EQ(Driver::PluLine(all),
            LineWith({{1, "12"},
                      {10, "30"},
                      {25, "9999"},
                      {29, "99999999"},
                      {50, "\"\\x0D\\x08MILK\\x0D\\x082,5% \"\"\xA8\"\"\""},
                      {51, "2"},
                      {52, "-12"},
                      {53, "-12"},
                      {62, "2"},
                      {71, "-7"}}));

  TVNCustomMessage message;
  message.Number = 3;
  message.SetLine(1, "A");
  message.SetLine(3, Ru("Б,\"В\""));
  EXPECT_EQ(Driver::MessageLine(message), "3,\"\\x0D\\x01A\\x0D\\x01\xC1,\"\"\xC2\"\"\",");
  EXPECT_EQ(Driver::MessageLine(TVNCustomMessage{}), "0,\"\",");
  EXPECT_EQ(Driver::ClearLine(), "0,");
  EXPECT_EQ(Driver::ReadRequest(12), "12,");
}

TEST_F(IshidaCodec, TheReaderSplitsAsTheScaleWrites) {
  struct Case {
    const char* what;
    std::string line;
    std::vector<std::string> fields;
  } cases[] = {
      {"a PLU line ends in an empty field", "1,\"a,b\",", {"1", "a,b", ""}},
      {"blanks around fields go", "  7 ,\t\"x\" , 8", {"7", "x", "8"}},
      {"a blank splits an unquoted field", "1 2,", {"1", "2", ""}},
      {"two commas are an empty field", "1,,2", {"1", "", "2"}},
      {"a doubled quote is one", "\"\"\"a\"\"\",", {"\"a\"", ""}},
      {"blanks inside quotes stay", "\" a \x01\",", {" a \x01", ""}},
      {"a quote never closed runs to the end", "\"ab,c", {"ab,c"}},
      {"the line ends at a zero byte", std::string("1,2\0,3,", 7), {"1", "2"}},
      {"text after a closing quote is a field", "\"a\"b,", {"a", "b", ""}},
      {"nothing", "", {}},
  };
  TISHIDA_Reader reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reader.SetText(c.line);
    std::vector<std::string> got;
    // GetStr counts from 1, like the writer's fields.
    for (int i = 1; i <= reader.Count(); ++i) got.push_back(reader.GetStr(i));
    EXPECT_EQ(got, c.fields);
  }
  // A number must read whole and fit 32 bits, otherwise it is 0 and not the nearest limit:
  // 2147483648, a lone sign and 1x give 0, while +5 and a quoted 7 read. The ninth field is the
  // empty one after the last comma, and the tenth does not exist; both give 0.
  reader.SetText("2147483647,-2147483648,2147483648,+5,-,1x,,\"7\",");
  const int32_t ints[] = {2147483647, std::numeric_limits<int32_t>::min(), 0, 5, 0, 0, 0, 7, 0, 0};
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(reader.GetInt(i), ints[i - 1]) << i;
  // An index outside the line gives an empty text and no exception, so a caller that needs a field
  // has to check Count first.
  EXPECT_EQ(reader.GetStr(0), "");
  EXPECT_EQ(reader.GetStr(99), "");
  reader.Clear();
  EXPECT_EQ(reader.Count(), 0);
}

// Each code's escape byte for byte; every font with names that start like an escape's code reads
// back as it was written (font 0 as 1, whose escape it takes).
TEST_F(IshidaCodec, EveryFontAndNameReadsBack) {
  // The position in the array is the font number. Entries 0 and 1 are equal, so reading back
  // cannot tell these two fonts apart.
  const std::string escapes[] = {
      "\\x0D\\x01", "\\x0D\\x01", "\\x0D\\x03", "\\x0D\\x08", "\\x0D\\x1A", "\\x0D\\x0A", "\\x0D\\x1B", "\\x0D\\x0D",
      "\\x0D$",     "\\x0D%",     "\\x0D\xF0",  "\\x0D\\x1D", "\\x0D\xF1",  "\\x0D\xF2",  "\\x0D\xF3"};
  // The Russian names are picked by their first byte in code page 1251: р, с, т and у are F0, F1,
  // F2 and F3, the same bytes that end the escapes of fonts 10, 12, 13 and 14. The names with
  // backslashes look like escapes themselves, and the last one needs its quotes doubled.
  const std::string names[] = {"1 SORT",    "ABC",      "F0",        "x0D",       " X",       "$5",
                               "%",         Ru("рыба"), Ru("сыр"),   Ru("творог"), Ru("уха"), Ru("Ёж"),
                               "\\x0D\\x0D", "\\X1A",   "a\\x5Cb\\",  "",          "\"q\""};
  for (int32_t font = 0; font <= 14; ++font) {
    SCOPED_TRACE(font);
    EXPECT_EQ(Driver::FontPrefix(font), escapes[font]);
    // The marker takes four characters. A code written as hex adds four more, one sent as a plain
    // character adds one: \x0D$ is 5 long, \x0D\x08 is 8.
    EXPECT_EQ(Driver::FontPrefix(font).size(), font == 8 || font == 9 || font == 10 || font >= 12 ? 5u : 8u);
    for (const auto& name1 : names) {
      // The second name has its own escape, so it meets the same clashes; с starts with the byte
      // of font 12.
      for (const auto& name2 : {std::string(), std::string("2"), Ru("с")}) {
        SCOPED_TRACE(name1 + " / " + name2);
        TVNCustomWareRec rec = Milk();
        rec.LabelFont = font;
        rec.Name1 = name1;
        rec.Name2 = name2;
        TVNCustomWare back;
        // Goes the full way, through quoting, splitting into fields and decoding the names, so an
        // error in any of these steps shows up here.
        Driver::DecodePluLine(Driver::PluLine(rec), back);
        EXPECT_EQ(back.GetLabelFont(), font == 0 ? 1 : font);
        EXPECT_EQ(back.GetName1(), name1);
        EXPECT_EQ(back.GetName2(), name2);
      }
    }
  }
  // A backslash that would read as a byte goes as one of its own; others go as they are.
  EXPECT_EQ(Driver::NameField(1, "\\x0D\\xq", "\\"), "\\x0D\\x01\\x5Cx0D\\xq\\x0D\\x01\\");
}

// Fonts outside 0..14 go as the marker alone: names that cannot follow it are refused.
TEST_F(IshidaCodec, TheMarkerAloneAndNamesThatCannotFollowIt) {
  for (int32_t font : {-1, 15, std::numeric_limits<int32_t>::min()}) {
    SCOPED_TRACE(font);
    EXPECT_EQ(Driver::FontPrefix(font), "\\x0D");
    // None of these can be taken for a font code after the bare marker, so they are sent and read
    // back as font 1. The one spelled \x1A would read as font 4 if it went as it is; its backslash
    // has to go as a byte escape.
    for (const std::string& name : {std::string("MILK"), std::string("1"), std::string("x1A"), Ru("Молоко"),
                                    std::string("\\x1A"), std::string()}) {
      TVNCustomWareRec rec = Milk();
      rec.LabelFont = font;
      rec.Name1 = name;
      TVNCustomWare back;
      Driver::DecodePluLine(Driver::PluLine(rec), back);
      EXPECT_EQ(back.GetLabelFont(), 1);
      EXPECT_EQ(back.GetName1(), name);
    }
    // Behind a bare marker the start of each of these would read as a font code: $5 would come
    // back as font 8 with the name 5. An empty first name before B puts two markers side by side,
    // which is the escape of font 7. The last pair shows that the second name is checked too.
    for (const auto& names : std::vector<std::pair<std::string, std::string>>{
             {"$5", ""}, {"%", ""}, {Ru("сыр"), ""}, {"\x01" "A", ""}, {"", "B"}, {"A", Ru("уха")}}) {
      SCOPED_TRACE(names.first + " / " + names.second);
      ExpectError(err::IllegalValue, Ru("Недопустимое значение"),
                  [&] { Driver::NameField(font, names.first, names.second); });
    }
  }
}

TEST_F(IshidaCodec, NameFieldsFromTheScale) {
  struct Case {
    const char* what;
    std::string field;
    int32_t font;
    std::string name1, name2;
  } cases[] = {
      {"two lines", "\\x0D\\x0A" + Ru("МОЛОКО") + "\\x0D\\x0A3,2%", 5, Ru("МОЛОКО"), "3,2%"},
      {"lower-case escape", "\\x0d\\x1aAB", 4, "AB", ""},
      {"upper-case x", "\\X0D\\X1DAB", 11, "AB", ""},
      {"font 7's code is a second marker", "\\x0D\\x0DAB\\x0D\\x0DCD", 7, "AB", "CD"},
      {"no marker: the field whole", Ru("сыр"), 1, Ru("сыр"), ""},
      {"the marker alone", "\\x0DAB", 1, "AB", ""},
      {"a code no font has is text", "\\x0D\\x41B", 1, "\\x41B", ""},
      {"digits that are no hex", "\\x0D\\xZZ", 1, "\\xZZ", ""},
      {"text before the first marker goes", "XY\\x0D\\x01Z", 1, "Z", ""},
      {"a third line goes", "\\x0D$A\\x0D$B\\x0D$C", 8, "A", "B"},
      {"a short field", "\\x0", 1, "\\x0", ""},
      {"an empty field", "", 1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TVNCustomWare back;
    // Font and names share field 50. The quotes are needed because a name may hold a comma, as
    // 3,2% does.
    Driver::DecodePluLine(LineWith({{1, "4"}, {50, "\"" + c.field + "\""}}), back);
    EXPECT_EQ(back.GetLabelFont(), c.font);
    EXPECT_EQ(back.GetName1(), c.name1);
    EXPECT_EQ(back.GetName2(), c.name2);
  }
  std::string name1, name2;
  // The split keeps each name's escape and drops the Q before the first marker. A marker directly
  // after another is font 7's code, so it does not start a second name.
  ISHIDASplitNames("Q\\x0D\\x0DAB\\x0D%CD", name1, name2);
  EXPECT_EQ(name1, "\\x0D\\x0DAB");
  EXPECT_EQ(name2, "\\x0D%CD");
  EXPECT_EQ(ISHIDAFontCodeOf("\\x0d\\x1a"), 4);
  EXPECT_EQ(ISHIDAStripFontPrefix("\\x0d\\x1aX"), "X");
  // Only an escape at the very start is removed; one further on belongs to the text.
  EXPECT_EQ(ISHIDAStripFontPrefix("X\\x0D$"), "X\\x0D$");
}

TEST_F(IshidaCodec, APluLineIntoTheWare) {
  TVNCustomWare ware;
  // The line carries neither the extra code nor the long text, so decoding must leave what the
  // ware already holds. Both are checked after the call.
  ware.SetExtraCode(9);
  ware.Rec().LongText = "kept";
  // Fields 52 and 53 differ on purpose: the price has to come from 52, and 999 must not show up.
  Driver::DecodePluLine(LineWith({{1, "77"},
                                  {10, "30"},
                                  {25, "12"},
                                  {29, "5"},
                                  {50, "\"\\x0D\\x1B" + std::string(300, 'n') + "\""},
                                  {51, "1"},
                                  {52, "1234"},
                                  {53, "999"},
                                  {62, "150"},
                                  {71, "2000001"}}),
                        ware);
  EXPECT_EQ(ware.GetPLU(), 77);
  EXPECT_EQ(ware.GetShelfLife(), 30);
  EXPECT_EQ(ware.GetGroupCode(), 12);
  EXPECT_EQ(ware.GetMessageNumber(), 5);
  EXPECT_EQ(ware.GetLabelFont(), 6);
  EXPECT_EQ(ware.GetName1(), std::string(255, 'n'));  // the ware's width
  EXPECT_EQ(ware.GetPackageType(), 1);
  EXPECT_DOUBLE_EQ(ware.GetPrice(), 12.34);
  EXPECT_DOUBLE_EQ(ware.GetTare(), 0.15);
  EXPECT_EQ(ware.GetItemCode(), 2000001);
  EXPECT_EQ(ware.GetExtraCode(), 9);
  EXPECT_EQ(ware.GetLongText(), "kept");
  // Numbers that do not read are 0; a line without the fields read is the receive error.
  Driver::DecodePluLine(LineWith({{1, "x"}, {52, "99999999999"}, {71, "1.5"}}), ware);
  EXPECT_EQ(ware.GetPLU(), 0);
  EXPECT_EQ(ware.GetPrice(), 0);
  EXPECT_EQ(ware.GetItemCode(), 0);
  // 69 fields and the comma at the end: the reader's 70th field is the empty one after it.
  std::string short70;
  for (size_t at = 0, fields = 0; fields < 69; ++at) {
    short70 += kDefaultLine[at];
    if (kDefaultLine[at] == ',') ++fields;
  }
  TISHIDA_Reader reader;
  // Adds fields 70 and 71, and the last comma makes an empty 72nd.
  reader.SetText(short70 + "0,5,");
  EXPECT_EQ(reader.Count(), 72);
  // Without the last comma there are exactly 71 fields, the fewest the decoder takes, because the
  // item code is field 71. The same text without these two gives 70 and is refused below.
  Driver::DecodePluLine(short70 + "0,5", ware);
  EXPECT_EQ(ware.GetItemCode(), 5);
  for (const std::string& line : {std::string(), std::string("12,"), short70}) {
    ExpectError(err::ReceiveError, Ru("Ошибка при получении данных"), [&] { Driver::DecodePluLine(line, ware); });
  }
}

TEST_F(IshidaCodec, FramesAndResults) {
  // A record with only the PLU set: the 139 characters of the default line, one digit, and ten for
  // the quoted font escape make 150.
  const std::string line7 = Driver::PluLine([] {
    TVNCustomWareRec r;
    r.PLU = 7;
    return r;
  }());
  EXPECT_EQ(line7.size(), 150u);
  // The first length counts the whole frame with both heads, the second only the text: 16 + 150 =
  // 166 is A6, and 150 is 96. The string needs its explicit size because the heads contain zero
  // bytes.
  EXPECT_EQ(Driver::EncodeFrame(Driver::kWrite, {line7}),
            std::string("\x10\x01\0\0\0\0\0\xA6\x10\x01\0\0\0\0\0\x96", 16) + line7);
  EXPECT_EQ(Driver::EncodeFrame(Driver::kClear, {"0,"}),
            std::string("\0\x01\0\0\0\0\0\x12\0\x01\0\0\0\0\0\x02" "0,", 18));
  // The literal is split after \x03 because a hex escape takes every hex digit that follows, and
  // 12 would be drawn into it.
  EXPECT_EQ(Driver::EncodeFrame(Driver::kRead, {"12,"}),
            std::string("\x20\x01\0\0\0\0\0\x13\x20\x01\0\0\0\0\0\x03" "12,", 19));
  // One frame head, then a head before each text: 8 + (8 + 1) + (8 + 2) = 27, which is 1B.
  EXPECT_EQ(Driver::EncodeFrame(Driver::kWrite, {"a", "bc"}),
            std::string("\x10\x01\0\0\0\0\0\x1B\x10\x01\0\0\0\0\0\x01" "a\x10\x01\0\0\0\0\0\x02" "bc", 27));

  // The status is two bytes, high byte first: 27 13 and 27 14 are 10003 and 10004, the two that
  // mean a bad PLU and name the number passed in. Other values than zero are reported in decimal,
  // so 27 11 shows as 10001.
  struct Case {
    uint8_t hi, lo;
    int error;
    const char* text;
  } cases[] = {
      {0, 0, 0, ""},
      {0x27, 0x13, err::BadPlu, "Неверный номер PLU (5)"},
      {0x27, 0x14, err::BadPlu, "Неверный номер PLU (5)"},
      {0, 3, err::UnknownHardwareError, "Неизвестная ошибка оборудования : 3"},
      {0x27, 0x11, err::UnknownHardwareError, "Неизвестная ошибка оборудования : 10001"},
      {0xFF, 0xFF, err::UnknownHardwareError, "Неизвестная ошибка оборудования : 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t result[20] = {0x10, 0x01};
    // The status sits in the last two bytes of the 20-byte result.
    result[18] = c.hi;
    result[19] = c.lo;
    if (c.error == 0) {
      // Must return quietly; an exception here would fail the test.
      Driver::CheckResult(result, 5);
    } else {
      ExpectError(c.error, Ru(c.text), [&] { Driver::CheckResult(result, 5); });
    }
  }
}

TEST_F(IshidaCodec, LengthsFromTheScaleAreChecked) {
  // Builds a head with the length in its last four bytes, high byte first.
  auto head = [](uint32_t length) {
    std::array<uint8_t, 8> h{0x20, 0x01, 0, 0, static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                             static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    return h;
  };
  auto rest = [](const std::array<uint8_t, 8>& h) { return Driver::ReplyRest(reinterpret_cast<const uint8_t(&)[8]>(*h.data())); };
  auto text = [](const std::array<uint8_t, 8>& h, uint32_t r) {
    return Driver::EntryText(reinterpret_cast<const uint8_t(&)[8]>(*h.data()), r);
  };
  // The length includes the 8-byte head, so 8 means that nothing follows. The upper limit is a
  // hundred entries, each with a head and 65535 bytes of text.
  EXPECT_EQ(rest(head(8)), 0u);
  EXPECT_EQ(rest(head(8 + 100 * (8 + 65535))), 100u * (8 + 65535));
  // Lengths below 8 have to be refused before the head is subtracted: 7 - 8 would wrap to a huge
  // unsigned count. The third value is one byte over the limit.
  for (uint32_t bad : {0u, 7u, 8u + 100u * (8u + 65535u) + 1u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(bad);
    ExpectError(err::ReceiveError, "", [&] { rest(head(bad)); });
  }
  // An entry head's text length against what is left of the frame.
  EXPECT_EQ(text(head(0x00000010), 24), 16u);  // the length is in the last two bytes of the head
  EXPECT_EQ(text(head(0x0000FFFF), 8 + 65535), 65535u);
  // 24 bytes left less the 8 of the entry head leave room for 16, so a text of 17 is refused. In
  // the next check not even the head fits into 7.
  ExpectError(err::ReceiveError, "", [&] { text(head(0x00000011), 24); });
  ExpectError(err::ReceiveError, "", [&] { text(head(0), 7); });
}

// Values that do not fit their field are refused before anything goes.
TEST_F(IshidaCodec, ValuesThatDoNotFit) {
  // The finite values miss the 32-bit range by one after scaling: 21474836.48 becomes 2147483648
  // hundredths, and 2147483.648 the same number of thousandths. A bad price and a bad tare give
  // different errors.
  struct Case {
    const char* what;
    double price, tare;
    int error;
  } cases[] = {
      {"price NaN", std::nan(""), 0, err::BadPrice},
      {"price infinite", HUGE_VAL, 0, err::BadPrice},
      {"price beyond 32 bits", 21474836.48, 0, err::BadPrice},
      {"price below", -21474836.49, 0, err::BadPrice},
      {"tare NaN", 0, std::nan(""), err::IllegalValue},
      {"tare beyond 32 bits", 0, 2147483.648, err::IllegalValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TVNCustomWareRec rec = Milk();
    rec.Price = c.price;
    rec.Tare = c.tare;
    ExpectError(c.error, "", [&] { Driver::PluLine(rec); });
  }
  // The last values that still fit: the price scales to 2147483647, the tare to -2147483648. Only
  // the price's two fields are looked for; the tare just has to be accepted.
  TVNCustomWareRec rec = Milk();
  rec.Price = 21474836.47;
  rec.Tare = -2147483.648;
  EXPECT_NE(Driver::PluLine(rec).find(",2147483647,2147483647,"), std::string::npos);
  // A line longer than an entry holds.
  rec.Name1.assign(65535 - 140, 'n');
  rec.Name2.clear();
  // Pins the length the next sum rests on: 160 with a four-letter name, so 156 for the rest of the
  // line.
  EXPECT_EQ(Driver::PluLine(Milk()).size(), 160u);
  rec = Milk();
  // 156 + 65379 letters make exactly 65535, the largest length two bytes can hold. One letter more
  // must be refused.
  rec.Name1.assign(65535 - 160 + 4, 'n');
  EXPECT_EQ(Driver::PluLine(rec).size(), 65535u);
  rec.Name1 += 'n';
  ExpectError(err::IllegalValue, "", [&] { Driver::PluLine(rec); });
}

}  // namespace
}  // namespace vnkm
