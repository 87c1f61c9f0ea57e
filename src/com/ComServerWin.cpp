// The Windows build: the type library in the module's resources and the registry entries.

#include <string>

#include "com/ComServer.h"
#include "com/VNKMIntf.h"

namespace vnkm::com {

// DllMain fills this on process attach, before the exports run. ModulePath depends on it: with a
// null handle GetModuleFileNameW names the host's executable, not this library.
HMODULE g_module = nullptr;

namespace {

// A buffer that is too small makes GetModuleFileNameW cut the path and return the full buffer
// size, so only n below the size means a whole path. The buffer doubles from 260 characters, 520,
// 1040 and so on, up to 33280; if that is full as well, or the call fails, the result is empty.
std::wstring ModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(g_module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return std::wstring();
    path.resize(path.size() * 2);
  }
}

std::wstring GuidText(REFGUID guid) {
  // A GUID in braces takes 38 characters and a terminator, so 40 is enough.
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

HRESULT LoadLibraryTypes(ITypeLib** lib) {
  const std::wstring path = ModulePath();
  if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());
  // REGKIND_NONE keeps loading free of registry writes; only RegisterServer registers the library.
  return LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib);
}

// Opens the key or creates it with its missing parents; a null name sets the key's default value.
// The size is in bytes and counts the terminator: "8.0" is stored as (3 + 1) * 2 = 8 bytes.
bool SetValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY h = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  const LONG rc = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
  return rc == ERROR_SUCCESS;
}

const wchar_t kProgId[] = L"VNKM.VNKM80";

}  // namespace

UINT TypeInfoCount() { return 1; }

HRESULT GetTypeInfo(ITypeInfo** info) {
  ITypeLib* lib = nullptr;
  HRESULT hr = LoadLibraryTypes(&lib);
  if (FAILED(hr)) return hr;
  hr = lib->GetTypeInfoOfGuid(IID_IVN8, info);
  lib->Release();
  return hr;
}

HRESULT RegisterServer() {
  const std::wstring path = ModulePath();
  ITypeLib* lib = nullptr;
  if (path.empty() || FAILED(LoadLibraryTypes(&lib))) return SELFREG_E_TYPELIB;
  // The class's description is the coclass's documentation string.
  BSTR doc = nullptr;
  ITypeInfo* coclass = nullptr;
  // A failure here does not stop registration; the description is then empty.
  if (SUCCEEDED(lib->GetTypeInfoOfGuid(CLSID_VNKM80, &coclass))) {
    coclass->GetDocumentation(MEMBERID_NIL, nullptr, &doc, nullptr, nullptr);
    coclass->Release();
  }
  const std::wstring description = doc ? std::wstring(doc, SysStringLen(doc)) : std::wstring();
  SysFreeString(doc);
  HRESULT hr = RegisterTypeLib(lib, const_cast<OLECHAR*>(path.c_str()), nullptr);
  lib->Release();
  if (FAILED(hr)) return SELFREG_E_TYPELIB;

  const std::wstring clsidKey = L"CLSID\\" + GuidText(CLSID_VNKM80);
  wchar_t version[16];
  swprintf(version, 16, L"%d.%d", kTypeLibMajor, kTypeLibMinor);
  // Reached only once the type library is registered. The chain stops at the first write that
  // fails.
  const bool ok = SetValue(clsidKey, nullptr, description) &&
                  SetValue(clsidKey + L"\\InprocServer32", nullptr, path) &&
                  SetValue(clsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment") &&
                  SetValue(clsidKey + L"\\ProgID", nullptr, kProgId) &&
                  SetValue(clsidKey + L"\\Version", nullptr, version) &&
                  SetValue(clsidKey + L"\\TypeLib", nullptr, GuidText(LIBID_VNKM)) &&
                  SetValue(kProgId, nullptr, description) &&
                  SetValue(std::wstring(kProgId) + L"\\Clsid", nullptr, GuidText(CLSID_VNKM80));
  return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterServer() {
  const std::wstring clsidKey = L"CLSID\\" + GuidText(CLSID_VNKM80);
  // Deletes the subkeys too, so InprocServer32 and the others need no calls of their own.
  LONG rc1 = RegDeleteTreeW(HKEY_CLASSES_ROOT, clsidKey.c_str());
  LONG rc2 = RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
  // Keys already gone are not a failure.
  const bool ok = (rc1 == ERROR_SUCCESS || rc1 == ERROR_FILE_NOT_FOUND) &&
                  (rc2 == ERROR_SUCCESS || rc2 == ERROR_FILE_NOT_FOUND);
  // Runs whatever became of the keys, and its own failure is reported ahead of theirs. A library
  // that is not registered counts as done, so unregistering twice succeeds.
  HRESULT hr = UnRegisterTypeLib(LIBID_VNKM, kTypeLibMajor, kTypeLibMinor, kTypeLibLocale, SYS_WIN32);
  if (FAILED(hr) && hr != TYPE_E_REGISTRYACCESS && hr != TYPE_E_LIBNOTREGISTERED) return SELFREG_E_TYPELIB;
  return ok ? S_OK : SELFREG_E_CLASS;
}

}  // namespace vnkm::com

