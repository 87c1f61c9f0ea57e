// What the system relies on from the automation values. The same tests run against oleaut32 on
// Windows, so they hold only behaviour both layers share.

#include "platform/OleAuto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// OLECHAR is wchar_t on Windows and char16_t here; both are UTF-16 code units.
static_assert(sizeof(OLECHAR) == sizeof(char16_t));

// Changes the pointer's type and nothing else; the equal sizes asserted above are what make the
// units readable as the other type.
const OLECHAR* Ole(const char16_t* text) { return reinterpret_cast<const OLECHAR*>(text); }

// The caller owns the result: it is freed by hand or handed to a variant that is cleared. The text
// ends at its first NUL, so texts with embedded zeros are built by length instead.
BSTR NewBstr(const char16_t* text) { return SysAllocString(Ole(text)); }

// For traces: the text with anything outside printable ASCII as \uXXXX.
std::string Printable(const char16_t* text) {
  std::string s;
  for (; *text; ++text) {
    if (*text >= 0x20 && *text < 0x7F) {
      s.push_back(static_cast<char>(*text));
    } else {
      // Backslash, u, four hex digits and the NUL make 7 characters; a 16-bit unit cannot need
      // more digits.
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(*text));
      s += buffer;
    }
  }
  return s;
}

// Takes the length from the string's own prefix, so embedded zeros stay in. Null gives the empty
// text, which makes a null and an empty BSTR equal here.
std::u16string Text(BSTR s) {
  return s == nullptr ? std::u16string() : std::u16string(reinterpret_cast<const char16_t*>(s), SysStringLen(s));
}

// A VARIANT that is cleared at the end of the test, so leaks and double frees show up.
struct Var {
  VARIANT v;
  // VariantCopy and VariantClear look at the type already in their target, so it has to be set to
  // empty before first use.
  Var() { VariantInit(&v); }
  // Clearing also fails on an invalid type or a locked array, so a test that leaves one behind is
  // reported here.
  ~Var() { EXPECT_EQ(VariantClear(&v), S_OK); }
  // A copied Var would hold the same string or array and free it a second time.
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
};

// A one-dimensional byte array with the given first index, owned by the caller; null when it could
// not be created.
SAFEARRAY* ByteVector(LONG lowerBound, const std::string& bytes) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, lowerBound, static_cast<ULONG>(bytes.size()));
  if (array == nullptr) return nullptr;
  void* data = nullptr;
  if (SafeArrayAccessData(array, &data) == S_OK) {
    // An empty array may have no data block, so there is nothing to pass to memcpy.
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array);
  }
  return array;
}

// Meant for one-dimensional byte arrays: the element count of the first bound is taken as the size
// in bytes. The lock is given back before returning, as a locked array could not be destroyed.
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
  // The terminator lies behind the counted characters and is not part of the length.
  EXPECT_EQ(s[4], 0);
  uint32_t byteLength = 0;
  // The four bytes before the pointer hold the length in bytes, not characters: 4 letters of 2
  // bytes give 8. memcpy reads them without a claim on type or alignment.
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

  // With no source text, room for five characters is reserved. Their content is left open, so just
  // the length and the terminator are checked.
  BSTR blank = SysAllocStringLen(nullptr, 5);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(SysStringLen(blank), 5u);
  EXPECT_EQ(blank[5], 0);
  SysFreeString(blank);

  BSTR empty = NewBstr(u"");
  // An empty text is a real allocation, unlike a null one, and has to be freed too.
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

TEST(OleAutoBstr, NullIsTheEmptyString) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  // Freeing null does nothing, so callers need no check of their own.
  SysFreeString(nullptr);
}

TEST(OleAutoVariant, CopyOfStringIsIndependent) {
  Var src, dest;
  src.v.vt = VT_BSTR;
  src.v.bstrVal = NewBstr(u"Цена");
  dest.v.vt = VT_BSTR;
  // The destination starts out owning a string, to show that the copy deals with old content as
  // well.
  dest.v.bstrVal = NewBstr(u"old");  // released by the copy
  ASSERT_EQ(VariantCopy(&dest.v, &src.v), S_OK);
  EXPECT_EQ(dest.v.vt, VT_BSTR);
  EXPECT_NE(dest.v.bstrVal, src.v.bstrVal);
  // The source goes first. If the copy shared its string, the text read below would come from
  // freed memory.
  EXPECT_EQ(VariantClear(&src.v), S_OK);
  EXPECT_EQ(src.v.vt, VT_EMPTY);
  EXPECT_EQ(Text(dest.v.bstrVal), u"Цена");
}

TEST(OleAutoVariant, CopyOfNullStringIsEmpty) {
  Var src, dest;
  src.v.vt = VT_BSTR;
  src.v.bstrVal = nullptr;
  ASSERT_EQ(VariantCopy(&dest.v, &src.v), S_OK);
  // The type must stay a string even though there is no text; a copy turned into VT_EMPTY would be
  // another value.
  EXPECT_EQ(dest.v.vt, VT_BSTR);
  // Null or a fresh empty string: both are the empty text.
  EXPECT_EQ(SysStringLen(dest.v.bstrVal), 0u);
}

TEST(OleAutoVariant, CopyOfByteArrayIsDeep) {
  Var src, dest;
  src.v.vt = VT_ARRAY | VT_UI1;
  // Bytes with a zero among them and a lower bound other than 0, so that a copy by string length
  // or with a default bound would be noticed.
  src.v.parray = ByteVector(3, std::string("\x00\x01\xFF", 3));
  ASSERT_NE(src.v.parray, nullptr);
  ASSERT_EQ(VariantCopy(&dest.v, &src.v), S_OK);
  ASSERT_EQ(dest.v.vt, VT_ARRAY | VT_UI1);
  ASSERT_NE(dest.v.parray, src.v.parray);

  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(src.v.parray, &data), S_OK);
  // Changes the source after the copy was made. The copy must still begin with 00, which proves
  // separate storage and not just a separate descriptor.
  static_cast<uint8_t*>(data)[0] = 0x55;
  SafeArrayUnaccessData(src.v.parray);

  EXPECT_EQ(ArrayBytes(dest.v.parray), std::string("\x00\x01\xFF", 3));
  LONG bound = 0;
  // Dimensions count from 1. The bound of 3 has to travel with the data.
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
    // The variant holds the address of the BSTR variable, not the string itself, so the variable
    // stays the owner.
    ref.v.pbstrVal = &target;
    ASSERT_EQ(VariantCopy(&copy.v, &ref.v), S_OK);
    EXPECT_EQ(copy.v.vt, VT_BYREF | VT_BSTR);
    // Copying a reference copies the address: both variants point at the same variable and no new
    // string is made.
    EXPECT_EQ(copy.v.pbstrVal, &target);

    // Not copied, just cleared at the end of the block: the array behind it must outlive that too.
    Var arrayRef;
    arrayRef.v.vt = VT_BYREF | VT_ARRAY | VT_UI1;
    arrayRef.v.pparray = &array;
  }
  // Still alive after both references were cleared.
  EXPECT_EQ(Text(target), u"kept");
  EXPECT_EQ(ArrayBytes(array), "ab");
  // The test is still the owner, so the string and the array are freed here, once each.
  SysFreeString(target);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(OleAutoSafeArray, ElementSizesAndTypes) {
  struct Case {
    VARTYPE vt;
    UINT size;
    // Zero for plain numbers, which need no freeing. Strings and variants carry a flag of their
    // own in the descriptor.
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
    // Four elements with the indexes -2 to 1; a negative lower bound is valid.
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
    // Covers the four elements made above. Zeroed content matters for strings and variants,
    // because destroying the array frees whatever their elements seem to hold.
    const std::string zeros(c.size * 4, '\0');
    EXPECT_EQ(std::memcmp(data, zeros.data(), zeros.size()), 0);
    SafeArrayUnaccessData(array);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
  }
}

TEST(OleAutoSafeArray, BoundsByDimensionStoredRightToLeft) {
  // The bound gives the count first, then the lowest index: 3 elements from 10 run to 12, and 4
  // from -1 run to 2.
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
  // The four elements of dimension 2 stand first. Code that reads rgsabound directly has to
  // reverse the order the get functions use.
  EXPECT_EQ(array->rgsabound[0].cElements, 4u);

  // The array has dimensions 1 and 2, so 0 lies just below the range, 3 just above it, and 100 far
  // outside.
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
  // Upper is lower + count - 1, here 0 + 0 - 1. A loop from lower to upper then runs zero times
  // without a special case.
  EXPECT_EQ(upper, -1);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(OleAutoSafeArray, LockedArrayIsNotDestroyed) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 4);
  ASSERT_NE(array, nullptr);
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, &first), S_OK);
  // A second access is allowed. It returns the same data and adds another lock, so the locks are a
  // count and not a flag.
  ASSERT_EQ(SafeArrayAccessData(array, &second), S_OK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(array->cLocks, 2u);
  // Refused while a caller could still use the data pointer. The refusal changes nothing: the
  // array has to stay whole for the calls below.
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  // One lock given back leaves one, so destroying is still refused.
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  // The count is already 0 and must not go below it. The array then counts as unlocked and the
  // destroy succeeds.
  EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(OleAutoSafeArray, CopyAndDestroyOwnStringsAndVariants) {
  SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 1, 2);
  ASSERT_NE(strings, nullptr);
  BSTR* items = nullptr;
  ASSERT_EQ(SafeArrayAccessData(strings, reinterpret_cast<void**>(&items)), S_OK);
  // One real string and one null: the deep copy has to handle both, and the null must arrive as
  // null.
  items[0] = NewBstr(u"one");  // items[1] stays null
  SafeArrayUnaccessData(strings);

  SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  ASSERT_NE(variants, nullptr);
  VARIANT* cells = nullptr;
  ASSERT_EQ(SafeArrayAccessData(variants, reinterpret_cast<void**>(&cells)), S_OK);
  cells[0].vt = VT_BSTR;
  cells[0].bstrVal = NewBstr(u"two");
  cells[1].vt = VT_ARRAY | VT_BSTR;
  // The variant array now owns the string array, which in turn owns its string, so destroying the
  // outer one frees the whole tree. Destroying strings separately as well would free it twice.
  cells[1].parray = strings;  // owned by the variant array from here
  SafeArrayUnaccessData(variants);

  SAFEARRAY* copy = nullptr;
  // Three levels are duplicated: the variants, the array inside the second one, and the string
  // inside that array.
  ASSERT_EQ(SafeArrayCopy(variants, &copy), S_OK);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(SafeArrayGetElemsize(copy), sizeof(VARIANT));
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(copy, &vt), S_OK);
  EXPECT_EQ(vt, VT_VARIANT);
  // Freeing the original first shows that the copy shares nothing with it.
  EXPECT_EQ(SafeArrayDestroy(variants), S_OK);

  // cells is used again for the copy; its former address went with the destroyed original.
  ASSERT_EQ(SafeArrayAccessData(copy, reinterpret_cast<void**>(&cells)), S_OK);
  EXPECT_EQ(cells[0].vt, VT_BSTR);
  EXPECT_EQ(Text(cells[0].bstrVal), u"two");
  ASSERT_EQ(cells[1].vt, VT_ARRAY | VT_BSTR);
  LONG lower = 0;
  EXPECT_EQ(SafeArrayGetLBound(cells[1].parray, 1, &lower), S_OK);
  // The inner array keeps its lower bound of 1 through the copy, although the outer one starts at
  // 0.
  EXPECT_EQ(lower, 1);
  ASSERT_EQ(SafeArrayAccessData(cells[1].parray, reinterpret_cast<void**>(&items)), S_OK);
  EXPECT_EQ(Text(items[0]), u"one");
  EXPECT_EQ(items[1], nullptr);
  // The inner lock has to be given back before the outer array is destroyed, since that destroys
  // the inner one as well.
  SafeArrayUnaccessData(cells[1].parray);
  SafeArrayUnaccessData(copy);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
}

TEST(OleAutoSafeArray, CopyOfNothingIsNothing) {
  SAFEARRAY* old = ByteVector(0, "x");
  // Starts on a live array so that the null written by the call can be told from an untouched
  // output. The old array is not freed by this and is destroyed through its own pointer.
  SAFEARRAY* copy = old;
  EXPECT_EQ(SafeArrayCopy(nullptr, &copy), S_OK);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(SafeArrayDestroy(old), S_OK);
}

TEST(OleAutoSafeArray, RefusesWhatItCannotHold) {
  // A valid bound, so the refusals below come from the type, the number of dimensions or the
  // missing bounds.
  SAFEARRAYBOUND bound{4, 0};
  EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &bound), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_NULL, 1, &bound), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_UI1, 0, &bound), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_UI1, 1, nullptr), nullptr);
  // Byte sizes beyond the address space of a 32-bit process.
  SAFEARRAYBOUND doubles{0x1FFFFFFF, 0};
  // 0x1FFFFFFF elements of 8 bytes make 0xFFFFFFF8 bytes. That product still fits 32 bits, so a
  // check for overflow in the multiplication alone would let it through.
  EXPECT_EQ(SafeArrayCreate(VT_R8, 1, &doubles), nullptr);
  SAFEARRAYBOUND variants{0x0FFFFFFF, 0};
  // With the 16-byte VARIANT of a 32-bit process this is 0xFFFFFFF0 bytes, again just below 2^32.
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 1, &variants), nullptr);
}

TEST(OleAutoSafeArray, NullArgumentsAreRefused) {
  // A real array and real outputs, so that each call below has exactly one null argument to
  // refuse.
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


// The conversions below are oleaut32's answers for the locale 0x409 (checked against it under
// Wine), which the posix layer must give too.
constexpr HRESULT kOverflow = static_cast<HRESULT>(0x8002000Au);
// -2^31, the lowest LONG. Its magnitude is one more than the highest, which is why the tables test
// the two ends separately.
constexpr LONG kMinLong = std::numeric_limits<LONG>::min();

// Sources for the tables; strings and the self-referring variants live as long as the pool.
class Sources {
 public:
  // Frees the strings handed out by Str. The variants made here are plain values that nobody
  // clears, so they must not be put in a Var while the pool owns their text.
  ~Sources() {
    for (BSTR s : strings_) SysFreeString(s);
  }
  static VARIANT Of(VARTYPE vt) {
    VARIANT v{};
    VariantInit(&v);
    v.vt = vt;
    return v;
  }
  // Serves dates as well: VT_DATE keeps its day number as a double in the same place of the union.
  static VARIANT R8(double d, VARTYPE vt = VT_R8) {
    VARIANT v = Of(vt);
    v.dblVal = d;
    return v;
  }
  static VARIANT R4(float f) {
    VARIANT v = Of(VT_R4);
    v.fltVal = f;
    return v;
  }
  // Currency counts ten-thousandths, so 25000 units are 2.5 and 1 unit is 0.0001.
  static VARIANT Cy(int64_t units) {
    VARIANT v = Of(VT_CY);
    v.cyVal.int64 = units;
    return v;
  }
  // The value is high * 2^64 + low, divided by 10 to the power scale: 245 with scale 2 is 2.45,
  // and high 1 with low 0 is 2^64. A scale above 28 can be built on purpose, to be refused.
  static VARIANT Dec(uint64_t low, BYTE scale = 0, bool negative = false, ULONG high = 0) {
    VARIANT v{};
    v.decVal.Lo64 = low;
    v.decVal.Hi32 = high;
    v.decVal.scale = scale;
    v.decVal.sign = negative ? DECIMAL_NEG : 0;
    // Set last, because the DECIMAL lies over the whole VARIANT and its first two bytes are where
    // the type is kept.
    v.vt = VT_DECIMAL;
    return v;
  }
  // T has to be as wide as the type vt names, so the tables spell it out, as in Int<SHORT>. A
  // plain literal would otherwise be taken as an int.
  template <class T>
  static VARIANT Int(VARTYPE vt, T value) {
    VARIANT v = Of(vt);
    // Clears the eight bytes first, so the part a narrow value does not cover is zero and not
    // leftover content.
    v.llVal = 0;
    std::memcpy(&v.llVal, &value, sizeof value);
    return v;
  }
  // Stores the address, so the target has to live until the conversion is done. Null is accepted
  // here and tested as a case.
  static VARIANT Ref(VARTYPE vt, void* target) {
    VARIANT v = Of(VT_BYREF | vt);
    v.byref = target;
    return v;
  }
  VARIANT Str(const char16_t* text) { return Str(std::u16string(text)); }
  // Built by length, so a NUL inside the text is kept.
  VARIANT Str(const std::u16string& text) {
    VARIANT v = Of(VT_BSTR);
    v.bstrVal = SysAllocStringLen(Ole(text.c_str()), static_cast<UINT>(text.size()));
    // The pool keeps the string and the variant just borrows it; freeing it through the variant
    // would free it twice.
    strings_.push_back(v.bstrVal);
    return v;
  }

 private:
  std::vector<BSTR> strings_;
};

using S = Sources;

// mingw's oleaut32 header takes the source as a pointer to non-const.
VARIANT* Src(const VARIANT& v) { return const_cast<VARIANT*>(&v); }

TEST(OleAutoChangeType, ToIntegerRoundsHalfToEvenAndRefusesWhatDoesNotFit) {
  Sources p;
  // The values behind the reference cases. They are declared before the table because it stores
  // their addresses.
  LONG referredLong = 42;
  CY referredCy;
  referredCy.int64 = 25000;
  DECIMAL referredDec{};
  referredDec.Lo64 = 7;
  BSTR referredText = NewBstr(u"&H10");
  VARIANT referredReal = S::R8(2.5);
  // Two steps deep when referred to in turn: a variant reference to a variant that is itself a
  // reference to a LONG. That much is followed.
  VARIANT referredRef = S::Ref(VT_I4, &referredLong);
  DECIMAL badSign{};
  badSign.Lo64 = 5;
  // Neither 0 nor DECIMAL_NEG, so no valid sign; the conversion must answer with an error and not
  // guess one.
  badSign.sign = 1;
  VARIANT badSignVar{};
  badSignVar.decVal = badSign;
  // Set after the DECIMAL was assigned, which had overwritten the type.
  badSignVar.vt = VT_DECIMAL;
  struct Case {
    const char* what;
    VARIANT src;
    HRESULT hr;
    LONG value;
  };
  // Halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4. The range is checked after
  // rounding, so the ends differ: -2147483648.5 rounds to the even -2147483648 and fits, while
  // 2147483647.5 rounds to 2147483648 and overflows. Currency, decimals and dates follow the same
  // rule. An unsigned 32-bit source keeps its bits, so FFFFFFFF becomes -1, whereas a 64-bit or
  // decimal source beyond the range is an overflow.
  const Case cases[] = {
      {"R8 2.5", S::R8(2.5), S_OK, 2},
      {"R8 3.5", S::R8(3.5), S_OK, 4},
      {"R8 -2.5", S::R8(-2.5), S_OK, -2},
      {"R8 -0.5", S::R8(-0.5), S_OK, 0},
      {"R8 0.4", S::R8(0.4), S_OK, 0},
      {"R8 2.5000001", S::R8(2.5000001), S_OK, 3},
      {"R8 2147483647.4", S::R8(2147483647.4), S_OK, 2147483647},
      {"R8 2147483647.5", S::R8(2147483647.5), kOverflow, 0},
      {"R8 -2147483648.5", S::R8(-2147483648.5), S_OK, kMinLong},
      {"R8 -2147483648.6", S::R8(-2147483648.6), kOverflow, 0},
      {"R8 infinity", S::R8(std::numeric_limits<double>::infinity()), kOverflow, 0},
      {"R8 1e300", S::R8(1e300), kOverflow, 0},
      {"R4 2.5", S::R4(2.5f), S_OK, 2},
      {"R4 3e9", S::R4(3e9f), kOverflow, 0},
      {"DATE 2.5", S::R8(2.5, VT_DATE), S_OK, 2},
      {"DATE -1.5", S::R8(-1.5, VT_DATE), S_OK, -2},
      {"DATE 45000.75", S::R8(45000.75, VT_DATE), S_OK, 45001},
      {"CY 2.5", S::Cy(25000), S_OK, 2},
      {"CY 3.5", S::Cy(35000), S_OK, 4},
      {"CY -2.5", S::Cy(-25000), S_OK, -2},
      {"CY 2.4999", S::Cy(24999), S_OK, 2},
      {"CY 2.5001", S::Cy(25001), S_OK, 3},
      {"CY 2147483647.5", S::Cy(21474836475000), kOverflow, 0},
      {"CY -2147483648.5", S::Cy(-21474836485000), S_OK, kMinLong},
      {"CY max", S::Cy(std::numeric_limits<int64_t>::max()), kOverflow, 0},
      {"DEC 7", S::Dec(7), S_OK, 7},
      {"DEC 2.5", S::Dec(25, 1), S_OK, 2},
      {"DEC 3.5", S::Dec(35, 1), S_OK, 4},
      {"DEC 2.45", S::Dec(245, 2), S_OK, 2},
      {"DEC 2.51", S::Dec(251, 2), S_OK, 3},
      {"DEC -2.5", S::Dec(25, 1, true), S_OK, -2},
      {"DEC 2^31", S::Dec(2147483648u), kOverflow, 0},
      {"DEC -2^31", S::Dec(2147483648u, 0, true), S_OK, kMinLong},
      {"DEC -2^31-1", S::Dec(2147483649u, 0, true), kOverflow, 0},
      {"DEC of 96 bits", S::Dec(0, 0, false, 1), kOverflow, 0},
      {"DEC 2147483647.5", S::Dec(21474836475u, 1), kOverflow, 0},
      {"DEC -2147483648.5", S::Dec(21474836485u, 1, true), S_OK, kMinLong},
      {"DEC scale 29", S::Dec(5, 29), E_INVALIDARG, 0},
      {"DEC sign 1", badSignVar, E_INVALIDARG, 0},
      {"BOOL true", S::Int<SHORT>(VT_BOOL, -1), S_OK, -1},
      {"I1 -5", S::Int<signed char>(VT_I1, -5), S_OK, -5},
      {"UI1 200", S::Int<BYTE>(VT_UI1, 200), S_OK, 200},
      {"I2 -300", S::Int<SHORT>(VT_I2, -300), S_OK, -300},
      {"UI2 65535", S::Int<USHORT>(VT_UI2, 65535), S_OK, 65535},
      {"UI4 FFFFFFFF keeps its bits", S::Int<ULONG>(VT_UI4, 0xFFFFFFFFu), S_OK, -1},
      {"UI4 7FFFFFFF", S::Int<ULONG>(VT_UI4, 0x7FFFFFFFu), S_OK, 2147483647},
      {"INT -7", S::Int<INT>(VT_INT, -7), S_OK, -7},
      {"UINT 9", S::Int<UINT>(VT_UINT, 9), S_OK, 9},
      {"I8 2^31", S::Int<int64_t>(VT_I8, 2147483648LL), kOverflow, 0},
      {"I8 -2^31", S::Int<int64_t>(VT_I8, -2147483648LL), S_OK, kMinLong},
      {"UI8 2^63", S::Int<uint64_t>(VT_UI8, 1ull << 63), kOverflow, 0},
      {"UI8 5", S::Int<uint64_t>(VT_UI8, 5), S_OK, 5},
      {"EMPTY", S::Of(VT_EMPTY), S_OK, 0},
      {"NULL", S::Of(VT_NULL), DISP_E_TYPEMISMATCH, 0},
      {"ERROR", S::Int<LONG>(VT_ERROR, 5), DISP_E_TYPEMISMATCH, 0},
      {"a VARIANT by value", S::Of(VT_VARIANT), DISP_E_TYPEMISMATCH, 0},
      {"type 15", S::Of(15), DISP_E_BADVARTYPE, 0},
      {"type 24", S::Of(24), DISP_E_BADVARTYPE, 0},
      {"type FFF", S::Of(0xFFF), DISP_E_BADVARTYPE, 0},
      {"EMPTY by reference", S::Ref(VT_EMPTY, &referredLong), DISP_E_BADVARTYPE, 0},
      {"I4 by reference", S::Ref(VT_I4, &referredLong), S_OK, 42},
      {"CY by reference", S::Ref(VT_CY, &referredCy), S_OK, 2},
      {"DECIMAL by reference", S::Ref(VT_DECIMAL, &referredDec), S_OK, 7},
      {"BSTR by reference", S::Ref(VT_BSTR, &referredText), S_OK, 16},
      {"a variant holding R8", S::Ref(VT_VARIANT, &referredReal), S_OK, 2},
      {"a variant holding a reference", S::Ref(VT_VARIANT, &referredRef), S_OK, 42},
      {"null I4 reference", S::Ref(VT_I4, nullptr), DISP_E_TYPEMISMATCH, 0},
      {"null VARIANT reference", S::Ref(VT_VARIANT, nullptr), DISP_E_TYPEMISMATCH, 0},
      {"null BSTR reference", S::Ref(VT_BSTR, nullptr), DISP_E_TYPEMISMATCH, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh, empty destination per case, so that a result left by the case before cannot pass
    // for this one.
    Var dest;
    EXPECT_EQ(VariantChangeTypeEx(&dest.v, Src(c.src), 0x409, 0, VT_I4), c.hr);
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(dest.v.vt, VT_I4);
      EXPECT_EQ(dest.v.lVal, c.value);
    } else {
      // A failed conversion leaves the destination untouched, here still empty.
      EXPECT_EQ(dest.v.vt, VT_EMPTY);
    }
  }
  // Allocated outside the pool, so it is freed by hand, after the last case that refers to it.
  SysFreeString(referredText);
}

TEST(OleAutoChangeType, TextIsReadAsNumbersAre) {
  Sources p;
  // Without the NUL this would resemble "5 5", which the table refuses. Read up to the NUL it is
  // plain 5.
  const char16_t withZero[] = {u'5', 0, u' ', u'5'};
  struct Case {
    const char16_t* text;
    HRESULT hr;
    LONG value;
  };
  // Commas are skipped between digits whatever their spacing, so "1,0,0" is 100, but one in front
  // is refused. A sign may stand on either side, and parentheses mean negative, even around a
  // minus: "(-5)" is -5. Hex and octal texts describe 32 bits, so &HFFFFFFFF is -1 and &H100000000
  // overflows, while decimal 2147483648 overflows already. Fractions round as numbers do: "4.5"
  // gives 4 and "5.5" gives 6. Digits from other scripts, blanks between digits and trailing
  // letters are type mismatches.
  const Case cases[] = {
      {u"5", S_OK, 5},
      {u" 5 ", S_OK, 5},
      {u"\t5\t", S_OK, 5},
      {u"\n5\r\n", S_OK, 5},
      {u"\u00A05", S_OK, 5},
      {u"\u30005", S_OK, 5},
      {u"00012", S_OK, 12},
      {u"5.0", S_OK, 5},
      {u"5.5", S_OK, 6},
      {u"4.5", S_OK, 4},
      {u"-4.5", S_OK, -4},
      {u"2147483646.5", S_OK, 2147483646},
      {u"2147483647.5", kOverflow, 0},
      {u"2147483648", kOverflow, 0},
      {u"-2147483648", S_OK, kMinLong},
      {u"12345678901234567890", kOverflow, 0},
      {u".5", S_OK, 0},
      {u"5.", S_OK, 5},
      {u"1e3", S_OK, 1000},
      {u"1E+3", S_OK, 1000},
      {u"1e-3", S_OK, 0},
      {u"2.5e1", S_OK, 25},
      {u"1.e3", S_OK, 1000},
      {u"1e400", kOverflow, 0},
      {u"1e-400", S_OK, 0},
      {u"1,000", S_OK, 1000},
      {u"1,0,0", S_OK, 100},
      {u"1,000.5", S_OK, 1000},
      {u"+5", S_OK, 5},
      {u"-5", S_OK, -5},
      {u"5-", S_OK, -5},
      {u"5 -", S_OK, -5},
      {u"- 5", S_OK, -5},
      {u"5+", S_OK, 5},
      {u"+-5", S_OK, -5},
      {u"(5)", S_OK, -5},
      {u"( 5 )", S_OK, -5},
      {u"(-5)", S_OK, -5},
      {u"$5", S_OK, 5},
      {u"5$", S_OK, 5},
      {u"-$5", S_OK, -5},
      {u"$-5", S_OK, -5},
      {u"&H10", S_OK, 16},
      {u"&h10", S_OK, 16},
      {u" &H10", S_OK, 16},
      {u"&H10 ", S_OK, 16},
      {u"&HFFFF", S_OK, 65535},
      {u"&H7FFFFFFF", S_OK, 2147483647},
      {u"&H80000000", S_OK, kMinLong},
      {u"&HFFFFFFFF", S_OK, -1},
      {u"&H100000000", kOverflow, 0},
      {u"&HFFFFFFFFFFFFFFFF", kOverflow, 0},
      {u"&O17", S_OK, 15},
      {u"&o17", S_OK, 15},
      {u"&O37777777777", S_OK, -1},
      {u"&O40000000000", kOverflow, 0},
      {u"", DISP_E_TYPEMISMATCH, 0},
      {u" ", DISP_E_TYPEMISMATCH, 0},
      {u"five", DISP_E_TYPEMISMATCH, 0},
      {u"True", DISP_E_TYPEMISMATCH, 0},
      {u"5 5", DISP_E_TYPEMISMATCH, 0},
      {u"1 000", DISP_E_TYPEMISMATCH, 0},
      {u",5", DISP_E_TYPEMISMATCH, 0},
      {u"1.5.5", DISP_E_TYPEMISMATCH, 0},
      {u"--5", DISP_E_TYPEMISMATCH, 0},
      {u"(5", DISP_E_TYPEMISMATCH, 0},
      {u"5)", DISP_E_TYPEMISMATCH, 0},
      {u"()", DISP_E_TYPEMISMATCH, 0},
      {u".", DISP_E_TYPEMISMATCH, 0},
      {u"-", DISP_E_TYPEMISMATCH, 0},
      {u"$", DISP_E_TYPEMISMATCH, 0},
      {u"1e", DISP_E_TYPEMISMATCH, 0},
      {u"5e+", DISP_E_TYPEMISMATCH, 0},
      {u"e5", DISP_E_TYPEMISMATCH, 0},
      {u".e3", DISP_E_TYPEMISMATCH, 0},
      {u"1d3", DISP_E_TYPEMISMATCH, 0},
      {u"12%", DISP_E_TYPEMISMATCH, 0},
      {u"1_000", DISP_E_TYPEMISMATCH, 0},
      {u"0x10", DISP_E_TYPEMISMATCH, 0},
      {u"&B101", DISP_E_TYPEMISMATCH, 0},
      {u"&H", DISP_E_TYPEMISMATCH, 0},
      {u"&H 10", DISP_E_TYPEMISMATCH, 0},
      {u"& H10", DISP_E_TYPEMISMATCH, 0},
      {u"&HG", DISP_E_TYPEMISMATCH, 0},
      {u"&O8", DISP_E_TYPEMISMATCH, 0},
      {u"&H1.5", DISP_E_TYPEMISMATCH, 0},
      {u"&H10&", DISP_E_TYPEMISMATCH, 0},
      {u"\uFF15", DISP_E_TYPEMISMATCH, 0},
      {u"\u0665", DISP_E_TYPEMISMATCH, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.text));
    Var dest;
    // The pool p owns this string, so src is a plain VARIANT; a Var would free it as well.
    VARIANT src = p.Str(c.text);
    EXPECT_EQ(VariantChangeTypeEx(&dest.v, &src, 0x409, 0, VT_I4), c.hr);
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(dest.v.lVal, c.value);
    }
  }
  // A NUL ends the number, and a missing string is no number.
  Var dest;
  VARIANT zero = p.Str(std::u16string(withZero, 4));
  EXPECT_EQ(VariantChangeTypeEx(&dest.v, &zero, 0x409, 0, VT_I4), S_OK);
  EXPECT_EQ(dest.v.lVal, 5);
  VARIANT none = S::Of(VT_BSTR);
  // A null string counts as the empty text, which the table refuses too; it is not read as 0,
  // unlike VT_EMPTY.
  none.bstrVal = nullptr;
  EXPECT_EQ(VariantChangeTypeEx(&dest.v, &none, 0x409, 0, VT_I4), DISP_E_TYPEMISMATCH);
}

TEST(OleAutoChangeType, ToBooleanAndToDouble) {
  Sources p;
  struct BoolCase {
    const char* what;
    VARIANT src;
    HRESULT hr;
    VARIANT_BOOL value;
  };
  // Whatever is not zero is true, with no rounding first: currency 0.0001 would round to 0 but
  // gives true. A source that is already boolean is passed on unchanged, so 1 stays 1 and does not
  // become VARIANT_TRUE, which is -1. Text is matched against True and False in either case and
  // without blanks, against #TRUE# and #FALSE# in capitals, and is otherwise read as a number, so
  // "-1" is true and "Yes" is a mismatch.
  const BoolCase bools[] = {
      {"R8 2.5", S::R8(2.5), S_OK, VARIANT_TRUE},
      {"R8 -0.0", S::R8(-0.0), S_OK, VARIANT_FALSE},
      {"DATE 0", S::R8(0, VT_DATE), S_OK, VARIANT_FALSE},
      {"CY 0", S::Cy(0), S_OK, VARIANT_FALSE},
      {"CY 0.0001", S::Cy(1), S_OK, VARIANT_TRUE},
      {"DEC -0", S::Dec(0, 0, true), S_OK, VARIANT_FALSE},
      {"DEC 7", S::Dec(7), S_OK, VARIANT_TRUE},
      {"DEC scale 29", S::Dec(5, 29), E_INVALIDARG, 0},
      {"BOOL 1 stays 1", S::Int<SHORT>(VT_BOOL, 1), S_OK, 1},
      {"I4 2", S::Int<LONG>(VT_I4, 2), S_OK, VARIANT_TRUE},
      {"\"True\"", p.Str(u"True"), S_OK, VARIANT_TRUE},
      {"\"tRuE\"", p.Str(u"tRuE"), S_OK, VARIANT_TRUE},
      {"\"False\"", p.Str(u"False"), S_OK, VARIANT_FALSE},
      {"\"#TRUE#\"", p.Str(u"#TRUE#"), S_OK, VARIANT_TRUE},
      {"\"#FALSE#\"", p.Str(u"#FALSE#"), S_OK, VARIANT_FALSE},
      {"\"#true#\"", p.Str(u"#true#"), DISP_E_TYPEMISMATCH, 0},
      {"\" True \"", p.Str(u" True "), DISP_E_TYPEMISMATCH, 0},
      {"\"Yes\"", p.Str(u"Yes"), DISP_E_TYPEMISMATCH, 0},
      {"\"-1\"", p.Str(u"-1"), S_OK, VARIANT_TRUE},
      {"\"0.0\"", p.Str(u"0.0"), S_OK, VARIANT_FALSE},
      {"\"1e309\"", p.Str(u"1e309"), kOverflow, 0},
      {"\"\"", p.Str(u""), DISP_E_TYPEMISMATCH, 0},
      {"EMPTY", S::Of(VT_EMPTY), S_OK, VARIANT_FALSE},
      {"NULL", S::Of(VT_NULL), DISP_E_TYPEMISMATCH, 0},
  };
  for (const BoolCase& c : bools) {
    SCOPED_TRACE(c.what);
    Var dest;
    EXPECT_EQ(VariantChangeTypeEx(&dest.v, Src(c.src), 0x409, 0, VT_BOOL), c.hr);
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(dest.v.vt, VT_BOOL);
      EXPECT_EQ(dest.v.boolVal, c.value);
    }
  }

  struct DoubleCase {
    const char* what;
    VARIANT src;
    HRESULT hr;
    double value;
  };
  // The highest currency value is 922337203685477.5807. Doubles of that size lie 0.125 apart, so
  // .625 is the nearest and is what must come out. The unsigned FFFFFFFF is 4294967295 here, while
  // the LONG conversion turns the same bits into -1.
  const DoubleCase doubles[] = {
      {"CY max", S::Cy(std::numeric_limits<int64_t>::max()), S_OK, 922337203685477.625},
      {"CY 2.5", S::Cy(25000), S_OK, 2.5},
      {"DEC 2.45", S::Dec(245, 2), S_OK, 2.45},
      {"DEC 1e-28", S::Dec(1, 28), S_OK, 1e-28},
      {"DEC of 96 bits", S::Dec(0, 0, false, 1), S_OK, 18446744073709551616.0},
      {"DATE 2.5", S::R8(2.5, VT_DATE), S_OK, 2.5},
      {"BOOL true", S::Int<SHORT>(VT_BOOL, -1), S_OK, -1},
      {"UI4 FFFFFFFF", S::Int<ULONG>(VT_UI4, 0xFFFFFFFFu), S_OK, 4294967295.0},
      {"I8 max", S::Int<int64_t>(VT_I8, std::numeric_limits<int64_t>::max()), S_OK, 9223372036854775807.0},
      {"\"&H10\"", p.Str(u"&H10"), S_OK, 16},
      {"\"1,000.5\"", p.Str(u"1,000.5"), S_OK, 1000.5},
      {"\"0.1\"", p.Str(u"0.1"), S_OK, 0.1},
      {"\"3.14159265358979323846\"", p.Str(u"3.14159265358979323846"), S_OK, 3.141592653589793},
      {"\"12345678901234567890\"", p.Str(u"12345678901234567890"), S_OK, 12345678901234567890.0},
      {"\"1e308\"", p.Str(u"1e308"), S_OK, 1e308},
      {"\"1e309\"", p.Str(u"1e309"), kOverflow, 0},
      {"\"True\"", p.Str(u"True"), DISP_E_TYPEMISMATCH, 0},
      {"EMPTY", S::Of(VT_EMPTY), S_OK, 0},
      {"NULL", S::Of(VT_NULL), DISP_E_TYPEMISMATCH, 0},
  };
  for (const DoubleCase& c : doubles) {
    SCOPED_TRACE(c.what);
    Var dest;
    EXPECT_EQ(VariantChangeTypeEx(&dest.v, Src(c.src), 0x409, 0, VT_R8), c.hr);
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(dest.v.vt, VT_R8);
      // Compared exactly, without tolerance: text and decimals have to arrive at the same double
      // the compiler makes from the literal.
      EXPECT_EQ(dest.v.dblVal, c.value);
    }
  }
  Var negativeZero;
  VARIANT minusZero = p.Str(u"-0");
  ASSERT_EQ(VariantChangeTypeEx(&negativeZero.v, &minusZero, 0x409, 0, VT_R8), S_OK);
  // -0.0 compares equal to 0, so the table could not tell them apart; the sign bit has to be asked
  // for.
  EXPECT_TRUE(std::signbit(negativeZero.v.dblVal));
}

// Doubles are written with up to 15 significant digits, so 0.1 + 0.2 is "0.3". 123456789012345
// still fits, whereas 1E+15 and above take the exponent form. Floats get 7 digits: 12345678
// becomes 1.234568E+07. Currency and decimals are exact and lose trailing zeros, so 2.50 is "2.5".
// A boolean is written as its number, -1 and not True.
TEST(OleAutoChangeType, ToTextWritesNumbersAndDatesAs0x409Does) {
  Sources p;
  BSTR referred = NewBstr(u"kept");
  struct Case {
    const char* what;
    VARIANT src;
    HRESULT hr;
    const char16_t* text;
  };
  // Day 0 is 12/30/1899 and is left out of the text, and a whole day shows no time. In a negative
  // date the fraction still counts forward from midnight: -1.5 is noon of 12/29/1899. Times round
  // to the second: 0.0000057 of a day is 0.49 s and gives 0, 0.00001 is 0.86 s and gives 1.
  // Rounding can carry into the next day, as 1.99999999 does. The last valid day is 12/31/9999, so
  // 2958466 is refused.
  const Case cases[] = {
      {"R8 2.5", S::R8(2.5), S_OK, u"2.5"},
      {"R8 0.4", S::R8(0.4), S_OK, u"0.4"},
      {"R8 2147483647.4", S::R8(2147483647.4), S_OK, u"2147483647.4"},
      {"R8 1e300", S::R8(1e300), S_OK, u"1E+300"},
      {"R8 1e15", S::R8(1e15), S_OK, u"1E+15"},
      {"R8 123456789012345", S::R8(123456789012345.0), S_OK, u"123456789012345"},
      {"R8 1234567890123456", S::R8(1234567890123456.0), S_OK, u"1.23456789012346E+15"},
      {"R8 0.1+0.2", S::R8(0.1 + 0.2), S_OK, u"0.3"},
      {"R8 1/3", S::R8(1.0 / 3), S_OK, u"0.333333333333333"},
      {"R8 -0.0", S::R8(-0.0), S_OK, u"0"},
      {"R8 1e-5", S::R8(1e-5), S_OK, u"1E-05"},
      {"R8 0.0001", S::R8(0.0001), S_OK, u"0.0001"},
      {"R8 -123.456", S::R8(-123.456), S_OK, u"-123.456"},
      {"R8 99999999999999.95", S::R8(99999999999999.95), S_OK, u"100000000000000"},
      {"R8 5e-324", S::R8(5e-324), S_OK, u"4.94065645841247E-324"},
      {"R4 0.1", S::R4(0.1f), S_OK, u"0.1"},
      {"R4 1/3", S::R4(1.0f / 3), S_OK, u"0.3333333"},
      {"R4 12345678", S::R4(12345678.f), S_OK, u"1.234568E+07"},
      {"R4 3e9", S::R4(3e9f), S_OK, u"3E+09"},
      {"CY 5", S::Cy(50000), S_OK, u"5"},
      {"CY -2.5", S::Cy(-25000), S_OK, u"-2.5"},
      {"CY 0.0001", S::Cy(1), S_OK, u"0.0001"},
      {"CY max", S::Cy(std::numeric_limits<int64_t>::max()), S_OK, u"922337203685477.5807"},
      {"CY min", S::Cy(std::numeric_limits<int64_t>::min()), S_OK, u"-922337203685477.5808"},
      {"DEC 7", S::Dec(7), S_OK, u"7"},
      {"DEC 2.50", S::Dec(250, 2), S_OK, u"2.5"},
      {"DEC 1.000", S::Dec(1000, 3), S_OK, u"1"},
      {"DEC -0", S::Dec(0, 0, true), S_OK, u"0"},
      {"DEC 0.123", S::Dec(123, 3), S_OK, u"0.123"},
      {"DEC -2^31-1", S::Dec(2147483649u, 0, true), S_OK, u"-2147483649"},
      {"DEC 5e-28", S::Dec(5, 28), S_OK, u"0.0000000000000000000000000005"},
      {"DEC of 96 bits", S::Dec(0, 0, false, 1), S_OK, u"18446744073709551616"},
      {"DEC largest, scale 10", S::Dec(~0ull, 10, false, 0xFFFFFFFFu), S_OK, u"7922816251426433759.3543950335"},
      {"DATE 3", S::R8(3, VT_DATE), S_OK, u"1/2/1900"},
      {"DATE 2.5", S::R8(2.5, VT_DATE), S_OK, u"1/1/1900 12:00:00 PM"},
      {"DATE -1.5", S::R8(-1.5, VT_DATE), S_OK, u"12/29/1899 12:00:00 PM"},
      {"DATE 0", S::R8(0, VT_DATE), S_OK, u"12:00:00 AM"},
      {"DATE 0.5", S::R8(0.5, VT_DATE), S_OK, u"12:00:00 PM"},
      {"DATE -0.25", S::R8(-0.25, VT_DATE), S_OK, u"6:00:00 AM"},
      {"DATE 45000.75", S::R8(45000.75, VT_DATE), S_OK, u"3/15/2023 6:00:00 PM"},
      {"DATE 45000.54321", S::R8(45000.54321, VT_DATE), S_OK, u"3/15/2023 1:02:13 PM"},
      {"DATE 36526", S::R8(36526, VT_DATE), S_OK, u"1/1/2000"},
      {"DATE 60.5", S::R8(60.5, VT_DATE), S_OK, u"2/28/1900 12:00:00 PM"},
      {"DATE 61", S::R8(61, VT_DATE), S_OK, u"3/1/1900"},
      {"DATE 0.00001", S::R8(0.00001, VT_DATE), S_OK, u"12:00:01 AM"},
      {"DATE 0.0000057", S::R8(0.0000057, VT_DATE), S_OK, u"12:00:00 AM"},
      {"DATE 0.99999", S::R8(0.99999, VT_DATE), S_OK, u"11:59:59 PM"},
      {"DATE 1.000001", S::R8(1.000001, VT_DATE), S_OK, u"12/31/1899 12:00:00 AM"},
      {"DATE 1.99999999", S::R8(1.99999999, VT_DATE), S_OK, u"1/1/1900 12:00:00 AM"},
      {"DATE -1.00001", S::R8(-1.00001, VT_DATE), S_OK, u"12/29/1899 12:00:01 AM"},
      {"DATE 1e-12", S::R8(1e-12, VT_DATE), S_OK, u"12:00:00 AM"},
      {"DATE 2958465.99999", S::R8(2958465.99999, VT_DATE), S_OK, u"12/31/9999 11:59:59 PM"},
      {"DATE 2958466", S::R8(2958466, VT_DATE), E_INVALIDARG, nullptr},
      {"DATE -657435", S::R8(-657435, VT_DATE), E_INVALIDARG, nullptr},
      {"DATE 1e10", S::R8(1e10, VT_DATE), E_INVALIDARG, nullptr},
      {"BOOL true", S::Int<SHORT>(VT_BOOL, -1), S_OK, u"-1"},
      {"BOOL 1", S::Int<SHORT>(VT_BOOL, 1), S_OK, u"1"},
      {"I1 -5", S::Int<signed char>(VT_I1, -5), S_OK, u"-5"},
      {"UI4 FFFFFFFF", S::Int<ULONG>(VT_UI4, 0xFFFFFFFFu), S_OK, u"4294967295"},
      {"I8 max", S::Int<int64_t>(VT_I8, std::numeric_limits<int64_t>::max()), S_OK, u"9223372036854775807"},
      {"UI8 max", S::Int<uint64_t>(VT_UI8, ~0ull), S_OK, u"18446744073709551615"},
      {"BSTR", p.Str(u"&H10"), S_OK, u"&H10"},
      {"BSTR by reference", S::Ref(VT_BSTR, &referred), S_OK, u"kept"},
      {"EMPTY", S::Of(VT_EMPTY), S_OK, u""},
      {"NULL", S::Of(VT_NULL), DISP_E_TYPEMISMATCH, nullptr},
      {"ERROR", S::Int<LONG>(VT_ERROR, 5), DISP_E_TYPEMISMATCH, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Var dest;
    EXPECT_EQ(VariantChangeTypeEx(&dest.v, Src(c.src), 0x409, 0, VT_BSTR), c.hr);
    if (SUCCEEDED(c.hr)) {
      // Stops here on another type, because bstrVal would then be read from something that is no
      // string pointer.
      ASSERT_EQ(dest.v.vt, VT_BSTR);
      EXPECT_EQ(Text(dest.v.bstrVal), c.text);
    }
  }
  // Still owned by the test; the conversion made its own text from the reference.
  SysFreeString(referred);
}

TEST(OleAutoChangeType, ReferencesAreFollowedOnceAndLoopsRefused) {
  VARIANT self = Sources::Of(VT_BYREF | VT_VARIANT);
  // The shortest loop, a variant that refers to itself. Following it without a limit would not
  // end.
  self.pvarVal = &self;
  // A loop of two: no variant refers to itself, so comparing a reference with its own address
  // would miss it. It is the second variant reference in a row that gets refused.
  VARIANT a = Sources::Of(VT_BYREF | VT_VARIANT), b = Sources::Of(VT_BYREF | VT_VARIANT);
  a.pvarVal = &b;
  b.pvarVal = &a;
  // An unknown type behind a valid reference: it is judged after the reference has been followed,
  // hence the bad type answer and not E_INVALIDARG.
  VARIANT badInner = Sources::Of(0xFFF);
  VARIANT refToBad = Sources::Ref(VT_VARIANT, &badInner);
  // The refusals must not depend on the target type, so the three sources are tried with each of
  // four.
  for (VARTYPE to : {VT_I4, VT_BOOL, VT_R8, VT_BSTR}) {
    SCOPED_TRACE(to);
    Var dest;
    EXPECT_EQ(VariantChangeTypeEx(&dest.v, &self, 0x409, 0, to), E_INVALIDARG);
    EXPECT_EQ(VariantChangeTypeEx(&dest.v, &a, 0x409, 0, to), E_INVALIDARG);
    EXPECT_EQ(VariantChangeTypeEx(&dest.v, &refToBad, 0x409, 0, to), DISP_E_BADVARTYPE);
    // One destination serves the three calls and is still empty after them.
    EXPECT_EQ(dest.v.vt, VT_EMPTY);
  }
}

TEST(OleAutoChangeType, TheDestinationChangesOnlyOnSuccess) {
  Sources p;
  // A failed conversion leaves the destination as it was.
  Var dest;
  dest.v.vt = VT_BSTR;
  // Owned text in the destination, so that freeing it too early would show in the comparison after
  // the failed call.
  dest.v.bstrVal = NewBstr(u"old");
  VARIANT word = p.Str(u"x");
  EXPECT_EQ(VariantChangeTypeEx(&dest.v, &word, 0x409, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Text(dest.v.bstrVal), u"old");
  // A good one replaces it and frees what it held.
  VARIANT one = Sources::R8(1);
  EXPECT_EQ(VariantChangeTypeEx(&dest.v, &one, 0x409, 0, VT_I4), S_OK);
  EXPECT_EQ(dest.v.vt, VT_I4);
  // The old string was freed by the conversion itself; the test no longer holds a pointer to it.
  EXPECT_EQ(dest.v.lVal, 1);
  // A destination that cannot be cleared is not written.
  VARIANT bad = Sources::Of(0xFFF);
  // bad is a plain VARIANT and not a Var, because clearing its unknown type fails and the Var
  // destructor would report that.
  EXPECT_EQ(VariantChangeTypeEx(&bad, &one, 0x409, 0, VT_I4), DISP_E_BADVARTYPE);
  EXPECT_EQ(bad.vt, 0xFFF);
  // Source and destination may be one variant.
  Var same;
  same.v = Sources::R8(2.5);
  // In place the result overwrites its own source, so the value has to be read before the
  // destination is written: 2.5 becomes 2.
  EXPECT_EQ(VariantChangeTypeEx(&same.v, &same.v, 0x409, 0, VT_I4), S_OK);
  EXPECT_EQ(same.v.lVal, 2);
  Var text;
  text.v.vt = VT_BSTR;
  text.v.bstrVal = NewBstr(u"abc");
  // In place and failing: had the destination been cleared before the conversion was known to
  // succeed, the text would be lost.
  EXPECT_EQ(VariantChangeTypeEx(&text.v, &text.v, 0x409, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Text(text.v.bstrVal), u"abc");
  // Targets are checked as types; a reference is no target.
  EXPECT_EQ(VariantChangeTypeEx(&dest.v, &one, 0x409, 0, 0xFFF), DISP_E_BADVARTYPE);
  // The reference bit makes a known type an impossible target, which is a mismatch, unlike the
  // unknown type above. Both refusals leave the 1 from the earlier conversion standing.
  EXPECT_EQ(VariantChangeTypeEx(&dest.v, &one, 0x409, 0, VT_BYREF | VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(dest.v.lVal, 1);
  // The same rules without a locale of the caller's.
  VARIANT half = Sources::R8(3.5);
  // 3.5 goes to the even 4, so the rounding is the same as with the locale given.
  EXPECT_EQ(VariantChangeType(&dest.v, &half, 0, VT_I4), S_OK);
  EXPECT_EQ(dest.v.lVal, 4);
}

}  // namespace
