#pragma once
// The driver of the CAS-LP v.1.5 label scales (also serving "Vorlane"): a byte dialogue over the
// serial device, each operation a handshake, a command byte and fixed-length exchanges; numbers
// big-endian, texts fixed-width in OEM 866.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/vnScale.h"

namespace vnkm {

class TCASLP15 : public TVNScale {
 public:
  explicit TCASLP15(TVN80* owner);

  static std::unique_ptr<TVNScale> Create(TVN80* owner);

  void ReadWeight(double& weight, double& unitPrice, double& totalPrice) override;
  void ReadWare(TVNCustomWare& ware) override;
  void WriteWare(TVNCustomWare& ware) override;
  void WriteMessage(TVNCustomMessage& message) override;
  void GetDeviceMetrics(int32_t& protocolVersion, int32_t& deviceType, int32_t& deviceModel, int32_t& deviceMode,
                        int32_t& majorVersion, int32_t& minorVersion, int32_t& codePage, int32_t& build,
                        std::u16string& description) override;
  void GetStatus() override;

  static constexpr size_t kRecordSize = 72;
  static constexpr size_t kMetricsSize = 33;

  // The whole reply's wait that every handshake sets; tests lower it.
  uint32_t ReadTimeOutMs = 3000;

  static constexpr size_t kReadReplySize = 2 + kRecordSize;
  static constexpr size_t kWeightReplySize = 12;

  // The 72-byte record of a goods record, every field checked against its width first.
  static std::array<uint8_t, kRecordSize> PackRecord(const TVNCustomWareRec& rec);

  // The replies, each of exactly its size (else error 2012). A record of another PLU than plu is
  // error 2001 and leaves the ware as it was.
  static void DecodeRecord(std::span<const uint8_t> reply, uint16_t plu, TVNCustomWare& ware);
  static void DecodeWeight(std::span<const uint8_t> reply, double& weight, double& unitPrice, double& totalPrice);
  static void DecodeMetrics(std::span<const uint8_t> reply, int32_t& protocolVersion, int32_t& deviceType,
                            int32_t& deviceModel, int32_t& deviceMode, int32_t& majorVersion, int32_t& minorVersion,
                            int32_t& codePage, int32_t& build, std::u16string& description);

 private:
  void Handshake();
  void SendByte(uint8_t b);
  uint8_t ReceiveByte();
  // The two bytes of a PLU or message number, sent and their echo read back.
  bool SendNumberAndCheckEcho(uint16_t number);

  std::array<uint8_t, 256> TxBuf{};
  std::array<uint8_t, 256> RxBuf{};
  uint8_t TxByte = 0;
  uint8_t RxByte = 0;
};

}  // namespace vnkm
