#pragma once
// The PLU line of the ISHIDA BC-4000: fields each followed by a comma, numbers in decimal, texts in
// double quotes with each quote inside doubled. The writer builds such lines, the reader splits
// them back into fields.
//
// The name field and a message text are label lines: each line starts with a label-font escape,
// the marker text "\x0D" (backslash, x, 0, D, either case) and the font's code. A code is either
// the text "\x" and two hexadecimal digits (fonts 1 to 7 and 11) or one byte ("$", "%", 0xF0 to
// 0xF3 for fonts 8, 9, 10, 12 to 14); the marker alone carries no code. The scale turns any "\xHH"
// of the text into the byte HH, so a backslash of a name that would read so goes as "\x5C".

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vnkm {

// A double quote, S with each double quote doubled, a double quote.
std::string ISHIDAQuoteField(const std::string& s);

class TISHIDA_Writer {
 public:
  static constexpr int kMaxFields = 512;

  TISHIDA_Writer();
  virtual ~TISHIDA_Writer() = default;

  // Count 89 and fields 1..89 their default texts; the fields above keep what they held.
  virtual void Clear();
  // Index 1..512; any other is the plain Exception "List index out of bounds (<index>)".
  void SetInt(int index, int32_t value);
  void SetStr(int index, const std::string& s);
  // Fields 1..Count, each followed by ","; empty when Count is 0.
  std::string GetLine() const;

  int Count = 0;

 private:
  std::array<std::string, kMaxFields + 1> Fields{};  // [0] is not used
};

class TISHIDA_Reader {
 public:
  void Clear();
  // The fields of Line, field 1 first. The line ends at its end or at a zero byte; blanks and
  // control characters around fields go, an unquoted field ends at one of them or at a comma, and
  // a comma at the very end adds an empty field.
  void SetText(std::string_view line);
  // Field Index (1 is the first) as a decimal integer with an optional sign; 0 when there is no
  // such field or it is not an integer that fits 32 bits.
  int32_t GetInt(int index) const;
  // The text of field Index; empty when there is none.
  std::string GetStr(int index) const;
  int Count() const { return static_cast<int>(fields_.size()); }

 private:
  std::vector<std::string> fields_;
};

// The length of the label-font escape at the start of Text: 0 when Text does not start with the
// marker; 4 for the marker alone, when what follows is no font's code; 8 or 5 with the code.
size_t ISHIDAEscapeLength(std::string_view text);
// The font of the escape at the start of Name: its code's font, 1 for the marker alone, for a code
// no font has and for a name without an escape.
int32_t ISHIDAFontCodeOf(std::string_view name);
// Name without its leading escape (the whole escape, nothing of the name after it); a name that
// does not start with the marker is returned unchanged.
std::string ISHIDAStripFontPrefix(std::string_view name);
// A label line's text as it goes: each backslash that the scale would read with the three
// characters after it as a byte ("\x" and two hexadecimal digits) goes as "\x5C".
std::string ISHIDAEscapeText(std::string_view text);
// Back again: "\x5C" (either case) is a backslash.
std::string ISHIDAUnescapeText(std::string_view text);

}  // namespace vnkm
