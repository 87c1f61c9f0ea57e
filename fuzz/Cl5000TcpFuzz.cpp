// CL5000 over the memory TCP line: the attempts on new connections, replies read until whole, the
// connection kept through a batch (common/DriverFuzz.h).

#include "common/DriverFuzz.h"

namespace {
constexpr int32_t kModels[] = {12};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vnkm::fuzz::RunDriver({kModels, 99, "127.0.0.1:20304"}, data, size);
}
