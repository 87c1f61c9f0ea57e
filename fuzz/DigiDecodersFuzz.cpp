// The DIGI SM reply decoders as plain functions over data of any length: a record that cannot
// be read is a driver error that leaves the goods record as it was; one that was read, written
// again when its fields fit, reads back the same; the totals and the status tail stay within
// their fields and the reply area.
//
// Input: u8 decoder, then the data part (or the status reply).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/FuzzSupport.h"
#include "core/vnWare.h"
#include "drivers/digi/vnScale_DIGI300_TCP.h"
#include "support/Exceptions.h"

using namespace vnkm;
using fuzz::Input;
using fuzz::Require;

namespace {

TVNCustomWare Marked() {
  TVNCustomWare ware;
  ware.SetPLU(77);
  ware.SetName1("before");
  ware.SetPrice(1.25);
  return ware;
}

void Record(std::span<const uint8_t> data) {
  TVNCustomWare ware = Marked();
  try {
    TDIGI300_TCP::DecodePLU(data, ware);
  } catch (const Exception&) {
    Require(ware.Rec() == Marked().Rec(), "a refused record changed the goods record");
    return;
  }
  const TVNCustomWareRec& rec = ware.Rec();
  Require(rec.PLU == 77, "a record changed the PLU asked for");
  Require(rec.PackageType == 0 || rec.PackageType == 1, "a package type beyond status bit 0");
  Require(rec.LabelFont >= 0 && rec.LabelFont <= 255, "a font beyond its byte");
  TDIGI300_TCP::Frame frame;
  try {
    frame = TDIGI300_TCP::EncodePLU(rec);
  } catch (const Exception&) {
    return;  // digits that are no BCD digits read as values beyond the fields
  }
  Require(frame.size() <= TDIGI300_TCP::kMaxPluFrame, "a frame longer than its length byte");
  Require((frame[6] << 8 | frame[7]) + 2 == static_cast<int>(frame.size()), "a frame whose length field is wrong");
  TVNCustomWare back = Marked();
  TDIGI300_TCP::DecodePLU(std::span<const uint8_t>(frame).subspan(8), back);
  Require(back.Rec() == rec, "a record written again does not read back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t which = in.U8();
  const std::string rest = in.Rest();
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
  try {
    switch (which % 3) {
      case 0: Record(bytes); break;
      case 1: {
        const auto totals = TDIGI300_TCP::DecodeTotals(bytes);
        Require(totals.TotalPrice >= 0 && totals.TotalPrice < 2e6 && totals.Weight >= 0 && totals.Weight < 2e5,
                "totals beyond their eight digits");
        break;
      }
      default:
        if (bytes.size() >= TDIGI300_TCP::kStatusSize) {
          const size_t tail =
              TDIGI300_TCP::StatusTail(std::span<const uint8_t, TDIGI300_TCP::kStatusSize>(bytes.data(), TDIGI300_TCP::kStatusSize));
          Require(tail <= TDIGI300_TCP::kMaxData, "a status tail beyond the reply area");
        }
        break;
    }
  } catch (const Exception&) {
    // A reply the driver cannot read.
  }
  return 0;
}
