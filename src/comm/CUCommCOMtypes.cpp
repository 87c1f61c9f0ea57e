#include "comm/CUCommCOMtypes.h"

#include "support/cuErrors.h"

namespace vnkm {

const uint8_t ParityValues[5] = {0, 1, 2, 3, 4};
const uint8_t StopBitsValues[3] = {0, 1, 2};
const uint8_t DataBitsValues[5] = {4, 5, 6, 7, 8};

const uint32_t OptionMasks[kOptionCount] = {
    0x0002,  // parity check
    0x0040,  // DSR sensitivity
    0x0080,  // transmit on after XOFF
    0x0400,  // error character
    0x0800,  // null strip
    0x1004,  // CTS flow and RTS enabled
    0x0018,  // DSR flow and DTR enabled
    0x0100,  // XON/XOFF on output
    0x1000,  // RTS enabled
    0x0010,  // DTR enabled
};

const uint32_t EventMasks[kEventTypeCount] = {0x40, 0x08, 0x10, 0x80, 0x100, 0x20, 0x01, 0x02, 0x04};

uint32_t EventTypesToMask(TCommDeviceCOMEventTypes events) {
  uint32_t mask = 0;
  for (int e = 0; e < kEventTypeCount; ++e) {
    if (events & SetOf(e)) mask |= EventMasks[e];
  }
  return mask;
}

void RaiseCommError(const std::string& message) { RaiseDriverError(message, DriverErrorCode(err::PortUnavailable)); }

}  // namespace vnkm
