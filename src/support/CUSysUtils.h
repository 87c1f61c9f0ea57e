#pragma once
// The module version text and the conversions between byte buffers and byte-array VARIANTs
// (one dimension of VT_UI1, the form the WareRec property travels in).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Module.h"
#include "platform/OleAuto.h"

namespace vnkm {

using TBytes = std::vector<uint8_t>;

// major.minor.release.build of the module's file version; "0.0.0.0" without one.
std::string ModuleVersionString(platform::ModuleHandle module);

// True for an empty VARIANT and a byte array (also through a reference); raises Exception
// "Недопустимый формат данных" for anything else.
bool CheckByteArray(const VARIANT& v);

// count < 1: v becomes empty; otherwise a new byte array 0..count-1 with the first count bytes.
// Whatever v held before is released. A count beyond buf raises Exception "Неверный формат данных".
void BytesToVariant(const TBytes& buf, VARIANT& v, int count);
void BytesToVariant(const uint8_t* buf, VARIANT& v, int count);

// 0 for an empty VARIANT, else the element count of the byte array (after CheckByteArray).
int VariantByteCount(const VARIANT& v);

// buf becomes the count bytes of v; count must be VariantByteCount(v), else Exception
// "Неверный формат данных".
void VariantToBytes(TBytes& buf, const VARIANT& v, int count);

}  // namespace vnkm
