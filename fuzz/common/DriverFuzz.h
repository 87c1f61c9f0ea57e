#pragma once
// A driver object over memory lines, driven by the input: the host's settings first, then a run of
// operations, each followed by what the scale does meanwhile (replies in pieces, silences, stale
// bytes, a close, a drop). Driver errors are outcomes; a crash, a leak, a hang, an exception of
// another kind, or an operation that holds the host far past its time-outs is a finding.
//
// Input:
//   u8 model choice (an index into the target's models), u8 device number, u8 connects refused
//   then operations until the input ends, each: u8 operation, its arguments, its script
//   script: u8 step count, each step: u8 kind (data, stale, silence, close, drop, or the mark
//   "after the next write"), and for data and stale u8 length and the bytes; the steps before the
//   first mark are on the line when the operation starts, each later group comes when the driver
//   writes next
// Arguments: ReadWare and WriteWare an i32 PLU; ClearPLUTotal two i32 (first, last); SetDate u8
// day, u8 month, u16 year; SetTime u8 hour, minute, second; WriteMessage an i32 number; the goods
// record put a u16 length and WareRec bytes; a message line u8 index, u8 length and the text;
// switching u8 on; device number u8.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vnkm::fuzz {

struct DriverSetup {
  std::span<const int32_t> models;
  int32_t portNumber = 1;
  std::string scaleAddress;  // set when not empty
};

int RunDriver(const DriverSetup& setup, const uint8_t* data, size_t size);

}  // namespace vnkm::fuzz
