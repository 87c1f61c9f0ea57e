#pragma once
// The Tiger scales of version X.02 over Ethernet (model 9): a goods record of 100 bytes with two
// names; pauses of 250 ms before the answer to a special-offer price and of 1000 ms before the
// answer to a special-offer text.

#include "drivers/tiger/vnScale_ToledoCst.h"

namespace vnkm {

class TTOLEDO2_TCP : public TToledoCst {
 public:
  static const TToledoVersion kVersion;

  explicit TTOLEDO2_TCP(TVN80* owner) : TToledoCst(owner, kVersion) {}
  static std::unique_ptr<TVNScale> Create(TVN80* owner);

  void WriteWare(TVNCustomWare& ware) override { WriteWareOf(ware); }
  void WriteSpecialOffer() override { WriteSpecialOfferOf(); }
  void ClearPLU() override { ClearAllPLU(); }

  using TToledoCst::SendPLU;
  using TToledoCst::SendSpecialOfferPrice;
  using TToledoCst::SendSpecialOfferText;
};

}  // namespace vnkm
