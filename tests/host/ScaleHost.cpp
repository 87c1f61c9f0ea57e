/*
 * Loads a scale driver module and drives its COM object through calls that each give back an
 * Outcome. Open must succeed first, since the other calls use obj_ without testing it. Each
 * HRESULT from the object goes through Check, which pairs it with the error text left by that same
 * call, and a sequence of calls stops at its first failure. Goods cross as a byte array in
 * WareRec, filled before a write and fetched after a read.
 */
#include "host/ScaleHost.h"

#include <cstdio>
#include <cstring>

#include "platform/CodePage.h"

namespace vnkm::host {

// The length is counted in UTF-16 units, so a zero inside the text does not cut it short.
Text::Text(const std::string& utf8) {
  std::u16string wide = platform::Utf8ToUtf16(utf8);
  b_ = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), static_cast<UINT>(wide.size()));
}

Text::~Text() { SysFreeString(b_); }
namespace {

using GetClassObjectFn = HRESULT(STDMETHODCALLTYPE*)(REFCLSID, REFIID, void**);

// A null BSTR is a valid empty string in COM, hence the empty result.
std::string Utf8(BSTR b) {
  if (!b) return {};
  return platform::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(b), SysStringLen(b)));
}

BSTR Bstr(const std::string& utf8) {
  std::u16string wide = platform::Utf8ToUtf16(utf8);
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), static_cast<UINT>(wide.size()));
}

}  // namespace

// Only S_OK itself prints as such; another success code such as S_FALSE shows as 0x00000001.
std::string Outcome::Text() const {
  if (hr == S_OK) return "S_OK";
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return std::string(code) + " " + description;
}

// The references are let go in the body, while library_, whose code their Release runs, still
// exists.
ScaleHost::~ScaleHost() {
  if (obj_) obj_->Release();
  if (factory_) factory_->Release();
}

bool ScaleHost::Open(const std::string& modulePath) {
  if (!library_.Open(modulePath)) {
    error_ = "cannot load " + modulePath + ": " + library_.Error();
    return false;
  }
  auto get = reinterpret_cast<GetClassObjectFn>(library_.Symbol("DllGetClassObject"));
  if (!get) {
    error_ = modulePath + " exports no DllGetClassObject";
    return false;
  }
  // The factory comes straight from the loaded module, so COM's registry lookup plays no part in
  // which driver is used.
  HRESULT hr = get(CLSID_VNKM80, IID_IClassFactory, reinterpret_cast<void**>(&factory_));
  if (hr == S_OK) hr = factory_->CreateInstance(nullptr, IID_IVN8, reinterpret_cast<void**>(&obj_));
  if (hr != S_OK) {
    error_ = "cannot create VNKM.VNKM80: " + Check(hr).Text();
    return false;
  }
  return true;
}

Outcome ScaleHost::Check(HRESULT hr) {
  Outcome o;
  o.hr = hr;
  IErrorInfo* info = nullptr;
  // Taken after every call, so that a failure's information never stands for a later one.
  if (library_.GetErrorInfo(&info) == S_OK && info) {
    // The description is kept only for a result other than S_OK, but the string and the object are
    // released either way.
    BSTR d = nullptr;
    info->GetDescription(&d);
    if (hr != S_OK) o.description = Utf8(d);
    SysFreeString(d);
    info->Release();
  }
  return o;
}

// The model and port number are set before the device is enabled; if either is refused, enabling
// is not tried.
Outcome ScaleHost::Connect(int32_t model, int32_t portNumber) {
  Outcome o = Check(obj_->put_Model(model));
  if (o.Ok()) o = Check(obj_->put_PortNumber(portNumber));
  if (o.Ok()) o = Check(obj_->put_DeviceEnabled(VARIANT_TRUE));
  return o;
}

Outcome ScaleHost::PutWareRec(const std::vector<uint8_t>& bytes) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_UI1;
  v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  void* data = nullptr;
  if (!v.parray || SafeArrayAccessData(v.parray, &data) != S_OK) return Outcome{E_OUTOFMEMORY, "no safe array"};
  std::memcpy(data, bytes.data(), bytes.size());
  SafeArrayUnaccessData(v.parray);
  // The data is unlocked before the call, as VariantClear cannot destroy an array that is still
  // locked.
  Outcome o = Check(obj_->put_WareRec(v));
  VariantClear(&v);
  return o;
}

Outcome ScaleHost::GetWareRec(std::vector<uint8_t>& bytes) {
  VARIANT v;
  VariantInit(&v);
  Outcome o = Check(obj_->get_WareRec(&v));
  if (!o.Ok()) return o;
  LONG low = 0, high = -1;
  void* data = nullptr;
  if (v.vt != (VT_ARRAY | VT_UI1) || SafeArrayGetLBound(v.parray, 1, &low) != S_OK ||
      SafeArrayGetUBound(v.parray, 1, &high) != S_OK || SafeArrayAccessData(v.parray, &data) != S_OK) {
    VariantClear(&v);
    return Outcome{E_FAIL, "WareRec is not a byte array"};
  }
  const auto* p = static_cast<const uint8_t*>(data);
  // The upper bound is inclusive: bounds 0 and 2 give 3 bytes, and an empty array's 0 and -1 give
  // none.
  bytes.assign(p, p + (high - low + 1));
  SafeArrayUnaccessData(v.parray);
  VariantClear(&v);
  return o;
}

Outcome ScaleHost::WriteGoods(const Goods& goods) {
  Outcome o = PutWareRec(EncodeGoods(goods));
  LONG unused = 0;
  if (o.Ok()) o = Check(obj_->WriteWare(&unused));
  return o;
}

Outcome ScaleHost::ReadGoods(int32_t plu, Goods& goods) {
  LONG unused = 0;
  Outcome o = Check(obj_->put_PLU(plu));
  if (o.Ok()) o = Check(obj_->ReadWare(&unused));
  std::vector<uint8_t> bytes;
  if (o.Ok()) o = GetWareRec(bytes);
  std::string why;
  // A record that does not decode is reported as E_FAIL with the decoder's reason, so callers
  // check one result for both kinds of failure.
  if (o.Ok() && !DecodeGoods(bytes, goods, why)) o = Outcome{E_FAIL, "WareRec: " + why};
  return o;
}

Outcome ScaleHost::WriteMessage(int32_t number, const std::vector<std::string>& lines) {
  Outcome o = Check(obj_->put_MessageNumber(number));
  for (size_t i = 0; o.Ok() && i < lines.size(); ++i) {
    BSTR line = Bstr(lines[i]);
    o = Check(obj_->put_MessageData(static_cast<LONG>(i + 1), line));
    SysFreeString(line);
  }
  LONG unused = 0;
  if (o.Ok()) o = Check(obj_->WriteMessage(&unused));
  return o;
}

Outcome ScaleHost::ReadWeight(double& weight, double& unitPrice, double& totalPrice) {
  LONG unused = 0;
  Outcome o = Check(obj_->ReadWeight(&unused));
  if (o.Ok()) o = Check(obj_->get_Weight(&weight));
  if (o.Ok()) o = Check(obj_->get_UnitPrice(&unitPrice));
  if (o.Ok()) o = Check(obj_->get_TotalPrice(&totalPrice));
  return o;
}

Outcome ScaleHost::GetStatus() {
  LONG unused = 0;
  return Check(obj_->GetStatus(&unused));
}

}  // namespace vnkm::host
