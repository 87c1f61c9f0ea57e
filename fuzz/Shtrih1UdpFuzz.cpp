// The first-generation Штрих-Принт driver over the memory UDP line: replies of any shape and
// size, the 03h start that wants an answer, the holding host's address, the tries on new sockets
// (common/DriverFuzz.h).

#include "common/DriverFuzz.h"

namespace {
constexpr int32_t kModels[] = {11};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return vnkm::fuzz::RunDriver({kModels, 99, "10.0.0.5:1111"}, data, size);
}
