#pragma once
// The stand-in of the DIBAL scale library (Dibalscop.dll) and the two libraries it comes with
// (iconv.dll, commL.dll): the records and calls as the library takes them, what it writes down
// for the tests, and how a test steers it.
//
// Every call is written to the file that VNKM_DIBAL_RECORD names: the parameter record, each
// item's bytes and texts, the register. The bytes are given as a 32-bit process lays the records
// out, whatever this build's pointer size, with the pointer fields as 0 (their texts follow).
// The answer is "OK", or the text of VNKM_DIBAL_ANSWER ("<null>": no text at all).

#include <cstdint>

#include "platform/Library.h"

namespace vnkm::standin::dibal {

inline constexpr const char* kRecordVariable = "VNKM_DIBAL_RECORD";
inline constexpr const char* kAnswerVariable = "VNKM_DIBAL_ANSWER";
inline constexpr const char* kNoAnswer = "<null>";

// The connection parameters.
struct SendParams {
  int32_t zero0;
  const char* host;
  int32_t zero8;
  uint32_t port;
  const char* model;
  const char* kind;
  const char* one;
  int32_t oneValue;
  const char* empty;
};

// One goods record.
struct Item2 {
  char tag;
  int32_t itemCode;
  int32_t plu;
  double price;
  const char* name1;
  const char* name2;
  int32_t packed;
  int32_t group;
  int32_t zero40;
  int32_t zero44;
  int32_t zero48;
  double price2;
  const char* life1;
  const char* life2;
  double tare;
  const char* empty;
  int32_t zero84;
  int32_t zero88;
  int32_t priceInt;
  const char* longText;
};

// A 32-bit process has them as the library expects.
static_assert(sizeof(void*) != 4 || (sizeof(SendParams) == 36 && sizeof(Item2) == 104));

inline constexpr size_t kParamsBytes32 = 36;
inline constexpr size_t kItemBytes32 = 104;

// The records go as untyped pointers, as a C interface of a closed library declares them.
using ItemsSend2Fn = const char*(VNKM_STDCALL*)(void*, int32_t, void*, int32_t, int32_t, int32_t);
using RegistersSendFn = const char*(VNKM_STDCALL*)(void*, int32_t, const char* const*, int32_t, int32_t, int32_t);

}  // namespace vnkm::standin::dibal
