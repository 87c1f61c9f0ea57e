// CAS-LP v.1.6 over the memory serial device (common/DriverFuzz.h).

#include "common/DriverFuzz.h"

namespace {
constexpr int32_t kModels[] = {2};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vnkm::fuzz::RunDriver({kModels, 1, ""}, data, size);
}
