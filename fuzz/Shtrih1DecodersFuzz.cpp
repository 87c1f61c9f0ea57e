// The first-generation Штрих-Принт reply decoders as plain functions over bytes of any length (a
// reply from its echo on, a UDP datagram, the holding host's six bytes): each either decodes or
// fails with a driver error or the driver's own failure; what decodes stays within its fields.
//
// Input: u8 decoder (weight, capacity, goods record, message lines, clear status, datagram,
// holding host), then the bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/FuzzSupport.h"
#include "core/vnWare.h"
#include "drivers/shtrih/vnScale_ShtrihPrint1.h"
#include "drivers/shtrih/vnScale_ShtrihPrint_UDP.h"
#include "support/Exceptions.h"

using namespace vnkm;
using fuzz::Input;
using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t which = in.U8() % 7;
  const std::string rest = in.Rest();
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
  try {
    switch (which) {
      case 0: {
        double w = 0, up = 0, tp = 0;
        TShtrihPrint1::DecodeWeight(bytes, w, up, tp);
        Require(bytes.size() >= TShtrihPrint1::kWeightLen, "a short weight reply decoded");
        Require(w >= -32.768 && w <= 32.767 && up >= 0 && tp >= 0, "a weight beyond its fields");
        break;
      }
      case 1:
        Require(TShtrihPrint1::DecodeCapacity(bytes) <= 0xFFFF, "a capacity beyond 16 bits");
        break;
      case 2: {
        TVNCustomWare ware;
        ware.Rec().PLU = 1;
        TShtrihPrint1::DecodeWare(bytes, ware);
        Require(bytes.size() >= TShtrihPrint1::kReadLen, "a short record decoded");
        Require(ware.Rec().PLU == 1, "the PLU changed by a read");
        break;
      }
      case 3:
        Require(TShtrihPrint1::DecodeLineCount(bytes) <= 255, "a line count beyond a byte");
        break;
      case 4:
        TShtrihPrint1::DecodeStatus(bytes);
        Require(bytes.size() >= TShtrihPrint1::kPollLen, "a short status decoded");
        break;
      case 5:
        Require(TShtrihPrint_UDP::CheckDatagram(bytes) + 2u == bytes.size(), "a datagram of another size taken");
        break;
      default:
        if (bytes.size() >= TShtrihPrint_UDP::kHeldSize) {
          const std::string address = TShtrihPrint_UDP::HeldAddress(bytes);
          Require(address.size() >= 9 && address.size() <= 21, "an address of another length");
        }
    }
  } catch (const Exception&) {
    // An outcome: a driver error or the driver's own failure.
  }
  return 0;
}
