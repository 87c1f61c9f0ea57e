// The module's exports: the four of an in-process server, and on posix the thread's error
// information too, which hosts on Windows get from oleaut32.

#include "com/ComServer.h"

#ifdef _WIN32

namespace vnkm::com {
extern HMODULE g_module;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // Only the handle: the log and everything else start on the first call (ServerStart).
  if (reason == DLL_PROCESS_ATTACH) vnkm::com::g_module = instance;
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  return vnkm::com::GetClassObject(clsid, riid, object);
}

// The module may go once nothing lives and nothing is locked; it stops first, since it cannot do
// so from DllMain.
STDAPI DllCanUnloadNow() {
  if (!vnkm::com::ServerIdle()) return S_FALSE;
  vnkm::com::ServerStop();
  return S_OK;
}

STDAPI DllRegisterServer() {
  vnkm::com::ServerStart();
  return vnkm::com::RegisterServer();
}

STDAPI DllUnregisterServer() {
  vnkm::com::ServerStart();
  return vnkm::com::UnregisterServer();
}

#else

#define VNKM_EXPORT extern "C" __attribute__((visibility("default")))

// dlclose() or the end of the process: the module stops as a Windows module does at its unload.
__attribute__((destructor)) static void ModuleUnload() { vnkm::com::ServerStop(); }

VNKM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return vnkm::com::GetClassObject(clsid, riid, object);
}

// dlclose() does not unload while the host still holds a handle; the module stops when it may go.
VNKM_EXPORT HRESULT DllCanUnloadNow() {
  if (!vnkm::com::ServerIdle()) return S_FALSE;
  vnkm::com::ServerStop();
  return S_OK;
}

VNKM_EXPORT HRESULT DllRegisterServer() {
  vnkm::com::ServerStart();
  return vnkm::com::RegisterServer();
}

VNKM_EXPORT HRESULT DllUnregisterServer() {
  vnkm::com::ServerStart();
  return vnkm::com::UnregisterServer();
}

VNKM_EXPORT HRESULT VnkmGetErrorInfo(ULONG reserved, IErrorInfo** info) { return GetErrorInfo(reserved, info); }
VNKM_EXPORT HRESULT VnkmSetErrorInfo(ULONG reserved, IErrorInfo* info) { return SetErrorInfo(reserved, info); }


#endif
