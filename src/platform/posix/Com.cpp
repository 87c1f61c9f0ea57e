/*
 * Keeps one pending error object per thread and hands it from the code that fails to the code that
 * asks why. A caller creates an object, fills it through its setter interface, queries it for the
 * reading interface and stores that in the thread's slot; a later fetch on the same thread takes
 * it out again. Reference counts alone decide how long the object lives, and its texts are copied
 * on the way in and out.
 */
#include "platform/Com.h"

#include <atomic>
#include <new>

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IErrorInfo = {0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_ICreateErrorInfo = {0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_ISupportErrorInfo = {0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace {

// Copies by stored length, so a null field stays null and is not turned into an empty string.
BSTR Copy(BSTR text) { return text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr; }

// The old string is freed before the new one is made, so text must not point into the field
// itself.
void Replace(BSTR& field, LPOLESTR text) {
  SysFreeString(field);
  field = text ? SysAllocString(text) : nullptr;
}

// One object serves both sides, as oleaut32's does.
class ErrorInfo final : public ICreateErrorInfo, public IErrorInfo {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // Both bases bring their own IUnknown; answering it through the same one each time keeps the
    // object's identity comparable by pointer.
    if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
      *object = static_cast<IErrorInfo*>(this);
    } else if (riid == IID_ICreateErrorInfo) {
      *object = static_cast<ICreateErrorInfo*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the member is gone after the delete.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override {
    guid_ = guid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR source) override {
    Replace(source_, source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR description) override {
    Replace(description_, description);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR helpFile) override {
    Replace(helpFile_, helpFile);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD helpContext) override {
    helpContext_ = helpContext;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override {
    if (guid == nullptr) return E_INVALIDARG;
    *guid = guid_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override { return Get(source_, source); }
  HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override { return Get(description_, description); }
  HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) override { return Get(helpFile_, helpFile); }
  HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) override {
    if (helpContext == nullptr) return E_INVALIDARG;
    *helpContext = helpContext_;
    return S_OK;
  }

 private:
  ~ErrorInfo() {
    SysFreeString(source_);
    SysFreeString(description_);
    SysFreeString(helpFile_);
  }
  // The caller owns the copy and frees it with SysFreeString.
  static HRESULT Get(BSTR field, BSTR* out) {
    if (out == nullptr) return E_INVALIDARG;
    *out = Copy(field);
    return S_OK;
  }

  // Starts at the creator's reference, so CreateErrorInfo adds none.
  std::atomic<ULONG> refs_{1};
  GUID guid_ = IID_NULL;
  BSTR source_ = nullptr;
  BSTR description_ = nullptr;
  BSTR helpFile_ = nullptr;
  DWORD helpContext_ = 0;
};

// Released with the thread, as a pending error would be.
struct Slot {
  IErrorInfo* info = nullptr;
  ~Slot() {
    if (info) info->Release();
  }
};
thread_local Slot t_slot;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = new (std::nothrow) ErrorInfo();
  return *info ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG /*reserved*/, IErrorInfo* info) {
  // Taken before the old one is released: if the slot holds the last reference to this same
  // object, the count goes 1, 2, 1 instead of reaching 0. A null info just clears the slot.
  if (info) info->AddRef();
  if (t_slot.info) t_slot.info->Release();
  t_slot.info = info;
  return S_OK;
}

// Hands the pending object over and clears it, as oleaut32 does; S_FALSE when there is none.
HRESULT GetErrorInfo(ULONG /*reserved*/, IErrorInfo** info) {
  if (info == nullptr) return E_INVALIDARG;
  *info = t_slot.info;
  // The slot's reference passes to the caller, so the count stays unchanged and the caller must
  // release it.
  t_slot.info = nullptr;
  return *info ? S_OK : S_FALSE;
}
