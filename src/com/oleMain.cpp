/*
 * Carries calls on the automation interface to the driver object and turns the outcome back into
 * COM terms: an HRESULT, a cleared or filled out parameter and the thread's error information. An
 * early-bound call enters a TVN80 member directly. A late-bound one arrives in DispInvoke, whose
 * helpers check the kind of call and the argument count and then call the same member. Members do
 * their driver work inside Get, GetString, Action or Safe, where exceptions become results. Text
 * held in std::string is code page 1251 and is converted to and from UTF-16 BSTRs at this border.
 */
#include "com/oleMain.h"

#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "core/VNObject.h"
#include "core/vnWare.h"
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "support/CUSysUtils.h"

namespace vnkm {
namespace {

// Borrows the string's buffer, so the string has to outlive the call it is passed to. The cast
// relies on OLECHAR being 16 bits wide, like char16_t.
LPOLESTR Ole(std::u16string& text) { return reinterpret_cast<LPOLESTR>(text.data()); }

// A null BSTR is a valid empty string in COM. The length comes from SysStringLen, not from a
// search for a terminator, so characters after an embedded zero are converted too.
std::string FromBstr(BSTR value) {
  if (value == nullptr) return std::string();
  return platform::Utf16ToCp1251(std::u16string_view(reinterpret_cast<const char16_t*>(value), SysStringLen(value)));
}

// The caller owns the returned BSTR. A failed allocation becomes bad_alloc, which Safe reports as
// E_UNEXPECTED, so a null cannot pass for an empty string.
BSTR ToBstr(const std::u16string& text) {
  BSTR b = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
  if (b == nullptr) throw std::bad_alloc();
  return b;
}
BSTR ToBstr(const std::string& cp1251) { return ToBstr(platform::Cp1251ToUtf16(cp1251)); }

// The thread's error information for a failed member, as hosts read it after the call.
HRESULT Fail(HRESULT hr, const std::string& message, int helpContext) noexcept {
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create)) || create == nullptr) return hr;
  std::u16string source = u"VNKM.VNKM80";
  std::u16string description;
  try {
    description = platform::Cp1251ToUtf16(message);
  } catch (const std::exception&) {
    // The code still tells the host what happened.
  }
  // The same IID for which InterfaceSupportsErrorInfo answers S_OK, so a host that asks there
  // first finds matching information.
  create->SetGUID(IID_IVN8);
  create->SetSource(Ole(source));
  create->SetDescription(Ole(description));
  create->SetHelpContext(static_cast<DWORD>(helpContext));
  IErrorInfo* info = nullptr;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info))) && info) {
    // SetErrorInfo takes its own reference, so both pointers held here still have to be released.
    SetErrorInfo(0, info);
    info->Release();
  }
  create->Release();
  return hr;
}

// The boundary: no exception leaves a member. Driver errors keep their code; anything else is
// E_UNEXPECTED with its text.
template <class F>
HRESULT Safe(F&& body) noexcept {
  // C++ takes the first handler that fits, so the type that brings its own code and help context
  // comes before the general ones.
  try {
    body();
    return S_OK;
  } catch (const EOleSysError& e) {
    // Only a negative HRESULT counts as failure: 0 or 5 would read as success in the host and is
    // replaced by E_UNEXPECTED, while 0x80004005 passes unchanged.
    return Fail(e.ErrorCode() < 0 ? e.ErrorCode() : E_UNEXPECTED, e.Message(), e.HelpContext());
  } catch (const Exception& e) {
    return Fail(E_UNEXPECTED, e.Message(), 0);
  } catch (const std::exception& e) {
    return Fail(E_UNEXPECTED, e.what(), 0);
  } catch (...) {
    // A foreign exception must not unwind into the host.
    return Fail(E_UNEXPECTED, "Unknown exception", 0);
  }
}

void Log(const std::string& line) { LogWrite(false, true, line); }
void LogPut(const char* name, LONG value) { Log(std::string(name) + " = " + std::to_string(value)); }
// Any nonzero value is logged as "-1", the number of VARIANT_TRUE, so a host that passes 1 leaves
// the same line as one that passes -1.
void LogPutBool(const char* name, VARIANT_BOOL value) { Log(std::string(name) + " = " + (value ? "-1" : "0")); }

// Runs a getter. The value is cleared before read runs, so if read throws, the host finds 0 beside
// the failure code. A null pointer is refused before the driver object is touched.
template <class T, class F>
HRESULT Get(T* out, F&& read) noexcept {
  if (out == nullptr) return E_POINTER;
  *out = T{};
  return Safe([&] { *out = read(); });
}

// The string counterpart of Get: out stays null until ToBstr has succeeded, so a failed call
// leaves the host nothing to free. On success the host owns the BSTR.
template <class F>
HRESULT GetString(BSTR* out, F&& read) noexcept {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return Safe([&] { *out = ToBstr(read()); });
}

// An action's out parameter is 0 from the start and stays so: hosts go by the HRESULT.
template <class F>
HRESULT Action(LONG* value, const char* logLine, F&& body) noexcept {
  // Null is allowed here, unlike in Get: members without an out parameter, such as BeginReport,
  // pass nullptr.
  if (value) *value = 0;
  // Written before the body runs, so the log shows the attempt even when the action fails. A null
  // logLine means no entry.
  if (logLine) Log(logLine);
  return Safe(body);
}

// Late-bound forms of the member shapes of IVN8.
using GetLong = HRESULT (STDMETHODCALLTYPE IVN8::*)(LONG*);
using PutLong = HRESULT (STDMETHODCALLTYPE IVN8::*)(LONG);
using GetBool = HRESULT (STDMETHODCALLTYPE IVN8::*)(VARIANT_BOOL*);
using PutBool = HRESULT (STDMETHODCALLTYPE IVN8::*)(VARIANT_BOOL);
using GetStr = HRESULT (STDMETHODCALLTYPE IVN8::*)(BSTR*);
using PutStr = HRESULT (STDMETHODCALLTYPE IVN8::*)(BSTR);
using GetDbl = HRESULT (STDMETHODCALLTYPE IVN8::*)(double*);
using Method0 = HRESULT (STDMETHODCALLTYPE IVN8::*)();

// Serves one LONG property for late-bound calls. Either member pointer may be null: a null put
// makes the property read-only, a null get write-only, and the missing direction answers
// DISP_E_MEMBERNOTFOUND. A put needs exactly one argument, a get none.
HRESULT LongProp(IVN8* o, com::DispCall& c, GetLong get, PutLong put) {
  if (c.IsPut()) {
    if (!put) return DISP_E_MEMBERNOTFOUND;
    if (c.Count() != 1) return DISP_E_BADPARAMCOUNT;
    LONG v = 0;
    HRESULT hr = c.InLong(0, v);
    return FAILED(hr) ? hr : c.Done((o->*put)(v));
  }
  if (!get || !c.IsGet()) return DISP_E_MEMBERNOTFOUND;
  if (c.Count() != 0) return DISP_E_BADPARAMCOUNT;
  LONG v = 0;
  HRESULT hr = c.Done((o->*get)(&v));
  if (SUCCEEDED(hr)) c.ResultLong(v);
  return hr;
}

// Both pointers must be given, as neither is tested for null.
HRESULT BoolProp(IVN8* o, com::DispCall& c, GetBool get, PutBool put) {
  if (c.IsPut()) {
    if (c.Count() != 1) return DISP_E_BADPARAMCOUNT;
    VARIANT_BOOL v = 0;
    HRESULT hr = c.InBool(0, v);
    return FAILED(hr) ? hr : c.Done((o->*put)(v));
  }
  if (!c.IsGet()) return DISP_E_MEMBERNOTFOUND;
  if (c.Count() != 0) return DISP_E_BADPARAMCOUNT;
  VARIANT_BOOL v = 0;
  HRESULT hr = c.Done((o->*get)(&v));
  if (SUCCEEDED(hr)) c.ResultBool(v);
  return hr;
}

HRESULT StringProp(IVN8* o, com::DispCall& c, GetStr get, PutStr put) {
  if (c.IsPut()) {
    if (!put) return DISP_E_MEMBERNOTFOUND;
    if (c.Count() != 1) return DISP_E_BADPARAMCOUNT;
    BSTR v = nullptr;
    HRESULT hr = c.InString(0, v);
    if (FAILED(hr)) return hr;
    hr = c.Done((o->*put)(v));
    // The text read by InString is owned here, so it is freed whether or not the put succeeded;
    // the put members copy it through FromBstr and keep no pointer to it.
    SysFreeString(v);
    return hr;
  }
  if (!c.IsGet()) return DISP_E_MEMBERNOTFOUND;
  if (c.Count() != 0) return DISP_E_BADPARAMCOUNT;
  BSTR v = nullptr;
  HRESULT hr = c.Done((o->*get)(&v));
  if (SUCCEEDED(hr)) {
    // On success the BSTR goes to the result and is not freed here. The failure branch may free
    // the null that GetString leaves, which does nothing.
    c.ResultString(v);
  } else {
    SysFreeString(v);
  }
  return hr;
}

HRESULT DoubleProp(IVN8* o, com::DispCall& c, GetDbl get) {
  if (c.IsPut() || !c.IsGet()) return DISP_E_MEMBERNOTFOUND;
  if (c.Count() != 0) return DISP_E_BADPARAMCOUNT;
  double v = 0;
  HRESULT hr = c.Done((o->*get)(&v));
  if (SUCCEEDED(hr)) c.ResultDouble(v);
  return hr;
}

HRESULT Call0(IVN8* o, com::DispCall& c, Method0 m) {
  if (c.IsPut() || !c.IsMethod()) return DISP_E_MEMBERNOTFOUND;
  if (c.Count() != 0) return DISP_E_BADPARAMCOUNT;
  return c.Done((o->*m)());
}

// One out parameter: the host's variable gets the value whatever the call's outcome.
HRESULT CallOut(IVN8* o, com::DispCall& c, GetLong m) {
  if (c.IsPut() || !c.IsMethod()) return DISP_E_MEMBERNOTFOUND;
  if (c.Count() != 1) return DISP_E_BADPARAMCOUNT;
  // Checked before the member runs: if Outs fails, the driver is not asked for an action whose
  // value could not be returned.
  HRESULT hr = c.Outs();
  if (FAILED(hr)) return hr;
  LONG v = 0;
  hr = (o->*m)(&v);
  // Runs after failures too, where v is still the 0 that Action stored first.
  c.OutLong(0, v);
  return c.Done(hr);
}

}  // namespace

// Not run inside Safe, so an exception from TVNObj reaches the creator of this object. Obj is
// filled only after TVNObj's constructor has returned; that constructor must not come back through
// GetObj, which would find it empty and build a second driver object.
TVN80::TVN80() {
  Log("Initialize");
  Obj = std::make_unique<TVNObj>(this);
}

TVN80::~TVN80() {
  Log("Destroy");
  // Reading DeviceEnabled may create the driver; either step may fail, and neither stops the
  // release.
  VARIANT_BOOL on = VARIANT_FALSE;
  // A failed read counts as off, and the result of the put is dropped, since a destructor has no
  // caller to report to. A device that is on leaves a "DeviceEnabled = 0" line after "Destroy" in
  // the log.
  if (SUCCEEDED(get_DeviceEnabled(&on)) && on) put_DeviceEnabled(VARIANT_FALSE);
  Obj.reset();
}

// Members reach the driver through here and not through Obj, so a missing object is rebuilt on the
// next call. If that throws, the exception lands in the Safe of the calling member.
TVNObj& TVN80::GetObj() {
  if (!Obj) Obj = std::make_unique<TVNObj>(this);
  return *Obj;
}

// The pattern of the numeric properties: the getter writes no log line, while the setter logs
// first and then forwards inside Safe, so a value the driver refuses is in the log as well.
HRESULT TVN80::get_Model(LONG* Value) { return Get(Value, [&] { return GetObj().GetModel(); }); }
HRESULT TVN80::put_Model(LONG Value) {
  LogPut("Model", Value);
  return Safe([&] { GetObj().SetModel(Value); });
}
HRESULT TVN80::get_PortNumber(LONG* Value) { return Get(Value, [&] { return GetObj().GetPortNumber(); }); }
HRESULT TVN80::put_PortNumber(LONG Value) {
  LogPut("PortNumber", Value);
  return Safe([&] { GetObj().SetPortNumber(Value); });
}
HRESULT TVN80::get_BaudRate(LONG* Value) { return Get(Value, [&] { return GetObj().GetBaudRate(); }); }
HRESULT TVN80::put_BaudRate(LONG Value) {
  LogPut("BaudRate", Value);
  return Safe([&] { GetObj().SetBaudRate(Value); });
}
HRESULT TVN80::get_DeviceNumber(LONG* Value) { return Get(Value, [&] { return GetObj().DeviceNumber(); }); }
HRESULT TVN80::put_DeviceNumber(LONG Value) {
  LogPut("DeviceNumber", Value);
  return Safe([&] { GetObj().SetDeviceNumber(Value); });
}
HRESULT TVN80::get_DeviceEnabled(VARIANT_BOOL* Value) {
  // VARIANT_TRUE is -1, all bits set. A plain C++ true would give 1, and a host with a bitwise Not
  // would turn that into -2, which is still true.
  return Get(Value, [&] { return static_cast<VARIANT_BOOL>(GetObj().GetEnabled() ? VARIANT_TRUE : VARIANT_FALSE); });
}
HRESULT TVN80::put_DeviceEnabled(VARIANT_BOOL Value) {
  LogPutBool("DeviceEnabled", Value);
  return Safe([&] { GetObj().SetEnabled(Value ? VARIANT_TRUE : VARIANT_FALSE); });
}
HRESULT TVN80::get_DeviceDescription(BSTR* Value) {
  return GetString(Value, [&] { return GetObj().GetDeviceDescription(); });
}
HRESULT TVN80::get_Weight(double* Value) { return Get(Value, [&] { return GetObj().GetWeight(); }); }
HRESULT TVN80::get_UnitPrice(double* Value) { return Get(Value, [&] { return GetObj().GetUnitPrice(); }); }
HRESULT TVN80::get_TotalPrice(double* Value) { return Get(Value, [&] { return GetObj().GetTotalPrice(); }); }
// Asks this module and not the driver, so reading the version creates no driver object.
HRESULT TVN80::get_Version(BSTR* Value) {
  return GetString(Value, [] { return ModuleVersionString(platform::ThisModule()); });
}

HRESULT TVN80::ReadWeight(LONG* Value) { return Action(Value, "ReadWeight:", [&] { GetObj().ReadWeight(); }); }
HRESULT TVN80::ReadWare(LONG* Value) { return Action(Value, "ReadWare:", [&] { GetObj().ReadWare(); }); }
HRESULT TVN80::WriteWare(LONG* Value) { return Action(Value, "WriteWare:", [&] { GetObj().WriteWare(); }); }
HRESULT TVN80::WriteMessage(LONG* Value) {
  return Action(Value, "WriteMessage:", [&] { GetObj().WriteMessage(); });
}

HRESULT TVN80::GetDeviceMetrics(LONG* ProtocolVersion, LONG* DeviceType, LONG* DeviceModel, LONG* DeviceMode,
                                LONG* MajorVersion, LONG* MinorVersion, LONG* CodePage, LONG* Build,
                                BSTR* DeviceDescription, LONG* Value) {
  // In the same order as v below: index i means the same field in both, and values are copied by
  // position.
  LONG* fields[] = {ProtocolVersion, DeviceType, DeviceModel, DeviceMode, MajorVersion, MinorVersion, CodePage, Build};
  for (LONG* f : fields) {
    if (f) *f = 0;
  }
  if (DeviceDescription) *DeviceDescription = nullptr;
  return Action(Value, "GetDeviceMetrics", [&] {
    int32_t v[8] = {};
    std::u16string description;
    GetObj().GetDeviceMetrics(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], description);
    // Allocated before any field is written: if this throws, the numbers stay 0 and the
    // description null, so the host never sees half an answer.
    BSTR text = DeviceDescription ? ToBstr(description) : nullptr;
    for (int i = 0; i < 8; ++i) {
      if (fields[i]) *fields[i] = v[i];
    }
    if (DeviceDescription) *DeviceDescription = text;
  });
}

HRESULT TVN80::get_ScaleAddress(BSTR* Value) {
  return GetString(Value, [&] {
    std::string s;
    GetObj().GetScaleAddress(s);
    return s;
  });
}
HRESULT TVN80::put_ScaleAddress(BSTR Value) {
  std::string s = FromBstr(Value);
  Log("ScaleAddress = " + s);
  return Safe([&] { GetObj().SetScaleAddress(s); });
}

HRESULT TVN80::ReadGrandTotal(LONG* Value) {
  return Action(Value, "ReadGrandTotal:", [&] { GetObj().ReadGrandTotal(); });
}
HRESULT TVN80::ClearAllTotal(LONG* Value) {
  return Action(Value, "ClearAllTotal:", [&] { GetObj().ClearAllTotal(); });
}
HRESULT TVN80::InitTransmission(LONG* Value) {
  return Action(Value, "InitTransmission: ", [&] { GetObj().InitTransmission(); });
}
HRESULT TVN80::get_SalesQuantity(LONG* Value) { return Get(Value, [&] { return GetObj().GetSalesQuantity(); }); }
HRESULT TVN80::ClearPLU(LONG* Value) { return Action(Value, "ClearPLU:", [&] { GetObj().ClearPLU(); }); }
// Takes no date: the single parameter is the out value, and it hides the method's own name inside
// the body. SetTime is built the same way.
HRESULT TVN80::SetDate(LONG* SetDate) { return Action(SetDate, "SetDate:", [&] { GetObj().SetDate(); }); }
HRESULT TVN80::SetTime(LONG* SetTime) { return Action(SetTime, "SetTime:", [&] { GetObj().SetTime(); }); }

HRESULT TVN80::put_Day(LONG Value) {
  LogPut("Day", Value);
  return Safe([&] { GetObj().SetDay(Value); });
}
HRESULT TVN80::put_Month(LONG Value) {
  LogPut("Month", Value);
  return Safe([&] { GetObj().SetMonth(Value); });
}
HRESULT TVN80::put_Year(LONG Value) {
  LogPut("Year", Value);
  return Safe([&] { GetObj().SetYear(Value); });
}
HRESULT TVN80::put_Hour(LONG Value) {
  LogPut("Hour", Value);
  return Safe([&] { GetObj().SetHour(Value); });
}
HRESULT TVN80::put_Minute(LONG Value) {
  LogPut("Minute", Value);
  return Safe([&] { GetObj().SetMinute(Value); });
}
HRESULT TVN80::put_Second(LONG Value) {
  LogPut("Second", Value);
  return Safe([&] { GetObj().SetSecond(Value); });
}

HRESULT TVN80::BeginReport() { return Action(nullptr, "BeginReport", [&] { GetObj().BeginReport(); }); }
HRESULT TVN80::EndReport() { return Action(nullptr, "EndReport", [&] { GetObj().EndReport(); }); }
HRESULT TVN80::get_FirstRecord(LONG* Value) { return Get(Value, [&] { return GetObj().GetFirstRecord(); }); }
HRESULT TVN80::put_FirstRecord(LONG Value) {
  LogPut("FirstRecord", Value);
  return Safe([&] { GetObj().SetFirstRecord(Value); });
}
HRESULT TVN80::get_LastRecord(LONG* Value) { return Get(Value, [&] { return GetObj().GetLastRecord(); }); }
HRESULT TVN80::put_LastRecord(LONG Value) {
  LogPut("LastRecord", Value);
  return Safe([&] { GetObj().SetLastRecord(Value); });
}
HRESULT TVN80::BeginAdd() { return Action(nullptr, "BeginAdd", [&] { GetObj().BeginAdd(); }); }
HRESULT TVN80::EndAdd() { return Action(nullptr, "EndAdd", [&] { GetObj().EndAdd(); }); }
HRESULT TVN80::ClearPLUTotal(LONG* ClearPLUTotal) {
  return Action(ClearPLUTotal, "ClearPLUTotal:", [&] { GetObj().ClearPLUTotal(); });
}
HRESULT TVN80::get_ClearScale(VARIANT_BOOL* Value) {
  return Get(Value, [&] { return static_cast<VARIANT_BOOL>(GetObj().GetClearScale() ? VARIANT_TRUE : VARIANT_FALSE); });
}
HRESULT TVN80::put_ClearScale(VARIANT_BOOL Value) {
  LogPutBool("ClearScale", Value);
  return Safe([&] { GetObj().SetClearScale(Value != 0); });
}
HRESULT TVN80::ClearOutput() { return Action(nullptr, "ClearOutput", [&] { GetObj().ClearOutput(); }); }
HRESULT TVN80::GetStatus(LONG* Value) { return Action(Value, "GetStatus:", [&] { GetObj().GetStatus(); }); }

HRESULT TVN80::get_PLU(LONG* Value) { return Get(Value, [&] { return GetObj().GetWare().GetPLU(); }); }
// Goes to the goods object inside the driver and, unlike setters such as put_Model, writes no log
// line.
HRESULT TVN80::put_PLU(LONG Value) {
  return Safe([&] { GetObj().GetWare().SetPLU(Value); });
}

HRESULT TVN80::get_WareRec(VARIANT* Value) {
  if (Value == nullptr) return E_POINTER;
  // Value is treated as uninitialized memory: VariantInit marks it empty without freeing old
  // content, so a host that reuses a VARIANT has to clear it first.
  VariantInit(Value);
  return Safe([&] {
    VARIANT v;
    VariantInit(&v);
    // Built in a local VARIANT and copied over at the end, so a conversion that throws leaves
    // Value empty.
    WareRecToVariant(GetObj().GetWare().Rec(), v);
    *Value = v;
  });
}
HRESULT TVN80::put_WareRec(VARIANT Value) {
  return Safe([&] {
    // A separate record first: a failed read leaves the goods object as it was.
    TVNCustomWareRec rec;
    VariantToWareRec(Value, rec);
    GetObj().GetWare().Rec() = rec;
  });
}

HRESULT TVN80::put_MessageNumber(LONG Value) {
  return Safe([&] { GetObj().GetMessage().Number = Value; });
}
HRESULT TVN80::put_MessageData(LONG Index, BSTR Value) {
  // The text is converted inside Safe, so a failure there is returned as an HRESULT. Index is
  // passed on as given.
  return Safe([&] { GetObj().GetMessage().SetLine(Index, FromBstr(Value)); });
}
HRESULT TVN80::get_LabelFont(LONG* Value) { return Get(Value, [&] { return GetObj().GetWare().GetLabelFont(); }); }
HRESULT TVN80::put_LabelFont(LONG Value) {
  return Safe([&] { GetObj().GetWare().SetLabelFont(Value); });
}
HRESULT TVN80::get_SpecialOfferName(BSTR* Value) {
  return GetString(Value, [&] {
    std::string s;
    GetObj().GetSpecialOfferName(s);
    return s;
  });
}
HRESULT TVN80::put_SpecialOfferName(BSTR Value) {
  std::string s = FromBstr(Value);
  Log("SpecialOfferName = " + s);
  return Safe([&] { GetObj().SetSpecialOfferName(s); });
}

// A successful call replaces the 0 from Action with the driver's own result; a throw leaves the 0.
// The parameter hides the method's name, so the test below is on the pointer.
HRESULT TVN80::SpecialOfferStart(LONG* SpecialOfferStart) {
  return Action(SpecialOfferStart, nullptr, [&] {
    const int32_t r = GetObj().SpecialOfferStart();
    if (SpecialOfferStart) *SpecialOfferStart = r;
  });
}
HRESULT TVN80::SpecialOfferStop(LONG* SpecialOfferStop) {
  return Action(SpecialOfferStop, nullptr, [&] {
    const int32_t r = GetObj().SpecialOfferStop();
    if (SpecialOfferStop) *SpecialOfferStop = r;
  });
}
// Here the out value stays 0 after success as well, in contrast to the two methods above.
HRESULT TVN80::WriteSpecialOffer(LONG* WriteSpecialOffer) {
  return Action(WriteSpecialOffer, nullptr, [&] { GetObj().WriteSpecialOffer(); });
}

// Maps a member id to its late-bound form. The ids have to agree with those FindDispId returns for
// names and with MethodOuts, which Invoke consults before this runs. Id 1 is missing because
// Invoke handles SetEventSink itself.
HRESULT TVN80::DispInvoke(DISPID id, com::DispCall& c) {
  IVN8* o = this;
  switch (id) {
    case 230: return LongProp(o, c, &IVN8::get_Model, &IVN8::put_Model);
    case 231: return LongProp(o, c, &IVN8::get_PortNumber, &IVN8::put_PortNumber);
    case 21: return LongProp(o, c, &IVN8::get_BaudRate, &IVN8::put_BaudRate);
    case 224: return LongProp(o, c, &IVN8::get_DeviceNumber, &IVN8::put_DeviceNumber);
    case 3: return BoolProp(o, c, &IVN8::get_DeviceEnabled, &IVN8::put_DeviceEnabled);
    case 4: return StringProp(o, c, &IVN8::get_DeviceDescription, nullptr);
    case 5: return DoubleProp(o, c, &IVN8::get_Weight);
    case 6: return DoubleProp(o, c, &IVN8::get_UnitPrice);
    case 7: return DoubleProp(o, c, &IVN8::get_TotalPrice);
    case 10: return StringProp(o, c, &IVN8::get_Version, nullptr);
    case 15: return CallOut(o, c, &IVN8::ReadWeight);
    case 16: return CallOut(o, c, &IVN8::ReadWare);
    case 17: return CallOut(o, c, &IVN8::WriteWare);
    case 18: return CallOut(o, c, &IVN8::WriteMessage);
    case 19: {
      if (c.IsPut() || !c.IsMethod()) return DISP_E_MEMBERNOTFOUND;
      if (c.Count() != 10) return DISP_E_BADPARAMCOUNT;
      if (FAILED(c.Outs())) return c.Outs();
      // Holds the eight numbers and, last, the return value. The string sits between them in the
      // argument list: v[7] goes to argument 7, the description to 8 and v[8] to 9.
      LONG v[9] = {};
      BSTR description = nullptr;
      HRESULT hr = GetDeviceMetrics(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &description, &v[8]);
      for (size_t i = 0; i < 8; ++i) c.OutLong(i, v[i]);
      // After a failure description is null, and the host's variable then gets an empty string.
      c.OutString(8, description ? description : SysAllocStringLen(nullptr, 0));
      c.OutLong(9, v[8]);
      return c.Done(hr);
    }
    case 227: return StringProp(o, c, &IVN8::get_ScaleAddress, &IVN8::put_ScaleAddress);
    case 24: return CallOut(o, c, &IVN8::ReadGrandTotal);
    case 25: return CallOut(o, c, &IVN8::ClearAllTotal);
    case 202: return CallOut(o, c, &IVN8::InitTransmission);
    case 234: return LongProp(o, c, &IVN8::get_SalesQuantity, nullptr);
    case 204: return CallOut(o, c, &IVN8::ClearPLU);
    case 201: return CallOut(o, c, &IVN8::SetDate);
    case 206: return CallOut(o, c, &IVN8::SetTime);
    case 207: return LongProp(o, c, nullptr, &IVN8::put_Day);
    case 208: return LongProp(o, c, nullptr, &IVN8::put_Month);
    case 209: return LongProp(o, c, nullptr, &IVN8::put_Year);
    case 210: return LongProp(o, c, nullptr, &IVN8::put_Hour);
    case 211: return LongProp(o, c, nullptr, &IVN8::put_Minute);
    case 212: return LongProp(o, c, nullptr, &IVN8::put_Second);
    case 213: return Call0(o, c, &IVN8::BeginReport);
    case 214: return Call0(o, c, &IVN8::EndReport);
    case 215: return LongProp(o, c, &IVN8::get_FirstRecord, &IVN8::put_FirstRecord);
    case 216: return LongProp(o, c, &IVN8::get_LastRecord, &IVN8::put_LastRecord);
    case 217: return Call0(o, c, &IVN8::BeginAdd);
    case 218: return Call0(o, c, &IVN8::EndAdd);
    case 219: return CallOut(o, c, &IVN8::ClearPLUTotal);
    case 220: return BoolProp(o, c, &IVN8::get_ClearScale, &IVN8::put_ClearScale);
    case 221: return Call0(o, c, &IVN8::ClearOutput);
    case 222: return CallOut(o, c, &IVN8::GetStatus);
    case 223: return LongProp(o, c, &IVN8::get_PLU, &IVN8::put_PLU);
    case 232: {
      if (c.IsPut()) {
        if (c.Count() != 1) return DISP_E_BADPARAMCOUNT;
        VARIANT v;
        HRESULT hr = c.InVariant(0, v);
        return FAILED(hr) ? hr : c.Done(put_WareRec(v));
      }
      if (!c.IsGet()) return DISP_E_MEMBERNOTFOUND;
      if (c.Count() != 0) return DISP_E_BADPARAMCOUNT;
      VARIANT v;
      VariantInit(&v);
      HRESULT hr = c.Done(get_WareRec(&v));
      if (SUCCEEDED(hr)) c.ResultVariant(v);
      return hr;
    }
    case 233: return LongProp(o, c, nullptr, &IVN8::put_MessageNumber);
    case 226: {
      if (!c.IsPut()) return DISP_E_MEMBERNOTFOUND;
      // Argument 0 is the index and argument 1 the text, in the order of put_MessageData's
      // parameters.
      if (c.Count() != 2) return DISP_E_BADPARAMCOUNT;
      LONG index = 0;
      BSTR text = nullptr;
      HRESULT hr = c.InLong(0, index);
      if (SUCCEEDED(hr)) hr = c.InString(1, text);
      if (SUCCEEDED(hr)) hr = c.Done(put_MessageData(index, text));
      // Reached whether the reads and the put worked or not. If the index could not be read, text
      // is still null and freeing it does nothing.
      SysFreeString(text);
      return hr;
    }
    case 235: return LongProp(o, c, &IVN8::get_LabelFont, &IVN8::put_LabelFont);
    case 236: return StringProp(o, c, &IVN8::get_SpecialOfferName, &IVN8::put_SpecialOfferName);
    case 237: return CallOut(o, c, &IVN8::SpecialOfferStart);
    case 238: return CallOut(o, c, &IVN8::SpecialOfferStop);
    case 239: return CallOut(o, c, &IVN8::WriteSpecialOffer);
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace vnkm
