/*
 * Declares the binary contract between the server and its hosts: pure virtual methods whose order
 * fixes their place in the vtable, and the identifiers by which COM finds the library, the
 * interfaces and the class. IVN8 extends IDispatchEx, which extends the system's IDispatch, so one
 * object serves both direct vtable calls and late-bound calls through Invoke. Each method returns
 * an HRESULT for the call itself, and any values for the host go out through pointer parameters.
 * The same identifiers and version numbers are used for registering the server and looking up its
 * type information.
 */
#pragma once
// The interfaces of the type library VNKM 8.0 as C++ declarations: IDispatchEx (the library's own,
// not the system interface of that name) and the dual interface IVN8, slot for slot as VNKM.idl
// declares them. Early-bound hosts of either build call through these vtables.

#include "platform/Com.h"

namespace vnkm {

// Only declared here. The values have to equal those in the type library, since GetTypeInfo and
// RegisterServer search it by IID_IVN8 and CLSID_VNKM80.
extern const GUID LIBID_VNKM;
extern const IID IID_IDispatchEx;
extern const IID IID_IVN8;
extern const CLSID CLSID_VNKM80;

// RegisterServer writes these as "8.0" under the class's Version key, and UnregisterServer passes
// them to UnRegisterTypeLib, which finds the library by identifier, version and locale together.
constexpr unsigned short kTypeLibMajor = 8;
constexpr unsigned short kTypeLibMinor = 0;
// US English.
constexpr LCID kTypeLibLocale = 0x409;

// IUnknown takes vtable slots 0 to 2 and IDispatch 3 to 6, so SetEventSink is slot 7 and the first
// method of IVN8 is slot 8.
struct IDispatchEx : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE SetEventSink(LONG routinePointer, LONG param) = 0;
};

// A compiled host calls by slot number: get_Model is 8, put_Model 9. Inserting, removing or
// swapping a line moves the slots after it, and such a host would then call the wrong method
// without any error from the compiler.
struct IVN8 : IDispatchEx {
  virtual HRESULT STDMETHODCALLTYPE get_Model(LONG* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Model(LONG Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PortNumber(LONG* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_PortNumber(LONG Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BaudRate(LONG* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_BaudRate(LONG Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DeviceNumber(LONG* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DeviceNumber(LONG Value) = 0;
  // VARIANT_BOOL is 16 bits wide and its true is -1, not 1, so compare with VARIANT_FALSE rather
  // than with 1.
  virtual HRESULT STDMETHODCALLTYPE get_DeviceEnabled(VARIANT_BOOL* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DeviceEnabled(VARIANT_BOOL Value) = 0;
  // By COM's rules a string handed out belongs to the caller, who frees it with SysFreeString.
  virtual HRESULT STDMETHODCALLTYPE get_DeviceDescription(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Weight(double* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_UnitPrice(double* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TotalPrice(double* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Version(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadWeight(LONG* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadWare(LONG* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE WriteWare(LONG* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE WriteMessage(LONG* Value) = 0;
  // Ten pointers in a fixed order: eight integers, the description string, then Value.
  virtual HRESULT STDMETHODCALLTYPE GetDeviceMetrics(LONG* ProtocolVersion, LONG* DeviceType, LONG* DeviceModel,
                                                     LONG* DeviceMode, LONG* MajorVersion, LONG* MinorVersion,
                                                     LONG* CodePage, LONG* Build, BSTR* DeviceDescription,
                                                     LONG* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ScaleAddress(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ScaleAddress(BSTR Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadGrandTotal(LONG* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearAllTotal(LONG* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitTransmission(LONG* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SalesQuantity(LONG* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearPLU(LONG* Value) = 0;
  // The parameter may share the method's name because it has a scope of its own; renaming it moves
  // no slot.
  virtual HRESULT STDMETHODCALLTYPE SetDate(LONG* SetDate) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTime(LONG* SetTime) = 0;
  // These six can be set but not read back, so each takes one slot instead of two.
  virtual HRESULT STDMETHODCALLTYPE put_Day(LONG Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Month(LONG Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Year(LONG Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Hour(LONG Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Minute(LONG Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Second(LONG Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginReport() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndReport() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FirstRecord(LONG* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FirstRecord(LONG Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LastRecord(LONG* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_LastRecord(LONG Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginAdd() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndAdd() = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearPLUTotal(LONG* ClearPLUTotal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ClearScale(VARIANT_BOOL* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ClearScale(VARIANT_BOOL Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearOutput() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStatus(LONG* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PLU(LONG* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_PLU(LONG Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WareRec(VARIANT* Value) = 0;
  // The variant comes by value but its contents stay the caller's: an implementation that keeps
  // them needs its own copy, made with VariantCopy.
  virtual HRESULT STDMETHODCALLTYPE put_WareRec(VARIANT Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_MessageNumber(LONG Value) = 0;
  // A property with an index: late-bound, MessageData(3) = "abc" reaches DispCall as 3 first and
  // the put's value "abc" last.
  virtual HRESULT STDMETHODCALLTYPE put_MessageData(LONG Index, BSTR Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LabelFont(LONG* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_LabelFont(LONG Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SpecialOfferName(BSTR* Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_SpecialOfferName(BSTR Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SpecialOfferStart(LONG* SpecialOfferStart) = 0;
  virtual HRESULT STDMETHODCALLTYPE SpecialOfferStop(LONG* SpecialOfferStop) = 0;
  // Slot 68, the last of the table.
  virtual HRESULT STDMETHODCALLTYPE WriteSpecialOffer(LONG* WriteSpecialOffer) = 0;
};

}  // namespace vnkm
