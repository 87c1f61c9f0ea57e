#pragma once
// Port kinds and baud codes: how the host's port number and baud code become device settings.

#include <cstdint>
#include <string>

namespace vnkm {

enum TPortType : uint8_t {
  ptCOM = 0,
  ptLPT = 1,
  ptKeyboard = 2,
  ptTCPClient = 3,
  ptTCPServer = 4,
  ptUSB = 5,
  ptIRCommClient = 6,
  ptIRCommServer = 7,
  ptUDP = 8,
};

enum TFlowControl : uint8_t { fcNone, fcCTS, fcSoftware };

// The name of a port kind (Windows-1251).
const std::string& PortTypeName(TPortType type);

// The kind of a host port number; a number without one is error 6.
TPortType GetPortType(int32_t portNumber);
// False (and ptCOM) for a number without a kind.
bool PortNumberToPortType(int32_t portNumber, TPortType& portType);
// 1..32 and 1001..1256 are COM ports; their COM number, 0 for any other number.
int32_t PortNumberToComIndex(int32_t portNumber);

constexpr int kBaudRateCount = 15;
// The bit rate of each rate index.
extern const uint32_t BaudRateValues[kBaudRateCount];
// The host's public baud code to the rate index, and back; codes and indexes outside the table
// are error 6.
uint8_t BaudCodeToIndex(int32_t code);
int32_t IndexToBaudCode(int32_t index);

}  // namespace vnkm
