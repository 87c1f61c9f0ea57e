/*
 * Checks the conversions between Windows-1251, OEM 866, UTF-8 and UTF-16 against fixed letters and
 * by round trips. Whatever has no counterpart, or is malformed, is expected as a question mark
 * instead of an error.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

namespace vnkm::platform {
namespace {

TEST(CodePage, Cp1251RoundTripsEveryByte) {
  // Byte 0 is among them, so the conversion has to go by length and not stop at a NUL.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::u16string wide = Cp1251ToUtf16(all);
  // One code unit per byte, which lets the checks below index by the byte's value.
  ASSERT_EQ(wide.size(), 256u);
  EXPECT_EQ(wide[0xC0], u'А');
  EXPECT_EQ(wide[0xFF], u'я');
  EXPECT_EQ(wide[0xA8], u'Ё');
  EXPECT_EQ(wide[0xB9], u'№');
  EXPECT_EQ(Utf16ToCp1251(wide), all);
}

TEST(CodePage, Cp866RoundTripsEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::u16string wide = Cp866ToUtf16(all);
  EXPECT_EQ(wide[0x80], u'А');
  // The lower-case letters of 866 lie in two runs, split after п at AF and resumed with р at E0;
  // both edges are checked.
  EXPECT_EQ(wide[0xAF], u'п');
  EXPECT_EQ(wide[0xE0], u'р');
  EXPECT_EQ(wide[0xF1], u'ё');
  EXPECT_EQ(Utf16ToCp866(wide), all);
}

TEST(CodePage, AnsiAndOemMeetOverTheSameLetters) {
  std::string ansi = Utf8ToCp1251("Весы ёЁ №5");
  std::string oem = Cp1251ToCp866(ansi);
  // The literal is split before 5, which would otherwise be read as another hex digit of the
  // escape.
  EXPECT_EQ(oem, "\x82\xA5\xE1\xEB \xF1\xF0 \xFC" "5");
  EXPECT_EQ(Cp866ToCp1251(oem), ansi);
  // Box drawing has no place in 1251, the euro none in 866.
  EXPECT_EQ(Cp866ToCp1251("\xC4"), "?");
  EXPECT_EQ(Cp1251ToCp866("\x88"), "?");
}

TEST(CodePage, CharactersOutsideThePageBecomeQuestionMarks) {
  EXPECT_EQ(Utf16ToCp1251(u"a\u4E2Db"), "a?b");
  EXPECT_EQ(Utf16ToCp1251(u"\U0001F600"), "?");  // one character, two code units
  EXPECT_EQ(Utf8ToCp1251("\xE4\xB8\xAD"), "?");
}

TEST(CodePage, Utf8BothWays) {
  std::string utf8 = "Цена € \U0001F600";
  std::u16string wide = Utf8ToUtf16(utf8);
  EXPECT_EQ(wide, u"Цена € \U0001F600");
  EXPECT_EQ(Utf16ToUtf8(wide), utf8);
  EXPECT_EQ(Cp1251ToUtf8(Utf8ToCp1251("Нет связи")), "Нет связи");
}

TEST(CodePage, BrokenUtf8IsReplacedNotOverrun) {
  // The expected text has one question mark for each undecodable byte. Decoding resumes at the
  // next byte, so the A after a lone D0 survives.
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\xD0", u"?"},                // cut after the lead byte
      {"\xE2\x82", u"??"},           // cut three-byte sequence
      {"\xC0\xAF", u"??"},           // overlong
      {"\xED\xA0\x80", u"???"},      // an encoded surrogate
      {"\xFF" "a", u"?a"},
      {"\xD0\x41", u"?A"},           // continuation missing
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << testing::PrintToString(c.in);
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "?");
}

}  // namespace
}  // namespace vnkm::platform
