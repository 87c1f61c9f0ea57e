// CAS CL5000J over the memory TCP line: the connection of each operation, the reconnect of a
// transfer that drops, and the replies' length fields (common/DriverFuzz.h).

#include "common/DriverFuzz.h"

namespace {
constexpr int32_t kModels[] = {17};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vnkm::fuzz::RunDriver({kModels, 99, "127.0.0.1:20304"}, data, size);
}
