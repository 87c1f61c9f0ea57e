// The CAS-LP reply and record decoders as plain functions over replies of any length: a reply of
// the wrong size or content is a driver error that leaves the goods record and the totals as they
// were; a v.1.5 record that was read packs into the bytes that read to it again.
//
// Input: u8 decoder, i32 PLU asked for, then the reply.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/FuzzSupport.h"
#include "core/vnWare.h"
#include "drivers/caslp15/vnScale_CASLP15.h"
#include "drivers/caslp16/vnScale_CASLP16.h"
#include "support/Exceptions.h"

using namespace vnkm;
using fuzz::Input;
using fuzz::Require;

namespace {

// The state both record checks start from and compare against after a refusal. A PLU of -7 lies
// outside the 0..65535 that CasLp15Record can ask for, so a v.1.5 decode that returns without
// setting the PLU fails the check there.
TVNCustomWare Marked() {
  TVNCustomWare ware;
  ware.SetPLU(-7);
  ware.SetName1("before");
  ware.SetExtraCode(99);
  return ware;
}

// Exact comparison of doubles is right here, since a refusal must leave the very values that were
// set before the call.
bool SameTotals(const TCASLP16::Totals& a, const TCASLP16::Totals& b) {
  return a.Weight == b.Weight && a.TotalPrice == b.TotalPrice && a.SalesQuantity == b.SalesQuantity;
}

void CasLp15Record(std::span<const uint8_t> reply, uint16_t plu) {
  TVNCustomWare ware = Marked();
  try {
    TCASLP15::DecodeRecord(reply, plu, ware);
  } catch (const Exception&) {
    Require(ware.Rec() == Marked().Rec(), "a refused v.1.5 record changed the goods record");
    return;
  }
  Require(ware.GetPLU() == plu, "a v.1.5 record of another PLU was taken");
  Require(ware.GetName1().size() <= 28 && ware.GetName2().size() <= 28, "a v.1.5 name longer than its field");
  std::array<uint8_t, TCASLP15::kRecordSize> record{};
  try {
    // Whatever the decoder accepts must also be writable, so an exception here is reported rather
    // than taken as an ordinary refusal.
    record = TCASLP15::PackRecord(ware.Rec());
  } catch (const Exception&) {
    fuzz::Finding("a v.1.5 record that was read cannot be written");
  }
  std::array<uint8_t, TCASLP15::kReadReplySize> again{};
  // A v.1.5 reply carries the PLU high byte first, then the record from offset 2: PLU 4660
  // (0x1234) gives 0x12, 0x34. kReadReplySize must be at least kRecordSize + 2, or the copy would
  // overrun the array.
  again[0] = static_cast<uint8_t>(plu >> 8);
  again[1] = static_cast<uint8_t>(plu);
  std::copy(record.begin(), record.end(), again.begin() + 2);
  // Starting from the same marks as the first decode keeps fields the decoder leaves alone equal
  // on both sides.
  TVNCustomWare back = Marked();
  TCASLP15::DecodeRecord(again, plu, back);
  Require(back.Rec() == ware.Rec(), "a v.1.5 record does not read back as it was written");
}

void CasLp16Record(std::span<const uint8_t> reply, int32_t plu) {
  TVNCustomWare ware = Marked();
  TCASLP16::Totals totals{1.5, 2.5, 3};
  const TCASLP16::Totals before = totals;
  try {
    TCASLP16::DecodePLU(reply, plu, ware, totals);
  } catch (const Exception&) {
    Require(ware.Rec() == Marked().Rec(), "a refused v.1.6 record changed the goods record");
    Require(SameTotals(totals, before), "a refused v.1.6 record changed the totals");
    return;
  }
  // Here the PLU is low byte first: 0x34, 0x12 is 4660. The size test guards the two reads, and a
  // PLU outside 0..65535 can never match, so its reply has to be refused.
  Require(reply.size() >= 2 && (reply[0] | (reply[1] << 8)) == plu, "a v.1.6 record of another PLU was taken");
  Require(ware.GetName1().size() <= 28 && ware.GetName2().size() <= 28, "a v.1.6 name longer than its field");
  Require(ware.GetExtraText().size() <= 4, "v.1.6 extra text longer than its four bytes");
  Require(ware.GetItemCode() >= 0 && ware.GetItemCode() <= 999999 && ware.GetGroupCode() >= 0 &&
              ware.GetGroupCode() <= 999999,
          "a v.1.6 code beyond its six digits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t which = in.U8();
  const int32_t plu = in.I32();
  const std::string rest = in.Rest();
  // The span only points into rest, which must outlive every decoder call.
  const std::span<const uint8_t> reply(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
  double a = 0, b = 0, c = 0;
  int32_t m[8] = {};
  std::u16string description;
  try {
    switch (which % 6) {
      // The cast keeps the low 16 bits, so 65537 asks for PLU 1; the v.1.6 case passes the full
      // value.
      case 0: CasLp15Record(reply, static_cast<uint16_t>(plu)); break;
      case 1: TCASLP15::DecodeWeight(reply, a, b, c); break;
      case 2:
        TCASLP15::DecodeMetrics(reply, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], description);
        Require(description.size() == 22, "a description of another width than its field");
        break;
      case 3: CasLp16Record(reply, plu); break;
      case 4: TCASLP16::DecodeWeight(reply, a, b, c); break;
      default: TCASLP16::DecodeGrandTotal(reply); break;
    }
  } catch (const Exception&) {
    // A reply of the wrong size or content.
  }
  // Refused replies also return 0, so libFuzzer may keep them in its corpus; -1 would bar them.
  return 0;
}
