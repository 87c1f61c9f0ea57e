// BIZERBA BC II over the memory TCP line: a connection a request, and the tagged replies read
// until their QUIT field (common/DriverFuzz.h).

#include "common/DriverFuzz.h"

namespace {
constexpr int32_t kModels[] = {19};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vnkm::fuzz::RunDriver({kModels, 99, "127.0.0.1:1001"}, data, size);
}
