/*
 * Fixes the record layout and pauses that the shared encoder and sender use for this version.
 */
#include "drivers/tiger/vnScale_Toledo1_TCP.h"

namespace vnkm {

// One name puts the price at 4 + 13 + 29 = 46; the last 22 bytes end at 68.
const TToledoVersion TToledo1_TCP::kVersion = {
    .ClassName = "TToledo1_TCP",
    .PluSize = 68,
    .Name1Width = 29,
    .Name2Width = 0,
    .Mark = 5,
    .PluPauseMs = 500,
    .OfferPricePauseMs = 0,
    .OfferTextPauseMs = 0,
};

std::unique_ptr<TVNScale> TToledo1_TCP::Create(TVN80* owner) { return std::make_unique<TToledo1_TCP>(owner); }

}  // namespace vnkm
