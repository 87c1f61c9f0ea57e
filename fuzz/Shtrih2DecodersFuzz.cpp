// The Штрих-Принт PLU answer decoder and the holding host's address as plain functions over bytes
// of any length: an answer either decodes or is the receive error; what decodes is written again
// as the same bytes (names aside, which read up to their first zero byte), and survives the goods
// record's WareRec.
//
// Input: u8 decoder (PLU answer, holding host's address), then the bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/FuzzSupport.h"
#include "core/vnError.h"
#include "core/vnWare.h"
#include "drivers/shtrih/ShtrihPluRecord.h"
#include "drivers/shtrih/vnScale_ShtrihPrint2.h"
#include "support/Exceptions.h"

using namespace vnkm;
using fuzz::Input;
using fuzz::Require;

namespace {

std::span<const uint8_t> Span(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

void Answer(const std::string& bytes) {
  TVNCustomWare ware;
  ware.Rec().PLU = 1;
  try {
    shtrih::DecodeAnswer(Span(bytes), ware);
  } catch (const EDriverError& e) {
    Require(e.ErrorCode() == DriverErrorCode(err::ReceiveError), "an answer refused with another error");
    Require(bytes.size() != shtrih::kAnswerSize, "an answer of the right size refused");
    return;
  }
  const TVNCustomWareRec& rec = ware.Rec();
  Require(rec.Name1.size() <= shtrih::kNameSize && rec.Name2.size() <= shtrih::kNameSize, "a name beyond its field");
  Require(rec.PackageType == 0 || rec.PackageType == 1, "a package type other than 0 or 1");
  // Item codes from 2^31 up have no goods-record value: they read back negative and go no further.
  if (rec.ItemCode < 0) return;
  const shtrih::Record again = shtrih::EncodeRecord(rec);
  const std::string numbers = bytes.substr(0, 4) + bytes.substr(60, 13);
  const std::string written =
      std::string(again.begin() + 2, again.begin() + 6) + std::string(again.begin() + 62, again.begin() + 75);
  std::string expected = numbers;
  expected[16] = static_cast<char>(static_cast<uint8_t>(expected[16]) & 0x80);  // only the package bit is kept
  Require(written == expected, "a record read back is written as other numbers");
  TBytes wareRec;
  WareRecToBytes(rec, wareRec);
  TVNCustomWareRec back;
  BytesToWareRec(wareRec, back);
  Require(back == rec, "a record read back does not survive the WareRec");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t which = in.U8() % 2;
  const std::string bytes = in.Rest();
  try {
    if (which == 0) {
      Answer(bytes);
    } else if (bytes.size() >= 7) {
      const std::string address = TShtrihPrint2::FormatHostAddress(Span(bytes));
      Require(address.size() >= 9 && address.size() <= 21, "an address of another length");
    }
  } catch (const Exception&) {
    // An outcome.
  }
  return 0;
}
