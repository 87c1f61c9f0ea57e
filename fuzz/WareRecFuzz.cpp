// The WareRec reader over any bytes a host can put: a record, or one of the stream's plain
// exceptions with the record untouched. A record that was read writes back to bytes that read to
// the same record, and the byte-array VARIANT form reads exactly as the bytes do.

#include <cstddef>
#include <cstdint>

#include "common/FuzzSupport.h"
#include "core/vnWare.h"
#include "support/CUSysUtils.h"
#include "support/Exceptions.h"

using namespace vnkm;
using fuzz::Require;

namespace {

TVNCustomWareRec Marked() {
  TVNCustomWareRec rec;
  rec.PLU = 4242;
  rec.Name1 = "before";
  return rec;
}

// The record read from v, or false when the read was refused.
bool ReadVariant(const TBytes& bytes, TVNCustomWareRec& rec) {
  VARIANT v;
  VariantInit(&v);
  BytesToVariant(bytes, v, static_cast<int>(bytes.size()));
  bool ok = true;
  try {
    VariantToWareRec(v, rec);
  } catch (const Exception&) {
    ok = false;
  }
  VariantClear(&v);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TBytes bytes(data, data + size);
  TVNCustomWareRec rec = Marked();
  bool read = true;
  try {
    BytesToWareRec(bytes, rec);
  } catch (const Exception&) {
    read = false;
    Require(rec == Marked(), "a refused WareRec changed the record");
  }

  TVNCustomWareRec viaVariant = Marked();
  Require(ReadVariant(bytes, viaVariant) == read, "the VARIANT form and the bytes disagree on refusing");
  if (!read) return 0;
  Require(viaVariant == rec, "the VARIANT form reads another record");

  Require(rec.Name1.size() <= kShortStringLength && rec.Name2.size() <= kShortStringLength &&
              rec.ExtraText.size() <= kShortStringLength,
          "a short string longer than 255 characters");
  TBytes written;
  try {
    WareRecToBytes(rec, written);
  } catch (const Exception&) {
    fuzz::Finding("a record read from a WareRec cannot be written back");
  }
  TVNCustomWareRec back;
  try {
    BytesToWareRec(written, back);
  } catch (const Exception&) {
    fuzz::Finding("the writer's own bytes are refused by the reader");
  }
  Require(back == rec, "a record does not survive writing and reading back");
  return 0;
}
