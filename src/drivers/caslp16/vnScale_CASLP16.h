#pragma once
// The CAS-LP v.1.6/v.2.0 label scales: a binary request-and-acknowledge dialogue. Every request
// selects the scale by its device number, sends a command byte with fixed-size data, and reads
// the acknowledgement 0xAA and, for the reads, a reply of fixed size. The goods record travels as
// a 79-byte body; numbers little-endian, codes as digit bytes, texts in OEM 866.
//
// The requests are written once here, over a byte transport that the two drivers supply: the
// serial device (TCASLP16_RS) and a kept TCP connection (TCASLP16_TCP).

#include <array>
#include <cstdint>
#include <span>

#include "core/vnScale.h"

namespace vnkm {

class TCASLP16 : public TVNScale {
 public:
  static constexpr size_t kBodySize = 79;
  static constexpr size_t kReadReplySize = 100;
  static constexpr size_t kWeightReplySize = 15;
  static constexpr size_t kGrandTotalReplySize = 40;
  using Body = std::array<uint8_t, kBodySize>;

  // The body of a goods record, every field checked against its width first (nothing is cut to
  // its low bits or to its first digits).
  static Body EncodePLU(const TVNCustomWareRec& rec);
  // Shelf life 0..999 is days; anything else is a date DDMMYY that must exist (error 2024).
  static void CheckShelfLife(int32_t shelfLife);

  // The sales totals that a goods record's reply carries.
  struct Totals {
    double Weight = 0;
    double TotalPrice = 0;
    int32_t SalesQuantity = 0;
  };
  // The replies, each of exactly its size (else error 2012). A record of another PLU is error
  // 2001; a code digit above 9 is error 2012; either leaves the ware and the totals as they were.
  static void DecodePLU(std::span<const uint8_t> reply, int32_t plu, TVNCustomWare& ware, Totals& totals);
  static void DecodeWeight(std::span<const uint8_t> reply, double& weight, double& unitPrice, double& totalPrice);
  static Totals DecodeGrandTotal(std::span<const uint8_t> reply);

  void ReadWeight(double& weight, double& unitPrice, double& totalPrice) override;
  void ReadWare(TVNCustomWare& ware) override;
  void WriteWare(TVNCustomWare& ware) override;
  void WriteMessage(TVNCustomMessage& message) override;
  void ReadGrandTotal(double& weight, double& totalPrice, int32_t& salesQuantity) override;
  void ClearAllTotal() override;
  void ClearPLUTotal() override;
  void ReadPLUTotal(int32_t plu, double& weight, double& totalPrice, int32_t& salesQuantity) override;
  void SetDate() override;
  void SetTime() override;
  void GetStatus() override;

 protected:
  TCASLP16(TVN80* owner, const char* className) : TVNScale(owner, className) {}

  // Run before anything else in every operation that talks to the scale.
  virtual void Prepare() {}
  // The transport's part of the selection, before the device byte goes out.
  virtual void BeginSelect() = 0;
  // Exactly count bytes each way, or the transport's error.
  virtual void SendBuf(const uint8_t* buf, int32_t count) = 0;
  virtual void RecvBuf(uint8_t* buf, int32_t count) = 0;
  // The model index whose number a ware read back carries.
  virtual int32_t ModelIndex() const = 0;
  // The error of a refused ClearAllTotal: the two transports differ here.
  virtual int ClearAllRefusedError() const = 0;

  void Select();
  // The ack byte that follows a request; false when it is not 0xAA.
  bool Acknowledged();
  // The five-byte header of a command about one PLU.
  void SendPluHeader(uint8_t command, uint16_t plu);

  std::array<uint8_t, 256> TxBuf{};
  std::array<uint8_t, 256> RxBuf{};
  uint8_t TxByte = 0;
  uint8_t RxByte = 0;
  Totals PLUTotals;

 private:
  void SendDigits(uint8_t command, int32_t a, int32_t b, int32_t c, bool lastIsYear, int errorNumber);
};

}  // namespace vnkm
