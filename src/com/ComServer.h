#pragma once
// The in-process server: what runs on the first call into the module and when it may unload, the
// count of live objects and locks behind DllCanUnloadNow, the class factory, and the type
// information of the library the module carries.

#include "platform/Com.h"

namespace vnkm::com {

// Runs once, on the first call into the module (and again after ServerStop): opens the log.
// DllMain only records the module handle; nothing here may run under the loader's lock.
void ServerStart();
// What the module does before it unloads: sockets cleaned up, the log closed.
void ServerStop();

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
