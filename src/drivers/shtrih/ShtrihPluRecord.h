#pragma once
// The 82-byte PLU record of the Штрих-Принт scales (both protocol generations send the same bytes)
// and the 80-byte answer a scale gives when it is read: numbers little-endian, texts the
// Windows-1251 bytes of the goods record. Every number must fit its field; nothing is cut to its
// low bits but the names, which are cut to 28 characters.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vnkm {

struct TVNCustomWareRec;
class TVNCustomWare;

namespace shtrih {

inline constexpr size_t kRecordSize = 82;
inline constexpr size_t kAnswerSize = 80;  // the record without its PLU
inline constexpr size_t kNameSize = 28;

using Record = std::array<uint8_t, kRecordSize>;

// A PLU as its two bytes carry it: 0..65535, or error 2022.
uint16_t CheckPlu(int32_t plu);

// The record of a goods record: PLU 2022, item code 2029, price 2028, shelf life 2024, message
// number 2026, tare, group code and a non-finite or negative value 6. Flags: bit 7 is bit 0 of
// the package type.
Record EncodeRecord(const TVNCustomWareRec& rec);

// The answer to a read (exactly 80 bytes, else error 2012) into the ware: item code, names up to
// their first zero byte with their blanks kept, price, shelf life, tare, group, message number,
// package type. The PLU and the other fields stay.
void DecodeAnswer(std::span<const uint8_t> answer, TVNCustomWare& ware);

}  // namespace shtrih
}  // namespace vnkm
