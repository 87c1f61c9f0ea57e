// The posix build: no registry and no type library.

#include "com/ComServer.h"

namespace vnkm::com {

UINT TypeInfoCount() { return 0; }
HRESULT GetTypeInfo(ITypeInfo** info) {
  if (info) *info = nullptr;
  return TYPE_E_ELEMENTNOTFOUND;
}

// Nothing to record: hosts find the library by its path.
HRESULT RegisterServer() { return S_OK; }
HRESULT UnregisterServer() { return S_OK; }

}  // namespace vnkm::com

