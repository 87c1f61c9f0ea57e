// A host of the server module as hosts use it: loaded by path, the class object from its export,
// the object driven through the IVN8 vtable, error information after each failure.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "com/VNKMIntf.h"
#include "common/LogFixture.h"
#include "common/SerialPeer.h"
#include "common/TestSupport.h"
#include "platform/CodePage.h"
#include "platform/ComHost.h"

namespace vnkm {
namespace {

using GetClassObjectFn = HRESULT(STDMETHODCALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT(STDMETHODCALLTYPE*)();

std::u16string Wide(const char* utf8) { return platform::Utf8ToUtf16(utf8); }
// Takes the length from the BSTR itself, so embedded zeros survive; a null BSTR, which stands for
// an empty string in COM, gives empty text.
std::u16string Text(BSTR b) {
  return b ? std::u16string(reinterpret_cast<const char16_t*>(b), SysStringLen(b)) : std::u16string();
}

// The module is loaded once for the whole suite, while each test gets its own class object and
// server object. The log is therefore shared too: a count or search in it also sees what earlier
// tests wrote.
class ClientTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new test::TempFolder();
    std::string logFolder = folder_->Path();
    logFolder.pop_back();
    // Both before the module's first call: it opens its log then.
    logEnv_ = new test::ScopedEnvironmentVar("OvekLogPath", logFolder);
    portsEnv_ = new test::ScopedEnvironmentVar("OvekSerialPorts", folder_->Path() + "ports");
    library_ = new platform::ComLibrary();
    ASSERT_TRUE(library_->Open(VNKM_MODULE_PATH)) << library_->Error();
  }
  static void TearDownTestSuite() {
    // The library goes first, because unloading writes the last log lines and needs the folder
    // still there. The variables follow, and the folder goes last.
    delete library_;
    delete portsEnv_;
    delete logEnv_;
    delete folder_;
  }

  void SetUp() override {
    // Stops here if the suite's setup failed to load the module, before any symbol is looked up.
    ASSERT_TRUE(library_->IsOpen());
    auto get = reinterpret_cast<GetClassObjectFn>(library_->Symbol("DllGetClassObject"));
    ASSERT_NE(get, nullptr);
    ASSERT_EQ(get(CLSID_VNKM80, IID_IClassFactory, reinterpret_cast<void**>(&factory_)), S_OK);
    ASSERT_EQ(factory_->CreateInstance(nullptr, IID_IVN8, reinterpret_cast<void**>(&obj_)), S_OK);
  }
  void TearDown() override {
    // Null when SetUp stopped early or when the test released the object itself, which is why such
    // tests set obj_ to null afterwards.
    if (obj_) obj_->Release();
    if (factory_) factory_->Release();
  }

  // E_FAIL for a missing export equals neither S_OK nor S_FALSE, so every expectation on the
  // answer fails.
  static HRESULT CanUnloadNow() {
    auto fn = reinterpret_cast<CanUnloadNowFn>(library_->Symbol("DllCanUnloadNow"));
    return fn ? fn() : E_FAIL;
  }

  // Reads the error text left by the last failure and checks its source on the way. With no error
  // information it returns a marker that matches no expected text. The two strings and the info
  // object belong to the caller and are released here.
  std::u16string Description() {
    IErrorInfo* info = nullptr;
    if (library_->GetErrorInfo(&info) != S_OK || info == nullptr) return u"<none>";
    BSTR d = nullptr, s = nullptr;
    info->GetDescription(&d);
    info->GetSource(&s);
    std::u16string text = Text(d);
    EXPECT_EQ(Text(s), u"VNKM.VNKM80");
    SysFreeString(d);
    SysFreeString(s);
    info->Release();
    return text;
  }

  std::string Log() const { return test::ReadFileBytes(folder_->File("VNKM.log")); }

  static test::TempFolder* folder_;
  static test::ScopedEnvironmentVar* logEnv_;
  static test::ScopedEnvironmentVar* portsEnv_;
  static platform::ComLibrary* library_;
  IClassFactory* factory_ = nullptr;
  IVN8* obj_ = nullptr;
};

test::TempFolder* ClientTest::folder_ = nullptr;
test::ScopedEnvironmentVar* ClientTest::logEnv_ = nullptr;
test::ScopedEnvironmentVar* ClientTest::portsEnv_ = nullptr;
platform::ComLibrary* ClientTest::library_ = nullptr;

TEST_F(ClientTest, TheClassObjectServesOnlyItsClassAndCountsObjectsAndLocks) {
  auto get = reinterpret_cast<GetClassObjectFn>(library_->Symbol("DllGetClassObject"));
  // Starts non-null to show that a refused request clears the result and does not merely leave it
  // alone.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(get(IID_IVN8, IID_IClassFactory, &other), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(other, nullptr);
  // A non-null outer object asks for aggregation. IUnknown is the one interface COM lets an
  // aggregating caller ask for, so the refusal can only be due to the outer object.
  IUnknown* outer = obj_;
  void* aggregated = nullptr;
  EXPECT_EQ(factory_->CreateInstance(outer, IID_IUnknown, &aggregated), CLASS_E_NOAGGREGATION);

  ISupportErrorInfo* support = nullptr;
  ASSERT_EQ(obj_->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IVN8), S_OK);
  support->Release();

  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  obj_->Release();
  obj_ = nullptr;
  // factory_ is still held here, so a reference to the class object does not keep the module in
  // use; only objects and LockServer do.
  EXPECT_EQ(CanUnloadNow(), S_OK);
  factory_->LockServer(TRUE);
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  factory_->LockServer(FALSE);
  // The log was already closed by the first S_OK, and a lock and unlock do not open it again,
  // hence the single closing line expected below.
  EXPECT_EQ(CanUnloadNow(), S_OK);
  // A module that was told it may go closes its log, and opens it again on the next call.
  EXPECT_EQ(test::CountLinesEndingWith(Log(), test::Ru("Завершаем запись в лог...")), 1);
}

TEST_F(ClientTest, FailuresReachTheHostWithTheirCodeAndText) {
  // Any non-zero start will do: it shows that the failing call sets the result to 0.
  LONG out = 5;
  EXPECT_EQ(static_cast<uint32_t>(obj_->ReadWeight(&out)), 0x8004100Bu);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(Description(), Wide("Устройство не включено"));

  ASSERT_EQ(obj_->put_PLU(77), S_OK);
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(reinterpret_cast<const OLECHAR*>(u"abc"));
  // A plain string is no ware record. The caller still owns the string after the failure and frees
  // it with VariantClear.
  EXPECT_EQ(obj_->put_WareRec(text), E_UNEXPECTED);
  VariantClear(&text);
  EXPECT_EQ(Description(), Wide("Недопустимый формат данных"));
  // The refused record must leave the PLU set before it untouched.
  LONG plu = 0;
  EXPECT_EQ(obj_->get_PLU(&plu), S_OK);
  EXPECT_EQ(plu, 77);

  ASSERT_EQ(obj_->put_PortNumber(1119), S_OK);
  EXPECT_EQ(static_cast<uint32_t>(obj_->put_DeviceEnabled(VARIANT_TRUE)), 0x80041003u);
  const std::u16string d = Description();
  const std::u16string head = Wide("Порт недоступен (");
  EXPECT_EQ(d.substr(0, head.size()), head) << platform::Utf16ToUtf8(d);
  // The reason between the brackets is not fixed, so only its presence is checked: longer than the
  // head by at least two characters means one of reason and the closing bracket.
  EXPECT_GT(d.size(), head.size() + 1);
  EXPECT_EQ(d.back(), u')');
}

TEST_F(ClientTest, ReleasingAnObjectThatIsOnSwitchesItOffAndFreesThePort) {
  test::SerialPeer peer(116);
  ASSERT_TRUE(peer.Ready()) << peer.Error();
  ASSERT_EQ(obj_->put_PortNumber(1116), S_OK);
  ASSERT_EQ(obj_->put_DeviceEnabled(VARIANT_TRUE), S_OK);
  obj_->Release();
  obj_ = nullptr;
  const std::string log = Log();
  // The log holds the lines of earlier tests as well, so the last Destroy is the one that belongs
  // to this object.
  const size_t destroy = log.rfind(" Destroy\r\n");
  ASSERT_NE(destroy, std::string::npos);
  // Searching from that position proves that the release switched the device off, since nothing in
  // the test did so before.
  EXPECT_NE(log.find(" DeviceEnabled = 0\r\n", destroy), std::string::npos);

  ASSERT_EQ(factory_->CreateInstance(nullptr, IID_IVN8, reinterpret_cast<void**>(&obj_)), S_OK);
  ASSERT_EQ(obj_->put_PortNumber(1116), S_OK);
  // A second object can take the same port only if the first one has let it go.
  EXPECT_EQ(obj_->put_DeviceEnabled(VARIANT_TRUE), S_OK) << platform::Utf16ToUtf8(Description());
}

}  // namespace

// A late-bound host handing over what scripts and database hosts hand over, and a careless one
// passing null or looping references: converted as automation converts, or refused with
// E_INVALIDARG; a null reference is never followed (oleaut32's own conversion would crash on one
// behind a variant reference).
TEST_F(ClientTest, LateBoundCallsConvertVariantsAndRefuseBadReferences) {
  IDispatch* disp = nullptr;
  ASSERT_EQ(obj_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
  // Uses EXPECT because ASSERT cannot be used in a lambda that returns a value; on failure the id
  // stays DISPID_UNKNOWN.
  auto id = [&](const char16_t* name) {
    LPOLESTR names[] = {reinterpret_cast<LPOLESTR>(const_cast<char16_t*>(name))};
    DISPID dispid = DISPID_UNKNOWN;
    EXPECT_EQ(disp->GetIDsOfNames(IID_NULL, names, 1, 0x409, &dispid), S_OK);
    return dispid;
  };
  // Automation requires the new value of a property to be a named argument with the id
  // DISPID_PROPERTYPUT, hence one argument and one name.
  auto put = [&](DISPID dispid, VARIANT value) {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    return disp->Invoke(dispid, IID_NULL, 0x409, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  };
  // A method's argument goes by position, so no names are passed.
  auto call = [&](DISPID dispid, VARIANT arg) {
    DISPPARAMS params{&arg, nullptr, 1, 0};
    return disp->Invoke(dispid, IID_NULL, 0x409, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  };
  auto of = [](VARTYPE vt) {
    VARIANT v{};
    VariantInit(&v);
    v.vt = vt;
    return v;
  };
  const DISPID firstRecord = id(u"FirstRecord");
  const DISPID readWeight = id(u"ReadWeight");

  struct Case {
    const char* what;
    VARIANT value;
    HRESULT hr;
    LONG expected;
  };
  std::vector<Case> cases;
  VARIANT v = of(VT_CY);
  // Currency is an integer scaled by 10000, so 50000 is 5 and the 25000 below is 2.5. Halves round
  // to the even neighbour, which makes that one 2 and not 3.
  v.cyVal.int64 = 50000;
  cases.push_back({"CCur(5)", v, S_OK, 5});
  v.cyVal.int64 = 25000;
  cases.push_back({"CCur(2.5)", v, S_OK, 2});
  v = of(VT_EMPTY);
  // A DECIMAL lies over the whole VARIANT, including the place of vt, so the type is set after the
  // value. Scale and sign stay zero from the cleared start, which makes the value exactly 7.
  v.decVal.Lo64 = 7;
  v.vt = VT_DECIMAL;
  cases.push_back({"CDec(7)", v, S_OK, 7});
  v = of(VT_DATE);
  v.date = 3;
  cases.push_back({"CDate(3)", v, S_OK, 3});
  v = of(VT_R8);
  v.dblVal = 5.0;
  cases.push_back({"5.0", v, S_OK, 5});
  v.dblVal = std::numeric_limits<double>::quiet_NaN();
  // 0x8002000A is DISP_E_OVERFLOW: NaN has no value as a LONG, and neither has 2^40 below, as a
  // LONG ends at 2147483647.
  cases.push_back({"NaN", v, static_cast<HRESULT>(0x8002000Au), 0});
  v = of(VT_I8);
  v.llVal = 1LL << 40;
  cases.push_back({"2^40", v, static_cast<HRESULT>(0x8002000Au), 0});
  BSTR hex = SysAllocString(reinterpret_cast<const OLECHAR*>(u"&H10"));
  BSTR word = SysAllocString(reinterpret_cast<const OLECHAR*>(u"five"));
  v = of(VT_BSTR);
  v.bstrVal = hex;
  // Automation reads the &H prefix as hexadecimal, so 10 becomes 16.
  cases.push_back({"\"&H10\"", v, S_OK, 16});
  v.bstrVal = word;
  cases.push_back({"\"five\"", v, DISP_E_TYPEMISMATCH, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting each case from 99 shows both that a good value is really stored and that a refused
    // one changes nothing.
    ASSERT_EQ(obj_->put_FirstRecord(99), S_OK);
    EXPECT_EQ(put(firstRecord, c.value), c.hr);
    LONG now = 0;
    EXPECT_EQ(obj_->get_FirstRecord(&now), S_OK);
    EXPECT_EQ(now, SUCCEEDED(c.hr) ? c.expected : 99);
  }
  // The cases hold plain copies of the VARIANTs that share these two strings, so they are freed
  // once, after the loop.
  SysFreeString(hex);
  SysFreeString(word);

  VARIANT nullLong = of(VT_BYREF | VT_I4);
  nullLong.plVal = nullptr;
  VARIANT nullVariant = of(VT_BYREF | VT_VARIANT);
  nullVariant.pvarVal = nullptr;
  VARIANT viaVariant = of(VT_BYREF | VT_VARIANT);
  viaVariant.pvarVal = &nullLong;
  VARIANT self = of(VT_BYREF | VT_VARIANT);
  // Points to itself, so following it would never end. The loop below works on a copy, but the
  // copy points to this one, and the circle remains.
  self.pvarVal = &self;
  for (const VARIANT& bad : {nullLong, nullVariant, viaVariant, self}) {
    SCOPED_TRACE(bad.vt);
    EXPECT_EQ(put(firstRecord, bad), E_INVALIDARG);
    EXPECT_EQ(call(readWeight, bad), E_INVALIDARG);
  }
  disp->Release();
}

}  // namespace vnkm
