// A test-only automation object for script hosts that cannot make a Decimal themselves (Wine's
// VBScript has no CDec): VNKMTest.Values.Decimal(n) returns n as a VT_DECIMAL. A plain IDispatch
// by hand, no type library.
#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <cwchar>
#include <new>

namespace {

// The same id is written out three times, here as a value and below as key and text; a change to
// one must be made in all.
const CLSID kClsid = {0xb7c320b0, 0x90f2, 0x4be7, {0x86, 0x35, 0x39, 0x34, 0x61, 0xfe, 0x8b, 0x3d}};
const wchar_t kClsidKey[] = L"CLSID\\{B7C320B0-90F2-4BE7-8635-393461FE8B3D}";
const wchar_t kClsidText[] = L"{B7C320B0-90F2-4BE7-8635-393461FE8B3D}";
const wchar_t kProgId[] = L"VNKMTest.Values";
constexpr DISPID kDecimal = 1;

// Set in DllMain, so that DllRegisterServer can ask for the path of this library rather than that
// of the host process.
HMODULE module;
std::atomic<long> objects{0};
std::atomic<long> locks{0};

// Each instance counts itself in objects, which keeps DllCanUnloadNow from agreeing to an unload,
// and deletes itself when its last reference goes.
class Values final : public IDispatch {
 public:
  Values() { ++objects; }
  ~Values() { --objects; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IDispatch) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  // GetTypeInfoCount reports 0, so no index is valid; hosts bind by name through GetIDsOfNames
  // instead.
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    // Past the argument check, ids holds defined values even when the lookup fails. With count 2
    // and "Decimal" first, ids becomes {1, DISPID_UNKNOWN} and the call reports an unknown name.
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (names[0] == nullptr || _wcsicmp(names[0], L"Decimal") != 0) return DISP_E_UNKNOWNNAME;
    ids[0] = kDecimal;
    // Decimal has no named parameters.
    return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT* argErr) override {
    // Either flag will do, since a script host may not know whether Decimal(n) is a call or a
    // property read and can pass both.
    if (id != kDecimal || (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) return DISP_E_MEMBERNOTFOUND;
    if (params == nullptr || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    // The invariant locale, so that "2.5" means the same on every prefix.
    VARIANT value;
    VariantInit(&value);
    // The conversion writes into a local, so the caller's argument stays as it was: the text "2.5"
    // becomes 25 with scale 1.
    const HRESULT hr = VariantChangeTypeEx(&value, &params->rgvarg[0], LOCALE_INVARIANT, 0, VT_DECIMAL);
    if (FAILED(hr)) {
      if (argErr != nullptr) *argErr = 0;
      return hr;
    }
    // A VT_DECIMAL holds its number inside the VARIANT and owns no memory, so a plain copy is
    // enough and nothing needs clearing when result is null.
    if (result != nullptr) *result = value;
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // One static factory: its references do not keep anything alive.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    Values* values = new (std::nothrow) Values;
    if (values == nullptr) return E_OUTOFMEMORY;
    // A new object has 1 reference, QueryInterface makes it 2, and Release leaves 1 for the
    // caller. If the interface is refused, Release goes from 1 to 0 and the object is deleted.
    const HRESULT hr = values->QueryInterface(riid, out);
    values->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    lock ? ++locks : --locks;
    return S_OK;
  }
};

Factory factory;

// A null name sets the key's default value. The size is in bytes and includes the terminator:
// L"Apartment" gives (9 + 1) * 2 = 20.
HRESULT SetText(const wchar_t* key, const wchar_t* name, const wchar_t* text) {
  HKEY k;
  LSTATUS rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  rc = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                      static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

HRESULT DeleteTree(const wchar_t* key) {
  const LSTATUS rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
  // A key that is already gone counts as success, so unregistering can be repeated.
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (clsid != kClsid) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(riid, out);
}

STDAPI DllCanUnloadNow() { return objects == 0 && locks == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  // A result of MAX_PATH means the path was cut short, and a cut path must not reach the registry.
  if (n == 0 || n >= MAX_PATH) return E_FAIL;
  wchar_t server[96];
  swprintf(server, 96, L"%ls\\InprocServer32", kClsidKey);
  wchar_t progIdClsid[64];
  swprintf(progIdClsid, 64, L"%ls\\CLSID", kProgId);
  HRESULT hr = SetText(server, nullptr, path);
  if (SUCCEEDED(hr)) hr = SetText(server, L"ThreadingModel", L"Apartment");
  if (SUCCEEDED(hr)) hr = SetText(progIdClsid, nullptr, kClsidText);
  return hr;
}

STDAPI DllUnregisterServer() {
  const HRESULT hr = DeleteTree(kClsidKey);
  // This runs even if the first delete failed, so one failure does not leave both keys behind; the
  // first failure is the one returned.
  const HRESULT progId = DeleteTree(kProgId);
  return FAILED(hr) ? hr : progId;
}
