#pragma once
// The Tiger scales of version X.01 over Ethernet (model 8): a goods record of 68 bytes with one
// name; a pause of 500 ms before the answer to each goods record.

#include "drivers/tiger/vnScale_ToledoCst.h"

namespace vnkm {

class TToledo1_TCP : public TToledoCst {
 public:
  static const TToledoVersion kVersion;

  explicit TToledo1_TCP(TVN80* owner) : TToledoCst(owner, kVersion) {}
  static std::unique_ptr<TVNScale> Create(TVN80* owner);

  void WriteWare(TVNCustomWare& ware) override { WriteWareOf(ware); }
  void WriteSpecialOffer() override { WriteSpecialOfferOf(); }
  void ClearPLU() override { ClearAllPLU(); }

  using TToledoCst::SendPLU;
  using TToledoCst::SendSpecialOfferPrice;
  using TToledoCst::SendSpecialOfferText;
};

}  // namespace vnkm
