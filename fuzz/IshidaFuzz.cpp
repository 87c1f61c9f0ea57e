// ISHIDA BC-4000 over the memory TCP line: frames of text entries, 20-byte results and read
// replies of PLU lines, a connection an attempt (common/DriverFuzz.h).

#include "common/DriverFuzz.h"

namespace {
constexpr int32_t kModels[] = {14};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vnkm::fuzz::RunDriver({kModels, 99, "127.0.0.1:7061"}, data, size);
}
