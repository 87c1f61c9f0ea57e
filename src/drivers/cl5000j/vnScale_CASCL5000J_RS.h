#pragma once
// The CAS CL5000J driver over the driver object's serial device (model 18): the port is opened by
// Connect, which then reads the scale's decimals; every exchange starts on a purged line.

#include <cstdint>
#include <memory>

#include "drivers/cl5000j/vnScale_CASCL5000J.h"

namespace vnkm {

class TCASCL5000J_RS : public TCASCL5000J {
 public:
  explicit TCASCL5000J_RS(TVN80* owner);

  static std::unique_ptr<TVNScale> Create(TVN80* owner);

  void Connect() override;

  // The port's read time-out, set at Connect; tests lower it.
  uint32_t ReadTimeOutMs = 10000;

 protected:
  void SendFrame(const uint8_t* buf, int32_t count) override;
  void ReceiveBytes(uint8_t* buf, int32_t count) override;
  void Session(const std::function<void()>& body) override { body(); }
  void BeforeExchange() override;
};

}  // namespace vnkm
