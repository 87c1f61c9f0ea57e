// The byte-array VARIANT routines over every shape a host can hand in: nothing, arrays of any
// element type, bounds and dimensions, locked arrays, references to arrays and to variants (null,
// to themselves, nested), and plain values. Each shape is a byte count or the plain exception;
// its bytes come out as they went in, and a wrong count is refused.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/FuzzSupport.h"
#include "support/CUSysUtils.h"
#include "support/Exceptions.h"

using namespace vnkm;
using fuzz::Input;
using fuzz::Require;

namespace {

constexpr VARTYPE kElementTypes[] = {VT_UI1, VT_I1, VT_I2, VT_I4, VT_R8, VT_BOOL, VT_BSTR, VT_VARIANT};
constexpr ULONG kMaxElements = 4096;
constexpr int kMaxDepth = 4;

// Everything a shape is made of; freed at the end of the run, locks first.
struct Pool {
  std::deque<VARIANT> variants;
  std::deque<SAFEARRAY*> slots;
  std::vector<SAFEARRAY*> locked;

  VARIANT& NewVariant() {
    variants.emplace_back();
    VariantInit(&variants.back());
    return variants.back();
  }
  ~Pool() {
    for (SAFEARRAY* a : locked) SafeArrayUnaccessData(a);
    for (VARIANT& v : variants) VariantClear(&v);
    for (SAFEARRAY* a : slots) SafeArrayDestroy(a);
  }
};

// A byte array the variant claims to be, and the bytes it was filled with when it is one.
struct Made {
  bool knownBytes = false;
  std::string bytes;
};

SAFEARRAY* MakeArray(Input& in, Pool& pool, Made& made) {
  const uint8_t shape = in.U8();
  const VARTYPE vt = kElementTypes[shape % std::size(kElementTypes)];
  const UINT dims = (shape & 0x08) ? 1 + in.U8() % 3 : 1;
  SAFEARRAYBOUND bounds[3];
  ULONG total = 1;
  for (UINT i = 0; i < dims; ++i) {
    bounds[i].cElements = in.U16() % (kMaxElements + 1);
    bounds[i].lLbound = (shape & 0x10) ? in.I32() : 0;
    total *= bounds[i].cElements;
    if (total > kMaxElements) bounds[i].cElements = total = 0;
  }
  SAFEARRAY* array = SafeArrayCreate(vt, dims, bounds);
  if (array == nullptr) return nullptr;
  if (vt == VT_UI1 || vt == VT_I1) {
    // Only one-byte elements are data the routines copy; the rest stay zero.
    std::string bytes = in.Bytes(total);
    bytes.resize(total, '\0');
    std::memcpy(array->pvData, bytes.data(), bytes.size());
    made.knownBytes = dims == 1;
    made.bytes = bytes;
  } else if (vt == VT_BSTR && total > 0) {
    static_cast<BSTR*>(array->pvData)[0] = SysAllocString(u"x");
  }
  if (shape & 0x20) {
    void* data = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(array, &data))) pool.locked.push_back(array);
  }
  return array;
}

// One variant of the shape the input gives, owned by the pool.
VARIANT& MakeVariant(Input& in, Pool& pool, Made& made, int depth) {
  VARIANT& v = pool.NewVariant();
  const uint8_t kind = in.U8();
  switch (kind % 8) {
    case 0:
      break;  // empty
    case 1: {
      SAFEARRAY* a = MakeArray(in, pool, made);
      // The variant may claim another element type than its array has.
      v.vt = static_cast<VARTYPE>(VT_ARRAY | ((kind & 0x80) ? VT_I4 : VT_UI1));
      v.parray = a;
      break;
    }
    case 2: {
      pool.slots.push_back((kind & 0x80) ? nullptr : MakeArray(in, pool, made));
      v.vt = VT_BYREF | VT_ARRAY | VT_UI1;
      v.pparray = (kind & 0x40) ? nullptr : &pool.slots.back();
      break;
    }
    case 3: {
      v.vt = VT_BYREF | VT_VARIANT;
      if (kind & 0x80) {
        v.pvarVal = nullptr;
      } else if ((kind & 0x40) || depth >= kMaxDepth) {
        v.pvarVal = &v;
      } else {
        v.pvarVal = &MakeVariant(in, pool, made, depth + 1);
      }
      break;
    }
    case 4:
      v.vt = VT_I4;
      v.lVal = in.I32();
      break;
    case 5: {
      std::string text = in.Block8();
      v.vt = VT_BSTR;
      v.bstrVal = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
      for (size_t i = 0; i < text.size(); ++i) v.bstrVal[i] = static_cast<uint8_t>(text[i]);
      break;
    }
    case 6:
      v.vt = VT_NULL;
      break;
    default:
      // Any type tag with a null payload: every pointer it could hold is null.
      v.vt = in.U16();
      v.llVal = 0;
      break;
  }
  return v;
}

bool Count(const VARIANT& v, int& count) {
  try {
    count = VariantByteCount(v);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

bool Checked(const VARIANT& v) {
  try {
    return CheckByteArray(v);
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  Pool pool;
  Made made;
  VARIANT& v = MakeVariant(in, pool, made, 0);

  int count = -1;
  const bool accepted = Count(v, count);
  Require(accepted == Checked(v), "the check and the count disagree on a variant");
  TBytes bytes;
  if (accepted) {
    Require(count >= 0, "a negative byte count");
    try {
      VariantToBytes(bytes, v, count);
    } catch (const Exception&) {
      fuzz::Finding("a byte array refused the bytes it counted");
    }
    Require(bytes.size() == static_cast<size_t>(count), "the bytes copied are not the count");
    if (made.knownBytes && count > 0) {
      Require(std::string(bytes.begin(), bytes.end()) == made.bytes, "the bytes copied are not the array's");
    }
    const int wrong = in.I32();
    if (wrong != count) {
      TBytes other{1, 2, 3};
      bool refused = false;
      try {
        VariantToBytes(other, v, wrong);
      } catch (const Exception&) {
        refused = true;
      }
      Require(refused, "a wrong count was taken");
    }
  } else {
    try {
      VariantToBytes(bytes, v, 0);
      fuzz::Finding("bytes copied out of a variant that is no byte array");
    } catch (const Exception&) {
    }
  }

  // Back into a variant that may hold anything, locked arrays included.
  Made ignored;
  VARIANT& target = MakeVariant(in, pool, ignored, 0);
  const VARTYPE before = target.vt;
  TBytes source(bytes);
  const std::string extra = in.Block8();
  source.insert(source.end(), extra.begin(), extra.end());
  const int put = static_cast<int8_t>(in.U8()) < 0 ? -1 : static_cast<int>(in.U16() % (source.size() + 2));
  bool stored = true;
  try {
    BytesToVariant(source, target, put);
  } catch (const Exception&) {
    stored = false;
    Require(target.vt == before, "a refused store changed the variant");
  }
  if (stored) {
    int back = -1;
    Require(Count(target, back), "a stored variant is no byte array");
    Require(back == (put < 1 ? 0 : put), "a stored variant holds another count");
    TBytes again;
    VariantToBytes(again, target, back);
    Require(std::equal(again.begin(), again.end(), source.begin()), "a stored variant holds other bytes");
  }
  try {
    BytesToVariant(static_cast<const uint8_t*>(nullptr), target, 1);
    fuzz::Finding("bytes stored from nowhere");
  } catch (const Exception&) {
  }
  return 0;
}
