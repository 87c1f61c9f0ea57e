#pragma once
// The CAS CL5000J driver over Ethernet (model 17): no connection is held between operations. Each
// operation, and a whole batch, opens one to the address's port and closes it afterwards; Connect
// reads the scale's decimals over a connection of its own.

#include <cstdint>
#include <memory>
#include <string>

#include "drivers/cl5000j/vnScale_CASCL5000J.h"

namespace vnkm {

class TCASCL5000J_TCP : public TCASCL5000J {
 public:
  explicit TCASCL5000J_TCP(TVN80* owner);
  ~TCASCL5000J_TCP() override;

  static std::unique_ptr<TVNScale> Create(TVN80* owner);

  void GetScaleAddress(std::string& s) override;
  void SetScaleAddress(const std::string& s) override;
  bool GetConnected() override { return Enabled; }
  void Connect() override;
  void Disconnect() override { Enabled = false; }

  // How long a connection may take to open; tests lower it.
  int32_t ConnectTimeoutMs = 10000;

 protected:
  void SendFrame(const uint8_t* buf, int32_t count) override;
  void ReceiveBytes(uint8_t* buf, int32_t count) override;
  void Session(const std::function<void()>& body) override;
  void BeforeExchange() override;

 private:
  void Open();
  void Close();
  TClientSocket& Client();
  TWinSocketStream& Line();

  std::unique_ptr<TClientSocket> Socket;
  std::unique_ptr<TWinSocketStream> Stream;
  bool Enabled = false;
  // A Connect in progress: a connection that drops under its own status exchange fails it rather
  // than starting another Connect inside it.
  bool Connecting = false;
};

}  // namespace vnkm
