/*
 * Converts text between Windows-1251, OEM 866, UTF-8 and UTF-16. The single-byte pages are decoded
 * by indexing a 128-entry table of their upper half and encoded by searching the same entries in
 * reverse, while UTF-8 is handled by bit arithmetic. Conversions that do not start or end in
 * UTF-16 pass through it, so a character the target lacks is lost only in the second step. Bad
 * input is not reported to the caller; it shows up as '?' in the result.
 */
#include "platform/CodePage.h"

#include <array>
#include <cstdint>

namespace vnkm::platform {
namespace {

// Upper halves of the two code pages (bytes 0x80..0xFF). The one unassigned byte of 1251 (0x98)
// stands for U+0098, as Windows reads it, so that it survives a round trip.
constexpr std::array<char16_t, 128> kCp1251 = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Bytes 0xA0..0xAF hold the first sixteen small Cyrillic letters and 0xE0..0xEF the other sixteen,
// with box-drawing characters between, so a single offset could not replace the table.
constexpr std::array<char16_t, 128> kCp866 = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// Reverse look-up, built once: the byte of each character of the page, 0 where none.
class ReverseTable {
 public:
  explicit ReverseTable(const std::array<char16_t, 128>& table) {
    for (size_t i = 0; i < table.size(); ++i) {
      // The index is the byte less 0x80: U+0410 is entry 64 of the 1251 table, giving 0xC0, but
      // entry 0 of the 866 table, giving 0x80.
      entries_[i] = {table[i], static_cast<uint8_t>(0x80 + i)};
    }
  }
  char Find(char16_t c) const {
    // ASCII is the same in both pages and is not in the entries, so without this test it would
    // come out as '?'.
    if (c < 0x80) return static_cast<char>(c);
    for (const auto& e : entries_) {
      if (e.first == c) return static_cast<char>(e.second);
    }
    // A character outside the page gives '?', not 0, so the output has no stray NUL bytes.
    return '?';
  }

 private:
  std::array<std::pair<char16_t, uint8_t>, 128> entries_{};
};

std::u16string ToUtf16(std::string_view text, const std::array<char16_t, 128>& table) {
  std::u16string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Plain char may be signed; without the cast a byte from 0x80 up could turn negative and miss
    // the table.
    auto b = static_cast<uint8_t>(ch);
    out.push_back(b < 0x80 ? static_cast<char16_t>(b) : table[b - 0x80]);
  }
  return out;
}

std::string FromUtf16(std::u16string_view text, const ReverseTable& table) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    // A surrogate pair is one character that no single-byte page holds.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Steps over the low half so that the pair gives one '?'. A lone surrogate goes to Find
      // instead and also ends as '?', since neither table holds one.
      ++i;
      out.push_back('?');
      continue;
    }
    out.push_back(table.Find(c));
  }
  return out;
}

const ReverseTable& Reverse1251() {
  // Built on the first call; initialisation of a local static is thread-safe, and later calls only
  // read it.
  static const ReverseTable table(kCp1251);
  return table;
}

const ReverseTable& Reverse866() {
  static const ReverseTable table(kCp866);
  return table;
}

}  // namespace

std::u16string Cp1251ToUtf16(std::string_view text) { return ToUtf16(text, kCp1251); }
std::string Utf16ToCp1251(std::u16string_view text) { return FromUtf16(text, Reverse1251()); }
std::u16string Cp866ToUtf16(std::string_view text) { return ToUtf16(text, kCp866); }
std::string Utf16ToCp866(std::u16string_view text) { return FromUtf16(text, Reverse866()); }

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: no UTF-8 sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<uint8_t>(text[i]);
    uint32_t cp;
    size_t len;
    // The smallest code point that needs this length. It rejects overlong forms: C0 AF decodes to
    // 0x2F, which is below 0x80.
    uint32_t min;
    if (b < 0x80) {
      cp = b, len = 1, min = 0;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F, len = 2, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F, len = 3, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07, len = 4, min = 0x10000;
    } else {
      // A continuation byte with no lead (0x80..0xBF) or a byte from 0xF8 up cannot start a
      // sequence.
      out.push_back(u'?');
      ++i;
      continue;
    }
    // Must come before the loop: a sequence cut off by the end of the text is refused without
    // reading past it.
    bool valid = i + len <= text.size();
    for (size_t k = 1; valid && k < len; ++k) {
      auto c = static_cast<uint8_t>(text[i + k]);
      if ((c & 0xC0) != 0x80) {
        valid = false;
      } else {
        // Each continuation byte adds six bits: D0 90 starts as 0x10 and becomes 0x410.
        cp = (cp << 6) | (c & 0x3F);
      }
    }
    if (!valid || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // A broken sequence counts as one unknown character; resynchronise on the next byte.
      out.push_back(u'?');
      // Only one byte is skipped, not len, so that E2 41 gives '?' and then 'A'. Continuation
      // bytes left behind each give a '?' of their own.
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // The remaining 20 bits are split in two halves of ten: U+1F600 leaves 0xF600, giving D83D
      // and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // The reverse of the split in Utf8ToUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
      // 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      out.push_back('?');  // a lone surrogate
      continue;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // U+2116 takes this branch and becomes E2 84 96.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string Cp1251ToUtf8(std::string_view text) { return Utf16ToUtf8(Cp1251ToUtf16(text)); }
std::string Utf8ToCp1251(std::string_view text) { return Utf16ToCp1251(Utf8ToUtf16(text)); }
// The numero sign survives, 0xB9 becoming 0xFC, but the opening guillemet 0xAB has no place in 866
// and becomes '?'.
std::string Cp1251ToCp866(std::string_view text) { return Utf16ToCp866(Cp1251ToUtf16(text)); }
std::string Cp866ToCp1251(std::string_view text) { return Utf16ToCp1251(Cp866ToUtf16(text)); }

}  // namespace vnkm::platform
