// The posix build's automation values. Layout and results follow what callers of oleaut32 rely
// on; objects (VT_UNKNOWN, VT_DISPATCH) are not carried, since nothing here knows their interface.

#include "platform/OleAuto.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr USHORT kFadfAuto = 0x0001;
constexpr USHORT kFadfStatic = 0x0002;
constexpr USHORT kFadfEmbedded = 0x0004;
constexpr USHORT kFadfBstr = 0x0100;
constexpr USHORT kFadfUnknown = 0x0200;
constexpr USHORT kFadfDispatch = 0x0400;
constexpr USHORT kFadfVariant = 0x0800;
// Memory of such arrays belongs to whoever built them.
constexpr USHORT kFadfNotOwned = kFadfAuto | kFadfStatic | kFadfEmbedded;

constexpr VARTYPE kVtI8 = 20;
constexpr VARTYPE kVtUi8 = 21;

// As on Windows, 16 bytes precede the descriptor; the element type sits in the last four.
constexpr size_t kPrefix = 16;
constexpr size_t kVartypeOffset = kPrefix - sizeof(uint32_t);

// Keeps element counts and byte offsets within LONG on both builds.
constexpr uint64_t kMaxArrayBytes = std::numeric_limits<LONG>::max();
constexpr uint32_t kMaxLocks = 0xFFFF;

// BSTR: the byte length before the characters.
constexpr size_t kBstrHeader = sizeof(uint32_t);
constexpr UINT kMaxBstrLength = (std::numeric_limits<uint32_t>::max() - 16) / sizeof(OLECHAR);

// The bounds follow the descriptor; reached through a pointer rather than the one-element array.
SAFEARRAYBOUND* Bounds(SAFEARRAY* array) { return array->rgsabound; }

char* DescriptorBlock(SAFEARRAY* array) { return reinterpret_cast<char*>(array) - kPrefix; }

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
    case kVtI8:
    case kVtUi8:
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
    count *= Bounds(array)[i].cElements;
    if (count > kMaxArrayBytes) return false;
  }
  return true;
}

bool DataBytes(SAFEARRAY* array, uint64_t& bytes) {
  uint64_t count = 0;
  if (!ElementCount(array, count)) return false;
  bytes = count * array->cbElements;
  return bytes <= kMaxArrayBytes;
}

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
    case kVtI8:
    case kVtUi8:
    case VT_INT:
    case VT_UINT:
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
  if ((vt & (VT_ARRAY | VT_BYREF)) == 0) return base == VT_EMPTY || base == VT_NULL || IsValueType(base);
  return IsValueType(base) || base == VT_VARIANT;
}

// An array this layer can walk: sizes that fit and element sizes that match the kind of element.
bool IsWalkable(SAFEARRAY* array, uint64_t& count, uint64_t& bytes) {
  if (array->cDims == 0 || !ElementCount(array, count) || !DataBytes(array, bytes)) return false;
  if (bytes != 0 && array->pvData == nullptr) return false;
  if ((array->fFeatures & kFadfBstr) && array->cbElements != sizeof(BSTR)) return false;
  if ((array->fFeatures & kFadfVariant) && array->cbElements != sizeof(VARIANT)) return false;
  return true;
}

void ReleaseElements(SAFEARRAY* array, uint64_t count) {
  if (array->pvData == nullptr) return;
  if (array->fFeatures & kFadfBstr) {
    BSTR* items = static_cast<BSTR*>(array->pvData);
    for (uint64_t i = 0; i < count; ++i) {
      SysFreeString(items[i]);
      items[i] = nullptr;
    }
  } else if (array->fFeatures & kFadfVariant) {
    VARIANT* items = static_cast<VARIANT*>(array->pvData);
    for (uint64_t i = 0; i < count; ++i) VariantClear(&items[i]);
  }
}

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
  std::memcpy(DescriptorBlock(array) + kVartypeOffset, &stored, sizeof stored);
}

void FreeOwnMemory(SAFEARRAY* array) {
  if (array->fFeatures & kFadfNotOwned) return;
  std::free(array->pvData);
  array->pvData = nullptr;
  std::free(DescriptorBlock(array));
}

}  // namespace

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
  result[length] = 0;
  return result;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  size_t length = 0;
  while (text[length] != 0) {
    if (++length > kMaxBstrLength) return nullptr;
  }
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(reinterpret_cast<char*>(text) - kBstrHeader);
}

UINT SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<const char*>(text) - kBstrHeader, sizeof bytes);
  return bytes / sizeof(OLECHAR);
}

void VariantInit(VARIANT* v) {
  if (v == nullptr) return;
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
}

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
  v->llVal = 0;
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if (!IsValidVariantType(src->vt)) return DISP_E_BADVARTYPE;
  if (dest == src) return S_OK;
  const VARTYPE base = src->vt & VT_TYPEMASK;
  const bool byRef = (src->vt & VT_BYREF) != 0;
  if (!byRef && (base == VT_UNKNOWN || base == VT_DISPATCH) && (src->vt & VT_ARRAY) == 0) {
    return DISP_E_BADVARTYPE;  // no reference counting in this layer
  }
  const HRESULT cleared = VariantClear(dest);
  if (FAILED(cleared)) return cleared;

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
  SAFEARRAYBOUND bound{elements, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  if (array->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  uint64_t count = 0;
  uint64_t bytes = 0;
  if (!IsWalkable(array, count, bytes)) return E_INVALIDARG;
  ReleaseElements(array, count);
  FreeOwnMemory(array);
  return S_OK;
}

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
  copy->fFeatures = static_cast<USHORT>((src->fFeatures & ~kFadfNotOwned) | FADF_HAVEVARTYPE);
  copy->cbElements = src->cbElements;
  std::memcpy(Bounds(copy), Bounds(src), size_t{src->cDims} * sizeof(SAFEARRAYBOUND));
  VARTYPE vt = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(src, &vt))) {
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
  if (dim == 0 || dim > array->cDims) return DISP_E_BADINDEX;
  *bound = Bounds(array)[array->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim == 0 || dim > array->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = Bounds(array)[array->cDims - dim];
  // Wraps as a LONG does on Windows; callers that need the count read cElements.
  *bound = static_cast<LONG>(int64_t{b.lLbound} + int64_t{b.cElements} - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (array == nullptr || vt == nullptr) return E_INVALIDARG;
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

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  if (array->cLocks >= kMaxLocks) return E_UNEXPECTED;
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}
