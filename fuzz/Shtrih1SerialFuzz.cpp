// The first-generation Штрих-Принт driver over the memory serial device: the frame's handshake,
// the reply's recovery with ENQ, the tries, the status rounds (common/DriverFuzz.h).

#include "common/DriverFuzz.h"

namespace {
constexpr int32_t kModels[] = {10};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vnkm::fuzz::RunDriver({kModels, 1, ""}, data, size);
}
