#pragma once
// What the second-generation Штрих-Принт driver tests share: bytes from hex text, the frames of
// both lines as the scale's side builds them, and the expected failure of a call.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

#include "core/vnError.h"
#include "support/Exceptions.h"

namespace vnkm::shtrih2test {

// Bytes from hex text: "02 01 12".
inline std::string H(const std::string& hex) {
  std::istringstream in(hex);
  std::string out, pair;
  while (in >> pair) out += static_cast<char>(std::stoi(pair, nullptr, 16));
  return out;
}

inline std::string B(uint8_t b) { return std::string(1, static_cast<char>(b)); }

inline const std::string STX = "\x02", ENQ = "\x05", ACK = "\x06", NAK = "\x15";

inline uint8_t Xor(const std::string& bytes) {
  uint8_t x = 0;
  for (char c : bytes) x ^= static_cast<uint8_t>(c);
  return x;
}

// body: the command (or its echo and error byte) and the data.
inline std::string SerialFrame(const std::string& body) {
  const std::string lenAndBody = B(static_cast<uint8_t>(body.size())) + body;
  return STX + lenAndBody + B(Xor(lenAndBody));
}
inline std::string Datagram(const std::string& body) { return STX + B(static_cast<uint8_t>(body.size())) + body; }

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

}  // namespace vnkm::shtrih2test
