#pragma once
// What the first-generation Штрих-Принт drivers take from their model's tables: the access password
// that follows the command byte, and the driver error of a reply's error byte.

#include <cstddef>
#include <cstdint>

namespace vnkm::shtrih1 {

// The four password bytes into buf (the bytes right after the command byte); returns 4.
size_t GetPassword(uint8_t* buf);

// The driver error number of a device error code: 0 for code 0, 2099 for a code the table lacks.
int DeviceErrorNumber(uint8_t code);

// Nothing for 0; a listed code: its error with the scale's text in round brackets right after the
// error's own text; any other code: error 2099 with its text alone.
void RaiseDeviceError(uint8_t code);

}  // namespace vnkm::shtrih1
