// A host of the server module as hosts use it: loaded by path, the class object from its export,
// the object driven through the IVN8 vtable, error information after each failure.

#include <gtest/gtest.h>

#include <memory>
#include <string>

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
std::u16string Text(BSTR b) {
  return b ? std::u16string(reinterpret_cast<const char16_t*>(b), SysStringLen(b)) : std::u16string();
}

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
    delete library_;
    delete portsEnv_;
    delete logEnv_;
    delete folder_;
  }

  void SetUp() override {
    ASSERT_TRUE(library_->IsOpen());
    auto get = reinterpret_cast<GetClassObjectFn>(library_->Symbol("DllGetClassObject"));
    ASSERT_NE(get, nullptr);
    ASSERT_EQ(get(CLSID_VNKM80, IID_IClassFactory, reinterpret_cast<void**>(&factory_)), S_OK);
    ASSERT_EQ(factory_->CreateInstance(nullptr, IID_IVN8, reinterpret_cast<void**>(&obj_)), S_OK);
  }
  void TearDown() override {
    if (obj_) obj_->Release();
    if (factory_) factory_->Release();
  }

  static HRESULT CanUnloadNow() {
    auto fn = reinterpret_cast<CanUnloadNowFn>(library_->Symbol("DllCanUnloadNow"));
    return fn ? fn() : E_FAIL;
  }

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
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(get(IID_IVN8, IID_IClassFactory, &other), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(other, nullptr);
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
  EXPECT_EQ(CanUnloadNow(), S_OK);
  factory_->LockServer(TRUE);
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  factory_->LockServer(FALSE);
  EXPECT_EQ(CanUnloadNow(), S_OK);
  // A module that was told it may go closes its log, and opens it again on the next call.
  EXPECT_EQ(test::CountLinesEndingWith(Log(), test::Ru("Завершаем запись в лог...")), 1);
}

TEST_F(ClientTest, FailuresReachTheHostWithTheirCodeAndText) {
  LONG out = 5;
  EXPECT_EQ(static_cast<uint32_t>(obj_->ReadWeight(&out)), 0x8004100Bu);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(Description(), Wide("Устройство не включено"));

  ASSERT_EQ(obj_->put_PLU(77), S_OK);
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(reinterpret_cast<const OLECHAR*>(u"abc"));
  EXPECT_EQ(obj_->put_WareRec(text), E_UNEXPECTED);
  VariantClear(&text);
  EXPECT_EQ(Description(), Wide("Недопустимый формат данных"));
  LONG plu = 0;
  EXPECT_EQ(obj_->get_PLU(&plu), S_OK);
  EXPECT_EQ(plu, 77);

  ASSERT_EQ(obj_->put_PortNumber(1119), S_OK);
  EXPECT_EQ(static_cast<uint32_t>(obj_->put_DeviceEnabled(VARIANT_TRUE)), 0x80041003u);
  const std::u16string d = Description();
  const std::u16string head = Wide("Порт недоступен (");
  EXPECT_EQ(d.substr(0, head.size()), head) << platform::Utf16ToUtf8(d);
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
  const size_t destroy = log.rfind(" Destroy\r\n");
  ASSERT_NE(destroy, std::string::npos);
  EXPECT_NE(log.find(" DeviceEnabled = 0\r\n", destroy), std::string::npos);

  ASSERT_EQ(factory_->CreateInstance(nullptr, IID_IVN8, reinterpret_cast<void**>(&obj_)), S_OK);
  ASSERT_EQ(obj_->put_PortNumber(1116), S_OK);
  EXPECT_EQ(obj_->put_DeviceEnabled(VARIANT_TRUE), S_OK) << platform::Utf16ToUtf8(Description());
}

}  // namespace
}  // namespace vnkm
