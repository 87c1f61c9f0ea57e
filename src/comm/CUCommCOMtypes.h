#pragma once
// Value tables of the serial line and the error of a port that cannot be used.

#include <cstdint>
#include <string>

namespace vnkm {

// Indexes the device stores -> values of the line settings.
extern const uint8_t ParityValues[5];    // none, odd, even, mark, space
extern const uint8_t StopBitsValues[3];  // one, one and a half, two
extern const uint8_t DataBitsValues[5];  // 4..8 bits

enum TCommDeviceCOMOption : uint8_t {
  coParityCheck,
  coDsrSensitivity,
  coIgnoreXOff,
  coErrorChar,
  coNullStrip,
  coCTS,
  coDSR,
  coSoftware,
  coRTSControl,
  coDTRControl,
};
constexpr int kOptionCount = 10;
// The line-setting flag bits of each option, applied in this order (they overlap).
extern const uint32_t OptionMasks[kOptionCount];

enum TCommDeviceCOMEventType : uint8_t {
  evBreak,
  evCts,
  evDsr,
  evError,
  evRing,
  evRlsd,
  evRxChar,
  evRxFlag,
  evTxEmpty,
};
constexpr int kEventTypeCount = 9;
extern const uint32_t EventMasks[kEventTypeCount];

// Sets of the enumerations above: bit n stands for member n.
using TCommDeviceCOMOptions = uint16_t;
using TCommDeviceCOMEventTypes = uint16_t;
constexpr uint16_t SetOf(int member) { return static_cast<uint16_t>(1u << member); }
constexpr TCommDeviceCOMEventTypes kAllEventTypes = (1u << kEventTypeCount) - 1;

uint32_t EventTypesToMask(TCommDeviceCOMEventTypes events);

// Error 3 with the caller's text.
[[noreturn]] void RaiseCommError(const std::string& message);

}  // namespace vnkm
