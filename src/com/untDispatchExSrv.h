#pragma once
// The base of the automation object: reference counting, IDispatch over the member table, error
// information (ISupportErrorInfo), and the library's IDispatchEx with its event sink, which is kept
// and never called.

#include <atomic>

#include "com/ComDispatch.h"
#include "com/ComServer.h"
#include "com/VNKMIntf.h"
#include "support/cuErrors.h"

namespace vnkm {

// Intf: the dual interface the object serves, derived from IDispatchEx.
template <class Intf>
class TDispatchExSrv : public Intf, public ISupportErrorInfo {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IDispatchEx || riid == InterfaceId()) {
      *object = static_cast<Intf*>(this);
    } else if (riid == IID_ISupportErrorInfo) {
      *object = static_cast<ISupportErrorInfo*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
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
    *count = com::TypeInfoCount();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return com::GetTypeInfo(info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (ids) {
      for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    }
    if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (count > 0 && (names == nullptr || ids == nullptr)) return E_POINTER;
    HRESULT hr = S_OK;
    // Members have no named parameters: every name after the first is unknown.
    for (UINT i = 0; i < count; ++i) {
      ids[i] = i == 0 ? com::FindDispId(names[0]) : DISPID_UNKNOWN;
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
    // The result and the out parameters are set before anything can fail.
    com::DispCall call(flags, params, result, excepInfo, argErr);
    call.PrepareOuts(com::MethodOuts(id));
    if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (FAILED(call.Check())) return call.Check();
    if (id == 1) {
      LONG routine = 0, param = 0;
      if (!call.IsMethod()) return DISP_E_MEMBERNOTFOUND;
      if (call.Count() != 2) return DISP_E_BADPARAMCOUNT;
      HRESULT hr = call.InLong(0, routine);
      if (SUCCEEDED(hr)) hr = call.InLong(1, param);
      if (FAILED(hr)) return hr;
      return call.Done(SetEventSink(routine, param));
    }
    return DispInvoke(id, call);
  }

  HRESULT STDMETHODCALLTYPE SetEventSink(LONG routinePointer, LONG param) override {
    LogWriteLevel("SetEventSink...", 1);
    EventRoutine = routinePointer;
    EventParam = param;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == InterfaceId() ? S_OK : S_FALSE;
  }

  // Stored by SetEventSink; nothing reads them.
  LONG EventRoutine = 0;
  LONG EventParam = 0;

 protected:
  TDispatchExSrv() { com::ObjectCreated(); }
  virtual ~TDispatchExSrv() { com::ObjectDestroyed(); }
  TDispatchExSrv(const TDispatchExSrv&) = delete;
  TDispatchExSrv& operator=(const TDispatchExSrv&) = delete;

  virtual const IID& InterfaceId() const = 0;
  // The late-bound call of one member of Intf.
  virtual HRESULT DispInvoke(DISPID id, com::DispCall& call) = 0;

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace vnkm
