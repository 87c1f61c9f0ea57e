#pragma once
// The ACOM NETS driver over Ethernet (model 6): one TCP connection to the scale's port 5000, opened
// when the device is switched on. Every operation is one exchange: ENQ answered ACK, one framed
// command and the scale's answer, EOT; the end-of-work frame goes before the connection closes.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/vnScale.h"
#include "drivers/acom/AcomNetsCodec.h"

namespace vnkm {

class TACOM_TCP : public TVNScale {
 public:
  static constexpr uint16_t kScalePort = 5000;
  // Names a port in place of 5000, for tests whose emulated scale listens on a free one.
  static constexpr const char* kPortVariable = "OvekAcomNetsPort";

  explicit TACOM_TCP(TVN80* owner);
  ~TACOM_TCP() override;

  static std::unique_ptr<TVNScale> Create(TVN80* owner);
  // 5000, unless the variable holds a port of 1 to 65535.
  static uint16_t ScalePort();

  void GetScaleAddress(std::string& s) override;
  void SetScaleAddress(const std::string& s) override;
  void ReadWeight(double& weight, double& unitPrice, double& totalPrice) override;
  void ReadWare(TVNCustomWare& ware) override;
  void WriteWare(TVNCustomWare& ware) override;
  void WriteMessage(TVNCustomMessage& message) override;
  void GetDeviceMetrics(int32_t& protocolVersion, int32_t& deviceType, int32_t& deviceModel, int32_t& deviceMode,
                        int32_t& majorVersion, int32_t& minorVersion, int32_t& codePage, int32_t& build,
                        std::u16string& description) override;
  void ClearPLU() override;
  bool GetConnected() override;
  void Connect() override;
  void Disconnect() override;
  void GetStatus() override;

  // How long each wait for the scale lasts; tests lower it.
  uint32_t TimeOutMs = 4000;

 private:
  // Opens an exchange: ENQ answered ACK. An exchange of end of work does not renew the connection.
  void Handshake(bool mayRenew = true);
  // A connection that broke, or whose last exchange was given up, is replaced before the next.
  void Renew();
  void DiscardStale();
  // At most two writes; a connection that breaks is reconnected, and only the ENQ that opens an
  // exchange goes on the new one: the rest of an exchange never does (error 2011).
  void SendBuf(const uint8_t* buf, int32_t count, bool opensExchange = false);
  void SendByte(uint8_t b);
  // Exactly count bytes, each wait TimeOutMs, or error 2010.
  void RecvBuf(uint8_t* buf, int32_t count);
  // After the scale's answer, the exchange's EOT goes whatever happened, on the same connection.
  template <class Body>
  void WithClosingEot(Body body);
  // The answer to a record or a clear: ACK, 0x19 (2022) or another byte (199).
  void Answer();
  void WritePLU(const std::string& frame);
  bool ReadPLU(TVNCustomWare& ware, const std::string& request);
  void EndSession();
  // The reconnect of a connection that broke: the closing, its pauses and a new connection.
  void Reconnect();
  TClientSocket& Client();
  TWinSocketStream& Line();

  std::array<uint8_t, acom::kEthernetBufferSize> Frame{};
  std::unique_ptr<TClientSocket> Socket;
  std::unique_ptr<TWinSocketStream> Stream;
  // The connection is gone (a reset, or the scale closed it).
  bool Dropped = false;
  // An exchange was given up with the scale's answer still owed or garbled: a late or stray byte
  // of it could answer the next one, which therefore starts on a new connection.
  bool Abandoned = false;
  // No reconnect from inside the end of work or a reconnect.
  bool Closing = false;
  // Counts the connections made, so that an exchange's EOT never goes on a newer one.
  int Generation = 0;
};

}  // namespace vnkm
