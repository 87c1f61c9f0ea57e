#pragma once
// The second-generation Штрих-Принт label scales: a command byte and its data (led by the access
// password), answered by the echoed command, an error byte and the answer's data. The command set
// is written once here over three transport operations that the two drivers supply: framed with a
// check byte and an ACK/NAK/ENQ handshake on the serial line (TShtrihPrint2_RS), as datagrams over
// UDP (TShtrihPrint2_UDP).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/vnScale.h"

namespace vnkm {

class TShtrihPrint2 : public TVNScale {
 public:
  static constexpr uint8_t kStx = 0x02, kSync = 0x03, kEnq = 0x05, kAck = 0x06, kHeld = 0x0B, kNak = 0x15;

  static constexpr uint8_t kWeight = 0x39, kCapacity = 0xD0, kRead = 0x58, kWrite = 0x57, kDelete = 0x54,
                           kMode = 0x56, kBatch = 0x55, kLines = 0xD2, kMessage = 0x52, kTotal = 0x60,
                           kClearPlu = 0x18, kClearAll = 0x19, kPoll = 0x12, kDate = 0x22, kTime = 0x21;
  // A frame's LEN counts the command byte and the data: no more data fit one byte of it.
  static constexpr size_t kMaxData = 254;
  static constexpr size_t kMaxRecordsPerPacket = 3;
  // How long a clear may take, polled every kPollPauseMs.
  static constexpr uint32_t kClearTimeoutMs = 2 * 60 * 1000;
  static constexpr uint32_t kPollPauseMs = 100;

  // The exclusive-or of every byte but the first.
  static uint8_t ShtrihLRC(std::span<const uint8_t> buf);
  // The address of the host that holds the scale, from a 0B reply of at least 7 bytes:
  // "a.b.c.d:port" of bytes 2, 1, 4, 3 and the little-endian number in bytes 5 and 6.
  static std::string FormatHostAddress(std::span<const uint8_t> reply);
  // The device error of a reply's error byte: for a batch packet with the PLU it stopped at.
  [[noreturn]] static void RaiseDeviceError(uint8_t command, uint8_t code, std::span<const uint8_t> data,
                                            int otherNumber, const char* otherSuffix);

  void ReadWeight(double& weight, double& unitPrice, double& totalPrice) override;
  void ReadWare(TVNCustomWare& ware) override;
  void WriteWare(TVNCustomWare& ware) override;
  void WriteMessage(TVNCustomMessage& message) override;
  int32_t WriteWareList() override;
  void ClearAllTotal() override;
  void ReadPLUTotal(int32_t plu, double& weight, double& totalPrice, int32_t& salesQuantity) override;
  void ClearPLU() override;
  void SetDate() override;
  void SetTime() override;

  // The largest PLU the scale takes, asked once (again while the scale reports 0).
  int32_t GetPLUCapacity();
  int32_t PLUCapacity = 0;

 protected:
  TShtrihPrint2(TVN80* owner, const char* className) : TVNScale(owner, className) {}

  // The reply time-out of the following exchanges.
  virtual void SetTimeout(uint32_t ms) = 0;
  virtual void Write(const uint8_t* buf, int32_t count) = 0;
  // One command with the transport's retries: Cmd and Data out, the reply's echo and error byte
  // checked (a code of Tolerated counts as success), and exactly answer.size() data bytes into
  // Answer: a reply with fewer is the receive error, never zeros.
  virtual void ExecCommand(uint8_t cmd, std::span<const uint8_t> data, std::span<uint8_t> answer,
                           std::span<const uint8_t> tolerated) = 0;
  // The row whose model number a ware read back carries.
  virtual int32_t ModelIndex() const = 0;

  void SendByte(uint8_t b);
  void Execute(uint8_t cmd, std::span<const uint8_t> data);
  void ExecuteWithAnswer(uint8_t cmd, std::span<const uint8_t> data, std::span<uint8_t> answer);
  // The data of a command: the password, then these bytes.
  static std::vector<uint8_t> WithPassword(std::span<const uint8_t> rest = {});
  // The password at the head of a command's data, for the dumps to hide (empty for the poll).
  static std::string PasswordOf(uint8_t cmd, std::span<const uint8_t> data);

  void DeletePLU(uint16_t plu);
  void LoadMode(bool begin);
  int GetMessageLineCount();
  void WaitClearDone(uint8_t busyMask, uint8_t errorMask);

 private:
  // Refused with error 2022 when it is above the scale's capacity.
  void CheckCapacity(int32_t plu);
};

}  // namespace vnkm
