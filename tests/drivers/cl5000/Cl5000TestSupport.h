#pragma once
// What the CL5000 driver tests share: the expected failure of a call, a record reply as the scale
// sends it, and bytes made readable for a failure message.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "common/LogFixture.h"
#include "core/vnError.h"
#include "support/Exceptions.h"

namespace vnkm::cl5000test {

using test::Ru;

// The call must fail with error number and, when one is given, that text (Windows-1251).
inline void ExpectError(int number, const std::string& text, const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "succeeded where error " << number << " was due";
  } catch (const EDriverError& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.ErrorCode()), 0x80041000u + static_cast<uint32_t>(number)) << e.Message();
    if (!text.empty()) {
      EXPECT_EQ(e.Message(), text);
    }
  }
}

inline uint8_t Xor(const std::string& bytes) {
  uint8_t x = 0;
  for (char c : bytes) x ^= static_cast<uint8_t>(c);
  return x;
}

// The scale's answer to a read: its header with the PLU, the body and the body's check.
inline std::string RecordReply(uint32_t plu, const std::string& body) {
  char header[32];
  std::snprintf(header, sizeof header, "W02A%05X,00L%04X:", plu, static_cast<unsigned>(body.size()));
  return header + body + std::string(1, static_cast<char>(Xor(body)));
}

inline std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace vnkm::cl5000test
