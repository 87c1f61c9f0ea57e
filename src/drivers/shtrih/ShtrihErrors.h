#pragma once
// The error codes that a Штрих-Принт scale answers in the error byte of its replies, with their
// texts. Both protocol generations put these texts into their device errors.

#include <cstdint>
#include <span>
#include <string>

namespace vnkm::shtrih {

struct TErrorInfo {
  uint8_t Code;
  const char* Text;  // UTF-8 in the source; ShtrihErrorText gives Windows-1251
};

// Ascending by code.
std::span<const TErrorInfo> ShtrihErrorTable();

// 0: empty; a code of the table: its text; any other: "Неизвестный код ошибки весов".
std::string ShtrihErrorText(uint8_t code);

}  // namespace vnkm::shtrih
