// The МАССА-К record and weight decoders as plain functions over replies of any length: a reply of
// the wrong size is a driver error that leaves the goods record as it was; a record that was read
// holds only what the scale keeps, and packs into bytes that read to it again.
//
// Input: u8 decoder, i32 PLU the goods object asked for, then the reply.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/FuzzSupport.h"
#include "core/vnWare.h"
#include "drivers/massak/vnScale_MassaK.h"
#include "support/Exceptions.h"

using namespace vnkm;
using fuzz::Input;
using fuzz::Require;

namespace {

TVNCustomWare Marked(int32_t plu) {
  TVNCustomWare ware;
  ware.SetPLU(plu);
  ware.SetName1("before");
  ware.SetGroupCode(4242);
  ware.SetModel(7);
  return ware;
}

void Record(std::span<const uint8_t> reply, int32_t plu) {
  TVNCustomWare ware = Marked(plu);
  try {
    TMASSAK::DecodeRecord(reply, ware);
  } catch (const Exception&) {
    Require(ware.Rec() == Marked(plu).Rec(), "a refused record changed the goods record");
    return;
  }
  Require(reply.size() == TMASSAK::kRecordSize, "a record of another length was taken");
  const TVNCustomWareRec& r = ware.Rec();
  Require(r.PLU == plu && r.MessageNumber == plu && r.Model == 7, "a record changed the PLU or the model");
  Require(r.PackageType >= 0 && r.PackageType <= 1 && r.GroupCode >= 0 && r.GroupCode <= 99,
          "a package type or group beyond what the scale keeps");
  Require(r.ItemCode >= 0 && r.ItemCode <= 999999 && r.ShelfLife >= 0 && r.ShelfLife <= 999,
          "an item code or shelf life beyond what the scale keeps");
  Require(r.Price >= 0 && r.Price <= 9999.99 && r.Tare >= 0 && r.Tare <= 5.0,
          "a price or tare beyond what the scale keeps");
  Require(r.Name1.size() <= 24 && r.Name2.size() <= 24, "a name longer than its field");

  std::array<uint8_t, TMASSAK::kRecordSize> packed{};
  try {
    packed = TMASSAK::PackRecord(r);
  } catch (const Exception&) {
    fuzz::Finding("a record that was read cannot be written");
  }
  TVNCustomWare back = Marked(plu);
  TMASSAK::DecodeRecord(packed, back);
  Require(back.Rec() == ware.Rec(), "a record does not read back as it was written");
}

void Weight(std::span<const uint8_t> reply) {
  double kg = 12345.5;
  try {
    TMASSAK::DecodeWeight(reply, kg);
  } catch (const Exception&) {
    Require(reply.size() != TMASSAK::kWeightSize, "a weight of three bytes was refused");
    Require(kg == 12345.5, "a refused weight changed the weight");
    return;
  }
  Require(reply.size() == TMASSAK::kWeightSize, "a weight of another length was taken");
  Require(kg >= -8388.608 && kg <= 8388.607, "a weight beyond 24 signed bits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t which = in.U8();
  const int32_t plu = in.I32();
  const std::string rest = in.Rest();
  const std::span<const uint8_t> reply(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
  if (which % 2 == 0) {
    Record(reply, plu);
  } else {
    Weight(reply);
  }
  return 0;
}
