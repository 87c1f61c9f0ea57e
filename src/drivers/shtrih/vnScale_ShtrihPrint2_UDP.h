#pragma once
// The second-generation Штрих-Принт scale on Ethernet (model 22): each command one UDP datagram
// (STX, LEN, the command and its data, no check byte), answered by one datagram; five attempts
// with growing time-outs. The socket is the driver's own, connected to the scale, so datagrams
// from anyone else never reach it.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "drivers/shtrih/vnScale_ShtrihPrint2.h"

namespace vnkm {

class TUdpSocket;

class TShtrihPrint2_UDP : public TShtrihPrint2 {
 public:
  static constexpr uint32_t kAttemptTimeoutsMs[] = {500, 1000, 2000, 2000, 2000};
  static constexpr uint32_t kConnectWaitMs = 30000;
  static constexpr int kOpens = 20;
  static constexpr uint32_t kOpenPauseMs = 2000;
  static constexpr uint32_t kHeldPauseMs = 2000;
  static constexpr int32_t kReplySize = 257;
  static constexpr int32_t kStatusSize = 7;

  explicit TShtrihPrint2_UDP(TVN80* owner);
  ~TShtrihPrint2_UDP() override;
  static std::unique_ptr<TVNScale> Create(TVN80* owner);

  void GetScaleAddress(std::string& s) override;
  void SetScaleAddress(const std::string& s) override;
  bool GetConnected() override;
  void Connect() override;
  void Disconnect() override;
  void GetStatus() override;

 protected:
  void SetTimeout(uint32_t ms) override;
  void Write(const uint8_t* buf, int32_t count) override;
  void ExecCommand(uint8_t cmd, std::span<const uint8_t> data, std::span<uint8_t> answer,
                   std::span<const uint8_t> tolerated) override;
  int32_t ModelIndex() const override { return 22; }

 private:
  TUdpSocket& Socket();
  // One datagram into RxBuf, at most count bytes: its size, or error 2012.
  int32_t ReceiveDatagram(int32_t count);
  void ReceiveReply(uint8_t cmd, std::span<uint8_t> answer, std::span<const uint8_t> tolerated);
  // A socket on a new local port: a late reply to the old one cannot answer what follows.
  void Renew();

  std::unique_ptr<TUdpSocket> Udp;
  std::array<uint8_t, 3 + kMaxData> TxBuf{};
  std::array<uint8_t, kReplySize> RxBuf{};
  // A request went out whose reply has not been taken.
  bool Unsettled = false;
  // The password of the last command, which the dumps show as "**".
  std::string DumpSecret;
};

}  // namespace vnkm
