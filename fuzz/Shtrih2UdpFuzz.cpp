// The second-generation Штрих-Принт driver over the memory UDP line: replies of any shape, the
// holding host's address, the attempts on new sockets (common/DriverFuzz.h).

#include "common/DriverFuzz.h"

namespace {
constexpr int32_t kModels[] = {22};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vnkm::fuzz::RunDriver({kModels, 99, "10.0.0.5:1111"}, data, size);
}
