#pragma once
// What both protocol generations of the Штрих-Принт scales share: the 82-byte PLU record the
// scale keeps (numbers little-endian, names the 28 bytes of their fields as they came), the checks
// the scale makes of one, and its device error codes.

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/CodePage.h"

namespace vnkm::emu {

// A PLU record as the scale reads it.
struct ShtrihGoods {
  uint16_t plu = 0;
  uint32_t itemCode = 0;
  std::string name1, name2;
  uint32_t price = 0;  // kopecks
  uint16_t shelfLife = 0;
  uint16_t tare = 0;  // grams
  uint16_t group = 0;
  uint16_t message = 0;
  uint8_t flags = 0;  // bit 7: the package type
  bool operator==(const ShtrihGoods&) const = default;
};

// The largest value of each field that the scale takes (at first: all a field holds).
struct ShtrihLimits {
  uint32_t itemCode = 0xFFFFFFFF;
  uint32_t price = 0xFFFFFFFF;
  uint16_t shelfLife = 0xFFFF;
  uint16_t tare = 0xFFFF;
  uint16_t group = 0xFFFF;
  uint16_t message = 0xFFFF;
};

namespace shtrih {

constexpr size_t kRecordSize = 82;
constexpr size_t kNameSize = 28;

// The scale's error codes that it gives on its own (tests may inject any other).
constexpr uint8_t kUnknownCommand = 0x78;
constexpr uint8_t kBadLength = 0x79;
constexpr uint8_t kBadPassword = 0x7A;
constexpr uint8_t kWrongMode = 0x7B;
constexpr uint8_t kBadParameter = 0x7C;
constexpr uint8_t kBadPlu = 0x80;
constexpr uint8_t kBadLine = 0x81;
constexpr uint8_t kBadItemCode = 0x82;
constexpr uint8_t kBadPrice = 0x83;
constexpr uint8_t kBadShelfLife = 0x84;
constexpr uint8_t kBadTare = 0x85;
constexpr uint8_t kBadGroup = 0x86;
constexpr uint8_t kBadMessage = 0x87;
constexpr uint8_t kEmptyPlu = 0x8C;
constexpr uint8_t kUnstable = 0x98;
constexpr uint8_t kCostOverflow = 0x99;

inline uint32_t Little(const std::string& s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}

inline std::string PutLittle(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

inline std::string Blanked(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

// record: 82 bytes.
inline ShtrihGoods DecodeRecord(const std::string& r) {
  ShtrihGoods g;
  g.plu = static_cast<uint16_t>(Little(r, 0, 2));
  g.itemCode = Little(r, 2, 4);
  g.name1 = r.substr(6, kNameSize);
  g.name2 = r.substr(34, kNameSize);
  g.price = Little(r, 62, 4);
  g.shelfLife = static_cast<uint16_t>(Little(r, 66, 2));
  g.tare = static_cast<uint16_t>(Little(r, 68, 2));
  g.group = static_cast<uint16_t>(Little(r, 70, 2));
  g.message = static_cast<uint16_t>(Little(r, 72, 2));
  g.flags = static_cast<uint8_t>(r[74]);
  return g;
}

// Names cut or blank-padded to 28 bytes; the record ends in four blanks and three zero bytes.
inline std::string EncodeRecord(const ShtrihGoods& g) {
  return PutLittle(g.plu, 2) + PutLittle(g.itemCode, 4) + Blanked(g.name1.substr(0, kNameSize), kNameSize) +
         Blanked(g.name2.substr(0, kNameSize), kNameSize) + PutLittle(g.price, 4) + PutLittle(g.shelfLife, 2) +
         PutLittle(g.tare, 2) + PutLittle(g.group, 2) + PutLittle(g.message, 2) +
         std::string(1, static_cast<char>(g.flags)) + std::string(4, ' ') + std::string(3, '\0');
}

// The error code the scale refuses a record with, or 0 when it takes it. A message number 0 is
// "none" in a record.
inline uint8_t CheckRecord(const std::string& record, uint16_t capacity, const ShtrihLimits& limits) {
  ShtrihGoods g = DecodeRecord(record);
  if (g.plu == 0 || g.plu > capacity) return kBadPlu;
  if (g.itemCode > limits.itemCode) return kBadItemCode;
  if (g.price > limits.price) return kBadPrice;
  if (g.shelfLife > limits.shelfLife) return kBadShelfLife;
  if (g.tare > limits.tare) return kBadTare;
  if (g.group > limits.group) return kBadGroup;
  if (g.message > limits.message) return kBadMessage;
  return 0;
}

// A name as the scale shows it: up to its first zero byte, without the blanks that fill it.
inline std::string ShownName(const std::string& cp1251) {
  std::string text = cp1251.substr(0, cp1251.find('\0'));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return platform::Cp1251ToUtf8(text);
}

// Two lines of a listing of what the scale holds.
inline std::string DescribeRecord(const std::string& record) {
  ShtrihGoods g = DecodeRecord(record);
  char line[200];
  std::snprintf(line, sizeof line,
                "  PLU %5u  item %u  price %u.%02u  tare %u g  shelf life %u  group %u  message %u  flags %02X\n",
                g.plu, g.itemCode, g.price / 100, g.price % 100, g.tare, g.shelfLife, g.group, g.message, g.flags);
  return line + ("             \"" + ShownName(g.name1) + "\" / \"" + ShownName(g.name2) + "\"\n");
}

}  // namespace shtrih
}  // namespace vnkm::emu
