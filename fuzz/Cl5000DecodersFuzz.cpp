// The CL5000 reply decoders as plain functions over bytes of any length: where a reply ends lies
// inside what arrived; a record reply either decodes or is refused with 2001, 2010 or 2012, and
// what decodes goes into a goods record that survives its WareRec; a write or message result is
// taken only when it carries the success marker.
//
// Input: u8 decoder (record, write result, message result, status), a u32 PLU (records), then the
// bytes.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/FuzzSupport.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/cl5000/Cl5000Codec.h"
#include "support/Exceptions.h"

using namespace vnkm;
using fuzz::Input;
using fuzz::Require;

namespace {

bool Is(const EDriverError& e, int number) { return e.ErrorCode() == DriverErrorCode(number); }

void Record(const std::string& bytes, int32_t plu) {
  const size_t end = cl5000::ReplyEnd(cl5000::ReplyKind::Record, bytes);
  Require(end <= bytes.size(), "a record reply ends past what arrived");
  const std::string reply = end == 0 ? bytes : bytes.substr(0, end);
  try {
    cl5000::CheckRecordReply(reply, plu);
    const cl5000::RecordFields f = cl5000::DecodeRecordReply(reply);
    Require(f.name1.size() < cl5000::kReplyCapacity && f.name2.size() < cl5000::kReplyCapacity,
            "a name longer than a reply");
    TVNCustomWare ware;
    cl5000::ApplyRecord(f, ware);
    Require(std::isfinite(ware.GetPrice()) && std::isfinite(ware.GetTare()), "a price or tare not finite");
    TBytes rec;
    WareRecToBytes(ware.Rec(), rec);
    TVNCustomWareRec back;
    BytesToWareRec(rec, back);
    Require(back == ware.Rec(), "a record read back does not survive the WareRec");
  } catch (const EDriverError& e) {
    Require(Is(e, err::BadPlu) || Is(e, err::ScaleNotReady) || Is(e, err::ReceiveError),
            "a record reply refused with another error");
  }
}

void Result(const std::string& bytes, bool message) {
  const std::string marker = message ? "W30:O0001\n" : "W02:O01\n";
  const size_t end = cl5000::ReplyEnd(message ? cl5000::ReplyKind::Message : cl5000::ReplyKind::Write, bytes);
  Require(end <= bytes.size(), "a result ends past what arrived");
  try {
    message ? cl5000::CheckMessageReply(bytes) : cl5000::CheckWriteReply(bytes);
    Require(bytes.find(marker) != std::string::npos, "a result taken without the success marker");
  } catch (const EDriverError& e) {
    Require(Is(e, err::ScaleNotReady) || Is(e, err::ScaleMemoryFull) || Is(e, err::PluOutOfRange) ||
                Is(e, err::UnknownHardwareError),
            "a result refused with another error");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t which = in.U8() % 4;
  const int32_t plu = static_cast<int32_t>(in.U32() % 1000001);
  const std::string bytes = in.Rest();
  switch (which) {
    case 0:
      Record(bytes, plu);
      break;
    case 1:
    case 2:
      Result(bytes, which == 2);
      break;
    default: {
      const size_t end = cl5000::ReplyEnd(cl5000::ReplyKind::Status, bytes);
      Require(end <= bytes.size(), "a status ends past what arrived");
      Require(std::isfinite(cl5000::WeightOf(bytes)), "a weight not finite");
      break;
    }
  }
  return 0;
}
