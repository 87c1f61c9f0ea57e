/*
 * Works on texts as plain bytes, without any locale. The replacing, parsing and padding functions
 * stand alone, while the hex dumps build on each other: the masked dump makes the full dump first
 * and then overwrites digits in it, relying on the fixed three characters per byte. Bad input ends
 * in EAbort from the parser and in Exception from the padding function.
 */
#include "support/KdrStrUtils.h"

#include <cstring>

#include "platform/CodePage.h"
#include "support/Exceptions.h"

namespace vnkm {

std::string ReplaceAll(const std::string& src, const std::string& oldText, const std::string& newText) {
  // An empty text is found at every position without moving the search on, so the loop would never
  // end.
  if (oldText.empty()) return src;
  std::string result;
  result.reserve(src.size());
  size_t from = 0;
  for (size_t at = src.find(oldText); at != std::string::npos; at = src.find(oldText, from)) {
    result.append(src, from, at - from);
    result += newText;
    // The search goes on in src behind the match: "log.txt" with "." replaced by "_old." gives
    // "log_old.txt", and the new dot is not met again.
    from = at + oldText.size();
  }
  result.append(src, from, std::string::npos);
  return result;
}

int32_t HexStrToInt(const std::string& s, int minLen, int maxLen) {
  const auto length = static_cast<long long>(s.size());
  if (length < minLen || length > maxLen) throw EAbort();
  uint64_t value = 0;
  for (char c : s) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else {
      throw EAbort();
    }
    value = value * 16 + digit;
    // Checked after each digit, so value stays far below 64 bits however long the text is, and
    // leading zeros do no harm.
    if (value > UINT32_MAX) throw EAbort();
  }
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

std::string IntToStrZ(int32_t value, int width) {
  if (value < 0 || width < 0) throw Exception(platform::Utf8ToCp1251("Недопустимое значение"));
  std::string digits = std::to_string(value);
  if (width == 0) return digits;
  const auto w = static_cast<size_t>(width);
  // A number too long for the width loses its high digits: 1234 with width 2 gives "34".
  if (digits.size() >= w) return digits.substr(digits.size() - w);
  return std::string(w - digits.size(), '0') + digits;
}

std::string BufToHex(const uint8_t* buf, size_t len, char sep) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string result;
  if (buf == nullptr) return result;
  result.reserve(len * 3);
  for (size_t i = 0; i < len; ++i) {
    result += kDigits[buf[i] >> 4];
    result += kDigits[buf[i] & 0x0F];
    result += sep;
  }
  return result;
}

std::string BufToHex(std::span<const uint8_t> bytes, char sep) {
  return BufToHex(bytes.data(), bytes.size(), sep);
}

std::string BufToHexMasked(std::span<const uint8_t> bytes, const std::string& secret, char sep) {
  std::string result = BufToHex(bytes, sep);
  const size_t n = secret.size();
  if (n == 0 || bytes.size() < n) return result;
  for (size_t i = 0; i + n <= bytes.size(); ++i) {
    if (std::memcmp(bytes.data() + i, secret.data(), n) != 0) continue;
    // Byte k has its digits at k * 3. The search compares the raw bytes and moves on by one, so
    // overlapping matches are masked too: "aa" in "aaa" hides all three.
    for (size_t k = i; k < i + n; ++k) result.replace(k * 3, 2, "**");
  }
  return result;
}

}  // namespace vnkm
