#pragma once
// What the ВПМ driver tests share: bytes written as hex text, and the expected failure of a call.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

#include "common/LogFixture.h"
#include "common/TestSupport.h"
#include "core/vnError.h"

namespace vnkm::vpmtest {

// "F8 55 CE" as bytes.
inline std::string X(const std::string& hex) {
  std::istringstream in(hex);
  std::string out, byte;
  while (in >> byte) out.push_back(static_cast<char>(std::stoul(byte, nullptr, 16)));
  return out;
}

inline std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : bytes) {
    if (!s.empty()) s.push_back(' ');
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

// The call must fail with the error number and, when one is given, that whole text (UTF-8).
inline void ExpectError(int number, const std::string& utf8, const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "succeeded where error " << number << " was due";
  } catch (const EDriverError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041000u + static_cast<uint32_t>(number)) << e.Message();
    if (!utf8.empty()) {
      EXPECT_EQ(e.Message(), test::Ru(utf8.c_str()));
    }
  }
}

}  // namespace vnkm::vpmtest
