/*
 * Converts text fields between Windows-1251 and OEM 866, doing the cutting, padding and trimming
 * on the Windows-1251 side.
 */
#include "drivers/DriverOemText.h"

#include <algorithm>

#include "platform/CodePage.h"

namespace vnkm {

std::string ToOemField(const std::string& text, size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, ' ');
  return platform::Cp1251ToCp866(field);
}

std::string FromOemField(std::span<const uint8_t> field) {
  std::string text = platform::Cp866ToCp1251(std::string(field.begin(), field.end()));
  // The cast matters where char is signed: Cyrillic letters lie above 127 and would otherwise
  // compare as negative and be trimmed.
  auto shown = [](char c) { return static_cast<uint8_t>(c) > 32; };
  auto first = std::find_if(text.begin(), text.end(), shown);
  auto last = std::find_if(text.rbegin(), text.rend(), shown).base();
  // In an all-blank field first is the end and last the beginning, so the empty string is
  // returned.
  return first < last ? std::string(first, last) : std::string();
}

}  // namespace vnkm
