/*
 * Holds the text that each field of a PLU line starts with: literals laid out at compile time,
 * copied into strings on the first call so that later calls just return a reference.
 */
#include "drivers/ishida/Type_ISHIDABC4000_TCP.h"

#include <array>

namespace vnkm {
namespace {

constexpr std::array<const char*, kISHIDAPluFields + 1> kTexts = [] {
  std::array<const char*, kISHIDAPluFields + 1> t{};
  // Slots start as null pointers, from which no std::string can be built.
  for (auto& text : t) text = "";
  for (int f : {2,  4,  6,  10, 11, 12, 18, 19, 24, 25, 29, 30, 31, 32, 36, 43, 46, 47, 48, 49, 51, 52,
                53, 54, 55, 58, 59, 60, 61, 62, 67, 68, 70, 71, 72, 74, 76, 77, 79, 86, 87, 88, 89}) {
    t[f] = "0";
  }
  t[3] = "4";
  t[8] = "2";
  t[13] = "1000";
  t[57] = "1";
  return t;
}();

}  // namespace

const std::string& ISHIDADefaultField(int index) {
  static const std::array<std::string, kISHIDAPluFields + 1> defaults = [] {
    std::array<std::string, kISHIDAPluFields + 1> d;
    for (size_t i = 0; i < d.size(); ++i) d[i] = std::string(kTexts[i]);
    return d;
  }();
  // Slot 0 holds the empty text, so a bad index still gets a valid reference.
  return index >= 1 && index <= kISHIDAPluFields ? defaults[static_cast<size_t>(index)] : defaults[0];
}

}  // namespace vnkm
