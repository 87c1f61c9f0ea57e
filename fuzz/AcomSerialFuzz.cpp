// ACOM NETS over the memory serial device: the handshake's tries, the attempts and the read's
// recovery (common/DriverFuzz.h).

#include "common/DriverFuzz.h"

namespace {
constexpr int32_t kModels[] = {7};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vnkm::fuzz::RunDriver({kModels, 1, ""}, data, size);
}
