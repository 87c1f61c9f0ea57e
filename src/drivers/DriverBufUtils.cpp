/*
 * Moves integers, packed-BCD numbers and strings between variables and byte spans that the caller
 * owns. Each routine that indexes by a count has the count checked against the span before it
 * touches a byte, so the loops need no bounds tests of their own. The binary integer routines work
 * on uint32_t, where shifting a negative value's bits is well defined. Nothing is kept between
 * calls.
 */
#include "drivers/DriverBufUtils.h"

#include <algorithm>

#include "support/Exceptions.h"

namespace vnkm {
namespace {

[[noreturn]] void Refuse() { throw Exception("Not valid value"); }

// Zero and negative counts pass, because the callers' loops then do not run. Testing n > 0 first
// also keeps a negative count from turning into a huge size_t.
void CheckRoom(size_t size, int32_t n) {
  if (n > 0 && static_cast<size_t>(n) > size) Refuse();
}

// A fifth byte would need a shift by 32 bits, which is undefined for a 32-bit value.
void CheckIntCount(size_t size, int32_t n) {
  if (n > 4) Refuse();
  CheckRoom(size, n);
}

}  // namespace

int32_t IntToBCDBytes(int32_t value, std::span<uint8_t> dest, int32_t n) {
  CheckRoom(dest.size(), n);
  int32_t v = value;
  // Digits come off the low end, so the bytes are filled from the last to the first: 1234 with n =
  // 3 gives 0x34, then 0x12, then 0x00, stored as 00 12 34.
  for (int32_t i = n - 1; i >= 0; --i) {
    int32_t d0 = v % 10;
    v /= 10;
    int32_t d1 = v % 10;
    v /= 10;
    // Negative values give their remainders' bytes, as 8-bit arithmetic would.
    dest[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(d0 + 16 * d1) & 0xFF);
  }
  return n;
}

void BCDBytesToInt(int32_t& v, std::span<const uint8_t> src, int32_t n) {
  CheckRoom(src.size(), n);
  // Unsigned: more than ten digits wrap around instead of overflowing.
  uint32_t sum = 0;
  uint32_t m = 1;
  // Runs from the last byte, the least significant: 12 34 adds 4 and 30, then 200 and 1000, which
  // makes 1234.
  for (int32_t i = n - 1; i >= 0; --i) {
    uint8_t b = src[static_cast<size_t>(i)];
    sum += (b & 15u) * m;
    m *= 10;
    sum += (b >> 4u) * m;
    m *= 10;
  }
  v = static_cast<int32_t>(sum);
}

int32_t BCDToInt(std::span<const uint8_t> src, int32_t n) {
  int32_t v = 0;
  BCDBytesToInt(v, src, n);
  return v;
}

int32_t IntToBytesLE(int32_t value, std::span<uint8_t> dest, int32_t n) {
  CheckIntCount(dest.size(), n);
  auto u = static_cast<uint32_t>(value);
  for (int32_t i = 0; i < n; ++i) dest[static_cast<size_t>(i)] = static_cast<uint8_t>(u >> (8 * i));
  return n;
}

int32_t IntToBytesBE(int32_t value, std::span<uint8_t> dest, int32_t n) {
  CheckIntCount(dest.size(), n);
  auto u = static_cast<uint32_t>(value);
  // The first byte takes the highest shift: 0x1234 with n = 2 is shifted by 8, then by 0, and
  // gives 12 34.
  for (int32_t i = 0; i < n; ++i) dest[static_cast<size_t>(i)] = static_cast<uint8_t>(u >> (8 * (n - 1 - i)));
  return n;
}

void BytesToIntLE(int32_t& v, std::span<const uint8_t> src, int32_t n) {
  CheckIntCount(src.size(), n);
  uint32_t u = 0;
  // Starts at the last byte because it is the most significant one here: 34 12 gives 0x12, then
  // 0x1234.
  for (int32_t i = n - 1; i >= 0; --i) u = (u << 8) | src[static_cast<size_t>(i)];
  v = static_cast<int32_t>(u);
}

void BytesToIntBE(int32_t& v, std::span<const uint8_t> src, int32_t n) {
  CheckIntCount(src.size(), n);
  uint32_t u = 0;
  for (int32_t i = 0; i < n; ++i) u = (u << 8) | src[static_cast<size_t>(i)];
  v = static_cast<int32_t>(u);
}

int32_t StrToBuf(const std::string& s, std::span<uint8_t> dest, int32_t n, char padChar) {
  // Without a width the whole string must fit, so its own length is checked instead of n.
  if (n < 1) {
    if (s.size() > dest.size()) Refuse();
    std::copy(s.begin(), s.end(), dest.begin());
    return static_cast<int32_t>(s.size());
  }
  CheckRoom(dest.size(), n);
  auto width = static_cast<size_t>(n);
  size_t used = std::min(s.size(), width);
  std::copy_n(s.begin(), used, dest.begin());
  std::fill(dest.begin() + static_cast<std::ptrdiff_t>(used), dest.begin() + static_cast<std::ptrdiff_t>(width),
            static_cast<uint8_t>(padChar));
  return n;
}

void BufToStr(std::string& s, std::span<const uint8_t> src, int32_t n) {
  s.clear();
  if (n < 1) return;
  CheckRoom(src.size(), n);
  auto first = src.begin();
  // When there is no zero byte, last ends up at first + n and all n bytes are taken.
  auto last = std::find(first, first + n, uint8_t{0});
  s.assign(first, last);
}

}  // namespace vnkm
