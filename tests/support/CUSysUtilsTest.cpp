/*
 * Exercises the conversions between VARIANT values and byte buffers, and the version text of a
 * module. Small helpers build byte arrays with various lower bounds, references and malformed
 * variants, which go through checking, counting and copying. Failures are told apart by message:
 * one for a variant of the wrong shape, another for a count that does not fit. After a refused
 * call the tests also look at the target, which must still hold its old content.
 */
#include "support/CUSysUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "Version.h"
#include "platform/CodePage.h"
#include "support/Exceptions.h"

namespace vnkm {
namespace {

// Exception messages are compared byte for byte in code page 1251, so the UTF-8 literals are
// converted first.
const std::string kIllegalFormat = platform::Utf8ToCp1251("Недопустимый формат данных");
const std::string kWrongFormat = platform::Utf8ToCp1251("Неверный формат данных");

// The message of the Exception that f raises; "<none>" when it returns.
std::string Failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<none>";
}

// The cast relies on OLECHAR being 16 bits wide, as char16_t is. The string returned is a fresh
// allocation that its holder must free.
BSTR NewBstr(const char16_t* text) { return SysAllocString(reinterpret_cast<const OLECHAR*>(text)); }

SAFEARRAY* Vector(VARTYPE vt, LONG lowerBound, ULONG count) { return SafeArrayCreateVector(vt, lowerBound, count); }

// Returns a new byte vector that the caller owns, or null when it cannot be created. Accessing the
// data locks the array, so the matching unaccess call has to follow; a locked array cannot be
// destroyed.
SAFEARRAY* Bytes(LONG lowerBound, const TBytes& bytes) {
  SAFEARRAY* array = Vector(VT_UI1, lowerBound, static_cast<ULONG>(bytes.size()));
  void* data = nullptr;
  if (array && SafeArrayAccessData(array, &data) == S_OK) {
    // An empty vector may give a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array);
  }
  return array;
}

// Owns what it holds and frees it at the end, so leaks and double frees show up.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  // Delegates to the default constructor so that the variant is initialised before its fields are
  // set. It takes over the array, and it does not compare vt with the array's own type, which lets
  // a test build a mismatch.
  Var(VARTYPE vt, SAFEARRAY* array) : Var() {
    v.vt = vt;
    v.parray = array;
  }
  // VariantClear frees an owned string or array, but for a VT_BYREF variant it leaves the target
  // alone, so a reference and its target can both be held in a Var. It fails on an array that is
  // still locked, which reports a forgotten unlock here.
  ~Var() { EXPECT_EQ(VariantClear(&v), S_OK); }
  // A copy would hold the same pointer and free it a second time.
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
};

TEST(ModuleVersionString, FourNumbersOrZeros) {
  EXPECT_EQ(ModuleVersionString(platform::ThisModule()), VNKM_VERSION_TEXT);
  // A heap address is not the base of a module, so there is no version to find and the text falls
  // back to zeros.
  auto notAModule = std::make_unique<int>(0);
  EXPECT_EQ(ModuleVersionString(notAModule.get()), "0.0.0.0");
}

TEST(CheckByteArray, AcceptsEmptyAndByteVectors) {
  Var empty;
  Var bytes(VT_ARRAY | VT_UI1, Bytes(0, {1, 2, 3}));
  Var shifted(VT_ARRAY | VT_UI1, Bytes(5, {1, 2, 3, 4, 5}));
  Var none(VT_ARRAY | VT_UI1, Bytes(0, {}));
  for (const VARIANT* v : {&empty.v, &bytes.v, &shifted.v, &none.v}) EXPECT_TRUE(CheckByteArray(*v));

  // By reference: a VARIANT that refers to one, and an array passed by reference.
  Var refToBytes, refToEmpty, refArray;
  refToBytes.v.vt = VT_BYREF | VT_VARIANT;
  refToBytes.v.pvarVal = &shifted.v;
  refToEmpty.v.vt = VT_BYREF | VT_VARIANT;
  refToEmpty.v.pvarVal = &empty.v;
  refArray.v.vt = VT_BYREF | VT_ARRAY | VT_UI1;
  // Points at the array pointer inside bytes instead of copying it, so bytes remains the owner and
  // must outlive refArray.
  refArray.v.pparray = &bytes.v.parray;
  for (const VARIANT* v : {&refToBytes.v, &refToEmpty.v, &refArray.v}) EXPECT_TRUE(CheckByteArray(*v));
  EXPECT_EQ(VariantByteCount(refToBytes.v), 5);
  EXPECT_EQ(VariantByteCount(refToEmpty.v), 0);
  EXPECT_EQ(VariantByteCount(refArray.v), 3);
}

TEST(CheckByteArray, RefusesEverythingElse) {
  // Each bound is a count and a lower bound, so this is a 2 by 2 array: its elements are single
  // bytes, yet it is refused for its second dimension.
  SAFEARRAYBOUND square[2] = {{2, 0}, {2, 0}};
  Var twoDimensions(VT_ARRAY | VT_UI1, SafeArrayCreate(VT_UI1, 2, square));
  Var shorts(VT_ARRAY | VT_I2, Vector(VT_I2, 0, 3));
  Var variants(VT_ARRAY | VT_VARIANT, Vector(VT_VARIANT, 0, 3));
  // The variant claims bytes, the array holds 16-bit values.
  Var mislabelled(VT_ARRAY | VT_UI1, Vector(VT_I2, 0, 3));
  Var noArray(VT_ARRAY | VT_UI1, nullptr);
  Var text;
  text.v.vt = VT_BSTR;
  text.v.bstrVal = NewBstr(u"010203");
  Var number, null;
  number.v.vt = VT_I4;
  number.v.lVal = 3;
  null.v.vt = VT_NULL;

  Var refToText, refToNothing, refToRef, refArrayNull, refArrayToNull;
  refToText.v.vt = VT_BYREF | VT_VARIANT;
  refToText.v.pvarVal = &text.v;
  refToNothing.v.vt = VT_BYREF | VT_VARIANT;
  refToNothing.v.pvarVal = nullptr;
  refToRef.v.vt = VT_BYREF | VT_VARIANT;
  refToRef.v.pvarVal = &refToRef.v;  // would never end if followed
  refArrayNull.v.vt = VT_BYREF | VT_ARRAY | VT_UI1;
  refArrayNull.v.pparray = nullptr;
  refArrayToNull.v.vt = VT_BYREF | VT_ARRAY | VT_UI1;
  // Here the reference itself is valid and the array pointer it leads to is null, whereas
  // refArrayNull has no pointer to follow at all.
  refArrayToNull.v.pparray = &noArray.v.parray;

  struct Case {
    const char* name;
    const VARIANT* v;
  } cases[] = {
      {"two dimensions", &twoDimensions.v}, {"16-bit array", &shorts.v},
      {"variant array", &variants.v},       {"mislabelled", &mislabelled.v},
      {"null array", &noArray.v},           {"string", &text.v},
      {"integer", &number.v},               {"null", &null.v},
      {"ref to string", &refToText.v},      {"ref to nothing", &refToNothing.v},
      {"ref to itself", &refToRef.v},       {"null array ref", &refArrayNull.v},
      {"ref to null array", &refArrayToNull.v},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Failure([&] { CheckByteArray(*c.v); }), kIllegalFormat);
    EXPECT_EQ(Failure([&] { VariantByteCount(*c.v); }), kIllegalFormat);
    // The 9 is a marker that must survive the refusal. The expected message is the one about shape
    // even where the count of 3 would not fit either, so shape takes precedence over count.
    TBytes buf{9};
    EXPECT_EQ(Failure([&] { VariantToBytes(buf, *c.v, 3); }), kIllegalFormat);
    EXPECT_EQ(buf, TBytes{9});
  }
}

TEST(VariantByteCount, CountsAnyLowerBound) {
  Var empty;
  Var fiveToNine(VT_ARRAY | VT_UI1, Bytes(5, {1, 2, 3, 4, 5}));
  // The count is upper bound minus lower bound plus one: bounds -3 and -2 give -2 + 3 + 1 = 2.
  Var negative(VT_ARRAY | VT_UI1, Bytes(-3, {1, 2}));
  // An empty vector has an upper bound one below its lower bound, here 6 and 7, which gives 6 - 7
  // + 1 = 0.
  Var none(VT_ARRAY | VT_UI1, Bytes(7, {}));
  EXPECT_EQ(VariantByteCount(empty.v), 0);
  EXPECT_EQ(VariantByteCount(fiveToNine.v), 5);
  EXPECT_EQ(VariantByteCount(negative.v), 2);
  EXPECT_EQ(VariantByteCount(none.v), 0);
}

TEST(BytesToVariant, MakesZeroBasedByteVector) {
  // The values include zero and both sides of 0x80, so a copy that stopped at a zero byte would
  // show. The fifth byte lies beyond the count of 4 and must stay out.
  const TBytes buf{0x00, 0x7F, 0x80, 0xFF, 0x11};
  Var v;
  BytesToVariant(buf, v.v, 4);
  ASSERT_EQ(v.v.vt, VT_ARRAY | VT_UI1);
  SAFEARRAY* array = v.v.parray;
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SafeArrayGetDim(array), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(array), 1u);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
  EXPECT_EQ(vt, VT_UI1);
  LONG lower = -1, upper = -1;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 3);
  TBytes back;
  VariantToBytes(back, v.v, 4);
  EXPECT_EQ(back, TBytes(buf.begin(), buf.begin() + 4));
  // VariantToBytes has to give back any lock it takes, or the array could not be destroyed later.
  EXPECT_EQ(array->cLocks, 0u);
}

TEST(BytesToVariant, NoCountGivesEmptyAndReleasesTheOldValue) {
  const TBytes buf{1, 2, 3};
  for (int count : {0, -1, INT32_MIN}) {
    Var v;
    v.v.vt = VT_BSTR;
    v.v.bstrVal = NewBstr(u"old");
    BytesToVariant(buf, v.v, count);
    EXPECT_EQ(v.v.vt, VT_EMPTY) << count;
    EXPECT_EQ(VariantByteCount(v.v), 0);
  }
  Var v(VT_ARRAY | VT_UI1, Bytes(0, {9, 9}));
  BytesToVariant(buf, v.v, 3);
  EXPECT_EQ(VariantByteCount(v.v), 3);
  // A null buffer is accepted when no bytes are wanted; the next test shows the same pointer
  // refused with a count of 1.
  BytesToVariant(nullptr, v.v, 0);
  EXPECT_EQ(v.v.vt, VT_EMPTY);
}

TEST(BytesToVariant, RefusesCountBeyondTheBuffer) {
  const TBytes buf{1, 2, 3};
  // The count must be checked before the old value is released, because a refused call has to
  // leave this array in place.
  Var v(VT_ARRAY | VT_UI1, Bytes(0, {7}));
  EXPECT_EQ(Failure([&] { BytesToVariant(buf, v.v, 4); }), kWrongFormat);
  EXPECT_EQ(Failure([&] { BytesToVariant(TBytes{}, v.v, 1); }), kWrongFormat);
  EXPECT_EQ(Failure([&] { BytesToVariant(nullptr, v.v, 1); }), kWrongFormat);
  // The old value is untouched.
  TBytes old;
  VariantToBytes(old, v.v, 1);
  EXPECT_EQ(old, TBytes{7});
}

TEST(VariantToBytes, CopiesExactlyTheVariantsBytes) {
  Var shifted(VT_ARRAY | VT_UI1, Bytes(5, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4}));
  TBytes buf(100, 0xEE);  // longer than needed: becomes exactly the count
  VariantToBytes(buf, shifted.v, 5);
  EXPECT_EQ(buf, (TBytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4}));
  EXPECT_EQ(shifted.v.parray->cLocks, 0u);

  Var ref;
  ref.v.vt = VT_BYREF | VT_VARIANT;
  ref.v.pvarVal = &shifted.v;
  TBytes viaRef;
  VariantToBytes(viaRef, ref.v, 5);
  EXPECT_EQ(viaRef, buf);

  Var empty;
  TBytes none{1, 2};
  VariantToBytes(none, empty.v, 0);
  EXPECT_TRUE(none.empty());
}

TEST(VariantToBytes, RefusesAnyOtherCount) {
  Var three(VT_ARRAY | VT_UI1, Bytes(0, {1, 2, 3}));
  Var empty;
  // The count must match exactly. For three bytes both 2 and 4 are refused, and 0 is not a
  // shorthand for all of them; an empty variant accepts neither 1 nor -1.
  struct Case {
    const VARIANT* v;
    int count;
  } cases[] = {{&three.v, 2}, {&three.v, 4}, {&three.v, 0}, {&three.v, -3}, {&empty.v, 1}, {&empty.v, -1}};
  for (const Case& c : cases) {
    TBytes buf{9};
    EXPECT_EQ(Failure([&] { VariantToBytes(buf, *c.v, c.count); }), kWrongFormat) << c.count;
    EXPECT_EQ(buf, TBytes{9});
  }
  // The refused calls must not leave the array locked either.
  EXPECT_EQ(three.v.parray->cLocks, 0u);
}

}  // namespace
}  // namespace vnkm
