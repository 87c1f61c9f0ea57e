#pragma once
// The one check every driver makes before a number goes into a wire field: a value that does not
// fit is refused with the field's error before anything is sent, never cut, wrapped or clamped.

#include <cstdint>

namespace vnkm {

// Value unchanged when it lies in Lo..Hi; otherwise error ErrorNumber with its standard text
// (error 6 is raised as an illegal value, as the driver object raises it).
int64_t CheckField(int64_t value, int64_t lo, int64_t hi, int errorNumber);

// Value × Factor rounded to the nearest integer, exact halves to the even neighbour, when that
// lies in Lo..Hi. NaN, infinity and anything beyond the range are refused like CheckField
// refuses, before any conversion to an integer type. Lo and Hi must stay within ±2^53.
int64_t RoundToField(double value, double factor, int64_t lo, int64_t hi, int errorNumber);

// Nearest integer with exact halves to the even neighbour; X must be finite.
double RoundHalfEven(double x);

}  // namespace vnkm
