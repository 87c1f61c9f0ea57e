// The ACOM NETS reply decoders as plain functions over payloads of any length: a payload either
// decodes, or fails with the receive error or the conversion error of a number; what decodes fits
// the record text again and decodes to the same fields, and survives the goods record's WareRec.
//
// Input: u8 decoder (Ethernet reply, serial reply, a reply's length field), then the bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/FuzzSupport.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/acom/AcomNetsCodec.h"
#include "support/Exceptions.h"

using namespace vnkm;
using fuzz::Input;
using fuzz::Require;

namespace {

std::span<const uint8_t> Span(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

bool SameFields(const acom::RecordFields& a, const acom::RecordFields& b) {
  return a.group == b.group && a.price == b.price && a.itemCode == b.itemCode && a.shelfLife == b.shelfLife &&
         a.tare == b.tare && a.name1 == b.name1 && a.name2 == b.name2;
}

bool Trimmed(const std::string& s) {
  return s.empty() || (static_cast<uint8_t>(s.front()) > ' ' && static_cast<uint8_t>(s.back()) > ' ');
}

// The fields, written again as the driver writes a record and read as the scale would send it.
void RoundTrip(const acom::RecordFields& f, bool ethernet) {
  Require(f.name1.size() <= acom::kNameWidth && f.name2.size() <= acom::kNameWidth, "a name longer than its field");
  Require(Trimmed(f.name1) && Trimmed(f.name2), "a name with blanks at its ends");
  TVNCustomWare ware;
  acom::ApplyRecord(f, ware, !ethernet);
  TVNCustomWareRec rec = ware.Rec();
  std::string text;
  try {
    text = acom::RecordText(rec, ethernet ? acom::Align::Right : acom::Align::Left);
  } catch (const Exception&) {
    fuzz::Finding("a record read back does not fit the record text");
  }
  Require(text.size() == acom::kRecordSize, "a record text of another length");
  const acom::RecordFields again = ethernet ? acom::DecodeEthernetReply(Span("00" + text)) : acom::DecodeSerialReply(Span(text));
  Require(SameFields(f, again), "a record read back reads otherwise once written again");
  TBytes bytes;
  WareRecToBytes(rec, bytes);
  TVNCustomWareRec back;
  BytesToWareRec(bytes, back);
  Require(back == rec, "a record read back does not survive the WareRec");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t which = in.U8() % 3;
  const std::string bytes = in.Rest();
  try {
    switch (which) {
      case 0:
        RoundTrip(acom::DecodeEthernetReply(Span(bytes)), true);
        break;
      case 1:
        RoundTrip(acom::DecodeSerialReply(Span(bytes)), false);
        break;
      default: {
        const int32_t n = acom::PayloadLength(Span(bytes), acom::kEthernetMaxPayload);
        Require(n >= 0 && n <= acom::kEthernetMaxPayload, "a length outside the frame was taken");
        break;
      }
    }
  } catch (const EDriverError& e) {
    Require(e.ErrorCode() == DriverErrorCode(err::ReceiveError), "a reply refused with another error than 2012");
  } catch (const Exception&) {
    // The conversion error of a number field.
  }
  return 0;
}
