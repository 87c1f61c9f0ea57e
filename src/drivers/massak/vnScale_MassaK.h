#pragma once
// The driver of the МАССА-К scales on RS-232. Several scales share one line: each exchange opens
// with the scale's address as a byte at mark parity, and everything after it goes at space
// parity, so the driver switches the port's parity itself and leaves it at none after every
// operation. Numbers little-endian, texts fixed-width in OEM 866.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/vnScale.h"

namespace vnkm {

struct TVNCustomWareRec;

class TMASSAK : public TVNScale {
 public:
  explicit TMASSAK(TVN80* owner);

  static std::unique_ptr<TVNScale> Create(TVN80* owner);

  void ReadWeight(double& weight, double& unitPrice, double& totalPrice) override;
  void ReadWare(TVNCustomWare& ware) override;
  void WriteWare(TVNCustomWare& ware) override;
  void WriteMessage(TVNCustomMessage& message) override;
  void GetDeviceMetrics(int32_t& protocolVersion, int32_t& deviceType, int32_t& deviceModel, int32_t& deviceMode,
                        int32_t& majorVersion, int32_t& minorVersion, int32_t& codePage, int32_t& build,
                        std::u16string& description) override;
  void GetStatus() override;

  static constexpr size_t kRequestSize = 3;
  static constexpr size_t kRecordSize = 61;
  static constexpr size_t kLineSize = 48;
  static constexpr size_t kWeightSize = 3;
  static constexpr int kMessageLines = 12;

  // How long each reply may take to begin; tests lower it.
  uint32_t ReadTimeOutMs = 2000;

  // The command of the operation in progress: 9 weight (and status), 6 read, 5 write.
  uint8_t CommandByte = 0;

  // The scale's address: the low byte of the device number.
  static uint8_t AddressByte(int32_t deviceNumber);
  // The request before a record: the PLU, low byte first, and '!'. A PLU beyond 16 bits is
  // error 2022.
  static std::array<uint8_t, kRequestSize> PluRequest(int32_t plu);
  // The request before a message line: the message number, low byte first, and the line (1..12).
  // A number beyond 16 bits is error 2026.
  static std::array<uint8_t, kRequestSize> LineRequest(int32_t number, int line);
  // The 61-byte record of a goods record, every field checked against its width first.
  static std::array<uint8_t, kRecordSize> PackRecord(const TVNCustomWareRec& rec);
  // A message line: blank-padded, its first 48 characters, in OEM 866.
  static std::array<uint8_t, kLineSize> PackLine(const std::string& text);

  // A record as the scale sends it (exactly 61 bytes, else error 2012): each field outside the
  // range the scale keeps reads as 0; MessageNumber becomes the ware's PLU. The ware is left as it
  // was when the record is refused.
  static void DecodeRecord(std::span<const uint8_t> record, TVNCustomWare& ware);
  // Signed grams in 24 bits (exactly 3 bytes, else error 2012), as kilograms. Weight is left as it
  // was when the reply is refused.
  static void DecodeWeight(std::span<const uint8_t> reply, double& weight);

 private:
  // Runs one operation's exchanges; the port is at parity none again afterwards, whatever the
  // outcome.
  template <class Steps>
  void Exchange(Steps steps);
  void Select();
  // The acknowledgement of what was just sent: 01 passes, 00 is error refusedError, any other
  // byte error 2099.
  void CheckAck(int refusedError);
  // The end of a record or a line: 10 passes, 00 is error 2012, any other byte error 2099.
  void CheckEndAck();
  uint8_t ReceiveByte();

  std::array<uint8_t, 256> TxBuf{};
  std::array<uint8_t, 256> RxBuf{};
  uint8_t TxByte = 0;
  uint8_t RxByte = 0;
};

}  // namespace vnkm
