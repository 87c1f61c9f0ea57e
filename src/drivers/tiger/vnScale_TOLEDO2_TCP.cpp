#include "drivers/tiger/vnScale_TOLEDO2_TCP.h"

namespace vnkm {

const TToledoVersion TTOLEDO2_TCP::kVersion = {
    "TTOLEDO2_TCP", 100, 30, 31, 0, 0, 250, 1000,
};

std::unique_ptr<TVNScale> TTOLEDO2_TCP::Create(TVN80* owner) { return std::make_unique<TTOLEDO2_TCP>(owner); }

}  // namespace vnkm
