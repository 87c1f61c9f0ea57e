#pragma once
// Code-page conversion by fixed tables, the same on every locale and both builds. A character the
// target cannot hold becomes '?'.

#include <string>
#include <string_view>

namespace vnkm::platform {

std::u16string Cp1251ToUtf16(std::string_view text);
std::string Utf16ToCp1251(std::u16string_view text);

std::u16string Cp866ToUtf16(std::string_view text);
std::string Utf16ToCp866(std::u16string_view text);

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

std::string Cp1251ToUtf8(std::string_view text);
std::string Utf8ToCp1251(std::string_view text);

// ANSI (1251) to OEM (866) and back.
std::string Cp1251ToCp866(std::string_view text);
std::string Cp866ToCp1251(std::string_view text);

}  // namespace vnkm::platform
