// The type library the module carries must say what hosts are told: the same slots in the same
// order, the same dispatch identifiers, names and kinds, for early-bound hosts that import it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "com/ComDispatch.h"
#include "com/MemberTable.h"
#include "com/VNKMIntf.h"

namespace vnkm {
namespace {

struct Slot {
  int index;
  DISPID id;
  std::string name;
  com::MemberKind kind;
};

std::string Ascii(BSTR text) {
  std::string s;
  for (UINT i = 0; text && i < SysStringLen(text); ++i) s.push_back(static_cast<char>(text[i]));
  return s;
}

// The functions of an interface and of its bases below IDispatch.
void Collect(ITypeInfo* info, std::vector<Slot>& slots) {
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  HREFTYPE ref;
  ITypeInfo* base = nullptr;
  if (attr->cImplTypes > 0 && info->GetRefTypeOfImplType(0, &ref) == S_OK && info->GetRefTypeInfo(ref, &base) == S_OK) {
    TYPEATTR* baseAttr = nullptr;
    base->GetTypeAttr(&baseAttr);
    bool dispatch = IsEqualGUID(baseAttr->guid, IID_IDispatch);
    base->ReleaseTypeAttr(baseAttr);
    if (!dispatch) Collect(base, slots);
    base->Release();
  }
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC* f = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
    BSTR name = nullptr;
    UINT count = 0;
    info->GetNames(f->memid, &name, 1, &count);
    com::MemberKind kind = f->invkind == INVOKE_PROPERTYGET   ? com::MemberKind::Get
                           : f->invkind == INVOKE_PROPERTYPUT ? com::MemberKind::Put
                                                              : com::MemberKind::Method;
    slots.push_back({f->oVft / static_cast<int>(sizeof(void*)), f->memid, Ascii(name), kind});
    SysFreeString(name);
    info->ReleaseFuncDesc(f);
  }
  info->ReleaseTypeAttr(attr);
}

TEST(TypeLibrary, DescribesTheVtableAndThePublishedMembers) {
  std::string narrow = VNKM_MODULE_PATH;
  std::wstring path(narrow.begin(), narrow.end());
  ITypeLib* library = nullptr;
  ASSERT_EQ(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library), S_OK);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(library->GetTypeInfoOfGuid(IID_IVN8, &info), S_OK);
  // A dual interface answers with its dispatch half; the vtable half stands behind -1.
  TYPEATTR* attr = nullptr;
  info->GetTypeAttr(&attr);
  bool dispatchHalf = attr->typekind == TKIND_DISPATCH;
  info->ReleaseTypeAttr(attr);
  if (dispatchHalf) {
    HREFTYPE ref;
    ITypeInfo* vtable = nullptr;
    ASSERT_EQ(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
    ASSERT_EQ(info->GetRefTypeInfo(ref, &vtable), S_OK);
    info->Release();
    info = vtable;
  }
  std::vector<Slot> slots;
  Collect(info, slots);
  info->Release();
  library->Release();
  std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.index < b.index; });

  auto members = test::PublishedMembers();
  ASSERT_EQ(slots.size(), members.size());
  constexpr int kDispatchSlots = 7;  // IUnknown's three and IDispatch's four
  for (size_t i = 0; i < slots.size(); ++i) {
    SCOPED_TRACE(members[i].name);
    EXPECT_EQ(slots[i].index, kDispatchSlots + static_cast<int>(i));
    EXPECT_EQ(slots[i].id, members[i].id);
    EXPECT_EQ(slots[i].name, members[i].name);
    EXPECT_EQ(slots[i].kind, members[i].kind);
  }
}

}  // namespace
}  // namespace vnkm
