#pragma once
// Fixed-width text fields in the OEM code page, as the serial scales keep their names and lines.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vnkm {

// A Windows-1251 text cut to width or blank-padded on the right to it, in OEM 866.
std::string ToOemField(const std::string& text, size_t width);

// An OEM 866 field as Windows-1251 text, with blanks and control codes (up to 32) trimmed at
// both ends.
std::string FromOemField(std::span<const uint8_t> field);

}  // namespace vnkm
