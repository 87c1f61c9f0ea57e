#pragma once
// What the CAS CL5000J driver tests share: bytes written as hexadecimal, the scale's frames built
// the test's own way, and the expected failure of a call.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/vnError.h"
#include "support/Exceptions.h"

namespace vnkm::cl5000jtest {

// "52 4E 00" as bytes.
inline std::string Bytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); ++i) {
    if (hex[i] == ' ') continue;
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    ++i;
  }
  return out;
}

inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// A frame as the scale builds one: letters, four zero bytes, ",", L little-endian, ":", body, ":",
// the sum of everything from the zero bytes to the second ":", CR.
inline std::string ScaleFrame(const std::string& letters, const std::string& body) {
  std::string f = letters.substr(0, 2);
  f += std::string(4, '\0') + ",";
  f += static_cast<char>(body.size() & 0xFF);
  f += static_cast<char>(body.size() >> 8);
  f += ":" + body + ":";
  unsigned sum = 0;
  for (size_t i = 2; i < f.size(); ++i) sum += static_cast<unsigned char>(f[i]);
  f += static_cast<char>(sum & 0xFF);
  f += "\r";
  return f;
}

// Little-endian integer bytes.
inline std::string LE(int64_t value, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF);
  return out;
}

// A status block: decimals, weight and prices at their offsets.
inline std::string StatusBlock(int weightDecimals, int priceDecimals, int32_t weight, uint32_t unitPrice,
                               uint32_t totalPrice) {
  std::string b(30, '\0');
  b[5] = static_cast<char>(weightDecimals);
  b[6] = static_cast<char>(priceDecimals);
  b.replace(12, 4, LE(weight, 4));
  b.replace(16, 4, LE(unitPrice, 4));
  b.replace(20, 4, LE(totalPrice, 4));
  return b;
}

inline std::string StatusReply(int weightDecimals, int priceDecimals, int32_t weight = 0, uint32_t unitPrice = 0,
                               uint32_t totalPrice = 0) {
  return ScaleFrame("RN", StatusBlock(weightDecimals, priceDecimals, weight, unitPrice, totalPrice));
}

inline const std::string kWritten = ScaleFrame("GL", "");

// The call must fail with error number and, when one is given, that whole text.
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

}  // namespace vnkm::cl5000jtest
