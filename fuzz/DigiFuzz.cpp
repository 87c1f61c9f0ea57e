// DIGI SM over the memory TCP line: a connection a request, the batch's and report's kept one,
// and the replies in BCD with their length fields (common/DriverFuzz.h).

#include "common/DriverFuzz.h"

namespace {
constexpr int32_t kModels[] = {5};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vnkm::fuzz::RunDriver({kModels, 99, "127.0.0.1:2001"}, data, size);
}
