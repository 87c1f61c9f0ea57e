// The second-generation Штрих-Принт driver over the memory serial device: the frame's
// acknowledgement, the reply's recovery with ENQ, the attempts, the clear's polling
// (common/DriverFuzz.h).

#include "common/DriverFuzz.h"

namespace {
constexpr int32_t kModels[] = {21};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vnkm::fuzz::RunDriver({kModels, 1, ""}, data, size);
}
