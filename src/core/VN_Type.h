#pragma once
// The catalogue of the scale models the driver serves. The host's Model property is a row index;
// the driver object takes from the row the display name, the port kinds the PortNumber put
// accepts, and the parities a serial device may keep with their default.

#include <array>
#include <cstdint>
#include <string>

#include "comm/CUCommTypes.h"

namespace vnkm {

// Sets of small indexes: bit n stands for member n.
using TPortTypes = uint16_t;    // port types 0..15
using TBaudRateSet = uint16_t;  // baud-rate indexes 0..15
using TParities = uint8_t;      // parity indexes 0..7
using TStopBitsSet = uint8_t;   // stop-bit indexes 0..7
using TDataBitsSet = uint8_t;   // data-bit indexes 0..7

template <typename Set>
constexpr bool InSet(Set set, int member) {
  return member >= 0 && member < static_cast<int>(8 * sizeof(Set)) && ((set >> member) & 1) != 0;
}

// A currency amount: fixed point with four decimals, as 64-bit ten-thousandths.
using TCurrency = int64_t;

struct TModelInfo {
  bool Active;
  TPortTypes PortKinds;
  TBaudRateSet BaudRates;
  uint8_t DefaultBaudRate;
  int32_t DefaultPortNumber;
  TParities Parities;
  uint8_t DefaultParity;
  TStopBitsSet StopBitsSet;
  uint8_t DefaultStopBits;
  TDataBitsSet DataBitsSet;
  uint8_t DefaultDataBits;
  int32_t MaxPLU;
  int32_t MaxShelfLife;
  int32_t MaxGroupCode;
  int32_t MaxMessageNumber;
  double MaxTare;  // kilograms
  TCurrency MaxPrice;
  int32_t MaxItemCode;
  int32_t ExtraLimit1;
  int32_t ExtraLimit2;
  int32_t NameLength;
  std::string Name;  // Windows-1251
};

constexpr int kModelCount = 24;

// The rows 0..23; constant for the life of the process.
const std::array<TModelInfo, kModelCount>& ModelTable();
// Row Index of the table; an index outside 0..23 is error 6.
const TModelInfo& ModelInfo(int32_t index);

// The model number of a row, which is its index; an index outside 0..23 is error 6 (it would
// otherwise wrap to another model).
int32_t ModelNumber(int32_t index);
// The row of a model number; a number outside 0..23 is error 6.
int32_t ModelIndex(int32_t number);

// Whether the PortNumber put may give the model this kind of port.
bool ModelAcceptsPortType(int32_t index, TPortType type);
// The parity a serial device keeps with the model: its own when the model allows it, else the
// model's default.
uint8_t ModelParity(int32_t index, uint8_t parity);

}  // namespace vnkm
