// The late-bound path of the automation object as a script host drives it: any dispatch
// identifier (or a name looked up first), any flags, any argument count, named arguments, null
// out-pointers, and arguments of every VARIANT type by value and by reference, references to
// references included. Each call answers an HRESULT; a crash, a leak, a hang or an exception that
// leaves Invoke is a finding.
//
// The object's lines are memory lines whose scale never answers: this program's own SystemLines()
// takes the place of the system's (the archive's unit that holds it is then not linked), so no
// port or socket of the machine is touched.
//
// The arguments include what a careless host builds: null by-reference pointers, variants that
// refer to themselves or round in a cycle, and chains up to hundreds of links deep.
// VNKM_FUZZ_BYREF_HAZARDS=0 in the environment keeps to pointers that point somewhere and chains
// of a few links that end.
//
// Input: calls until the input ends, each: u8 member (an index into the members, else a raw i32
// identifier or a u8-length name), u8 flags, u8 options, u8 argument count, the arguments; an
// argument: u8 kind (type, by-reference bit, hazard bits), then its value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "com/ComDispatch.h"
#include "com/oleMain.h"
#include "comm/CUCommLines.h"
#include "common/FuzzSupport.h"
#include "common/memory/MemoryLines.h"

using namespace vnkm;
using fuzz::Input;

namespace {

test::MemoryLines* g_lines = nullptr;
bool g_hazards = false;

constexpr int kMaxCalls = 16;
constexpr int kMaxArgs = 12;
constexpr int kMaxDepth = 4;
constexpr VARTYPE kTypes[] = {VT_EMPTY, VT_NULL,  VT_I2,      VT_I4,      VT_R4,  VT_R8,  VT_CY,
                              VT_DATE,  VT_BSTR,  VT_DISPATCH, VT_ERROR,  VT_BOOL, VT_VARIANT, VT_UNKNOWN,
                              VT_I1,    VT_UI1,   VT_UI2,     VT_UI4,     VT_INT, VT_UINT};
constexpr uint8_t kByteArray = std::size(kTypes);
constexpr uint8_t kRawType = kByteArray + 1;

// The values behind the arguments: every reference points into one of these, and each owns what
// it holds until the end of the call.
struct Pool {
  std::deque<VARIANT> values;
  VARIANT& New() {
    values.emplace_back();
    VariantInit(&values.back());
    return values.back();
  }
  ~Pool() {
    for (VARIANT& v : values) VariantClear(&v);
  }
};

BSTR MakeString(Input& in) {
  const uint8_t length = in.U8();
  if (length == 0xFF) return nullptr;
  BSTR s = SysAllocStringLen(nullptr, length);
  for (UINT i = 0; i < length; ++i) s[i] = in.U16();
  return s;
}

// v becomes a value of the given type read from the input; v owns it.
void FillValue(Input& in, VARIANT& v, uint8_t type) {
  if (type == kByteArray) {
    const std::string bytes = in.Block16();
    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (a && !bytes.empty()) std::memcpy(a->pvData, bytes.data(), bytes.size());
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = a;
    return;
  }
  if (type == kRawType) {
    // Any tag at all, with nothing behind it.
    v.vt = in.U16();
    v.llVal = 0;
    return;
  }
  v.vt = kTypes[type];
  switch (v.vt) {
    case VT_BSTR: v.bstrVal = MakeString(in); break;
    case VT_DISPATCH:
    case VT_UNKNOWN: v.punkVal = nullptr; break;
    case VT_VARIANT: v.llVal = 0; break;  // not a type a value can have
    default: v.llVal = static_cast<int64_t>(in.U64()); break;
  }
}

// The argument at v, read from the input: a value, or a reference to a value in the pool.
void MakeArg(Input& in, Pool& pool, VARIANT& v, int depth) {
  const uint8_t kind = in.U8();
  const uint8_t type = (kind & 0x1F) % (kRawType + 1);
  const bool byRef = (kind & 0x20) != 0;
  const int hazard = g_hazards ? kind >> 6 : 0;
  if (type == kRawType) {
    FillValue(in, v, type);
    if (byRef) v.vt = static_cast<VARTYPE>(v.vt | VT_BYREF);
    if ((v.vt & VT_BYREF) && hazard != 1) {
      // A raw tag that refers gets something to refer to: an empty variant, a null string, a
      // number, or eight zero bytes that nothing writes to.
      VARIANT& target = pool.New();
      switch (v.vt & ~VT_BYREF) {
        case VT_VARIANT: v.pvarVal = &target; break;
        case VT_BSTR: target.vt = VT_BSTR; v.pbstrVal = &target.bstrVal; break;
        case VT_I4: target.vt = VT_I4; v.plVal = &target.lVal; break;
        default: v.byref = &target.llVal; break;
      }
    }
    return;
  }
  if (!byRef) {
    FillValue(in, v, type);
    return;
  }
  if (type == kByteArray) {
    VARIANT& target = pool.New();
    FillValue(in, target, type);
    v.vt = VT_BYREF | VT_ARRAY | VT_UI1;
    v.pparray = hazard == 1 ? nullptr : &target.parray;
    return;
  }
  const VARTYPE vt = kTypes[type];
  if (vt == VT_EMPTY || vt == VT_NULL) {
    v.vt = vt;  // no references to nothing
    return;
  }
  if (vt != VT_VARIANT) {
    VARIANT& target = pool.New();
    FillValue(in, target, type);
    v.vt = static_cast<VARTYPE>(VT_BYREF | vt);
    v.byref = hazard == 1 ? nullptr : &target.llVal;
    return;
  }
  v.vt = VT_BYREF | VT_VARIANT;
  switch (hazard) {
    case 1: v.pvarVal = nullptr; return;
    case 2: {
      // To itself, or round a cycle of two.
      if (in.U8() & 1) {
        v.pvarVal = &v;
      } else {
        VARIANT& other = pool.New();
        other.vt = VT_BYREF | VT_VARIANT;
        other.pvarVal = &v;
        v.pvarVal = &other;
      }
      return;
    }
    case 3: {
      // Around the dispatch's depth limit and well past it; a deeper chain only costs time.
      const int links = 1 + in.U8();
      VARIANT* end = &pool.New();
      MakeArg(in, pool, *end, kMaxDepth);
      for (int i = 0; i < links; ++i) {
        VARIANT& link = pool.New();
        link.vt = VT_BYREF | VT_VARIANT;
        link.pvarVal = end;
        end = &link;
      }
      v.pvarVal = end;
      return;
    }
    default: break;
  }
  VARIANT& target = pool.New();
  if (depth < kMaxDepth) MakeArg(in, pool, target, depth + 1);
  v.pvarVal = &target;
}

DISPID PickMember(Input& in, IDispatch* object) {
  const auto members = com::DispMembers();
  const uint8_t pick = in.U8();
  if (pick < members.size()) return members[pick].id;
  if (pick & 1) return in.I32();
  BSTR name = MakeString(in);
  LPOLESTR names[2] = {name, name};
  DISPID ids[2] = {0, 0};
  object->GetIDsOfNames(IID_NULL, names, (pick & 2) ? 2 : 1, 0, ids);
  SysFreeString(name);
  return ids[0];
}

void Call(Input& in, IDispatch* object) {
  const DISPID id = PickMember(in, object);
  const uint8_t flagByte = in.U8();
  const WORD flags = flagByte & 0x0F;
  const uint8_t options = in.U8();
  const UINT argc = in.U8() % (kMaxArgs + 1);

  Pool pool;
  // The arguments live where their references can point at them, the last one first.
  std::vector<VARIANT> args(argc);
  for (VARIANT& a : args) VariantInit(&a);
  for (UINT i = argc; i > 0; --i) MakeArg(in, pool, args[i - 1], 0);

  DISPID named[2] = {DISPID_PROPERTYPUT, DISPID_PROPERTYPUT};
  DISPPARAMS params{args.data(), nullptr, argc, 0};
  switch (options >> 5) {
    case 4: params.cNamedArgs = argc > 0 ? 1 : 0; params.rgdispidNamedArgs = named; break;
    case 5: named[0] = in.I32(); params.cNamedArgs = argc > 0 ? 1 : 0; params.rgdispidNamedArgs = named; break;
    case 6: params.cNamedArgs = argc > 1 ? 2 : 0; params.rgdispidNamedArgs = named; break;
    case 7: params.cNamedArgs = argc + 1; params.rgdispidNamedArgs = (options & 0x10) ? nullptr : named; break;
    default: break;
  }
  if (argc > 0 && (options & 0x10) && (options >> 5) < 4) params.rgvarg = nullptr;

  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep{};
  UINT argErr = 0;
  object->Invoke(id, (options & 0x08) ? IID_IDispatch : IID_NULL, 0, flags, (options & 0x04) ? nullptr : &params,
                 (options & 0x01) ? nullptr : &result, (options & 0x02) ? nullptr : &excep, (flagByte & 0x10) ? nullptr : &argErr);

  VariantClear(&result);
  SysFreeString(excep.bstrSource);
  SysFreeString(excep.bstrDescription);
  SysFreeString(excep.bstrHelpFile);
  for (VARIANT& a : args) VariantClear(&a);
}

}  // namespace

// The lines every driver object of this program is made with.
TLines& vnkm::SystemLines() { return *g_lines; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* hazards = std::getenv("VNKM_FUZZ_BYREF_HAZARDS");
  g_hazards = hazards == nullptr || std::strcmp(hazards, "0") != 0;
  fuzz::UseFuzzClock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  test::MemoryPeer peer;
  test::MemoryLines lines(peer);
  g_lines = &lines;
  auto* object = new TVN80();
  for (int i = 0; i < kMaxCalls && !in.Empty(); ++i) Call(in, object);
  object->Release();
  g_lines = nullptr;
  return 0;
}
