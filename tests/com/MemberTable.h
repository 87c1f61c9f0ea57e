/*
 * Gives tests a fixed table of the interface to compare against by position. The type library test
 * walks it by index and expects row i at vtable slot 7 + i, so the order of the rows matters as
 * much as what they hold. A property that can be read and written takes two neighbouring rows,
 * getter first, with the same name and identifier. The rows live in static storage, so the span
 * handed out needs no owner and copies nothing.
 */
#pragma once
// IVN8 as hosts are told it is: every member's name, dispatch identifier and kind in vtable order,
// written out here on its own rather than taken from the server's table, so that a wrong
// identifier in the server, its dispatch or its type library shows against it.

#include <span>

#include "com/ComDispatch.h"

namespace vnkm::test {

// Stands for one vtable slot rather than one member: the two accessors of a property differ here
// in kind alone, so a lookup by name or id can match two rows.
struct PublishedMember {
  const char* name;
  DISPID id;
  com::MemberKind kind;
};

// The first seven slots belong to IUnknown and IDispatch, so row 0, SetEventSink, is slot 7, the
// Model getter is slot 8 and its setter slot 9. A row put in the wrong place shifts every later
// one against the vtable.
inline std::span<const PublishedMember> PublishedMembers() {
  using K = com::MemberKind;
  // Static storage keeps the returned span valid after the function ends; an automatic array would
  // leave it dangling.
  static constexpr PublishedMember kMembers[] = {
      {"SetEventSink", 1, K::Method},  // IDispatchEx
      {"Model", 230, K::Get},
      {"Model", 230, K::Put},
      {"PortNumber", 231, K::Get},
      {"PortNumber", 231, K::Put},
      {"BaudRate", 21, K::Get},
      {"BaudRate", 21, K::Put},
      {"DeviceNumber", 224, K::Get},
      {"DeviceNumber", 224, K::Put},
      {"DeviceEnabled", 3, K::Get},
      {"DeviceEnabled", 3, K::Put},
      {"DeviceDescription", 4, K::Get},
      {"Weight", 5, K::Get},
      {"UnitPrice", 6, K::Get},
      {"TotalPrice", 7, K::Get},
      {"Version", 10, K::Get},
      {"ReadWeight", 15, K::Method},
      {"ReadWare", 16, K::Method},
      {"WriteWare", 17, K::Method},
      {"WriteMessage", 18, K::Method},
      {"GetDeviceMetrics", 19, K::Method},
      {"ScaleAddress", 227, K::Get},
      {"ScaleAddress", 227, K::Put},
      {"ReadGrandTotal", 24, K::Method},
      {"ClearAllTotal", 25, K::Method},
      {"InitTransmission", 202, K::Method},
      {"SalesQuantity", 234, K::Get},
      {"ClearPLU", 204, K::Method},
      {"SetDate", 201, K::Method},
      {"SetTime", 206, K::Method},
      {"Day", 207, K::Put},
      {"Month", 208, K::Put},
      {"Year", 209, K::Put},
      {"Hour", 210, K::Put},
      {"Minute", 211, K::Put},
      {"Second", 212, K::Put},
      {"BeginReport", 213, K::Method},
      {"EndReport", 214, K::Method},
      {"FirstRecord", 215, K::Get},
      {"FirstRecord", 215, K::Put},
      {"LastRecord", 216, K::Get},
      {"LastRecord", 216, K::Put},
      {"BeginAdd", 217, K::Method},
      {"EndAdd", 218, K::Method},
      {"ClearPLUTotal", 219, K::Method},
      {"ClearScale", 220, K::Get},
      {"ClearScale", 220, K::Put},
      {"ClearOutput", 221, K::Method},
      {"GetStatus", 222, K::Method},
      {"PLU", 223, K::Get},
      {"PLU", 223, K::Put},
      {"WareRec", 232, K::Get},
      {"WareRec", 232, K::Put},
      {"MessageNumber", 233, K::Put},
      {"MessageData", 226, K::Put},
      {"LabelFont", 235, K::Get},
      {"LabelFont", 235, K::Put},
      {"SpecialOfferName", 236, K::Get},
      {"SpecialOfferName", 236, K::Put},
      {"SpecialOfferStart", 237, K::Method},
      {"SpecialOfferStop", 238, K::Method},
      {"WriteSpecialOffer", 239, K::Method},
  };
  return kMembers;
}

// The results are string literals, so there is nothing to free. A kind other than Get or Put reads
// as "method".
inline const char* KindName(com::MemberKind kind) {
  switch (kind) {
    case com::MemberKind::Get: return "get";
    case com::MemberKind::Put: return "put";
    default: return "method";
  }
}

}  // namespace vnkm::test
