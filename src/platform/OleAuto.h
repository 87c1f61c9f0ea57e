#pragma once
// The OLE automation values the system uses: VARIANT, BSTR, the byte SAFEARRAY and the conversion
// of a variant to another type. The Windows build takes them from oleaut32; the posix build has a
// small layer of its own with the same names, the same 32-bit integer widths and the same layout
// in spirit.

#include <cstdint>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <oleauto.h>
// Keep the Windows macros off the system's own names.
#undef GetMessage
#undef LoadString
#undef MoveFile
#undef CreateDirectory
#undef SendMessage
#undef DeleteFile
#undef GetObject
#undef CopyFile
#undef GetCommandLine
#else

using BYTE = uint8_t;
using WORD = uint16_t;
using USHORT = uint16_t;
using SHORT = int16_t;
using LONG = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using INT = int32_t;
using UINT = uint32_t;
using HRESULT = int32_t;
using DOUBLE = double;
using PVOID = void*;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LCID = uint32_t;
using DATE = double;

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0xFFF,
};

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

constexpr USHORT FADF_HAVEVARTYPE = 0x0080;

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  PVOID pvData;
  SAFEARRAYBOUND rgsabound[1];  // cDims bounds follow, the first one here
};

// Currency: a 64-bit integer in units of 1/10000.
struct CY {
  int64_t int64;
};

// A 96-bit integer, a sign and a power of ten to divide by (0..28).
constexpr BYTE DECIMAL_NEG = 0x80;
struct DECIMAL {
  USHORT wReserved;  // where a VARIANT keeps its type
  BYTE scale;
  BYTE sign;
  ULONG Hi32;
  union {
    struct {
      ULONG Lo32;
      ULONG Mid32;
    };
    uint64_t Lo64;
  };
};

// As on Windows, a DECIMAL fills the whole VARIANT and its first field overlays vt.
struct VARIANT {
  union {
    struct {
      VARTYPE vt;
      WORD wReserved1;
      WORD wReserved2;
      WORD wReserved3;
      union {
        int64_t llVal;  // keeps the union 8 bytes wide on every build
        uint64_t ullVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        char cVal;
        USHORT uiVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        float fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        LONG scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        void* punkVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        int64_t* pllVal;
        float* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        LONG* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        SAFEARRAY** pparray;
        struct VARIANT* pvarVal;
        PVOID byref;
        char* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        uint64_t* pullVal;
        INT* pintVal;
        UINT* puintVal;
        DECIMAL* pdecVal;
      };
    };
    DECIMAL decVal;
  };
};
using VARIANTARG = VARIANT;

// BSTR: a 32-bit byte length before the characters and a 16-bit zero after them.
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);

void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);

// The conversions automation applies to arguments, as oleaut32 makes them for the locale 0x409:
// numbers round half to even, text is read with blanks, signs, brackets, "$", thousands commas,
// a decimal point, an exponent or as "&H" / "&O", a value that does not fit is DISP_E_OVERFLOW and
// text that is no number DISP_E_TYPEMISMATCH. The source may be one reference deep (a reference to
// a variant holding a typed reference included); dest is cleared only once the value is made.
// Targets are VT_I4, VT_R8, VT_BOOL and VT_BSTR (others E_NOTIMPL); text is read and written as
// 0x409 does whatever lcid says, and flags are not used.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* src, LCID lcid, USHORT flags, VARTYPE vt);

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayCopy(SAFEARRAY* src, SAFEARRAY** dest);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);

#endif
