// The model-to-class table: the one place that knows every driver.

#include "core/VNObject.h"
#include "drivers/acom/vnScale_ACOM_NETS.h"
#include "drivers/acom/vnScale_ACOM_NETS_TCP.h"
#include "drivers/aclas/vnScale_Aclas_TCP.h"
#include "drivers/bizerba/vnScale_BIZERBA_TCP.h"
#include "drivers/caslp15/vnScale_CASLP15.h"
#include "drivers/cl5000/vnScale_CASCL5000_RS.h"
#include "drivers/cl5000/vnScale_CASCL5000_TCP.h"
#include "drivers/caslp16/vnScale_CASLP16_RS.h"
#include "drivers/caslp16/vnScale_CASLP16_TCP.h"
#include "drivers/dibal/vnScale_DIBAL_TCP.h"
#include "drivers/cl5000j/vnScale_CASCL5000J_RS.h"
#include "drivers/cl5000j/vnScale_CASCL5000J_TCP.h"
#include "drivers/digi/vnScale_DIGI300_TCP.h"
#include "drivers/ishida/vnScale_ISHIDABC4000_TCP.h"
#include "drivers/massak/vnScale_MassaK.h"
#include "drivers/shtrih/vnScale_ShtrihPrint2_RS.h"
#include "drivers/shtrih/vnScale_ShtrihPrint_RS.h"
#include "drivers/shtrih/vnScale_ShtrihPrint_UDP.h"
#include "drivers/shtrih/vnScale_ShtrihPrint2_UDP.h"
#include "drivers/tiger/vnScale_TOLEDO2_TCP.h"
#include "drivers/tiger/vnScale_Toledo1_TCP.h"
#include "drivers/vpm/vnScale_MassaK_VPM_RS.h"
#include "drivers/vpm/vnScale_MassaK_VPM_TCP.h"

namespace vnkm {
namespace {

// Until a model's own driver is written, its rows get the base class.
std::unique_ptr<TVNScale> MakeBaseScale(TVN80* owner) { return std::make_unique<TVNScale>(owner, "TVNScale"); }

}  // namespace

// The table is built on the first call and the same object is returned by reference ever after;
// initialization of a function-local static is thread-safe. Only the addresses of the creating
// functions are stored, so building the table creates no scale object.
const TScaleClasses& ScaleClasses() {
  static const TScaleClasses classes = [] {
    TScaleClasses table;
    // This has to come before the assignments, since it overwrites every slot. A slot without a
    // line of its own below keeps the base class, so no entry is left unset.
    table.fill(&MakeBaseScale);
    // Models 0 and 1 share one class.
    table[0] = &TCASLP15::Create;
    table[1] = &TCASLP15::Create;
    table[2] = &TCASLP16_RS::Create;
    table[3] = &TMASSAK::Create;
    table[4] = &TCASLP16_TCP::Create;
    table[5] = &TDIGI300_TCP::Create;
    table[8] = &TToledo1_TCP::Create;
    table[9] = &TTOLEDO2_TCP::Create;
    table[14] = &TISHIDABC4000_TCP::Create;
    table[19] = &TBIZERBA_TCP::Create;
    // The rows are not in numeric order, which does no harm because each index from 0 to 23 is
    // assigned exactly once. When adding a row, search the whole list for its number first: a
    // second line for the same index would silently replace the earlier one.
    table[6] = &TACOM_TCP::Create;
    table[7] = &TACOM_RS::Create;
    table[10] = &TShtrihPrint_RS::Create;
    table[11] = &TShtrihPrint_UDP::Create;
    table[21] = &TShtrihPrint2_RS::Create;
    table[22] = &TShtrihPrint2_UDP::Create;
    table[20] = &TDIBAL_TCP::Create;
    table[23] = &TAclas_UDP::Create;
    // The index alone ties a model to its class. All entries have the same function type, so two
    // swapped numbers still compile and would create the wrong driver.
    table[17] = &TCASCL5000J_TCP::Create;
    table[18] = &TCASCL5000J_RS::Create;
    table[12] = &TCASCL5000_TCP::Create;
    table[13] = &TCASCL5000_RS::Create;
    table[15] = &TMASSAK_VPM_RS::Create;
    table[16] = &TMASSAK_VPM_TCP::Create;
    return table;
  }();
  return classes;
}

}  // namespace vnkm
