// МАССА-К over the memory serial device: every operation, every reply the scales on the line
// could give (common/DriverFuzz.h).

#include "common/DriverFuzz.h"

namespace {
constexpr int32_t kModels[] = {3};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vnkm::fuzz::RunDriver({kModels, 1, ""}, data, size);
}
