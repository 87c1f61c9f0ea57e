#pragma once
// The scale errors of the driver and the standard text of every error number.

#include <string>

#include "support/cuErrors.h"

namespace vnkm {

namespace err {
constexpr int BadPlu = 2001;
constexpr int ScaleNotReady = 2010;
constexpr int TransmitError = 2011;
constexpr int ReceiveError = 2012;
constexpr int PluOutOfRange = 2022;
constexpr int BadShelfLife = 2024;
constexpr int BadMessageNumber = 2026;
constexpr int BadPrice = 2028;
constexpr int BadItemCode = 2029;
constexpr int UnexpectedStatus = 2030;
constexpr int PrinterError = 2032;
constexpr int UnstableWeight = 2033;
constexpr int BadDate = 2034;
constexpr int BadTime = 2035;
constexpr int ScaleMemoryFull = 2036;
constexpr int WriteRestart = 2037;
constexpr int UnknownHardwareError = 2099;
constexpr int DriverSpecific = 2100;  // texts of the drivers' own
}  // namespace err

// The standard text of an error number (Windows-1251); empty when the number has none.
const std::string& ErrorText(int number);

// Raises error N with its standard text, and the detail in round brackets when one is given.
[[noreturn]] void RaiseError(int number);
[[noreturn]] void RaiseError(int number, const std::string& detail);

}  // namespace vnkm
