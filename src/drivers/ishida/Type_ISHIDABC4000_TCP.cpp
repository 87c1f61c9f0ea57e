#include "drivers/ishida/Type_ISHIDABC4000_TCP.h"

#include <array>

namespace vnkm {

const std::string& ISHIDADefaultField(int index) {
  static const std::array<std::string, kISHIDAPluFields + 1> defaults = [] {
    std::array<std::string, kISHIDAPluFields + 1> d{};
    for (int f : {2,  4,  6,  10, 11, 12, 18, 19, 24, 25, 29, 30, 31, 32, 36, 43, 46, 47, 48, 49, 51, 52,
                  53, 54, 55, 58, 59, 60, 61, 62, 67, 68, 70, 71, 72, 74, 76, 77, 79, 86, 87, 88, 89}) {
      d[f] = "0";
    }
    d[3] = "4";
    d[8] = "2";
    d[13] = "1000";
    d[57] = "1";
    return d;
  }();
  static const std::string none;
  return index >= 1 && index <= kISHIDAPluFields ? defaults[index] : none;
}

}  // namespace vnkm
