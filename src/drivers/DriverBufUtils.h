#pragma once
// Integers, packed-BCD numbers and strings into byte buffers and back, in either byte order.
// Every routine is given the buffer with its size: a count that would reach past it, or an
// integer count outside 0..4, raises the plain Exception "Not valid value" and touches nothing.

#include <cstdint>
#include <span>
#include <string>

namespace vnkm {

// N packed-BCD bytes, most significant first; digits above 10^(2N) are dropped. Returns N.
int32_t IntToBCDBytes(int32_t value, std::span<uint8_t> dest, int32_t n);
// N packed-BCD bytes, most significant first, without a digit check (0x1A counts as 20).
void BCDBytesToInt(int32_t& v, std::span<const uint8_t> src, int32_t n);
int32_t BCDToInt(std::span<const uint8_t> src, int32_t n);

// The low N bytes of Value (N = 0..4); N below 1 writes nothing. Returns N.
int32_t IntToBytesLE(int32_t value, std::span<uint8_t> dest, int32_t n);
int32_t IntToBytesBE(int32_t value, std::span<uint8_t> dest, int32_t n);
// N bytes (0..4), the upper bytes of V zero: no sign extension.
void BytesToIntLE(int32_t& v, std::span<const uint8_t> src, int32_t n);
void BytesToIntBE(int32_t& v, std::span<const uint8_t> src, int32_t n);

// With N of 1 or more: exactly N bytes, S cut or filled with PadChar; returns N. With N below 1:
// all of S, unpadded; returns its length.
int32_t StrToBuf(const std::string& s, std::span<uint8_t> dest, int32_t n, char padChar);
// Up to N bytes, stopping before the first zero byte; N below 1 gives the empty string.
void BufToStr(std::string& s, std::span<const uint8_t> src, int32_t n);

}  // namespace vnkm
