#pragma once
// Text helpers: replacement, hexadecimal parsing, zero-padded decimals and hexadecimal dumps.
// Texts are Windows-1251 bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vnkm {

// Every occurrence of oldText replaced by newText, left to right; the inserted text is not
// searched again. An empty oldText leaves the text as it is.
std::string ReplaceAll(const std::string& src, const std::string& oldText, const std::string& newText);

// The hexadecimal text as a number, the last character the lowest digit. Raises EAbort when the
// length is outside minLen..maxLen, for any character that is not a hexadecimal digit, and for a
// value beyond 32 bits. Eight digits above 7FFFFFFF give the negative number with those bits.
int32_t HexStrToInt(const std::string& s, int minLen, int maxLen);

// width 0: the plain decimal digits; width > 0: exactly width characters, the lowest digits
// padded with '0' on the left. A negative value or width raises Exception.
std::string IntToStrZ(int32_t value, int width);

// Two upper-case hexadecimal digits and sep per byte, sep also after the last one.
std::string BufToHex(const uint8_t* buf, size_t len, char sep);
std::string BufToHex(std::span<const uint8_t> bytes, char sep);
// The same, with every byte of each occurrence of secret (a password on the wire) shown as "**".
// An empty secret masks nothing.
std::string BufToHexMasked(std::span<const uint8_t> bytes, const std::string& secret, char sep);

}  // namespace vnkm
