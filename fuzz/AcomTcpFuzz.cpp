// ACOM NETS over the memory TCP line: the sessions, the discarded stale bytes, the reconnects and
// the connections renewed after an exchange given up (common/DriverFuzz.h).

#include "common/DriverFuzz.h"

namespace {
constexpr int32_t kModels[] = {6};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vnkm::fuzz::RunDriver({kModels, 99, "127.0.0.1:5000"}, data, size);
}
