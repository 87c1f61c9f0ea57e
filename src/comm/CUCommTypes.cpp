/*
 * Translates the host's port numbers and baud codes through fixed ranges and tables. The port
 * lookup that answers false also serves the one that raises. A baud code becomes an index, and
 * that index picks the bit rate in BaudRateValues, so both tables must keep the same order.
 */
#include "comm/CUCommTypes.h"

#include <array>

#include "platform/CodePage.h"
#include "support/cuErrors.h"

namespace vnkm {
namespace {

struct BaudCode {
  uint8_t index;
  int32_t code;
};

// The codes have gaps, so they cannot serve as indexes: code 7 gives index 6, which is 9600 in
// BaudRateValues, while code 6 has no entry and raises.
constexpr BaudCode kBaudCodeTable[kBaudRateCount] = {
    {0, 0},  {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},   {6, 7},   {7, 9},
    {8, 10}, {9, 12}, {10, 13}, {11, 14}, {12, 18}, {13, 19}, {14, 21},
};

// Being noreturn lets the lookups below end in it without a value to return.
[[noreturn]] void RaiseIllegal() { RaiseIllegalValue(CommonErrorText(err::IllegalValue)); }

}  // namespace

const uint32_t BaudRateValues[kBaudRateCount] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                                 19200, 38400, 56000, 57600, 115200, 128000, 256000};

const std::string& PortTypeName(TPortType type) {
  // Indexed by TPortType, so the order must follow the enumeration; static, so the returned
  // reference stays valid.
  static const std::array<std::string, 9> names = {
      "COM",
      "LPT",
      platform::Utf8ToCp1251("Клавиатура"),
      platform::Utf8ToCp1251("TCP/IP (клиент)"),
      platform::Utf8ToCp1251("TCP/IP (сервер)"),
      "USB",
      platform::Utf8ToCp1251("IRComm (клиент)"),
      platform::Utf8ToCp1251("IRComm (сервер)"),
      "UDP/IP",
  };
  static const std::string none;
  return type < names.size() ? names[type] : none;
}

bool PortNumberToPortType(int32_t n, TPortType& type) {
  type = ptCOM;
  if ((n >= 1 && n <= 32) || (n >= 1001 && n <= 1256)) return type = ptCOM, true;
  if (n >= 33 && n <= 64) return type = ptLPT, true;
  // 1257 to 999999 match no range and no case below, so they have no kind.
  if (n >= 1000000) return type = ptTCPServer, true;
  switch (n) {
    case 65: type = ptUSB; return true;
    case 99: type = ptTCPClient; return true;
    case 100: type = ptKeyboard; return true;
    case 101: type = ptTCPServer; return true;
    case 102: type = ptIRCommClient; return true;
    case 103: type = ptIRCommServer; return true;
    case 110: type = ptUDP; return true;
    default: return false;
  }
}

TPortType GetPortType(int32_t portNumber) {
  TPortType type;
  if (!PortNumberToPortType(portNumber, type)) RaiseIllegal();
  return type;
}

int32_t PortNumberToComIndex(int32_t n) {
  if (n >= 1 && n <= 32) return n;
  // 1001 gives 1 and 1256 gives 256, so COM1 to COM32 can be reached by two numbers each.
  if (n >= 1001 && n <= 1256) return n - 1000;
  return 0;
}

uint8_t BaudCodeToIndex(int32_t code) {
  for (const auto& entry : kBaudCodeTable) {
    if (entry.code == code) return entry.index;
  }
  RaiseIllegal();
}

int32_t IndexToBaudCode(int32_t index) {
  for (const auto& entry : kBaudCodeTable) {
    if (entry.index == static_cast<uint8_t>(index)) return entry.code;
  }
  RaiseIllegal();
}

}  // namespace vnkm
