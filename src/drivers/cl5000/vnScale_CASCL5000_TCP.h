#pragma once
// The CL5000 driver over Ethernet (model 12): a TCP connection to the scale's address, opened for
// each operation and closed after it, or kept from BeginAdd to EndAdd and from BeginReport to
// EndReport.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "drivers/cl5000/vnScale_CASCL5000.h"

namespace vnkm {

class TCASCL5000_TCP : public TCASCL5000 {
 public:
  explicit TCASCL5000_TCP(TVN80* owner);
  ~TCASCL5000_TCP() override;

  static std::unique_ptr<TVNScale> Create(TVN80* owner);

  void GetScaleAddress(std::string& s) override;
  void SetScaleAddress(const std::string& s) override;
  void ReadWeight(double& weight, double& unitPrice, double& totalPrice) override;
  void ReadWare(TVNCustomWare& ware) override;
  void WriteWare(TVNCustomWare& ware) override;
  void WriteMessage(TVNCustomMessage& message) override;
  void ClearPLU() override;
  bool GetConnected() override;
  // Only the switched-on flag: the connection is made when an operation needs it.
  void Connect() override;
  void Disconnect() override;
  void GetStatus() override;
  void BeginReport() override;
  void EndReport() override;
  void BeginAdd() override;
  void EndAdd() override;

  // How long a whole reply may take; tests lower it.
  uint32_t ReplyTimeOutMs = 10000;

 protected:
  void Open() override;
  void Close() override;
  void Receive(std::string& reply, cl5000::ReplyKind kind) override;
  void Send(const std::string& request) override;
  void Renew(bool anotherAttempt) override;
  int32_t ModelRow() const override { return 12; }

 private:
  TClientSocket& Client();
  // Inside a batch or a report the connection is kept for what follows; otherwise it is opened
  // for the operation and closed after it, also when it fails.
  template <class Body>
  void OnConnection(Body body);
  // A late reply still waiting on a kept connection would answer the next request.
  void DiscardStale();

  std::unique_ptr<TClientSocket> Socket;
  std::unique_ptr<TWinSocketStream> Stream;
  bool Enabled = false;
  std::array<char, cl5000::kReplyCapacity> Buf{};
};

}  // namespace vnkm
