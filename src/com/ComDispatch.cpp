/*
 * Sits between a host's IDispatch-style call and the code that carries out the member: it looks
 * names and ids up in one table and converts values both ways. The DispCall constructor clears the
 * host's result and error outputs and puts the arguments in call order; what fails there is stored
 * and reported by Check. Inputs go through Resolve, then are converted or borrowed. PrepareOuts
 * has to run before OutLong and OutString, which write only to the targets it recorded. Done comes
 * last and turns a failure into exception details.
 */
#include "com/ComDispatch.h"

#include <cmath>
#include <cstring>

#include "com/VNKMIntf.h"

namespace vnkm::com {
namespace {

using K = MemberKind;

// A property that can be read and written has two rows with the same id, so a lookup by name may
// stop at the first. The last text gives the outputs, one letter per argument: L a long, S a
// string. GetDeviceMetrics has ten: eight longs, a string and a long.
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
    {15, "ReadWeight", K::Method, "L"},
    {16, "ReadWare", K::Method, "L"},
    {17, "WriteWare", K::Method, "L"},
    {18, "WriteMessage", K::Method, "L"},
    {19, "GetDeviceMetrics", K::Method, "LLLLLLLLSL"},
    {227, "ScaleAddress", K::Get}, {227, "ScaleAddress", K::Put},
    {24, "ReadGrandTotal", K::Method, "L"},
    {25, "ClearAllTotal", K::Method, "L"},
    {202, "InitTransmission", K::Method, "L"},
    {234, "SalesQuantity", K::Get},
    {204, "ClearPLU", K::Method, "L"},
    {201, "SetDate", K::Method, "L"},
    {206, "SetTime", K::Method, "L"},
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
    {219, "ClearPLUTotal", K::Method, "L"},
    {220, "ClearScale", K::Get}, {220, "ClearScale", K::Put},
    {221, "ClearOutput", K::Method},
    {222, "GetStatus", K::Method, "L"},
    {223, "PLU", K::Get}, {223, "PLU", K::Put},
    {232, "WareRec", K::Get}, {232, "WareRec", K::Put},
    {233, "MessageNumber", K::Put},
    {226, "MessageData", K::Put},
    {235, "LabelFont", K::Get}, {235, "LabelFont", K::Put},
    {236, "SpecialOfferName", K::Get}, {236, "SpecialOfferName", K::Put},
    {237, "SpecialOfferStart", K::Method, "L"},
    {238, "SpecialOfferStop", K::Method, "L"},
    {239, "WriteSpecialOffer", K::Method, "L"},
};

// Folds A to Z only, so matching does not depend on the host's locale.
OLECHAR Lower(OLECHAR c) { return (c >= u'A' && c <= u'Z') ? static_cast<OLECHAR>(c - u'A' + u'a') : c; }

bool SameName(const OLECHAR* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (Lower(*a) != Lower(static_cast<OLECHAR>(static_cast<unsigned char>(*b)))) return false;
  }
  // Both must end together, or "Model" would match a longer name that begins with it.
  return *a == 0 && *b == 0;
}

// A double that is no number: oleaut32 of some builds answers it with INT_MAX rather than an
// overflow, so it is refused here on every build.
bool IsNaN(const VARIANT& v) {
  // Callers pass variants already resolved, so a reference here has a pointer that can be read.
  const bool ref = (v.vt & VT_BYREF) != 0;
  switch (v.vt & ~VT_BYREF) {
    case VT_R4: return std::isnan(ref ? *v.pfltVal : v.fltVal);
    case VT_R8: return std::isnan(ref ? *v.pdblVal : v.dblVal);
    case VT_DATE: return std::isnan(ref ? *v.pdate : v.date);
    default: return false;
  }
}

BSTR EmptyString() { return SysAllocStringLen(nullptr, 0); }

// Follows references to variants to the variant they end in, counting them; a null one, or more
// than kMaxRefDepth (a loop among them), is refused.
HRESULT FollowVariantRefs(VARIANT*& v, int& links) {
  // A chain of exactly kMaxRefDepth links still passes; one more is refused. On failure v may
  // already have moved along the chain.
  for (links = 0; v->vt == (VT_BYREF | VT_VARIANT); ++links) {
    if (v->pvarVal == nullptr || links == kMaxRefDepth) return E_INVALIDARG;
    v = v->pvarVal;
  }
  return S_OK;
}

// VariantClear, except that a locked array is refused before it is touched: some oleaut32 builds
// empty such a variant while they answer that they cannot.
HRESULT ClearHostVariant(VARIANT* v) {
  // Only an array held by value counts: clearing a reference does not destroy the array it points
  // to.
  if ((v->vt & (VT_ARRAY | VT_BYREF)) == VT_ARRAY && v->parray != nullptr && v->parray->cLocks != 0) {
    return DISP_E_ARRAYISLOCKED;
  }
  return VariantClear(v);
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

// Ids are shared between rows, so the kind is compared too; an unknown id or a property gives the
// empty text, for which PrepareOuts does nothing.
const char* MethodOuts(DISPID id) {
  for (const auto& m : kMembers) {
    if (m.id == id && m.kind == MemberKind::Method) return m.outs;
  }
  return "";
}

DispCall::DispCall(WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr)
    : flags_(flags), result_(result), excepInfo_(excepInfo), argErr_(argErr) {
  if (excepInfo_) *excepInfo_ = EXCEPINFO{};
  if (argErr_) *argErr_ = 0;
  if (result_) {
    // The host's variant keeps what it holds when it cannot be let go of.
    resultState_ = ClearHostVariant(result_);
    // With no result_ the Result methods write nothing, and those given an owned value free it
    // instead.
    if (FAILED(resultState_)) result_ = nullptr;
  }
  if (params == nullptr) return;
  if (params->cArgs > 0 && params->rgvarg == nullptr) {
    argsState_ = E_INVALIDARG;
    return;
  }
  namedCount_ = params->cNamedArgs;
  // The one named argument accepted is the value of a property put, DISPID_PROPERTYPUT.
  if (namedCount_ > params->cArgs ||
      (namedCount_ > 0 && (params->rgdispidNamedArgs == nullptr || namedCount_ > 1 ||
                           params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))) {
    argsState_ = DISP_E_NONAMEDARGS;
    return;
  }
  // rgvarg holds the arguments last to first, so it is walked backwards: with three unnamed ones,
  // entries 2, 1, 0 become args_ 0, 1, 2. A put's value, entry 0, goes in last.
  for (UINT i = params->cArgs; i > namedCount_; --i) args_.push_back(&params->rgvarg[i - 1]);
  if (namedCount_ == 1) args_.push_back(&params->rgvarg[0]);
}

// A result that could not be cleared is reported ahead of bad arguments.
HRESULT DispCall::Check() const { return FAILED(resultState_) ? resultState_ : argsState_; }

bool DispCall::IsPut() const { return (flags_ & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0; }
// A method call without arguments also counts as a get, so a host that does not tell the two apart
// can still read a property.
bool DispCall::IsGet() const {
  return (flags_ & DISPATCH_PROPERTYGET) != 0 || ((flags_ & DISPATCH_METHOD) != 0 && args_.empty());
}
bool DispCall::IsMethod() const { return (flags_ & DISPATCH_METHOD) != 0; }

// Needs i below the argument count. With three arguments, a failure in the first (i = 0) is
// reported as position 2.
HRESULT DispCall::ArgError(size_t i, HRESULT hr) {
  if (argErr_) {
    // Positions count from the end of rgvarg, and a put's value is its first entry.
    const size_t count = args_.size();
    *argErr_ = static_cast<UINT>((namedCount_ == 1 && i == count - 1) ? 0 : count - 1 - i);
  }
  return hr;
}

// Gives the host's own variant, not a copy. It may still refer to a plain type, but never through
// a null pointer.
HRESULT DispCall::Resolve(size_t i, VARIANT*& value) const {
  if (i >= args_.size()) return DISP_E_BADPARAMCOUNT;
  VARIANT* v = args_[i];
  int links = 0;
  if (FAILED(FollowVariantRefs(v, links)) || ((v->vt & VT_BYREF) && v->byref == nullptr)) return E_INVALIDARG;
  value = v;
  return S_OK;
}

// On success the caller owns value and has to free any string in it; the host's argument is left
// as it was.
HRESULT DispCall::Convert(size_t i, VARTYPE vt, VARIANT& value) {
  VariantInit(&value);
  VARIANT* v = nullptr;
  HRESULT hr = Resolve(i, v);
  // A missing argument has no position to report, so argErr_ stays 0.
  if (hr == DISP_E_BADPARAMCOUNT) return hr;
  if (SUCCEEDED(hr) && vt == VT_I4 && IsNaN(*v)) hr = DISP_E_OVERFLOW;
  // The library's own locale, so that "5.5" is the same number for every host and build.
  if (SUCCEEDED(hr)) hr = VariantChangeTypeEx(&value, v, kTypeLibLocale, 0, vt);
  return FAILED(hr) ? ArgError(i, hr) : S_OK;
}

HRESULT DispCall::InLong(size_t i, LONG& value) {
  VARIANT v;
  const HRESULT hr = Convert(i, VT_I4, v);
  if (SUCCEEDED(hr)) value = v.lVal;
  return hr;
}

HRESULT DispCall::InBool(size_t i, VARIANT_BOOL& value) {
  VARIANT v;
  const HRESULT hr = Convert(i, VT_BOOL, v);
  if (SUCCEEDED(hr)) value = v.boolVal;
  return hr;
}

// The caller frees the string. Success always gives a non-null one, with a null BSTR replaced by
// an empty string; failure leaves value null.
HRESULT DispCall::InString(size_t i, BSTR& value) {
  value = nullptr;
  VARIANT v;
  const HRESULT hr = Convert(i, VT_BSTR, v);
  if (FAILED(hr)) return hr;
  value = v.bstrVal ? v.bstrVal : EmptyString();
  return value ? S_OK : E_OUTOFMEMORY;
}

HRESULT DispCall::InVariant(size_t i, VARIANT& value) {
  VARIANT* v = nullptr;
  const HRESULT hr = Resolve(i, v);
  if (FAILED(hr)) return hr == DISP_E_BADPARAMCOUNT ? hr : ArgError(i, hr);
  // A shallow copy: strings and arrays in it still belong to the host, so the caller must not
  // clear it.
  value = *v;
  return S_OK;
}

void DispCall::PrepareOuts(const char* outs) {
  if (outs == nullptr || FAILED(argsState_) || IsPut() || !IsMethod()) return;
  const size_t count = std::strlen(outs);
  // On a count mismatch outs_ stays empty, and later writes to the outputs are dropped.
  if (count == 0 || count != args_.size()) return;
  outs_.assign(count, Out{});
  for (size_t i = 0; i < count; ++i) {
    const HRESULT hr = PrepareOut(i, outs[i]);
    // The first failure is the one kept, but the remaining outputs are still prepared.
    if (FAILED(hr) && SUCCEEDED(outsState_)) outsState_ = ArgError(i, hr);
  }
}

// Gives the host's variable a neutral value, 0 or an empty string, before the member runs, so it
// holds something defined even if the call then fails.
HRESULT DispCall::PrepareOut(size_t i, char kind) {
  VARIANT* v = args_[i];
  int links = 0;
  if (FAILED(FollowVariantRefs(v, links))) return E_INVALIDARG;
  if (v->vt & VT_BYREF) {
    if (v->byref == nullptr) return E_INVALIDARG;
    // A typed reference must match exactly, since the value is written straight into the host's
    // memory with no conversion.
    if (kind == 'L' && v->vt == (VT_BYREF | VT_I4)) {
      *v->plVal = 0;
      outs_[i] = {OutKind::Long, v};
      return S_OK;
    }
    if (kind == 'S' && v->vt == (VT_BYREF | VT_BSTR)) {
      // Allocated before the old string is freed, so running out of memory leaves the host's
      // variable intact.
      BSTR empty = EmptyString();
      if (empty == nullptr) return E_OUTOFMEMORY;
      SysFreeString(*v->pbstrVal);
      *v->pbstrVal = empty;
      outs_[i] = {OutKind::String, v};
      return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
  }
  // A value passed by value is no variable of the host's.
  if (links == 0) return S_OK;
  BSTR empty = nullptr;
  // Allocated before the variant is cleared, for the same reason as above; a failed clear then has
  // to free it.
  if (kind == 'S' && (empty = EmptyString()) == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = ClearHostVariant(v);
  if (FAILED(hr)) {
    SysFreeString(empty);
    return hr;
  }
  if (kind == 'S') {
    v->vt = VT_BSTR;
    v->bstrVal = empty;
  } else {
    v->vt = VT_I4;
    v->lVal = 0;
  }
  outs_[i] = {OutKind::Variant, v};
  return S_OK;
}

void DispCall::OutLong(size_t i, LONG value) {
  if (i >= outs_.size()) return;
  // The variant's type is checked again because two arguments may refer to the same variant, and
  // the one prepared later decides its type.
  const Out& out = outs_[i];
  if (out.kind == OutKind::Long) {
    *out.target->plVal = value;
  } else if (out.kind == OutKind::Variant && out.target->vt == VT_I4) {
    out.target->lVal = value;
  }
}

// Takes ownership of value on every path: it is either handed to the host in place of the prepared
// string or freed.
void DispCall::OutString(size_t i, BSTR value) {
  if (i < outs_.size()) {
    const Out& out = outs_[i];
    if (out.kind == OutKind::String) {
      SysFreeString(*out.target->pbstrVal);
      *out.target->pbstrVal = value;
      return;
    }
    if (out.kind == OutKind::Variant && out.target->vt == VT_BSTR) {
      SysFreeString(out.target->bstrVal);
      out.target->bstrVal = value;
      return;
    }
  }
  SysFreeString(value);
}

void DispCall::ResultLong(LONG value) {
  // The constructor has already cleared the variant, so the fields are set without freeing
  // anything.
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
  // The contents have moved to the host; emptying value keeps the caller's later clear from
  // freeing them twice.
  VariantInit(&value);
}

HRESULT DispCall::Done(HRESULT hr) {
  // Without an EXCEPINFO to fill, the host gets the plain error code.
  if (SUCCEEDED(hr) || excepInfo_ == nullptr) return hr;
  *excepInfo_ = EXCEPINFO{};
  excepInfo_->scode = hr;
  IErrorInfo* info = nullptr;
  // GetErrorInfo takes the object off the thread. When there is none, scode alone describes the
  // failure.
  if (GetErrorInfo(0, &info) == S_OK && info) {
    info->GetSource(&excepInfo_->bstrSource);
    info->GetDescription(&excepInfo_->bstrDescription);
    info->GetHelpFile(&excepInfo_->bstrHelpFile);
    info->GetHelpContext(&excepInfo_->dwHelpContext);
    // Left in place for hosts that ask for it after the call.
    SetErrorInfo(0, info);
    // Drops this method's own reference; SetErrorInfo holds another.
    info->Release();
  }
  return DISP_E_EXCEPTION;
}

}  // namespace vnkm::com
