// The posix build's automation values. Layout and results follow what callers of oleaut32 rely
// on; objects (VT_UNKNOWN, VT_DISPATCH) are not carried, since nothing here knows their interface.

#include "platform/OleAuto.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Feature bits of a SAFEARRAY with their Windows values. Callers may build descriptors themselves
// and set these bits, so the numbers are part of the interface.
constexpr USHORT kFadfAuto = 0x0001;
constexpr USHORT kFadfStatic = 0x0002;
constexpr USHORT kFadfEmbedded = 0x0004;
constexpr USHORT kFadfBstr = 0x0100;
constexpr USHORT kFadfUnknown = 0x0200;
constexpr USHORT kFadfDispatch = 0x0400;
constexpr USHORT kFadfVariant = 0x0800;
// Memory of such arrays belongs to whoever built them.
constexpr USHORT kFadfNotOwned = kFadfAuto | kFadfStatic | kFadfEmbedded;

// As on Windows, 16 bytes precede the descriptor; the element type sits in the last four.
constexpr size_t kPrefix = 16;
// 16 - 4 = 12, so the type lies directly before the descriptor.
constexpr size_t kVartypeOffset = kPrefix - sizeof(uint32_t);

// Keeps element counts and byte offsets within LONG on both builds.
constexpr uint64_t kMaxArrayBytes = std::numeric_limits<LONG>::max();
// SafeArrayAccessData refuses further locks once the count has reached this.
constexpr uint32_t kMaxLocks = 0xFFFF;

// BSTR: the byte length before the characters.
constexpr size_t kBstrHeader = sizeof(uint32_t);
// Leaves room for the header and the terminator, and keeps the byte length within the 32 bits that
// store it.
constexpr UINT kMaxBstrLength = (std::numeric_limits<uint32_t>::max() - 16) / sizeof(OLECHAR);

// The bounds follow the descriptor; reached through a pointer rather than the one-element array.
SAFEARRAYBOUND* Bounds(SAFEARRAY* array) { return array->rgsabound; }

// The start of the allocation, which is what free must get. It holds only for descriptors that
// have the prefix, as those from AllocDescriptor do.
char* DescriptorBlock(SAFEARRAY* array) { return reinterpret_cast<char*>(array) - kPrefix; }

// Zero makes SafeArrayCreate refuse the type. Decimals, objects and types carrying VT_ARRAY or
// VT_BYREF all end there.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
      return 8;
    case VT_BSTR:
      return sizeof(BSTR);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;  // not an element type of this layer
  }
}

// Product of the element counts of all dimensions; false when it would not fit.
bool ElementCount(SAFEARRAY* array, uint64_t& count) {
  count = 1;
  for (USHORT i = 0; i < array->cDims; ++i) {
    // Testing after each factor keeps the product from wrapping: the count so far is below 2^31
    // and the next factor below 2^32, so 64 bits suffice. Two dimensions of 65536 give 2^32 and
    // are refused.
    count *= Bounds(array)[i].cElements;
    if (count > kMaxArrayBytes) return false;
  }
  return true;
}

bool DataBytes(SAFEARRAY* array, uint64_t& bytes) {
  uint64_t count = 0;
  if (!ElementCount(array, count)) return false;
  // Cannot wrap either, since ElementCount has limited the first factor to 31 bits and the element
  // size has 32.
  bytes = count * array->cbElements;
  return bytes <= kMaxArrayBytes;
}

// The types that may stand alone in a variant, behind a reference or in an array. VT_EMPTY,
// VT_NULL and VT_VARIANT are left out because they are allowed in only some of these places, which
// IsValidVariantType sorts out.
bool IsValueType(VARTYPE base) {
  switch (base) {
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_ERROR:
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_DECIMAL:
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return true;
    default:
      return false;
  }
}

bool IsValidVariantType(VARTYPE vt) {
  if (vt & ~(VT_ARRAY | VT_BYREF | VT_TYPEMASK)) return false;
  const VARTYPE base = vt & VT_TYPEMASK;
  // An empty or null value cannot be referred to or put in an array by type, while VT_VARIANT is
  // valid only that way: VT_ARRAY | VT_VARIANT passes, plain VT_VARIANT does not.
  if ((vt & (VT_ARRAY | VT_BYREF)) == 0) return base == VT_EMPTY || base == VT_NULL || IsValueType(base);
  return IsValueType(base) || base == VT_VARIANT;
}

// An array this layer can walk: sizes that fit and element sizes that match the kind of element.
bool IsWalkable(SAFEARRAY* array, uint64_t& count, uint64_t& bytes) {
  if (array->cDims == 0 || !ElementCount(array, count) || !DataBytes(array, bytes)) return false;
  // A missing data pointer is accepted only when there is nothing to point to.
  if (bytes != 0 && array->pvData == nullptr) return false;
  // The feature bits decide how ReleaseElements and SafeArrayCopy cast the data, so another
  // element size would make them step through it at the wrong distance.
  if ((array->fFeatures & kFadfBstr) && array->cbElements != sizeof(BSTR)) return false;
  if ((array->fFeatures & kFadfVariant) && array->cbElements != sizeof(VARIANT)) return false;
  return true;
}

// Frees what the elements own, not the block they lie in. The count must come from IsWalkable on
// the same array.
void ReleaseElements(SAFEARRAY* array, uint64_t count) {
  if (array->pvData == nullptr) return;
  if (array->fFeatures & kFadfBstr) {
    BSTR* items = static_cast<BSTR*>(array->pvData);
    for (uint64_t i = 0; i < count; ++i) {
      SysFreeString(items[i]);
      // Matters for arrays whose memory is not freed afterwards: their owner finds null pointers
      // instead of freed strings.
      items[i] = nullptr;
    }
  } else if (array->fFeatures & kFadfVariant) {
    VARIANT* items = static_cast<VARIANT*>(array->pvData);
    for (uint64_t i = 0; i < count; ++i) VariantClear(&items[i]);
  }
}

// The caller must have checked that dims fits a USHORT. offsetof leaves out the one bound the
// structure declares, so exactly dims bounds are added. Zeroed memory means no locks, no features
// and no data until the caller sets them.
SAFEARRAY* AllocDescriptor(UINT dims) {
  const size_t bytes = kPrefix + offsetof(SAFEARRAY, rgsabound) + size_t{dims} * sizeof(SAFEARRAYBOUND);
  char* block = static_cast<char*>(std::calloc(1, bytes));
  if (block == nullptr) return nullptr;
  SAFEARRAY* array = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
  array->cDims = static_cast<USHORT>(dims);
  return array;
}

void SetVartype(SAFEARRAY* array, VARTYPE vt) {
  const uint32_t stored = vt;
  // The slot is 32 bits wide though a VARTYPE is narrower, so the value is widened first and
  // SafeArrayGetVartype reads the same width back.
  std::memcpy(DescriptorBlock(array) + kVartypeOffset, &stored, sizeof stored);
}

void FreeOwnMemory(SAFEARRAY* array) {
  // For an array built by someone else the elements have been released by now, but its data block
  // and descriptor stay.
  if (array->fFeatures & kFadfNotOwned) return;
  std::free(array->pvData);
  array->pvData = nullptr;
  std::free(DescriptorBlock(array));
}

}  // namespace

// Lays out the byte length, the characters and a terminator in one block and returns a pointer to
// the characters. With two-byte characters a length of 3 takes 4 + 6 + 2 = 12 bytes and stores 6.
// The text may contain NULs, as the length alone decides how much is copied; a null text gives
// zeros.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMaxBstrLength) return nullptr;
  const uint32_t bytes = length * static_cast<uint32_t>(sizeof(OLECHAR));
  char* block = static_cast<char*>(std::malloc(kBstrHeader + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &bytes, sizeof bytes);
  BSTR result = reinterpret_cast<BSTR>(block + kBstrHeader);
  if (text != nullptr) {
    std::memcpy(result, text, bytes);
  } else {
    std::memset(result, 0, bytes);
  }
  // The terminator is not part of the stored length; it is there for readers that treat the text
  // as a C string.
  result[length] = 0;
  return result;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  size_t length = 0;
  while (text[length] != 0) {
    // Stops the scan at the limit, so the cast to UINT below cannot cut the length short.
    if (++length > kMaxBstrLength) return nullptr;
  }
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

void SysFreeString(BSTR text) {
  // Steps back to the start of the block, so the pointer must be one that SysAllocString or
  // SysAllocStringLen returned.
  if (text != nullptr) std::free(reinterpret_cast<char*>(text) - kBstrHeader);
}

// Reads the stored length rather than looking for a terminator, so NULs inside the text count. A
// null string has length 0, like an empty one.
UINT SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<const char*>(text) - kBstrHeader, sizeof bytes);
  return bytes / sizeof(OLECHAR);
}

// For a variant whose content is undefined. It frees nothing, so one that still owns a string or
// an array needs VariantClear instead.
void VariantInit(VARIANT* v) {
  if (v == nullptr) return;
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
}

// Frees what the variant owns and makes it VT_EMPTY. On any failure it is left as it was, and its
// owner still has to deal with the content.
HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  if (!IsValidVariantType(v->vt)) return DISP_E_BADVARTYPE;
  // A reference does not own its target; objects are only referred to (see the top).
  if ((v->vt & VT_BYREF) == 0) {
    if (v->vt & VT_ARRAY) {
      // A locked array stays where it is rather than leak or vanish under its user.
      const HRESULT hr = SafeArrayDestroy(v->parray);
      if (FAILED(hr)) return hr;
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    }
  }
  v->vt = VT_EMPTY;
  // Wipes the old pointer along with the type, so no freed address remains in the value.
  v->llVal = 0;
  return S_OK;
}

// Gives dest its own copy of a string or array; a reference is copied as a reference to the same
// target. A source type that is refused leaves dest untouched, because it is checked before dest
// is cleared.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if (!IsValidVariantType(src->vt)) return DISP_E_BADVARTYPE;
  if (dest == src) return S_OK;
  const VARTYPE base = src->vt & VT_TYPEMASK;
  const bool byRef = (src->vt & VT_BYREF) != 0;
  if (!byRef && (base == VT_UNKNOWN || base == VT_DISPATCH) && (src->vt & VT_ARRAY) == 0) {
    return DISP_E_BADVARTYPE;  // no reference counting in this layer
  }
  // From here on the old value is gone: if copying the array or string fails below, dest stays
  // VT_EMPTY.
  const HRESULT cleared = VariantClear(dest);
  if (FAILED(cleared)) return cleared;

  // Starts as a shallow copy, in which a string or array pointer still belongs to src. The
  // branches below replace it before it reaches dest; otherwise both variants would free the same
  // block.
  VARIANT copy = *src;
  if (!byRef && (src->vt & VT_ARRAY)) {
    const HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
    if (FAILED(hr)) return hr;
  } else if (!byRef && src->vt == VT_BSTR && src->bstrVal != nullptr) {
    copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
  }
  *dest = copy;
  return S_OK;
}

// Builds a zeroed array with its own memory, or returns null for a bad argument, a size beyond the
// limit or lack of memory. Bounds of 3 and 4 elements of VT_I2 make 12 elements and 24 bytes. The
// caller gives the result back with SafeArrayDestroy.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  if (bounds == nullptr || dims == 0 || dims > std::numeric_limits<USHORT>::max()) return nullptr;
  const ULONG elementSize = ElementSize(vt);
  if (elementSize == 0) return nullptr;

  SAFEARRAY* array = AllocDescriptor(dims);
  if (array == nullptr) return nullptr;
  array->cbElements = elementSize;
  array->fFeatures = FADF_HAVEVARTYPE;
  if (vt == VT_BSTR) array->fFeatures |= kFadfBstr;
  if (vt == VT_VARIANT) array->fFeatures |= kFadfVariant;
  SetVartype(array, vt);
  // Dimension 1 is kept last, as Windows keeps it.
  for (UINT i = 0; i < dims; ++i) Bounds(array)[dims - 1 - i] = bounds[i];

  uint64_t bytes = 0;
  // Needs the element size and the bounds in place, so it comes after both. No data block exists
  // yet, so only the descriptor is freed.
  if (!DataBytes(array, bytes)) {
    std::free(DescriptorBlock(array));
    return nullptr;
  }
  // Never a null data pointer, also for no elements; zeroed as every element type expects.
  array->pvData = std::calloc(1, bytes == 0 ? 1 : static_cast<size_t>(bytes));
  if (array->pvData == nullptr) {
    std::free(DescriptorBlock(array));
    return nullptr;
  }
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  // A local is enough here, since SafeArrayCreate copies the bounds into the descriptor.
  SAFEARRAYBOUND bound{elements, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

// Both refusals come before anything is freed, so a locked or malformed array remains whole. Null
// counts as success, which lets VariantClear handle a variant with an empty array pointer.
HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  if (array->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  uint64_t count = 0;
  uint64_t bytes = 0;
  if (!IsWalkable(array, count, bytes)) return E_INVALIDARG;
  // The elements go first, because their pointers lie in the block that FreeOwnMemory releases.
  ReleaseElements(array, count);
  FreeOwnMemory(array);
  return S_OK;
}

// Makes an independent array: strings and variants are duplicated one by one, other elements as
// raw bytes. The output is null on every failure that has an output to write to, and also for a
// null source. Arrays of objects are refused.
HRESULT SafeArrayCopy(SAFEARRAY* src, SAFEARRAY** dest) {
  if (dest == nullptr) return E_INVALIDARG;
  *dest = nullptr;
  if (src == nullptr) return S_OK;
  uint64_t count = 0;
  uint64_t bytes = 0;
  if (!IsWalkable(src, count, bytes) || (src->fFeatures & (kFadfUnknown | kFadfDispatch))) {
    return E_INVALIDARG;
  }
  const bool bstrs = (src->fFeatures & kFadfBstr) != 0;
  const bool variants = (src->fFeatures & kFadfVariant) != 0;

  SAFEARRAY* copy = AllocDescriptor(src->cDims);
  if (copy == nullptr) return E_OUTOFMEMORY;
  // The copy lives in memory allocated here even when the source does not, so the ownership bits
  // are dropped; with them SafeArrayDestroy would leave the copy's memory behind. Locks are not
  // carried over either, as the new descriptor starts at zero.
  copy->fFeatures = static_cast<USHORT>((src->fFeatures & ~kFadfNotOwned) | FADF_HAVEVARTYPE);
  copy->cbElements = src->cbElements;
  std::memcpy(Bounds(copy), Bounds(src), size_t{src->cDims} * sizeof(SAFEARRAYBOUND));
  VARTYPE vt = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(src, &vt))) {
    // The source does not tell its type, so the flag is withdrawn; otherwise SafeArrayGetVartype
    // would read the empty slot as a real answer.
    copy->fFeatures = static_cast<USHORT>(copy->fFeatures & ~FADF_HAVEVARTYPE);
  } else {
    SetVartype(copy, vt);
  }
  copy->pvData = std::calloc(1, bytes == 0 ? 1 : static_cast<size_t>(bytes));
  if (copy->pvData == nullptr) {
    std::free(DescriptorBlock(copy));
    return E_OUTOFMEMORY;
  }

  HRESULT hr = S_OK;
  if (bstrs) {
    BSTR* from = static_cast<BSTR*>(src->pvData);
    BSTR* to = static_cast<BSTR*>(copy->pvData);
    for (uint64_t i = 0; i < count && SUCCEEDED(hr); ++i) {
      // A null string stays null in the copy, where calloc has put one already.
      if (from[i] == nullptr) continue;
      to[i] = SysAllocStringLen(from[i], SysStringLen(from[i]));
      if (to[i] == nullptr) hr = E_OUTOFMEMORY;
    }
  } else if (variants) {
    VARIANT* from = static_cast<VARIANT*>(src->pvData);
    VARIANT* to = static_cast<VARIANT*>(copy->pvData);
    for (uint64_t i = 0; i < count && SUCCEEDED(hr); ++i) hr = VariantCopy(&to[i], &from[i]);
  } else if (bytes != 0) {
    std::memcpy(copy->pvData, src->pvData, static_cast<size_t>(bytes));
  }
  if (FAILED(hr)) {
    // Works on a half-filled copy because the elements not reached are still zero, that is, null
    // strings or empty variants.
    SafeArrayDestroy(copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array == nullptr ? 0 : array->cDims; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array == nullptr ? 0 : array->cbElements; }

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  // Dimensions count from 1 and are stored in reverse: with two of them, dimension 1 is at index 1
  // and dimension 2 at index 0.
  if (dim == 0 || dim > array->cDims) return DISP_E_BADINDEX;
  *bound = Bounds(array)[array->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim == 0 || dim > array->cDims) return DISP_E_BADINDEX;
  // The upper bound is inclusive: lower bound 0 with 5 elements gives 4, and with none gives -1.
  const SAFEARRAYBOUND& b = Bounds(array)[array->cDims - dim];
  // Wraps as a LONG does on Windows; callers that need the count read cElements.
  *bound = static_cast<LONG>(int64_t{b.lLbound} + int64_t{b.cElements} - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (array == nullptr || vt == nullptr) return E_INVALIDARG;
  // The slot before the descriptor is read only under this flag, since an array built elsewhere
  // may have no prefix. The element kind is the fallback.
  if (array->fFeatures & FADF_HAVEVARTYPE) {
    uint32_t stored = 0;
    std::memcpy(&stored, DescriptorBlock(array) + kVartypeOffset, sizeof stored);
    *vt = static_cast<VARTYPE>(stored);
  } else if (array->fFeatures & kFadfBstr) {
    *vt = VT_BSTR;
  } else if (array->fFeatures & kFadfVariant) {
    *vt = VT_VARIANT;
  } else if (array->fFeatures & kFadfUnknown) {
    *vt = VT_UNKNOWN;
  } else if (array->fFeatures & kFadfDispatch) {
    *vt = VT_DISPATCH;
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

// Each success must be paired with SafeArrayUnaccessData; until the count is back at zero,
// SafeArrayDestroy and VariantClear refuse the array.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  if (array->cLocks >= kMaxLocks) return E_UNEXPECTED;
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  // Keeps an unpaired call from taking the count below zero.
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

// Conversions. The rules are oleaut32's for the locale 0x409, taken case by case from what it
// answers, including where it differs from a plain reading of its documentation (an unsigned
// 32-bit value or an "&H" text of 32 bits passes to a signed one unchanged, for example).
namespace {

constexpr HRESULT kOverflow = static_cast<HRESULT>(0x8002000Au);  // DISP_E_OVERFLOW
// Known as types, so they pass the first check, but no conversion handles them: as a source they
// end in a type mismatch, as a target in E_NOTIMPL.
constexpr VARTYPE kVtRecord = 36;
constexpr VARTYPE kVtClsid = 72;

// oleaut32's test of a type: base types up to VT_UINT except 15, records and class ids, with
// VT_ARRAY or VT_BYREF only above VT_NULL.
bool IsKnownType(VARTYPE vt) {
  const VARTYPE extra = vt & ~VT_TYPEMASK;
  const VARTYPE base = vt & VT_TYPEMASK;
  if (extra & ~(VT_ARRAY | VT_BYREF)) return false;
  if (base > VT_UINT && base != kVtRecord && base != kVtClsid) return false;
  if (base == 15) return false;
  return extra == 0 || base > VT_NULL;
}

// The value a source stands for, by value and not owned: a reference to a variant and a typed
// reference are followed once each. A reference to a reference to a variant is refused, which
// also ends a variant that refers to itself.
HRESULT ValueOf(const VARIANT& src, VARIANT& value) {
  const VARIANT* v = &src;
  if (v->vt == (VT_BYREF | VT_VARIANT)) {
    if (v->pvarVal == nullptr) return DISP_E_TYPEMISMATCH;
    v = v->pvarVal;
    if (v->vt == (VT_BYREF | VT_VARIANT)) return E_INVALIDARG;
    if (!IsKnownType(v->vt)) return DISP_E_BADVARTYPE;
  }
  // Cleared first, so that a one- or two-byte value leaves no stray bytes in the rest of the
  // union.
  value = VARIANT{};
  if ((v->vt & VT_BYREF) == 0) {
    // A shallow copy: strings still belong to the source, so the caller must not clear this value.
    value = *v;
    return S_OK;
  }
  if (v->byref == nullptr) return DISP_E_TYPEMISMATCH;
  const VARTYPE vt = v->vt & ~VT_BYREF;
  if (vt & VT_ARRAY) {
    value.parray = *v->pparray;
  } else {
    switch (vt) {
      case VT_DECIMAL:
        value.decVal = *v->pdecVal;  // overlays vt, set below
        break;
      case VT_I1:
      case VT_UI1:
        value.bVal = *v->pbVal;
        break;
      case VT_I2:
      case VT_UI2:
      case VT_BOOL:
        value.iVal = *v->piVal;
        break;
      case VT_I4:
      case VT_UI4:
      case VT_INT:
      case VT_UINT:
      case VT_R4:
      case VT_ERROR:
        // These types share a size, so copying the bits serves for all of them, the float
        // included.
        std::memcpy(&value.lVal, v->byref, sizeof(LONG));
        break;
      case VT_R8:
      case VT_CY:
      case VT_DATE:
      case VT_I8:
      case VT_UI8:
        std::memcpy(&value.llVal, v->byref, sizeof(int64_t));
        break;
      case VT_BSTR:
        value.bstrVal = *v->pbstrVal;
        break;
      case VT_DISPATCH:
      case VT_UNKNOWN:
        value.punkVal = *static_cast<void**>(v->byref);
        break;
      default:
        return DISP_E_TYPEMISMATCH;
    }
  }
  value.vt = vt;
  return S_OK;
}

// Half-way cases go to the even neighbour.
double RoundHalfEven(double d) {
  // 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. The parity test looks at the truncated part, so an
  // odd one moves away from zero.
  const double whole = std::trunc(d);
  const double fraction = d - whole;
  if (fraction > 0.5) return whole + 1;
  if (fraction < -0.5) return whole - 1;
  if ((fraction == 0.5 || fraction == -0.5) && std::fmod(whole, 2.0) != 0) return whole + (fraction > 0 ? 1 : -1);
  return whole;
}

HRESULT LongFromDouble(double d, LONG& out) {
  // The limits differ because ties go to even: -2147483648.5 rounds to -2147483648, which fits,
  // while 2147483647.5 would round to 2147483648, which does not. NaN needs its own test, as its
  // comparisons are false.
  if (std::isnan(d) || d < -2147483648.5 || d >= 2147483647.5) return kOverflow;
  out = static_cast<LONG>(RoundHalfEven(d));
  return S_OK;
}

// The converters check this first: the scale drives a loop and a padding width, and a sign byte
// with other bits set has no meaning here.
bool IsValidDecimal(const DECIMAL& d) { return d.scale <= 28 && (d.sign & ~DECIMAL_NEG) == 0; }

// As oleaut32 computes them, in extended precision, so that roundings agree with it.
double DoubleFromDecimal(const DECIMAL& d) {
  long double divisor = 1.0L;
  for (BYTE i = 0; i < d.scale; ++i) divisor *= 10;
  // Putting the sign into the divisor negates the low and the high part alike.
  if (d.sign) divisor = -divisor;
  long double high = 0.0L;
  // Hi32 holds the bits from 64 up, so it is multiplied by 2^32 twice.
  if (d.Hi32) high = static_cast<long double>(d.Hi32) / divisor * 4294967296.0L * 4294967296.0L;
  return static_cast<double>(static_cast<long double>(d.Lo64) / divisor + high);
}

double DoubleFromCurrency(const CY& c) {
  // The integer counts ten-thousandths: 12345 is 1.2345.
  return static_cast<double>(static_cast<long double>(c.int64) / 10000.0L);
}

bool IsBlank(OLECHAR c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// A number read from text: digits * 10^exponent, or for "&H" / "&O" the bits given.
struct TextNumber {
  bool negative = false;
  bool radix = false;  // "&H" or "&O"
  uint64_t bits = 0;
  // Set when digits are lost beyond 64 bits; the converters then report an overflow whatever bits
  // holds.
  bool bitsOverflow = false;
  std::string digits;  // without leading zeros; empty for zero
  // "12.50" becomes the digits 1250 with exponent -2, and "0.05" the digit 5 with exponent -2.
  int64_t exponent = 0;
};

// The grammar oleaut32 reads numbers in with every parse flag on: blanks, one '+', one '-', one
// '$' and an opening bracket before; "&H" or "&O" digits, or decimal digits with thousands
// commas, one point and an exponent; then blanks, a sign not given before, '$' and the closing
// bracket. Nothing may follow. A NUL ends the text, as it does there.
HRESULT ParseNumber(BSTR text, TextNumber& n) {
  const UINT length = text ? SysStringLen(text) : 0;
  UINT end = 0;
  while (end < length && text[end] != 0) ++end;
  UINT i = 0;
  // Gives 0 past the end, so looking one or two characters ahead needs no bounds check. A 0 cannot
  // come from the text itself, which was cut at its first NUL.
  auto at = [&](UINT k) -> OLECHAR { return k < end ? text[k] : OLECHAR{0}; };

  bool plus = false, minus = false, currency = false, bracket = false, closed = false;
  // Takes the marks in any order but each only once. A repeated one ends the loop, and as no digit
  // follows it, "--5" is a mismatch.
  for (;; ++i) {
    const OLECHAR c = at(i);
    if (i < end && IsBlank(c)) continue;
    if (c == u'+' && !plus) { plus = true; continue; }
    if (c == u'-' && !minus) { minus = true; continue; }
    if (c == u'$' && !currency) { currency = true; continue; }
    if (c == u'(' && !bracket) { bracket = true; continue; }
    break;
  }

  bool anyDigit = false;
  unsigned shift = 0;
  if (at(i) == u'&' && (at(i + 1) == u'H' || at(i + 1) == u'h')) shift = 4;
  if (at(i) == u'&' && (at(i + 1) == u'O' || at(i + 1) == u'o')) shift = 3;
  if (shift != 0) {
    n.radix = true;
    for (i += 2;; ++i) {
      const OLECHAR c = at(i);
      unsigned digit = 0;
      if (c >= u'0' && c <= u'9') {
        digit = c - u'0';
      } else if (shift == 4 && c >= u'a' && c <= u'f') {
        digit = c - u'a' + 10;
      } else if (shift == 4 && c >= u'A' && c <= u'F') {
        digit = c - u'A' + 10;
      } else {
        break;
      }
      // An 8 or 9 ends an octal number; the closing checks then find it left over and refuse the
      // text.
      if (digit >= (1u << shift)) break;
      anyDigit = true;
      // Looks at the top bits just before the shift drops them, so leading zeros do no harm
      // however many there are.
      if (n.bits >> (64 - shift)) n.bitsOverflow = true;
      n.bits = (n.bits << shift) | digit;
    }
  } else {
    bool point = false;
    for (;; ++i) {
      const OLECHAR c = at(i);
      if (c >= u'0' && c <= u'9') {
        anyDigit = true;
        // A zero before the first significant digit is not stored, but after the point it still
        // lowers the exponent, which keeps 0.05 apart from 0.5.
        if (c != u'0' || !n.digits.empty()) n.digits.push_back(static_cast<char>(c));
        if (point) --n.exponent;
      } else if (c == u',' && anyDigit && !point) {
        // thousands separator, wherever it stands
      } else if (c == u'.' && !point) {
        point = true;
      } else if ((c == u'e' || c == u'E') && anyDigit) {
        // Looks ahead with its own index. In "1e" no digit follows, so i stays on the letter and
        // the text is refused as having something left over.
        UINT k = i + 1;
        bool negativeExponent = false;
        if (at(k) == u'+' || at(k) == u'-') negativeExponent = at(k++) == u'-';
        if (!(at(k) >= u'0' && at(k) <= u'9')) break;
        int64_t e = 0;
        for (; at(k) >= u'0' && at(k) <= u'9'; ++k) {
          // Stops growing after seven digits, so a long exponent cannot overflow; the loop still
          // steps over the remaining digits.
          if (e < 1000000) e = e * 10 + (at(k) - u'0');
        }
        n.exponent += negativeExponent ? -e : e;
        i = k;
        break;
      } else {
        break;
      }
    }
    if (n.digits.empty()) n.exponent = 0;  // zero, however it was written
  }
  if (!anyDigit) return DISP_E_TYPEMISMATCH;

  // A sign may stand after the number if it did not stand before it: "5-" is -5, while "-5-" is
  // refused.
  for (;; ++i) {
    const OLECHAR c = at(i);
    if (i < end && IsBlank(c)) continue;
    if (c == u'+' && !plus) { plus = true; continue; }
    if (c == u'-' && !minus) { minus = true; continue; }
    if (c == u')' && bracket && !closed) { closed = true; continue; }
    if (c == u'$' && !currency) { currency = true; continue; }
    break;
  }
  if (i < end || bracket != closed) return DISP_E_TYPEMISMATCH;
  // Brackets mean negative as in bookkeeping, and they do not cancel a minus: "(5)" and "(-5)" are
  // both -5.
  n.negative = minus || bracket;
  return S_OK;
}

// Rounds on the decimal digits themselves, without a double in between, so a tie is recognised
// exactly.
HRESULT LongFromText(const TextNumber& n, LONG& out) {
  if (n.radix) {
    if (n.bitsOverflow || n.bits > 0xFFFFFFFFu) return kOverflow;
    // The 32 bits are taken over as they are: "&HFFFFFFFF" becomes -1.
    out = static_cast<LONG>(static_cast<uint32_t>(n.bits));
    return S_OK;
  }
  const int64_t count = static_cast<int64_t>(n.digits.size());
  // How many digits stand before the point: 1250 with exponent -2 has 4 - 2 = 2. A negative count
  // means a value below 0.1, which skips both steps below and gives 0. More than 10 digits cannot
  // fit, and this limit also keeps the sum below from overflowing.
  const int64_t wholeDigits = count + n.exponent;
  if (wholeDigits > 10) return kOverflow;
  uint64_t whole = 0;
  // Fills up with zeros when the exponent goes past the digits: "12e3" needs five and gives 12000.
  for (int64_t k = 0; k < wholeDigits; ++k) whole = whole * 10 + (k < count ? n.digits[k] - '0' : 0);
  if (wholeDigits >= 0 && wholeDigits < count) {
    const char first = n.digits[wholeDigits];
    bool rest = false;
    for (int64_t k = wholeDigits + 1; k < count; ++k) rest = rest || n.digits[k] != '0';
    // Up when the remainder is over half, or exactly half with an odd whole part: 12.50 gives 12,
    // 13.50 gives 14 and 12.501 gives 13.
    if (first > '5' || (first == '5' && (rest || (whole & 1)))) ++whole;
  }
  // Tested after rounding, so 2147483647.5 is caught here. The negative side reaches one further.
  if (whole > (n.negative ? 2147483648u : 2147483647u)) return kOverflow;
  out = static_cast<LONG>(n.negative ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole));
  return S_OK;
}

HRESULT DoubleFromText(const TextNumber& n, double& out) {
  if (n.radix) {
    if (n.bitsOverflow || n.bits > 0xFFFFFFFFu) return kOverflow;
    // Passes through LONG so that the sign agrees with LongFromText: "&HFFFFFFFF" is -1 here too,
    // not 4294967295.
    out = static_cast<LONG>(static_cast<uint32_t>(n.bits));
    return S_OK;
  }
  double value = 0;
  if (!n.digits.empty()) {
    // Rebuilt as a plain text such as "1250e-2", which from_chars reads the same way under every
    // locale.
    const std::string s = n.digits + "e" + std::to_string(n.exponent);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The same code reports both ends of the range, so the position of the first digit decides:
    // "1e400" gives 1 + 400, an overflow, and "1e-400" gives -399, which becomes zero.
    if (ec == std::errc::result_out_of_range) {
      // Too large is an overflow; too small is zero.
      if (static_cast<int64_t>(n.digits.size()) + n.exponent > 0) return kOverflow;
      value = 0;
    } else if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) {
      return kOverflow;
    }
  }
  out = n.negative ? -value : value;
  return S_OK;
}

// Ignores case for the letters A to Z. Only the text is lowered, so word must be given in lower
// case.
bool SameLetters(BSTR text, const char* word) {
  const UINT length = SysStringLen(text);
  if (length != std::strlen(word)) return false;
  for (UINT k = 0; k < length; ++k) {
    OLECHAR c = text[k];
    if (c >= u'A' && c <= u'Z') c = static_cast<OLECHAR>(c - u'A' + u'a');
    if (c != static_cast<OLECHAR>(word[k])) return false;
  }
  return true;
}

bool SameText(BSTR text, const char* word) {
  const UINT length = SysStringLen(text);
  if (length != std::strlen(word)) return false;
  for (UINT k = 0; k < length; ++k) {
    if (text[k] != static_cast<OLECHAR>(word[k])) return false;
  }
  return true;
}

// The value as a double, for every source that is a number; what oleaut32 answers otherwise.
HRESULT DoubleOf(const VARIANT& v, double& out) {
  switch (v.vt) {
    case VT_EMPTY: out = 0; return S_OK;
    // The cast fixes the sign, since plain char is unsigned on some platforms.
    case VT_I1: out = static_cast<signed char>(v.cVal); return S_OK;
    case VT_UI1: out = v.bVal; return S_OK;
    case VT_I2: out = v.iVal; return S_OK;
    case VT_UI2: out = v.uiVal; return S_OK;
    case VT_I4:
    case VT_INT: out = v.lVal; return S_OK;
    case VT_UI4:
    case VT_UINT: out = v.ulVal; return S_OK;
    case VT_I8: out = static_cast<double>(v.llVal); return S_OK;
    case VT_UI8: out = static_cast<double>(v.ullVal); return S_OK;
    // True is stored as -1 and comes out as -1, not 1.
    case VT_BOOL: out = v.boolVal; return S_OK;
    case VT_R4: out = v.fltVal; return S_OK;
    case VT_R8: out = v.dblVal; return S_OK;
    case VT_DATE: out = v.date; return S_OK;
    case VT_CY: out = DoubleFromCurrency(v.cyVal); return S_OK;
    case VT_DECIMAL:
      if (!IsValidDecimal(v.decVal)) return E_INVALIDARG;
      out = DoubleFromDecimal(v.decVal);
      return S_OK;
    case VT_BSTR: {
      TextNumber n;
      const HRESULT hr = ParseNumber(v.bstrVal, n);
      return FAILED(hr) ? hr : DoubleFromText(n, out);
    }
    // VT_NULL ends here as well, so only VT_EMPTY counts as zero.
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

HRESULT LongOf(const VARIANT& v, LONG& out) {
  switch (v.vt) {
    case VT_EMPTY: out = 0; return S_OK;
    case VT_I1: out = static_cast<signed char>(v.cVal); return S_OK;
    case VT_UI1: out = v.bVal; return S_OK;
    case VT_I2: out = v.iVal; return S_OK;
    case VT_UI2: out = v.uiVal; return S_OK;
    case VT_BOOL: out = v.boolVal; return S_OK;
    case VT_I4:
    case VT_INT:
    case VT_UI4:
    // Reads the same 32 bits for signed and unsigned, so 4294967295 turns into -1 without an
    // overflow.
    case VT_UINT: out = v.lVal; return S_OK;
    case VT_I8:
      if (v.llVal < std::numeric_limits<LONG>::min() || v.llVal > std::numeric_limits<LONG>::max()) return kOverflow;
      out = static_cast<LONG>(v.llVal);
      return S_OK;
    case VT_UI8:
      if (v.ullVal > static_cast<uint64_t>(std::numeric_limits<LONG>::max())) return kOverflow;
      out = static_cast<LONG>(v.ullVal);
      return S_OK;
    case VT_DECIMAL:
      if (!IsValidDecimal(v.decVal)) return E_INVALIDARG;
      // Without a fraction the value can be compared and converted as an integer. The negative
      // side may reach 2147483648.
      if (v.decVal.scale == 0) {
        if (v.decVal.Hi32 != 0 || v.decVal.Lo64 > (v.decVal.sign ? 2147483648u : 2147483647u)) return kOverflow;
        out = static_cast<LONG>(v.decVal.sign ? -static_cast<int64_t>(v.decVal.Lo64) : static_cast<int64_t>(v.decVal.Lo64));
        return S_OK;
      }
      return LongFromDouble(DoubleFromDecimal(v.decVal), out);
    case VT_BSTR: {
      TextNumber n;
      const HRESULT hr = ParseNumber(v.bstrVal, n);
      return FAILED(hr) ? hr : LongFromText(n, out);
    }
    default: {
      // Floats, dates and currency go through a double and are rounded half to even: a currency of
      // 2.5 gives 2.
      double d = 0;
      const HRESULT hr = DoubleOf(v, d);
      return FAILED(hr) ? hr : LongFromDouble(d, out);
    }
  }
}

HRESULT BoolOf(const VARIANT& v, VARIANT_BOOL& out) {
  switch (v.vt) {
    // Passed on as stored, so a value other than 0 and -1 is not normalised.
    case VT_BOOL: out = v.boolVal; return S_OK;
    case VT_CY: out = v.cyVal.int64 != 0 ? VARIANT_TRUE : VARIANT_FALSE; return S_OK;
    case VT_DECIMAL:
      if (!IsValidDecimal(v.decVal)) return E_INVALIDARG;
      out = (v.decVal.Hi32 != 0 || v.decVal.Lo64 != 0) ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    case VT_BSTR:
      // The words are compared whole, before the text is tried as a number. " true" with a blank
      // matches neither way and is a mismatch; "2" is true by way of its number.
      if (SameText(v.bstrVal, "#TRUE#") || SameLetters(v.bstrVal, "true")) {
        out = VARIANT_TRUE;
        return S_OK;
      }
      if (SameText(v.bstrVal, "#FALSE#") || SameLetters(v.bstrVal, "false")) {
        out = VARIANT_FALSE;
        return S_OK;
      }
      [[fallthrough]];
    default: {
      double d = 0;
      const HRESULT hr = DoubleOf(v, d);
      if (FAILED(hr)) return hr;
      out = d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
  }
}

// "%.*G" as oleaut32 prints doubles, in the C locale whatever the process's locale is.
std::string NumberText(double d, int precision) {
  // Also catches negative zero, which would otherwise print with a minus.
  if (d == 0) return "0";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general, precision);
  std::string s(buffer, result.ptr);
  for (char& c : s) {
    // Raises the exponent letter: 1e+20 becomes 1E+20.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Whole digits, then a point and the fraction without its trailing zeros.
std::string FixedText(bool negative, std::string digits, unsigned scale) {
  // Pads so that at least one digit is left before the point: "5" with scale 4 becomes "00005" and
  // then "0.0005".
  if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
  std::string whole = digits.substr(0, digits.size() - scale);
  std::string fraction = digits.substr(digits.size() - scale);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  std::string s = whole;
  if (!fraction.empty()) s += "." + fraction;
  // A zero carries no minus, whatever the sign flag says.
  if (negative && s != "0") s.insert(0, "-");
  return s;
}

std::string DecimalText(const DECIMAL& d) {
  uint32_t limbs[3] = {d.Hi32, d.Mid32, d.Lo32};
  std::string digits;
  // Divides the 96-bit number by ten until nothing is left, the highest limb first, and each pass
  // yields the next digit from the right. The remainder stays below 10, so joined with a 32-bit
  // limb it fits 64 bits.
  while (limbs[0] || limbs[1] || limbs[2]) {
    uint64_t remainder = 0;
    for (uint32_t& limb : limbs) {
      const uint64_t part = (remainder << 32) | limb;
      limb = static_cast<uint32_t>(part / 10);
      remainder = part % 10;
    }
    digits.insert(digits.begin(), static_cast<char>('0' + remainder));
  }
  if (digits.empty()) digits = "0";
  return FixedText(d.sign != 0, digits, d.scale);
}

std::string CurrencyText(const CY& c) {
  const bool negative = c.int64 < 0;
  // Negated as unsigned, because the smallest 64-bit value has no positive counterpart in int64_t.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(c.int64) : static_cast<uint64_t>(c.int64);
  return FixedText(negative, std::to_string(magnitude), 4);
}

// A date as 0x409 writes it: "M/d/yyyy", "h:mm:ss AM" or both; midnight and day 0 are left out
// as oleaut32 leaves them out. Seconds round as there, with its small correction.
HRESULT DateText(double date, std::string& out) {
  // Written as a negated range so that NaN is refused too. The last day let through is 31 December
  // 9999.
  if (!(date > -657435.0 && date < 2958466.0)) return E_INVALIDARG;
  // Below zero the fraction still counts forward within the day: -1.25 is day -1 at 6:00 AM, so
  // the whole part is cut towards zero and the fraction taken as positive.
  const double whole = date < 0 ? std::ceil(date) : std::floor(date);
  double time = std::fabs(date - whole) + 0.00000000001;
  // Takes the correction back if it alone would fill the day, so the hour stays below 24.
  if (time >= 1.0) time -= 0.00000000001;
  int64_t day = static_cast<int64_t>(whole);
  time *= 24.0;
  int hour = static_cast<int>(time);
  time -= hour;
  time *= 60.0;
  int minute = static_cast<int>(time);
  time -= minute;
  time *= 60.0;
  int second = static_cast<int>(time);
  time -= second;
  // Rounding up can carry all the way: 23:59:59.6 becomes 0:00:00 of the next day.
  if (time > 0.5 && ++second == 60) {
    second = 0;
    if (++minute == 60) {
      minute = 0;
      if (++hour == 24) {
        hour = 0;
        ++day;
      }
    }
  }
  // Day 0 is 30 December 1899; the civil date of a day count, proleptic Gregorian.
  const int64_t z = day - 25569 + 719468;
  // Counts in 400-year blocks of 146097 days, with years starting in March so that the leap day
  // comes last. The adjustment for negative z makes the division round down.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months run from March as 0. For day 0, doy is 304 and mp is 9, which gives the 30th, December
  // and 1899.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t dayOfMonth = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  const double partial = date - whole;
  // 0.5 prints as "12:00:00 PM", 1.0 as "12/31/1899" and 1.5 as both with a blank between.
  const bool timeOnly = whole == 0.0;
  const bool dateOnly = !timeOnly && partial > -1e-12 && partial < 1e-12;
  out.clear();
  if (!timeOnly) out = std::to_string(month) + "/" + std::to_string(dayOfMonth) + "/" + std::to_string(year);
  if (!dateOnly) {
    if (!out.empty()) out += " ";
    char buffer[32];
    // Hours 0 and 12 both print as 12, told apart by AM and PM.
    std::snprintf(buffer, sizeof buffer, "%d:%02d:%02d %s", hour % 12 == 0 ? 12 : hour % 12, minute, second,
                  hour < 12 ? "AM" : "PM");
    out += buffer;
  }
  return S_OK;
}

HRESULT TextOf(const VARIANT& v, BSTR& out) {
  std::string text;
  switch (v.vt) {
    case VT_EMPTY: break;
    case VT_BSTR:
      // A null string comes out as an allocated empty one, so null can only mean that memory ran
      // out.
      out = SysAllocStringLen(v.bstrVal, SysStringLen(v.bstrVal));
      return out ? S_OK : E_OUTOFMEMORY;
    case VT_I1: text = std::to_string(static_cast<signed char>(v.cVal)); break;
    case VT_UI1: text = std::to_string(v.bVal); break;
    case VT_I2:
    // A boolean prints as its number, so true gives "-1".
    case VT_BOOL: text = std::to_string(v.iVal); break;
    case VT_UI2: text = std::to_string(v.uiVal); break;
    case VT_I4:
    case VT_INT: text = std::to_string(v.lVal); break;
    case VT_UI4:
    case VT_UINT: text = std::to_string(v.ulVal); break;
    case VT_I8: text = std::to_string(v.llVal); break;
    case VT_UI8: text = std::to_string(v.ullVal); break;
    // Seven digits hide the noise of widening a float: 0.1 prints as "0.1". A double gets 15.
    case VT_R4: text = NumberText(v.fltVal, 7); break;
    case VT_R8: text = NumberText(v.dblVal, 15); break;
    case VT_CY: text = CurrencyText(v.cyVal); break;
    case VT_DECIMAL:
      if (!IsValidDecimal(v.decVal)) return E_INVALIDARG;
      text = DecimalText(v.decVal);
      break;
    case VT_DATE: {
      const HRESULT hr = DateText(v.date, text);
      if (FAILED(hr)) return hr;
      break;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
  // The texts built here are plain ASCII, so each char widens to one character.
  const std::u16string wide(text.begin(), text.end());
  out = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), static_cast<UINT>(wide.size()));
  return out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// Checks both types, lets ValueOf resolve references, and has one converter fill a local result
// that replaces dest at the end. Until then dest is untouched, so a failed conversion keeps its
// old value. Locale and flags are not read. Only VT_I4, VT_R8, VT_BOOL and VT_BSTR are produced;
// other plain types give E_NOTIMPL, even when the source already has that type.
HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID, USHORT, VARTYPE vt) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if (!IsKnownType(src->vt) || !IsKnownType(vt)) return DISP_E_BADVARTYPE;
  if (vt & (VT_BYREF | VT_ARRAY)) return DISP_E_TYPEMISMATCH;
  VARIANT value;
  HRESULT hr = ValueOf(*src, value);
  if (FAILED(hr)) return hr;
  if (value.vt & VT_ARRAY) return DISP_E_TYPEMISMATCH;

  VARIANT result;
  VariantInit(&result);
  result.vt = vt;
  switch (vt) {
    case VT_I4: hr = LongOf(value, result.lVal); break;
    case VT_R8: hr = DoubleOf(value, result.dblVal); break;
    case VT_BOOL: hr = BoolOf(value, result.boolVal); break;
    case VT_BSTR: hr = TextOf(value, result.bstrVal); break;
    default: return E_NOTIMPL;
  }
  if (FAILED(hr)) return hr;
  // The source may be the destination: its value is read by now.
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    // dest could not be cleared, for instance because it holds a locked array. The result may own
    // a new string, which would leak without this.
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
  return VariantChangeTypeEx(dest, src, 0x0400, flags, vt);
}
