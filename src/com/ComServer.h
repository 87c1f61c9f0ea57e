#pragma once
// The in-process server: what runs on the first call into the module and when it may unload, the
// count of live objects and locks behind DllCanUnloadNow, the class factory, and the type
// information of the library the module carries.

#include "platform/Com.h"

namespace vnkm::com {

// Runs on the first call into the module: opens the log. DllMain only records the module handle,
// so that none of this runs under the loader's lock.
void ServerStart();

// DllCanUnloadNow: S_OK once nothing lives and nothing is locked, after the module has done what
// it does before it goes (the closing log line, sockets cleaned up, the log file closed) outside the
// loader's lock. The host may yet call again instead of unloading: the same log then goes on,
// without a new header.
HRESULT CanUnloadNow();

// The module is unloaded (FreeLibrary, dlclose), told or not: what CanUnloadNow did not do yet is
// done now, and the log is freed. Under the loader's lock this only writes to a file already open,
// closes it and ends Windows Sockets.
void ServerUnload();
// The process ends with the module loaded. Its other threads are gone, and Windows Sockets may be
// gone too: only the closing line is written, and only if the log is free.
void ServerExit();

void ObjectCreated();
void ObjectDestroyed();
void ServerLock(bool lock);
// No live objects and no locks.
bool ServerIdle();

// The class factory of the coclass VNKM80: multiple instances, each a new TVN80.
HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object);

// How many type-information objects the module gives for IVN8 (0 without a type library), and
// that object (the caller releases it).
UINT TypeInfoCount();
HRESULT GetTypeInfo(ITypeInfo** info);

HRESULT RegisterServer();
HRESULT UnregisterServer();

}  // namespace vnkm::com
