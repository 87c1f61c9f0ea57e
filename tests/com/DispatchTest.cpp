/*
 * Drives the automation object late bound, through IDispatch, as a script host does: a name
 * becomes an identifier, and Invoke carries the arguments as variants. Small builders make
 * variants of each type, and the fixture's Invoke packs them, runs the call and keeps the
 * exception record, the argument index and the description for the test to read. The conversion
 * tests put a value into a plain property and read it back, with FirstRecord standing for
 * integers, ClearScale for Booleans and SpecialOfferName for texts. Other tests cover references
 * to variables, including null, looping and too deep ones, and the rule that out variants are set
 * before the call can fail. Variants that own memory are either cleared by the test or handed to
 * Keep.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "com/ComDispatch.h"
#include "com/MemberTable.h"
#include "com/oleMain.h"
#include "common/LogFixture.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

// The code of DISP_E_OVERFLOW, expected when a number does not fit into a 32-bit LONG.
constexpr HRESULT kOverflow = static_cast<HRESULT>(0x8002000Au);

std::u16string Wide(const char* utf8) { return platform::Utf8ToUtf16(utf8); }

// The caller owns the result and has to free it, directly or by clearing the variant that holds
// it.
BSTR NewBstr(const std::u16string& s) {
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.data()), static_cast<UINT>(s.size()));
}
// Copies the characters without taking ownership; a null BSTR gives an empty text.
std::u16string Text(BSTR b) {
  return b ? std::u16string(reinterpret_cast<const char16_t*>(b), SysStringLen(b)) : std::u16string();
}

// The braces zero the whole variant, so the builders below set just the fields they need and leave
// the rest at 0.
VARIANT Empty() {
  VARIANT x{};
  VariantInit(&x);
  return x;
}
VARIANT I4(LONG v) {
  VARIANT x = Empty();
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}
VARIANT I2(SHORT v) {
  VARIANT x = Empty();
  x.vt = VT_I2;
  x.iVal = v;
  return x;
}
VARIANT I8(int64_t v) {
  VARIANT x = Empty();
  x.vt = VT_I8;
  x.llVal = v;
  return x;
}
// A date is stored as a double in the same place, so passing VT_DATE as the type makes a date from
// a count of days.
VARIANT R8(double v, VARTYPE vt = VT_R8) {
  VARIANT x = Empty();
  x.vt = vt;
  x.dblVal = v;
  return x;
}
VARIANT Bool(bool v) {
  VARIANT x = Empty();
  x.vt = VT_BOOL;
  // Automation's true is -1, all bits set, not 1.
  x.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  return x;
}
// Currency in units of 1/10000, as CCur gives it.
VARIANT Cy(int64_t units) {
  VARIANT x = Empty();
  x.vt = VT_CY;
  x.cyVal.int64 = units;
  return x;
}
// The value is the integer divided by ten to the power of scale: Dec(35, 1, true) is -3.5. A high
// part of 1 stands for 2^64, far beyond a LONG.
VARIANT Dec(uint64_t low, BYTE scale = 0, bool negative = false, ULONG high = 0) {
  VARIANT x = Empty();
  x.decVal.Lo64 = low;
  x.decVal.Hi32 = high;
  x.decVal.scale = scale;
  x.decVal.sign = negative ? DECIMAL_NEG : 0;
  // DECIMAL covers the whole variant, and its reserved first word is the type field, so the type
  // is set once the number is in place.
  x.vt = VT_DECIMAL;
  return x;
}
// The variant owns a new BSTR: clear it, or pass it through Keep as S does.
VARIANT Str(const char16_t* text) {
  VARIANT x = Empty();
  x.vt = VT_BSTR;
  x.bstrVal = NewBstr(text);
  return x;
}
// A script variable passed by reference. It owns nothing, so the target must outlive it, and
// clearing the reference does not clear the target.
VARIANT Ref(VARIANT* target) {
  VARIANT x = Empty();
  x.vt = VT_BYREF | VT_VARIANT;
  x.pvarVal = target;
  return x;
}
// A reference to a bare value of the given type instead of to a variant. A null target is allowed,
// to build the invalid cases.
VARIANT TypedRef(VARTYPE vt, void* target) {
  VARIANT x = Empty();
  x.vt = VT_BYREF | vt;
  x.byref = target;
  return x;
}

// A script host's view: every argument a variant, out parameters references to its variables.
class DispatchTest : public test::ProcessLogTest {
 protected:
  void SetUp() override {
    ProcessLogTest::SetUp();
    obj_ = new TVN80();
    // QueryInterface adds a second reference to the same object, so TearDown releases both
    // pointers.
    ASSERT_EQ(obj_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp_)), S_OK);
  }
  void TearDown() override {
    for (auto& v : owned_) VariantClear(&v);
    disp_->Release();
    obj_->Release();
    ProcessLogTest::TearDown();
  }

  // A value the test hands out by copy and frees at its end.
  VARIANT Keep(VARIANT v) {
    // The copy is shallow: the returned variant shares its string or array with the stored one. It
    // must not be cleared by the test, or the memory would be freed twice.
    owned_.push_back(v);
    return v;
  }
  VARIANT S(const char16_t* text) { return Keep(Str(text)); }

  // Fails the test on an unknown name but goes on, returning whatever identifier the object
  // stored.
  DISPID Id(const char16_t* name) {
    LPOLESTR names[] = {reinterpret_cast<LPOLESTR>(const_cast<char16_t*>(name))};
    DISPID id = 0;
    EXPECT_EQ(disp_->GetIDsOfNames(IID_NULL, names, 1, 0x409, &id), S_OK);
    return id;
  }

  // args first to last, as the script wrote them; a put names its value as scripts do.
  HRESULT Invoke(DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result = nullptr,
                 REFIID riid = IID_NULL, bool namedPut = true) {
    // DISPPARAMS holds arguments last to first. For {index, text} the text is at 0 and the index
    // at 1, which is also how argErr_ counts.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // Automation marks the value of a put with the named argument DISPID_PROPERTYPUT. After the
    // reversal the value is at position 0, where named arguments belong.
    if ((flags & DISPATCH_PROPERTYPUT) && namedPut) {
      params.rgdispidNamedArgs = &put;
      params.cNamedArgs = 1;
    }
    // The strings of the previous call were freed below. Without this reset, a call that raises no
    // exception could leave old pointers to be freed again.
    excep_.bstrSource = excep_.bstrDescription = excep_.bstrHelpFile = nullptr;
    // The 12345 here and the 99 below are markers: a test that then finds 0 knows that Invoke
    // wrote it.
    excep_.scode = 12345;
    argErr_ = 99;
    HRESULT hr = disp_->Invoke(id, riid, 0x409, flags, &params, result, &excep_, &argErr_);
    SysFreeString(excep_.bstrSource);
    SysFreeString(excep_.bstrHelpFile);
    // The text is copied before its BSTR is freed, so tests can read description_ at any time
    // until the next call.
    description_ = Text(excep_.bstrDescription);
    SysFreeString(excep_.bstrDescription);
    return hr;
  }
  HRESULT Call(const char16_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result = nullptr) {
    // The name is looked up for each call, so these tests exercise GetIDsOfNames as well.
    return Invoke(Id(name), flags, std::move(args), result);
  }
  HRESULT Put(const char16_t* name, VARIANT value) { return Call(name, DISPATCH_PROPERTYPUT, {value}); }
  // The caller clears the result when it holds a text or an array.
  VARIANT Get(const char16_t* name) {
    VARIANT r = Empty();
    EXPECT_EQ(Call(name, DISPATCH_PROPERTYGET, {}, &r), S_OK) << platform::Utf16ToUtf8(name);
    return r;
  }
  LONG GetLong(const char16_t* name) {
    VARIANT r = Get(name);
    EXPECT_EQ(r.vt, VT_I4);
    return r.lVal;
  }

  TVN80* obj_ = nullptr;
  IDispatch* disp_ = nullptr;
  // After a call only scode is worth reading, as the strings have been freed; the description is
  // in description_.
  EXCEPINFO excep_{};
  UINT argErr_ = 0;
  std::u16string description_;
  // Variants whose memory is freed in TearDown.
  std::vector<VARIANT> owned_;
};

// Entries are compared by position, so the order of the table counts as well as its contents.
TEST(DispatchMembers, TheServersTableIsThePublishedOne) {
  const auto published = test::PublishedMembers();
  const auto served = com::DispMembers();
  // Equal sizes are required before both lists are indexed together.
  ASSERT_EQ(served.size(), published.size());
  for (size_t i = 0; i < published.size(); ++i) {
    SCOPED_TRACE(published[i].name);
    EXPECT_STREQ(served[i].name, published[i].name);
    EXPECT_EQ(served[i].id, published[i].id);
    EXPECT_EQ(served[i].kind, published[i].kind);
  }
}

TEST_F(DispatchTest, EveryPublishedNameAnswersItsIdentifierWhateverItsCase) {
  for (const auto& m : test::PublishedMembers()) {
    // Widens the name one character at a time, which is enough for ASCII names.
    std::u16string name(m.name, m.name + std::strlen(m.name));
    std::u16string upper = name;
    for (auto& c : upper) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    EXPECT_EQ(Id(name.c_str()), m.id) << m.name;
    EXPECT_EQ(Id(upper.c_str()), m.id) << m.name;
  }
  LPOLESTR names[] = {reinterpret_cast<LPOLESTR>(const_cast<char16_t*>(u"NoSuchMember"))};
  DISPID id = 0;
  // An unknown name must also overwrite the 0 in id with DISPID_UNKNOWN, as the next check shows.
  EXPECT_EQ(disp_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
}

// Each identifier is asked, without running anything, whether it has a getter, a setter and a
// method: a wrong identifier in the dispatch, or one served twice, answers the wrong way.
TEST_F(DispatchTest, EachIdentifierServesExactlyItsPublishedKinds) {
  struct Kinds {
    bool get = false, put = false, method = false;
  };
  // One slot for each identifier from 0 to 299. Those without a published member stay all false
  // and must answer that no member exists. A published identifier of 300 or more would need a
  // larger table.
  std::vector<Kinds> expected(300);
  for (const auto& m : test::PublishedMembers()) {
    Kinds& k = expected[m.id];
    (m.kind == com::MemberKind::Get ? k.get : m.kind == com::MemberKind::Put ? k.put : k.method) = true;
  }
  for (DISPID id = 0; id < 300; ++id) {
    SCOPED_TRACE(id);
    const Kinds& k = expected[id];
    // A getter answers; anything else has no getter.
    VARIANT r = Empty();
    // The getter really runs here, so a failure of its own counts as served; only the missing
    // member answer means that there is none.
    const HRESULT get = Invoke(id, DISPATCH_PROPERTYGET, {}, &r);
    VariantClear(&r);
    if (k.get) {
      EXPECT_TRUE(get == S_OK || get == DISP_E_EXCEPTION) << std::hex << get;
    } else {
      EXPECT_EQ(get, DISP_E_MEMBERNOTFOUND);
    }
    // A put without its value, and a method with one argument too many, are refused by count.
    EXPECT_EQ(Invoke(id, DISPATCH_PROPERTYPUT, {}, nullptr, IID_NULL, false),
              k.put ? DISP_E_BADPARAMCOUNT : DISP_E_MEMBERNOTFOUND);
    // Eleven is one more than the ten arguments of GetDeviceMetrics, so a method is refused by
    // count before it runs.
    EXPECT_EQ(Invoke(id, DISPATCH_METHOD, std::vector<VARIANT>(11, Empty())),
              k.method ? DISP_E_BADPARAMCOUNT : DISP_E_MEMBERNOTFOUND);
  }
}

// What scripts and database hosts hand to an Integer property: VBScript's CCur, CDate and numeric
// texts, ADO's Decimal fields, 64-bit integers; fractions round half to even.
TEST_F(DispatchTest, IntegerPutsConvertAsAutomationConvertsArguments) {
  // The reference cases below point at these locals: 35000 units are 3.5, which rounds to 4, and
  // Dec(25, 1) is 2.5, which rounds to 2.
  CY cy;
  cy.int64 = 35000;
  DECIMAL dec{};
  dec.Lo64 = 7;
  VARIANT inner = Dec(25, 1);
  BSTR hex = NewBstr(u"&H10");
  struct Case {
    const char* what;
    VARIANT value;
    HRESULT hr;
    LONG expected;
  };
  // The limits apply after rounding. 2147483647.5 goes to the even 2147483648 and overflows, while
  // -2147483648.5 goes to -2147483648 and still fits. CCur(2.5001) is past the half and gives 3.
  // Hexadecimal texts are not taken as 16-bit signed numbers: &hFFFF is 65535, and &H100000000
  // needs 33 bits and overflows. A number in brackets is negative.
  const Case cases[] = {
      {"CCur(5)", Cy(50000), S_OK, 5},
      {"CCur(2.5)", Cy(25000), S_OK, 2},
      {"CCur(3.5)", Cy(35000), S_OK, 4},
      {"CCur(-2.5)", Cy(-25000), S_OK, -2},
      {"CCur(2.5001)", Cy(25001), S_OK, 3},
      {"CDec(7)", Dec(7), S_OK, 7},
      {"CDec(-3.5)", Dec(35, 1, true), S_OK, -4},
      {"CDec(2.50)", Dec(250, 2), S_OK, 2},
      {"Decimal -2^31", Dec(2147483648u, 0, true), S_OK, std::numeric_limits<LONG>::min()},
      {"Decimal 2^31", Dec(2147483648u), kOverflow, 0},
      {"Decimal of 96 bits", Dec(0, 0, false, 1), kOverflow, 0},
      {"Decimal of scale 29", Dec(5, 29), E_INVALIDARG, 0},
      {"CDate(3)", R8(3, VT_DATE), S_OK, 3},
      {"CDate(2.5)", R8(2.5, VT_DATE), S_OK, 2},
      {"5.0", R8(5.0), S_OK, 5},
      {"3.5", R8(3.5), S_OK, 4},
      {"-0.5", R8(-0.5), S_OK, 0},
      {"2147483647.5", R8(2147483647.5), kOverflow, 0},
      {"-2147483648.5", R8(-2147483648.5), S_OK, std::numeric_limits<LONG>::min()},
      {"3e10", R8(3e10), kOverflow, 0},
      {"NaN", R8(std::numeric_limits<double>::quiet_NaN()), kOverflow, 0},
      {"NaN as a date", R8(std::numeric_limits<double>::quiet_NaN(), VT_DATE), kOverflow, 0},
      {"infinity", R8(std::numeric_limits<double>::infinity()), kOverflow, 0},
      {"I8 5", I8(5), S_OK, 5},
      {"I8 2^31", I8(2147483648LL), kOverflow, 0},
      {"I8 -2^31", I8(-2147483648LL), S_OK, std::numeric_limits<LONG>::min()},
      {"True", Bool(true), S_OK, -1},
      {"Empty", Empty(), S_OK, 0},
      {"\"&H10\"", S(u"&H10"), S_OK, 16},
      {"\"&hFFFF\"", S(u"&hFFFF"), S_OK, 65535},
      {"\"&O17\"", S(u"&O17"), S_OK, 15},
      {"\"5.0\"", S(u"5.0"), S_OK, 5},
      {"\" 7 \"", S(u" 7 "), S_OK, 7},
      {"\"\\t8\\r\\n\"", S(u"\t8\r\n"), S_OK, 8},
      {"\"4.5\"", S(u"4.5"), S_OK, 4},
      {"\"1e3\"", S(u"1e3"), S_OK, 1000},
      {"\"1,000\"", S(u"1,000"), S_OK, 1000},
      {"\"(5)\"", S(u"(5)"), S_OK, -5},
      {"\"&H100000000\"", S(u"&H100000000"), kOverflow, 0},
      {"\"2147483648\"", S(u"2147483648"), kOverflow, 0},
      {"\"five\"", S(u"five"), DISP_E_TYPEMISMATCH, 0},
      {"\"\"", S(u""), DISP_E_TYPEMISMATCH, 0},
      {"\"5 5\"", S(u"5 5"), DISP_E_TYPEMISMATCH, 0},
      {"\"0x10\"", S(u"0x10"), DISP_E_TYPEMISMATCH, 0},
      {"\"True\"", S(u"True"), DISP_E_TYPEMISMATCH, 0},
      {"Null", [] { VARIANT n = Empty(); n.vt = VT_NULL; return n; }(), DISP_E_TYPEMISMATCH, 0},
      {"a byte array", Keep([] { VARIANT a = Empty(); a.vt = VT_ARRAY | VT_UI1; a.parray = SafeArrayCreateVector(VT_UI1, 0, 2); return a; }()),
       DISP_E_TYPEMISMATCH, 0},
      {"a type that does not exist", [] { VARIANT b = Empty(); b.vt = 0x0FFF; return b; }(), DISP_E_BADVARTYPE, 0},
      {"a reference to currency", TypedRef(VT_CY, &cy), S_OK, 4},
      {"a reference to a decimal", TypedRef(VT_DECIMAL, &dec), S_OK, 7},
      {"a reference to a text", TypedRef(VT_BSTR, &hex), S_OK, 16},
      {"a variable holding a decimal", Ref(&inner), S_OK, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts a known 99 back before each case, so a refused value that still changed the property
    // would be noticed.
    ASSERT_EQ(Put(u"FirstRecord", I4(99)), S_OK);
    EXPECT_EQ(Put(u"FirstRecord", c.value), c.hr);
    if (FAILED(c.hr)) {
      // A put has one argument, so the one at fault is at index 0.
      EXPECT_EQ(argErr_, 0u);
    }
    EXPECT_EQ(GetLong(u"FirstRecord"), SUCCEEDED(c.hr) ? c.expected : 99);
  }
  // The reference in the table did not own this string.
  SysFreeString(hex);
}

TEST_F(DispatchTest, BooleanAndStringPutsConvertAsAutomationConvertsArguments) {
  struct BoolCase {
    const char* what;
    VARIANT value;
    HRESULT hr;
    bool expected;
  };
  // Numbers are true when they are not zero, with no rounding first: 0.4 is true, though as an
  // integer it would be 0. Texts may be the words in either case, the # form or a number. A blank
  // before the word is refused, although the integer conversion accepts " 7 ".
  const BoolCase bools[] = {
      {"\"True\"", S(u"True"), S_OK, true},
      {"\"false\"", S(u"false"), S_OK, false},
      {"\"#TRUE#\"", S(u"#TRUE#"), S_OK, true},
      {"\"0\"", S(u"0"), S_OK, false},
      {"\"-1\"", S(u"-1"), S_OK, true},
      {"\"yes\"", S(u"yes"), DISP_E_TYPEMISMATCH, false},
      {"\" True\"", S(u" True"), DISP_E_TYPEMISMATCH, false},
      {"0.4", R8(0.4), S_OK, true},
      {"2", I4(2), S_OK, true},
      {"CCur(0)", Cy(0), S_OK, false},
      {"CDec(7)", Dec(7), S_OK, true},
      {"Null", [] { VARIANT n = Empty(); n.vt = VT_NULL; return n; }(), DISP_E_TYPEMISMATCH, false},
  };
  for (const BoolCase& c : bools) {
    SCOPED_TRACE(c.what);
    // Starts from the opposite of the expected value, so a successful put has to change the
    // property.
    ASSERT_EQ(Put(u"ClearScale", Bool(!c.expected)), S_OK);
    EXPECT_EQ(Put(u"ClearScale", c.value), c.hr);
    // A refused put must leave the starting value. For "yes" the property starts as true and stays
    // true.
    const bool now = SUCCEEDED(c.hr) ? c.expected : !c.expected;
    VARIANT r = Get(u"ClearScale");
    EXPECT_EQ(r.vt, VT_BOOL);
    EXPECT_EQ(r.boolVal, now ? VARIANT_TRUE : VARIANT_FALSE);
  }

  struct TextCase {
    const char* what;
    VARIANT value;
    HRESULT hr;
    const char16_t* expected;
  };
  // Doubles are written with 15 significant digits, and the scale of a decimal leaves no trailing
  // zero: 2.50 becomes "2.5". Dates count days from 30 December 1899, so day 3 is 1/2/1900, and
  // the fraction .75 is 6 PM. True becomes its number, -1.
  const TextCase texts[] = {
      {"5.5", R8(5.5), S_OK, u"5.5"},
      {"1/3", R8(1.0 / 3), S_OK, u"0.333333333333333"},
      {"1e20", R8(1e20), S_OK, u"1E+20"},
      {"CCur(2.5)", Cy(25000), S_OK, u"2.5"},
      {"CDec(2.50)", Dec(250, 2), S_OK, u"2.5"},
      {"CDate(3)", R8(3, VT_DATE), S_OK, u"1/2/1900"},
      {"CDate(45000.75)", R8(45000.75, VT_DATE), S_OK, u"3/15/2023 6:00:00 PM"},
      {"True", Bool(true), S_OK, u"-1"},
      {"42", I4(42), S_OK, u"42"},
      {"Empty", Empty(), S_OK, u""},
      {"Null", [] { VARIANT n = Empty(); n.vt = VT_NULL; return n; }(), DISP_E_TYPEMISMATCH, u"old"},
  };
  for (const TextCase& c : texts) {
    SCOPED_TRACE(c.what);
    // Null is refused, so "old" has to be still there afterwards.
    ASSERT_EQ(Put(u"SpecialOfferName", S(u"old")), S_OK);
    EXPECT_EQ(Put(u"SpecialOfferName", c.value), c.hr);
    VARIANT r = Get(u"SpecialOfferName");
    EXPECT_EQ(Text(r.bstrVal), c.expected);
    VariantClear(&r);
  }
}

// A null pointer in a reference is the host's mistake: refused, never followed.
TEST_F(DispatchTest, NullReferencesAreInvalidArgumentsInAndOut) {
  // Used through Ref below: the outer reference is valid, and the null comes one step further in.
  VARIANT nullI4 = TypedRef(VT_I4, nullptr);
  const VARIANT refs[] = {
      TypedRef(VT_I4, nullptr),  TypedRef(VT_VARIANT, nullptr), TypedRef(VT_BSTR, nullptr),
      TypedRef(VT_CY, nullptr),  TypedRef(VT_DECIMAL, nullptr), TypedRef(VT_R8, nullptr),
      TypedRef(VT_BOOL, nullptr), Ref(&nullI4),
  };
  ASSERT_EQ(Put(u"FirstRecord", I4(99)), S_OK);
  for (const VARIANT& ref : refs) {
    SCOPED_TRACE(ref.vt);
    EXPECT_EQ(Put(u"FirstRecord", ref), E_INVALIDARG);
    EXPECT_EQ(Put(u"ClearScale", ref), E_INVALIDARG);
    EXPECT_EQ(Put(u"ScaleAddress", ref), E_INVALIDARG);
    EXPECT_EQ(Put(u"WareRec", ref), E_INVALIDARG);
    // The index is valid, so the refusal is due to the value alone.
    EXPECT_EQ(Call(u"MessageData", DISPATCH_PROPERTYPUT, {I4(1), ref}), E_INVALIDARG);
    EXPECT_EQ(Call(u"SetEventSink", DISPATCH_METHOD, {ref, I4(0)}), E_INVALIDARG);
  }
  // Read once after the whole loop: none of the refused puts changed it.
  EXPECT_EQ(GetLong(u"FirstRecord"), 99);

  // A null target leaves no place for the answer, so the method is refused instead of running and
  // losing its result.
  const VARIANT outRefs[] = {TypedRef(VT_I4, nullptr), TypedRef(VT_VARIANT, nullptr), Ref(&nullI4)};
  for (const VARIANT& ref : outRefs) {
    SCOPED_TRACE(ref.vt);
    EXPECT_EQ(Call(u"ReadWeight", DISPATCH_METHOD, {ref}), E_INVALIDARG);
    EXPECT_EQ(Call(u"SpecialOfferStart", DISPATCH_METHOD, {ref}), E_INVALIDARG);
  }
  // The other out parameters are still set.
  VARIANT vars[10];
  std::vector<VARIANT> args;
  for (auto& v : vars) {
    v = I4(9);
    args.push_back(Ref(&v));
  }
  // Two references are broken, and the error names the first in script order: index 9 - 3 = 6, not
  // 9 - 8 = 1.
  args[3] = TypedRef(VT_I4, nullptr);
  args[8] = TypedRef(VT_BSTR, nullptr);
  EXPECT_EQ(Call(u"GetDeviceMetrics", DISPATCH_METHOD, args), E_INVALIDARG);
  EXPECT_EQ(argErr_, 6u);  // the fourth of ten, counted from the end
  for (int i = 0; i < 10; ++i) {
    // Nothing refers to these two variables any more, so they keep their old value.
    if (i == 3 || i == 8) continue;
    EXPECT_EQ(vars[i].vt, VT_I4) << i;
    EXPECT_EQ(vars[i].lVal, 0) << i;
  }
  // The method itself logs this line, so its absence shows that the method was not entered.
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "GetDeviceMetrics"), 0);
}

TEST_F(DispatchTest, ReferencesThatLoopOrNestTooDeepAreRefused) {
  VARIANT self = Empty();
  // The variant now holds its own address; following it without a limit would never end.
  self = Ref(&self);
  VARIANT a = Empty(), b = Empty();
  // A loop of two steps, which a check for direct self-reference alone would miss.
  a = Ref(&b);
  b = Ref(&a);
  ASSERT_EQ(Put(u"FirstRecord", I4(99)), S_OK);
  for (VARIANT* loop : {&self, &a}) {
    EXPECT_EQ(Put(u"FirstRecord", *loop), E_INVALIDARG);
    EXPECT_EQ(Put(u"ScaleAddress", *loop), E_INVALIDARG);
    EXPECT_EQ(Put(u"WareRec", *loop), E_INVALIDARG);
    EXPECT_EQ(Call(u"ReadWeight", DISPATCH_METHOD, {*loop}), E_INVALIDARG);
  }

  // A chain as deep as allowed reaches its value, in and out; one more is refused.
  std::vector<VARIANT> chain(com::kMaxRefDepth + 2);
  chain.back() = I4(5);
  for (size_t i = 0; i + 1 < chain.size(); ++i) chain[i] = Ref(&chain[i + 1]);
  VARIANT* deepest = &chain[1];  // kMaxRefDepth references before the value
  EXPECT_EQ(Put(u"FirstRecord", *deepest), S_OK);
  EXPECT_EQ(GetLong(u"FirstRecord"), 5);
  EXPECT_EQ(Put(u"FirstRecord", chain[0]), E_INVALIDARG);
  EXPECT_EQ(GetLong(u"FirstRecord"), 5);
  // The device is off, so the call fails, but the 0 has already travelled through the whole chain
  // to the last variable.
  EXPECT_EQ(Call(u"ReadWeight", DISPATCH_METHOD, {*deepest}), DISP_E_EXCEPTION);
  EXPECT_EQ(chain.back().vt, VT_I4);
  EXPECT_EQ(chain.back().lVal, 0);
  // Restores a value that the refused call must leave untouched.
  chain.back() = I4(5);
  EXPECT_EQ(Call(u"ReadWeight", DISPATCH_METHOD, {chain[0]}), E_INVALIDARG);
  EXPECT_EQ(chain.back().lVal, 5);
}

// The result and the host's variables are set before any check that can fail; a variant that
// cannot be cleared is an error, left as it was, and the member does not run.
TEST_F(DispatchTest, OutVariantsAreSetFirstOrLeftWhenTheyCannotBeCleared) {
  VARIANT result = I4(7);
  VARIANT var = Str(u"old");
  // Invoke demands IID_NULL in this place, so any other identifier is a refusal that comes before
  // the member runs.
  IID other = IID_IDispatch;
  EXPECT_EQ(Invoke(Id(u"ReadWeight"), DISPATCH_METHOD, {Ref(&var)}, &result, other), DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(result.vt, VT_EMPTY);
  // The old text has been replaced by a number, so var needs no clearing here.
  EXPECT_EQ(var.vt, VT_I4);
  EXPECT_EQ(var.lVal, 0);
  // The markers 12345 and 99 are gone: the exception record and the argument index are reset even
  // on this early refusal.
  EXPECT_EQ(excep_.scode, 0);
  EXPECT_EQ(argErr_, 0u);
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "ReadWeight:"), 0);

  LPOLESTR names[] = {reinterpret_cast<LPOLESTR>(const_cast<char16_t*>(u"Model")),
                      reinterpret_cast<LPOLESTR>(const_cast<char16_t*>(u"Value"))};
  // The values other than DISPID_UNKNOWN show that both entries are written, the first one as
  // well.
  DISPID ids[2] = {5, 6};
  EXPECT_EQ(disp_->GetIDsOfNames(other, names, 2, 0, ids), DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);

  VARIANT bad = Empty();
  // A type that VariantClear rejects.
  bad.vt = 0x0FFF;
  bad.lVal = 1234;
  VARIANT locked = Empty();
  locked.vt = VT_ARRAY | VT_UI1;
  locked.parray = SafeArrayCreateVector(VT_UI1, 0, 4);
  void* data = nullptr;
  // Access locks the array, and a locked array cannot be destroyed, so clearing the variant fails
  // until it is unlocked.
  ASSERT_EQ(SafeArrayAccessData(locked.parray, &data), S_OK);
  ASSERT_EQ(Put(u"Model", I4(3)), S_OK);
  for (VARIANT* uncleared : {&bad, &locked}) {
    // A byte copy, for checking that the refused variant is unchanged down to its data pointer.
    const VARIANT before = *uncleared;
    const HRESULT expected = uncleared == &bad ? DISP_E_BADVARTYPE : DISP_E_ARRAYISLOCKED;
    // Here the variant is the place for the result; in the call below it is the variable behind an
    // out parameter. Both must give the same error.
    EXPECT_EQ(Call(u"Model", DISPATCH_PROPERTYGET, {}, uncleared), expected);
    EXPECT_EQ(std::memcmp(uncleared, &before, sizeof before), 0);
    EXPECT_EQ(Call(u"ReadWeight", DISPATCH_METHOD, {Ref(uncleared)}), expected);
    EXPECT_EQ(std::memcmp(uncleared, &before, sizeof before), 0);
    EXPECT_EQ(argErr_, 0u);
  }
  EXPECT_EQ(test::CountLinesEndingWith(LogContent(), "ReadWeight:"), 0);
  // The lock has to be lifted first, or the clearing below would fail too and the array would
  // leak.
  SafeArrayUnaccessData(locked.parray);
  VariantClear(&locked);
}

TEST_F(DispatchTest, PropertiesTakeScriptValuesAndAnswerVariants) {
  EXPECT_EQ(Put(u"Model", I2(7)), S_OK);
  VARIANT r = Empty();
  // Script hosts set both flags when the syntax does not tell a method from a property. The
  // lower-case name is found as well.
  EXPECT_EQ(Call(u"model", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 7);

  VARIANT byRef = Str(u"10.1.2.3:4001");
  EXPECT_EQ(Put(u"ScaleAddress", Ref(&byRef)), S_OK);
  // The variable is cleared before the property is read back, so the object must have kept a copy
  // of its own.
  VariantClear(&byRef);
  r = Get(u"ScaleAddress");
  ASSERT_EQ(r.vt, VT_BSTR);
  EXPECT_EQ(Text(r.bstrVal), u"10.1.2.3:4001");
  VariantClear(&r);
  // DeviceNumber takes no index, so a second argument is one too many.
  EXPECT_EQ(Call(u"DeviceNumber", DISPATCH_PROPERTYPUT, {I4(1), I4(2)}), DISP_E_BADPARAMCOUNT);

  // An indexed put: MessageData(Index) = text; a line outside 1..12 is error 6.
  VARIANT line = Str(u"Line");
  // The index is converted like any other integer, so the text "12" is accepted.
  EXPECT_EQ(Call(u"MessageData", DISPATCH_PROPERTYPUT, {S(u"12"), line}), S_OK);
  EXPECT_EQ(Call(u"MessageData", DISPATCH_PROPERTYPUT, {I4(13), line}), DISP_E_EXCEPTION);
  EXPECT_EQ(static_cast<uint32_t>(excep_.scode), 0x80041006u);
  EXPECT_EQ(Call(u"MessageData", DISPATCH_PROPERTYPUT, {S(u"x"), line}), DISP_E_TYPEMISMATCH);
  // The index is the first of two arguments, and so has position 1 counted from the end.
  EXPECT_EQ(argErr_, 1u);
  VariantClear(&line);
}

TEST_F(DispatchTest, OutParametersReachTheScriptVariablesAndFailuresTheExceptionRecord) {
  VARIANT var = Str(u"old");
  // The old text in the variable is released and replaced by a number even though the method
  // fails.
  EXPECT_EQ(Call(u"ReadWeight", DISPATCH_METHOD, {Ref(&var)}), DISP_E_EXCEPTION);
  EXPECT_EQ(static_cast<uint32_t>(excep_.scode), 0x8004100Bu);
  EXPECT_EQ(description_, Wide("Устройство не включено"));
  EXPECT_EQ(var.vt, VT_I4);
  EXPECT_EQ(var.lVal, 0);

  // The error information stays for hosts that ask after the call.
  IErrorInfo* info = nullptr;
  // GetErrorInfo hands over a reference, which is released here.
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  info->Release();

  VARIANT vars[10];
  std::vector<VARIANT> args;
  for (auto& v : vars) {
    v = I4(9);
    args.push_back(Ref(&v));
  }
  EXPECT_EQ(Call(u"GetDeviceMetrics", DISPATCH_METHOD, args), DISP_E_EXCEPTION);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    // The ninth variable receives a text and so becomes a BSTR; the others become integers.
    EXPECT_EQ(vars[i].vt, i == 8 ? VT_BSTR : VT_I4);
    if (i != 8) {
      EXPECT_EQ(vars[i].lVal, 0);
    }
    VariantClear(&vars[i]);
  }
  // A typed reference of the wrong type is refused.
  double real = 1;
  // The third of ten arguments, so its index is 9 - 2 = 7. A reference to a double cannot take the
  // integer the method returns.
  args[2] = TypedRef(VT_R8, &real);
  EXPECT_EQ(Call(u"GetDeviceMetrics", DISPATCH_METHOD, args), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr_, 7u);
  for (auto& v : vars) VariantClear(&v);

  // A typed reference works too, and a script constant passed by value takes no result.
  LONG typed = 3;
  // The date is set through the direct interface, which acts on the same object as disp_.
  obj_->put_Day(1);
  obj_->put_Month(2);
  obj_->put_Year(2024);
  EXPECT_EQ(Call(u"SpecialOfferStart", DISPATCH_METHOD, {TypedRef(VT_I4, &typed)}), S_OK);
  EXPECT_EQ(typed, 0);
  // There is no variable to write to, so the answer is dropped and the call still succeeds.
  EXPECT_EQ(Call(u"SpecialOfferStop", DISPATCH_METHOD, {I4(4)}), S_OK);
  EXPECT_EQ(Call(u"BeginAdd", DISPATCH_METHOD, {}), DISP_E_EXCEPTION);
}

TEST_F(DispatchTest, WareRecTravelsAsAByteArrayAndRefusesAString) {
  EXPECT_EQ(Put(u"PLU", I4(321)), S_OK);
  VARIANT rec = Get(u"WareRec");
  EXPECT_EQ(rec.vt, VT_ARRAY | VT_UI1);
  // Changes the number, so the 321 read later must come from the record put back.
  EXPECT_EQ(Put(u"PLU", I4(1)), S_OK);
  EXPECT_EQ(Put(u"WareRec", Ref(&rec)), S_OK);
  EXPECT_EQ(GetLong(u"PLU"), 321);
  VariantClear(&rec);
  VARIANT text = Str(u"x");
  // The refusal comes from the object, not from argument conversion, so the host sees an exception
  // with the object's own code and text instead of a type mismatch.
  EXPECT_EQ(Put(u"WareRec", text), DISP_E_EXCEPTION);
  VariantClear(&text);
  EXPECT_EQ(static_cast<uint32_t>(excep_.scode), static_cast<uint32_t>(E_UNEXPECTED));
  EXPECT_EQ(description_, Wide("Недопустимый формат данных"));
  // The record put before the refused text is still in place.
  EXPECT_EQ(GetLong(u"PLU"), 321);
}

}  // namespace
}  // namespace vnkm
