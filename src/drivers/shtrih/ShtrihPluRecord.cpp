/*
 * Lays a goods record out as the bytes a Штрих-Принт scale takes, and reads a scale's answer back
 * into a ware. A number that does not fit its field raises before the record is returned, so a
 * caller never holds a half-filled one. The answer has no PLU, so its fields sit two bytes earlier
 * than in the record: an offset changed in one function must change in the other.
 */
#include "drivers/shtrih/ShtrihPluRecord.h"

#include <algorithm>

#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/DriverRange.h"

namespace vnkm::shtrih {
namespace {

constexpr int64_t kU16 = 0xFFFF;
constexpr int64_t kU32 = 0xFFFFFFFF;

// The low byte goes first: 1234 (0x04D2) in 4 bytes becomes D2 04 00 00.
void Put(Record& r, size_t at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) r[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get(std::span<const uint8_t> b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}

void PutName(Record& r, size_t at, const std::string& name) {
  const size_t n = std::min(name.size(), kNameSize);
  std::copy_n(name.begin(), n, r.begin() + static_cast<std::ptrdiff_t>(at));
  std::fill_n(r.begin() + static_cast<std::ptrdiff_t>(at + n), kNameSize - n, ' ');
}

std::string GetName(std::span<const uint8_t> b, size_t at) {
  auto field = b.subspan(at, kNameSize);
  // A name that fills all 28 bytes has no zero byte; the search then ends at the field's end and
  // the whole field is the name.
  auto end = std::find(field.begin(), field.end(), 0);
  return std::string(field.begin(), end);
}

}  // namespace

uint16_t CheckPlu(int32_t plu) { return static_cast<uint16_t>(CheckField(plu, 0, kU16, err::PluOutOfRange)); }

Record EncodeRecord(const TVNCustomWareRec& rec) {
  // The zero fill matters for bytes 79 to 81, which nothing below writes.
  Record r{};
  Put(r, 0, CheckPlu(rec.PLU), 2);
  Put(r, 2, static_cast<uint32_t>(CheckField(rec.ItemCode, 0, kU32, err::BadItemCode)), 4);
  PutName(r, 6, rec.Name1);
  PutName(r, 34, rec.Name2);
  Put(r, 62, static_cast<uint32_t>(RoundToField(rec.Price, 100, 0, kU32, err::BadPrice)), 4);
  Put(r, 66, static_cast<uint32_t>(CheckField(rec.ShelfLife, 0, kU16, err::BadShelfLife)), 2);
  Put(r, 68, static_cast<uint32_t>(RoundToField(rec.Tare, 1000, 0, kU16, err::IllegalValue)), 2);
  Put(r, 70, static_cast<uint32_t>(CheckField(rec.GroupCode, 0, kU16, err::IllegalValue)), 2);
  Put(r, 72, static_cast<uint32_t>(CheckField(rec.MessageNumber, 0, kU16, err::BadMessageNumber)), 2);
  r[74] = static_cast<uint8_t>((rec.PackageType & 1) << 7);
  std::fill_n(r.begin() + 75, 4, ' ');
  return r;
}

void DecodeAnswer(std::span<const uint8_t> a, TVNCustomWare& ware) {
  // The size is checked before the ware is touched, so a refused answer leaves it as it was and
  // every fixed offset below is in range.
  if (a.size() != kAnswerSize) RaiseError(err::ReceiveError);
  TVNCustomWareRec& rec = ware.Rec();
  rec.ItemCode = static_cast<int32_t>(Get(a, 0, 4));
  rec.Name1 = GetName(a, 4);
  rec.Name2 = GetName(a, 32);
  rec.Price = Get(a, 60, 4) / 100.0;
  rec.ShelfLife = static_cast<int32_t>(Get(a, 64, 2));
  rec.Tare = Get(a, 66, 2) / 1000.0;
  rec.GroupCode = static_cast<int32_t>(Get(a, 68, 2));
  rec.MessageNumber = static_cast<int32_t>(Get(a, 70, 2));
  rec.PackageType = a[72] >> 7;
}

}  // namespace vnkm::shtrih
