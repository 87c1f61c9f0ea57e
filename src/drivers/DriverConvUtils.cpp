/*
 * Stateless conversions between numbers, BCD bytes, words and digit text. They treat bad input in
 * different ways: ByteToBCD and StrToInt throw, HexToInt returns 0, and BCDToByte computes a
 * result from whatever nibbles it gets. A caller of HexToInt therefore cannot tell bad text from a
 * real zero.
 */
#include "drivers/DriverConvUtils.h"

#include <algorithm>

#include "support/Exceptions.h"

namespace vnkm {

uint8_t ByteToBCD(uint8_t b) {
  if (b > 99) throw Exception("Not valid value");
  // 42 becomes 4 * 16 + 2, which is 0x42.
  return static_cast<uint8_t>((b / 10) * 16 + b % 10);
}

uint8_t BCDToByte(uint8_t b) { return static_cast<uint8_t>((b >> 4) * 10 + (b & 15)); }

int32_t HexToInt(const std::string& s) {
  // The '$' is added only when the text has none at all, so "1$2" stays as it is and fails the
  // text[0] test below.
  std::string text = s.find('$') == std::string::npos ? "$" + s : s;
  // The lengths count the '$', so at most eight digits remain and value cannot overflow;
  // "FFFFFFFF" comes back as -1.
  if (text.size() < 2 || text.size() > 9 || text[0] != '$') return 0;
  uint32_t value = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return 0;
    }
    value = value * 16 + digit;
  }
  return static_cast<int32_t>(value);
}

uint16_t MakeWord(uint8_t lo, uint8_t hi) { return static_cast<uint16_t>(lo + hi * 256); }

int32_t MakeLong(uint16_t loWord, uint16_t hiWord) {
  return static_cast<int32_t>(static_cast<uint32_t>(loWord) | (static_cast<uint32_t>(hiWord) << 16));
}

void SplitLong(int32_t l, uint16_t& loWord, uint16_t& hiWord) {
  auto u = static_cast<uint32_t>(l);
  loWord = static_cast<uint16_t>(u & 0xFFFF);
  hiWord = static_cast<uint16_t>(u >> 16);
}

std::string PadLeftFill(const std::string& s, int32_t len, char ch) {
  if (s.empty()) return s;
  std::string result;
  auto width = static_cast<size_t>(std::max<int32_t>(len, 0));
  if (s.size() < width) {
    result = std::string(width - s.size(), ch) + s;
  } else {
    result = s.substr(0, width);
  }
  // Blanks inside s are replaced as well as leading ones: " 12" filled to 5 with '0' gives "00 12"
  // first and "00012" here.
  std::replace(result.begin(), result.end(), ' ', ch);
  return result;
}

int32_t StrToInt(const std::string& s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  int64_t value = 0;
  bool digits = false;
  for (; i < s.size(); ++i) {
    // Stopping once value is past INT32_MAX keeps the int64_t from overflowing on long input; the
    // digits left over then make i differ from the size, and the text is refused.
    if (s[i] < '0' || s[i] > '9' || value > INT32_MAX) break;
    value = value * 10 + (s[i] - '0');
    digits = true;
  }
  if (negative) value = -value;
  // The range is tested after the sign is applied, so "-2147483648" is accepted while "2147483648"
  // is not.
  if (!digits || i != s.size() || value > INT32_MAX || value < INT32_MIN) {
    throw Exception("'" + s + "' is not a valid integer value");
  }
  return static_cast<int32_t>(value);
}

}  // namespace vnkm
