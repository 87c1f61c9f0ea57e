// What the system relies on from the automation values. The same tests run against oleaut32 on
// Windows, so they hold only behaviour both layers share.

#include "platform/OleAuto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// OLECHAR is wchar_t on Windows and char16_t here; both are UTF-16 code units.
static_assert(sizeof(OLECHAR) == sizeof(char16_t));

const OLECHAR* Ole(const char16_t* text) { return reinterpret_cast<const OLECHAR*>(text); }

BSTR NewBstr(const char16_t* text) { return SysAllocString(Ole(text)); }

std::u16string Text(BSTR s) {
  return s == nullptr ? std::u16string() : std::u16string(reinterpret_cast<const char16_t*>(s), SysStringLen(s));
}

// A VARIANT that is cleared at the end of the test, so leaks and double frees show up.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  ~Var() { EXPECT_EQ(VariantClear(&v), S_OK); }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
};

SAFEARRAY* ByteVector(LONG lowerBound, const std::string& bytes) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, lowerBound, static_cast<ULONG>(bytes.size()));
  if (array == nullptr) return nullptr;
  void* data = nullptr;
  if (SafeArrayAccessData(array, &data) == S_OK) {
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array);
  }
  return array;
}

std::string ArrayBytes(SAFEARRAY* array) {
  void* data = nullptr;
  if (SafeArrayAccessData(array, &data) != S_OK) return "<no access>";
  std::string bytes(static_cast<const char*>(data), array->rgsabound[0].cElements);
  SafeArrayUnaccessData(array);
  return bytes;
}

TEST(OleAutoBstr, KeepsLengthPrefixAndTerminator) {
  BSTR s = NewBstr(u"Весы");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 4u);
  EXPECT_EQ(s[4], 0);
  uint32_t byteLength = 0;
  std::memcpy(&byteLength, reinterpret_cast<const char*>(s) - 4, 4);
  EXPECT_EQ(byteLength, 8u);
  EXPECT_EQ(Text(s), u"Весы");
  SysFreeString(s);
}

TEST(OleAutoBstr, LengthCountsEmbeddedZerosAndMissingText) {
  const char16_t withZero[] = {u'a', 0, u'b'};
  BSTR s = SysAllocStringLen(Ole(withZero), 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(Text(s), std::u16string(withZero, 3));
  EXPECT_EQ(s[3], 0);
  SysFreeString(s);

  BSTR blank = SysAllocStringLen(nullptr, 5);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(SysStringLen(blank), 5u);
  EXPECT_EQ(blank[5], 0);
  SysFreeString(blank);

  BSTR empty = NewBstr(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

TEST(OleAutoBstr, NullIsTheEmptyString) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(OleAutoVariant, CopyOfStringIsIndependent) {
  Var src, dest;
  src.v.vt = VT_BSTR;
  src.v.bstrVal = NewBstr(u"Цена");
  dest.v.vt = VT_BSTR;
  dest.v.bstrVal = NewBstr(u"old");  // released by the copy
  ASSERT_EQ(VariantCopy(&dest.v, &src.v), S_OK);
  EXPECT_EQ(dest.v.vt, VT_BSTR);
  EXPECT_NE(dest.v.bstrVal, src.v.bstrVal);
  EXPECT_EQ(VariantClear(&src.v), S_OK);
  EXPECT_EQ(src.v.vt, VT_EMPTY);
  EXPECT_EQ(Text(dest.v.bstrVal), u"Цена");
}

TEST(OleAutoVariant, CopyOfNullStringIsEmpty) {
  Var src, dest;
  src.v.vt = VT_BSTR;
  src.v.bstrVal = nullptr;
  ASSERT_EQ(VariantCopy(&dest.v, &src.v), S_OK);
  EXPECT_EQ(dest.v.vt, VT_BSTR);
  // Null or a fresh empty string: both are the empty text.
  EXPECT_EQ(SysStringLen(dest.v.bstrVal), 0u);
}

TEST(OleAutoVariant, CopyOfByteArrayIsDeep) {
  Var src, dest;
  src.v.vt = VT_ARRAY | VT_UI1;
  src.v.parray = ByteVector(3, std::string("\x00\x01\xFF", 3));
  ASSERT_NE(src.v.parray, nullptr);
  ASSERT_EQ(VariantCopy(&dest.v, &src.v), S_OK);
  ASSERT_EQ(dest.v.vt, VT_ARRAY | VT_UI1);
  ASSERT_NE(dest.v.parray, src.v.parray);

  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(src.v.parray, &data), S_OK);
  static_cast<uint8_t*>(data)[0] = 0x55;
  SafeArrayUnaccessData(src.v.parray);

  EXPECT_EQ(ArrayBytes(dest.v.parray), std::string("\x00\x01\xFF", 3));
  LONG bound = 0;
  EXPECT_EQ(SafeArrayGetLBound(dest.v.parray, 1, &bound), S_OK);
  EXPECT_EQ(bound, 3);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(dest.v.parray, &vt), S_OK);
  EXPECT_EQ(vt, VT_UI1);
}

TEST(OleAutoVariant, ReferencesAreNeitherCopiedNorFreed) {
  BSTR target = NewBstr(u"kept");
  SAFEARRAY* array = ByteVector(0, "ab");
  {
    Var ref, copy;
    ref.v.vt = VT_BYREF | VT_BSTR;
    ref.v.pbstrVal = &target;
    ASSERT_EQ(VariantCopy(&copy.v, &ref.v), S_OK);
    EXPECT_EQ(copy.v.vt, VT_BYREF | VT_BSTR);
    EXPECT_EQ(copy.v.pbstrVal, &target);

    Var arrayRef;
    arrayRef.v.vt = VT_BYREF | VT_ARRAY | VT_UI1;
    arrayRef.v.pparray = &array;
  }
  // Still alive after both references were cleared.
  EXPECT_EQ(Text(target), u"kept");
  EXPECT_EQ(ArrayBytes(array), "ab");
  SysFreeString(target);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(OleAutoSafeArray, ElementSizesAndTypes) {
  struct Case {
    VARTYPE vt;
    UINT size;
    USHORT feature;  // besides FADF_HAVEVARTYPE
  } cases[] = {
      {VT_UI1, 1, 0},
      {VT_I2, 2, 0},
      {VT_BOOL, 2, 0},
      {VT_I4, 4, 0},
      {VT_R8, 8, 0},
      {VT_BSTR, sizeof(BSTR), 0x0100},
      {VT_VARIANT, sizeof(VARIANT), 0x0800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vt);
    SAFEARRAY* array = SafeArrayCreateVector(c.vt, -2, 4);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(SafeArrayGetDim(array), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(array), c.size);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
    EXPECT_EQ(vt, c.vt);
    EXPECT_TRUE(array->fFeatures & FADF_HAVEVARTYPE);
    if (c.feature) {
      EXPECT_TRUE(array->fFeatures & c.feature);
    }
    // Fresh elements are zero: empty variants, null strings, zero numbers.
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    const std::string zeros(c.size * 4, '\0');
    EXPECT_EQ(std::memcmp(data, zeros.data(), zeros.size()), 0);
    SafeArrayUnaccessData(array);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  }
}

TEST(OleAutoSafeArray, BoundsByDimensionStoredRightToLeft) {
  SAFEARRAYBOUND bounds[2] = {{3, 10}, {4, -1}};
  SAFEARRAY* array = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SafeArrayGetDim(array), 2u);
  LONG lower = 0, upper = 0;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(lower, 10);
  EXPECT_EQ(upper, 12);
  EXPECT_EQ(SafeArrayGetLBound(array, 2, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 2, &upper), S_OK);
  EXPECT_EQ(lower, -1);
  EXPECT_EQ(upper, 2);
  // The descriptor keeps dimension 1 last.
  EXPECT_EQ(array->rgsabound[0].lLbound, -1);
  EXPECT_EQ(array->rgsabound[0].cElements, 4u);

  for (UINT bad : {0u, 3u, 100u}) {
    EXPECT_EQ(SafeArrayGetLBound(array, bad, &lower), DISP_E_BADINDEX) << bad;
    EXPECT_EQ(SafeArrayGetUBound(array, bad, &upper), DISP_E_BADINDEX) << bad;
  }
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(OleAutoSafeArray, EmptyVectorHasUpperBoundBelowLower) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 0);
  ASSERT_NE(array, nullptr);
  LONG upper = 0;
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(upper, -1);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(OleAutoSafeArray, LockedArrayIsNotDestroyed) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 4);
  ASSERT_NE(array, nullptr);
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, &first), S_OK);
  ASSERT_EQ(SafeArrayAccessData(array, &second), S_OK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(array->cLocks, 2u);
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(OleAutoSafeArray, CopyAndDestroyOwnStringsAndVariants) {
  SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 1, 2);
  ASSERT_NE(strings, nullptr);
  BSTR* items = nullptr;
  ASSERT_EQ(SafeArrayAccessData(strings, reinterpret_cast<void**>(&items)), S_OK);
  items[0] = NewBstr(u"one");  // items[1] stays null
  SafeArrayUnaccessData(strings);

  SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  ASSERT_NE(variants, nullptr);
  VARIANT* cells = nullptr;
  ASSERT_EQ(SafeArrayAccessData(variants, reinterpret_cast<void**>(&cells)), S_OK);
  cells[0].vt = VT_BSTR;
  cells[0].bstrVal = NewBstr(u"two");
  cells[1].vt = VT_ARRAY | VT_BSTR;
  cells[1].parray = strings;  // owned by the variant array from here
  SafeArrayUnaccessData(variants);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(variants, &copy), S_OK);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(SafeArrayGetElemsize(copy), sizeof(VARIANT));
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(copy, &vt), S_OK);
  EXPECT_EQ(vt, VT_VARIANT);
  // Freeing the original first shows that the copy shares nothing with it.
  EXPECT_EQ(SafeArrayDestroy(variants), S_OK);

  ASSERT_EQ(SafeArrayAccessData(copy, reinterpret_cast<void**>(&cells)), S_OK);
  EXPECT_EQ(cells[0].vt, VT_BSTR);
  EXPECT_EQ(Text(cells[0].bstrVal), u"two");
  ASSERT_EQ(cells[1].vt, VT_ARRAY | VT_BSTR);
  LONG lower = 0;
  EXPECT_EQ(SafeArrayGetLBound(cells[1].parray, 1, &lower), S_OK);
  EXPECT_EQ(lower, 1);
  ASSERT_EQ(SafeArrayAccessData(cells[1].parray, reinterpret_cast<void**>(&items)), S_OK);
  EXPECT_EQ(Text(items[0]), u"one");
  EXPECT_EQ(items[1], nullptr);
  SafeArrayUnaccessData(cells[1].parray);
  SafeArrayUnaccessData(copy);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
}

TEST(OleAutoSafeArray, CopyOfNothingIsNothing) {
  SAFEARRAY* old = ByteVector(0, "x");
  SAFEARRAY* copy = old;
  EXPECT_EQ(SafeArrayCopy(nullptr, &copy), S_OK);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(SafeArrayDestroy(old), S_OK);
}

TEST(OleAutoSafeArray, RefusesWhatItCannotHold) {
  SAFEARRAYBOUND bound{4, 0};
  EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &bound), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_NULL, 1, &bound), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_UI1, 0, &bound), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_UI1, 1, nullptr), nullptr);
  // Byte sizes beyond the address space of a 32-bit process.
  SAFEARRAYBOUND doubles{0x1FFFFFFF, 0};
  EXPECT_EQ(SafeArrayCreate(VT_R8, 1, &doubles), nullptr);
  SAFEARRAYBOUND variants{0x0FFFFFFF, 0};
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 1, &variants), nullptr);
}

TEST(OleAutoSafeArray, NullArgumentsAreRefused) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 1);
  ASSERT_NE(array, nullptr);
  LONG bound = 0;
  VARTYPE vt = VT_EMPTY;
  void* data = nullptr;
  EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &bound), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetUBound(nullptr, 1, &bound), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetVartype(nullptr, &vt), E_INVALIDARG);
  EXPECT_EQ(SafeArrayAccessData(nullptr, &data), E_INVALIDARG);
  EXPECT_EQ(SafeArrayUnaccessData(nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayCopy(array, nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

}  // namespace
