#include "drivers/DriverRange.h"

#include <cmath>

#include "core/vnError.h"

namespace vnkm {
namespace {

[[noreturn]] void Refuse(int errorNumber) {
  if (errorNumber == err::IllegalValue) RaiseIllegalValue(ErrorText(err::IllegalValue));
  RaiseError(errorNumber);
}

}  // namespace

int64_t CheckField(int64_t value, int64_t lo, int64_t hi, int errorNumber) {
  if (value < lo || value > hi) Refuse(errorNumber);
  return value;
}

double RoundHalfEven(double x) {
  double floor = std::floor(x);
  double rest = x - floor;
  if (rest > 0.5) return floor + 1;
  if (rest < 0.5) return floor;
  return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

int64_t RoundToField(double value, double factor, int64_t lo, int64_t hi, int errorNumber) {
  // A double on both builds: the Windows build does its arithmetic in SSE registers too (see the
  // top-level CMakeLists.txt), so 0.0025 × 1000 is 2.5 and rounds to even there as well.
  double scaled = value * factor;
  if (!std::isfinite(scaled)) Refuse(errorNumber);
  double rounded = RoundHalfEven(scaled);
  if (rounded < static_cast<double>(lo) || rounded > static_cast<double>(hi)) Refuse(errorNumber);
  return static_cast<int64_t>(rounded);
}

}  // namespace vnkm
