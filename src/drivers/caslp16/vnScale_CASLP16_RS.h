#pragma once
// The CAS-LP v.1.6/v.2.0 driver over the driver object's serial device.

#include <memory>

#include "drivers/caslp16/vnScale_CASLP16.h"

namespace vnkm {

class TCASLP16_RS : public TCASLP16 {
 public:
  explicit TCASLP16_RS(TVN80* owner);

  static std::unique_ptr<TVNScale> Create(TVN80* owner);

  void GetDeviceMetrics(int32_t& protocolVersion, int32_t& deviceType, int32_t& deviceModel, int32_t& deviceMode,
                        int32_t& majorVersion, int32_t& minorVersion, int32_t& codePage, int32_t& build,
                        std::u16string& description) override;

  // The whole wait for each read that every selection sets; tests lower it.
  uint32_t ReadTimeOutMs = 500;

 protected:
  void BeginSelect() override;
  void SendBuf(const uint8_t* buf, int32_t count) override;
  void RecvBuf(uint8_t* buf, int32_t count) override;
  int32_t ModelIndex() const override { return 2; }
  int ClearAllRefusedError() const override;
};

}  // namespace vnkm
