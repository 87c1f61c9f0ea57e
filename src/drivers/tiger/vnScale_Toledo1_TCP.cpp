#include "drivers/tiger/vnScale_Toledo1_TCP.h"

namespace vnkm {

const TToledoVersion TToledo1_TCP::kVersion = {
    "TToledo1_TCP", 68, 29, 0, 5, 500, 0, 0,
};

std::unique_ptr<TVNScale> TToledo1_TCP::Create(TVN80* owner) { return std::make_unique<TToledo1_TCP>(owner); }

}  // namespace vnkm
