// The CAS CL5000J reply decoders as plain functions over bytes of any length: a read reply's
// body, a status block, a whole reply frame. Each either decodes or fails with the receive error
// (or, for a frame, the error its refusal names); a record that decodes is written again as the
// driver writes one and decodes to the same fields.
//
// Input: u8 decoder (read reply, status block, frame), u8 decimals (weight in the low nibble,
// price in the high one, each modulo 4), then the bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/FuzzSupport.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/cl5000j/CasCl5000JCodec.h"
#include "support/Exceptions.h"

using namespace vnkm;
using fuzz::Input;
using fuzz::Require;

namespace {

std::span<const uint8_t> Span(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

bool Same(const cl5000j::RecordFields& a, const cl5000j::RecordFields& b) {
  return a.keyPrefix == b.keyPrefix && a.plu == b.plu && a.packageType == b.packageType && a.name1 == b.name1 &&
         a.name2 == b.name2 && a.groupCode == b.groupCode && a.itemCode == b.itemCode && a.price == b.price &&
         a.tare == b.tare && a.barcodeType == b.barcodeType && a.messageNumber == b.messageNumber;
}

void RoundTrip(const cl5000j::RecordFields& f, cl5000j::Decimals d) {
  Require(f.name1.size() <= cl5000j::kNameWidth && f.name2.size() <= cl5000j::kNameWidth, "a name past its field");
  Require(f.packageType >= -1 && f.packageType <= 254, "a packing type outside its byte");
  TVNCustomWare ware;
  ware.SetPLU(f.plu);
  cl5000j::ApplyRecord(f, d, ware);
  if (f.plu < 0) return;  // a PLU the host cannot ask for; the driver refuses the reply
  std::string record;
  try {
    record = cl5000j::PluRecord(ware.Rec(), d);
  } catch (const Exception&) {
    fuzz::Finding("a record read back cannot be written again");
  }
  Require(record.size() == cl5000j::kRecordSize, "a record of another size");
  cl5000j::RecordFields again = cl5000j::DecodeReadReply(Span(std::string(4, '\0') + record));
  cl5000j::RecordFields expected = f;
  if (expected.keyPrefix == 0) expected.keyPrefix = cl5000j::kDefaultKeyPrefix;
  // What the record does not carry back is not compared: the shelf life is not read.
  Require(Same(again, expected), "a record read back reads otherwise once written again");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t which = in.U8() % 3;
  const uint8_t decimals = in.U8();
  const cl5000j::Decimals d{decimals & 3, (decimals >> 4) & 3};
  const std::string bytes = in.Rest();
  try {
    switch (which) {
      case 0:
        RoundTrip(cl5000j::DecodeReadReply(Span(bytes)), d);
        break;
      case 1: {
        const cl5000j::Status s = cl5000j::DecodeStatus(Span(bytes));
        Require(s.decimals.weight <= cl5000j::kMaxDecimals && s.decimals.price <= cl5000j::kMaxDecimals,
                "decimals the scale cannot report were taken");
        double weight = 0, unit = 0, total = 0;
        cl5000j::StatusReading(s, weight, unit, total);
        break;
      }
      default: {
        const size_t length = cl5000j::ReplyBodyLength(Span(bytes));
        Require(length <= cl5000j::kMaxBody, "a length past the buffer was taken");
        if (bytes.size() < cl5000j::kFrameOverhead + length) break;
        const auto frame = Span(bytes).first(cl5000j::kFrameOverhead + length);
        uint8_t computed = 0, received = 0;
        if (cl5000j::ReplyCheckOk(frame, computed, received)) cl5000j::CheckReplyLetter(frame, cl5000j::kWritten);
        break;
      }
    }
  } catch (const EDriverError& e) {
    const HResult code = e.ErrorCode();
    Require(code == DriverErrorCode(err::ReceiveError) || (which == 2 && (code == DriverErrorCode(err::BadPlu) ||
                                                                          code == DriverErrorCode(err::ScaleMemoryFull) ||
                                                                          code == DriverErrorCode(err::UnknownHardwareError))),
            "a reply refused with an error it cannot give");
  }
  return 0;
}
