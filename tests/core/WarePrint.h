/*
 * Writes a TVNCustomWareRec as one line of named values for GoogleTest's failure messages.
 */
#pragma once
// Test failures show a goods record's fields rather than its raw memory.

#include <gtest/gtest.h>

#include <ostream>

#include "core/vnWare.h"

namespace vnkm {

// GoogleTest finds this overload through the record's namespace, so it must stay in vnkm.
// PrintToString quotes the texts, which makes empty ones visible. LongText shows only its size:
// records differing just in its bytes print alike.
inline void PrintTo(const TVNCustomWareRec& r, std::ostream* os) {
  *os << "{Model " << r.Model << ", PLU " << r.PLU << ", PackageType " << r.PackageType << ", ShelfLife "
      << r.ShelfLife << ", GroupCode " << r.GroupCode << ", MessageNumber " << r.MessageNumber << ", ItemCode "
      << r.ItemCode << ", Tare " << r.Tare << ", Price " << r.Price << ", Name1 " << testing::PrintToString(r.Name1)
      << ", Name2 " << testing::PrintToString(r.Name2) << ", LabelFont " << r.LabelFont << ", DeletePLU "
      << r.DeletePLU << ", ExtraCode " << r.ExtraCode << ", ExtraText " << testing::PrintToString(r.ExtraText)
      << ", BarcodeType " << r.BarcodeType << ", LongText " << r.LongText.size() << " bytes, SpecialOfferPrice "
      << r.SpecialOfferPrice << ", OptionFlag1 " << r.OptionFlag1 << ", OptionFlag2 " << r.OptionFlag2
      << ", KeyPrefix " << r.KeyPrefix << "}";
}

}  // namespace vnkm
