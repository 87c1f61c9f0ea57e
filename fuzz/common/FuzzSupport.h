#pragma once
// What every fuzz target shares: a reader over the input that never runs past its end (a short
// input reads as zeros), a clock whose sleep only adds to its ticks, and the check that ends a run
// as a finding.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Clock.h"

namespace vnkm::fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return pos_ >= size_; }
  size_t Left() const { return size_ - pos_; }

  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
  uint64_t U64() { return U32() | (static_cast<uint64_t>(U32()) << 32); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  // At most count bytes: fewer when the input ends first.
  std::string Bytes(size_t count);
  // A byte of length, then that many bytes.
  std::string Block8() { return Bytes(U8()); }
  // Two bytes of length, then that many bytes.
  std::string Block16() { return Bytes(U16()); }
  std::string Rest() { return Bytes(Left()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Time as the code under test sees it: a wait returns at once and moves the ticks on.
class FuzzClock : public platform::IClock {
 public:
  uint64_t Ticks() override { return ticks_; }
  void Sleep(uint32_t milliseconds) override { ticks_ += milliseconds; }
  platform::LocalTime Now() override { return platform::LocalTime{2026, 12, 26, 9, 5, 7, 42}; }

 private:
  uint64_t ticks_ = 1000;
};

// Puts the fuzz clock in place once for the process; its ticks.
FuzzClock& UseFuzzClock();

// A broken promise of the code under test: printed, then the run stops as a finding.
[[noreturn]] void Finding(const std::string& what);
inline void Require(bool ok, const char* what) {
  if (!ok) Finding(what);
}

}  // namespace vnkm::fuzz
