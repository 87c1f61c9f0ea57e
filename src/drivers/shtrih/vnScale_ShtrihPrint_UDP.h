#pragma once
// The first-generation Штрих-Принт scale on Ethernet (model 11): each command one UDP datagram
// (STX, LEN, the command and its data, no check byte), answered by one datagram that starts with
// STX, or with 03h when the scale wants it acknowledged. The socket is connected to the scale, so
// datagrams from anyone else never reach it.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "drivers/shtrih/vnScale_ShtrihPrint1.h"

namespace vnkm {

class TUdpSocket;

class TShtrihPrint_UDP : public TShtrihPrint1 {
 public:
  static constexpr int32_t kReceiveSize = 302;
  static constexpr int32_t kStatusSize = 7;
  static constexpr int32_t kHeldSize = 6;
  static constexpr uint32_t kTimeoutMs = 2000;
  static constexpr int kOpens = 10;
  static constexpr uint32_t kOpenPauseMs = 1000;
  static constexpr uint32_t kOpenGiveUpMs = 60000;
  static constexpr uint32_t kLookMs = 10;
  static constexpr uint32_t kStateWaitMs = 2000;
  static constexpr uint32_t kDisconnectPauseMs = 1500;

  explicit TShtrihPrint_UDP(TVN80* owner);
  ~TShtrihPrint_UDP() override;
  static std::unique_ptr<TVNScale> Create(TVN80* owner);

  // A reply datagram: its LEN, or the failure it stands for.
  static uint8_t CheckDatagram(std::span<const uint8_t> datagram);
  // The host that holds the scale, from the six bytes after 0Bh: "a.b.c.d:port".
  static std::string HeldAddress(std::span<const uint8_t> six);

  void GetScaleAddress(std::string& s) override;
  void SetScaleAddress(const std::string& s) override;
  bool GetConnected() override;
  void Connect() override;
  void Disconnect() override;
  void GetStatus() override;

 protected:
  void SendFrame(size_t n) override;
  uint8_t ReceiveFrame() override;
  void Drain(bool unfinished) override;
  int32_t ModelIndex() const override { return 11; }

 private:
  TUdpSocket& Socket();
  bool Send(const uint8_t* buf, int32_t count);
  int32_t Receive(uint8_t* buf, int32_t count);
  void SendControlByte(uint8_t b, bool raiseOnError);
  [[noreturn]] void FailReceive();

  std::unique_ptr<TUdpSocket> Udp;
};

}  // namespace vnkm
