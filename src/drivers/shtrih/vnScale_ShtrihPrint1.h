#pragma once
// The first-generation Штрих-Принт label scales: a command byte, the access password and the
// command's data, answered by the echoed command, an error byte and the answer's data. The command
// set is written once here over the two transports (TShtrihPrint_RS on the serial line,
// TShtrihPrint_UDP as datagrams); the reply decoders are plain functions over the reply bytes from
// the echo on, so that tests and fuzz targets reach them.
//
// A failure of the driver's own (a frame that does not read, a reply too short) is retried where
// the operation says so and reaches the host as error 2099 with its text in quotation marks.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "core/vnScale.h"
#include "support/Exceptions.h"
#include "support/cuErrors.h"

namespace vnkm {

class TShtrihPrint1 : public TVNScale {
 public:
  static constexpr uint8_t kStx = 0x02, kSync = 0x03, kEnq = 0x05, kAck = 0x06, kHeld = 0x0B, kNak = 0x15;
  static constexpr uint8_t kWeight = 0x39, kCapacity = 0xD0, kRead = 0x58, kWrite = 0x57, kDelete = 0x54,
                           kLines = 0xD2, kMessage = 0x52, kClearPlu = 0x18, kPoll = 0x12;
  static constexpr size_t kFrameSize = 304;
  static constexpr int kTries = 3;
  static constexpr int kClearPolls = 1000;
  static constexpr uint32_t kPollPauseMs = 100;
  static constexpr size_t kLineSize = 50;
  static constexpr int kMaxMessageLines = 12;

  // Minimum LEN of each reply (the echo, the error byte and the data).
  static constexpr size_t kWeightLen = 13, kCapacityLen = 4, kReadLen = 82, kLinesLen = 3, kPollLen = 5, kAckLen = 2;

  // A failure of the driver's own; the operations turn it into error 2099.
  [[noreturn]] static void Fail(const std::string& text);
  [[noreturn]] static void FailByte(const char* utf8Text, uint8_t b);
  [[noreturn]] static void FailLength();

  // reply: LEN bytes from the echo on. The error byte of a reply that holds one goes to the device
  // error table; a reply shorter than minLen is the length failure.
  static void CheckReply(std::span<const uint8_t> reply, size_t minLen);
  // The weight reply: its error byte is used only when the reply is short; a short reply with no
  // error is the length failure, never zeros.
  static void DecodeWeight(std::span<const uint8_t> reply, double& weight, double& unitPrice, double& totalPrice);
  static int32_t DecodeCapacity(std::span<const uint8_t> reply);
  // Fills the ware from the 80-byte answer; the price is a signed number of kopecks.
  static void DecodeWare(std::span<const uint8_t> reply, TVNCustomWare& ware);
  static int DecodeLineCount(std::span<const uint8_t> reply);
  // The clear's status byte.
  static uint8_t DecodeStatus(std::span<const uint8_t> reply);

  void ReadWeight(double& weight, double& unitPrice, double& totalPrice) override;
  void ReadWare(TVNCustomWare& ware) override;
  void WriteWare(TVNCustomWare& ware) override;
  void WriteMessage(TVNCustomMessage& message) override;
  void ClearPLU() override;

  // The largest PLU the scale takes, asked once (again while the scale reports 0).
  int32_t GetPLUCapacity();
  int32_t PLUCapacity = 0;

 protected:
  TShtrihPrint1(TVN80* owner, const char* className) : TVNScale(owner, className) {}

  // Frame[2 .. 2 + n) holds the command and its data: the transport frames and sends it.
  virtual void SendFrame(size_t n) = 0;
  // The reply into Frame (LEN at 1, the echo at 2, the error byte at 3, the data from 4): its LEN.
  virtual uint8_t ReceiveFrame() = 0;
  // Drops what waits on the line; after an exchange left unfinished, also a reply still on its way.
  virtual void Drain(bool unfinished) = 0;
  virtual int32_t ModelIndex() const = 0;

  // One command: the reply from the echo on, its echo checked.
  std::span<const uint8_t> Command(uint8_t cmd, std::span<const uint8_t> rest = {}, bool password = true);
  // Runs f; an EDriverError passes unchanged, any other failure is tried again up to tries times in
  // all and then becomes error 2099 with its text in quotation marks.
  template <class F>
  static void Guard(int tries, F&& f) {
    for (int t = 1;; ++t) {
      try {
        f();
        return;
      } catch (const EDriverError&) {
        throw;
      } catch (const Exception& e) {
        if (t < tries) continue;
        RaiseUnknown(e.Message());
      }
    }
  }
  [[noreturn]] static void RaiseUnknown(const std::string& text);

  std::array<uint8_t, kFrameSize> Frame{};
  // A request went out whose reply was not taken whole.
  bool Unsettled = false;
  // The password of the commands, which the dumps hide.
  std::string Secret;

 private:
  void CheckCapacity(int32_t plu);
};

}  // namespace vnkm
