#pragma once
// Late-bound calls: the names and dispatch identifiers of IVN8 and the handling of one Invoke's
// arguments. Script hosts pass every argument as a variant, out parameters as references to the
// script's variables; the server reads and writes those itself rather than leaving it to type
// information, which refuses a variant reference for an [out] long.

#include <cstddef>
#include <span>
#include <vector>

#include "platform/Com.h"

namespace vnkm::com {

enum class MemberKind { Method, Get, Put };

struct DispMember {
  DISPID id;
  const char* name;
  MemberKind kind;
};

// Every member of IDispatchEx and IVN8 in vtable order, as VNKM.idl declares them.
std::span<const DispMember> DispMembers();

// The identifier of a member name, case-insensitive; DISPID_UNKNOWN when there is none.
DISPID FindDispId(const OLECHAR* name);

// One Invoke's flags and arguments, positional arguments first to last and a put's value last.
class DispCall {
 public:
  DispCall(WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);

  // S_OK, or the dispatch error for named arguments other than a put's value.
  HRESULT Check() const { return state_; }
  bool IsPut() const;
  bool IsGet() const;
  bool IsMethod() const;
  size_t Count() const { return args_.size(); }

  // In parameters, converted as automation converts them; DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW
  // with the argument's position otherwise.
  HRESULT InLong(size_t i, LONG& value);
  HRESULT InBool(size_t i, VARIANT_BOOL& value);
  // A new string the caller frees.
  HRESULT InString(size_t i, BSTR& value);
  // The variant behind any references; not a copy, valid for the call.
  HRESULT InVariant(size_t i, VARIANT& value);

  // Out parameters: a reference to a variant or to a value of the right type is written; a value
  // passed by value (a script constant or an expression) takes no result.
  HRESULT CheckOutLong(size_t i);
  HRESULT CheckOutString(size_t i);
  void OutLong(size_t i, LONG value);
  void OutString(size_t i, BSTR value);  // takes the string

  // The result of a getter; each takes what it is given.
  void ResultLong(LONG value);
  void ResultBool(VARIANT_BOOL value);
  void ResultDouble(double value);
  void ResultString(BSTR value);
  void ResultVariant(VARIANT& value);  // moved out; value is left empty

  // The member's own HRESULT; a failure becomes DISP_E_EXCEPTION with the pending error
  // information in the exception record, when the host gave one.
  HRESULT Done(HRESULT hr);

 private:
  HRESULT ArgError(size_t i, HRESULT hr);
  VARIANT* Deref(size_t i) const;

  WORD flags_;
  UINT namedCount_ = 0;
  std::vector<VARIANT*> args_;
  VARIANT* result_;
  EXCEPINFO* excepInfo_;
  UINT* argErr_;
  HRESULT state_ = S_OK;
};

}  // namespace vnkm::com
