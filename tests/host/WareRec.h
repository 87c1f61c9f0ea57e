#pragma once
// A host's own reading and writing of the WareRec byte array: the 21 typed values of one goods
// record, as a host program that knows only the automation interface has to build them. Written
// apart from the driver's codec on purpose, so that the two check each other.

#include <cstdint>
#include <string>
#include <vector>

namespace vnkm::host {

// Texts in UTF-8, as the host has them.
struct Goods {
  int32_t Model = 0;
  int32_t PLU = 0;
  int32_t PackageType = 0;
  int32_t ShelfLife = 0;
  int32_t GroupCode = 0;
  int32_t MessageNumber = 0;
  int32_t ItemCode = 0;
  double Tare = 0;
  double Price = 0;
  std::string Name1;
  std::string Name2;
  int32_t LabelFont = 0;
  bool DeletePLU = false;
  int32_t ExtraCode = 0;
  std::string ExtraText;
  int32_t BarcodeType = 0;
  std::string LongText;
  double SpecialOfferPrice = 0;
  bool OptionFlag1 = false;
  bool OptionFlag2 = false;
  int32_t KeyPrefix = 0;
};

std::vector<uint8_t> EncodeGoods(const Goods& goods);
// False, with why, when the bytes are not a whole record.
bool DecodeGoods(const std::vector<uint8_t>& bytes, Goods& goods, std::string& why);

}  // namespace vnkm::host
