#pragma once
// Small conversions the scale drivers share: single-byte packed BCD, hexadecimal text, word and
// long packing, left filling of digit strings. No state, no log lines.

#include <cstdint>
#include <string>

namespace vnkm {

// 0..99 as two BCD digits; anything above raises the plain Exception "Not valid value".
uint8_t ByteToBCD(uint8_t b);
// High nibble × 10 + low nibble, in 8 bits and without a digit check (0xFF gives 165).
uint8_t BCDToByte(uint8_t b);
// One to eight hexadecimal digits, with or without a leading '$'; any other text gives 0.
int32_t HexToInt(const std::string& s);
uint16_t MakeWord(uint8_t lo, uint8_t hi);
int32_t MakeLong(uint16_t loWord, uint16_t hiWord);
void SplitLong(int32_t l, uint16_t& loWord, uint16_t& hiWord);
// S filled on the left with Ch to Len, or cut to its first Len characters; every blank of the
// result then becomes Ch. An empty S stays empty.
std::string PadLeftFill(const std::string& s, int32_t len, char ch);
// The class library's decimal conversion: an optional sign and digits that fit 32 bits, nothing
// else; any other text raises the plain Exception "'<s>' is not a valid integer value".
int32_t StrToInt(const std::string& s);

}  // namespace vnkm
