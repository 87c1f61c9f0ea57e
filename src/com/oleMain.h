/*
 * Declares the COM class through which a host drives the device. Early-bound hosts call the IVN8
 * members directly; late-bound ones pass through Invoke in TDispatchExSrv, which hands over to
 * DispInvoke and from there to the same members. The base class counts references and deletes the
 * object on the last Release, so the destructor is private and instances have to live on the heap.
 */
#pragma once
// The automation object VNKM.VNKM80: one driver object behind the dual interface IVN8. Each member
// logs as the host's call log expects, forwards to TVNObj, and turns any exception into the call's
// HRESULT with error information.

#include <memory>
#include <string>

#include "com/untDispatchExSrv.h"

namespace vnkm {

// A forward declaration is enough because the constructor and destructor, which need the complete
// type to delete through unique_ptr, are defined in oleMain.cpp. Defining either of them inline
// here would not compile.
class TVNObj;

// The creator holds the first reference and has to give it up with Release, or the device is not
// switched off and the driver object stays.
class TVN80 final : public TDispatchExSrv<IVN8> {
 public:
  // Logs "Initialize" and creates the driver object. The object starts with one reference.
  TVN80();

  // Getters answer E_POINTER to a null pointer and leave 0, null or an empty VARIANT when they
  // fail.
  HRESULT STDMETHODCALLTYPE get_Model(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_Model(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_PortNumber(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_PortNumber(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_BaudRate(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_BaudRate(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_DeviceNumber(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_DeviceNumber(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_DeviceEnabled(VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE put_DeviceEnabled(VARIANT_BOOL Value) override;
  HRESULT STDMETHODCALLTYPE get_DeviceDescription(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE get_Weight(double* Value) override;
  HRESULT STDMETHODCALLTYPE get_UnitPrice(double* Value) override;
  HRESULT STDMETHODCALLTYPE get_TotalPrice(double* Value) override;
  HRESULT STDMETHODCALLTYPE get_Version(BSTR* Value) override;
  // An action's out pointer may be null. The value is 0 except after a successful
  // SpecialOfferStart or SpecialOfferStop, so success has to be read from the HRESULT.
  HRESULT STDMETHODCALLTYPE ReadWeight(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE ReadWare(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE WriteWare(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE WriteMessage(LONG* Value) override;
  // Any of the ten pointers may be null, and that field is then skipped. The caller frees the
  // description.
  HRESULT STDMETHODCALLTYPE GetDeviceMetrics(LONG* ProtocolVersion, LONG* DeviceType, LONG* DeviceModel,
                                             LONG* DeviceMode, LONG* MajorVersion, LONG* MinorVersion,
                                             LONG* CodePage, LONG* Build, BSTR* DeviceDescription,
                                             LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_ScaleAddress(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE put_ScaleAddress(BSTR Value) override;
  HRESULT STDMETHODCALLTYPE ReadGrandTotal(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE ClearAllTotal(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE InitTransmission(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_SalesQuantity(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE ClearPLU(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE SetDate(LONG* SetDate) override;
  HRESULT STDMETHODCALLTYPE SetTime(LONG* SetTime) override;
  HRESULT STDMETHODCALLTYPE put_Day(LONG Value) override;
  HRESULT STDMETHODCALLTYPE put_Month(LONG Value) override;
  HRESULT STDMETHODCALLTYPE put_Year(LONG Value) override;
  HRESULT STDMETHODCALLTYPE put_Hour(LONG Value) override;
  HRESULT STDMETHODCALLTYPE put_Minute(LONG Value) override;
  HRESULT STDMETHODCALLTYPE put_Second(LONG Value) override;
  HRESULT STDMETHODCALLTYPE BeginReport() override;
  HRESULT STDMETHODCALLTYPE EndReport() override;
  HRESULT STDMETHODCALLTYPE get_FirstRecord(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_FirstRecord(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_LastRecord(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_LastRecord(LONG Value) override;
  HRESULT STDMETHODCALLTYPE BeginAdd() override;
  HRESULT STDMETHODCALLTYPE EndAdd() override;
  HRESULT STDMETHODCALLTYPE ClearPLUTotal(LONG* ClearPLUTotal) override;
  HRESULT STDMETHODCALLTYPE get_ClearScale(VARIANT_BOOL* Value) override;
  HRESULT STDMETHODCALLTYPE put_ClearScale(VARIANT_BOOL Value) override;
  HRESULT STDMETHODCALLTYPE ClearOutput() override;
  HRESULT STDMETHODCALLTYPE GetStatus(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE get_PLU(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_PLU(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_WareRec(VARIANT* Value) override;
  HRESULT STDMETHODCALLTYPE put_WareRec(VARIANT Value) override;
  HRESULT STDMETHODCALLTYPE put_MessageNumber(LONG Value) override;
  HRESULT STDMETHODCALLTYPE put_MessageData(LONG Index, BSTR Value) override;
  HRESULT STDMETHODCALLTYPE get_LabelFont(LONG* Value) override;
  HRESULT STDMETHODCALLTYPE put_LabelFont(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_SpecialOfferName(BSTR* Value) override;
  HRESULT STDMETHODCALLTYPE put_SpecialOfferName(BSTR Value) override;
  HRESULT STDMETHODCALLTYPE SpecialOfferStart(LONG* SpecialOfferStart) override;
  HRESULT STDMETHODCALLTYPE SpecialOfferStop(LONG* SpecialOfferStop) override;
  HRESULT STDMETHODCALLTYPE WriteSpecialOffer(LONG* WriteSpecialOffer) override;

  // The driver object, created whenever it is missing.
  TVNObj& GetObj();

 protected:
  // QueryInterface and InterfaceSupportsErrorInfo both compare against this IID, so it must stay
  // the one that failed members put into their error information.
  const IID& InterfaceId() const override { return IID_IVN8; }
  // Called by Invoke after the arguments have passed its check and the out parameters are
  // prepared.
  HRESULT DispInvoke(DISPID id, com::DispCall& call) override;

 private:
  // Logs "Destroy" and switches the device off before the driver object goes.
  ~TVN80() override;

  // Sole owner of the driver object. Use GetObj to reach it, since only that handles an empty
  // pointer.
  std::unique_ptr<TVNObj> Obj;
};

}  // namespace vnkm
