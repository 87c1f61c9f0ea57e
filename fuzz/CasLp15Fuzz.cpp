// CAS-LP v.1.5 over the memory serial device: both of its model rows, every operation, every
// reply the scale could give (common/DriverFuzz.h).

#include "common/DriverFuzz.h"

namespace {
constexpr int32_t kModels[] = {0, 1};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vnkm::fuzz::RunDriver({kModels, 1, ""}, data, size);
}
