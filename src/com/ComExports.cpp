// The module's exports: the four of an in-process server, and on posix the thread's error
// information too, which hosts on Windows get from oleaut32.

#include "com/ComServer.h"

#ifdef _WIN32

namespace vnkm::com {
extern HMODULE g_module;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  // Only the handle: the log and everything else start on the first call (ServerStart).
  if (reason == DLL_PROCESS_ATTACH) vnkm::com::g_module = instance;
  // A host may free the library without a last DllCanUnloadNow (reserved is null), or end with it
  // loaded: the log still gets its closing line.
  if (reason == DLL_PROCESS_DETACH) {
    if (reserved == nullptr) {
      vnkm::com::ServerUnload();
    } else {
      vnkm::com::ServerExit();
    }
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  return vnkm::com::GetClassObject(clsid, riid, object);
}

STDAPI DllCanUnloadNow() { return vnkm::com::CanUnloadNow(); }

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

// dlclose() or the end of the process, whose other threads still run here: the module ends as a
// Windows module does when it is freed.
__attribute__((destructor)) static void ModuleUnload() { vnkm::com::ServerUnload(); }

VNKM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return vnkm::com::GetClassObject(clsid, riid, object);
}

VNKM_EXPORT HRESULT DllCanUnloadNow() { return vnkm::com::CanUnloadNow(); }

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
