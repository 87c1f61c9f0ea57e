#pragma once
// The ACOM NETS driver over the driver object's serial device (model 7): the exchange of the
// Ethernet driver, ENQ answered ACK, one command, the answer and EOT, in frames that begin with
// ESC and carry a two-digit sum check; numbers in the record are left-aligned.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/vnScale.h"
#include "drivers/acom/AcomNetsCodec.h"

namespace vnkm {

class TACOM_RS : public TVNScale {
 public:
  explicit TACOM_RS(TVN80* owner);

  static std::unique_ptr<TVNScale> Create(TVN80* owner);

  void ReadWeight(double& weight, double& unitPrice, double& totalPrice) override;
  void ReadWare(TVNCustomWare& ware) override;
  void WriteWare(TVNCustomWare& ware) override;
  void WriteMessage(TVNCustomMessage& message) override;
  void GetDeviceMetrics(int32_t& protocolVersion, int32_t& deviceType, int32_t& deviceModel, int32_t& deviceMode,
                        int32_t& majorVersion, int32_t& minorVersion, int32_t& codePage, int32_t& build,
                        std::u16string& description) override;
  void ClearPLU() override;
  void GetStatus() override;

  // The read time-out every handshake sets; tests lower it.
  uint32_t ReadTimeOutMs = 4000;

 private:
  void Handshake();
  // Every write of the driver: one that fails leaves output for the next handshake to drop.
  void Write(const uint8_t* buf, int32_t count);
  void Send(const std::string& frame);
  void SendByte(uint8_t b);
  // The answer to a record or a clear: ACK, 0x19 (2022) or another byte (199).
  void Answer();
  template <class Body>
  void WithClosingEot(Body body);
  void WritePLU(const std::string& frame);
  bool ReadPLU(TVNCustomWare& ware, const std::string& request);
  // Takes in what is still coming until the line has been quiet for a read time-out, so that the
  // rest of a broken reply cannot answer what follows.
  void Settle();

  std::array<uint8_t, acom::kSerialBufferSize> TxBuf{};
  std::array<uint8_t, acom::kSerialBufferSize> RxBuf{};
  uint8_t TxByte = 0;
  uint8_t RxByte = 0;
  // A reply began to come and the read failed after it.
  bool ReplyBroken = false;
  bool OutputStuck = false;
};

}  // namespace vnkm
