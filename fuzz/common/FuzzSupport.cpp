/*
 * Cuts reads short at the input's end, installs one process-wide clock on first use, and ends a
 * run by printing its finding, flushing it and aborting.
 */
#include "common/FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

namespace vnkm::fuzz {

std::string Input::Bytes(size_t count) {
  if (count > Left()) count = Left();
  std::string s(reinterpret_cast<const char*>(data_ + pos_), count);
  pos_ += count;
  return s;
}

FuzzClock& UseFuzzClock() {
  static FuzzClock clock;
  static const bool placed = (platform::SetClock(&clock), true);
  (void)placed;
  return clock;
}

void Finding(const std::string& what) {
  std::fprintf(stderr, "==fuzz finding== %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace vnkm::fuzz
