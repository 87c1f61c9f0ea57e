#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/ComDispatch.h"
#include "com/oleMain.h"
#include "common/LogFixture.h"
#include "platform/CodePage.h"

namespace vnkm {
namespace {

std::u16string Wide(const char* utf8) { return platform::Utf8ToUtf16(utf8); }

BSTR NewBstr(const std::u16string& s) {
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.data()), static_cast<UINT>(s.size()));
}
std::u16string Text(BSTR b) {
  return b ? std::u16string(reinterpret_cast<const char16_t*>(b), SysStringLen(b)) : std::u16string();
}

// A script host's view: every argument a variant, out parameters references to its variables.
class DispatchTest : public test::ProcessLogTest {
 protected:
  void SetUp() override {
    ProcessLogTest::SetUp();
    obj_ = new TVN80();
    ASSERT_EQ(obj_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp_)), S_OK);
  }
  void TearDown() override {
    disp_->Release();
    obj_->Release();
    ProcessLogTest::TearDown();
  }

  DISPID Id(const char16_t* name) {
    LPOLESTR names[] = {reinterpret_cast<LPOLESTR>(const_cast<char16_t*>(name))};
    DISPID id = 0;
    EXPECT_EQ(disp_->GetIDsOfNames(IID_NULL, names, 1, 0x409, &id), S_OK);
    return id;
  }

  // args first to last, as the script wrote them.
  HRESULT Call(const char16_t* name, WORD flags, std::vector<VARIANT> args, VARIANT* result = nullptr) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    if (flags & DISPATCH_PROPERTYPUT) {
      params.rgdispidNamedArgs = &put;
      params.cNamedArgs = 1;
    }
    excep_ = EXCEPINFO{};
    argErr_ = 99;
    HRESULT hr = disp_->Invoke(Id(name), IID_NULL, 0x409, flags, &params, result, &excep_, &argErr_);
    SysFreeString(excep_.bstrSource);
    SysFreeString(excep_.bstrHelpFile);
    description_ = Text(excep_.bstrDescription);
    SysFreeString(excep_.bstrDescription);
    source_ = u"";
    return hr;
  }

  static VARIANT I4(LONG v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
  }
  static VARIANT I2(SHORT v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I2;
    x.iVal = v;
    return x;
  }
  static VARIANT Ref(VARIANT* target) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BYREF | VT_VARIANT;
    x.pvarVal = target;
    return x;
  }
  static VARIANT Str(BSTR b) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_BSTR;
    x.bstrVal = b;
    return x;
  }

  TVN80* obj_ = nullptr;
  IDispatch* disp_ = nullptr;
  EXCEPINFO excep_{};
  UINT argErr_ = 0;
  std::u16string description_, source_;
};

TEST_F(DispatchTest, EveryMemberNameIsFoundWhateverItsCase) {
  for (const auto& m : com::DispMembers()) {
    std::u16string name(m.name, m.name + std::char_traits<char>::length(m.name));
    std::u16string upper = name;
    for (auto& c : upper) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    EXPECT_EQ(Id(name.c_str()), m.id) << m.name;
    EXPECT_EQ(Id(upper.c_str()), m.id) << m.name;
  }
  LPOLESTR names[] = {reinterpret_cast<LPOLESTR>(const_cast<char16_t*>(u"NoSuchMember"))};
  DISPID id = 0;
  EXPECT_EQ(disp_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
}

TEST_F(DispatchTest, PropertiesTakeScriptValuesAndAnswerVariants) {
  EXPECT_EQ(Call(u"Model", DISPATCH_PROPERTYPUT, {I2(7)}), S_OK);
  VARIANT r;
  EXPECT_EQ(Call(u"model", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 7);

  BSTR address = NewBstr(u"10.1.2.3:4001");
  VARIANT byRef = Str(address);
  EXPECT_EQ(Call(u"ScaleAddress", DISPATCH_PROPERTYPUT, {Ref(&byRef)}), S_OK);
  VariantClear(&byRef);
  EXPECT_EQ(Call(u"ScaleAddress", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  ASSERT_EQ(r.vt, VT_BSTR);
  EXPECT_EQ(Text(r.bstrVal), u"10.1.2.3:4001");
  VariantClear(&r);

  // A numeric text converts as the script's own conversion would; other kinds are refused.
  BSTR five = NewBstr(u"5");
  EXPECT_EQ(Call(u"DeviceNumber", DISPATCH_PROPERTYPUT, {Str(five)}), S_OK);
  SysFreeString(five);
  EXPECT_EQ(Call(u"DeviceNumber", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.lVal, 5);
  BSTR word = NewBstr(u"five");
  EXPECT_EQ(Call(u"DeviceNumber", DISPATCH_PROPERTYPUT, {Str(word)}), DISP_E_TYPEMISMATCH);
  SysFreeString(word);
  EXPECT_EQ(argErr_, 0u);
  EXPECT_EQ(Call(u"DeviceNumber", DISPATCH_PROPERTYPUT, {I4(1), I4(2)}), DISP_E_BADPARAMCOUNT);

  // An indexed put: MessageData(Index) = text; a line outside 1..12 is error 6.
  BSTR line = NewBstr(u"Line");
  EXPECT_EQ(Call(u"MessageData", DISPATCH_PROPERTYPUT, {I4(12), Str(line)}), S_OK);
  EXPECT_EQ(Call(u"MessageData", DISPATCH_PROPERTYPUT, {I4(13), Str(line)}), DISP_E_EXCEPTION);
  EXPECT_EQ(static_cast<uint32_t>(excep_.scode), 0x80041006u);
  SysFreeString(line);
}

TEST_F(DispatchTest, OutParametersReachTheScriptVariablesAndFailuresTheExceptionRecord) {
  VARIANT var;
  VariantInit(&var);
  var.vt = VT_BSTR;
  var.bstrVal = NewBstr(u"old");
  EXPECT_EQ(Call(u"ReadWeight", DISPATCH_METHOD, {Ref(&var)}), DISP_E_EXCEPTION);
  EXPECT_EQ(static_cast<uint32_t>(excep_.scode), 0x8004100Bu);
  EXPECT_EQ(description_, Wide("Устройство не включено"));
  EXPECT_EQ(var.vt, VT_I4);
  EXPECT_EQ(var.lVal, 0);

  // The error information stays for hosts that ask after the call.
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  info->Release();

  VARIANT vars[10];
  std::vector<VARIANT> args;
  for (auto& v : vars) {
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 9;
    args.push_back(Ref(&v));
  }
  EXPECT_EQ(Call(u"GetDeviceMetrics", DISPATCH_METHOD, args), DISP_E_EXCEPTION);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(vars[i].vt, i == 8 ? VT_BSTR : VT_I4);
    if (i != 8) {
      EXPECT_EQ(vars[i].lVal, 0);
    }
    VariantClear(&vars[i]);
  }

  // A typed reference works too, and a script constant passed by value takes no result.
  LONG typed = 3;
  VARIANT typedRef;
  VariantInit(&typedRef);
  typedRef.vt = VT_BYREF | VT_I4;
  typedRef.plVal = &typed;
  obj_->put_Day(1);
  obj_->put_Month(2);
  obj_->put_Year(2024);
  EXPECT_EQ(Call(u"SpecialOfferStart", DISPATCH_METHOD, {typedRef}), S_OK);
  EXPECT_EQ(typed, 0);
  EXPECT_EQ(Call(u"SpecialOfferStop", DISPATCH_METHOD, {I4(4)}), S_OK);
  EXPECT_EQ(Call(u"BeginAdd", DISPATCH_METHOD, {}), DISP_E_EXCEPTION);
}

TEST_F(DispatchTest, WareRecTravelsAsAByteArrayAndRefusesAString) {
  EXPECT_EQ(Call(u"PLU", DISPATCH_PROPERTYPUT, {I4(321)}), S_OK);
  VARIANT rec;
  EXPECT_EQ(Call(u"WareRec", DISPATCH_PROPERTYGET, {}, &rec), S_OK);
  EXPECT_EQ(rec.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(Call(u"PLU", DISPATCH_PROPERTYPUT, {I4(1)}), S_OK);
  EXPECT_EQ(Call(u"WareRec", DISPATCH_PROPERTYPUT, {Ref(&rec)}), S_OK);
  VariantClear(&rec);
  BSTR text = NewBstr(u"x");
  EXPECT_EQ(Call(u"WareRec", DISPATCH_PROPERTYPUT, {Str(text)}), DISP_E_EXCEPTION);
  SysFreeString(text);
  EXPECT_EQ(static_cast<uint32_t>(excep_.scode), static_cast<uint32_t>(E_UNEXPECTED));
  EXPECT_EQ(description_, Wide("Недопустимый формат данных"));
  VARIANT plu;
  EXPECT_EQ(Call(u"PLU", DISPATCH_PROPERTYGET, {}, &plu), S_OK);
  EXPECT_EQ(plu.lVal, 321);
}

}  // namespace
}  // namespace vnkm
