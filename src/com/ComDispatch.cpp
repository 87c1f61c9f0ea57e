#include "com/ComDispatch.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace vnkm::com {
namespace {

using K = MemberKind;

constexpr DispMember kMembers[] = {
    {1, "SetEventSink", K::Method},
    {230, "Model", K::Get}, {230, "Model", K::Put},
    {231, "PortNumber", K::Get}, {231, "PortNumber", K::Put},
    {21, "BaudRate", K::Get}, {21, "BaudRate", K::Put},
    {224, "DeviceNumber", K::Get}, {224, "DeviceNumber", K::Put},
    {3, "DeviceEnabled", K::Get}, {3, "DeviceEnabled", K::Put},
    {4, "DeviceDescription", K::Get},
    {5, "Weight", K::Get},
    {6, "UnitPrice", K::Get},
    {7, "TotalPrice", K::Get},
    {10, "Version", K::Get},
    {15, "ReadWeight", K::Method},
    {16, "ReadWare", K::Method},
    {17, "WriteWare", K::Method},
    {18, "WriteMessage", K::Method},
    {19, "GetDeviceMetrics", K::Method},
    {227, "ScaleAddress", K::Get}, {227, "ScaleAddress", K::Put},
    {24, "ReadGrandTotal", K::Method},
    {25, "ClearAllTotal", K::Method},
    {202, "InitTransmission", K::Method},
    {234, "SalesQuantity", K::Get},
    {204, "ClearPLU", K::Method},
    {201, "SetDate", K::Method},
    {206, "SetTime", K::Method},
    {207, "Day", K::Put},
    {208, "Month", K::Put},
    {209, "Year", K::Put},
    {210, "Hour", K::Put},
    {211, "Minute", K::Put},
    {212, "Second", K::Put},
    {213, "BeginReport", K::Method},
    {214, "EndReport", K::Method},
    {215, "FirstRecord", K::Get}, {215, "FirstRecord", K::Put},
    {216, "LastRecord", K::Get}, {216, "LastRecord", K::Put},
    {217, "BeginAdd", K::Method},
    {218, "EndAdd", K::Method},
    {219, "ClearPLUTotal", K::Method},
    {220, "ClearScale", K::Get}, {220, "ClearScale", K::Put},
    {221, "ClearOutput", K::Method},
    {222, "GetStatus", K::Method},
    {223, "PLU", K::Get}, {223, "PLU", K::Put},
    {232, "WareRec", K::Get}, {232, "WareRec", K::Put},
    {233, "MessageNumber", K::Put},
    {226, "MessageData", K::Put},
    {235, "LabelFont", K::Get}, {235, "LabelFont", K::Put},
    {236, "SpecialOfferName", K::Get}, {236, "SpecialOfferName", K::Put},
    {237, "SpecialOfferStart", K::Method},
    {238, "SpecialOfferStop", K::Method},
    {239, "WriteSpecialOffer", K::Method},
};

OLECHAR Lower(OLECHAR c) { return (c >= u'A' && c <= u'Z') ? static_cast<OLECHAR>(c - u'A' + u'a') : c; }

bool SameName(const OLECHAR* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (Lower(*a) != Lower(static_cast<OLECHAR>(static_cast<unsigned char>(*b)))) return false;
  }
  return *a == 0 && *b == 0;
}

// The value behind references to variants.
VARIANT* Unwrap(VARIANT* v) {
  while (v && v->vt == (VT_BYREF | VT_VARIANT)) v = v->pvarVal;
  return v;
}

// A number in a variant, by value or by reference; false for anything else.
bool Number(const VARIANT& v, double& out) {
  const bool ref = (v.vt & VT_BYREF) != 0;
  switch (v.vt & ~VT_BYREF) {
    case VT_EMPTY: if (ref) return false; out = 0; return true;
    case VT_I1: out = static_cast<signed char>(ref ? *static_cast<char*>(v.byref) : static_cast<char>(v.bVal)); return true;
    case VT_UI1: out = ref ? *v.pbVal : v.bVal; return true;
    case VT_I2: out = ref ? *v.piVal : v.iVal; return true;
    case VT_UI2: out = ref ? *static_cast<USHORT*>(v.byref) : static_cast<USHORT>(v.iVal); return true;
    case VT_I4: case VT_INT: out = ref ? *v.plVal : v.lVal; return true;
    case VT_UI4: case VT_UINT: out = ref ? *static_cast<ULONG*>(v.byref) : static_cast<ULONG>(v.lVal); return true;
    case VT_BOOL: out = (ref ? *v.pboolVal : v.boolVal) ? -1 : 0; return true;
    case VT_R4: out = ref ? *static_cast<float*>(v.byref) : v.fltVal; return true;
    case VT_R8: out = ref ? *v.pdblVal : v.dblVal; return true;
    default: return false;
  }
}

BSTR StringOf(const VARIANT& v) {
  if (v.vt == VT_BSTR) return v.bstrVal;
  if (v.vt == (VT_BYREF | VT_BSTR)) return *v.pbstrVal;
  return nullptr;
}
bool IsString(const VARIANT& v) { return v.vt == VT_BSTR || v.vt == (VT_BYREF | VT_BSTR); }

// A decimal integer with optional blanks around it and a sign.
bool ParseLong(BSTR s, double& out) {
  UINT n = s ? SysStringLen(s) : 0;
  UINT i = 0;
  while (i < n && s[i] == u' ') ++i;
  bool negative = false;
  if (i < n && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
  UINT digits = 0;
  double value = 0;
  for (; i < n && s[i] >= u'0' && s[i] <= u'9'; ++i, ++digits) value = value * 10 + (s[i] - u'0');
  while (i < n && s[i] == u' ') ++i;
  if (digits == 0 || i != n) return false;
  out = negative ? -value : value;
  return true;
}

BSTR NewString(const std::u16string& text) {
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
}

}  // namespace

std::span<const DispMember> DispMembers() { return kMembers; }

DISPID FindDispId(const OLECHAR* name) {
  if (name == nullptr) return DISPID_UNKNOWN;
  for (const auto& m : kMembers) {
    if (SameName(name, m.name)) return m.id;
  }
  return DISPID_UNKNOWN;
}

DispCall::DispCall(WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr)
    : flags_(flags), result_(result), excepInfo_(excepInfo), argErr_(argErr) {
  if (result_) VariantInit(result_);
  if (params == nullptr) return;
  if (params->cArgs > 0 && params->rgvarg == nullptr) {
    state_ = E_INVALIDARG;
    return;
  }
  namedCount_ = params->cNamedArgs;
  if (namedCount_ > params->cArgs ||
      (namedCount_ > 0 && (params->rgdispidNamedArgs == nullptr || namedCount_ > 1 ||
                           params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))) {
    state_ = DISP_E_NONAMEDARGS;
    return;
  }
  for (UINT i = params->cArgs; i > namedCount_; --i) args_.push_back(&params->rgvarg[i - 1]);
  if (namedCount_ == 1) args_.push_back(&params->rgvarg[0]);
}

bool DispCall::IsPut() const { return (flags_ & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0; }
bool DispCall::IsGet() const {
  return (flags_ & DISPATCH_PROPERTYGET) != 0 || ((flags_ & DISPATCH_METHOD) != 0 && args_.empty());
}
bool DispCall::IsMethod() const { return (flags_ & DISPATCH_METHOD) != 0; }

HRESULT DispCall::ArgError(size_t i, HRESULT hr) {
  if (argErr_) {
    // Positions count from the end of rgvarg, and a put's value is its first entry.
    const size_t count = args_.size();
    *argErr_ = static_cast<UINT>((namedCount_ == 1 && i == count - 1) ? 0 : count - 1 - i);
  }
  return hr;
}

VARIANT* DispCall::Deref(size_t i) const { return i < args_.size() ? Unwrap(args_[i]) : nullptr; }

HRESULT DispCall::InLong(size_t i, LONG& value) {
  VARIANT* v = Deref(i);
  if (v == nullptr) return DISP_E_BADPARAMCOUNT;
  double d = 0;
  if (IsString(*v)) {
    if (!ParseLong(StringOf(*v), d)) return ArgError(i, DISP_E_TYPEMISMATCH);
  } else if (!Number(*v, d)) {
    return ArgError(i, DISP_E_TYPEMISMATCH);
  }
  // Fractions round to the even neighbour, as automation's own conversion does.
  d = std::nearbyint(d);
  if (!(d >= std::numeric_limits<LONG>::min() && d <= std::numeric_limits<LONG>::max())) {
    return ArgError(i, DISP_E_OVERFLOW);
  }
  value = static_cast<LONG>(d);
  return S_OK;
}

HRESULT DispCall::InBool(size_t i, VARIANT_BOOL& value) {
  VARIANT* v = Deref(i);
  if (v == nullptr) return DISP_E_BADPARAMCOUNT;
  double d = 0;
  if (IsString(*v)) {
    BSTR s = StringOf(*v);
    static const char* const kTrue = "true";
    static const char* const kFalse = "false";
    if (s && SameName(s, kTrue)) {
      d = -1;
    } else if (!(s && SameName(s, kFalse)) && !ParseLong(s, d)) {
      return ArgError(i, DISP_E_TYPEMISMATCH);
    }
  } else if (!Number(*v, d)) {
    return ArgError(i, DISP_E_TYPEMISMATCH);
  }
  value = d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT DispCall::InString(size_t i, BSTR& value) {
  value = nullptr;
  VARIANT* v = Deref(i);
  if (v == nullptr) return DISP_E_BADPARAMCOUNT;
  if (IsString(*v)) {
    BSTR s = StringOf(*v);
    value = SysAllocStringLen(s, s ? SysStringLen(s) : 0);
    return value ? S_OK : E_OUTOFMEMORY;
  }
  double d = 0;
  if (v->vt == VT_EMPTY) {
    value = SysAllocStringLen(nullptr, 0);
    return value ? S_OK : E_OUTOFMEMORY;
  }
  if ((v->vt & ~VT_BYREF) == VT_BOOL || !Number(*v, d)) return ArgError(i, DISP_E_TYPEMISMATCH);
  // Numbers as decimal text; whole numbers without a fraction.
  std::string text;
  if (d == std::floor(d) && std::fabs(d) < 1e15) {
    text = std::to_string(static_cast<long long>(d));
  } else {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.15g", d);
    text = buffer;
  }
  value = NewString(std::u16string(text.begin(), text.end()));
  return value ? S_OK : E_OUTOFMEMORY;
}

HRESULT DispCall::InVariant(size_t i, VARIANT& value) {
  VARIANT* v = Deref(i);
  if (v == nullptr) return DISP_E_BADPARAMCOUNT;
  value = *v;
  return S_OK;
}

HRESULT DispCall::CheckOutLong(size_t i) {
  if (i >= args_.size()) return DISP_E_BADPARAMCOUNT;
  VARIANT* v = args_[i];
  if (v->vt == (VT_BYREF | VT_VARIANT) || v->vt == (VT_BYREF | VT_I4) || (v->vt & VT_BYREF) == 0) {
    return v->byref != nullptr || (v->vt & VT_BYREF) == 0 ? S_OK : ArgError(i, E_POINTER);
  }
  return ArgError(i, DISP_E_TYPEMISMATCH);
}

HRESULT DispCall::CheckOutString(size_t i) {
  if (i >= args_.size()) return DISP_E_BADPARAMCOUNT;
  VARIANT* v = args_[i];
  if (v->vt == (VT_BYREF | VT_VARIANT) || v->vt == (VT_BYREF | VT_BSTR) || (v->vt & VT_BYREF) == 0) {
    return v->byref != nullptr || (v->vt & VT_BYREF) == 0 ? S_OK : ArgError(i, E_POINTER);
  }
  return ArgError(i, DISP_E_TYPEMISMATCH);
}

void DispCall::OutLong(size_t i, LONG value) {
  VARIANT* v = args_[i];
  if (v->vt == (VT_BYREF | VT_I4)) {
    *v->plVal = value;
  } else if (v->vt == (VT_BYREF | VT_VARIANT)) {
    VARIANT* target = v->pvarVal;
    VariantClear(target);
    target->vt = VT_I4;
    target->lVal = value;
  }
}

void DispCall::OutString(size_t i, BSTR value) {
  VARIANT* v = args_[i];
  if (v->vt == (VT_BYREF | VT_BSTR)) {
    SysFreeString(*v->pbstrVal);
    *v->pbstrVal = value;
  } else if (v->vt == (VT_BYREF | VT_VARIANT)) {
    VARIANT* target = v->pvarVal;
    VariantClear(target);
    target->vt = VT_BSTR;
    target->bstrVal = value;
  } else {
    SysFreeString(value);
  }
}

void DispCall::ResultLong(LONG value) {
  if (!result_) return;
  result_->vt = VT_I4;
  result_->lVal = value;
}

void DispCall::ResultBool(VARIANT_BOOL value) {
  if (!result_) return;
  result_->vt = VT_BOOL;
  result_->boolVal = value;
}

void DispCall::ResultDouble(double value) {
  if (!result_) return;
  result_->vt = VT_R8;
  result_->dblVal = value;
}

void DispCall::ResultString(BSTR value) {
  if (!result_) {
    SysFreeString(value);
    return;
  }
  result_->vt = VT_BSTR;
  result_->bstrVal = value;
}

void DispCall::ResultVariant(VARIANT& value) {
  if (!result_) {
    VariantClear(&value);
    return;
  }
  *result_ = value;
  VariantInit(&value);
}

HRESULT DispCall::Done(HRESULT hr) {
  if (SUCCEEDED(hr) || excepInfo_ == nullptr) return hr;
  *excepInfo_ = EXCEPINFO{};
  excepInfo_->scode = hr;
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    info->GetSource(&excepInfo_->bstrSource);
    info->GetDescription(&excepInfo_->bstrDescription);
    info->GetHelpFile(&excepInfo_->bstrHelpFile);
    info->GetHelpContext(&excepInfo_->dwHelpContext);
    // Left in place for hosts that ask for it after the call.
    SetErrorInfo(0, info);
    info->Release();
  }
  return DISP_E_EXCEPTION;
}

}  // namespace vnkm::com
