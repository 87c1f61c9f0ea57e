// The METTLER TOLEDO Tiger drivers (X.01 and X.02) over the memory TCP line: the one-byte answer
// to each frame, the stale bytes dropped before a frame, and the connections given up and made
// again (common/DriverFuzz.h).

#include "common/DriverFuzz.h"

namespace {
constexpr int32_t kModels[] = {8, 9};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vnkm::fuzz::RunDriver({kModels, 99, "127.0.0.1:3001"}, data, size);
}
