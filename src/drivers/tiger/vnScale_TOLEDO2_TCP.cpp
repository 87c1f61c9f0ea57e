/*
 * Fixes the record layout and pauses that the shared encoder and sender use for this version.
 */
#include "drivers/tiger/vnScale_TOLEDO2_TCP.h"

namespace vnkm {

// Both names put the price at 4 + 13 + 30 + 31 = 78; the last 22 bytes end at 100.
const TToledoVersion TTOLEDO2_TCP::kVersion = {
    .ClassName = "TTOLEDO2_TCP",
    .PluSize = 100,
    .Name1Width = 30,
    .Name2Width = 31,
    .Mark = 0,
    .PluPauseMs = 0,
    .OfferPricePauseMs = 250,
    .OfferTextPauseMs = 1000,
};

std::unique_ptr<TVNScale> TTOLEDO2_TCP::Create(TVN80* owner) { return std::make_unique<TTOLEDO2_TCP>(owner); }

}  // namespace vnkm
