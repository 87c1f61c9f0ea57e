// What the two vendor-library drivers make of a host's goods record and address before anything
// reaches the library: the DIBAL item either is refused with a driver error or holds only what
// fits its record; an Aclas goods line always has its fifteen columns on one line, whatever the
// texts hold; an Aclas address is taken only as four numbers 0..255 and reads back as the same.
//
// Input: i32 PLU, item code, group, shelf life, package type, message number, barcode type;
// u64 bit patterns of the price and the tare; u8 option flag; Block8 name 1, name 2; Block16
// long text; the rest an address text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/FuzzSupport.h"
#include "core/vnWare.h"
#include "drivers/aclas/vnScale_Aclas_TCP.h"
#include "drivers/dibal/vnScale_DIBAL_TCP.h"
#include "support/cuErrors.h"

using namespace vnkm;
using fuzz::Input;
using fuzz::Require;

namespace {

double Double(uint64_t bits) {
  double d;
  static_assert(sizeof d == sizeof bits);
  __builtin_memcpy(&d, &bits, sizeof d);
  return d;
}

void Dibal(const TVNCustomWareRec& rec) {
  TDibalItem2 item;
  TDIBAL_TCP::ItemTexts texts;
  try {
    TDIBAL_TCP::BuildItem(rec, item, texts);
  } catch (const EDriverError&) {
    return;
  }
  Require(item.Tag == 'A' && item.PLU >= 0 && item.PLU <= 999 && item.PLU == rec.PLU, "a PLU that does not fit");
  Require(item.PriceInt == static_cast<int64_t>(std::trunc(rec.Price)), "a price whose integer part was wrapped");
  Require(std::string(item.Name1).size() <= 20 && std::string(item.Name2).size() <= 20, "a name past 20");
  const std::string longText = item.LongText;
  Require(!longText.empty() && longText.size() <= 1024 && longText.back() == '\x1B', "a long text without its ESC");
  const std::string life = item.ShelfLife1;
  Require(life == item.ShelfLife2, "two shelf-life texts that differ");
  const bool days = !life.empty() && life.size() <= 3 && life.find_first_not_of("0123456789") == std::string::npos;
  const bool date = life.size() == 8 && life[2] == '/' && life[5] == '/';
  Require(days || date, "a shelf-life text of another form");
}

void Aclas(const TVNCustomWareRec& rec, const std::string& address) {
  std::string line;
  try {
    line = TAclas_UDP::FormatPLULine(rec, ",");
  } catch (const EDriverError&) {
    Require(!std::isfinite(rec.Price) || !std::isfinite(rec.Tare), "a finite record refused");
    line.clear();
  }
  if (!line.empty()) {
    size_t tabs = 0;
    for (char c : line) {
      tabs += c == '\t';
      Require(c != '\r' && c != '\n', "a goods line broken in two");
    }
    Require(tabs == 14, "a goods line with another number of columns");
  }
  const std::string text = TAclas_UDP::FieldText(rec.LongText);
  Require(text.find_first_of("\t\r\n") == std::string::npos, "a text field with a separator in it");
  if (auto value = TAclas_UDP::IPToAddr(address)) {
    const std::string again = std::to_string(*value >> 24) + "." + std::to_string((*value >> 16) & 255) + "." +
                              std::to_string((*value >> 8) & 255) + "." + std::to_string(*value & 255);
    Require(TAclas_UDP::IPToAddr(again) == value, "an address that reads back otherwise");
    Require(address.find_first_not_of("0123456789.") == std::string::npos, "an address with other characters");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  TVNCustomWareRec rec;
  rec.PLU = in.I32();
  rec.ItemCode = in.I32();
  rec.GroupCode = in.I32();
  rec.ShelfLife = in.I32();
  rec.PackageType = in.I32();
  rec.MessageNumber = in.I32();
  rec.BarcodeType = in.I32();
  rec.Price = Double(in.U64());
  rec.Tare = Double(in.U64());
  rec.OptionFlag2 = in.U8() & 1 ? -1 : 0;
  rec.Name1 = in.Block8();
  rec.Name2 = in.Block8();
  rec.LongText = in.Block16();
  const std::string address = in.Rest();
  Dibal(rec);
  Aclas(rec, address);
  return 0;
}
