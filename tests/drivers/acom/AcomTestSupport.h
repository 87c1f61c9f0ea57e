#pragma once
// What the ACOM NETS driver tests share: the control bytes as text, the expected failure of a
// call, and a clock that notes each pause the driver makes.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/TestSupport.h"
#include "core/vnError.h"
#include "support/Exceptions.h"

namespace vnkm::acomtest {

inline const std::string STX = "\x02", ETX = "\x03", EOT = "\x04", ENQ = "\x05", ACK = "\x06", LF = "\x0A",
                         CR = "\x0D", NAK = "\x15", REFUSE = "\x19", ESC = "\x1B";

// The call must fail with error number and, when one is given, that text.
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

// The call must fail with the plain conversion error of a number the scale sent.
inline void ExpectNotANumber(const std::string& text, const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "succeeded where a conversion error was due";
  } catch (const EDriverError& e) {
    ADD_FAILURE() << "driver error " << e.Message() << " where a conversion error was due";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "'" + text + "' is not a valid integer value");
  }
}

// Injected time, with the pauses noted in order; the polls of 10 ms that wait for a socket's
// state, and the looks of 0 ms at a line, are left out.
class PauseClock : public test::ManualClock {
 public:
  void Sleep(uint32_t milliseconds) override {
    if (milliseconds != 10 && milliseconds != 0) pauses_.push_back(milliseconds);
    ManualClock::Sleep(milliseconds);
  }
  const std::vector<uint32_t>& Pauses() const { return pauses_; }
  void ClearPauses() { pauses_.clear(); }

 private:
  std::vector<uint32_t> pauses_;
};

}  // namespace vnkm::acomtest
