/*
 * Turns the numbered fields of a PLU line into comma-separated text and back, and handles the font
 * codes written as backslash escapes at the head of a name. The writer starts from the default
 * fields, has some overwritten by number, then joins them; the reader splits a line first and is
 * then asked for fields by number, also from 1. A bad index throws in the writer's setters but
 * reads as 0 or empty text in the reader. Neither class looks at escapes: the free functions at
 * the end work on those separately.
 */
#include "drivers/ishida/untISHIDA_Parser.h"

#include <limits>

#include "drivers/ishida/Type_ISHIDABC4000_TCP.h"
#include "support/Exceptions.h"

namespace vnkm {
namespace {

// NUL is not a blank, and neither are bytes from 0x80 up, whether char is signed or not, so
// national letters never split a field.
bool IsBlank(char c) { return c >= 1 && c <= 32; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "\x" and two hexadecimal digits at the start of text: the byte they stand for, or -1.
int HexEscape(std::string_view text) {
  if (text.size() < 4 || text[0] != '\\' || Lower(text[1]) != 'x') return -1;
  const int hi = HexDigit(text[2]), lo = HexDigit(text[3]);
  return hi < 0 || lo < 0 ? -1 : hi << 4 | lo;
}

// The marker is the four characters \x0D written out, not a raw carriage return.
bool StartsWithMarker(std::string_view text) { return HexEscape(text) == 0x0D; }

// The font whose code is this byte once the scale has read it, or 0.
int32_t FontOfByte(int byte) {
  switch (byte) {
    case 0x01: return 1;
    case 0x03: return 2;
    case 0x08: return 3;
    case 0x1A: return 4;
    case 0x0A: return 5;
    case 0x1B: return 6;
    case 0x0D: return 7;
    case '$': return 8;
    case '%': return 9;
    case 0xF0: return 10;
    case 0x1D: return 11;
    case 0xF1: return 12;
    case 0xF2: return 13;
    case 0xF3: return 14;
    default: return 0;
  }
}

// The code after the marker: its font and length, font 0 and length 0 when there is none.
int32_t CodeAfterMarker(std::string_view rest, size_t& length) {
  length = 0;
  if (rest.empty()) return 0;
  // A code may come written out or as the raw byte: \x1A and the single byte 0x1A both give font
  // 4, with lengths 4 and 1.
  if (const int byte = HexEscape(rest); byte >= 0) {
    // "\x" with digits of a byte that is no font's code is text (a backslash of the name).
    const int32_t font = FontOfByte(byte);
    if (font != 0) length = 4;
    return font;
  }
  // Without the cast a signed char would turn 0xF0 into -16, which matches no case.
  const int32_t font = FontOfByte(static_cast<uint8_t>(rest[0]));
  if (font != 0) length = 1;
  return font;
}

[[noreturn]] void OutOfBounds(int index) {
  throw Exception("List index out of bounds (" + std::to_string(index) + ")");
}

}  // namespace

std::string ISHIDAQuoteField(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    out += c;
    // A quote inside the text is doubled, so a"b goes out as "a""b" and SetText reads it back
    // whole.
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// --- writer ---

TISHIDA_Writer::TISHIDA_Writer() { TISHIDA_Writer::Clear(); }

void TISHIDA_Writer::Clear() {
  Count = kISHIDAPluFields;
  for (int i = 1; i <= kISHIDAPluFields; ++i) Fields[i] = ISHIDADefaultField(i);
}

void TISHIDA_Writer::SetInt(int index, int32_t value) {
  if (index < 1 || index > kMaxFields) OutOfBounds(index);
  Fields[index] = std::to_string(value);
}

void TISHIDA_Writer::SetStr(int index, const std::string& s) {
  if (index < 1 || index > kMaxFields) OutOfBounds(index);
  Fields[index] = ISHIDAQuoteField(s);
}

std::string TISHIDA_Writer::GetLine() const {
  std::string line;
  // Count is clamped so that the loop stays within the fields the setters accept.
  const int count = Count < 0 ? 0 : Count > kMaxFields ? kMaxFields : Count;
  for (int i = 1; i <= count; ++i) {
    line += Fields[i];
    line += ',';
  }
  return line;
}

// --- reader ---

void TISHIDA_Reader::Clear() { fields_.clear(); }

void TISHIDA_Reader::SetText(std::string_view line) {
  fields_.clear();
  // Text from the first NUL on is ignored; without one, find gives npos and the size wins.
  const size_t end = std::min(line.find('\0'), line.size());
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < end && IsBlank(line[i])) ++i;
  };
  skipBlanks();
  // Blanks separate fields as commas do: 1,,2 3 gives 1, an empty field, 2 and 3.
  while (i < end) {
    std::string field;
    if (line[i] == '"') {
      // A quoted field that is never closed runs to the end of the line.
      for (++i; i < end; ++i) {
        if (line[i] != '"') {
          field += line[i];
        } else if (i + 1 < end && line[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          ++i;
          break;
        }
      }
    } else {
      while (i < end && line[i] != ',' && !IsBlank(line[i])) field += line[i++];
    }
    fields_.push_back(std::move(field));
    skipBlanks();
    if (i < end && line[i] == ',') {
      // A comma as the very last character adds an empty field, so 1,2, gives three.
      if (i == end - 1) fields_.emplace_back();
      ++i;
      skipBlanks();
    }
  }
}

int32_t TISHIDA_Reader::GetInt(int index) const {
  if (index < 1 || index > Count()) return 0;
  const std::string& text = fields_[static_cast<size_t>(index - 1)];
  size_t at = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (at == text.size()) return 0;
  int64_t value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return 0;
    value = value * 10 + (text[at] - '0');
    // One above the maximum is let through here because -2147483648 needs it; the positive case is
    // refused below. Checking at each digit also keeps the 64-bit value from overflowing.
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return 0;
  }
  if (text[0] == '-') value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(value);
}

std::string TISHIDA_Reader::GetStr(int index) const {
  if (index < 1 || index > Count()) return {};
  return fields_[static_cast<size_t>(index - 1)];
}

// --- label-font escapes ---

size_t ISHIDAEscapeLength(std::string_view text) {
  if (!StartsWithMarker(text)) return 0;
  size_t code = 0;
  CodeAfterMarker(text.substr(4), code);
  // A marker without a known code still counts, so \x0DMilk gives 4, \x0D$Milk gives 5 and
  // \x0D\x1AMilk gives 8.
  return 4 + code;
}

int32_t ISHIDAFontCodeOf(std::string_view name) {
  if (!StartsWithMarker(name)) return 1;
  size_t code = 0;
  const int32_t font = CodeAfterMarker(name.substr(4), code);
  return font == 0 ? 1 : font;
}

std::string ISHIDAStripFontPrefix(std::string_view name) { return std::string(name.substr(ISHIDAEscapeLength(name))); }

std::string ISHIDAEscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a backslash that would read as an escape is replaced: \x41 becomes \x5Cx41, while a\b
    // stays as it is.
    if (text[i] == '\\' && HexEscape(text.substr(i)) >= 0) {
      out += "\\x5C";
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string ISHIDAUnescapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (HexEscape(text.substr(i)) == '\\') {
      out += '\\';
      // With the loop's own step this passes all four characters, and the restored backslash is
      // not scanned again, so \x5Cx41 ends as \x41.
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace vnkm
