#include "support/CUSysUtils.h"

#include "support/KdrUtils.h"

#include <cstring>
#include <limits>
#include <new>

#include "platform/CodePage.h"
#include "support/Exceptions.h"

namespace vnkm {

namespace {

[[noreturn]] void ThrowIllegalFormat() {
  throw Exception(platform::Utf8ToCp1251("Недопустимый формат данных"));
}

[[noreturn]] void ThrowWrongFormat() {
  throw Exception(platform::Utf8ToCp1251("Неверный формат данных"));
}

// What a VARIANT holds once one reference is followed: nothing, or a byte array.
struct ByteArrayView {
  bool empty = true;
  SAFEARRAY* array = nullptr;
};

ByteArrayView ResolveByteArray(const VARIANT& v) {
  const VARIANT* value = &v;
  // A reference to a VARIANT counts as that VARIANT; one level, as references never nest.
  if (value->vt == (VT_BYREF | VT_VARIANT)) {
    value = value->pvarVal;
    if (value == nullptr || value->vt == (VT_BYREF | VT_VARIANT)) ThrowIllegalFormat();
  }
  ByteArrayView view;
  if (value->vt == VT_EMPTY) return view;

  SAFEARRAY* array = nullptr;
  if (value->vt == (VT_ARRAY | VT_UI1)) {
    array = value->parray;
  } else if (value->vt == (VT_BYREF | VT_ARRAY | VT_UI1) && value->pparray != nullptr) {
    array = *value->pparray;
  } else {
    ThrowIllegalFormat();
  }
  if (array == nullptr || SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != 1) {
    ThrowIllegalFormat();
  }
  // The one dimension's count: the bounds themselves could wrap in a LONG.
  if (array->rgsabound[0].cElements > static_cast<ULONG>(std::numeric_limits<int>::max())) {
    ThrowIllegalFormat();
  }
  view.empty = false;
  view.array = array;
  return view;
}

int ElementCount(const ByteArrayView& view) {
  return view.empty ? 0 : static_cast<int>(view.array->rgsabound[0].cElements);
}

// The array's data, locked for as long as the guard lives.
class DataLock {
 public:
  explicit DataLock(SAFEARRAY* array) : array_(array) {
    if (FAILED(SafeArrayAccessData(array_, &data_))) {
      array_ = nullptr;
      data_ = nullptr;
    }
  }
  ~DataLock() {
    if (array_ != nullptr) SafeArrayUnaccessData(array_);
  }
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;

  uint8_t* Bytes() const { return static_cast<uint8_t*>(data_); }

 private:
  SAFEARRAY* array_;
  void* data_ = nullptr;
};

}  // namespace

std::string ModuleVersionString(platform::ModuleHandle module) {
  std::string version = GetModuleVersion(module);
  return version.empty() ? "0.0.0.0" : version;
}

bool CheckByteArray(const VARIANT& v) {
  ResolveByteArray(v);
  return true;
}

void BytesToVariant(const TBytes& buf, VARIANT& v, int count) {
  if (count > 0 && static_cast<size_t>(count) > buf.size()) ThrowWrongFormat();
  BytesToVariant(buf.data(), v, count);
}

void BytesToVariant(const uint8_t* buf, VARIANT& v, int count) {
  SAFEARRAY* array = nullptr;
  if (count > 0) {
    if (buf == nullptr) ThrowWrongFormat();
    array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count));
    if (array == nullptr) throw std::bad_alloc();
    bool copied = false;
    {
      DataLock lock(array);
      if (lock.Bytes() != nullptr) {
        std::memcpy(lock.Bytes(), buf, static_cast<size_t>(count));
        copied = true;
      }
    }
    if (!copied) {
      SafeArrayDestroy(array);
      throw std::bad_alloc();
    }
  }
  // The old value goes only once the new one exists; one that cannot go (a locked array) is kept.
  if (FAILED(VariantClear(&v))) {
    SafeArrayDestroy(array);
    ThrowIllegalFormat();
  }
  if (array != nullptr) {
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = array;
  }
}

int VariantByteCount(const VARIANT& v) { return ElementCount(ResolveByteArray(v)); }

void VariantToBytes(TBytes& buf, const VARIANT& v, int count) {
  const ByteArrayView view = ResolveByteArray(v);
  if (count != ElementCount(view)) ThrowWrongFormat();
  if (count == 0) {
    buf.clear();
    return;
  }
  DataLock lock(view.array);
  if (lock.Bytes() == nullptr) ThrowIllegalFormat();
  buf.assign(lock.Bytes(), lock.Bytes() + count);
}

}  // namespace vnkm
