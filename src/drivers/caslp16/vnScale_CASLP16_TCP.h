#pragma once
// The CAS-LP v.1.6/v.2.0 driver over TCP: the connection is opened by the first operation that
// needs it and kept; every transfer is logged and retried a bounded number of times.

#include <memory>

#include "drivers/caslp16/vnScale_CASLP16.h"

namespace vnkm {

class TCASLP16_TCP : public TCASLP16 {
 public:
  explicit TCASLP16_TCP(TVN80* owner);
  ~TCASLP16_TCP() override;

  static std::unique_ptr<TVNScale> Create(TVN80* owner);

  void GetScaleAddress(std::string& s) override;
  void SetScaleAddress(const std::string& s) override;
  void GetDeviceMetrics(int32_t& protocolVersion, int32_t& deviceType, int32_t& deviceModel, int32_t& deviceMode,
                        int32_t& majorVersion, int32_t& minorVersion, int32_t& codePage, int32_t& build,
                        std::u16string& description) override;
  bool GetConnected() override { return Enabled; }
  void Connect() override { Enabled = true; }
  void Disconnect() override;

  // Opens the connection when it is not open.
  void EnsureConnected();

  // How long each round of a read waits for data, and how long a connection may take to open;
  // tests lower them.
  uint32_t RecvWaitMs = 3000;
  int32_t ConnectTimeoutMs = 500;

 protected:
  void Prepare() override { EnsureConnected(); }
  void BeginSelect() override;
  void SendBuf(const uint8_t* buf, int32_t count) override;
  void RecvBuf(uint8_t* buf, int32_t count) override;
  int32_t ModelIndex() const override { return 4; }
  int ClearAllRefusedError() const override;

 private:
  // A new connection in place of one that broke; the switched-on flag stays as it is.
  void Reopen();
  TClientSocket& Client();
  TWinSocketStream& Line();

  bool Enabled = false;
  std::unique_ptr<TClientSocket> Socket;
  std::unique_ptr<TWinSocketStream> Stream;
};

}  // namespace vnkm
