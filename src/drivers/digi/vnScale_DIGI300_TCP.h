#pragma once
// The DIGI SM-100/SM-300/SM-500 label scales over Ethernet. Every request is a two-byte command
// (operation F1 write, F7 read, F2 clear; kind 25 goods records, 26 PLU totals, 3B messages, 2C
// status), a key of eight packed-BCD digits and, for writes, a big-endian length and the record.
// Numbers travel as packed BCD, texts in OEM 866 behind a length byte. The scale listens on 2000
// plus the last octet of its address. A connection lasts one operation, or from BeginAdd to EndAdd
// (goods-record writes) and from BeginReport to EndReport (goods-record and totals reads).
//
// The frames are built and the replies read by the static functions below, over byte spans.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/vnScale.h"

namespace vnkm {

class TDIGI300_TCP : public TVNScale {
 public:
  static constexpr int32_t kModelIndex = 5;
  // A goods-record frame goes from a 256-byte area and keeps its length in one byte.
  static constexpr size_t kMaxPluFrame = 255;
  // The area the data part of a read or totals reply is read into.
  static constexpr size_t kMaxData = 4000;
  static constexpr size_t kHeaderSize = 5;
  static constexpr size_t kStatusSize = 6;
  static constexpr int32_t kMaxPlu = 99999999;
  using Frame = std::vector<uint8_t>;

  explicit TDIGI300_TCP(TVN80* owner);
  ~TDIGI300_TCP() override;

  static std::unique_ptr<TVNScale> Create(TVN80* owner);

  // The goods-record write frame (F1 25). Every field is checked against its width first, and a
  // frame over 255 bytes is refused (error 6) rather than cut. Name1 goes as given: WriteWare puts
  // the PLU number there first when it is empty.
  static Frame EncodePLU(const TVNCustomWareRec& rec);
  // The message write frame (F1 3B) of lines 1 to 8 up to the first empty one; empty when line 1
  // is. A number beyond eight digits is error 2026.
  static Frame EncodeMessage(const TVNCustomMessage& message);
  // The read request of a goods record (kind 25) or of totals (kind 26): the key is plu - 1.
  static std::array<uint8_t, 6> ReadRequest(uint8_t kind, int32_t plu);

  // The five-byte header of a read reply: the record's PLU as the four BCD digits of bytes 1 and
  // 2 (byte 0 is not looked at), and the data length.
  static int32_t HeaderPLU(std::span<const uint8_t, kHeaderSize> header);
  static size_t HeaderLength(std::span<const uint8_t, kHeaderSize> header);
  // The data part of a goods-record reply into the ware (all but its PLU and Model). Status bytes
  // the driver does not know are error 2030; a field that runs past the data is error 2012. The
  // ware changes only when the whole record was read.
  static void DecodePLU(std::span<const uint8_t> data, TVNCustomWare& ware);
  struct Totals {
    double Weight = 0;
    double TotalPrice = 0;
  };
  // The data part of a totals reply: the total price at 28, the weight at 38 (error 2012 when
  // the data are too short for them).
  static Totals DecodeTotals(std::span<const uint8_t> data);
  // The six-byte head of a status reply: the number of bytes that follow it. Byte 0 other than 0
  // is error 2099; more than the reply area holds is error 2012.
  static size_t StatusTail(std::span<const uint8_t, kStatusSize> reply);

  void GetScaleAddress(std::string& s) override;
  void SetScaleAddress(const std::string& s) override;
  void ReadWeight(double& weight, double& unitPrice, double& totalPrice) override;
  void ReadWare(TVNCustomWare& ware) override;
  void WriteWare(TVNCustomWare& ware) override;
  void WriteMessage(TVNCustomMessage& message) override;
  void ReadPLUTotal(int32_t plu, double& weight, double& totalPrice, int32_t& salesQuantity) override;
  void ClearPLU() override;
  bool GetConnected() override { return Enabled; }
  void Connect() override { Enabled = true; }
  void Disconnect() override { Enabled = false; }
  void GetStatus() override;
  void BeginReport() override;
  void EndReport() override;
  void BeginAdd() override;
  void EndAdd() override;

  // Opens the connection when it is not open; closes it when it is.
  void EnsureConnected();
  void CloseIfConnected();

  // How long a write, and each read of a reply, may take; how long a connection may take to
  // open. Tests lower them.
  uint32_t StreamTimeOutMs = 2000;
  int32_t ConnectTimeoutMs = 2000;

 private:
  TClientSocket& Client();
  TWinSocketStream& Line();
  // EnsureConnected, and on a connection kept open what the scale left on it is dropped; one the
  // scale has closed meanwhile is replaced by a new one.
  void Prepare();
  bool DropStale();
  // One exchange: a failure closes the connection, so that no late byte of it answers the next
  // request; success closes it unless keep.
  template <class Body>
  void Exchange(bool keep, Body body);
  // The bytes that went out, or that came within one time-out (a dropped connection moves none).
  int32_t Send(const uint8_t* buffer, int32_t count);
  int32_t Receive(uint8_t* buffer, int32_t count);
  // The one-byte answer to a write or clear.
  void ReadAck(bool memoryFullCase);
  // A read request, its reply byte, header and data: the data, of the record the header names.
  std::span<const uint8_t> RequestRecord(uint8_t kind, int32_t plu, bool withAddition);

  std::array<uint8_t, 256> TxBuf{};
  std::array<uint8_t, 256> RxBuf{};
  uint8_t RxByte = 0;
  std::array<uint8_t, kMaxData> DataBuf{};
  int32_t LastPLU = 0;
  bool Enabled = false;
  std::unique_ptr<TClientSocket> Socket;
  std::unique_ptr<TWinSocketStream> Stream;
};

}  // namespace vnkm
