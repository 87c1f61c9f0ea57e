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
  // A method's out parameters in order, 'L' an Integer and 'S' a string; empty for none.
  const char* outs = "";
};

// Every member of IDispatchEx and IVN8 in vtable order, as VNKM.idl declares them.
std::span<const DispMember> DispMembers();

// The identifier of a member name, case-insensitive; DISPID_UNKNOWN when there is none.
DISPID FindDispId(const OLECHAR* name);

// The out parameters of the method with this identifier; empty when it has none or is no method.
const char* MethodOuts(DISPID id);

// References to variants are followed this deep and no deeper; a variant that refers to itself,
// or a loop of them, ends here too.
constexpr int kMaxRefDepth = 8;

// One Invoke's flags and arguments, positional arguments first to last and a put's value last.
// Built on entry: the result is cleared (one that cannot be is the call's error and is left as
// it was), the exception record and the argument error are reset.
class DispCall {
 public:
  DispCall(WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr);

  // Sets the out parameters a method call names to 0 or the empty string before anything else
  // can fail: each reference is followed to the host's variable, which is cleared first. Does
  // nothing when the arguments do not match outs in number.
  void PrepareOuts(const char* outs);

  // S_OK, or why the call cannot go on: a result that could not be cleared, a missing argument
  // array, named arguments other than a put's value.
  HRESULT Check() const;
  // S_OK, or the first out parameter that could not be set (E_INVALIDARG for a null or too deep
  // reference, DISP_E_TYPEMISMATCH for a reference to another type, VariantClear's error).
  HRESULT Outs() const { return outsState_; }

  bool IsPut() const;
  bool IsGet() const;
  bool IsMethod() const;
  size_t Count() const { return args_.size(); }

  // In parameters, converted by VariantChangeType for the type library's locale; otherwise
  // E_INVALIDARG for a null or too deep reference, DISP_E_OVERFLOW for a NaN, or what the
  // conversion answers (DISP_E_OVERFLOW, DISP_E_TYPEMISMATCH, ...), with the argument's position.
  HRESULT InLong(size_t i, LONG& value);
  HRESULT InBool(size_t i, VARIANT_BOOL& value);
  // A new string the caller frees.
  HRESULT InString(size_t i, BSTR& value);
  // The variant behind any references; not a copy, valid for the call.
  HRESULT InVariant(size_t i, VARIANT& value);

  // Out parameters set by PrepareOuts take the value; others (a script constant or an expression
  // passed by value) take no result.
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
  enum class OutKind { None, Long, String, Variant };
  struct Out {
    OutKind kind = OutKind::None;
    VARIANT* target = nullptr;
  };

  HRESULT ArgError(size_t i, HRESULT hr);
  HRESULT Resolve(size_t i, VARIANT*& value) const;
  HRESULT Convert(size_t i, VARTYPE vt, VARIANT& value);
  HRESULT PrepareOut(size_t i, char kind);

  WORD flags_;
  UINT namedCount_ = 0;
  std::vector<VARIANT*> args_;
  std::vector<Out> outs_;
  VARIANT* result_;
  EXCEPINFO* excepInfo_;
  UINT* argErr_;
  HRESULT resultState_ = S_OK;
  HRESULT argsState_ = S_OK;
  HRESULT outsState_ = S_OK;
};

}  // namespace vnkm::com
