/*
 * Supplies the access password for a command and turns the error byte of a reply into a driver
 * error, whose number comes from the ranges below and whose text comes from the shared error
 * table.
 */
#include "drivers/shtrih/ShtrihPrint1Tables.h"

#include <algorithm>
#include <string>

#include "core/vnError.h"
#include "drivers/shtrih/ShtrihErrors.h"
#include "drivers/shtrih/ShtrihSettings.h"

namespace vnkm::shtrih1 {

size_t GetPassword(uint8_t* buf) {
  const std::string password = shtrih::AccessPassword();
  // The caller must leave room for four bytes in buf. AccessPassword returns exactly four
  // characters or raises, so the copy stays inside the string.
  std::copy_n(password.begin(), shtrih::kPasswordSize, buf);
  return shtrih::kPasswordSize;
}

int DeviceErrorNumber(uint8_t c) {
  if (c == 0) return 0;
  if ((c >= 1 && c <= 6) || c == 9 || (c >= 15 && c <= 20) || c == 115) return err::PrinterError;
  if ((c >= 100 && c <= 114) || (c >= 120 && c <= 129) || c == 133 || c == 134 || c == 136 || c == 141 ||
      c == 142 || (c >= 145 && c <= 149) || (c >= 161 && c <= 164) || c == 167 || c == 170)
    return err::IllegalValue;
  switch (c) {
    case 130: return err::BadItemCode;
    case 131: return err::BadPrice;
    case 132: return err::BadShelfLife;
    case 135: return err::BadMessageNumber;
    case 139:
    case 140: return err::BadPlu;
    case 152: return err::UnstableWeight;
    default: return err::UnknownHardwareError;
  }
}

void RaiseDeviceError(uint8_t code) {
  if (code == 0) return;
  const int number = DeviceErrorNumber(code);
  const auto table = shtrih::ShtrihErrorTable();
  const bool listed = std::any_of(table.begin(), table.end(), [code](const shtrih::TErrorInfo& e) { return e.Code == code; });
  // The table decides before the number does: an unlisted code raises 2099 even where the ranges
  // above give it another number.
  if (!listed) RaiseError(err::UnknownHardwareError);
  RaiseDriverError(ErrorText(number) + "(" + shtrih::ShtrihErrorText(code) + ")", DriverErrorCode(number));
}

}  // namespace vnkm::shtrih1
