// CAS-LP v.1.6 over the memory TCP line: the kept connection, its reconnections and the stale
// bytes it discards (common/DriverFuzz.h).

#include "common/DriverFuzz.h"

namespace {
constexpr int32_t kModels[] = {4};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vnkm::fuzz::RunDriver({kModels, 99, "127.0.0.1:5001"}, data, size);
}
